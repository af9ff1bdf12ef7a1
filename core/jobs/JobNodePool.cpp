/*
 * Hands out job arrays from one lock-free stack per size class and takes them back there. Only a
 * class that runs dry takes its lock and allocates a chunk, whose arrays all go onto the stack
 * together. Chunks are freed only by the destructor, so no array may be in use by then.
 */
#include "core/jobs/JobNodePool.h"

#include <algorithm>
#include <bit>

#include "core/jobs/JobGroup.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeStack.h"

// A chunk holds a run of arrays after its header; arrays are linked through
// their first node while free.
struct JobNodePool::Chunk
{
    Chunk* next;
    uint64_t arrayCount;
};

namespace
{
// The size of Chunk's two eight-byte fields; arrays start right behind them.
constexpr size_t kChunkHeaderSize = 16;
}

JobNodePool::JobNodePool(uint32_t maxJobsPerGroup)
    : m_ClassCount(std::min(ClassOf(maxJobsPerGroup) + 1, kClassCount))
{
    for (uint32_t k = 0; k < m_ClassCount; ++k)
    {
        m_Classes[k].freeArrays = CreateLockFreeStack();
        m_Classes[k].arrayLength = 1u << k;
    }
}

JobNodePool::~JobNodePool()
{
    for (uint32_t k = 0; k < m_ClassCount; ++k)
    {
        for (Chunk* chunk = m_Classes[k].chunks; chunk != nullptr;)
        {
            Chunk* next = chunk->next;
            VISTREL_FREE(MemLabelId::Thread, chunk);
            chunk = next;
        }
        DestroyLockFreeStack(m_Classes[k].freeArrays);
    }
}

uint32_t JobNodePool::ClassOf(uint32_t count)
{
    // Five nodes give bit_width(4) = 3, an array of eight; four give bit_width(3) = 2, an exact
    // fit. Zero is caught first because count - 1 would wrap.
    return count <= 1 ? 0 : static_cast<uint32_t>(std::bit_width(count - 1));
}

JobNode* JobNodePool::Allocate(uint32_t count)
{
    SizeClass& sizeClass = m_Classes[ClassOf(count)];
    for (;;)
    {
        if (auto* array = AsJobNode(LockFreeStackPop(sizeClass.freeArrays)))
            return array;
        // Other threads may pop the new arrays first, hence the loop.
        Grow(sizeClass);
    }
}

void JobNodePool::Grow(SizeClass& sizeClass)
{
    sizeClass.growthLock.Acquire();
    // Whoever held the lock before may have refilled the stack already.
    if (LockFreeStackIsEmpty(sizeClass.freeArrays))
    {
        // Each growth doubles the class.
        const uint64_t arrayCount = std::max<uint64_t>(1, sizeClass.allocatedArrays.load(std::memory_order_relaxed));
        const size_t arrayBytes = sizeof(JobNode) * sizeClass.arrayLength;
        auto* chunk = static_cast<Chunk*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Thread, kChunkHeaderSize + arrayBytes * arrayCount, 16));
        chunk->next = sizeClass.chunks;
        chunk->arrayCount = arrayCount;
        sizeClass.chunks = chunk;

        auto* bytes = reinterpret_cast<uint8_t*>(chunk) + kChunkHeaderSize;
        auto arrayAt = [&](uint64_t i) { return reinterpret_cast<JobNode*>(bytes + arrayBytes * i); };
        // Plain writes suffice: no other thread sees the chunk before the push.
        for (uint64_t i = 0; i < arrayCount; ++i)
            arrayAt(i)->next = i + 1 < arrayCount ? arrayAt(i + 1) : nullptr;
        LockFreeStackPushChain(sizeClass.freeArrays, AsStackNode(arrayAt(0)), AsStackNode(arrayAt(arrayCount - 1)));
        sizeClass.allocatedArrays.fetch_add(arrayCount, std::memory_order_relaxed);
    }
    sizeClass.growthLock.Release(1);
}

void JobNodePool::Free(JobNode* array, uint32_t count)
{
    // The count must fall in the class it was allocated from: 5 and 8 share one, 4 does not.
    LockFreeStackPush(m_Classes[ClassOf(count)].freeArrays, AsStackNode(array));
}

void JobNodePool::FreeSingles(JobNode* first, JobNode* last)
{
    LockFreeStackPushChain(m_Classes[0].freeArrays, AsStackNode(first), AsStackNode(last));
}

uint64_t JobNodePool::GetAllocatedArrayCount(uint32_t sizeClass) const
{
    return m_Classes[sizeClass].allocatedArrays.load(std::memory_order_relaxed);
}
