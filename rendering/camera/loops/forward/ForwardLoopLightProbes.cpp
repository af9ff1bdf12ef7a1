#include "rendering/camera/loops/forward/ForwardLoopLightProbes.h"

#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/RenderNode.h"

ForwardLoopLightProbes::ForwardLoopLightProbes()
{
    SphericalHarmonicsL2 ambient;
    ambient.Clear();
    if (const RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientProbeInUse();
    // As the node fills: no lighting settings here scale realtime probe lighting.
    m_Context.SetupFromSettings(ambient, 1.0f);
}

void ForwardLoopLightProbes::AddInterpolatedSH(const RenderNode& node, int32_t, SphericalHarmonicsL2& sh) const
{
    // The fill blended the node's probes once for every loop of the frame.
    SphericalHarmonicsL2 probes;
    static_assert(sizeof probes.sh == sizeof node.lightProbeSample.coefficients, "nine coefficients per channel");
    std::memcpy(probes.sh, node.lightProbeSample.coefficients, sizeof probes.sh);
    sh.Add(probes);
}

float ForwardLoopLightProbes::InterpolateLightOcclusion(const RenderNode&, int32_t) const
{
    // A node keeps its blended probe values, not the weights that would blend
    // one baked light's occlusion: its lights stay unoccluded.
    return 1.0f;
}

bool ForwardLoopLightProbes::IsProxyVolumeWithoutSH(int32_t) const
{
    // No volume array reaches the loop: every volume reads as the default
    // record, which keeps spherical harmonics.
    return false;
}
