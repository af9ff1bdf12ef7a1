#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/device/MeshBatching.h"

namespace
{
struct Affine
{
    float m[12];
    // The 3x3 part keeps lengths: directions need no renormalising.
    bool keepsLength;
};

Affine MakeAffine(const Matrix4x4f& matrix)
{
    Affine affine;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            affine.m[row * 4 + column] = matrix.Get(row, column);
    affine.keepsLength = true;
    for (int a = 0; a < 3; ++a)
    {
        for (int b = a; b < 3; ++b)
        {
            const float dot = matrix.Get(0, a) * matrix.Get(0, b) + matrix.Get(1, a) * matrix.Get(1, b) + matrix.Get(2, a) * matrix.Get(2, b);
            affine.keepsLength = affine.keepsLength && std::fabs(dot - (a == b ? 1.0f : 0.0f)) < 1e-5f;
        }
    }
    return affine;
}

// Results are stored one float at a time: gathering them in a local array and
// copying that out stalls on store forwarding.
inline void Store3(uint8_t* destination, float x, float y, float z)
{
    std::memcpy(destination, &x, 4);
    std::memcpy(destination + 4, &y, 4);
    std::memcpy(destination + 8, &z, 4);
}

inline void TransformPoint(const float* m, const float* in, uint8_t* destination)
{
    Store3(destination, m[0] * in[0] + m[1] * in[1] + m[2] * in[2] + m[3], m[4] * in[0] + m[5] * in[1] + m[6] * in[2] + m[7],
           m[8] * in[0] + m[9] * in[1] + m[10] * in[2] + m[11]);
}

template <bool Normalize>
inline void TransformDirection(const float* m, const float* in, uint8_t* destination)
{
    float x = m[0] * in[0] + m[1] * in[1] + m[2] * in[2];
    float y = m[4] * in[0] + m[5] * in[1] + m[6] * in[2];
    float z = m[8] * in[0] + m[9] * in[1] + m[10] * in[2];
    if (Normalize)
    {
        const float length = std::sqrt(x * x + y * y + z * z);
        if (length > 1e-20f)
        {
            const float scale = 1.0f / length;
            x *= scale;
            y *= scale;
            z *= scale;
        }
    }
    Store3(destination, x, y, z);
}

using Float4 = float __attribute__((vector_size(16)));

// The matrix as columns, for transforms four lanes at a time.
struct AffineColumns
{
    Float4 c0, c1, c2, c3;
};

AffineColumns Columns(const float* m)
{
    return {Float4{m[0], m[4], m[8], 0}, Float4{m[1], m[5], m[9], 0}, Float4{m[2], m[6], m[10], 0}, Float4{m[3], m[7], m[11], 0}};
}

template <bool Normalize>
inline void StoreDirection(uint8_t* destination, Float4 direction)
{
    if (Normalize)
    {
        const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
        if (length > 1e-20f)
            direction *= 1.0f / length;
    }
    std::memcpy(destination, &direction, 12);
}

// First streams of exactly position (3 floats), position and normal (6), or
// position, normal and tangent (10).
template <int Floats, bool Normalize>
void TransformPacked(uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t count, const Affine& affine,
                     const float* positions)
{
    const AffineColumns m = Columns(affine.m);
    for (uint32_t v = 0; v < count; ++v, destination += destinationStride, source += Floats)
    {
        const float* p = positions != nullptr ? positions + size_t(v) * 3 : source;
        const Float4 position = m.c0 * p[0] + m.c1 * p[1] + m.c2 * p[2] + m.c3;
        std::memcpy(destination, &position, 12);
        if constexpr (Floats >= 6)
            StoreDirection<Normalize>(destination + 12, m.c0 * source[3] + m.c1 * source[4] + m.c2 * source[5]);
        if constexpr (Floats >= 10)
        {
            StoreDirection<Normalize>(destination + 24, m.c0 * source[6] + m.c1 * source[7] + m.c2 * source[8]);
            std::memcpy(destination + 36, source + 9, 4);
        }
    }
}

// Any other first stream: copied whole, then its leading position, normal and tangent replaced.
void TransformGeneric(uint8_t* destination, uint32_t destinationStride, const uint8_t* source, uint32_t sourceStride, uint32_t count,
                      const Affine& affine, const float* positions)
{
    const uint32_t transformed = std::min<uint32_t>(sourceStride, 40);
    for (uint32_t v = 0; v < count; ++v, destination += destinationStride, source += sourceStride)
    {
        std::memcpy(destination, source, sourceStride);
        float in[10] = {};
        std::memcpy(in, source, transformed);
        TransformPoint(affine.m, positions != nullptr ? positions + size_t(v) * 3 : in, destination);
        if (sourceStride >= 24)
            TransformDirection<true>(affine.m, in + 3, destination + 12);
        if (sourceStride >= 40)
            TransformDirection<true>(affine.m, in + 6, destination + 24);
    }
}

template <uint32_t Bytes>
void CopyChannelsFixed(uint8_t* destination, uint32_t destinationStride, const uint8_t* source, uint32_t sourceStride, uint32_t count)
{
    for (uint32_t v = 0; v < count; ++v, destination += destinationStride, source += sourceStride)
        std::memcpy(destination, source, Bytes);
}

void CopyChannels(uint8_t* destination, uint32_t destinationStride, const uint8_t* source, uint32_t sourceStride, uint32_t count, uint32_t bytes)
{
    switch (bytes)
    {
    case 0: return;
    case 4: return CopyChannelsFixed<4>(destination, destinationStride, source, sourceStride, count);
    case 8: return CopyChannelsFixed<8>(destination, destinationStride, source, sourceStride, count);
    case 12: return CopyChannelsFixed<12>(destination, destinationStride, source, sourceStride, count);
    case 16: return CopyChannelsFixed<16>(destination, destinationStride, source, sourceStride, count);
    default:
        for (uint32_t v = 0; v < count; ++v, destination += destinationStride, source += sourceStride)
            std::memcpy(destination, source, bytes);
    }
}

template <int Floats>
void TransformPackedFor(const Affine& affine, uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t count,
                        const float* positions)
{
    if (affine.keepsLength)
        TransformPacked<Floats, false>(destination, destinationStride, source, count, affine, positions);
    else
        TransformPacked<Floats, true>(destination, destinationStride, source, count, affine, positions);
}
}  // namespace

