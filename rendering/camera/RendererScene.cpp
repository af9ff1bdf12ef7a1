/*
 * Keeps the renderers that take part in culling in parallel arrays indexed by handle, and tells
 * them when they enter or leave view. While the scene is locked, additions and removals are
 * queued, and ApplyPendingChanges carries them out once it is called unlocked. OnVisibilityCulled
 * marks what a cull found and sends the became-visible notices; NotifyInvisible later sends the
 * became-invisible ones, ages the marks and applies the queue. A handle is a position, so removing
 * one renderer can change the handle of another.
 */
#include "rendering/camera/RendererScene.h"

#include <algorithm>
#include <utility>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/types/Object.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "rendering/camera/SceneRenderer.h"
#include "rendering/renderers/intermediate/IntermediateRenderers.h"

namespace
{
    // Restriction bit 1: scripts may not be sent messages from inside the notices.
    constexpr uint32_t kScriptMessagesRefused = kObjectCallbackRestrictedDuringAwake;

    RendererScene* s_Scene = nullptr;

    // The callback carries no scene pointer, so the result goes to the global scene; `lists` must
    // point to a SceneVisibleLists.
    void ForwardVisibilityCulled(void* lists, void* cullParameters)
    {
        GetSceneRendererRegistry().OnVisibilityCulled(*static_cast<const SceneVisibleLists*>(lists), cullParameters);
    }

    bool IsValidHandle(int32_t handle, size_t count)
    {
        if (handle >= 0 && static_cast<size_t>(handle) < count)
            return true;
        LogFormat(kLogError, "Invalid SceneHandle");
        return false;
    }

    // An emptied static slot has no renderer, and a node awaiting removal keeps a pointer that
    // must not be followed.
    bool IsNotifiable(const SceneNode& node)
    {
        return node.renderer != nullptr && !IsRemovalPending(node);
    }

    // Locks the scene and refuses script messages while notices run.
    class NoticeScope
    {
    public:
        explicit NoticeScope(RendererScene& scene)
            : m_Scene(scene), m_SavedFlags(SetObjectCallbackRestrictionFlags(GetObjectCallbackRestrictionFlags() | kScriptMessagesRefused))
        {
            m_Scene.SetLocked(true);
        }
        // Unlocking applies nothing: changes queued by the notices wait for a later
        // ApplyPendingChanges.
        ~NoticeScope()
        {
            m_Scene.SetLocked(false);
            // Puts back the whole saved value instead of clearing one bit, so a restriction set by
            // an outer scope survives.
            SetObjectCallbackRestrictionFlags(m_SavedFlags);
        }
        NoticeScope(const NoticeScope&) = delete;
        NoticeScope& operator=(const NoticeScope&) = delete;

    private:
        RendererScene& m_Scene;
        uint32_t m_SavedFlags;
    };
}

RendererSceneOcclusionHooks& GetRendererSceneOcclusionHooks()
{
    static RendererSceneOcclusionHooks hooks;
    return hooks;
}

RendererScene::RendererScene()
    : m_IntermediateRenderers(VISTREL_NEW(IntermediateRenderers, MemLabelId::Renderer)())
    , m_PendingAdditions(MemLabelId::DynamicArray)
    , m_PendingRemovals(MemLabelId::DynamicArray)
    , m_Nodes(MemLabelId::DynamicArray)
    , m_Bounds(MemLabelId::DynamicArray)
    , m_Visibility(MemLabelId::DynamicArray)
{
    GetGlobalCallbacks().cullingSetup.Register(&ForwardVisibilityCulled);
}

RendererScene::~RendererScene()
{
    VISTREL_DELETE(m_IntermediateRenderers, MemLabelId::Renderer);
    ClearOcclusionMapping();
    GetGlobalCallbacks().cullingSetup.Unregister(&ForwardVisibilityCulled);
}

