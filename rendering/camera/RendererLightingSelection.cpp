/*
 * Picks a renderer's lighting kind from its arguments alone, by tests in a fixed priority.
 */
#include "rendering/camera/RendererLightingSelection.h"

RendererLightingKind SelectRendererLightingKind(const RendererLightingContext& context, int32_t probeUsage, uint16_t firstLightmap,
                                                uint16_t secondLightmap, int32_t count, bool enable)
{
    bool probeFeature = false;
    if (probeUsage == 1 || probeUsage == 2)
        probeFeature = (context.probeFeatureFlags & 2) != 0;
    else if (probeUsage == 3)
        probeFeature = (context.probeFeatureFlags & 1) != 0;

    // A valid second index wins over every probe setting, usage 4 included.
    if (IsLightmapIndex(secondLightmap))
        return kRendererLitByLightmap;
    if (probeUsage == 4)
        return kRendererLitByProbeVolume;
    const bool lightmapped = IsLightmapIndex(firstLightmap);
    // Usage 1 with flag bit 1, count 2, `enable` and a valid first index gives lightmap and
    // probes; count 1 falls through to lightmap only.
    if (count >= 2 && probeFeature && enable)
        return lightmapped ? kRendererLitByLightmapAndProbes : kRendererLitByProbes;
    if (lightmapped)
        return kRendererLitByLightmap;
    return probeFeature ? kRendererLitByProbes : kRendererLitByAmbient;
}
