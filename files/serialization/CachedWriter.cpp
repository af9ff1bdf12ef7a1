/*
 * Copies a byte stream into the numbered blocks of a CacheWriterBase, keeping one block locked at
 * a time. InitWrite comes first, then the writes, then CompleteWriting, which hands the sink the
 * total length.
 */
#include "files/serialization/CachedWriter.h"

#include <algorithm>

void CachedWriter::InitWrite(CacheWriterBase& cacher)
{
    m_Cacher = &cacher;
    m_Block = 0;
    m_BlockOffset = 0;
    m_Error = !cacher.LockCacheBlock(0, &m_CacheStart, &m_CacheEnd);
    if (m_Error)
        m_CacheStart = m_CacheEnd = nullptr;
    m_CachePosition = m_CacheStart;
}

bool CachedWriter::NextBlock()
{
    if (m_Error)
        return false;
    m_Cacher->UnlockCacheBlock(m_Block);
    m_BlockOffset += static_cast<size_t>(m_CacheEnd - m_CacheStart);
    ++m_Block;
    if (!m_Cacher->LockCacheBlock(m_Block, &m_CacheStart, &m_CacheEnd))
    {
        m_Error = true;
        m_CachePosition = m_CacheStart = m_CacheEnd = nullptr;
        return false;
    }
    m_CachePosition = m_CacheStart;
    return true;
}

void CachedWriter::WriteSlow(const void* source, size_t size)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (size > 0)
    {
        if (m_CachePosition == m_CacheEnd && !NextBlock())
            return;
        // A value may straddle blocks: with 3 bytes of room, 8 bytes go as 3 here and the rest
        // after NextBlock.
        const size_t count = std::min(size, static_cast<size_t>(m_CacheEnd - m_CachePosition));
        std::memcpy(m_CachePosition, in, count);
        m_CachePosition += count;
        in += count;
        size -= count;
    }
}

bool CachedWriter::CompleteWriting()
{
    if (m_Cacher == nullptr)
        return false;
    // Taken before the block pointers it is computed from are cleared.
    const size_t size = GetPosition();
    // After an error no block is held, since NextBlock unlocks the old one before it asks for the
    // next.
    if (!m_Error)
        m_Cacher->UnlockCacheBlock(m_Block);
    const bool completed = m_Cacher->CompleteWriting(size);
    m_Cacher = nullptr;
    m_CachePosition = m_CacheStart = m_CacheEnd = nullptr;
    return completed && !m_Error;
}
