/*
 * Turns a run of static-batched submeshes into as few indexed draw ranges as it can, then issues
 * them as one device call. DrawStaticBatchRanges sets the world matrix, reads from the device
 * whether tessellation is on, and supplies the output array. BuildStaticBatchRanges fills that
 * array in submesh order, so only neighbours in the list can merge.
 */
#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatching.h"

// `ranges` needs room for `count` entries, as each submesh opens at most one range. Returns the
// number filled, 0 for an empty list.
uint32_t BuildStaticBatchRanges(const BatchSubMesh* const* subMeshes, uint32_t count, bool tessellation, DrawBuffersRange* ranges)
{
    uint32_t rangeCount = 0;
    const BatchSubMesh* previous = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        const BatchSubMesh& subMesh = *subMeshes[i];
        // Without tessellation quads switch to their triangle copy; with it quads stay quads and
        // strips switch instead.
        const bool triangulate = (subMesh.topology == kPrimitiveQuads && !tessellation) || (subMesh.topology == kPrimitiveTriangleStrip && tessellation);
        const uint32_t firstByte = triangulate ? subMesh.triangulatedFirstByte : subMesh.firstByte;
        const uint32_t indexCount = triangulate ? subMesh.triangulatedIndexCount : subMesh.indexCount;
        // Quads drawn from their triangle copies merge only where the copies follow on too; a
        // range has one base vertex, so indices counted from another base start their own range.
        const bool followsOn = previous != nullptr && subMesh.firstByte == previous->firstByte + 2 * previous->indexCount &&
                               (subMesh.topology == kPrimitiveTriangles || subMesh.topology == kPrimitiveQuads) &&
                               subMesh.topology == previous->topology && subMesh.baseVertex == previous->baseVertex &&
                               firstByte == ranges[rangeCount - 1].firstIndexByte + 2 * ranges[rangeCount - 1].indexCount;
        // Indices take two bytes, so 6 indices at byte 100 are followed on by a submesh at byte
        // 112. Strips never merge, even when triangulated. A non-null `previous` means a range is
        // already open, so `rangeCount - 1` is valid.
        if (followsOn)
        {
            DrawBuffersRange& range = ranges[rangeCount - 1];
            // The end is taken before firstVertex moves. Vertices 10 to 13 joined with 3 from 4 on
            // give end 14, first 4, count 10.
            const uint32_t end = std::max(range.firstVertex + range.vertexCount, subMesh.firstVertex + subMesh.vertexCount);
            range.indexCount += indexCount;
            range.firstVertex = std::min(range.firstVertex, subMesh.firstVertex);
            range.vertexCount = end - range.firstVertex;
        }
        else
        {
            DrawBuffersRange& range = ranges[rangeCount++];
            range = DrawBuffersRange();
            range.topology = triangulate ? kPrimitiveTriangles : subMesh.topology;
            range.firstIndexByte = firstByte;
            range.indexCount = indexCount;
            range.baseVertex = int32_t(subMesh.baseVertex);
            range.firstVertex = subMesh.firstVertex;
            range.vertexCount = subMesh.vertexCount;
        }
        previous = &subMesh;
    }
    return rangeCount;
}

void DrawStaticBatchRanges(GfxDevice& device, const Matrix4x4f& firstNodeMatrix, GfxBuffer* indexBuffer, const VertexStreamSource* streams,
                           const uint32_t* strides, int32_t streamCount, const BatchSubMesh* const* subMeshes, uint32_t count,
                           VertexDeclaration* declaration)
{
    device.SetWorldMatrixAndType(firstNodeMatrix, 0, nullptr);
    const bool tessellation = device.IsShaderActive(4) || device.IsShaderActive(5);
    // Up to 63 ranges stay on the stack.
    DrawBuffersRange local[63];
    dynamic_array<DrawBuffersRange> heap(MemLabelId::TempAlloc);
    DrawBuffersRange* ranges = local;
    // Sized by submeshes rather than ranges, since the merged count is known only after the build.
    if (count > 63)
    {
        heap.resize_initialized(count, DrawBuffersRange());
        ranges = heap.data();
    }
    const uint32_t rangeCount = BuildStaticBatchRanges(subMeshes, count, tessellation, ranges);
    const int32_t topology = rangeCount > 0 ? ranges[0].topology : kPrimitiveTriangles;
    device.DrawBuffers(indexBuffer, topology, streams, strides, streamCount, ranges, int32_t(rangeCount), declaration);
}
