/*
 * Gives a pipeline access to what a cull left in CullResults. The per-object lists sit in an
 * optional snapshot, and without one the counts are 0 and nothing is uploaded. Light and probe
 * lists have separate fences, so a reader waits only for the one it needs. The upload stages light
 * indices and then probe indices in one block, while a new light index map also rewrites the
 * per-object light entries and their offsets.
 */
#include "rendering/context/culling/CullingResultsAccess.h"

#include <algorithm>
#include <cstring>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"

namespace
{
    // In bytes. The stack array holds 1999 / 4 = 499 indices, or 1996 bytes; sizes are multiples
    // of 4, so 499 indices still fit and 500 (2000 bytes) go to the heap.
    constexpr size_t kStackStagingLimit = 1999;
    constexpr int32_t kUploadCopyNow = 0;

    PerObjectLists* ListsOf(CullResults& results)
    {
        return results.snapshot != nullptr ? &results.snapshot->perObjectLists : nullptr;
    }

    PerObjectLists* LightListsOf(CullResults& results)
    {
        PerObjectLists* lists = ListsOf(results);
        if (lists != nullptr)
            WaitForFence(lists->lightFence);
        return lists;
    }

    PerObjectLists* ProbeListsOf(CullResults& results)
    {
        PerObjectLists* lists = ListsOf(results);
        if (lists != nullptr)
            WaitForFence(lists->probeFence);
        return lists;
    }

    // A probe goes by its place among the visible probes the pipeline was handed.
    void StageIndices(const PerObjectLists& lists, const dynamic_array<int32_t>& probePlaces, int32_t* out)
    {
        for (const ObjectLightEntry& entry : lists.lightEntries)
            *out++ = entry.activeLightIndex;
        // Records without a place become -1. With probePlaces {2, 0}, the records 1, 5 and -1 are
        // written as 0, -1 and -1.
        for (const int32_t record : lists.probeIndices)
            *out++ = record >= 0 && size_t(record) < probePlaces.size() ? probePlaces[size_t(record)] : -1;
    }
}

int32_t GetLightIndexCount(CullResults& results)
{
    const PerObjectLists* lists = LightListsOf(results);
    return lists != nullptr ? int32_t(lists->lightEntries.size()) : 0;
}

int32_t GetReflectionProbeIndexCount(CullResults& results)
{
    const PerObjectLists* lists = ProbeListsOf(results);
    return lists != nullptr ? int32_t(lists->probeIndices.size()) : 0;
}

void FillLightAndReflectionProbeIndices(CullResults& results, GfxBuffer* buffer)
{
    // The two count calls also wait for the light and probe fences. ListsOf below does not wait,
    // so they have to come first.
    const int32_t lightCount = GetLightIndexCount(results);
    const int32_t probeCount = GetReflectionProbeIndexCount(results);
    const size_t required = 4 * size_t(lightCount + probeCount);
    const size_t size = buffer != nullptr ? size_t(buffer->GetDesc().size) : 0;
    // Checked before the empty case, so a null buffer is an error even when there are no indices
    // to write.
    if (buffer == nullptr || size < required)
    {
        LogFormat(kLogError,
                  "FillLightAndReflectionProbeIndices GraphicsBuffer size must be big enough to hold the full light and reflection probe "
                  "index count. Size was: %zu bytes, size required: %zu bytes (light count: %d, probe count: %d)",
                  size, required, lightCount, probeCount);
        return;
    }
    // Without a snapshot both counts are 0, so this return also keeps the dereference below from
    // meeting a null pointer.
    if (required == 0)
        return;
    const PerObjectLists& lists = *ListsOf(results);
    GfxDevice* device = GetGfxDevice();
    if (required <= kStackStagingLimit)
    {
        int32_t staged[kStackStagingLimit / 4];
        StageIndices(lists, results.scriptable.probePlaces, staged);
        device->UpdateBufferRange(buffer, staged, required, 0, kUploadCopyNow);
        return;
    }
    int32_t* staged = static_cast<int32_t*>(VISTREL_MALLOC(MemLabelId::TempAlloc, required));
    StageIndices(lists, results.scriptable.probePlaces, staged);
    // The staging block is freed right after this call, so the upload must be done with it by the
    // time it returns.
    device->UpdateBufferRange(buffer, staged, required, 0, kUploadCopyNow);
    VISTREL_FREE(MemLabelId::TempAlloc, staged);
}