uint32_t BatchVertexStride(uint64_t packedLayout) { return uint32_t(packedLayout >> 48 & 0xFF) + uint32_t(packedLayout >> 32 & 0xFF); }

uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const uint8_t* sourceVertices, uint32_t firstVertex,
                                uint32_t vertexCount, uint64_t packedLayout, uint32_t transformFlags, const float* alternativePositions)
{
    (void)transformFlags;
    const uint32_t positionStride = uint32_t(packedLayout >> 48 & 0xFF);
    const uint32_t channelBytes = uint32_t(packedLayout >> 32 & 0xFF);
    const uint32_t secondStride = uint32_t(packedLayout >> 40 & 0xFF);
    const uint32_t secondOffset = uint32_t(packedLayout & 0xFFFFFFFFu);
    const uint32_t destinationStride = positionStride + channelBytes;
    const Affine affine = MakeAffine(matrix);
    const uint8_t* first = sourceVertices + size_t(firstVertex) * positionStride;
    const float* positions = alternativePositions != nullptr ? alternativePositions + size_t(firstVertex) * 3 : nullptr;
    const float* packed = reinterpret_cast<const float*>(first);
    if (positionStride == 12)
        TransformPackedFor<3>(affine, destination, destinationStride, packed, vertexCount, positions);
    else if (positionStride == 24)
        TransformPackedFor<6>(affine, destination, destinationStride, packed, vertexCount, positions);
    else if (positionStride == 40)
        TransformPackedFor<10>(affine, destination, destinationStride, packed, vertexCount, positions);
    else
        TransformGeneric(destination, destinationStride, first, positionStride, vertexCount, affine, positions);
    CopyChannels(destination + positionStride, destinationStride, sourceVertices + secondOffset + size_t(firstVertex) * secondStride, secondStride,
                 vertexCount, channelBytes);
    return vertexCount;
}
