/*
 * Counts and merges index ranges so that several sub-mesh draws can go out as fewer.
 */
#include "rendering/context/srpbatcher/StaticBatchMerge.h"

#include <algorithm>

#include "graphics/device/GfxDrawTypes.h"

uint32_t StaticBatchJoinCost(int32_t topology, uint32_t indexCount, bool first)
{
    if (topology != kPrimitiveTriangleStrip)
        return indexCount;
    // Two four-index strips cost 5 + 7 = 12.
    return indexCount + (first ? 1u : 3u);
}

void AppendJoinedRange(DrawBuffersRange* ranges, int32_t& count, const DrawBuffersRange& range, uint32_t indexSize)
{
    if (count > 0)
    {
        DrawBuffersRange& last = ranges[count - 1];
        const bool mergeable = last.topology == range.topology && (range.topology == kPrimitiveTriangles || range.topology == kPrimitiveQuads);
        // Adjacency is in bytes: six 16-bit indices from byte 0 end at byte 12, where the next
        // range must start.
        if (mergeable && indexSize == 2 && last.baseVertex == range.baseVertex &&
            last.firstIndexByte + last.indexCount * indexSize == range.firstIndexByte)
        {
            const uint32_t first = std::min(last.firstVertex, range.firstVertex);
            // Vertices 0-3 and 8-11 become first 0, count 12, gap included.
            const uint32_t end = std::max(last.firstVertex + last.vertexCount, range.firstVertex + range.vertexCount);
            last.indexCount += range.indexCount;
            last.firstVertex = first;
            last.vertexCount = end - first;
            return;
        }
    }
    // The caller must leave room for one more element.
    ranges[count++] = range;
}
