/*
 * Holds the nodes of a view together with the pages, fences and clean-up functions tied to them.
 * Clear tears these down in a fixed order: node clean-ups and references, node storage, pages,
 * then the clean-up slots. It does not wait for the fences itself.
 */
#include "rendering/camera/culling/RenderNodeQueue.h"

#include "core/jobs/JobSystem.h"

RenderNodeQueue::RenderNodeQueue(MemLabelId label)
    : m_Nodes(label), m_Pages("RenderNodeQueue", label, ScratchPagePool::Exhaustion::kReturnNull)
{
}

RenderNodeQueue::~RenderNodeQueue()
{
    Clear(false);
}

void RenderNodeQueue::Clear(bool keepStorage)
{
    // Walks the whole array rather than m_NodeCount, so extra nodes past that count are released
    // too.
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        RenderNode& node = m_Nodes[i];
        // The third callback is the node's clean-up; it is given the queue.
        if (node.drawCallbacks[2] != nullptr)
            node.drawCallbacks[2](node, this);
        ReleaseRenderNodeReferences(node);
    }
    if (keepStorage)
        m_Nodes.clear();
    else
        m_Nodes.clear_dealloc();
    // Only after the node clean-ups, which may still read side data kept in the pages.
    m_Pages.Reset();
    m_NodeCount = 0;
    m_ExtraNodeCount = 0;
    m_ProjectorNodeCount = 0;
    // Most queues never get a clean-up: their groups need no walk.
    if (!m_HasCleanups)
        return;
    m_HasCleanups = false;
    // Groups run in ascending order, and the entries of a group in the order they were added.
    for (int32_t group = 0; group < kCleanupGroups; ++group)
    {
        const int32_t count = m_CleanupCounts[group];
        m_CleanupCounts[group] = 0;
        for (int32_t entry = 0; entry < count; ++entry)
            m_CleanupSlots[group][entry].function(m_CleanupSlots[group][entry].argument);
    }
}

void RenderNodeQueue::WaitForDependencies()
{
    if (m_Dependencies.empty())
        return;
    WaitForFences(m_Dependencies.data(), static_cast<uint32_t>(m_Dependencies.size()));
    // The fences are done, so a second wait returns at once.
    m_Dependencies.clear_dealloc();
}

bool RenderNodeQueue::AddCleanup(int32_t group, CleanupFunction function, void* argument)
{
    if (group < 0 || group >= kCleanupGroups)
        return false;
    if (function == nullptr)
        return true; // nothing to run: it takes no slot
    uint8_t& count = m_CleanupCounts[group];
    // A group takes 7 functions; the eighth is refused and its caller keeps the argument.
    if (count == kCleanupEntries)
        return false;
    m_CleanupSlots[group][count++] = CleanupSlot{ function, argument };
    m_HasCleanups = true;
    return true;
}

void DiscardUnfinishedRenderNode(RenderNodeQueue& queue, RenderNode& node)
{
    if (node.drawCallbacks[2] != nullptr)
        node.drawCallbacks[2](node, &queue);
    ReleaseRenderNodeReferences(node);
    // Left as a default node, so that Clear does not run the same clean-up again.
    node = RenderNode();
}
