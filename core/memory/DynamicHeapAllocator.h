#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/BaseAllocator.h"
#include "core/memory/Tlsf.h"
#include "core/threads/Mutex.h"

class LowLevelVirtualAllocator;

// General heap over committed pools of page memory, managed by a TLSF heap.
// Requests of half a pool or more get a reservation of their own (a large
// block). At most one empty pool stays committed.
class DynamicHeapAllocator : public BaseAllocator
{
public:
    static constexpr size_t kMinBlockSize = 0x20000;
    static constexpr size_t kMaxBlockSize = 0x10000000;

    DynamicHeapAllocator(size_t blockSize, bool useLocking, LowLevelVirtualAllocator& pages, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
    void PrintStatistics(int indent) const override;

    size_t GetBlockSize() const { return m_BlockSize; }
    size_t GetPoolCount() const { return m_PoolCount; }
    size_t GetLargeBlockCount() const { return m_LargeBlockCount; }

    // Power of two within [128 KiB, 256 MiB].
    static size_t RoundBlockSize(size_t requested);

private:
    struct PoolFooter;
    struct LargeBlockNode;

    bool IsLargeBlock(const void* pointer) const;
    PoolFooter* PoolOf(const void* pointer) const;
    bool AddPool();
    void ReleasePool(PoolFooter* pool);
    void* AllocateLargeBlock(size_t size, size_t alignment);
    void DeallocateLargeBlock(void* pointer);
    void DeallocateFromPool(void* pointer);

    tlsf_t m_Tlsf;
    PoolFooter* m_Pools = nullptr;
    PoolFooter* m_CachedEmptyPool = nullptr;
    mutable Mutex m_Mutex;
    bool m_UseLocking;
    LargeBlockNode* m_LargeBlocks = nullptr;
    size_t m_LargeBlockCount = 0;
    size_t m_BlockSize;
    LowLevelVirtualAllocator& m_Pages;
    size_t m_PoolCount = 0;
    size_t m_PeakPoolCount = 0;
    size_t m_LargeBlockBytes = 0;
    size_t m_PeakLargeBlockBytes = 0;
};
