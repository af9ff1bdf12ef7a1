/*
 * Hands out fixed-size blocks from larger pages, keeping free blocks in a list whose links lie
 * inside the blocks themselves. Allocate pops the head and calls AddPage when the list is empty,
 * while Deallocate pushes a block back. Init has to come first, since until then a page counts as
 * zero blocks and none is added.
 */
#include "core/strings/BlockPool.h"

#include <cstring>

#include "core/log/Log.h"

namespace
{
constexpr int32_t kMinimumBlockSize = 8;
constexpr int32_t kPageGranularity = 4096;

// Blocks of sizes that are not a multiple of 8 hold their link unaligned.
void* NextOf(const void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

void SetNext(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}
} // namespace

void BlockPool::Init(MemLabelId label, int32_t blockSize, int32_t pageSize, int32_t alignment, bool growthAllowed)
{
    m_BlockSize = blockSize < kMinimumBlockSize ? kMinimumBlockSize : blockSize;
    // Rounds up: 5000 becomes 8192, which holds 81 blocks of 100 bytes and leaves 92 bytes unused.
    m_PageSize = (pageSize + kPageGranularity - 1) / kPageGranularity * kPageGranularity;
    m_BlocksPerPage = m_PageSize / m_BlockSize;
    m_Pages.set_memory_label(label);
    m_FreeList = nullptr;
    m_GrowthAllowed = growthAllowed ? 1 : 0;
    m_Alignment = alignment;
    m_Label = label;
}

bool BlockPool::AddPage()
{
    // With zero blocks per page, the last link below would be written in front of the page.
    if (!m_GrowthAllowed || m_BlocksPerPage == 0)
        return false;
    auto* page = static_cast<uint8_t*>(MemAllocate(static_cast<size_t>(m_PageSize), static_cast<size_t>(m_Alignment), m_Label,
                                                   AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__));
    if (page == nullptr)
    {
        LogFormat(kLogError, "out of memory!");
        return false;
    }
    m_Pages.push_back(page);
    for (int32_t k = 0; k + 1 < m_BlocksPerPage; ++k)
        SetNext(page + k * m_BlockSize, page + (k + 1) * m_BlockSize);
    SetNext(page + (m_BlocksPerPage - 1) * m_BlockSize, m_FreeList);
    m_FreeList = page;
    return true;
}

void* BlockPool::Allocate(size_t size)
{
    if (size > static_cast<size_t>(m_BlockSize))
    {
        LogFormat(kLogError, "requested larger amount than block size! requested: %zu, blocksize: %d", size, m_BlockSize);
        return nullptr;
    }
    if (m_FreeList == nullptr && !AddPage())
        return nullptr;
    void* block = m_FreeList;
    m_FreeList = NextOf(block);
    return block;
}

void BlockPool::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    // The link overwrites the start of the block, so its contents are lost on release.
    SetNext(block, m_FreeList);
    m_FreeList = block;
}

void BlockPool::Reset()
{
    // Pages go even if blocks are still in use, so every pointer handed out becomes invalid.
    for (void* page : m_Pages)
        MemFree(page, m_Label, __FILE__, __LINE__);
    m_Pages.clear();
    m_FreeList = nullptr;
}

void BlockPool::Destruct()
{
    Reset();
    m_Pages.clear_dealloc();
}
