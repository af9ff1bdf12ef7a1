/*
 * Picks a node's SH vectors and probe occlusion from its light-probe kind. Sampled probes are
 * converted from raw coefficients, ambient vectors are copied as they are, and the remaining cases
 * use default constants, except for probe volumes, which yield no SH.
 */
#include "rendering/context/srpbatcher/PerDrawProbeValues.h"

#include <algorithm>
#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/shaders/SHConstantsFromProperties.h"
#include "rendering/camera/RendererLightingSelection.h"
#include "rendering/camera/drawing/LightingValueWriters.h"
#include "rendering/renderers/RenderNode.h"

bool SelectPerDrawSH(const RenderNode& node, const Vector4f* ambient, Vector4f out[7])
{
    switch (node.lightProbeKind)
    {
        case kRendererLitByProbeVolume:
            return false;
        case kRendererLitByAmbient:
            // Without ambient vectors this case leaves the switch and ends at the defaults below.
            if (ambient != nullptr)
            {
                std::copy_n(ambient, SphericalHarmonicsL2::kShaderVectorCount, out);
                return true;
            }
            break;
        case 2: // baked probes alone; no selection gives it yet
        case kRendererLitByLightmapAndProbes:
        case kRendererLitByProbes:
        {
            SphericalHarmonicsL2 probes;
            // The copy is raw bytes, so both coefficient arrays must have the same size and order.
            static_assert(sizeof probes.sh == sizeof node.lightProbeSample.coefficients, "nine coefficients per channel");
            std::memcpy(probes.sh, node.lightProbeSample.coefficients, sizeof probes.sh);
            SphericalHarmonicsL2::GetShaderConstants(probes, out);
            return true;
        }
        default:
            break;
    }
    GetSHConstantsFromProperties(nullptr, out);
    return true;
}

Vector4f SelectPerDrawProbeOcclusion(const RenderNode& node, const ShaderPropertySheet* block)
{
    const float* occlusion = node.lightProbeSample.occlusion;
    // The first argument is true for nodes that have no baked lightmap; the realtime index plays
    // no part.
    return SelectProbeOcclusion(!IsLightmapIndex(node.renderData.lightmapIndex), node.lightProbeKind, block,
                                Vector4f(occlusion[0], occlusion[1], occlusion[2], occlusion[3]));
}
