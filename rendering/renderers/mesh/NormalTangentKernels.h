#pragma once
// Rebuilding vertex normals and tangents from positions, UVs and whole triangles.
// Channels are strided views: a base pointer and a stride in bytes per vertex.

#include <cstdint>
#include <type_traits>

template<typename T>
struct StridedView
{
    T* data;
    uint32_t stride;

    T* At(uint32_t vertex) const
    {
        using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
        return reinterpret_cast<T*>(reinterpret_cast<Byte*>(data) + uint64_t(vertex) * stride);
    }
};

// Area-weighted face normals summed per vertex, then normalised; unused vertices get (0, 0, 0).
void RecalculateNormalsKernel(StridedView<const float> positions, const uint32_t* indices, uint32_t triangleCount, uint32_t vertexCount,
                              StridedView<float> normals);

// Angle-weighted UV tangents, orthogonalised against the normal; w is the handedness.
// False, with nothing written, when the system refuses the per-vertex scratch memory.
bool RecalculateTangentsKernel(StridedView<const float> positions, StridedView<const float> normals, StridedView<const float> uvs,
                               const uint32_t* indices, uint32_t indexCount, uint32_t vertexCount, StridedView<float> tangents);
