#pragma once
// The blocks behind the command streams of graphics-job clients. Blocks of the
// standard size are recycled through a lock-free stack, because job clients on
// several job threads take and return them at once; any other length goes
// straight to the allocator.

#include <atomic>
#include <cstdint>

struct LockFreeStack;

class GfxStreamBlockPool
{
public:
    static constexpr uint32_t kBlockSize = 131072;

    GfxStreamBlockPool();
    ~GfxStreamBlockPool();
    GfxStreamBlockPool(const GfxStreamBlockPool&) = delete;
    GfxStreamBlockPool& operator=(const GfxStreamBlockPool&) = delete;

    void* Allocate(uint32_t length);
    void Release(void* block, uint32_t length);
    // Frees every pooled block and spare node.
    void Trim();

    // Debugging aids: new blocks filled with 0xA9, released ones with 0xDE.
    void SetFillNewBlocks(bool fill) { m_FillNew = fill; }
    void SetFillReleasedBlocks(bool fill) { m_FillReleased = fill; }

    int32_t GetLivePooledBlocks() const { return m_LivePooled.load(std::memory_order_relaxed); }
    int32_t GetOperationCount() const { return m_Operations.load(std::memory_order_relaxed); }
    int32_t GetAllocationCount() const { return m_Allocations.load(std::memory_order_relaxed); }
    int32_t GetReleaseCount() const { return m_Releases.load(std::memory_order_relaxed); }

private:
    struct Node;

    LockFreeStack* m_FreeBlocks;
    LockFreeStack* m_SpareNodes;
    std::atomic<int32_t> m_LivePooled{0};
    std::atomic<int32_t> m_Operations{0};
    std::atomic<int32_t> m_Allocations{0};
    std::atomic<int32_t> m_Releases{0};
    bool m_FillNew = false;
    bool m_FillReleased = false;
};

// The process's pool, made on first use; the block stream of a job client is
// set up with these two functions.
GfxStreamBlockPool& GetGfxStreamBlockPool();
void* AllocateGfxStreamBlock(uint32_t length);
void ReleaseGfxStreamBlock(void* block, uint32_t length);
