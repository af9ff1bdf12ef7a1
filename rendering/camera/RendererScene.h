#pragma once

#include <cstdint>

#include "core/math/AABB.h"
#include "core/strings/DynamicArray.h"
#include "rendering/camera/SceneRenderer.h"

class IntermediateRenderers;

// One renderer's place in the scene. The four flag bytes and flag bits 28, 30
// and 31 belong to the culling and renderer code.
struct SceneNode
{
    SceneRenderer* renderer = nullptr;
    int32_t layer = 0;
    int32_t occlusionIndex = -1; // -1: not a static occluded renderer
    uint8_t cullFlags[4] = { 0, 0, 0, 1 };
    uint32_t flags = 0;
};

// The visible handles of one cull: dynamic ones are scene handles, static ones
// indices into the occlusion data.
struct SceneVisibleLists
{
    const int32_t* dynamicHandles = nullptr;
    int32_t dynamicCount = 0;
    const int32_t* staticIndices = nullptr;
    int32_t staticCount = 0;
};

// The occlusion system as the scene uses it; an empty slot means none exists.
struct RendererSceneOcclusionHooks
{
    // Number of static renderers baked into the data.
    int32_t (*staticRendererCount)(const void* occlusionData) = nullptr;
    // Offset of the static visible indices of a cull with these parameters.
    int32_t (*staticIndexBase)(const void* occlusionData, const void* cullParameters) = nullptr;
    void* (*allocateQueryBuffer)(const void* occlusionData) = nullptr;
    void (*freeQueryBuffer)(void* buffer) = nullptr;
};
RendererSceneOcclusionHooks& GetRendererSceneOcclusionHooks();

// The static renderers an occlusion data set expects, as the scene maps them.
struct OcclusionRendererMap
{
    const void* occlusionData = nullptr;
    // Renderer instance ids in the data's order (0: not loaded); entry i of the
    // data names position rendererIndices[i] of this list.
    dynamic_array<int32_t> rendererIDs;
    dynamic_array<int32_t> rendererIndices;
};

// Every renderer that takes part in scene culling, addressed by handle. While
// locked, additions and removals are queued and applied removals first.
class RendererScene
{
public:
    static constexpr uint32_t kRemovalPendingFlag = 1u << 29;
    static constexpr uint8_t kVisibleNow = 1;
    static constexpr uint8_t kVisibleBefore = 2;
    static constexpr uint8_t kBecameVisibleSent = 4;

    RendererScene();
    ~RendererScene();
    RendererScene(const RendererScene&) = delete;
    RendererScene& operator=(const RendererScene&) = delete;

    // The new handle, or -1 when the addition was queued. Inline: renderers
    // come and go every frame, and most do so with nothing queued.
    int32_t AddRenderer(SceneRenderer* renderer)
    {
        if (m_LockCount == 0 && m_PendingRemovals.empty())
            return AddNode(renderer, renderer->GetLayer());
        return AddRendererWithPendingChanges(renderer);
    }
    int32_t AddNode(SceneRenderer* renderer, int32_t layer)
    {
        // Built in place: a node assembled on the stack and copied stalls the store forwarding.
        SceneNode& node = m_Nodes.emplace_back();
        node.renderer = renderer;
        node.layer = layer;
        m_Bounds.emplace_back(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        m_Visibility.push_back(0);
        return static_cast<int32_t>(m_Nodes.size()) - 1;
    }
    // The node's renderer, or null (invalid handle, empty node).
    SceneRenderer* RemoveRenderer(int32_t handle)
    {
        if (m_LockCount == 0 && m_PendingRemovals.empty() && m_OcclusionData == nullptr &&
            static_cast<uint32_t>(handle) < m_Nodes.size())
        {
            SceneRenderer* renderer = m_Nodes[handle].renderer;
            SwapRemove(handle);
            return renderer;
        }
        return RemoveRendererWithPendingChanges(handle);
    }
    void RemoveNodeImmediate(int32_t handle);
    void CancelPendingAddition(SceneRenderer* renderer);
    void ApplyPendingChanges();
    void SetLocked(bool locked);
    bool IsLocked() const { return m_LockCount != 0; }

    void OnVisibilityCulled(const SceneVisibleLists& lists, const void* cullParameters);
    void NotifyInvisible();

    // Reorders the nodes so that the static renderers of `map` sit at the
    // handles its data expects; a null map only clears the old mapping.
    void SyncWithOcclusionData(const OcclusionRendererMap* map);

    // The frame's one-frame renderers, which every camera draws.
    IntermediateRenderers& GetIntermediateRenderers() { return *m_IntermediateRenderers; }
    void ClearIntermediateRenderers();

    int32_t GetNodeCount() const { return static_cast<int32_t>(m_Nodes.size()); }
    const SceneNode& GetNode(int32_t handle) const { return m_Nodes[handle]; }
    AABB* GetBounds() { return m_Bounds.data(); }
    SceneNode* GetNodes() { return m_Nodes.data(); }
    uint8_t* GetVisibility() { return m_Visibility.data(); }
    const void* GetOcclusionData() const { return m_OcclusionData; }
    void* GetOcclusionQueryBuffer() const { return m_OcclusionQueryBuffer; }
    int32_t GetPendingAdditionCount() const { return static_cast<int32_t>(m_PendingAdditions.size()); }
    int32_t GetPendingRemovalCount() const { return static_cast<int32_t>(m_PendingRemovals.size()); }

    bool m_OcclusionDataChanged = false;

private:
    int32_t AddRendererWithPendingChanges(SceneRenderer* renderer);
    SceneRenderer* RemoveRendererWithPendingChanges(int32_t handle);
    bool IsStaticOccludedNode(int32_t handle) const;
    // The last node moves into the slot (its renderer is told) and the arrays shrink.
    void SwapRemove(int32_t handle)
    {
        const int32_t last = static_cast<int32_t>(m_Nodes.size()) - 1;
        if (handle != last)
        {
            m_Nodes[handle] = m_Nodes[last];
            m_Bounds[handle] = m_Bounds[last];
            m_Visibility[handle] = m_Visibility[last];
            if (m_Nodes[handle].renderer != nullptr)
                m_Nodes[handle].renderer->SetSceneHandle(handle);
        }
        m_Nodes.pop_back();
        m_Bounds.pop_back();
        m_Visibility.pop_back();
    }
    void SwapNodes(int32_t a, int32_t b);
    void ClearOcclusionMapping();

    IntermediateRenderers* m_IntermediateRenderers;
    int32_t m_SecondLockCount = 0;
    dynamic_array<SceneRenderer*> m_PendingAdditions;
    dynamic_array<int32_t> m_PendingRemovals;
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
    dynamic_array<uint8_t> m_Visibility;
    void* m_OcclusionQueryBuffer = nullptr;
    const void* m_OcclusionData = nullptr;
    int32_t m_LockCount = 0;
};

// A node whose removal waits for the unlock: its renderer may already be destroyed.
inline bool IsRemovalPending(const SceneNode& node)
{
    return (node.flags & RendererScene::kRemovalPendingFlag) != 0;
}

// Created on first use; destroyed by DestroySceneRendererRegistry.
RendererScene& GetSceneRendererRegistry();
void DestroySceneRendererRegistry();

// Step and callback entries for the player loop and the engine's callback arrays.
void NotifyInvisibleRenderers();
void ClearSceneIntermediateRenderers();
void RegisterRendererScenePlayerLoopSteps();
