#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// Fixed-size blocks carved from large pages. Released blocks are reused last in,
// first out; pages are returned only by Reset. Not synchronised.
class BlockPool
{
public:
    BlockPool() = default;
    ~BlockPool() { Destruct(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Blocks of at least 8 bytes; pages rounded up to 4,096 bytes.
    void Init(MemLabelId label, int32_t blockSize, int32_t pageSize, int32_t alignment, bool growthAllowed = true);
    // A block, or null (logged) when `size` exceeds the block size or no page can be had.
    void* Allocate(size_t size);
    void* Allocate() { return Allocate(static_cast<size_t>(m_BlockSize)); }
    void Deallocate(void* block);
    // Frees every page.
    void Reset();
    void Destruct();

    int32_t GetBlockSize() const { return m_BlockSize; }
    int32_t GetPageSize() const { return m_PageSize; }
    int32_t GetBlocksPerPage() const { return m_BlocksPerPage; }
    size_t GetPageCount() const { return m_Pages.size(); }

private:
    bool AddPage();

    int32_t m_BlockSize = 0;
    int32_t m_PageSize = 0;
    int32_t m_BlocksPerPage = 0;
    dynamic_array<void*> m_Pages;
    void* m_FreeList = nullptr;
    uint8_t m_GrowthAllowed = 1;
    int32_t m_Alignment = 16;
    MemLabelId m_Label = MemLabelId::PoolAlloc;
};
