#include "lighting/probes/BatchRendererGroupCulling.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "lighting/probes/BatchRendererGroup.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/SceneCullingHooks.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
template<class T>
T* AllocateArray(size_t count)
{
    return count == 0 ? nullptr : static_cast<T*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, count * sizeof(T), 16));
}

void FreeArray(void* pointer)
{
    if (pointer != nullptr)
        VISTREL_FREE(MemLabelId::TempJobAlloc, pointer);
}

void FreeRecordArrays(BatchCullingGroupRecord& record)
{
    FreeArray(record.planes);
    FreeArray(record.batchVisibility);
    FreeArray(record.visibleIndices);
    FreeArray(record.secondVisibleIndices);
}

// After callbacks changed the group list: once their jobs are done, record i
// is again that of group i of the list (a group added meanwhile gets an empty
// one, a group removed meanwhile loses its own).
void AlignRecordsWithGroups(BatchRendererCullingOutput& output, dynamic_array<BatchRendererGroup*>& culled)
{
    const dynamic_array<BatchRendererGroup*>& groups = GetBatchRendererGroups();
    WaitForBatchCulling(output);
    dynamic_array<BatchCullingGroupRecord> aligned(MemLabelId::TempJobAlloc);
    aligned.resize(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
    {
        auto found = std::find(culled.begin(), culled.end(), groups[i]);
        if (groups[i] == nullptr || found == culled.end())
            continue;
        const size_t k = size_t(found - culled.begin());
        aligned[i] = output.groups[k];
        output.groups[k] = BatchCullingGroupRecord();
        *found = nullptr;
    }
    for (BatchCullingGroupRecord& record : output.groups)
        FreeRecordArrays(record);
    output.groups = std::move(aligned);
}

// The batches a record was built for, to tell whether a callback edited the list since.
using CulledBatches = dynamic_array<const SceneRenderer*>;

void SnapshotBatches(const BatchRendererGroup& group, CulledBatches& out)
{
    out.resize_uninitialized(group.batchRecords.size());
    for (size_t b = 0; b < group.batchRecords.size(); ++b)
        out[b] = group.batchRecords[b].renderer;
}

bool SameBatches(const BatchRendererGroup& group, const CulledBatches& culled)
{
    if (group.batchRecords.size() != culled.size())
        return false;
    for (size_t b = 0; b < culled.size(); ++b)
        if (group.batchRecords[b].renderer != culled[b])
            return false;
    return true;
}

// A callback edited the group's batches after its record was built: once its
// job is done, visibility b is again that of the group's batch b (one added
// meanwhile sees nothing, one removed meanwhile loses its own).
void AlignVisibilityWithBatches(const BatchRendererGroup& group, const CulledBatches& culled, int32_t builtCount, BatchCullingGroupRecord& record)
{
    if (!record.fence.IsEmpty())
        WaitForFence(record.fence);
    record.fence.Clear();
    // Culled batches by renderer, in list order among equal ones; each is taken once.
    dynamic_array<std::pair<const SceneRenderer*, int32_t>> byRenderer(MemLabelId::TempJobAlloc);
    // The count as built: the callback may have rewritten the record's.
    const int32_t culledCount = std::min(builtCount, static_cast<int32_t>(culled.size()));
    byRenderer.reserve(size_t(culledCount));
    for (int32_t k = 0; k < culledCount; ++k)
        byRenderer.push_back({ culled[size_t(k)], k });
    std::sort(byRenderer.begin(), byRenderer.end());
    dynamic_array<uint8_t> taken(MemLabelId::TempJobAlloc);
    taken.resize_initialized(byRenderer.size(), 0);
    const size_t batchCount = group.batchRecords.size();
    auto* aligned = AllocateArray<BatchVisibility>(batchCount);
    for (size_t b = 0; b < batchCount; ++b)
    {
        aligned[b] = { 0, 0, 0 };
        const SceneRenderer* renderer = group.batchRecords[b].renderer;
        auto it = std::lower_bound(byRenderer.begin(), byRenderer.end(), std::make_pair(renderer, int32_t(0)));
        while (it != byRenderer.end() && it->first == renderer && taken[size_t(it - byRenderer.begin())] != 0)
            ++it;
        if (it == byRenderer.end() || it->first != renderer)
            continue;
        taken[size_t(it - byRenderer.begin())] = 1;
        aligned[b] = record.batchVisibility[it->second];
    }
    FreeArray(record.batchVisibility);
    record.batchVisibility = aligned;
    record.batchCount = static_cast<int32_t>(batchCount);
}

void BuildBatchCullingContext(const BatchRendererGroup& group, BatchCullingGroupRecord& record, int32_t planeCount, const Vector4f* planes,
                              const BatchCullingParameters& parameters, float cameraPlaneDistance)
{
    const int64_t total = GetBatchRendererGroupInstanceTotal(group);
    if (!BatchRendererGroupFitsInstanceTotal(total))
    {
        // Offsets past INT32_MAX cannot be handed on: the group is left unculled, with no batches.
        LogFormat(kLogError, "A batch renderer group of %lld instances is not culled: at most %d instances fit in one group.",
                  static_cast<long long>(total), int(std::numeric_limits<int32_t>::max()));
        return;
    }
    const size_t batchCount = group.instanceCounts.size();
    record.batchVisibility = AllocateArray<BatchVisibility>(batchCount);
    int32_t offset = 0;
    for (size_t i = 0; i < batchCount; ++i)
    {
        const int32_t count = std::max(group.instanceCounts[i], 0);
        record.batchVisibility[i] = { offset, count, -1 };
        offset += count;
    }
    record.visibleIndices = AllocateArray<int32_t>(size_t(offset));
    if (group.wantsSecondVisibleIndices)
        record.secondVisibleIndices = AllocateArray<int32_t>(size_t(offset));
    record.planes = AllocateArray<Vector4f>(size_t(planeCount));
    if (planeCount > 0)
        std::memcpy(record.planes, planes, size_t(planeCount) * sizeof(Vector4f));
    record.parameters = parameters;
    record.planeCount = planeCount;
    record.batchCount = static_cast<int32_t>(batchCount);
    record.totalInstanceCount = offset;
    record.cameraPlaneDistance = cameraPlaneDistance;
}

// What the scene cull reaches through its slot; its passes hand no user data.
void* CullForScene(const BatchRendererCullingInput& input)
{
    BatchCullingParameters parameters;
    if (input.lod != nullptr)
        parameters.lod = *input.lod;
    parameters.sceneCullingMask = input.sceneCullingMask;
    if (input.cullingMatrix != nullptr)
        parameters.cullingMatrix = *input.cullingMatrix;
    return InvokeBatchRendererGroupCulling(input.planeCount, input.planes, nullptr, parameters, input.cameraPlane.w);
}

void ReleaseForScene(void* output)
{
    ReleaseBatchCullingOutput(static_cast<BatchRendererCullingOutput*>(output));
}

// Group i of the list is record i of the output the same cull just made.
void ListForScene(CullResults& results)
{
    const dynamic_array<BatchRendererGroup*>& groups = GetBatchRendererGroups();
    auto* output = static_cast<BatchRendererCullingOutput*>(results.batchCullingOutput);
    if (output == nullptr || groups.empty())
        return;
    dynamic_array<SceneNode>& listed = output->listedBatches;
    listed.clear();
    for (const BatchRendererGroup* group : groups)
        for (size_t b = 0; group != nullptr && b < group->batchRecords.size(); ++b)
            listed.push_back(group->batchRecords[b]);
    // Pointed into only once every record is in: the copy no longer moves.
    size_t first = 0;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        if (groups[i] == nullptr || groups[i]->batchRecords.empty())
            continue;
        const size_t count = groups[i]->batchRecords.size();
        results.batchLists.push_back({ listed.data() + first, static_cast<int32_t>(count), static_cast<int32_t>(i) });
        first += count;
    }
}