int32_t RendererScene::AddRendererWithPendingChanges(SceneRenderer* renderer)
{
    if (m_LockCount != 0)
    {
        // A renderer is queued once however often it asks. It gets its handle later, when
        // ApplyPendingChanges calls its AddToScene.
        if (std::find(m_PendingAdditions.begin(), m_PendingAdditions.end(), renderer) == m_PendingAdditions.end())
            m_PendingAdditions.push_back(renderer);
        return -1;
    }
    // The renderer cleared its handle when it queued its removal: find its node by pointer.
    const bool removalPending = std::any_of(m_PendingRemovals.begin(), m_PendingRemovals.end(),
                                            [&](int32_t handle) { return m_Nodes[handle].renderer == renderer; });
    if (removalPending)
    {
        // It joins now: an add of it queued under the lock would join it a
        // second time inside the apply, leaving a node behind when it leaves.
        CancelPendingAddition(renderer);
        ApplyPendingChanges();
    }
    // Removals still queued for other renderers stay valid, because appending moves no existing
    // node.
    return AddNode(renderer, renderer->GetLayer());
}

SceneRenderer* RendererScene::RemoveRendererWithPendingChanges(int32_t handle)
{
    if (!IsValidHandle(handle, m_Nodes.size()))
        return nullptr;
    SceneRenderer* renderer = m_Nodes[handle].renderer;
    if (m_LockCount != 0)
    {
        // The node stays in place so that loops running under the lock keep their indices; the
        // flag makes the notices skip it.
        m_Nodes[handle].flags |= kRemovalPendingFlag;
        if (std::find(m_PendingRemovals.begin(), m_PendingRemovals.end(), handle) == m_PendingRemovals.end())
            m_PendingRemovals.push_back(handle);
        return renderer;
    }
    // Removing directly here could move the last node while its old handle is still queued, so
    // this handle joins the queue and all go in sorted order.
    if (!m_PendingRemovals.empty())
    {
        if (std::find(m_PendingRemovals.begin(), m_PendingRemovals.end(), handle) == m_PendingRemovals.end())
            m_PendingRemovals.push_back(handle);
        ApplyPendingChanges();
    }
    else
    {
        RemoveNodeImmediate(handle);
    }
    return renderer;
}

// Handles below the static count are positions the occlusion data refers to, so those slots must
// not be filled by a swap.
bool RendererScene::IsStaticOccludedNode(int32_t handle) const
{
    if (m_OcclusionData == nullptr)
        return false;
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    return hooks.staticRendererCount != nullptr && handle < hooks.staticRendererCount(m_OcclusionData);
}

void RendererScene::RemoveNodeImmediate(int32_t handle)
{
    if (!IsValidHandle(handle, m_Nodes.size()))
        return;
    if (IsStaticOccludedNode(handle))
    {
        // The slot stays for the occlusion data, emptied like a placeholder: flags
        // left behind would let the empty node cast shadows or join a LOD group.
        SceneNode& node = m_Nodes[handle];
        const int32_t occlusionIndex = node.occlusionIndex;
        node = SceneNode();
        node.occlusionIndex = occlusionIndex;
        m_Bounds[handle] = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        m_Visibility[handle] = 0;
        return;
    }
    SwapRemove(handle);
}

void RendererScene::ApplyPendingChanges()
{
    if (m_LockCount != 0)
        return;
    if (!m_PendingRemovals.empty())
    {
        // Highest first, so that moving the last node never invalidates a handle still to go.
        std::sort(m_PendingRemovals.begin(), m_PendingRemovals.end());
        // With five nodes and removals 1 and 4, handle 4 is popped first, then node 3 moves into
        // slot 1. Starting with 1 would move node 4 there and leave handle 4 past the end.
        for (size_t i = m_PendingRemovals.size(); i-- > 0;)
            RemoveNodeImmediate(m_PendingRemovals[i]);
        // Emptied before the additions run, since AddRenderer leaves its direct path while any
        // removal is queued.
        m_PendingRemovals.clear_dealloc();
    }
    if (!m_PendingAdditions.empty())
    {
        // Adding may queue again only if a notice locks the scene meanwhile: take the list first.
        dynamic_array<SceneRenderer*> additions(std::move(m_PendingAdditions));
        m_PendingAdditions.clear_dealloc();
        for (SceneRenderer* renderer : additions)
            renderer->AddToScene();
    }
}

