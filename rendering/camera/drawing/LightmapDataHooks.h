#pragma once
// The lightmap settings' data as one forward loop or one DrawRenderers reads it
// for its frame. The lighting code owns that data (it sits above rendering) and
// fills the slots at start-up; while they are empty the draws bind no lightmap
// and say so once.

#include "core/math/Vector3f.h"
#include "rendering/camera/drawing/LightmapKeywords.h"

struct HeldLightmapData
{
    // One reference of the lighting code's data, or null: nothing is held.
    void* owner = nullptr;
    // Its tables; valid until released.
    LightmapSnapshot snapshot;
    Vector4f bakedDecode = Vector4f(0, 0, 0, 0);
    Vector4f realtimeDecode = Vector4f(0, 0, 0, 0);
};

struct LightmapDataHooks
{
    // The current settings' data with one reference taken into `out.owner`;
    // false, with `out` untouched, when no lightmap settings exist.
    bool (*acquire)(HeldLightmapData& out) = nullptr;
    void (*release)(void* owner) = nullptr;
};
LightmapDataHooks& GetLightmapDataHooks();

// Empty (no lightmaps, zero decode values) without settings or while the slot is empty.
HeldLightmapData AcquireLightmapData();
// Drops the reference and empties `data`.
void ReleaseLightmapData(HeldLightmapData& data);
