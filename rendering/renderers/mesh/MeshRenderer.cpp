/*
 * Keeps a renderer's three mesh references resolved, its local bounds in step with the drawn mesh,
 * and fills its render nodes from them. The ids are what is stored; RefreshCachedMeshes turns them
 * into cached pointers and enters the renderer in each mesh's user list. Filling a node reads only
 * the cached pointers, so a changed id has no effect until a refresh. Transform changes take a
 * separate path: jobs update matrices and world bounds, and the finish step handles statically
 * batched renderers.
 */
#include "rendering/renderers/mesh/MeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "core/threads/Mutex.h"
#include "graphics/meshes/Mesh.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/ObjectTransfer.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchy.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "rendering/renderers/RenderersOfTransforms.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshFilter.h"

VISTREL_IMPLEMENT_CLASS(MeshRenderer, 23, { .initialize = &MeshRenderer::InitializeClass, .cleanup = &MeshRenderer::CleanupClass });

namespace
{
constexpr uint32_t kRayTracingModeDynamicTransform = 2;

// Raised and lowered by the two scene callbacks without a lock, and reset when the class is
// cleaned up.
uint32_t s_SceneCount = 0;

// May load the object, so a plain lookup can be costly. The result can be of any type; a caller
// that needs a Mesh has to check.
Object* ResolveOrLoad(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    return object != nullptr ? object : Object::LoadByInstanceID(instanceID);
}

// A statically batched renderer draws in its batch root's space, and the root
// is found through the instance id table, which job threads must not read: the
// jobs leave those renderers to the finish, on the main thread.
struct MeshRendererUpdateData : RendererJobData
{
    // Guards `deferred`, which several update jobs may append to at once.
    Mutex deferredLock;
    dynamic_array<MeshRenderer*> deferred{ MemLabelIdentifier::Renderer };
};

RendererJobData* CreateUpdateData(RendererScene& registry, bool)
{
    MeshRendererUpdateData* data = VISTREL_NEW(MeshRendererUpdateData, MemLabelIdentifier::Renderer)();
    data->worldAABBs = registry.GetBounds();
    return data;
}

// The renderer is ignored: updating one needs the same data as updating many, and the same finish
// step deletes it.
RendererJobData* CreateSingleUpdateData(RendererScene& registry, Renderer&, bool flag) { return CreateUpdateData(registry, flag); }

void FinishTransformUpdate(RendererJobData* base, bool)
{
    MeshRendererUpdateData* data = static_cast<MeshRendererUpdateData*>(base);
    // Read without the lock, which relies on the update jobs being over by now.
    for (MeshRenderer* renderer : data->deferred)
    {
        const TransformAccess root = renderer->GetTransform().GetTransformAccess();
        // Jobs may still be writing the root's hierarchy; its matrix is read only after they end.
        root.hierarchy->WaitForWriteJobs();
        renderer->RecomputeTransformInfo(*data, root);
    }
    VISTREL_DELETE(data, MemLabelIdentifier::Renderer);
}

// Each changed transform's mesh renderers take its new matrix and world bounds.
void UpdateChangedTransforms(RendererJobData* base, uint32_t, const TransformAccess* transforms, const uint64_t*, uint32_t count)
{
    MeshRendererUpdateData* data = static_cast<MeshRendererUpdateData*>(base);
    ForEachRendererOfTransforms<MeshRenderer>(transforms, count, [data](MeshRenderer& renderer, const TransformAccess& access) {
        if (renderer.IsPartOfStaticBatch())
        {
            std::lock_guard<Mutex> lock(data->deferredLock);
            data->deferred.push_back(&renderer);
        }
        else
        {
            renderer.RecomputeTransformInfo(*data, access);
        }
    });
}

void HandleMeshModified(Object* receiver, int32_t, const MessageData&)
{
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(receiver);
    // Overridden bounds do not depend on the mesh, so an edit changes nothing here. Otherwise the
    // refresh usually finds the same pointers and is called for its last step, which recomputes
    // the bounds.
    if (renderer.GetFlagField(RendererFlags::kLocalBoundsOverride) == 0)
        renderer.RefreshCachedMeshes();
}
} // namespace

MeshRenderer::MeshRenderer(MemLabelId label) : Renderer(label, kRendererMesh)
{
    // The owner is stored as an Object pointer because message handlers receive their target as
    // one and cast it back down.
    for (ListNode& node : m_MeshUserNodes)
        node.owner = static_cast<Object*>(this);
    SetFlagField(RendererFlags::kRayTracingMode, kRayTracingModeDynamicTransform);
    if (GetFlagField(RendererFlags::kLocalBoundsOverride) == 0)
        SetLocalAABB(AABB());
}

void MeshRenderer::InitializeClass()
{
    MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    registry.RegisterMessageCallback(GetTypeInfo(), kOnDidModifyMeshBounds, &HandleMeshModified, nullptr);
    registry.RegisterMessageCallback(GetTypeInfo(), kOnDidModifyMesh, &HandleMeshModified, nullptr);
    registry.RegisterMessageCallback(
        GetTypeInfo(), kOnDidModifyMeshDelete, [](Object* receiver, int32_t, const MessageData&) { static_cast<MeshRenderer*>(receiver)->OnMeshDeleted(); },
        nullptr);
    RegisterUpdateType();
}

