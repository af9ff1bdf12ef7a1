/*
 * Recycles standard-size blocks by moving nodes between two lock-free stacks, one for nodes that
 * carry a free block and one for empty nodes. Allocate takes a block from the first and leaves its
 * node on the second; Release does the reverse, making a node when no spare is left. Trim, which
 * the destructor also runs, empties both.
 */
#include "graphics/device/GfxStreamBlockPool.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeStack.h"

struct GfxStreamBlockPool::Node
{
    // Must stay the first member: the stacks hand back links, and a popped link is cast straight
    // to its Node.
    LockFreeStackNode link;
    void* block;
};

GfxStreamBlockPool::GfxStreamBlockPool() : m_FreeBlocks(CreateLockFreeStack()), m_SpareNodes(CreateLockFreeStack()) {}

GfxStreamBlockPool::~GfxStreamBlockPool()
{
    Trim();
    DestroyLockFreeStack(m_FreeBlocks);
    DestroyLockFreeStack(m_SpareNodes);
}

void* GfxStreamBlockPool::Allocate(uint32_t length)
{
    m_Operations.fetch_add(1, std::memory_order_relaxed);
    void* block = nullptr;
    // Release picks the stack or the allocator label by length too, so it must be given the same
    // one: 131072 is pooled, 65536 is not.
    if (length == kBlockSize)
    {
        if (auto* node = reinterpret_cast<Node*>(LockFreeStackPop(m_FreeBlocks)))
        {
            block = node->block;
            // Pushed only after the block is read, since another thread may pop the node and
            // overwrite the field at once.
            LockFreeStackPush(m_SpareNodes, &node->link);
        }
        else
        {
            block = VISTREL_MALLOC_ALIGNED(MemLabelId::GfxThread, kBlockSize, 16);
            // Counts blocks in use as well as those on the stack; reuse leaves it alone and Trim
            // lowers it.
            m_LivePooled.fetch_add(1, std::memory_order_relaxed);
        }
    }
    else
    {
        block = VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, length, 16);
    }
    if (m_FillNew)
        std::memset(block, 0xA9, length);
    m_Allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void GfxStreamBlockPool::Release(void* block, uint32_t length)
{
    m_Operations.fetch_add(1, std::memory_order_relaxed);
    // Filled before the push, because afterwards another thread may already own the block.
    if (m_FillReleased)
        std::memset(block, 0xDE, length);
    if (length == kBlockSize)
    {
        auto* node = reinterpret_cast<Node*>(LockFreeStackPop(m_SpareNodes));
        if (node == nullptr)
            node = VISTREL_NEW(Node, MemLabelId::Thread)();
        node->block = block;
        LockFreeStackPush(m_FreeBlocks, &node->link);
    }
    else
    {
        VISTREL_FREE(MemLabelId::TempJobAlloc, block);
    }
    m_Releases.fetch_add(1, std::memory_order_relaxed);
}

void GfxStreamBlockPool::Trim()
{
    for (auto* node = reinterpret_cast<Node*>(LockFreeStackPop(m_FreeBlocks)); node != nullptr;
         node = reinterpret_cast<Node*>(LockFreeStackPop(m_FreeBlocks)))
    {
        VISTREL_FREE(MemLabelId::GfxThread, node->block);
        m_LivePooled.fetch_sub(1, std::memory_order_relaxed);
        VISTREL_DELETE(node, MemLabelId::Thread);
    }
    for (auto* node = reinterpret_cast<Node*>(LockFreeStackPop(m_SpareNodes)); node != nullptr;
         node = reinterpret_cast<Node*>(LockFreeStackPop(m_SpareNodes)))
        VISTREL_DELETE(node, MemLabelId::Thread);
}

GfxStreamBlockPool& GetGfxStreamBlockPool()
{
    // Kept until the process ends: job clients may return blocks during teardown.
    static GfxStreamBlockPool* pool = VISTREL_NEW(GfxStreamBlockPool, MemLabelId::GfxThread)();
    return *pool;
}

void* AllocateGfxStreamBlock(uint32_t length) { return GetGfxStreamBlockPool().Allocate(length); }
void ReleaseGfxStreamBlock(void* block, uint32_t length) { GetGfxStreamBlockPool().Release(block, length); }
