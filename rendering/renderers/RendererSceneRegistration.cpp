// Joining and leaving the scene's renderer registry.

#include <unordered_map>

#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"

namespace
{
    // Registry record: bits 0-27 LOD group index, bit 28 send "OnWillRenderObject", bits 30-31 cast shadows;
    // flag bytes 0-1 cleared with the LOD info, byte 2 the LOD mask, byte 3 the occludee flag.
    constexpr uint32_t kLODGroupIndexMask = 0x0FFFFFFFu;
    constexpr uint32_t kWillRenderBit = 1u << 28;
    constexpr uint32_t kCastShadowsShift = 30;
    constexpr int kLODMaskByte = 2;
    constexpr int kOccludeeByte = 3;

    // Renderers in the scene per game object; the game object's transform hears of parent changes while any is.
    std::unordered_map<int32_t, int32_t>& RegisteredRenderersPerGameObject()
    {
        static std::unordered_map<int32_t, int32_t> counts;
        return counts;
    }

    bool WantsWillRenderObject(uint32_t gameObjectMask)
    {
        const MessageIdentifier& message = kOnWillRenderObject;
        return (message.options & MessageIdentifier::kUseMask) != 0 && message.messageID >= 0 && message.messageID < 32 &&
               (gameObjectMask >> message.messageID & 1u) != 0;
    }

    void SetParentHierarchyInterest(GameObject& gameObject, bool interested)
    {
        Transform* transform = gameObject.GetTransform();
        if (transform == nullptr || Renderer::GetParentHierarchySystem() < 0)
            return;
        const TransformAccess access = transform->GetTransformAccess();
        SetTransformHierarchySystemInterest(*access.hierarchy, access.index, Renderer::GetParentHierarchySystem(), interested);
    }
}

bool Renderer::ShouldBeInScene()
{
    GameObject* gameObject = GetGameObjectPtr();
    return m_Enabled != 0 && m_RenderingAllowed != 0 && gameObject != nullptr && gameObject->IsActiveInHierarchy();
}

void Renderer::UpdateSceneRegistration()
{
    const bool desired = ShouldBeInScene();
    if (desired && !IsInScene())
        AddToScene();
    else if (!desired && IsInScene())
        RemoveFromScene();
    // An add queued while the registry was locked must not go ahead once it unlocks.
    else if (!desired)
        CancelQueuedAddition();
}

void Renderer::SetRenderingAllowed(bool allowed)
{
    m_RenderingAllowed = allowed;
    UpdateSceneRegistration();
}

bool Renderer::Survived(const Renderer* renderer, int32_t instanceID)
{
    return instanceID == 0 || FindLiveObject(instanceID) == renderer;
}

bool Renderer::RefreshSceneState(uint32_t flag)
{
    const int32_t instanceID = GetInstanceID();
    UpdateSceneRegistration();
    if (!Survived(this, instanceID))
        return false;
    OnSortingDataChanged(flag);
    SetRegistryCastShadowsAndOccludee();
    return true;
}

void Renderer::AddToScene()
{
    // Any add of it queued before runs now, or is dropped below once it joins.
    m_AdditionQueued = 0;
    // A queued add finds the renderer already in when it joined directly after the unlock.
    if (IsInScene())
        return;
    RendererScene& registry = GetSceneRendererRegistry();
    m_SceneHandle = registry.AddRenderer(this);
    if (m_SceneHandle < 0)
    {
        m_AdditionQueued = 1;
        return;
    }
    // Joined before an add queued under the lock ran: once the renderer leaves
    // (or dies), that add must not bring it back.
    if (registry.GetPendingAdditionCount() != 0)
        registry.CancelPendingAddition(this);
    GameObject& gameObject = *GetGameObjectPtr();
    UpdateRegistryRecordFlags();
    SetRegistryCastShadowsAndOccludee();
    UpdateLODGroupInfo();
    m_LastTransformUpdateFrame = -1;
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->SubscribeTransform(*this);
    auto inserted = RegisteredRenderersPerGameObject().emplace(gameObject.GetInstanceID(), 1);
    if (inserted.second)
        SetParentHierarchyInterest(gameObject, true);
    else
        ++inserted.first->second;
    OnAddedToScene();
}

