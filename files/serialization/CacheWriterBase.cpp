#include "files/serialization/CacheWriterBase.h"

#include "core/log/Log.h"

void* CacheWriterBase::GetAddressOfMemory()
{
    LogFormat(kLogError, "GetAddressOfMemory called on CacheWriterBase which does not support it");
    return nullptr;
}

MemoryCacheWriter::MemoryCacheWriter(dynamic_array<uint8_t>& output, size_t blockSize)
    : m_Output(output), m_BlockSize(blockSize == 0 ? 1 : blockSize)
{
}

bool MemoryCacheWriter::LockCacheBlock(size_t block, uint8_t** start, uint8_t** end)
{
    const size_t needed = (block + 1) * m_BlockSize;
    if (m_Output.size() < needed)
        m_Output.resize_uninitialized(needed);
    *start = m_Output.data() + block * m_BlockSize;
    *end = *start + m_BlockSize;
    return true;
}

bool MemoryCacheWriter::CompleteWriting(size_t size)
{
    m_Output.resize_uninitialized(size, true);
    return true;
}
