#include "files/serialization/CachedReader.h"

#include <algorithm>

void CachedReader::InitRead(CacheReaderBase& cacher, size_t position, size_t size)
{
    ReleaseBlock();
    m_Cacher = &cacher;
    const size_t length = cacher.GetFileLength();
    m_RangeStart = std::min(position, length);
    m_RangeEnd = m_RangeStart + std::min(size, length - m_RangeStart);
    m_Error = false;
    m_CachePosition = m_CacheStart = m_CacheEnd = nullptr;
    SetPosition(m_RangeStart);
}

size_t CachedReader::End()
{
    const size_t read = GetPosition() - m_RangeStart;
    ReleaseBlock();
    m_CachePosition = m_CacheStart = m_CacheEnd = nullptr;
    m_Cacher = nullptr;
    return read;
}

void CachedReader::ReleaseBlock()
{
    if (m_Cacher != nullptr && m_Block != SIZE_MAX)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = SIZE_MAX;
}

// Makes the block holding `position` current, its end clamped to the range.
bool CachedReader::LoadBlockAt(size_t position)
{
    if (m_Cacher == nullptr || position >= m_RangeEnd)
        return false;
    const size_t blockSize = m_Cacher->GetCacheSize();
    const size_t block = position / blockSize;
    if (block != m_Block || m_Cacher->BlockGeneration() != m_Generation)
    {
        ReleaseBlock();
        const uint8_t* start;
        const uint8_t* end;
        if (!m_Cacher->LockCacheBlock(block, &start, &end))
            return false;
        m_Block = block;
        m_Generation = m_Cacher->BlockGeneration();
        m_BlockOffset = block * blockSize;
        m_CacheStart = start;
        m_CacheEnd = end;
        if (m_BlockOffset + static_cast<size_t>(end - start) > m_RangeEnd)
            m_CacheEnd = start + (m_RangeEnd - m_BlockOffset);
    }
    m_CachePosition = m_CacheStart + (position - m_BlockOffset);
    return true;
}

size_t CachedReader::GetPosition() const
{
    if (m_Block == SIZE_MAX)
        return m_RangeEnd;
    return m_BlockOffset + static_cast<size_t>(m_CachePosition - m_CacheStart);
}

void CachedReader::SetPosition(size_t position)
{
    if (position < m_RangeStart || position > m_RangeEnd)
    {
        m_Error = true;
        position = m_RangeEnd;
    }
    if (!LoadBlockAt(position))
    {
        // At the end of the range: no block, every read fails. Before it the
        // source cannot deliver the block: the cursor would report the end.
        if (position < m_RangeEnd)
            m_Error = true;
        ReleaseBlock();
        m_CachePosition = m_CacheStart = m_CacheEnd = nullptr;
    }
}

void CachedReader::ReadSlow(void* destination, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t position = GetPosition();
    if (m_Error || size > m_RangeEnd - std::min(position, m_RangeEnd))
    {
        std::memset(destination, 0, size);
        m_Error = true;
        SetPosition(m_RangeEnd);
        return;
    }
    const size_t total = size;
    while (size > 0)
    {
        if (!LoadBlockAt(position))
        {
            std::memset(destination, 0, total);
            m_Error = true;
            return;
        }
        const size_t count = std::min(size, static_cast<size_t>(m_CacheEnd - m_CachePosition));
        std::memcpy(out, m_CachePosition, count);
        m_CachePosition += count;
        out += count;
        size -= count;
        position += count;
    }
}

void CachedReader::Skip(size_t size)
{
    const size_t position = GetPosition();
    if (size > m_RangeEnd - position)
    {
        m_Error = true;
        SetPosition(m_RangeEnd);
        return;
    }
    SetPosition(position + size);
}

template<class T>
static bool ReadAt(CachedReader& reader, T& out, size_t position)
{
    reader.SetPosition(position);
    reader.Read(out);
    return !reader.HasError();
}

bool CachedReaderReadUInt32At(CachedReader& reader, uint32_t& out, size_t position) { return ReadAt(reader, out, position); }
bool CachedReaderReadSInt32At(CachedReader& reader, int32_t& out, size_t position) { return ReadAt(reader, out, position); }
bool CachedReaderReadInt16At(CachedReader& reader, int16_t& out, size_t position) { return ReadAt(reader, out, position); }
bool CachedReaderReadByteAt(CachedReader& reader, uint8_t& out, size_t position) { return ReadAt(reader, out, position); }
bool CachedReaderReadInt64At(CachedReader& reader, int64_t& out, size_t position) { return ReadAt(reader, out, position); }

bool CachedReaderReadGrowing(CachedReader& reader, size_t size, GrowReadStorage grow, void* context)
{
    size_t done = 0;
    while (done < size && !reader.HasError())
    {
        const size_t end = done + std::min(CachedReader::kGrowthPiece, size - done);
        uint8_t* storage = grow(context, end, size);
        if (storage == nullptr)
        {
            reader.Skip(size - done);
            return false;
        }
        reader.Read(storage + done, end - done);
        done = end;
    }
    return !reader.HasError();
}

bool CachedReaderReadGrowing(CachedReader& reader, dynamic_array<uint8_t>& bytes, size_t size)
{
    bytes.clear();
    size_t done = 0;
    while (done < size && !reader.HasError())
    {
        const size_t end = done + std::min(CachedReader::kGrowthPiece, size - done);
        if (bytes.capacity() < end)
            bytes.reserve(std::min(size, std::max(end, 2 * bytes.capacity())));
        bytes.resize_uninitialized(end);
        reader.Read(bytes.data() + done, end - done);
        done = end;
    }
    if (!reader.HasError())
        return true;
    bytes.clear_dealloc();
    return false;
}
