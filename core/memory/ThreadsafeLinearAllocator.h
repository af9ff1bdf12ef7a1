/*
 * Lets threads claim space in a shared current block with one atomic add, taking the mutex when a
 * claim does not fit or when a block's last free finds no current block. A header before each
 * allocation names its block and frame stamp, which is how a free finds the counts to lower. The
 * frame step advances the counter that ages are measured against.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/AddressSpaceReserver.h"
#include "core/memory/BaseAllocator.h"
#include "core/threads/Mutex.h"

class LowLevelVirtualAllocator;

// Frame-aged linear allocator for job temporary memory. Allocation is one
// atomic add on the current block; a block is recycled once all its
// allocations are freed. Blocks must be given back within `lifetime` frames.
template<bool Unused>
class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    static constexpr uint16_t kLiveMagic = 0xC0DE;
    static constexpr uint16_t kFreedMagic = 0xDEAD;
    // Stamps hold the frame counter modulo 16, so ages wrap: stamped in slot 14 and freed in slot
    // 2 gives 2 + 16 - 14 = 4.
    static constexpr int kFrameSlots = 16;

    ThreadsafeLinearAllocator(size_t blockSize, uint32_t maxBlockCount, uint32_t lifetimeFrames, bool checkAges, const char* name,
                              LowLevelVirtualAllocator& pages);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
    size_t AllocatedBytes() const override;
    uint32_t AllocationCount() const override;
    void FrameMaintenance(bool final) override;
    void PrintStatistics(int indent) const override;

    size_t GetBlockSize() const { return m_BlockSize; }
    uint64_t GetTooLargeCount() const { return m_TooLargeCount; }
    uint64_t GetFullCount() const { return m_FullCount; }
    size_t GetUsedBlockCount() const { return static_cast<size_t>(m_BlockCount.load()); }

private:
    struct Block;

    bool ReuseIdleBlock(size_t minimumSize);
    bool AcquireBlock(size_t minimumSize);
    uint8_t StampNow() const;

    Block* m_Blocks = nullptr;
    // -1 while no block accepts claims; allocations then fail until an emptied block is made
    // current.
    std::atomic<int64_t> m_CurrentBlock{-1};
    // Never shrinks: replacing a block's memory keeps its index.
    std::atomic<int64_t> m_BlockCount{0};
    // Declared before `m_LargestRequest`, whose initialiser reads it.
    uint32_t m_BlockSize;
    uint32_t m_LargestRequest;
    uint32_t m_MaxBlockCount;
    uint32_t m_LifetimeFrames;
    Mutex m_Mutex;
    std::atomic<uint32_t> m_FrameCounter{0};
    bool m_CheckAges;
    std::atomic<uint64_t> m_TooLargeCount{0};
    std::atomic<uint64_t> m_FullCount{0};
    AddressSpaceReserver m_Reserver;
    LowLevelVirtualAllocator& m_Pages;
    size_t m_TableCommittedSize = 0;
};

extern template class ThreadsafeLinearAllocator<false>;
