/*
 * Holds the instance ID of a mesh and keeps the MeshRenderer on the same game object supplied with
 * it. Setting the mesh, loading and being added as a component all push the ID to the renderer
 * first and then send the change message, so receivers find the renderer updated. Removal pushes 0
 * instead. Without a game object no renderer is reached and no message goes out.
 */
#include "rendering/renderers/mesh/MeshFilter.h"

#include "files/serialization/FieldRenames.h"
#include "graphics/meshes/Mesh.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/ModuleMessages.h"
#include "objects/types/ObjectTransfer.h"
#include "rendering/renderers/mesh/MeshRenderer.h"

VISTREL_IMPLEMENT_CLASS(MeshFilter, 33, { .initialize = &MeshFilter::InitializeClass });

void MeshFilter::AnnounceChange()
{
    // Loads announce too: the awake restriction guards scripts' messages, not this engine notice.
    DeliverMessage(kOnMeshFilterChanged);
}

void MeshFilter::InitializeClass()
{
    // Lets data saved under the name m_LodMesh still load into m_Mesh.
    RegisterFieldRename("MeshFilter", "m_LodMesh", "m_Mesh");
    GetMessageHandlerRegistry().RegisterMessageCallback(
        GetTypeInfo(), kOnDidAddComponent, [](Object* receiver, int32_t, const MessageData&) { static_cast<MeshFilter*>(receiver)->SyncRendererAndAnnounce(); },
        nullptr);
}

// Looked up on each call rather than cached; null when there is no game object or it has no
// MeshRenderer.
MeshRenderer* MeshFilter::FindRenderer() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<MeshRenderer*>(gameObject->QueryComponentByType(MeshRenderer::GetTypeInfo())) : nullptr;
}

void MeshFilter::SetSharedMesh(int32_t meshInstanceID)
{
    // There is no check for an unchanged ID: setting the same mesh again still reaches the
    // renderer and announces.
    m_Mesh = meshInstanceID;
    if (MeshRenderer* renderer = FindRenderer())
        renderer->SetMeshInstanceID(m_Mesh);
    if (GetGameObjectPtr() != nullptr)
        AnnounceChange();
}

void MeshFilter::SetMesh(Mesh* mesh) { SetSharedMesh(mesh != nullptr ? mesh->GetInstanceID() : 0); }

Mesh* MeshFilter::GetInstantiatedMesh()
{
    // An ID with no object in memory is loaded; one that resolves to something other than a Mesh
    // is treated as no mesh.
    Object* stored = m_Mesh == 0 ? nullptr : Object::IDToPointer(m_Mesh);
    if (stored == nullptr && m_Mesh != 0)
        stored = Object::LoadByInstanceID(m_Mesh);
    Mesh* owned = Mesh::GetInstantiatedMesh(stored != nullptr && stored->Is<Mesh>() ? static_cast<Mesh*>(stored) : nullptr, *this);
    // The filter already uses its own copy, so nothing is reassigned or announced.
    if (owned->GetInstanceID() == m_Mesh)
        return owned;
    // The renderer clears its static batch when its mesh changes; the copy has the same sub-meshes.
    // Its bounds were taken over the whole copy meanwhile: the restored range bounds it again.
    MeshRenderer* renderer = FindRenderer();
    // Must be copied before SetSharedMesh, which makes the renderer lose the static batch range
    // restored below.
    const RendererRenderData saved = renderer != nullptr ? renderer->GetRenderData() : RendererRenderData();
    SetSharedMesh(owned->GetInstanceID());
    if (renderer != nullptr)
    {
        renderer->SetStaticBatchInfo(saved.staticBatchFirstSubMesh, saved.staticBatchSubMeshCount);
        renderer->UpdateLocalBoundsFromMesh();
    }
    return owned;
}

void MeshFilter::SyncRendererAndAnnounce()
{
    if (GetGameObjectPtr() == nullptr)
        return;
    MeshRenderer* renderer = FindRenderer();
    // Skipping an equal ID matters, since reassigning the mesh would cost the renderer its static
    // batch. The message is sent either way.
    if (renderer != nullptr && renderer->GetMeshInstanceID() != m_Mesh)
        renderer->SetMeshInstanceID(m_Mesh);
    AnnounceChange();
}

void MeshFilter::AwakeFromLoad(int32_t mode)
{
    Zeroza::Component::AwakeFromLoad(mode);
    SyncRendererAndAnnounce();
}

void MeshFilter::BeforeRemove()
{
    // Only the renderer's mesh is cleared; m_Mesh keeps its ID.
    if (GetGameObjectPtr() == nullptr)
        return;
    MeshRenderer* renderer = FindRenderer();
    if (renderer != nullptr && renderer->GetMeshInstanceID() != 0)
        renderer->SetMeshInstanceID(0);
    AnnounceChange();
}

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The name must stay equal to the target of the rename registered in InitializeClass.
    TransferReference(transfer, m_Mesh, "m_Mesh", "PPtr<Mesh>");
}

VISTREL_IMPLEMENT_TRANSFER(MeshFilter)
