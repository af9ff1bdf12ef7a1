#pragma once
// Values bit-packed into bytes, each taking the vector's bit count, least
// significant bit first, running on across byte boundaries: quantised floats,
// unsigned integers and unit quaternions (32 bits each). Compressed meshes
// and compressed animation curves store their data this way.

#include <cstdint>

#include "core/strings/DynamicArray.h"

// Into [0, 1], NaN (which non-finite values give) to 0: converting NaN to an
// integer step is undefined.
inline float ClampToUnit(float t) { return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; }

struct PackedBitVectorFloat
{
    static constexpr uint8_t kMaxBitSize = 24;
    uint32_t m_NumItems = 0;
    // Largest value minus smallest, and the smallest.
    float m_Range = 0.0f;
    float m_Start = 0.0f;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data{MemLabelIdentifier::VertexData};

    // `chunkCount` chunks `chunkStride` bytes apart, each of `itemCountInChunk`
    // floats. With `adjustBitSize`, ranges above 1 get ceil(log2(range)) more bits.
    void PackFloats(const float* data, uint32_t itemCountInChunk, uint32_t chunkStride, uint32_t chunkCount, int32_t bitSize, bool adjustBitSize);
    // From item `startItem` on; a chunk count of -1 reads every whole chunk.
    void UnpackFloats(float* destination, uint32_t itemCountInChunk, uint32_t chunkStride, uint32_t startItem, int32_t chunkCount) const;
    // The bit size is within its form's limit and the data holds every item.
    bool IsSound() const;
};

struct PackedBitVectorInt
{
    static constexpr uint8_t kMaxBitSize = 32;
    uint32_t m_NumItems = 0;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data{MemLabelIdentifier::VertexData};

    void PackInts(const uint32_t* values, uint32_t count);
    void PackInts(const uint16_t* values, uint32_t count);
    void UnpackInts(uint32_t* destination) const;
    // Items `startItem` to `startItem + count`, which must lie within the vector.
    void UnpackInts(uint32_t* destination, uint32_t startItem, uint32_t count) const;
    bool IsSound() const;
};

struct PackedBitVectorQuat
{
    uint32_t m_NumItems = 0;
    dynamic_array<uint8_t> m_Data{MemLabelIdentifier::VertexData};

    // Quaternions as x, y, z, w.
    void PackQuats(const float* quaternions, uint32_t count);
    void UnpackQuats(float* destination) const;
    bool IsSound() const;
};
