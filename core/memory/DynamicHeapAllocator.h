#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/BaseAllocator.h"
#include "core/memory/PerThreadStatistics.h"
#include "core/memory/Tlsf.h"
#include "core/threads/Mutex.h"
#include "core/threads/SimpleLock.h"

class LowLevelVirtualAllocator;

// General heap over committed pools of page memory, managed by TLSF heaps.
// Requests of half a pool or more get a reservation of their own (a large
// block). At most one empty pool stays committed.
//
// A locking allocator keeps several TLSF heaps, each with its own pools and
// lock; a thread allocates from the heap it was given, and a block goes back to
// the heap of its pool, so threads rarely wait on one another. Statistics are
// kept per thread and summed when read.
class DynamicHeapAllocator : public BaseAllocator
{
public:
    static constexpr size_t kMinBlockSize = 0x20000;
    static constexpr size_t kMaxBlockSize = 0x10000000;
    static constexpr int kLockingHeapCount = 8;

    DynamicHeapAllocator(size_t blockSize, bool useLocking, LowLevelVirtualAllocator& pages, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
    void PrintStatistics(int indent) const override;

    size_t AllocatedBytes() const override;
    size_t ReservedBytes() const override;
    size_t PeakAllocatedBytes() const override;
    size_t OverheadBytes() const override;
    uint32_t AllocationCount() const override;
    void FrameMaintenance(bool final) override;

    size_t GetBlockSize() const { return m_BlockSize; }
    size_t GetPoolCount() const { return m_PoolCount.load(std::memory_order_relaxed); }
    size_t GetLargeBlockCount() const { return m_LargeBlockCount; }

    // Power of two within [128 KiB, 256 MiB].
    static size_t RoundBlockSize(size_t requested);

private:
    struct PoolFooter;
    struct LargeBlockNode;
    // Nothing under a heap's lock takes it again, so the lock need not be
    // recursive; uncontended it costs two atomic operations.
    struct alignas(64) Heap
    {
        tlsf_t tlsf = nullptr;
        PoolFooter* pools = nullptr;
        SimpleLock lock;
    };

    Heap& HeapOfThisThread();
    bool IsLargeBlock(const void* pointer) const;
    PoolFooter* PoolOf(const void* pointer) const;
    // The same, from the pointer's region entry already read.
    PoolFooter* PoolOf(const void* pointer, uint32_t regionEntry) const;
    bool AddPool(Heap& heap, uint8_t heapIndex);
    void ReleasePool(Heap& heap, PoolFooter* pool);
    // Takes back a pool that left the empty-pool cache and releases it unless it holds blocks again.
    void ReleaseIfStillEmpty(PoolFooter* pool);
    void* AllocateLargeBlock(size_t size, size_t alignment);
    void DeallocateLargeBlock(void* pointer);
    void DeallocateFromPool(void* pointer, uint32_t regionEntry);

    Heap* m_Heaps;
    int m_HeapCount;
    std::atomic<PoolFooter*> m_CachedEmptyPool{nullptr};
    // Guards the large-block list and its counters.
    mutable Mutex m_Mutex;
    bool m_UseLocking;
    LargeBlockNode* m_LargeBlocks = nullptr;
    size_t m_LargeBlockCount = 0;
    size_t m_BlockSize;
    LowLevelVirtualAllocator& m_Pages;
    std::atomic<size_t> m_PoolCount{0};
    std::atomic<size_t> m_PeakPoolCount{0};
    size_t m_LargeBlockBytes = 0;
    size_t m_PeakLargeBlockBytes = 0;
    PerThreadStatistics m_Statistics;
};
