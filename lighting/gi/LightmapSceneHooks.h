#pragma once

#include <cstddef>
#include <cstdint>

#include "lighting/gi/SceneRange.h"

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
    // Shifts the lightmap indices of these renderers, baked and realtime
    // (ShiftLightmapIndexWord on each renderer's word); one call per batch.
    void (*shiftLightmapIndices)(Object* const* renderers, size_t count, LightmapIndexShift baked, LightmapIndexShift realtime) = nullptr;

    void (*clearLightProbes)() = nullptr;
    void (*addLightProbes)(Object& lightProbes) = nullptr;
    void (*removeLightProbes)(Object& lightProbes) = nullptr;
};

LightmapSceneHooks& GetLightmapSceneHooks();
