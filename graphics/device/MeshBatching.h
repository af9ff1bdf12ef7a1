#pragma once
// Drawing batches of small meshes with few draw calls: sub-mesh ranges of a
// combined static mesh merged into one multi-range draw, and small dynamic
// meshes transformed on the CPU into one shared vertex and index chunk.

#include <cstdint>

#include "core/math/Matrix4x4f.h"

class GfxBuffer;
class GfxDevice;
class VertexDeclaration;
struct DrawBuffersRange;
struct VertexStreamSource;

// Limits of one dynamically batched draw.
constexpr uint32_t kDynamicBatchMaxVertices = 65536;
constexpr uint32_t kDynamicBatchMaxIndices = 32000;
constexpr uint32_t kDynamicBatchGroupMaxNodes = 64;
constexpr uint32_t kStaticBatchMaxIndices = 393216;

// Copies 16-bit indices rebased from `sourceFirstVertex` to `destinationVertexBase`;
// a strip that does not start the chunk first repeats the last written index and
// its own first index (two degenerate triangles), and an odd strip repeats its last
// index once more. Returns the indices written.
uint32_t CopyRebasedIndices16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                              uint32_t sourceFirstVertex, uint32_t destinationVertexBase, bool strip);
// Each quad (a, b, c, d) becomes a, b, c, a, c, d, rebased. Returns the indices written.
uint32_t CopyQuadsAsTriangles16(uint16_t* destination, const void* sourceIndexData, uint32_t firstIndexByte, uint32_t indexCount,
                                uint32_t sourceFirstVertex, uint32_t destinationVertexBase);
// Indices a node adds to the combined buffer.
uint32_t CombinedIndexCount(int32_t topology, uint32_t indexCount, bool firstOfBatch);

// The packed layout of a batched mesh's vertices: the first stream holds the
// position (then normal and tangent when its stride reaches 24 and 40 bytes);
// `channelBytes` more per vertex come from the second stream.
constexpr uint64_t PackBatchStreamLayout(uint32_t positionStride, uint32_t secondOffset, uint32_t secondStride, uint32_t channelBytes)
{
    return uint64_t(secondOffset) | uint64_t(channelBytes & 0xFF) << 32 | uint64_t(secondStride & 0xFF) << 40 | uint64_t(positionStride & 0xFF) << 48;
}
inline uint32_t BatchVertexStride(uint64_t packedLayout) { return uint32_t(packedLayout >> 48 & 0xFF) + uint32_t(packedLayout >> 32 & 0xFF); }

// Writes the vertices from `firstVertex` on transformed by `matrix` (positions,
// normals and tangents; other channels copied); positions come from
// `alternativePositions` when given. Returns the vertex count.
uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const uint8_t* sourceVertices, uint32_t firstVertex,
                                uint32_t vertexCount, uint64_t packedLayout, uint32_t transformFlags, const float* alternativePositions);

// One node of a dynamic batch.
struct DynamicBatchNode
{
    Matrix4x4f matrix;
    const uint8_t* vertexData;
    const void* indexData;
    uint32_t firstIndexByte;
    uint32_t indexCount;
    uint32_t firstVertex;
    uint32_t vertexCount;
    int32_t topology;
    uint64_t packedLayout;
    uint32_t transformFlags;

    bool HasGeometry() const { return vertexCount != 0 && indexCount != 0; }
};

// A combined draw: nodes [firstNode, firstNode + nodeCount), and its totals.
struct DynamicBatchDraw
{
    uint32_t firstNode;
    uint32_t nodeCount;
    uint32_t vertexCount;
    uint32_t indexCount;
};
// Splits the nodes into draws of fewer than 32,000 indices; nodes without
// vertices or indices are left out. Returns the draw count.
uint32_t PlanDynamicBatches(const DynamicBatchNode* nodes, uint32_t nodeCount, DynamicBatchDraw* draws);
// Writes the draw's vertices and indices; returns the indices written.
uint32_t BuildDynamicBatch(const DynamicBatchNode* nodes, const DynamicBatchDraw& draw, uint8_t* vertices, uint16_t* indices);
// Index budget of one job group: 32,000 over the workers, at least 4,000.
uint32_t DynamicBatchGroupBudget(uint32_t workerCount);

// Combines and draws the nodes, building each draw's groups as parallel jobs.
void DrawDynamicBatch(GfxDevice& device, const DynamicBatchNode* nodes, uint32_t nodeCount, VertexDeclaration* declaration);

// A sub-mesh as static batching reads it from the mesh's sub-mesh table.
struct BatchSubMesh
{
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int32_t topology = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    // The triangle-list copy of a strip or quad sub-mesh.
    uint32_t triangulatedFirstByte = 0;
    uint32_t triangulatedIndexCount = 0;
};

// The ranges of consecutive statically batched sub-meshes; ranges whose 16-bit
// indices follow on merge. Returns the range count.
uint32_t BuildStaticBatchRanges(const BatchSubMesh* const* subMeshes, uint32_t count, bool tessellation, DrawBuffersRange* ranges);
void DrawStaticBatchRanges(GfxDevice& device, const Matrix4x4f& firstNodeMatrix, GfxBuffer* indexBuffer, const VertexStreamSource* streams,
                           const uint32_t* strides, int32_t streamCount, const BatchSubMesh* const* subMeshes, uint32_t count,
                           VertexDeclaration* declaration);
