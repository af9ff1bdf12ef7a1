/*
 * Checks the arithmetic for merging static batch draws: when AppendJoinedRange extends the
 * previous range instead of adding another, and how many indices StaticBatchJoinCost charges for
 * each topology.
 */
#include <gtest/gtest.h>

#include "graphics/device/GfxDrawTypes.h"
#include "rendering/context/srpbatcher/StaticBatchMerge.h"

namespace
{
DrawBuffersRange Range(int32_t topology, uint32_t firstIndex, uint32_t count, uint32_t firstVertex, uint32_t vertexCount)
{
    DrawBuffersRange range;
    range.topology = topology;
    // Offsets always assume 2-byte indices, whatever index size a case passes: index 6 becomes
    // byte 12.
    range.firstIndexByte = firstIndex * 2;
    range.indexCount = count;
    range.firstVertex = firstVertex;
    range.vertexCount = vertexCount;
    return range;
}

TEST(SRPBatcherStaticBatch, AdjacentListRangesMerge)
{
    struct Case
    {
        const char* what;
        DrawBuffersRange second;
        uint32_t indexSize;
        int32_t expectedCount;
    };
    const Case cases[] = {
        {"adjacent triangles", Range(kPrimitiveTriangles, 6, 3, 10, 5), 2, 1},
        {"adjacent quads", Range(kPrimitiveQuads, 6, 3, 10, 5), 2, 1},
        {"gap", Range(kPrimitiveTriangles, 7, 3, 10, 5), 2, 2},
        {"32-bit indices", Range(kPrimitiveTriangles, 3, 3, 10, 5), 4, 2},
        {"strips", Range(kPrimitiveTriangleStrip, 6, 3, 10, 5), 2, 2},
    };
    for (const Case& c : cases)
    {
        DrawBuffersRange ranges[2];
        int32_t count = 0;
        // The first range borrows the second's topology, so a topology mismatch never decides the
        // result. With 2-byte indices it ends at byte 12, where index 6 starts.
        AppendJoinedRange(ranges, count, Range(c.second.topology, 0, 6, 2, 4), c.indexSize);
        AppendJoinedRange(ranges, count, c.second, c.indexSize);
        ASSERT_EQ(count, c.expectedCount) << c.what;
        if (count == 1)
        {
            EXPECT_EQ(ranges[0].indexCount, 9u) << c.what;
            EXPECT_EQ(ranges[0].firstVertex, 2u) << c.what;
            // The merged span covers both vertex ranges and the hole between them: 2 to 5 and 10
            // to 14 give 2 to 14, which is 13 vertices.
            EXPECT_EQ(ranges[0].vertexCount, 13u) << c.what;
        }
    }
}

TEST(SRPBatcherStaticBatch, StripsPayForTheirJoins)
{
    EXPECT_EQ(StaticBatchJoinCost(kPrimitiveTriangles, 30, true), 30u);
    EXPECT_EQ(StaticBatchJoinCost(kPrimitiveTriangles, 30, false), 30u);
    // A strip costs one index extra with the flag true and three with it false; lists stay at 30
    // either way.
    EXPECT_EQ(StaticBatchJoinCost(kPrimitiveTriangleStrip, 30, true), 31u);
    EXPECT_EQ(StaticBatchJoinCost(kPrimitiveTriangleStrip, 30, false), 33u);
}
}  // namespace
