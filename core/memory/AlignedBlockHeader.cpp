/*
 * Places a block behind an alignment gap and a size header, and finds the size or the area start
 * again from the data pointer alone. Place writes what SizeOf and AreaOf later read back.
 */
#include "core/memory/AlignedBlockHeader.h"

#include <cstring>

namespace AlignedBlockHeader
{
namespace
{
constexpr uint8_t kGapFill = 0xAB;

uint64_t ReadHeader(const void* data)
{
    uint64_t header;
    memcpy(&header, static_cast<const uint8_t*>(data) - kHeaderSize, sizeof(header));
    return header;
}
}

size_t DataOffset(const void* area, size_t alignment)
{
    const uintptr_t unaligned = reinterpret_cast<uintptr_t>(area) + kHeaderSize;
    // The alignment must be a power of two. An area at 0x1000 with alignment 16 gives offset 16: a
    // gap of 8, then the header.
    return ((unaligned + alignment - 1) & ~(uintptr_t{alignment} - 1)) - reinterpret_cast<uintptr_t>(area);
}

uint8_t* Place(void* area, size_t size, size_t alignment)
{
    auto* start = static_cast<uint8_t*>(area);
    const size_t offset = DataOffset(area, alignment);
    const size_t gap = offset - kHeaderSize;
    uint8_t* data = start + offset;
    if (gap != 0)
    {
        // A non-empty gap must hold at least the four marker bytes.
        memset(start, kGapFill, gap - 4);
        const uint32_t marker = static_cast<uint32_t>(gap << 1 | 1);
        memcpy(data - kHeaderSize - 4, &marker, 4);
    }
    const uint64_t header = static_cast<uint64_t>(size) << 1 | (gap != 0 ? 1 : 0);
    memcpy(data - kHeaderSize, &header, sizeof(header));
    return data;
}

size_t SizeOf(const void* data)
{
    return static_cast<size_t>(ReadHeader(data) >> 1);
}

uint8_t* AreaOf(void* data)
{
    auto* bytes = static_cast<uint8_t*>(data);
    // Without the gap bit there is no marker to read, and the area begins at the header.
    if ((ReadHeader(data) & 1) == 0)
        return bytes - kHeaderSize;
    uint32_t marker;
    memcpy(&marker, bytes - kHeaderSize - 4, 4);
    return bytes - kHeaderSize - (marker >> 1);
}
}
