/*
 * Builds, runs and frees the block of memory that carries one skinning job. Create lays out
 * header, matrices and weights in a single allocation with one reference; the caller fills in the
 * rest and passes the task to RunJob. That picks the output, lets DeformSkinnedMesh write the
 * vertices and then drops the reference if the task owns itself. Bone skinning tries the
 * dispatcher first and falls back to SkinGeneric's kernel table.
 */
#include "rendering/renderers/skinned/SkinMeshTask.h"

#include <cstring>
#include <new>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/math/SkinningKernels.h"
#include "core/memory/GroupedAllocation.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/BlendShapeEvaluation.h"
#include "graphics/meshes/SharedMeshData.h"

namespace
{
constexpr MemLabelId kTaskLabel = MemLabelIdentifier::TempJobAlloc;

// A count other than 1, 2 or 4, such as 255, selects the loop for a variable number of influences.
SkinInfluenceKind InfluenceKind(int32_t bonesPerVertex)
{
    switch (bonesPerVertex)
    {
        case 1: return kSkinOneBone;
        case 2: return kSkinTwoBones;
        case 4: return kSkinFourBones;
        default: return kSkinVariableBones;
    }
}

// Without normals only positions are skinned, whatever the tangent flag says.
SkinVertexLayout Layout(const SkinMeshTask& task)
{
    if (!task.hasNormals)
        return kSkinPosition;
    return task.hasTangents ? kSkinPositionNormalTangent : kSkinPositionNormal;
}

void SkinBones(const SkinMeshTask& task, const void* input)
{
    const SkinMeshInfo info { input, task.output, task.stride, task.vertexCount, task.skin, task.bonesPerVertex, task.hasNormals, task.hasTangents,
                              task.pose };
    // A false result means the dispatcher did not take this task, so the generic kernels do the
    // whole vertex range.
    if (!SkinMeshDispatch(info))
        SkinGeneric(task, input);
}
} // namespace

SkinMeshTask* SkinMeshTask::Create(int32_t boneCount, int32_t blendShapeCount)
{
    SkinMeshTask* task = nullptr;
    GroupedAllocation layout;
    layout.AddArray(&task, sizeof(SkinMeshTask), 1, 64);
    // At least one matrix is reserved even for zero bones, because matrix 0 is written below and
    // read when nothing deforms the mesh.
    layout.AddArray(offsetof(SkinMeshTask, pose), 0, sizeof(Matrix4x4f), boneCount > 1 ? boneCount : 1, 64);
    if (blendShapeCount > 0)
        layout.AddArray(offsetof(SkinMeshTask, blendShapeWeights), 0, sizeof(float), blendShapeCount, alignof(float));
    void* block = layout.Allocate(kTaskLabel, false);
    if (block == nullptr)
        return nullptr;
    // The block is raw memory, so the atomic and the fence are constructed in place before their
    // first use.
    new (&task->referenceCount) std::atomic<int32_t>(1);
    new (&task->fence) JobFence();
    task->releaseAfterRun = true;
    task->blendShapeCount = blendShapeCount;
    task->pose[0].SetIdentity();
    return task;
}

void SkinMeshTask::Release(SkinMeshTask* task)
{
    // Acquire-release ordering lets the thread that drops the last reference see what the others
    // wrote before it frees the block.
    if (task == nullptr || task->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (!task->fence.IsEmpty())
        WaitForFence(task->fence);
    if (task->sharedMeshData != nullptr)
        task->sharedMeshData->Release();
    VISTREL_FREE(kTaskLabel, task);
}

void SkinMeshTask::RunJob(void* data)
{
    SkinMeshTask* task = static_cast<SkinMeshTask*>(data);
    if (task->mappedOutput != nullptr)
        task->output = task->mappedOutput;
    DeformSkinnedMesh(*task);
    // The flag is read before the release, which may free the task; nothing may use it after this.
    if (task->releaseAfterRun)
        Release(task);
}

void DeformSkinnedMesh(SkinMeshTask& task)
{
    // The fence guards the pose, so it is waited for before any matrix is read.
    if (!task.fence.IsEmpty())
        WaitForFence(task.fence);
    if (task.output == nullptr || task.vertexCount <= 0)
        return;
    const size_t bytes = static_cast<size_t>(task.stride) * task.vertexCount;
    if (task.blendShapeCount == 0 && task.boneCount == 0)
    {
        // Neither deformation: the vertices move by the rotation and scale of pose matrix 0.
        std::memcpy(task.output, task.input, bytes);
        uint8_t* out = static_cast<uint8_t*>(task.output);
        for (int32_t v = 0; v < task.vertexCount; ++v, out += task.stride)
        {
            Vector3f p;
            std::memcpy(&p, out, sizeof(p));
            // Only the position is rewritten here; normals and tangents keep the values copied
            // from the input.
            p = task.pose[0].MultiplyVector3(p);
            std::memcpy(out, &p, sizeof(p));
        }
        return;
    }
    if (task.blendShapeCount == 0)
    {
        SkinBones(task, task.input);
        return;
    }
    BlendShapeDeformation deformation;
    deformation.source = static_cast<const uint8_t*>(task.input);
    deformation.stride = static_cast<uint32_t>(task.stride);
    deformation.vertexCount = static_cast<uint32_t>(task.vertexCount);
    deformation.hasNormals = task.hasNormals;
    // Tangents count only together with normals, the same rule that Layout applies to the bone
    // kernels.
    deformation.hasTangents = task.hasNormals && task.hasTangents;
    deformation.channelWeights = task.blendShapeWeights;
    deformation.channelCount = static_cast<uint32_t>(task.blendShapeCount);
    deformation.shapes = task.blendShapes;
    deformation.minimumWeight = task.weightRange[0];
    deformation.maximumWeight = task.weightRange[1];
    // A copy of the vertices, as large as the mesh's own, may be refused.
    uint8_t* blended = static_cast<uint8_t*>(VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelIdentifier::TempAlloc, bytes, 16));
    if (blended == nullptr)
    {
        if (task.boneCount == 0)
        {
            // Without bones the shapes can go straight to the output, so a failed allocation costs
            // nothing in the result.
            ApplyBlendShapes(deformation, static_cast<uint8_t*>(task.output));
            return;
        }
        LogFormat(kLogError, "Not enough memory to apply blend shapes to %d vertices before skinning; they are skinned without them",
                  task.vertexCount);
        SkinBones(task, task.input);
        return;
    }
    // Bones need the blended vertices as their input, hence the intermediate copy. For 1000
    // vertices of stride 40 it takes 40000 bytes, freed before the return.
    ApplyBlendShapes(deformation, blended);
    if (task.boneCount == 0)
        std::memcpy(task.output, blended, bytes);
    else
        SkinBones(task, blended);
    VISTREL_FREE(MemLabelIdentifier::TempAlloc, blended);
}

void SkinGeneric(const SkinMeshTask& task, const void* input)
{
    if (task.vertexCount <= 0)
        return;
    // Influence shape picks the table's row and channel set its column; the range covers vertex 0
    // up to, but not including, vertexCount.
    ActiveSkinKernels().kernels[InfluenceKind(task.bonesPerVertex)][Layout(task)](
        task.pose, task.skin, static_cast<const uint8_t*>(input), static_cast<uint8_t*>(task.output), 0, task.vertexCount);
}