int32_t GetLightIndexMapSize(const CullResults& results)
{
    return int32_t(results.lights.lightIndexMap.size());
}

void FillLightIndexMap(const CullResults& results, int32_t* destination)
{
    std::copy(results.lights.lightIndexMap.begin(), results.lights.lightIndexMap.end(), destination);
}

void SetLightIndexMap(CullResults& results, const int32_t* source)
{
    dynamic_array<int32_t>& map = results.lights.lightIndexMap;
    std::copy(source, source + map.size(), map.begin());
    PerObjectLists* lists = LightListsOf(results);
    if (lists == nullptr || lists->lightEntries.empty())
        return;

    // remap[old position] = new position, or -1 for a dropped entry; one closing slot.
    dynamic_array<ObjectLightEntry>& entries = lists->lightEntries;
    dynamic_array<int32_t> remap(entries.size() + 1, MemLabelId::TempAlloc);
    size_t kept = 0;
    // Compacts in place: kept never passes i, so no unread entry is overwritten. With map {1, -1,
    // 0}, entries for lights 0, 2, 1, 2 become 1, 0, 0, and remap starts 0, 1, -1, 2.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const int32_t light = entries[i].activeLightIndex;
        // An index outside the map is dropped just like one mapped to a negative value.
        const int32_t mapped = light >= 0 && light < int32_t(map.size()) ? map[light] : -1;
        if (mapped < 0)
        {
            remap[i] = -1;
            continue;
        }
        remap[i] = int32_t(kept);
        entries[kept++] = ObjectLightEntry{ mapped, entries[i].importance };
    }
    remap[entries.size()] = int32_t(kept);
    entries.resize_uninitialized(kept);

    dynamic_array<uint32_t>& offsets = lists->lightOffsets;
    const size_t objectCount = offsets.size() - 1;
    uint32_t previousFirst = 0, previousKept = 0;
    // Each object starts where the kept entries of the one before it end, and the extra last round
    // writes the closing offset. In the example above, offsets {0, 2, 4} become {0, 2, 3}.
    for (size_t object = 0; object <= objectCount; ++object)
    {
        const uint32_t oldFirst = offsets[object] & kObjectLightOffsetMask;
        uint32_t first;
        if (object == 0)
            first = remap[oldFirst] < 0 ? 0u : uint32_t(remap[oldFirst]);
        else
            first = previousFirst + previousKept;
        if (object < objectCount)
        {
            // Still the old offset, because a round overwrites only its own element and does so at
            // its end. The old range is needed to look up remap.
            const uint32_t oldEnd = offsets[object + 1] & kObjectLightOffsetMask;
            previousKept = 0;
            for (uint32_t i = oldFirst; i < oldEnd; ++i)
                previousKept += remap[i] >= 0 ? 1u : 0u;
        }
        offsets[object] = first;
        previousFirst = first;
    }
}

bool GetShadowCasterBounds(CullResults& results, int32_t lightIndex, AABB& bounds)
{
    bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    if (lightIndex < 0 || lightIndex >= GetLightIndexMapSize(results))
    {
        LogFormat(kLogError, "Out of range light index");
        return false;
    }
    for (ShadowedLightCullingRecord& record : results.lights.shadowedLights)
    {
        if (record.activeLightIndex != lightIndex)
            continue;
        // The caster count and bounds are read only after this wait, which covers the matching
        // record alone.
        WaitForFence(record.fence);
        if (record.casterCount < 1 || results.lights.activeLights[lightIndex].type == kCulledLightRectangle)
            return false;
        // Turns minimum and maximum into centre and half size: (-2, 0, 0) and (4, 2, 6) give
        // centre (1, 1, 3) and half size (3, 1, 3).
        bounds = AABB((record.casterBounds.m_Min + record.casterBounds.m_Max) * 0.5f, (record.casterBounds.m_Max - record.casterBounds.m_Min) * 0.5f);
        return true;
    }
    return false;
}
