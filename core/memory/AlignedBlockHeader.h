#pragma once

#include <cstddef>
#include <cstdint>

// Layout of a block placed inside a larger area: an alignment gap, an 8-byte
// header (size << 1, bit 0 set when the gap is not empty), then the data. A
// non-empty gap ends with the 32-bit value (gap length << 1 | 1); its earlier
// bytes are filled with 0xAB. An area needs size + alignment + 7 bytes.
// Inline: every allocation and free of the default allocator goes through it.
namespace AlignedBlockHeader
{
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kGapFill = 0xAB;

// Offset of the data from the area start for that alignment.
inline size_t DataOffset(const void* area, size_t alignment)
{
    const uintptr_t unaligned = reinterpret_cast<uintptr_t>(area) + kHeaderSize;
    return ((unaligned + alignment - 1) & ~(uintptr_t{alignment} - 1)) - reinterpret_cast<uintptr_t>(area);
}

// Writes the gap and the header; returns the data.
inline uint8_t* Place(void* area, size_t size, size_t alignment)
{
    auto* start = static_cast<uint8_t*>(area);
    const size_t offset = DataOffset(area, alignment);
    const size_t gap = offset - kHeaderSize;
    uint8_t* data = start + offset;
    if (gap == 8)
    {
        // The gap of a 16-byte aligned area at alignment 16: fill and marker in one store.
        const uint64_t fillAndMarker = 0xABABABABu | uint64_t{17} << 32;
        __builtin_memcpy(start, &fillAndMarker, sizeof(fillAndMarker));
    }
    else if (gap != 0)
    {
        __builtin_memset(start, kGapFill, gap - 4);
        const uint32_t marker = static_cast<uint32_t>(gap << 1 | 1);
        __builtin_memcpy(data - kHeaderSize - 4, &marker, 4);
    }
    const uint64_t header = static_cast<uint64_t>(size) << 1 | (gap != 0 ? 1 : 0);
    __builtin_memcpy(data - kHeaderSize, &header, sizeof(header));
    return data;
}

inline uint64_t ReadHeader(const void* data)
{
    uint64_t header;
    __builtin_memcpy(&header, static_cast<const uint8_t*>(data) - kHeaderSize, sizeof(header));
    return header;
}

inline size_t SizeOf(const void* data)
{
    return static_cast<size_t>(ReadHeader(data) >> 1);
}

inline uint8_t* AreaOf(void* data)
{
    auto* bytes = static_cast<uint8_t*>(data);
    if ((ReadHeader(data) & 1) == 0)
        return bytes - kHeaderSize;
    uint32_t marker;
    __builtin_memcpy(&marker, bytes - kHeaderSize - 4, 4);
    return bytes - kHeaderSize - (marker >> 1);
}
}
