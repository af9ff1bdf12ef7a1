/*
 * Turns renderers into skinning work, either for the whole frame's batch or for one renderer whose
 * render cannot wait. UpdateAllSkinnedMeshes collects the renderers from the manager, and
 * SkinRenderers sends each to the device or through PrepareSkin and ScheduleTask to a job.
 * PrepareSkin checks the mesh and copies what the job needs into a task; ScheduleTask hands that
 * task over for good. The job is tracked by the renderer's own fence, which has to be completed
 * before the host vertices are read, resized or written again. SkinImmediate takes the same path
 * for a single renderer while a frame is being rendered.
 */
#include "rendering/renderers/skinned/MeshSkinning.h"

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/meshes/Mesh.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/transforms/Transform.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/skinned/GpuMeshSkinning.h"
#include "rendering/renderers/skinned/SkinMeshTask.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
// False also for a channel that exists in another stream or format, so the caller treats it as
// absent. Normals in stream 1 leave a stride of 12 and positions alone are skinned; normals of
// another format in stream 0 make the stride exceed the packed size and the mesh is refused.
bool IsFloatChannel(const VertexData& vertices, int32_t channel, uint32_t dimension)
{
    if (!vertices.HasChannel(channel))
        return false;
    const ChannelInfo& info = vertices.GetChannel(channel);
    return info.stream == 0 && info.format == kVertexFormatFloat && info.GetDimension() == dimension;
}

// The pose is relative to the root bone, or to the renderer's own transform when there is none.
// The cached mesh is dereferenced unchecked, so PrepareSkin's null test must come first.
bool CalculateSkinMatrices(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count)
{
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    if (manager == nullptr)
        return false;
    const Matrix4x4f base = renderer.GetRootBoneTransform().GetWorldToLocalMatrixNoScale();
    const Mesh& mesh = *renderer.GetCachedMesh();
    const Matrix4x4f* bindPoses = mesh.GetBindposes().empty() ? nullptr : mesh.GetBindposes().data();
    return manager->CalculateSkinMatrices(renderer, base, bindPoses, out, count);
}

// Takes over the task: it releases itself after running, so the caller must not touch it
// afterwards. The renderer has one fence, so an earlier job has to end before the fence is reused.
void ScheduleTask(SkinnedMeshRenderer& renderer, SkinMeshTask* task)
{
    JobFence& fence = renderer.GetSkinFence();
    CompleteMeshSkinning(fence);
    if (!IsJobSystemCreated())
    {
        // Without a job system the task runs to its end here and the fence stays as it was.
        SkinMeshTask::RunJob(task);
        return;
    }
    ScheduleJob(fence, &SkinMeshTask::RunJob, task);
}

// The renderer frame counter advances as a frame starts to render, after the frame's skinning batch.
int32_t RenderedFrame(bool beforeRendering)
{
    const RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
    const int32_t counter = table != nullptr ? table->GetFrameCounter() : 0;
    // With the counter at 41 the batch prepares frame 42; once that frame renders, the counter
    // itself reads 42. Both callers therefore name the same frame.
    return beforeRendering ? counter + 1 : counter;
}
} // namespace

