#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/memory/MemLabelId.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GISettings.h"
#include "rendering/camera/drawing/LightmapKeywords.h"

// What renderers read of the lightmap settings: a reference-counted block
// that the settings copy before they change it, so a holder keeps a stable
// snapshot. Holders may release from any thread.
struct LightmapRenderData
{
    MemLabelId label;
    std::atomic<int32_t> referenceCount;
    // Never serialized; a stored value 2 reads back as 1.
    int32_t legacyWorkflow;
    // 0 "Non-Directional", 1 "Directional".
    int32_t m_LightmapsMode;
    bool hasShadowMask;
    Vector4f decodeValues;
    LightmapEntry* bakedTextures;
    int32_t bakedCount;
    LightmapEntry* realtimeTextures;
    int32_t realtimeCount;
    GISettings giSettings;

    // Null for an index outside the table (no lightmap): indices of renderers
    // whose scene's lightmaps could not be appended point past it.
    const LightmapEntry* GetBakedLightmap(int32_t index) const;
    const LightmapEntry* GetRealtimeLightmap(int32_t index) const;
};

// The tables as the per-draw lightmap set-up reads them; valid while the
// caller holds a reference to `data`.
LightmapSnapshot GetLightmapSnapshot(const LightmapRenderData& data);

// A block with the defaults and one reference.
LightmapRenderData* CreateLightmapRenderData(MemLabelId label);
// A private copy with one reference (tables duplicated).
LightmapRenderData* CopyLightmapRenderData(const LightmapRenderData& source);
void RetainLightmapRenderData(LightmapRenderData& data);
// The holder that drops the last reference frees the tables and the block.
void ReleaseLightmapRenderData(LightmapRenderData* data);
// Replaces a table by a copy of `count` entries (no table for 0).
void AssignLightmapTextures(LightmapEntry*& table, int32_t& tableCount, const LightmapEntry* entries, int32_t count);
