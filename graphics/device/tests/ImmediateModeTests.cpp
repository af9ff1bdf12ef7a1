/*
 * Feeds vertices through the immediate mode calls and inspects the draws that come out. The test
 * device copies the vertices of each draw back out of the mapped dynamic buffer, so the tests see
 * what the GPU would read. Vertices collect in chunks of 768 between Begin and End; a full chunk
 * is drawn and strips carry their last vertices over into the next. Attributes set before a vertex
 * are stored with it, and Begin resets them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/ImmediateModeState.h"
#include "graphics/device/tests/MappedGfxDevice.h"

namespace
{
// Keeps the vertices of every draw read back from its dynamic buffer.
class ImmediateTestDevice : public MappedGfxDevice
{
public:
    struct Draw
    {
        int32_t topology;
        std::vector<ImmediateVertexData> vertices;
    };

    // Stands in for a material pass: End draws only while stage 1 counts as active, and tests
    // switch that off through shaderActive.
    bool IsShaderActive(int32_t stage) const override { return stage == 1 && shaderActive; }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override
    {
        declarations.push_back(channels);
        return nullptr;
    }
    void DrawBuffers(GfxBuffer*, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t, const DrawBuffersRange* ranges,
                     int32_t, VertexDeclaration*) override
    {
        // Copies the vertices at once, because the dynamic buffer may be reused after the draw.
        // The start is found with the stride and the length with the struct size, so the two must
        // agree. Just the first stream and the first range are read.
        Draw draw{topology, std::vector<ImmediateVertexData>(ranges[0].vertexCount)};
        std::memcpy(draw.vertices.data(), Bytes(streams[0].buffer, ranges[0].firstVertex * strides[0]),
                    ranges[0].vertexCount * sizeof(ImmediateVertexData));
        draws.push_back(draw);
    }

    bool shaderActive = true;
    std::vector<Draw> draws;
    std::vector<VertexChannelsInfo> declarations;
};

void Submit(GfxDevice& device, int32_t type, uint32_t vertexCount)
{
    device.ImmediateBegin(type);
    // Position x carries the vertex index, so the first x of a draw tells where in the submission
    // it began.
    for (uint32_t i = 0; i < vertexCount; ++i)
        device.ImmediateVertex(float(i), 0.0f, 0.0f);
    device.ImmediateEnd();
}

TEST(ImmediateMode, ChunksPerPrimitiveType)
{
    struct Case
    {
        const char* what;
        int32_t type;
        uint32_t vertices;
        std::vector<size_t> drawnCounts;
        // Position x of the first vertex of each draw.
        std::vector<float> firstX;
    };
    // A triangle strip of 770 draws 768, then 2 repeated and 2 new vertices, starting at 766. A
    // line strip of 1,000 repeats one vertex: 232 + 1 = 233, starting at 767. At exactly 768 no
    // second draw may follow with just the repeated vertex. Lists repeat nothing, as 768 is
    // divisible by 2, 3 and 4 and no primitive gets cut.
    const Case cases[] = {
        {"strip over a chunk", kPrimitiveTriangleStrip, 770, {768, 4}, {0, 766}},
        {"line strip over a chunk", kPrimitiveLineStrip, 1000, {768, 233}, {0, 767}},
        {"line strip filling a chunk", kPrimitiveLineStrip, 768, {768}, {0}},
        {"1,000 lines", kPrimitiveLines, 2000, {768, 768, 464}, {0, 768, 1536}},
        {"triangles", kPrimitiveTriangles, 6, {6}, {0}},
        {"one strip vertex", kPrimitiveTriangleStrip, 1, {}, {}},
        {"empty line strip", kPrimitiveLineStrip, 0, {}, {}},
        {"two points", kPrimitivePoints, 2, {2}, {0}},
    };
    for (const Case& test : cases)
    {
        ImmediateTestDevice device;
        Submit(device, test.type, test.vertices);
        // Asserted first, because the loop indexes both expectation lists by the number of draws.
        ASSERT_EQ(device.draws.size(), test.drawnCounts.size()) << test.what;
        for (size_t i = 0; i < device.draws.size(); ++i)
        {
            EXPECT_EQ(device.draws[i].topology, test.type) << test.what;
            EXPECT_EQ(device.draws[i].vertices.size(), test.drawnCounts[i]) << test.what << " " << i;
            EXPECT_EQ(device.draws[i].vertices[0].position[0], test.firstX[i]) << test.what << " " << i;
        }
        EXPECT_FALSE(device.GetImmediateModeState().IsOpen()) << test.what;
    }
}

TEST(ImmediateMode, StripContinuesFromItsLastTwoVertices)
{
    ImmediateTestDevice device;
    Submit(device, kPrimitiveTriangleStrip, 770);
    ASSERT_EQ(device.draws.size(), 2u);
    const std::vector<ImmediateVertexData>& second = device.draws[1].vertices;
    // Vertices 766 and 767 appear in both draws, so the triangles across the border aren't lost.
    // The restart at an even index also keeps the alternating winding of the strip in step.
    const float expected[] = {766, 767, 768, 769};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(second[i].position[0], expected[i]) << i;
}

TEST(ImmediateMode, CurrentAttributesAreWrittenWithEachVertex)
{
    ImmediateTestDevice device;
    device.ImmediateBegin(kPrimitiveTriangles);
    device.ImmediateNormal(0, 1, 0);
    device.ImmediateColor(0.5f, 0.25f, 0.125f, 1);
    // Sets all texture coordinates at once, so it has to come before the calls for single units,
    // which then replace their own: texCoords[2] ends as 1, 2, 3 while texCoords[3] keeps 7, 8, 9.
    device.ImmediateTexCoordAll(7, 8, 9);
    device.ImmediateTexCoord(2, 1, 2, 3);
    device.ImmediateTexCoord(4, 5, 5, 5);
    device.ImmediateVertex(1, 2, 3);
    // Changes the colour for the vertices that follow; the one already submitted keeps 0.5, 0.25,
    // 0.125.
    device.ImmediateColor(0, 0, 0, 0);
    device.ImmediateVertex(4, 5, 6);
    device.ImmediateVertex(7, 8, 9);
    device.ImmediateEnd();
    ASSERT_EQ(device.draws.size(), 1u);
    const ImmediateVertexData& first = device.draws[0].vertices[0];
    const ImmediateVertexData& last = device.draws[0].vertices[2];
    EXPECT_EQ(first.position[2], 3.0f);
    EXPECT_EQ(first.normal[1], 1.0f);
    EXPECT_EQ(first.color[1], 0.25f);
    EXPECT_EQ(first.texCoords[0][0], 7.0f);
    EXPECT_EQ(first.texCoords[2][2], 3.0f);
    EXPECT_EQ(first.texCoords[3][0], 7.0f);
    EXPECT_EQ(last.color[3], 0.0f);
    EXPECT_EQ(last.position[0], 7.0f);

    // A new primitive starts from position 0, normal 0, white and texture coordinates 0.
    device.ImmediateBegin(kPrimitivePoints);
    device.ImmediateVertex(1, 1, 1);
    device.ImmediateEnd();
    const ImmediateVertexData& reset = device.draws[1].vertices[0];
    EXPECT_EQ(reset.normal[1], 0.0f);
    EXPECT_EQ(reset.color[0], 1.0f);
    EXPECT_EQ(reset.texCoords[2][2], 0.0f);

    // Every channel of the immediate vertex reaches the declaration.
    EXPECT_EQ(device.declarations.back(), ImmediateModeState::GetImmediateChannels());
}

TEST(ImmediateMode, BeginTwiceKeepsTheFirstPrimitive)
{
    ImmediateTestDevice device;
    device.ImmediateBegin(kPrimitiveLines);
    // The second Begin is ignored while a primitive is open, so the two vertices below still form
    // one line.
    device.ImmediateBegin(kPrimitiveTriangles);
    EXPECT_EQ(device.GetImmediateModeState().GetPrimitiveType(), kPrimitiveLines);
    device.ImmediateVertex(0, 0, 0);
    device.ImmediateVertex(1, 0, 0);
    device.ImmediateEnd();
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].topology, kPrimitiveLines);
}

TEST(ImmediateMode, FailuresDrawNothing)
{
    ImmediateTestDevice device;
    device.shaderActive = false;
    {
        // The capture sits in its own block so that it ends before the next steps submit more
        // vertices.
        LogCapture log;
        Submit(device, kPrimitiveTriangles, 3);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].message, "GL.End requires material.SetPass before!");
        EXPECT_EQ(log.entries()[0].mode & kLogError, kLogError);
    }
    EXPECT_TRUE(device.draws.empty());
    // The failed End must still close the primitive, or the next Begin would be ignored as a
    // second one.
    EXPECT_FALSE(device.GetImmediateModeState().IsOpen());

    // Ready for the next primitive once a pass is active.
    device.shaderActive = true;
    Submit(device, kPrimitiveTriangles, 3);
    EXPECT_EQ(device.draws.size(), 1u);

    // No chunk: the vertices are dropped silently.
    device.failLocks = true;
    LogCapture log;
    Submit(device, kPrimitiveTriangles, 3);
    // The count stays at the 1 from the successful draw above. Unlike the missing pass, the failed
    // lock leaves no log entry.
    EXPECT_EQ(device.draws.size(), 1u);
    EXPECT_TRUE(log.entries().empty());
}

TEST(ImmediateMode, PrimitiveCounts)
{
    struct Case
    {
        int32_t type;
        uint32_t vertices;
        uint32_t primitives;
    };
    // Lists drop an incomplete rest: 7 / 3 gives 2 triangles and 9 / 4 gives 2 quads. Strips give
    // vertices minus 2 or minus 1, and must stop at 0 instead of wrapping around the unsigned
    // count for 1 or 0 vertices. An unknown type such as 9 has no primitives.
    const Case cases[] = {{kPrimitiveTriangles, 7, 2}, {kPrimitiveTriangleStrip, 1, 0}, {kPrimitiveTriangleStrip, 5, 3}, {kPrimitiveQuads, 9, 2},
                          {kPrimitiveLines, 5, 2},     {kPrimitiveLineStrip, 0, 0},     {kPrimitiveLineStrip, 4, 3},     {kPrimitivePoints, 3, 3},
                          {9, 30, 0}};
    for (const Case& test : cases)
        EXPECT_EQ(ImmediatePrimitiveCount(test.type, test.vertices), test.primitives) << test.type << " " << test.vertices;
}
}  // namespace
