#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/memory/ScratchPagePool.h"
#include "core/strings/DynamicArray.h"
#include "rendering/renderers/RenderNode.h"

// The render nodes of one view, written by the node preparation and read by
// every drawing path. Per-node side data lives in the queue's pages, freed in
// one sweep when the queue is cleared.
class RenderNodeQueue
{
public:
    static constexpr int32_t kCleanupGroups = 16;
    static constexpr int32_t kCleanupEntries = 7;
    using CleanupFunction = void (*)(void* argument);

    explicit RenderNodeQueue(MemLabelId label);
    ~RenderNodeQueue();
    RenderNodeQueue(const RenderNodeQueue&) = delete;
    RenderNodeQueue& operator=(const RenderNodeQueue&) = delete;

    // Runs every node's clean-up, drops the references the nodes hold, frees
    // the pages and runs the clean-up slots. Callers wait for the dependencies first.
    void Clear(bool keepStorage);

    void AddDependency(JobFence fence) { m_Dependencies.push_back(fence); }
    void WaitForDependencies();
    // False when the group is full or out of range.
    bool AddCleanup(int32_t group, CleanupFunction function, void* argument);

    // Writers take pages from here; a full page table gives them null.
    ScratchPagePool& GetPages() { return m_Pages; }

    dynamic_array<RenderNode>& GetNodes() { return m_Nodes; }
    const RenderNode* GetNodesData() const { return m_Nodes.data(); }
    // Readers walk node count + extra count nodes.
    uint32_t GetNodeCount() const { return m_NodeCount; }
    void SetNodeCount(uint32_t count) { m_NodeCount = count; }
    uint32_t GetExtraNodeCount() const { return m_ExtraNodeCount; }
    void SetExtraNodeCount(uint32_t count) { m_ExtraNodeCount = count; }
    // The projector nodes at the end of the nodes.
    uint32_t GetProjectorNodeCount() const { return m_ProjectorNodeCount; }
    void SetProjectorNodeCount(uint32_t count) { m_ProjectorNodeCount = count; }
    const dynamic_array<JobFence>& GetDependencies() const { return m_Dependencies; }
    int32_t GetDependencyCount() const { return static_cast<int32_t>(m_Dependencies.size()); }

private:
    // Left unset until filled: a group's first m_CleanupCounts[group] slots are in use.
    struct CleanupSlot
    {
        CleanupFunction function;
        void* argument;
    };

    dynamic_array<RenderNode> m_Nodes;
    ScratchPagePool m_Pages;
    uint32_t m_NodeCount = 0;
    uint32_t m_ExtraNodeCount = 0;
    uint32_t m_ProjectorNodeCount = 0;
    dynamic_array<JobFence> m_Dependencies{ MemLabelId::DynamicArray };
    CleanupSlot m_CleanupSlots[kCleanupGroups][kCleanupEntries];
    uint8_t m_CleanupCounts[kCleanupGroups] = {};
    bool m_HasCleanups = false;
};

// Discards a node whose writer got no page: what it holds so far is released.
void DiscardUnfinishedRenderNode(RenderNodeQueue& queue, RenderNode& node);
