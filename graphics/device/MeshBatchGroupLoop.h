#pragma once
// The node loop of a dynamic batch group, included by the SSE2 and the AVX
// build only: with the vertex and index loops inlined into it, the per-node
// set-up (constants, the layout switch, the calls) is not paid per node.

#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatchIndexLoops.h"
#include "graphics/device/MeshBatchVertexLoops.h"
#include "graphics/device/MeshBatching.h"

namespace
{
inline const uint16_t* NodeIndices(const DynamicBatchNode& node)
{
    return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(node.indexData) + node.firstIndexByte);
}

// The last index a strip node wrote, at vertex base `base`.
inline int32_t LastStripIndex(const DynamicBatchNode& node, uint32_t base)
{
    return int32_t(NodeIndices(node)[node.indexCount - 1]) + int32_t(base) - int32_t(node.firstVertex);
}

inline uint32_t BuildGroupNodes(const DynamicBatchGroup& group)
{
    uint32_t vertexBase = group.vertexBase;
    uint32_t written = 0;
    const DynamicBatchNode* previous = group.previous;
    uint32_t previousBase = group.previousBase;
    for (uint32_t n = group.first; n < group.first + group.count; ++n)
    {
        const DynamicBatchNode& node = group.nodes[n];
        if (!node.HasGeometry())
            continue;
        const uint32_t stride = BatchVertexStride(node.packedLayout);
        TransformBatchRun(UnpackBatchVertexRunInline(group.vertices + size_t(vertexBase) * stride, node.vertexData, node.firstVertex, node.vertexCount,
                                                     node.packedLayout, nullptr),
                          node.matrix);
        uint16_t* destination = group.indices + group.indexBase + written;
        const int32_t offset = int32_t(vertexBase) - int32_t(node.firstVertex);
        if (node.topology == kPrimitiveQuads)
            written += CopyQuadsAsTriangles16(destination, node.indexData, node.firstIndexByte, node.indexCount, node.firstVertex, vertexBase);
        else
        {
            const bool strip = node.topology == kPrimitiveTriangleStrip;
            const int32_t join = strip && previous != nullptr ? LastStripIndex(*previous, previousBase) : -1;
            written += CopyStripOrListIndicesInline(destination, NodeIndices(node), node.indexCount, offset, strip, join);
        }
        previous = &node;
        previousBase = vertexBase;
        vertexBase += node.vertexCount;
    }
    return written;
}
}  // namespace
