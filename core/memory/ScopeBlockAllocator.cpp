/*
 * Hands out memory by moving a fill mark through a short list of blocks, adding a larger block
 * when none has room. Single allocations are not freed; Reset ends them all at once, so no pointer
 * may be used after it.
 */
#include "core/memory/ScopeBlockAllocator.h"

#include "core/memory/MemoryManager.h"

ScopeBlockAllocator::ScopeBlockAllocator(MemLabelId label) : m_Label(label)
{
    m_BlockStarts[0] = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(label, kFirstBlockSize, kBlockAlignment));
    m_BlockSizes[0] = kFirstBlockSize;
    m_BlockCount = 1;
}

ScopeBlockAllocator::~ScopeBlockAllocator()
{
    Reset();
    VISTREL_FREE(m_Label, m_BlockStarts[0]);
}

void* ScopeBlockAllocator::AllocateFromBlock(int block, size_t size, size_t alignment)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_BlockStarts[block]);
    const uintptr_t limit = start + m_BlockSizes[block];
    // The mask needs a power-of-two alignment. With 100 bytes used and alignment 64, the result
    // lies at offset 128; a size of 10 then leaves 138 used, while the total grows by 10, without
    // the padding.
    const uintptr_t pointer = (start + m_BlockUsedBytes[block] + alignment - 1) & ~(uintptr_t{alignment} - 1);
    // Compared with the room left: pointer + size may wrap.
    if (pointer > limit || size > limit - pointer)
        return nullptr;
    m_BlockUsedBytes[block] = pointer + size - start;
    m_TotalAllocatedBytes += size;
    return reinterpret_cast<void*>(pointer);
}

void* ScopeBlockAllocator::Allocate(size_t size, size_t alignment)
{
    alignment = alignment > kMinAlignment ? alignment : kMinAlignment;
    for (int block = m_BlockCount - 1; block >= 0; --block)
        if (void* pointer = AllocateFromBlock(block, size, alignment))
            return pointer;
    if (m_BlockCount == kMaxBlocks)
        return nullptr;

    const size_t blockAlignment = alignment > kBlockAlignment ? alignment : kBlockAlignment;
    const size_t doubled = 2 * m_BlockSizes[m_BlockCount - 1];
    // A request above the doubled size gets a block of its own size: 600 KiB after the first block
    // exceeds 512 KiB and is rounded up to 608 KiB.
    const size_t wanted = size > doubled ? size : doubled;
    size_t blockSize;
    if (__builtin_add_overflow(wanted, blockAlignment - 1, &blockSize))
        return nullptr;
    blockSize &= ~(blockAlignment - 1);
    auto* start = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(m_Label, blockSize, blockAlignment));
    if (start == nullptr)
        return nullptr;
    const int block = m_BlockCount++;
    m_BlockStarts[block] = start;
    m_BlockSizes[block] = blockSize;
    // Reset clears only the first block's mark, so a reused slot may still hold an old one.
    m_BlockUsedBytes[block] = 0;
    return AllocateFromBlock(block, size, alignment);
}

void ScopeBlockAllocator::Reset()
{
    for (int block = 1; block < m_BlockCount; ++block)
        VISTREL_FREE(m_Label, m_BlockStarts[block]);
    m_BlockUsedBytes[0] = 0;
    m_BlockCount = 1;
    m_TotalAllocatedBytes = 0;
}
