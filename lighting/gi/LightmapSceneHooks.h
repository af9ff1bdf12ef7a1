#pragma once

#include <cstdint>

class Object;
struct TypeInfo;

// What scene lightmap merging needs of pieces that have not landed yet: the
// renderers' lightmap indices and the global light-probe store. The renderers
// and the light probes fill these when they land. While a slot is empty its
// step is skipped, with a warning whenever there was something to do.
struct LightmapSceneHooks
{
    // The renderer class: loaded objects of it get their indices shifted.
    const TypeInfo* rendererType = nullptr;
    // A renderer's lightmap index word: baked index in the low 16 bits,
    // realtime (system atlas) index in the high 16 bits.
    uint32_t (*getLightmapIndexWord)(const Object& renderer) = nullptr;
    void (*setLightmapIndexWord)(Object& renderer, uint32_t word) = nullptr;

    void (*clearLightProbes)() = nullptr;
    void (*addLightProbes)(Object& lightProbes) = nullptr;
    void (*removeLightProbes)(Object& lightProbes) = nullptr;
};

LightmapSceneHooks& GetLightmapSceneHooks();