AutoInitializeAndCleanup s_BatchCullingSlots(
    [](void*) {
        GetSceneCullingHooks().cullBatchRendererGroups = &CullForScene;
        GetSceneCullingHooks().releaseBatchCullingOutput = &ReleaseForScene;
        GetSceneCullingHooks().listBatchRendererGroups = &ListForScene;
    },
    [](void*) {
        GetSceneCullingHooks().cullBatchRendererGroups = nullptr;
        GetSceneCullingHooks().releaseBatchCullingOutput = nullptr;
        GetSceneCullingHooks().listBatchRendererGroups = nullptr;
    },
    -1);
} // namespace

BatchRendererCullingOutput* InvokeBatchRendererGroupCulling(int32_t planeCount, const Vector4f* planes, void* userData,
                                                            const BatchCullingParameters& parameters, float cameraPlaneDistance)
{
    const dynamic_array<BatchRendererGroup*>& groups = GetBatchRendererGroups();
    if (groups.empty())
        return nullptr;
    auto* output = VISTREL_NEW(BatchRendererCullingOutput, MemLabelId::TempJobAlloc)();
    // The list as it is now: a callback may add or remove groups, the live list changes under the walk.
    dynamic_array<BatchRendererGroup*> culled(groups);
    output->groups.resize(culled.size());
    // A callback may also edit any group's batches.
    dynamic_array<CulledBatches> culledBatches(MemLabelId::TempJobAlloc);
    culledBatches.resize_initialized(culled.size(), CulledBatches(MemLabelId::TempJobAlloc));
    dynamic_array<int32_t> builtCounts(culled.size(), 0, MemLabelId::TempJobAlloc);
    for (size_t i = 0; i < culled.size(); ++i)
    {
        BatchRendererGroup* group = culled[i];
        if (group == nullptr)
            continue;
        // Removed by an earlier callback: its owner may have freed it.
        if (!IsBatchRendererGroupRegistered(group))
        {
            culled[i] = nullptr;
            continue;
        }
        BatchCullingGroupRecord& record = output->groups[i];
        BuildBatchCullingContext(*group, record, planeCount, planes, parameters, cameraPlaneDistance);
        SnapshotBatches(*group, culledBatches[i]);
        builtCounts[i] = record.batchCount;
        if (group->nativeCulling != nullptr)
        {
            if (record.batchCount != 0 && record.totalInstanceCount != 0)
                record.fence = group->nativeCulling(*group, record, group->userData, parameters);
        }
        else if (ScriptingObjectPtr managed = group->managedObject.Resolve(); managed != nullptr && GetCoreScriptingClasses() != nullptr)
            InvokeBatchRendererGroupOnPerformCulling(managed, &record, userData, nullptr);
    }
    for (size_t i = 0; i < culled.size(); ++i)
    {
        BatchCullingGroupRecord& record = output->groups[i];
        if (culled[i] != nullptr && record.batchVisibility != nullptr && IsBatchRendererGroupRegistered(culled[i]) &&
            !SameBatches(*culled[i], culledBatches[i]))
            AlignVisibilityWithBatches(*culled[i], culledBatches[i], builtCounts[i], record);
    }
    if (groups.size() != culled.size() || !std::equal(culled.begin(), culled.end(), groups.begin()))
        AlignRecordsWithGroups(*output, culled);
    return output;
}

void WaitForBatchCulling(BatchRendererCullingOutput& output)
{
    for (BatchCullingGroupRecord& record : output.groups)
    {
        if (!record.fence.IsEmpty())
            WaitForFence(record.fence);
        record.fence.Clear();
    }
}

void RetainBatchCullingOutput(BatchRendererCullingOutput& output)
{
    output.refCount.fetch_add(1);
}

void ReleaseBatchCullingOutput(BatchRendererCullingOutput* output)
{
    if (output != nullptr && output->refCount.fetch_sub(1) == 1)
        DestroyBatchCullingOutput(output);
}

void DestroyBatchCullingOutput(BatchRendererCullingOutput* output)
{
    // A culling job nobody waited for must not write into freed arrays.
    WaitForBatchCulling(*output);
    for (BatchCullingGroupRecord& record : output->groups)
        FreeRecordArrays(record);
    VISTREL_DELETE(output, output->label);
}