void Renderer::RemoveFromScene()
{
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->UnsubscribeTransform(*this);
    const int32_t handle = m_SceneHandle;
    GetSceneRendererRegistry().RemoveRenderer(handle);
    m_SceneHandle = -1;
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        auto& counts = RegisteredRenderersPerGameObject();
        auto found = counts.find(gameObject->GetInstanceID());
        if (found != counts.end() && --found->second <= 0)
        {
            SetParentHierarchyInterest(*gameObject, false);
            counts.erase(found);
        }
    }
    OnRemovedFromScene();
    // Last: the scripts hearing it may destroy the renderer or bring it back.
    if (handle >= 0 && RendererFlags::kVisible.Get(m_RenderData.flags) != 0)
        BecameInvisible();
}

void Renderer::Deactivate(int32_t /*mode*/)
{
    // First: leaving the scene tells scripts, which may destroy the renderer.
    ClearSortingGroupMembership();
    if (!IsInScene())
        CancelQueuedAddition();
    else
        RemoveFromScene();
}

void Renderer::LeaveSceneForDestruction()
{
    if (IsInScene())
        RemoveFromScene();
    else
        CancelQueuedAddition();
}

void Renderer::CancelQueuedAddition()
{
    // Only a renderer with an add queued touches the registry: the destructor
    // of one that left on the main thread runs on the batch-delete thread,
    // while the main thread queues others, and perhaps after the registry is gone.
    if (m_AdditionQueued == 0)
        return;
    m_AdditionQueued = 0;
    GetSceneRendererRegistry().CancelPendingAddition(this);
}

void Renderer::ClearSortingGroupMembership()
{
    for (int32_t i = 0; i < GetSortingEntryCount(); ++i)
        SetSortingGroupID(RendererSortingData::kNoSortingGroup, i);
}

void Renderer::HandledMessageMaskChanged(uint32_t /*mask*/)
{
    UpdateRegistryRecordFlags();
}

void Renderer::UpdateRegistryRecordFlags()
{
    if (!IsInScene())
        return;
    GameObject* gameObject = GetGameObjectPtr();
    SceneNode& node = GetSceneRendererRegistry().GetNodes()[m_SceneHandle];
    const bool wants = gameObject != nullptr && WantsWillRenderObject(gameObject->GetMessageMask());
    node.flags = wants ? node.flags | kWillRenderBit : node.flags & ~kWillRenderBit;
}

void Renderer::SetRegistryCastShadowsAndOccludee()
{
    if (!IsInScene())
        return;
    SceneNode& node = GetSceneRendererRegistry().GetNodes()[m_SceneHandle];
    node.flags = (node.flags & ~(3u << kCastShadowsShift)) | (GetShadowCastingMode() << kCastShadowsShift);
    node.cullFlags[kOccludeeByte] = GetDynamicOccludee() ? 1 : 0;
}

void Renderer::UpdateLODGroupInfo()
{
    if (!IsInScene())
        return;
    uint32_t groupIndex = 0;
    uint8_t mask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetRendererLODInfo(*this, groupIndex, mask);
    SceneNode& node = GetSceneRendererRegistry().GetNodes()[m_SceneHandle];
    node.flags = (node.flags & ~kLODGroupIndexMask) | (groupIndex & kLODGroupIndexMask);
    node.cullFlags[0] = 0;
    node.cullFlags[1] = 0;
    node.cullFlags[kLODMaskByte] = mask;
}

void Renderer::OnLayersChanged()
{
    if (IsInScene())
        GetSceneRendererRegistry().GetNodes()[m_SceneHandle].layer = GetLayer();
}

bool Renderer::BecameVisible()
{
    SetFlagField(RendererFlags::kVisible, 1);
    const int32_t instanceID = GetInstanceID();
    InvokeEvent(0);
    // A listener may have destroyed the renderer.
    if (Survived(this, instanceID))
        DeliverMessage(kOnBecameVisible);
    return true;
}

void Renderer::BecameInvisible()
{
    SetFlagField(RendererFlags::kVisible, 0);
    const int32_t instanceID = GetInstanceID();
    DeliverMessage(kOnBecameInvisible);
    if (Survived(this, instanceID))
        InvokeEvent(1);
}

void Renderer::OnAddedToScene()
{
    RenderNodeHooks& hooks = GetRenderNodeHooks();
    if (hooks.registerProbeAnchor != nullptr)
        hooks.registerProbeAnchor(m_ProbeAnchor);
}

void Renderer::OnRemovedFromScene()
{
    RenderNodeHooks& hooks = GetRenderNodeHooks();
    if (hooks.unregisterProbeAnchor != nullptr)
        hooks.unregisterProbeAnchor(m_ProbeAnchor);
}
