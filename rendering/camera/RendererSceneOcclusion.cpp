/*
 * Lines up the scene's nodes with baked occlusion data, so that the node at position i is the
 * renderer the data knows by static index i. A sync first undoes the previous mapping, then gives
 * each static index a node, using an empty placeholder where no renderer fits, and sorts the nodes
 * into index order by swapping. Nodes, bounds and visibility are parallel arrays that share one
 * handle, so they move together, and a moved renderer is told its new handle.
 */
#include <unordered_map>
#include <utility>

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/SceneRenderer.h"

void RendererScene::SwapNodes(int32_t a, int32_t b)
{
    std::swap(m_Nodes[a], m_Nodes[b]);
    std::swap(m_Bounds[a], m_Bounds[b]);
    std::swap(m_Visibility[a], m_Visibility[b]);
    for (int32_t handle : { a, b })
    {
        if (m_Nodes[handle].renderer != nullptr)
            m_Nodes[handle].renderer->SetSceneHandle(handle);
    }
}

void RendererScene::ClearOcclusionMapping()
{
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    if (m_OcclusionQueryBuffer != nullptr && hooks.freeQueryBuffer != nullptr)
        hooks.freeQueryBuffer(m_OcclusionQueryBuffer);
    m_OcclusionQueryBuffer = nullptr;
    // Without data no node is pinned, so the placeholders below can be compacted away.
    m_OcclusionData = nullptr;
    for (SceneNode& node : m_Nodes)
        node.occlusionIndex = -1;
    for (int32_t handle = 0; handle < GetNodeCount();)
    {
        if (m_Nodes[handle].renderer == nullptr)
        {
            RemoveRenderer(handle);
            // In an unlocked scene the handle stays put, because another node may now fill the
            // slot. In a locked one the loop steps on, so it cannot spin on the same placeholder.
            if (!IsLocked())
                continue; // the node moved into this slot is checked next
        }
        ++handle;
    }
}

void RendererScene::SyncWithOcclusionData(const OcclusionRendererMap* map)
{
    ClearOcclusionMapping();
    if (map == nullptr || map->occlusionData == nullptr)
        return;

    std::unordered_map<int32_t, int32_t> handleOfInstance;
    for (int32_t handle = 0; handle < GetNodeCount(); ++handle)
        if (m_Nodes[handle].renderer != nullptr)
            handleOfInstance.emplace(m_Nodes[handle].renderer->GetInstanceID(), handle);

    const int32_t staticCount = static_cast<int32_t>(map->rendererIndices.size());
    const int32_t idCount = static_cast<int32_t>(map->rendererIDs.size());
    for (int32_t i = 0; i < staticCount; ++i)
    {
        const int32_t j = map->rendererIndices[i];
        // An index outside the ID table, an ID of 0 and an ID with no renderer in the scene all
        // end in a placeholder.
        auto found = (j >= 0 && j < idCount && map->rendererIDs[j] != 0) ? handleOfInstance.find(map->rendererIDs[j])
                                                                          : handleOfInstance.end();
        // A renderer listed under a second index keeps its first: every index needs its own node,
        // or the reordering below would run past the nodes.
        const bool unclaimed = found != handleOfInstance.end() && m_Nodes[found->second].occlusionIndex < 0;
        const int32_t handle = unclaimed ? found->second : AddNode(nullptr, 0);
        m_Nodes[handle].occlusionIndex = i;
    }

    for (int32_t position = 0; position < GetNodeCount(); ++position)
    {
        // Each swap puts one node in its final place, so the loop ends. Indices 2, 0, 1 become 1,
        // 0, 2 and then 0, 1, 2. Nodes with index -1 are not moved for their own sake and end up
        // behind the static ones.
        while (m_Nodes[position].occlusionIndex >= 0 && m_Nodes[position].occlusionIndex != position)
            SwapNodes(position, m_Nodes[position].occlusionIndex);
    }

    m_OcclusionData = map->occlusionData;
    const RendererSceneOcclusionHooks& hooks = GetRendererSceneOcclusionHooks();
    if (hooks.allocateQueryBuffer != nullptr)
        m_OcclusionQueryBuffer = hooks.allocateQueryBuffer(m_OcclusionData);
}
