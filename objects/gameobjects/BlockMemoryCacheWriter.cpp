/*
 * Stores a written stream in 256-byte blocks that are allocated when first locked, trimmed to the
 * written length by CompleteWriting and otherwise kept for the next write until the destructor
 * frees them.
 */
#include "objects/gameobjects/BlockMemoryCacheWriter.h"

#include "core/memory/MemoryManager.h"

namespace
{
    constexpr size_t kReservedBlocks = 256;
    constexpr size_t kBlockAlignment = 16;
}

BlockMemoryCacheWriter::BlockMemoryCacheWriter(MemLabelId label)
    : m_Label(label)
    , m_Blocks(label)
{
    m_Blocks.reserve(kReservedBlocks);
}

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    SetBlockCount(0);
}

void BlockMemoryCacheWriter::SetBlockCount(size_t count)
{
    // Shrinking frees the tail before the resize drops its pointers; growing skips this loop.
    for (size_t i = count; i < m_Blocks.size(); ++i)
        VISTREL_FREE(m_Label, m_Blocks[i]);
    const size_t first = m_Blocks.size();
    m_Blocks.resize_initialized(count, nullptr);
    for (size_t i = first; i < count; ++i)
        m_Blocks[i] = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(m_Label, kBlockSize, kBlockAlignment));
}

bool BlockMemoryCacheWriter::LockCacheBlock(size_t block, uint8_t** start, uint8_t** end)
{
    if (m_Blocks.size() < block + 1)
        SetBlockCount(block + 1);
    *start = m_Blocks[block];
    *end = *start + kBlockSize;
    ++m_LockedBlocks;
    return true;
}

bool BlockMemoryCacheWriter::CompleteWriting(size_t size)
{
    m_Length = size;
    // 600 bytes keep 600 / 256 + 1 = 3 blocks; 0 bytes still keep one.
    SetBlockCount(size / kBlockSize + 1);
    return true;
}
