/*
 * Decides whether a skinned mesh can be deformed by a compute shader and issues that work.
 * IsGPUSkinningEnabled answers for the whole player, ShouldSkinOnGPU for one renderer, and
 * SkinOnGPU computes the pose, gathers the four buffers and dispatches. SkinOnGPU relies on the
 * checks in ShouldSkinOnGPU, so that test has to pass first. A false result from either renderer
 * function means no compute skinning was issued for it.
 */
#include "rendering/renderers/skinned/GpuMeshSkinning.h"

#include "core/config/BootConfig.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GpuSkinning.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/transforms/Transform.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

namespace
{
BootConfigParameter<bool> s_DisableGpuSkinning("disable-gpu-skinning", false);

// Capability bits of compute skinning: fixed bone counts, any bone count.
constexpr uint32_t kComputeSkinningFixedBones = 32;
constexpr uint32_t kComputeSkinningAnyBones = 64;
} // namespace

bool IsGPUSkinningEnabled()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // Missing player settings count as enabled; the device capability and the boot switch can
    // still turn the feature off.
    return (settings == nullptr || settings->gpuSkinning) && GetGraphicsCaps().computeSkinningFlags != 0 && !s_DisableGpuSkinning();
}

bool ShouldSkinOnGPU(SkinnedMeshRenderer& renderer)
{
    Mesh* mesh = renderer.GetCachedMesh();
    // Any active blend shape rules out this path, since the dispatch in SkinOnGPU passes no
    // blend-shape data.
    if (mesh == nullptr || mesh->GetVertexCount() == 0 || renderer.GetActiveBlendShapeCount() != 0)
        return false;
    const int32_t bindPoses = renderer.GetBindposeCount();
    // Bone indices must lie within the bind poses because the pose buffer holds exactly one matrix
    // per bind pose.
    if (bindPoses < 1 || !mesh->GetSharedMeshData().HasBoneWeights() || !mesh->BoneIndicesInRange(bindPoses))
        return false;
    const int32_t bones = renderer.GetBonesPerVertex();
    // No bone weights allowed: the processor path copies the unskinned vertices.
    if (bones == 0)
        return false;
    // The two capabilities are tested separately: a device reporting only 32 accepts a mesh with 4
    // bones per vertex but refuses one with a variable count.
    const uint32_t needed = bones == kVariableBonesPerVertex ? kComputeSkinningAnyBones : kComputeSkinningFixedBones;
    if ((GetGraphicsCaps().computeSkinningFlags & needed) == 0)
        return false;
    const VertexData& vertices = mesh->GetVertexData();
    // Only position, normal and tangent are deformed, so the layout check is given just those
    // channels that the mesh really has.
    const uint32_t deformed = vertices.GetChannelMask() & ((1u << kVertexAttributePosition) | (1u << kVertexAttributeNormal) | (1u << kVertexAttributeTangent));
    return IsVertexLayoutComputeSkinnable(vertices.GetChannels(), deformed);
}

bool SkinOnGPU(SkinnedMeshRenderer& renderer, int32_t renderedFrame)
{
    GfxDevice* device = GetGfxDevice();
    SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager();
    // Dereferenced without a test, so the renderer must have a cached mesh.
    Mesh& mesh = *renderer.GetCachedMesh();
    if (device == nullptr || manager == nullptr)
        return false;
    const int32_t count = renderer.GetBindposeCount();
    dynamic_array<Matrix4x4f> pose(MemLabelIdentifier::TempAlloc);
    // The matrices start uninitialized; they may be uploaded only after CalculateSkinMatrices
    // succeeds.
    pose.resize_uninitialized(static_cast<size_t>(count));
    // Matrices are built relative to the root bone, using its inverse transform without scale.
    const Matrix4x4f base = renderer.GetRootBoneTransform().GetWorldToLocalMatrixNoScale();
    if (!manager->CalculateSkinMatrices(renderer, base, mesh.GetBindposes().data(), pose.data(), count))
        return false;
    GfxBuffer* poseBuffer = renderer.EnsureComputeSkinPoseBuffer(count);
    if (poseBuffer == nullptr)
        return false;
    device->UpdateBuffer(poseBuffer, pose.data(), kGfxBufferUpdateDynamic);

    // Must come before the source vertex buffer is fetched below, so that a changed mesh is not
    // skinned from outdated buffers.
    if (mesh.IsDirty())
        mesh.CreateMeshGpuBuffers();
    const int32_t bones = renderer.GetBonesPerVertex();
    GfxBuffer* source = mesh.GetGpuMeshData().m_VertexBuffers[0];
    GfxBuffer* skin = mesh.GetSkinBuffer(bones);
    const uint32_t stride = mesh.GetVertexData().GetStream(0).stride;
    // Swap before asking for the output buffer, so the request applies to the buffer that is
    // current for this frame.
    renderer.SwapSkinnedVertexBuffers(renderedFrame);
    // Widening the stride first keeps the product in 64 bits; a stride of 40 with 1000 vertices
    // asks for 40000 bytes.
    GfxBuffer* output = renderer.EnsureSkinnedVertexBuffer(static_cast<uint64_t>(stride) * mesh.GetVertexCount(), stride,
                                                           GetGraphicsCaps().meshBufferComputeTarget);
    if (source == nullptr || skin == nullptr || output == nullptr)
        return false;
    const VertexData& vertices = mesh.GetVertexData();
    // Position is always set: position with normals gives 1 | 2 = 3, and adding tangents gives 7.
    const int32_t flags = 1 | (vertices.HasChannel(kVertexAttributeNormal) ? 2 : 0) | (vertices.HasChannel(kVertexAttributeTangent) ? 4 : 0);
    const GpuSkinningBuffers buffers { source->GetBufferID(), skin->GetBufferID(), poseBuffer->GetBufferID(), output->GetBufferID() };
    device->SkinOnGPU(buffers, mesh.GetVertexCount(), bones, flags);
    // Host vertices of an earlier processor skin that no draw uploaded are older
    // than this pose; the next draw would upload them over it.
    renderer.GetCPUSkinnedVertices().clear();
    return true;
}
