#include "files/serialization/CacheReaderBase.h"

#include <algorithm>
#include <cstring>

MemoryCacherReadBlocks::MemoryCacherReadBlocks(const uint8_t* const* blocks, size_t length, size_t blockSize)
    : m_Blocks(blocks), m_Length(length), m_BlockSize(blockSize == 0 ? 1 : blockSize)
{
}

bool MemoryCacherReadBlocks::DirectRead(void* destination, size_t position, size_t size)
{
    if (position > m_Length || size > m_Length - position)
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size > 0)
    {
        const size_t block = position / m_BlockSize;
        const size_t inBlock = position % m_BlockSize;
        const size_t count = std::min(size, m_BlockSize - inBlock);
        std::memcpy(out, m_Blocks[block] + inBlock, count);
        out += count;
        position += count;
        size -= count;
    }
    return true;
}

bool MemoryCacherReadBlocks::LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end)
{
    const size_t begin = block * m_BlockSize;
    if (block >= (m_Length + m_BlockSize - 1) / m_BlockSize)
        return false;
    *start = m_Blocks[block];
    *end = m_Blocks[block] + std::min(m_BlockSize, m_Length - begin);
    return true;
}

MemoryCacheReader::MemoryCacheReader(const void* data, size_t length)
    : MemoryCacherReadBlocks(&m_Data, length, length), m_Data(static_cast<const uint8_t*>(data))
{
}

SingleBlockCacher::SingleBlockCacher(size_t blockSize) : m_BlockSize(blockSize == 0 ? 1 : blockSize), m_Block(MemLabelId::File)
{
}

bool SingleBlockCacher::LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end)
{
    const size_t length = GetFileLength();
    if (block >= (length + m_BlockSize - 1) / m_BlockSize)
        return false;
    if (block != m_LoadedBlock)
    {
        const size_t position = block * m_BlockSize;
        const size_t size = std::min(m_BlockSize, length - position);
        m_Block.resize_uninitialized(m_BlockSize);
        m_LoadedBlock = SIZE_MAX;
        InvalidateLockedBlocks();
        if (!DirectRead(m_Block.data(), position, size))
            return false;
        m_LoadedBlock = block;
        m_LoadedSize = size;
    }
    *start = m_Block.data();
    *end = m_Block.data() + m_LoadedSize;
    return true;
}
