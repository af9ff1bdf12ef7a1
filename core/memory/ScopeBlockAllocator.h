#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// Linear allocator of one temporary-allocator scope: up to 27 blocks, each
// twice the size of the one before, dropped in one step by Reset. The first
// block (256 KiB) stays until destruction.
class ScopeBlockAllocator
{
public:
    static constexpr int kMaxBlocks = 27;
    static constexpr size_t kFirstBlockSize = 256 * 1024;
    static constexpr size_t kBlockAlignment = 16 * 1024;
    static constexpr size_t kMinAlignment = 64;

    explicit ScopeBlockAllocator(MemLabelId label);
    ~ScopeBlockAllocator();
    ScopeBlockAllocator(const ScopeBlockAllocator&) = delete;
    ScopeBlockAllocator& operator=(const ScopeBlockAllocator&) = delete;

    void* Allocate(size_t size, size_t alignment);
    void Reset();

    int GetBlockCount() const { return m_BlockCount; }
    size_t GetTotalAllocatedBytes() const { return m_TotalAllocatedBytes; }

private:
    void* AllocateFromBlock(int block, size_t size, size_t alignment);

    uint8_t* m_BlockStarts[kMaxBlocks] = {};
    size_t m_BlockSizes[kMaxBlocks] = {};
    size_t m_BlockUsedBytes[kMaxBlocks] = {};
    int m_BlockCount = 0;
    size_t m_TotalAllocatedBytes = 0;
    MemLabelId m_Label;
};