// The earlier job of this renderer must be complete before a call with host output, as its
// vertices may be reallocated. The checks run before the task is created, so those early returns
// have nothing to free. A returned task must be run or released.
SkinMeshTask* PrepareSkin(SkinnedMeshRenderer& renderer, bool hostOutput)
{
    Mesh* mesh = renderer.GetCachedMesh();
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0 || mesh->GetVertexCount() == 0)
        return nullptr;
    // An upload that made the mesh unreadable freed the vertices a task would deform.
    if (mesh->GetVertexData().GetDataPtr() == nullptr)
        return nullptr;
    const int32_t bindPoses = renderer.GetBindposeCount();
    const uint32_t blendShapes = renderer.GetActiveBlendShapeCount();
    // The pose array holds one matrix per bind pose: with 20 bind poses, a bone index of 20 would
    // read past its end.
    if (bindPoses >= 1 && !mesh->BoneIndicesInRange(bindPoses))
    {
        LogEntry entry;
        entry.message = "Bone weights do not match bones.";
        entry.mode = kLogError;
        entry.instanceID = renderer.GetInstanceID();
        LogMessage(entry);
        return nullptr;
    }
    const VertexData& vertices = mesh->GetVertexData();
    const bool normals = IsFloatChannel(vertices, kVertexAttributeNormal, 3);
    const bool tangents = IsFloatChannel(vertices, kVertexAttributeTangent, 4);
    const uint32_t stride = vertices.GetStream(0).stride;
    // The processor loops read packed position, normal and tangent records: a stream 0
    // with anything else (tangents without normals, other channels, other formats) is not theirs.
    const uint32_t packed = 12 + (normals ? 12 : 0) + (tangents ? 16 : 0);
    // Position alone makes 12 bytes, with normals 24, with tangents too 40.
    if ((tangents && !normals) || stride != packed || !IsFloatChannel(vertices, kVertexAttributePosition, 3))
    {
        LogMessageOnce("SkinnedMeshRenderer: the mesh's first vertex stream is not packed float positions, normals and tangents; it is not skinned "
                       "on the processor.",
                       kLogError, mesh->GetInstanceID());
        return nullptr;
    }

    SharedMeshData& shared = mesh->GetWritableSharedMeshData();
    // A quality level that allows no bone weights leaves the vertices unskinned.
    const int32_t bonesPerVertex = renderer.GetBonesPerVertex();
    const bool skinned = bindPoses >= 1 && shared.HasBoneWeights() && bonesPerVertex != 0;
    // An unskinned task without blend shapes keeps the identity that Create puts in matrix 0, so
    // its vertices come out unchanged.
    SkinMeshTask* task = SkinMeshTask::Create(skinned ? bindPoses : 0, static_cast<int32_t>(blendShapes));
    if (task == nullptr)
        return nullptr;
    task->vertexCount = static_cast<int32_t>(mesh->GetVertexCount());
    if (skinned)
    {
        task->boneCount = bindPoses;
        task->bonesPerVertex = bonesPerVertex;
        uint64_t size = 0;
        task->skin = shared.GetBoneWeights(task->bonesPerVertex, size);
        // No pose means no skinning this frame: the last vertices stay.
        if (task->skin == nullptr || !CalculateSkinMatrices(renderer, task->pose, bindPoses))
        {
            SkinMeshTask::Release(task);
            return nullptr;
        }
    }
    if (blendShapes != 0)
    {
        const SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
        // The weights are copied, so a script may change the renderer's while the job runs. The
        // count never exceeds the renderer's array, because GetActiveBlendShapeCount takes the
        // smaller of the two sizes.
        for (uint32_t i = 0; i < blendShapes; ++i)
            task->blendShapeWeights[i] = renderer.GetBlendShapeWeights()[i];
        task->blendShapes = shared.m_Shapes;
        task->weightRange[0] = manager != nullptr ? manager->GetBlendShapeMinimumWeight() : 0.0f;
        task->weightRange[1] = manager != nullptr ? manager->GetBlendShapeMaximumWeight() : 1.0f;
    }
    renderer.SetMeshChannelMask(vertices.GetChannelMask());
    task->input = vertices.GetStreamPtr(0);
    task->stride = static_cast<int32_t>(stride);
    task->hasNormals = normals;
    task->hasTangents = tangents;
    // The vertices, bone weights and shapes are borrowed from the shared data; this reference
    // keeps them alive until the task's release gives it back.
    task->sharedMeshData = mesh->AcquireSharedMeshData();
    if (hostOutput)
    {
        // The task keeps a bare pointer into this array, so the array must not be resized until
        // the renderer's fence is complete.
        dynamic_array<uint8_t>& out = renderer.GetCPUSkinnedVertices();
        out.resize_uninitialized(static_cast<size_t>(stride) * task->vertexCount);
        task->output = out.data();
    }
    return task;
}

// Returns while jobs may still be running; whoever reads a renderer's vertices waits on that
// renderer's fence.
void SkinRenderers(SkinnedMeshRenderer* const* renderers, size_t count)
{
    const bool gpu = IsGPUSkinningEnabled();
    const int32_t frame = RenderedFrame(true);
    for (size_t i = 0; i < count; ++i)
    {
        SkinnedMeshRenderer& renderer = *renderers[i];
        if (gpu && ShouldSkinOnGPU(renderer))
        {
            // A failure here is not retried on the processor.
            SkinOnGPU(renderer, frame);
            continue;
        }
        // The job may still write the host vertices that the new task resizes.
        CompleteMeshSkinning(renderer.GetSkinFence());
        if (SkinMeshTask* task = PrepareSkin(renderer, true))
            ScheduleTask(renderer, task);
    }
}

// On the processor path true means that a task was scheduled, not that it has finished:
// FillRenderNode completes the fence before it uses the vertices.
bool SkinImmediate(SkinnedMeshRenderer& renderer)
{
    if (IsGPUSkinningEnabled() && ShouldSkinOnGPU(renderer))
        return SkinOnGPU(renderer, RenderedFrame(false));
    CompleteMeshSkinning(renderer.GetSkinFence());
    SkinMeshTask* task = PrepareSkin(renderer, true);
    if (task == nullptr)
        return false;
    ScheduleTask(renderer, task);
    return true;
}

void CompleteMeshSkinning(JobFence& fence)
{
    if (!fence.IsEmpty())
        WaitForFence(fence);
}

void UpdateAllSkinnedMeshes()
{
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    if (manager == nullptr || !ShouldRenderThisFrame())
        return;
    // The player settings clamp the weights only in their legacy mode; without them, as by their default.
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // Set before any task is prepared, since PrepareSkin copies the manager's weight range into
    // the task.
    manager->SetBlendShapeWeightClamp(settings != nullptr && settings->legacyClampBlendShapeWeights);
    // Comes before SkinRenderers, which asks the manager for skin matrices.
    manager->RebuildCachedHierarchies();
    dynamic_array<SkinnedMeshRenderer*> renderers(MemLabelIdentifier::TempAlloc);
    manager->CollectRenderersToSkin(renderers);
    SkinRenderers(renderers.data(), renderers.size());
}

void InstallMeshSkinningStep() { RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_UpdateAllSkinnedMeshes, &UpdateAllSkinnedMeshes); }

// Names the same step and function as the installation.
void UninstallMeshSkinningStep() { UnregisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_UpdateAllSkinnedMeshes, &UpdateAllSkinnedMeshes); }
