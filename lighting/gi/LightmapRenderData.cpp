/*
 * Allocates, copies, counts and frees the block of lightmap data that renderers read. A block
 * starts with one reference; further holders add their own, and the last ReleaseLightmapRenderData
 * frees both tables with the block. A copy duplicates the tables, so two blocks never share one.
 */
#include "lighting/gi/LightmapRenderData.h"

#include <cstring>
#include <new>

#include "core/memory/MemoryManager.h"
#include "graphics/textures/TextureHDRDecode.h"

namespace
{
// With a count of 3, index 2 gives the last entry, while 3 and -1 give null. A count of 0 gives
// null for every index, so the null table is never indexed.
const LightmapEntry* TableEntry(const LightmapEntry* table, int32_t count, int32_t index)
{
    return index >= 0 && index < count ? &table[index] : nullptr;
}

void FreeTable(LightmapEntry*& table)
{
    delete[] table;
    table = nullptr;
}
}

const LightmapEntry* LightmapRenderData::GetBakedLightmap(int32_t index) const
{
    return TableEntry(bakedTextures, bakedCount, index);
}

const LightmapEntry* LightmapRenderData::GetRealtimeLightmap(int32_t index) const
{
    return TableEntry(realtimeTextures, realtimeCount, index);
}

LightmapSnapshot GetLightmapSnapshot(const LightmapRenderData& data)
{
    return { data.m_LightmapsMode, data.bakedTextures, data.bakedCount, data.realtimeTextures, data.realtimeCount };
}

void AssignLightmapTextures(LightmapEntry*& table, int32_t& tableCount, const LightmapEntry* entries, int32_t count)
{
    // The old table is freed before the copy, so `entries` must not point into it.
    FreeTable(table);
    tableCount = 0;
    if (count <= 0)
        return;
    table = new LightmapEntry[count];
    std::memcpy(table, entries, sizeof(LightmapEntry) * size_t(count));
    tableCount = count;
}

LightmapRenderData* CreateLightmapRenderData(MemLabelId label)
{
    auto* data = new (VISTREL_MALLOC_ALIGNED(label, sizeof(LightmapRenderData), 8)) LightmapRenderData();
    data->label = label;
    data->referenceCount.store(1, std::memory_order_relaxed);
    data->legacyWorkflow = 1;
    data->m_LightmapsMode = 1;
    data->hasShadowMask = false;
    data->decodeValues = GetTextureHDRDecodeValues(0, false);
    data->bakedTextures = nullptr;
    data->bakedCount = 0;
    data->realtimeTextures = nullptr;
    data->realtimeCount = 0;
    ResetGISettings(data->giSettings);
    return data;
}

LightmapRenderData* CopyLightmapRenderData(const LightmapRenderData& source)
{
    LightmapRenderData* copy = CreateLightmapRenderData(source.label);
    copy->legacyWorkflow = source.legacyWorkflow;
    copy->m_LightmapsMode = source.m_LightmapsMode;
    copy->hasShadowMask = source.hasShadowMask;
    copy->decodeValues = source.decodeValues;
    copy->giSettings = source.giSettings;
    AssignLightmapTextures(copy->bakedTextures, copy->bakedCount, source.bakedTextures, source.bakedCount);
    AssignLightmapTextures(copy->realtimeTextures, copy->realtimeCount, source.realtimeTextures, source.realtimeCount);
    return copy;
}

void RetainLightmapRenderData(LightmapRenderData& data)
{
    // Relaxed order is enough: the caller already has a reference, so the count can't reach zero
    // meanwhile.
    data.referenceCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseLightmapRenderData(LightmapRenderData* data)
{
    if (data == nullptr || data->referenceCount.fetch_sub(1, std::memory_order_release) != 1)
        return;
    // Pairs with the release decrements of the other holders, so their last use of the block comes
    // before it is freed.
    std::atomic_thread_fence(std::memory_order_acquire);
    FreeTable(data->bakedTextures);
    FreeTable(data->realtimeTextures);
    // The label lives inside the block, so it is read out before the destructor runs.
    const MemLabelId label = data->label;
    data->~LightmapRenderData();
    VISTREL_FREE(label, data);
}
