/*
 * Keeps a skinned renderer's mesh, bones, blend-shape weights and vertex buffers in step, and
 * turns them into a render node. Setters tell the manager that its data for the renderer is stale
 * and mark the bounds changed where these depend on the new value. Skinning itself runs elsewhere,
 * as a job behind m_SkinFence or on the device; FillRenderNode waits for it, uploads the host
 * vertices and puts the skinned buffer in place of the mesh's first stream. The fence must be
 * complete before the host vertices or the vertex buffers are touched. Mesh, bones and root are
 * stored as instance IDs, with a plain pointer to the mesh cached beside them.
 */
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/log/Log.h"
#include "files/serialization/FieldRenames.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/Mesh.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/transforms/Transform.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"
#include "rendering/renderers/mesh/MeshRenderer.h"
#include "rendering/renderers/skinned/BlendShapePropertyBinding.h"
#include "rendering/renderers/skinned/MeshSkinning.h"
#include "rendering/renderers/skinned/SkinnedMeshRendererManager.h"

VISTREL_IMPLEMENT_CLASS(SkinnedMeshRenderer, 137, { .initialize = &SkinnedMeshRenderer::InitializeClass, .cleanup = &SkinnedMeshRenderer::CleanupClass });

namespace
{
constexpr uint32_t kRayTracingModeDynamicGeometry = 3;
constexpr uint32_t kVariableBoneCount = 255;

// SetMesh and SetBones call this before they replace the stored IDs. Without a manager there is
// nothing to invalidate.
void InvalidateInManager(SkinnedMeshRenderer& renderer)
{
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->InvalidateRenderer(renderer);
}

// 0 and anything above 4 lift the limit; 3 rounds up to 4.
uint32_t BoneLimitFromQuality(int32_t quality)
{
    if (quality <= 0 || quality > 4)
        return kVariableBoneCount;
    return quality == 3 ? 4u : static_cast<uint32_t>(quality);
}

// The quality level's skin weights: as above, except that 0 and below allow none.
uint32_t BoneLimitFromSkinWeights(int32_t skinWeights)
{
    return skinWeights <= 0 ? 0u : BoneLimitFromQuality(skinWeights);
}

// Bytes per vertex of the position, normal and tangent channels once deformed. Float position,
// normal and tangent of 3, 3 and 4 components give 12 + 12 + 16 = 40; other channels are not
// counted, and no mesh gives 0.
uint32_t SkinnedStrideOf(const Mesh* mesh)
{
    if (mesh == nullptr)
        return 0;
    const VertexData& vertices = mesh->GetVertexData();
    uint32_t stride = 0;
    for (int32_t channel = kVertexAttributePosition; channel <= kVertexAttributeTangent; ++channel)
    {
        if (!vertices.HasChannel(channel))
            continue;
        const ChannelInfo& info = vertices.GetChannel(channel);
        // Half floats are deformed into full floats.
        const uint32_t format = info.format == kVertexFormatFloat16 ? uint32_t(kVertexFormatFloat) : info.format;
        stride += GetVertexFormatSize(format) * info.GetDimension();
    }
    return stride;
}

constexpr uint32_t kComputePoseTarget = 16;

// A node filled by a cull may still draw from it.
void ReleaseBuffer(GfxBuffer*& buffer)
{
    ReleaseRendererBuffer(buffer);
}

// Keeps `slot` when it has this size, stride and target, else replaces it; null without a device.
GfxBuffer* KeepOrCreateDynamicBuffer(GfxBuffer*& slot, uint64_t bytes, uint32_t stride, uint32_t target)
{
    // Reusing a matching buffer avoids a new one per frame. A changed vertex count or stride fails
    // the comparison and leads to a replacement.
    if (slot != nullptr && slot->GetDesc().size == bytes && slot->GetDesc().stride == stride && slot->GetDesc().target == target)
        return slot;
    // The old buffer goes even if creating the new one fails, so a caller never gets one of the
    // wrong size.
    ReleaseBuffer(slot);
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return nullptr;
    GfxBufferDesc desc;
    desc.size = bytes;
    desc.stride = stride;
    desc.target = target;
    desc.usage = kGfxBufferUpdateDynamic;
    desc.bufferID = AllocateGfxBufferID();
    slot = device->CreateBuffer(desc);
    // No buffer took the ID, so it is handed back here.
    if (slot == nullptr)
        ReleaseGfxBufferID(desc.bufferID);
    return slot;
}
} // namespace