void MeshRenderer::RegisterUpdateType()
{
    // Without an update table nothing is registered, and transform changes do not reach the
    // functions above.
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->RegisterType(kRendererMesh, 0, &UpdateChangedTransforms, &CreateUpdateData, &CreateSingleUpdateData, &FinishTransformUpdate);
}

void MeshRenderer::CleanupClass() { s_SceneCount = 0; }

uint32_t MeshRenderer::GetSceneCount() { return s_SceneCount; }

void MeshRenderer::CleanupBeforeDestroy()
{
    // The nodes are members of this renderer; one left linked would leave a mesh's user list
    // pointing into freed memory.
    for (ListNode& node : m_MeshUserNodes)
        node.Unlink();
    Renderer::CleanupBeforeDestroy();
}

void MeshRenderer::AwakeFromLoad(int32_t mode)
{
    // Taken before the base call, which may destroy this object. After that only the saved id can
    // tell whether it still exists, and no member may be touched if it does not.
    const int32_t instanceID = GetInstanceID();
    Renderer::AwakeFromLoad(mode);
    if (!Survived(this, instanceID))
        return;
    // Only a MeshFilter names the drawn mesh (this player has no TextMesh).
    GameObject* gameObject = GetGameObjectPtr();
    // Clearing the id makes the refresh below drop a mesh cached earlier. A renderer without a
    // game object keeps its id.
    if (gameObject != nullptr && gameObject->QueryComponent<MeshFilter>() == nullptr)
        m_MeshIDs[kDrawnMeshSlot] = 0;
    RefreshCachedMeshes();
}

void MeshRenderer::OnAddedToScene()
{
    Renderer::OnAddedToScene();
    ++s_SceneCount;
}

void MeshRenderer::OnRemovedFromScene()
{
    --s_SceneCount;
    Renderer::OnRemovedFromScene();
}

void MeshRenderer::SetMeshInstanceID(int32_t instanceID)
{
    m_MeshIDs[kDrawnMeshSlot] = instanceID;
    RefreshCachedMeshes();
}

// Goes by the id and not the cache, so it can return an object that RefreshCachedMeshes would
// reject for not being a Mesh.
Object* MeshRenderer::GetAdditionalVertexStreams() const { return ResolveOrLoad(m_MeshIDs[kAdditionalStreamsSlot]); }

void MeshRenderer::SetAdditionalVertexStreams(Mesh* mesh)
{
    m_MeshIDs[kAdditionalStreamsSlot] = mesh != nullptr ? mesh->GetInstanceID() : 0;
    RefreshCachedMeshes();
}

Object* MeshRenderer::GetEnlightenVertexStream() const { return ResolveOrLoad(m_MeshIDs[kRealtimeGIStreamSlot]); }

void MeshRenderer::SetEnlightenVertexStream(Mesh* mesh)
{
    m_MeshIDs[kRealtimeGIStreamSlot] = mesh != nullptr ? mesh->GetInstanceID() : 0;
    RefreshCachedMeshes();
}

int32_t MeshRenderer::GetStaticBatchMeshInstanceID() const
{
    const Mesh* mesh = m_CachedMeshes[kDrawnMeshSlot];
    // Uses the cached mesh, so the answer is 0 once that mesh is deleted, even though its id is
    // still stored.
    return mesh != nullptr && IsPartOfStaticBatch() ? mesh->GetInstanceID() : 0;
}

void MeshRenderer::RefreshCachedMeshes()
{
    for (int32_t slot = 0; slot < kMeshRenderNodeSlotCount; ++slot)
    {
        Object* resolved = ResolveOrLoad(m_MeshIDs[slot]);
        // An id that names another type counts as no mesh.
        Mesh* mesh = resolved != nullptr && resolved->Is<Mesh>() ? static_cast<Mesh*>(resolved) : nullptr;
        // An unchanged slot keeps its user list entry and, for the drawn mesh, its static batch
        // range.
        if (mesh == m_CachedMeshes[slot])
            continue;
        // A different drawn mesh has different sub-meshes: the static batch no longer applies.
        if (slot == kDrawnMeshSlot && m_CachedMeshes[slot] != nullptr)
        {
            // Runs only when a cached mesh is replaced or removed. Filling an empty slot keeps a
            // batch range that was set before the mesh was resolved.
            ClearStaticBatchInfo();
            BoundsChanged();
        }
        m_CachedMeshes[slot] = mesh;
        // A node sits in one list at a time, so it leaves the old mesh's list before joining the
        // new one's.
        m_MeshUserNodes[slot].Unlink();
        if (mesh != nullptr)
            mesh->AddObjectUser(m_MeshUserNodes[slot]);
    }
    // Reached even when no slot changed: the mesh modification handler depends on it to pick up
    // edited bounds.
    UpdateLocalBoundsFromMesh();
}