// Erasing one entry is enough, as the queue holds a renderer at most once.
void RendererScene::CancelPendingAddition(SceneRenderer* renderer)
{
    auto found = std::find(m_PendingAdditions.begin(), m_PendingAdditions.end(), renderer);
    if (found != m_PendingAdditions.end())
        m_PendingAdditions.erase(found);
}

// Locks nest: each call with true needs one with false, and changes stay queued until the count is
// back at 0.
void RendererScene::SetLocked(bool locked)
{
    const int32_t step = locked ? 1 : -1;
    m_LockCount += step;
    m_SecondLockCount += step;
}

void RendererScene::OnVisibilityCulled(const SceneVisibleLists& lists, const void* cullParameters)
{
    for (int32_t i = 0; i < lists.dynamicCount; ++i)
        m_Visibility[lists.dynamicHandles[i]] |= kVisibleNow;
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    if (m_OcclusionData != nullptr)
    {
        const int32_t base = hooks.staticIndexBase != nullptr ? hooks.staticIndexBase(m_OcclusionData, cullParameters) : 0;
        // The base comes from the loaded occlusion data, which may not match this scene's nodes.
        for (int32_t i = 0; i < lists.staticCount; ++i)
        {
            // Added in 64 bits so that a large index plus the base cannot overflow before the
            // range check.
            const int64_t handle = int64_t(lists.staticIndices[i]) + base;
            if (handle >= 0 && handle < int64_t(m_Visibility.size()))
                m_Visibility[size_t(handle)] |= kVisibleNow;
        }
    }

    // Notices may add or remove renderers; the lock queues that, so the arrays keep their size and
    // order during the loop.
    NoticeScope scope(*this);
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        // Only the exact value 1 is new to view: 3 was visible before, and 5 was already told by
        // an earlier cull. A refused notice clears the mark, so a later cull tries again.
        if (m_Visibility[i] != kVisibleNow || !IsNotifiable(m_Nodes[i]))
            continue;
        if (m_Nodes[i].renderer->SendBecameVisible())
            m_Visibility[i] |= kBecameVisibleSent;
        else
            m_Visibility[i] &= static_cast<uint8_t>(~kVisibleNow);
    }
}

void RendererScene::NotifyInvisible()
{
    {
        NoticeScope scope(*this);
        for (size_t i = 0; i < m_Nodes.size(); ++i)
        {
            if (m_Visibility[i] == kVisibleBefore && IsNotifiable(m_Nodes[i]))
                m_Nodes[i].renderer->SendBecameInvisible();
            // A node told it is visible goes from 5 to 2. If culled as visible again it becomes 3,
            // then 2, with no notice; if not, it is still 2 here next time, gets the
            // became-invisible notice and drops to 0.
            m_Visibility[i] = static_cast<uint8_t>((m_Visibility[i] & kVisibleNow) << 1);
        }
    }
    // Must follow the scope's end, because ApplyPendingChanges returns at once while the scene is
    // locked.
    ApplyPendingChanges();
}

void RendererScene::ClearIntermediateRenderers() { m_IntermediateRenderers->ClearFrom(0); }

RendererScene& GetSceneRendererRegistry()
{
    if (s_Scene == nullptr)
        s_Scene = new (VISTREL_MALLOC_ALIGNED(MemLabelId::Renderer, sizeof(RendererScene), 16)) RendererScene();
    return *s_Scene;
}

void DestroySceneRendererRegistry()
{
    VISTREL_DELETE(s_Scene, MemLabelId::Renderer);
    // The null makes a later GetSceneRendererRegistry build a new, empty scene instead of
    // returning the destroyed one.
    s_Scene = nullptr;
}

void NotifyInvisibleRenderers()
{
    GetSceneRendererRegistry().NotifyInvisible();
}

void ClearSceneIntermediateRenderers()
{
    GetSceneRendererRegistry().ClearIntermediateRenderers();
}

void RegisterRendererScenePlayerLoopSteps()
{
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_ClearIntermediateRenderers, &ClearSceneIntermediateRenderers);
    // Each run handles the marks left by the culls since the previous run.
    RegisterPlayerLoopStep(kPlayerLoopStep_EarlyUpdate_RendererNotifyInvisible, &NotifyInvisibleRenderers);
}
