#pragma once

#include <cstdint>

// How a renderer is lit, chosen from its lightmap indices and light-probe
// usage by the draw paths that prepare its per-draw lighting values.
enum RendererLightingKind : int32_t
{
    kRendererLitByLightmap = 0,
    kRendererLitByAmbient = 1,
    kRendererLitByLightmapAndProbes = 3,
    kRendererLitByProbes = 4,
    kRendererLitByProbeVolume = 5,
};

// The lighting context's probe feature bits (bit 0 for usage 3, bit 1 for usages 1 and 2).
struct RendererLightingContext
{
    uint8_t probeFeatureFlags = 0;
};

// Lightmap indices 0xFFFE and 0xFFFF mean no lightmap.
constexpr bool IsLightmapIndex(uint16_t index)
{
    return index < 0xFFFE;
}

RendererLightingKind SelectRendererLightingKind(const RendererLightingContext& context, int32_t probeUsage, uint16_t firstLightmap,
                                                uint16_t secondLightmap, int32_t count, bool enable);
