#pragma once

#include <cstddef>
#include <cstdint>

// Layout of a block placed inside a larger area: an alignment gap, an 8-byte
// header (size << 1, bit 0 set when the gap is not empty), then the data. A
// non-empty gap ends with the 32-bit value (gap length << 1 | 1); its earlier
// bytes are filled with 0xAB. An area needs size + alignment + 7 bytes.
namespace AlignedBlockHeader
{
constexpr size_t kHeaderSize = 8;

// Offset of the data from the area start for that alignment.
size_t DataOffset(const void* area, size_t alignment);
// Writes the gap and the header; returns the data.
uint8_t* Place(void* area, size_t size, size_t alignment);
size_t SizeOf(const void* data);
uint8_t* AreaOf(void* data);
}
