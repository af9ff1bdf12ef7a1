#include "lighting/probes/BatchRendererGroupCulling.h"

#include <cstring>

#include "core/jobs/JobSystem.h"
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

void BuildBatchCullingContext(const BatchRendererGroup& group, BatchCullingGroupRecord& record, int32_t planeCount, const Vector4f* planes,
                              const BatchCullingParameters& parameters, float cameraPlaneDistance)
{
    const size_t batchCount = group.instanceCounts.size();
    record.batchVisibility = AllocateArray<BatchVisibility>(batchCount);
    int32_t offset = 0;
    for (size_t i = 0; i < batchCount; ++i)
    {
        record.batchVisibility[i] = { offset, group.instanceCounts[i], -1 };
        offset += group.instanceCounts[i];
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
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i] != nullptr && !groups[i]->batchRecords.empty())
            results.batchLists.push_back({ groups[i]->batchRecords.data(), static_cast<int32_t>(groups[i]->batchRecords.size()),
                                           static_cast<int32_t>(i) });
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
    output->groups.resize(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
    {
        BatchRendererGroup* group = groups[i];
        if (group == nullptr)
            continue;
        BatchCullingGroupRecord& record = output->groups[i];
        BuildBatchCullingContext(*group, record, planeCount, planes, parameters, cameraPlaneDistance);
        if (group->nativeCulling != nullptr)
        {
            if (record.batchCount != 0 && record.totalInstanceCount != 0)
                record.fence = group->nativeCulling(*group, record, group->userData, parameters);
        }
        else if (ScriptingObjectPtr managed = group->managedObject.Resolve(); managed != nullptr && GetCoreScriptingClasses() != nullptr)
            InvokeBatchRendererGroupOnPerformCulling(managed, &record, userData, nullptr);
    }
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
    {
        FreeArray(record.planes);
        FreeArray(record.batchVisibility);
        FreeArray(record.visibleIndices);
        FreeArray(record.secondVisibleIndices);
    }
    VISTREL_DELETE(output, output->label);
}
