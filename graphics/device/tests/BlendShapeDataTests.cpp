// The blend-shape frame and channel routines: sparse frames from dense deltas
// and back, and channels named and hashed.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/BlendShapeData.h"

TEST(BlendShapeData, FramesKeepOnlyTheVerticesThatMove)
{
    BlendShapeData data(MemLabelIdentifier::Geometry);
    // Vertex 0 moves, 1 stays below the threshold, 2 has only a normal, 3 only a tangent.
    const std::vector<Vector3f> positions = {{1, 0, 0}, {1e-6f, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const std::vector<Vector3f> normals = {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const std::vector<Vector3f> tangents = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    MeshBlendShape frame;
    AppendBlendShapeFrameVertices(positions.data(), normals.data(), tangents.data(), data.vertices, frame, 4);
    EXPECT_EQ(frame.firstVertex, 0u);
    ASSERT_EQ(frame.vertexCount, 3u);
    EXPECT_EQ(data.vertices[1].index, 2u);
    EXPECT_TRUE(frame.hasNormals);
    EXPECT_TRUE(frame.hasTangents);

    // Nothing above the threshold: an empty frame after the first.
    MeshBlendShape still;
    const std::vector<Vector3f> tiny(4, Vector3f(1e-6f, 1e-6f, 0));
    AppendBlendShapeFrameVertices(tiny.data(), tiny.data(), nullptr, data.vertices, still, 4);
    EXPECT_EQ(still.firstVertex, 3u);
    EXPECT_EQ(still.vertexCount, 0u);
    EXPECT_FALSE(still.hasNormals);

    // Dense again, without the normal output: its normals are ignored.
    std::vector<Vector3f> outPositions(4, Vector3f(7, 7, 7)), outTangents(4, Vector3f(7, 7, 7));
    ExpandBlendShapeFrame(outPositions.data(), nullptr, outTangents.data(), data.vertices, frame, 4);
    EXPECT_EQ(outPositions, (std::vector<Vector3f>{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(outTangents, tangents);
}

TEST(BlendShapeData, ChannelsAreFoundByNameAndByCrc32OfTheName)
{
    BlendShapeData data(MemLabelIdentifier::Geometry);
    data.channels.resize_initialized(3, MeshBlendShapeChannel());
    InitBlendShapeChannel("123456789", 0, 1, data.channels[0]);
    InitBlendShapeChannel("Blink", 1, 2, data.channels[1]);
    InitBlendShapeChannel("Blink", 3, 1, data.channels[2]);
    // The published CRC-32 check value.
    EXPECT_EQ(data.channels[0].nameHash, 0xCBF43926u);
    EXPECT_EQ(data.channels[1].frameCount, 2);

    EXPECT_EQ(FindBlendShapeChannelByName(data, "Blink"), 1);
    EXPECT_EQ(FindBlendShapeChannelByName(data, "blink"), -1);
    EXPECT_EQ(FindBlendShapeChannelByHash(data, 0xCBF43926u), 0);
    EXPECT_EQ(FindBlendShapeChannelByHash(data, data.channels[2].nameHash), 1);
    EXPECT_EQ(FindBlendShapeChannelByHash(data, 0), -1);
    EXPECT_STREQ(GetBlendShapeChannelName(data, 1), "Blink");
    EXPECT_STREQ(GetBlendShapeChannelName(data, 3), "");
    EXPECT_STREQ(GetBlendShapeChannelName(data, -1), "");
}
