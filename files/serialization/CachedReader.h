#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "files/serialization/ByteSwap.h"
#include "files/serialization/CacheReaderBase.h"

// Reads a range of a CacheReaderBase through its blocks. Reads inside the
// current block are inline copies while the source has not refilled it since
// (another reader of the same source may have); others go through ReadSlow.
// A read past the end of the range zero-fills all of its destination (none of
// the bytes before the end) and puts the reader in error, after which every
// read yields zeros, even from the block still held.
class CachedReader
{
public:
    // Readers make what a stored count asks for this many bytes at a time,
    // as the bytes arrive: the source may claim bytes it cannot deliver.
    static constexpr size_t kGrowthPiece = 1 << 20;

    // Reads [position, position + size) of the source (clamped to the source's length).
    void InitRead(CacheReaderBase& cacher, size_t position, size_t size);
    // Releases the block; returns the number of bytes the range spanned up to the cursor.
    size_t End();

    template<class T>
    void Read(T& value)
    {
        if (!m_Error && static_cast<size_t>(m_CacheEnd - m_CachePosition) >= sizeof(T) && m_Cacher->BlockGeneration() == m_Generation)
        {
            std::memcpy(&value, m_CachePosition, sizeof(T));
            m_CachePosition += sizeof(T);
        }
        else
            ReadSlow(&value, sizeof(T));
    }
    void Read(void* destination, size_t size)
    {
        if (size == 0)
            return;
        if (!m_Error && static_cast<size_t>(m_CacheEnd - m_CachePosition) >= size && m_Cacher->BlockGeneration() == m_Generation)
        {
            std::memcpy(destination, m_CachePosition, size);
            m_CachePosition += size;
        }
        else
            ReadSlow(destination, size);
    }
    void ReadSlow(void* destination, size_t size);
    // Moves the cursor forward without copying.
    void Skip(size_t size);

    // Positions are absolute in the source.
    size_t GetPosition() const;
    void SetPosition(size_t position);
    size_t GetRangeStart() const { return m_RangeStart; }
    size_t GetRangeEnd() const { return m_RangeEnd; }
    size_t BytesLeft() const { const size_t p = GetPosition(); return p < m_RangeEnd ? m_RangeEnd - p : 0; }

    bool HasError() const { return m_Error; }
    void SetError() { m_Error = true; }
    CacheReaderBase* GetCacher() const { return m_Cacher; }

private:
    bool LoadBlockAt(size_t position);
    void ReleaseBlock();

    const uint8_t* m_CachePosition = nullptr;
    const uint8_t* m_CacheStart = nullptr;
    const uint8_t* m_CacheEnd = nullptr;
    CacheReaderBase* m_Cacher = nullptr;
    size_t m_Block = SIZE_MAX;
    uint32_t m_Generation = 0;
    size_t m_BlockOffset = 0;
    size_t m_RangeStart = 0;
    size_t m_RangeEnd = 0;
    bool m_Error = false;
};

// Positioned reads: read at an absolute position and leave the cursor after the value.
bool CachedReaderReadUInt32At(CachedReader& reader, uint32_t& out, size_t position);
bool CachedReaderReadSInt32At(CachedReader& reader, int32_t& out, size_t position);
bool CachedReaderReadInt16At(CachedReader& reader, int16_t& out, size_t position);
bool CachedReaderReadByteAt(CachedReader& reader, uint8_t& out, size_t position);
bool CachedReaderReadInt64At(CachedReader& reader, int64_t& out, size_t position);
// Reads `size` bytes at the cursor into `bytes`, made a piece at a time as they arrive
// (the capacity doubling up to `size`): a source claiming bytes it cannot deliver costs
// about what it delivered. False, with `bytes` emptied, when they are not all there.
bool CachedReaderReadGrowing(CachedReader& reader, dynamic_array<uint8_t>& bytes, size_t size);
// The same into storage the caller grows: `grow(context, end, size)` returns room for the
// first `end` of the `size` bytes, keeping those before it, and is asked a piece further at
// a time. A null return stops the read, the rest skipped; false then or when the bytes are not all there.
using GrowReadStorage = uint8_t* (*)(void* context, size_t end, size_t size);
bool CachedReaderReadGrowing(CachedReader& reader, size_t size, GrowReadStorage grow, void* context);

// Makes `count` elements of `data` a piece at a time, its capacity doubling up to the
// count and never past it (the array is kept as read), calling `readElements(first, end)`
// for each piece, and stops at the first piece after which `failed()`.
template<class Container, class ReadElements, class Failed>
void ReadElementsGrowing(Container& data, size_t count, ReadElements readElements, Failed failed)
{
    const size_t piece = std::max<size_t>(1, CachedReader::kGrowthPiece / sizeof(typename Container::value_type));
    size_t done = 0;
    do
    {
        const size_t end = done + std::min(piece, count - done);
        if (data.capacity() < end)
            data.reserve(std::min(count, std::max(end, 2 * data.capacity())));
        data.resize(end);
        readElements(done, end);
        done = end;
    } while (done < count && !failed());
}

// Reads one stored basic value, swapping its bytes when asked. Any stored byte
// but 0 makes a true bool: only 0 and 1 are valid bools in memory.
template<class T>
void ReadStoredValue(CachedReader& reader, T& value, bool swapBytes)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        uint8_t byte = 0;
        reader.Read(byte);
        value = byte != 0;
    }
    else
    {
        reader.Read(value);
        if (swapBytes)
            SwapEndianBytes(value);
    }
}
