/*
 * Lights render nodes while they are being filled: two functions placed in the render-node hooks
 * choose a node's lighting kind and interpolate its light probes. Both receive a
 * RenderNodeLighting as an untyped context, which SetupRenderNodeLighting must have filled
 * beforehand. A null context is valid and means that no probes are offered. Fills that share a
 * context work from the same probe data and feature flags.
 */
#include "rendering/camera/culling/RenderNodeLighting.h"

#include <cstring>

#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RenderNodeHooks.h"

namespace
{
    // Blends probes for light-probe usages 1 and 2.
    constexpr uint8_t kBlendProbesFeature = 2;
    // Baked plus realtime coefficients.
    constexpr int32_t kBakedAndRealtimeProbes = 4;

    // A fill without a lighting context (no probe data asked for) offers no probes:
    // lightmapped nodes stay lightmapped, the rest take the ambient probe.
    int32_t DecideNodeLighting(uint32_t usage, uint16_t lightmapIndex, uint16_t dynamicLightmapIndex, uint8_t, const void* context)
    {
        static const RendererLightingContext kNoProbes;
        const RendererLightingContext& selection = context != nullptr ? static_cast<const RenderNodeLighting*>(context)->selection : kNoProbes;
        return SelectRendererLightingKind(selection, static_cast<int32_t>(usage), lightmapIndex, dynamicLightmapIndex, 0, false);
    }

    void InterpolateNodeProbes(const Vector3f& position, int32_t& tetrahedronHint, RenderNodeLightProbeSample& sample, const void* context)
    {
        // Reset first, so that the early return below leaves default coefficients and occlusion,
        // with just the hint set.
        sample = RenderNodeLightProbeSample();
        const RenderNodeLighting* lighting = static_cast<const RenderNodeLighting*>(context);
        LightProbeInterpolation interpolation;
        if (lighting == nullptr || !lighting->probes.FindProbeInterpolation(position, tetrahedronHint, interpolation))
        {
            sample.tetrahedronHint = tetrahedronHint;
            return;
        }
        // The index found goes back to the caller as well as into the sample, so it can serve as
        // the hint of a later lookup.
        tetrahedronHint = interpolation.index;
        sample.tetrahedronHint = interpolation.index;
        const SphericalHarmonicsL2 coefficients = lighting->probes.InterpolateSH(interpolation, kBakedAndRealtimeProbes);
        // The byte count comes from the destination: the source array must be at least that large,
        // with its coefficients in the same order.
        std::memcpy(sample.coefficients, coefficients.sh, sizeof(sample.coefficients));
        lighting->probes.InterpolateOcclusion(interpolation, sample.occlusion);
    }

    AutoInitializeAndCleanup s_NodeLightingSlots(
        [](void*) {
            GetRenderNodeHooks().lightingDecision = &DecideNodeLighting;
            GetRenderNodeHooks().interpolateLightProbes = &InterpolateNodeProbes;
        },
        [](void*) {
            GetRenderNodeHooks().lightingDecision = nullptr;
            GetRenderNodeHooks().interpolateLightProbes = nullptr;
        },
        -1);
}

void SetupRenderNodeLighting(RenderNodeLighting& lighting)
{
    const RenderSettings* settings = GetRenderSettings();
    SphericalHarmonicsL2 ambient;
    ambient.Clear();
    if (settings != nullptr)
        ambient = settings->GetAmbientProbeInUse();
    // Realtime probe lighting is scaled by the lighting settings, which no system here provides.
    lighting.probes.SetupFromSettings(ambient, 1.0f);
    // Must follow SetupFromSettings, since it reads the flags of the finished context: 2 with
    // kHasProbes set, otherwise 0.
    lighting.selection.probeFeatureFlags = (lighting.probes.GetFlags() & LightProbeContext::kHasProbes) != 0 ? kBlendProbesFeature : 0;
}
