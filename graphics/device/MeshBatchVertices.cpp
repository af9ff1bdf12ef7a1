#include "graphics/device/MeshBatchVertexLoops.h"
#include "graphics/device/MeshBatching.h"

uint32_t BatchVertexStride(uint64_t packedLayout) { return uint32_t(packedLayout >> 48 & 0xFF) + uint32_t(packedLayout >> 32 & 0xFF); }

namespace
{
// Inlined into the per-node call; the exported name serves the tests.
inline BatchVertexRun Unpack(uint8_t* destination, const uint8_t* sourceVertices, uint32_t firstVertex, uint32_t vertexCount, uint64_t packedLayout,
                             const float* alternativePositions)
{
    const uint32_t positionStride = uint32_t(packedLayout >> 48 & 0xFF);
    const uint32_t channelBytes = uint32_t(packedLayout >> 32 & 0xFF);
    const uint32_t secondStride = uint32_t(packedLayout >> 40 & 0xFF);
    const uint32_t secondOffset = uint32_t(packedLayout & 0xFFFFFFFFu);
    const float* first = reinterpret_cast<const float*>(sourceVertices + size_t(firstVertex) * positionStride);
    const bool alternative = alternativePositions != nullptr;
    return {destination,
            positionStride + channelBytes,
            first,
            positionStride,
            alternative ? alternativePositions + size_t(firstVertex) * 3 : first,
            alternative ? 3 : positionStride / 4,
            alternative,
            sourceVertices + secondOffset + size_t(firstVertex) * secondStride,
            secondStride,
            channelBytes,
            vertexCount};
}
}  // namespace

BatchVertexRun UnpackBatchVertexRun(uint8_t* destination, const uint8_t* sourceVertices, uint32_t firstVertex, uint32_t vertexCount,
                                    uint64_t packedLayout, const float* alternativePositions)
{
    return Unpack(destination, sourceVertices, firstVertex, vertexCount, packedLayout, alternativePositions);
}

void TransformBatchVerticesSse2(const BatchVertexRun& run, const Matrix4x4f& matrix) { TransformBatchRun(run, matrix); }

bool BatchVertexTransformAvxSupported()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

namespace
{
BatchVertexTransform Chosen()
{
    static const BatchVertexTransform chosen = BatchVertexTransformAvxSupported() ? &TransformBatchVerticesAvx : &TransformBatchVerticesSse2;
    return chosen;
}
}  // namespace

BatchVertexTransform ChosenBatchVertexTransform() { return Chosen(); }

uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const uint8_t* sourceVertices, uint32_t firstVertex,
                                uint32_t vertexCount, uint64_t packedLayout, uint32_t transformFlags, const float* alternativePositions)
{
    (void)transformFlags;
    Chosen()(Unpack(destination, sourceVertices, firstVertex, vertexCount, packedLayout, alternativePositions), matrix);
    return vertexCount;
}
