#pragma once

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/scripting/ManagedGCHandle.h"
#include "core/strings/DynamicArray.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/RendererScene.h"

class BatchRendererGroupBatch;
struct BatchCullingGroupRecord;

// The view parameters a batch renderer group's culling callback sees.
struct BatchCullingParameters
{
    LODParameters lod;
    uint64_t sceneCullingMask = 0;
    Matrix4x4f cullingMatrix;
};

// A user-owned group of mesh batches, each drawn as many instances, whose
// visibility its own culling callback decides. Only what culling reads is here.
struct BatchRendererGroup
{
    // Fills the record's visible counts and indices, at once or in a job whose fence it returns.
    using CullingCallback = JobFence (*)(BatchRendererGroup& group, BatchCullingGroupRecord& record, void* userData,
                                         const BatchCullingParameters& parameters);

    CullingCallback nativeCulling = nullptr;
    // Culls through the managed group when there is no native callback.
    ManagedGCHandle managedObject;
    void* userData = nullptr;
    dynamic_array<int32_t> instanceCounts{ MemLabelId::Renderer };
    // The batches' renderer records, in step with instanceCounts: the group's renderer list.
    dynamic_array<SceneNode> batchRecords{ MemLabelId::Renderer };
    bool wantsSecondVisibleIndices = false;
};

// Appends a batch of `instanceCount` instances; the group does not own it. A batch
// that would take the group past INT32_MAX instances, or one already in the group, is refused with an error.
void AddBatchToGroup(BatchRendererGroup& group, BatchRendererGroupBatch& batch, int32_t instanceCount);
// The sum of the group's instance counts (a negative one counts as 0), and whether a total that large can be culled.
int64_t GetBatchRendererGroupInstanceTotal(const BatchRendererGroup& group);
bool BatchRendererGroupFitsInstanceTotal(int64_t total);

// One batch's range in the visible indices; the callback sets visibleCount (-1 until then).
struct BatchVisibility
{
    int32_t offset;
    int32_t instanceCount;
    int32_t visibleCount;
};

// One group's culling for one pass.
struct BatchCullingGroupRecord
{
    JobFence fence;
    BatchCullingParameters parameters;
    Vector4f* planes = nullptr;
    BatchVisibility* batchVisibility = nullptr;
    int32_t* visibleIndices = nullptr;
    int32_t* secondVisibleIndices = nullptr;
    int32_t planeCount = 0;
    int32_t batchCount = 0;
    int32_t totalInstanceCount = 0;
    float cameraPlaneDistance = 0;
};

// One culling pass's records, one per registered group in list order; counted
// because the render-node queue keeps it past the pass.
struct BatchRendererCullingOutput
{
    MemLabelId label = MemLabelId::TempJobAlloc;
    std::atomic<int32_t> refCount{ 1 };
    dynamic_array<BatchCullingGroupRecord> groups{ MemLabelId::TempJobAlloc };
    // The listed groups' batch records as culled: their owners may edit or free
    // the groups before the pass's nodes are made from these.
    dynamic_array<SceneNode> listedBatches{ MemLabelId::TempJobAlloc };
};

// The registered groups. Nothing in the engine registers one; their owners do.
void AddBatchRendererGroup(BatchRendererGroup* group);
void RemoveBatchRendererGroup(BatchRendererGroup* group);
bool IsBatchRendererGroupRegistered(const BatchRendererGroup* group);
const dynamic_array<BatchRendererGroup*>& GetBatchRendererGroups();
size_t GetBatchRendererGroupCount();