void MeshRenderer::UpdateLocalBoundsFromMesh()
{
    if (GetFlagField(RendererFlags::kLocalBoundsOverride) != 0)
        return;
    SetLocalAABB(ComputeLocalBoundsFromMesh());
    BoundsChanged();
}

AABB MeshRenderer::ComputeLocalBoundsFromMesh() const
{
    const Mesh* mesh = m_CachedMeshes[kDrawnMeshSlot];
    if (mesh == nullptr)
        return AABB();
    const RendererRenderData& data = GetRenderData();
    const uint32_t count = data.staticBatchSubMeshCount;
    if (count == 0)
        return mesh->GetLocalAABB();
    const size_t first = data.staticBatchFirstSubMesh;
    // A batch range that starts past the mesh's sub-meshes gives the default box instead of an
    // out-of-range read.
    if (count == 1)
        return first < mesh->GetSubMeshCount() ? mesh->GetSubMesh(first).localAABB : AABB();
    // Starts inside out, so the first sub-mesh sets both corners whatever its position.
    Vector3f low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
    // The range is cut at the mesh's end: first 2 and count 3 on a mesh with 4 sub-meshes covers 2
    // and 3.
    for (size_t i = first; i < first + count && i < mesh->GetSubMeshCount(); ++i)
    {
        const AABB& bounds = mesh->GetSubMesh(i).localAABB;
        for (int32_t axis = 0; axis < 3; ++axis)
        {
            low[axis] = std::min(low[axis], bounds.GetMin()[axis]);
            high[axis] = std::max(high[axis], bounds.GetMax()[axis]);
        }
    }
    // Still inside out when no sub-mesh was in range; the centre below would then be infinity
    // minus infinity, which is not a number.
    if (low.x > high.x)
        return AABB();
    // Centre and half size: x from -1 to 3 gives centre 1 and extent 2.
    return AABB((low + high) * 0.5f, (high - low) * 0.5f);
}

void MeshRenderer::OnMeshDeleted()
{
    // The dying mesh empties its own user list.
    for (Mesh*& mesh : m_CachedMeshes)
        mesh = nullptr;
    // The ids are left alone, so a later refresh resolves the meshes that still exist and links
    // them again.
    if (GetFlagField(RendererFlags::kLocalBoundsOverride) != 0)
        return;
    SetLocalAABB(AABB());
    BoundsChanged();
}

void MeshRenderer::ResetLocalBoundsOverride()
{
    // Has to come first: while the override flag is set, the bounds update returns without doing
    // anything.
    Renderer::ResetLocalBoundsOverride();
    UpdateLocalBoundsFromMesh();
}

int32_t MeshRenderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    Mesh* mesh = m_CachedMeshes[kDrawnMeshSlot];
    if (mesh == nullptr)
        return -1;
    // Nothing else uploads the extra meshes of mesh renderers: a changed one would draw stale, a new one unbound.
    for (Mesh* used : m_CachedMeshes)
    {
        // Uploading has to come before the node is filled, because filling takes references to the
        // device buffers as they are then.
        if (used != nullptr && used->IsDirty())
            used->CreateMeshGpuBuffers();
    }
    const int32_t index = Renderer::FillRenderNode(nodes, request);
    RenderNode& node = nodes[index];
    node.meshIndex = mesh->GetMeshID();
    // Page memory is not freed per node and no destructor is called for the record; its references
    // are given back only through the release callback set below.
    void* memory = AllocateFromPageBuffer(*request.pageBuffer, sizeof(MeshRenderNodeData));
    if (memory == nullptr)
    {
        node.rendererData = nullptr; // no page: the writer drops the node
        return index;
    }
    auto* data = new (memory) MeshRenderNodeData();
    FillMeshRenderNodeData(*data, *mesh, m_CachedMeshes[kAdditionalStreamsSlot], m_CachedMeshes[kRealtimeGIStreamSlot]);
    node.rendererData = data;
    node.drawCallbacks[1] = &DrawMeshBatchNodes;
    node.drawCallbacks[2] = &ReleaseMeshRenderNode;
    // Culling prepares mesh renderers through this fill: they may batch, and be
    // instanced unless their vertices already sit in a static batch.
    node.nodeOptions = kMeshNodeMayBatch | (node.renderData.staticBatchSubMeshCount == 0 ? kMeshNodeMayInstance : 0);
    return index;
}

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The drawn mesh's id is not stored here; the MeshFilter supplies it. These strings name the
    // fields in stored data, so changing one would stop existing data from being matched.
    TransferReference(transfer, m_MeshIDs[kAdditionalStreamsSlot], "m_AdditionalVertexStreams", "PPtr<Mesh>", 0x1);
    TransferReference(transfer, m_MeshIDs[kRealtimeGIStreamSlot], "m_EnlightenVertexStream", "PPtr<Mesh>", 0x1);
}

VISTREL_IMPLEMENT_TRANSFER(MeshRenderer)
