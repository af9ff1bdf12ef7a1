#pragma once
// The loops that transform batched vertices, built for the SSE2 baseline and
// again for AVX2 with FMA: the processor decides at run time which one runs.

#include <cstddef>
#include <cstdint>

class Matrix4x4f;
struct DynamicBatchNode;

// One node's vertices, unpacked from its layout.
struct BatchVertexRun
{
    uint8_t* destination;
    uint32_t destinationStride;
    const float* source;
    // Bytes per vertex of the first stream.
    uint32_t sourceStride;
    // The source's own positions, or the alternative ones, `positionStride` floats apart.
    const float* positions;
    uint32_t positionStride;
    bool alternativePositions;
    const uint8_t* channels;
    uint32_t channelStride;
    uint32_t channelBytes;
    uint32_t count;
};

BatchVertexRun UnpackBatchVertexRun(uint8_t* destination, const uint8_t* sourceVertices, uint32_t firstVertex, uint32_t vertexCount,
                                    uint64_t packedLayout, const float* alternativePositions);
// The same, for callers that unpack once per node of a batch.
inline BatchVertexRun UnpackBatchVertexRunInline(uint8_t* destination, const uint8_t* sourceVertices, uint32_t firstVertex, uint32_t vertexCount,
                                                 uint64_t packedLayout, const float* alternativePositions)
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

using BatchVertexTransform = void (*)(const BatchVertexRun& run, const Matrix4x4f& matrix);
void TransformBatchVerticesSse2(const BatchVertexRun& run, const Matrix4x4f& matrix);
// Only for processors and systems with AVX2 and FMA.
void TransformBatchVerticesAvx(const BatchVertexRun& run, const Matrix4x4f& matrix);
bool BatchVertexTransformAvxSupported();

// Nodes [first, first + count) of a dynamic batch draw, written from the given
// vertex and index positions.
struct DynamicBatchGroup
{
    const DynamicBatchNode* nodes;
    uint32_t first;
    uint32_t count;
    uint32_t vertexBase;
    uint32_t indexBase;
    // The previous node of the draw, for a strip join; null for the draw's first node.
    const DynamicBatchNode* previous;
    uint32_t previousBase;
    uint8_t* vertices;
    uint16_t* indices;
};
// Writes the group's vertices and indices; returns the indices written. Each
// build inlines its own vertex and index loops, as the nodes are small.
using DynamicBatchGroupBuild = uint32_t (*)(const DynamicBatchGroup& group);
uint32_t BuildDynamicBatchGroupSse2(const DynamicBatchGroup& group);
// Only for processors and systems with AVX2 and FMA.
uint32_t BuildDynamicBatchGroupAvx(const DynamicBatchGroup& group);
// The fastest version this processor runs.
DynamicBatchGroupBuild ChosenDynamicBatchGroupBuild();
