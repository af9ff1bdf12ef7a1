#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/device/MeshBatching.h"

namespace
{
void TransformDirection(const Matrix4x4f& m, const float* in, float* out)
{
    float x = m.Get(0, 0) * in[0] + m.Get(0, 1) * in[1] + m.Get(0, 2) * in[2];
    float y = m.Get(1, 0) * in[0] + m.Get(1, 1) * in[1] + m.Get(1, 2) * in[2];
    float z = m.Get(2, 0) * in[0] + m.Get(2, 1) * in[1] + m.Get(2, 2) * in[2];
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length > 1e-20f)
    {
        x /= length;
        y /= length;
        z /= length;
    }
    out[0] = x;
    out[1] = y;
    out[2] = z;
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
    const uint8_t* first = sourceVertices + size_t(firstVertex) * positionStride;
    const uint8_t* second = sourceVertices + secondOffset + size_t(firstVertex) * secondStride;
    for (uint32_t v = 0; v < vertexCount; ++v, destination += positionStride + channelBytes, first += positionStride, second += secondStride)
    {
        // The first stream is copied whole; its position, normal and tangent are then replaced.
        std::memcpy(destination, first, positionStride);
        const uint32_t transformed = std::min<uint32_t>(positionStride, 40);
        float in[10] = {};
        std::memcpy(in, first, transformed);
        const float* position = alternativePositions != nullptr ? alternativePositions + size_t(firstVertex + v) * 3 : in;
        float out[10];
        std::memcpy(out, in, sizeof(out));
        for (int row = 0; row < 3; ++row)
            out[row] = matrix.Get(row, 0) * position[0] + matrix.Get(row, 1) * position[1] + matrix.Get(row, 2) * position[2] + matrix.Get(row, 3);
        if (positionStride >= 24)
            TransformDirection(matrix, in + 3, out + 3);
        if (positionStride >= 40)
        {
            TransformDirection(matrix, in + 6, out + 6);
            out[9] = in[9];
        }
        std::memcpy(destination, out, transformed);
        if (channelBytes != 0)
            std::memcpy(destination + positionStride, second, channelBytes);
    }
    return vertexCount;
}