SkinnedMeshRenderer::SkinnedMeshRenderer(MemLabelId label)
    : Renderer(label, kRendererSkinnedMesh)
    , m_Bones(label)
    , m_BlendShapeWeights(label)
    , m_CPUSkinnedVertices(label)
{
    // UpdateCachedMesh links this node into the mesh's list of users; the owner tells which object
    // stands behind it.
    m_MeshUserNode.owner = static_cast<Object*>(this);
    SetFlagField(RendererFlags::kRayTracingMode, kRayTracingModeDynamicGeometry);
    m_AABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

// A running job writes into m_CPUSkinnedVertices, so it has to end before the members are
// destroyed.
SkinnedMeshRenderer::~SkinnedMeshRenderer() { CompleteSkinning(); }

// The manager is created before the callbacks and the player-loop step that look it up.
// CleanupClass goes the other way and removes the step first, so no batch runs while the manager
// is taken down.
void SkinnedMeshRenderer::InitializeClass()
{
    SkinnedMeshRendererManager::Create();
    MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    registry.RegisterMessageCallback(
        GetTypeInfo(), kOnDidModifyMeshDelete,
        [](Object* receiver, int32_t, const MessageData&) {
            SkinnedMeshRenderer& renderer = *static_cast<SkinnedMeshRenderer*>(receiver);
            InvalidateInManager(renderer);
            // The cached pointer holds no reference to the mesh and would dangle once the mesh is
            // gone. m_Mesh keeps the ID.
            renderer.m_CachedMesh = nullptr;
        },
        nullptr);
    // A modified mesh stays where it is, so the cached pointer remains valid and only the
    // manager's data is dropped.
    registry.RegisterMessageCallback(
        GetTypeInfo(), kOnDidModifyMesh, [](Object* receiver, int32_t, const MessageData&) { InvalidateInManager(*static_cast<SkinnedMeshRenderer*>(receiver)); },
        nullptr);
    // Data saved under the two older field names is read into the current ones.
    RegisterFieldRename("SkinnedMeshRenderer", "m_LodMesh", "m_Mesh");
    RegisterFieldRename("SkinnedMeshRenderer", "m_Animation", "m_DisableAnimationWhenOffscreen");
    BlendshapePropertyBinding::Register();
    InstallMeshSkinningStep();
}

void SkinnedMeshRenderer::CleanupClass()
{
    UninstallMeshSkinningStep();
    BlendshapePropertyBinding::Unregister();
    SkinnedMeshRendererManager::Destroy();
}

// The node is unlinked first, so the mesh no longer counts this renderer as a user. The job then
// ends before the buffers are released, and the base class cleans up last.
void SkinnedMeshRenderer::CleanupBeforeDestroy()
{
    m_MeshUserNode.Unlink();
    CompleteSkinning();
    ReleaseVertexBuffers();
    ReleaseBuffer(m_ComputeSkinPoseBuffer);
    Renderer::CleanupBeforeDestroy();
}

// Releases the current and the previous frame's buffer together. FillRenderNode skins at once when
// it finds no current buffer, so calling this also forces a fresh pose.
void SkinnedMeshRenderer::ReleaseVertexBuffers()
{
    CompleteSkinning();
    if (m_SkinnedVertexBuffer == nullptr && m_PreviousSkinnedVertexBuffer == nullptr)
        return;
    ReleaseBuffer(m_PreviousSkinnedVertexBuffer);
    ReleaseBuffer(m_SkinnedVertexBuffer);
}

// Copies the settings while the mesh renderer still exists and destroys it as the last step.
// Scripts may run during that destruction and destroy this renderer too, so no member may be used
// after it; AwakeFromLoad checks for survival.
void SkinnedMeshRenderer::TakeOverMeshRenderer(MeshRenderer& meshRenderer)
{
    SetShadowCastingMode(meshRenderer.GetShadowCastingMode());
    SetFlagField(RendererFlags::kReceiveShadows, meshRenderer.GetFlagField(RendererFlags::kReceiveShadows));
    SetMaterialArray(meshRenderer.GetMaterialArray());
    SetFlagField(RendererFlags::kLightProbeUsage, meshRenderer.GetFlagField(RendererFlags::kLightProbeUsage));
    SetFlagField(RendererFlags::kReflectionProbeUsage, meshRenderer.GetFlagField(RendererFlags::kReflectionProbeUsage));
    SetProbeAnchor(meshRenderer.GetProbeAnchor());
    const int32_t meshID = meshRenderer.GetMeshInstanceID();
    Object* mesh = meshID != 0 ? Object::IDToPointer(meshID) : nullptr;
    if (mesh == nullptr && meshID != 0)
        mesh = Object::LoadByInstanceID(meshID);
    // When the mesh cannot be found or loaded, the renderer keeps the mesh it had.
    if (mesh != nullptr)
    {
        InvalidateInManager(*this);
        m_Mesh = meshID;
        UpdateCachedMesh();
    }
    DestroyObjectWithChecks(&meshRenderer, 0);
}

void SkinnedMeshRenderer::AwakeFromLoad(int32_t mode)
{
    // Read up front, because the survival checks need the ID after this object may already have
    // been destroyed.
    const int32_t instanceID = GetInstanceID();
    // Added from code to a game object that draws a mesh, it takes the mesh
    // renderer's place. That one's closing "OnBecameInvisible" may reach a
    // script that destroys this renderer.
    GameObject* gameObject = GetGameObjectPtr();
    if ((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0 && gameObject != nullptr)
    {
        if (MeshRenderer* meshRenderer = gameObject->QueryComponent<MeshRenderer>())
        {
            TakeOverMeshRenderer(*meshRenderer);
            if (!Survived(this, instanceID))
                return;
        }
    }
    Renderer::AwakeFromLoad(mode);
    // The base class's awakening can end this renderer as well, so the check is repeated before
    // any member is used.
    if (!Survived(this, instanceID))
        return;
    UpdateCachedMesh();
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->RefreshRenderer(*this);
    // What was read may place or size the bounds otherwise: root bone, bones, their kind.
    BoundsChanged();
    // The next skinning makes the buffers again, in the size of the (maybe new) mesh.
    ReleaseVertexBuffers();
}

void SkinnedMeshRenderer::Reset()
{
    Renderer::Reset();
    InvalidateInManager(*this);
    // Zero sets no limit of the renderer's own, as BoneLimitFromQuality maps it to 255.
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_SkinnedMotionVectors = true;
    m_AABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

// The Renderer's steps tell scripts, which may destroy the renderer: this
// class's own steps come first.
void SkinnedMeshRenderer::Deactivate(int32_t mode)
{
    CompleteSkinning();
    Renderer::Deactivate(mode);
}

// The stored vertices may be old after a time out of view, so the flag makes FillRenderNode skin
// before it draws. The manager is told before the base class runs.
bool SkinnedMeshRenderer::BecameVisible()
{
    m_SkinOnNextRender = true;
    // In these two cases the bounds or the placement follow bones, which may have moved while the
    // renderer was out of view.
    if (m_UpdateWhenOffscreen || m_RootBone != 0)
        SetTransformInfoDirty();
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->SetVisible(*this, true);
    return Renderer::BecameVisible();
}

void SkinnedMeshRenderer::BecameInvisible()
{
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->SetVisible(*this, false);
    Renderer::BecameInvisible();
}

// The manager knows the renderer from here until OnRemovedFromScene.
void SkinnedMeshRenderer::OnAddedToScene()
{
    Renderer::OnAddedToScene();
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->AddRenderer(*this);
}

void SkinnedMeshRenderer::OnRemovedFromScene()
{
    Renderer::OnRemovedFromScene();
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->RemoveRenderer(*this);
}

// May load the mesh when it is not in memory, so it can be costly; per-frame code reads
// m_CachedMesh instead. An ID that belongs to another type of object gives null.
Mesh* SkinnedMeshRenderer::GetMesh() const
{
    if (m_Mesh == 0)
        return nullptr;
    Object* object = Object::IDToPointer(m_Mesh);
    if (object == nullptr)
        object = Object::LoadByInstanceID(m_Mesh);
    return object != nullptr && object->Is<Mesh>() ? static_cast<Mesh*>(object) : nullptr;
}

// A null mesh stores ID 0, and UpdateCachedMesh then clears the cached pointer and the stride.
void SkinnedMeshRenderer::SetMesh(Mesh* mesh)
{
    InvalidateInManager(*this);
    m_Mesh = mesh != nullptr ? mesh->GetInstanceID() : 0;
    UpdateCachedMesh();
}

void SkinnedMeshRenderer::UpdateCachedMesh()
{
    Mesh* mesh = GetMesh();
    // An unchanged mesh keeps its link and bounds. This is why callers may run this freely, as
    // AwakeFromLoad does after a mesh was already taken over.
    if (mesh == m_CachedMesh)
        return;
    m_CachedMesh = mesh;
    BoundsChanged();
    // The node can be in one mesh's list at a time, so it leaves the old list before it joins the
    // new one.
    m_MeshUserNode.Unlink();
    if (mesh != nullptr)
        mesh->AddObjectUser(m_MeshUserNode);
    m_SkinnedVertexStride = SkinnedStrideOf(mesh);
}

// Copies the IDs, so the caller's array may go away afterwards; a count of 0 leaves no bones.
void SkinnedMeshRenderer::SetBones(const int32_t* boneInstanceIDs, size_t count)
{
    InvalidateInManager(*this);
    m_Bones.assign(boneInstanceIDs, boneInstanceIDs + count);
    // Bounds from the bones come from the new ones.
    BoundsChanged();
}

void SkinnedMeshRenderer::SetRootBone(Transform* bone)
{
    m_RootBone = bone != nullptr ? bone->GetInstanceID() : 0;
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->RootBoneChanged(*this);
    // The root places the renderer: another one moves it though no transform moved.
    BoundsChanged();
}

// The renderer's own transform stands in when no root bone is set or its ID no longer leads to a
// transform, so the result is always usable as the base of the pose.
Transform& SkinnedMeshRenderer::GetRootBoneTransform() const
{
    if (Transform* root = dynamic_instanceID_cast<Transform>(m_RootBone))
        return *root;
    return GetTransform();
}

int32_t SkinnedMeshRenderer::GetBindposeCount() const
{
    return m_CachedMesh != nullptr ? static_cast<int32_t>(m_CachedMesh->GetBindposes().size()) : 0;
}

// The smallest of what the mesh stores, the renderer's quality and the quality level's skin
// weights. A mesh of class 4 with renderer quality 0 (255) and skin weights 2 gives 2; a skin
// weight setting of 0 gives 0, and PrepareSkin then leaves the vertices unskinned.
int32_t SkinnedMeshRenderer::GetBonesPerVertex() const
{
    if (m_CachedMesh == nullptr)
        return 0;
    const uint32_t meshClass = static_cast<uint32_t>(m_CachedMesh->GetBonesPerVertexClass());
    uint32_t limit = BoneLimitFromQuality(m_Quality);
    if (const QualitySettings* settings = GetQualitySettingsPtr())
        limit = std::min(limit, BoneLimitFromSkinWeights(settings->GetCurrent().skinWeights));
    return static_cast<int32_t>(meshClass < limit ? meshClass : limit);
}

void SkinnedMeshRenderer::SetUpdateWhenOffscreen(bool update)
{
    // The manager is told even when the value stays the same; only the bounds update is skipped
    // then.
    if (SkinnedMeshRendererManager* manager = GetSkinnedMeshRendererManager())
        manager->SetUpdateWhenOffscreen(*this, update);
    if (update == m_UpdateWhenOffscreen)
        return;
    m_UpdateWhenOffscreen = update;
    // The bounds switch between the posed bones' and the stored ones.
    BoundsChanged();
}

void SkinnedMeshRenderer::SetSkinnedMotionVectors(bool enabled)
{
    if (enabled == m_SkinnedMotionVectors)
        return;
    // Without motion vectors the previous pose is not needed, and SwapSkinnedVertexBuffers stops
    // exchanging the two. Enabling creates nothing here: the second buffer appears after the next
    // swap.
    if (!enabled)
    {
        CompleteSkinning();
        ReleaseBuffer(m_PreviousSkinnedVertexBuffer);
    }
    m_SkinnedMotionVectors = enabled;
}

// The weight array and the mesh's channels can differ in size. With 3 weights and 5 channels,
// index 4 was never set and reads 0; with 8 weights left from another mesh, index 6 reads 0 as
// well.
float SkinnedMeshRenderer::GetBlendShapeWeight(uint32_t index) const
{
    const SharedMeshData* data = m_CachedMesh != nullptr ? &m_CachedMesh->GetSharedMeshData() : nullptr;
    const size_t channels = data != nullptr && data->m_Shapes != nullptr ? data->m_Shapes->channels.size() : 0;
    return index < m_BlendShapeWeights.size() && index < channels ? m_BlendShapeWeights[index] : 0.0f;
}

void SkinnedMeshRenderer::SetBlendShapeWeight(uint32_t index, float weight)
{
    const SharedMeshData* data = m_CachedMesh != nullptr ? &m_CachedMesh->GetSharedMeshData() : nullptr;
    const size_t channels = data != nullptr && data->m_Shapes != nullptr ? data->m_Shapes->channels.size() : 0;
    if (index >= channels)
    {
        LogFormat(kLogError, "Array index (%d) is out of bounds (size=%d)", static_cast<int32_t>(index), static_cast<int32_t>(channels));
        return;
    }
    // The array grows to the full channel count at once. If it is empty and the mesh has 5
    // channels, setting index 3 makes five zeros and then writes the fourth.
    if (index >= m_BlendShapeWeights.size())
        m_BlendShapeWeights.resize_initialized(channels, 0.0f);
    m_BlendShapeWeights[index] = weight;
}

// The number of leading channels a task has to evaluate, not the number of nonzero ones. Weights
// 0, 50, 0 give 2: the trailing zero is cut off, while the first stays so that indices still match
// the channels.
uint32_t SkinnedMeshRenderer::GetActiveBlendShapeCount() const
{
    const SharedMeshData* data = m_CachedMesh != nullptr ? &m_CachedMesh->GetSharedMeshData() : nullptr;
    if (m_BlendShapeWeights.empty() || data == nullptr || !data->HasBlendShapes())
        return 0;
    const size_t n = std::min(m_BlendShapeWeights.size(), data->m_Shapes->channels.size());
    for (float fullWeight : data->m_Shapes->fullWeights)
    {
        // With a negative full weight in the mesh, a weight of 0 is not taken to mean no effect,
        // so no channel is cut off.
        if (fullWeight < 0.0f)
            return static_cast<uint32_t>(n);
    }
    for (size_t i = n; i > 0; --i)
    {
        if (std::fabs(m_BlendShapeWeights[i - 1]) > 0.0001f)
            return static_cast<uint32_t>(i);
    }
    return 0;
}

// The job is completed first, because the buffer in the slot may be replaced.
GfxBuffer* SkinnedMeshRenderer::EnsureSkinnedVertexBuffer(uint64_t bytes, uint32_t stride, uint32_t extraTarget)
{
    CompleteSkinning();
    return KeepOrCreateDynamicBuffer(m_SkinnedVertexBuffer, bytes, stride, kGfxBufferTargetVertex | extraTarget);
}

GfxBuffer* SkinnedMeshRenderer::EnsureComputeSkinPoseBuffer(int32_t count)
{
    // A matrix of 16 floats takes 64 bytes, so 30 bones need 1920. A different bone count replaces
    // the buffer.
    GfxBuffer* buffer = KeepOrCreateDynamicBuffer(m_ComputeSkinPoseBuffer, static_cast<uint64_t>(count) * 64, 64, kComputePoseTarget);
    if (buffer == nullptr)
        LogFormat(kLogError, "Failed to create compute skin pose buffer!");
    return buffer;
}

// Makes the last pose the previous one and frees the older buffer for the new vertices. It acts
// once per rendered frame: a second swap for frame 42 would bring the old pose back as the current
// one and spoil the motion vectors.
void SkinnedMeshRenderer::SwapSkinnedVertexBuffers(int32_t renderedFrame)
{
    if (!m_SkinnedMotionVectors || renderedFrame == m_BuffersSwappedForFrame)
        return;
    m_BuffersSwappedForFrame = renderedFrame;
    CompleteSkinning();
    std::swap(m_SkinnedVertexBuffer, m_PreviousSkinnedVertexBuffer);
}

void SkinnedMeshRenderer::CompleteSkinning()
{
    if (!m_SkinFence.IsEmpty())
        CompleteMeshSkinning(m_SkinFence);
}

// Returns the node's index, or -1 when the renderer is not drawn. The order matters: bring the
// mesh's buffers up to date, skin if needed, wait, upload, check the size, then fill the node.
int32_t SkinnedMeshRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || mesh->GetVertexCount() == 0)
        return -1;
    // Done before skinning, since the upload may free the mesh's host vertices and PrepareSkin has
    // to see that.
    if (mesh->IsDirty())
        mesh->CreateMeshGpuBuffers();
    if (m_SkinOnNextRender || m_SkinnedVertexBuffer == nullptr || m_ForceMatrixRecalculationPerRender)
    {
        // The buffer may hold a pose from long ago: what cannot be skinned now is not drawn.
        const bool skinned = SkinImmediate(*this);
        m_SkinOnNextRender = false;
        if (!skinned)
            return -1;
    }
    // Skinning from the batch or from just above may still be running as a job, and the host
    // vertices are read next.
    CompleteSkinning();
    const uint32_t stride = mesh->GetVertexData().GetStream(0).stride;
    // Empty when the device did the skinning or an earlier fill already uploaded this pose; the
    // vertex buffer is then used as it is.
    if (!m_CPUSkinnedVertices.empty())
    {
        GfxBuffer* buffer = EnsureSkinnedVertexBuffer(m_CPUSkinnedVertices.size(), stride);
        if (buffer == nullptr)
            return -1;
        GetGfxDevice()->UpdateBuffer(buffer, m_CPUSkinnedVertices.data(), kGfxBufferUpdateDynamic);
        // Marks the pose as uploaded, so another fill in the same frame does not send it again.
        // PrepareSkin resizes the array for the next pose.
        m_CPUSkinnedVertices.clear();
    }
    // The mesh may have changed since the buffer was written. With 1000 vertices of stride 40 the
    // buffer must hold exactly 40000 bytes, or the draw would read vertices that do not match the
    // mesh.
    if (m_SkinnedVertexBuffer == nullptr || m_SkinnedVertexBuffer->GetDesc().stride != stride ||
        m_SkinnedVertexBuffer->GetDesc().size != static_cast<uint64_t>(stride) * mesh->GetVertexCount())
    {
        LogFormat(kLogError, "SkinnedMeshRenderer: Mesh has been changed to one which is not compatibile with the expected mesh data size and vertex "
                             "stride. Aborting rendering.");
        return -1;
    }
    const int32_t index = Renderer::FillRenderNode(nodes, request);
    RenderNode& node = nodes[index];
    node.meshIndex = mesh->GetMeshID();
    void* memory = AllocateFromPageBuffer(*request.pageBuffer, sizeof(MeshRenderNodeData));
    if (memory == nullptr)
        return index; // no page: the node keeps no data, and its writer drops it
    // The data lives in the page buffer's memory, so it is constructed in place and not deleted on
    // its own.
    auto* data = new (memory) MeshRenderNodeData();
    FillMeshRenderNodeData(*data, *mesh, nullptr, nullptr);
    // Only stream 0 is replaced by the skinned vertices; what else was filled in from the mesh
    // stays.
    data->combinedStreams.vertexBuffers[0] = m_SkinnedVertexBuffer;
    // The renderer may swap or release this buffer before the node is drawn, so the node takes its
    // own hold on it.
    HoldRendererBuffer(*data, m_SkinnedVertexBuffer);
    node.rendererData = data;
    node.drawCallbacks[2] = &ReleaseMeshRenderNode;
    return index;
}
