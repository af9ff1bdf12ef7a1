// The stored form of blend shapes and the check a loaded record must pass.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/BlendShapeDataTransfer.h"

namespace
{
// Two channels over three vertices: "Smile" with frames at 50 and 100, "Blink" with one.
void Fill(BlendShapeData& data)
{
    // The middle vertex does not move, so a frame made from positions alone stores two records,
    // for vertices 0 and 2.
    const std::vector<Vector3f> moves = {{1, 0, 0}, {0, 0, 0}, {0, 2, 0}};
    const std::vector<Vector3f> normals = {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    // Only the last frame gets normals. Its normal for vertex 1 adds the record the positions
    // lack, so the frames hold 2, 2 and 3 records, 7 in all.
    for (int frame = 0; frame < 3; ++frame)
    {
        MeshBlendShape shape;
        AppendBlendShapeFrameVertices(moves.data(), frame == 2 ? normals.data() : nullptr, nullptr, data.vertices, shape, 3);
        data.shapes.push_back(shape);
    }
    // One full weight per frame, in frame order: the first two belong to "Smile" and the last to
    // "Blink".
    for (float weight : {50.0f, 100.0f, 100.0f})
        data.fullWeights.push_back(weight);
    data.channels.resize_initialized(2, MeshBlendShapeChannel());
    // The numbers are the first frame and the frame count, so the channels cover frames 0 to 1 and
    // frame 2 without a gap.
    InitBlendShapeChannel("Smile", 0, 2, data.channels[0]);
    InitBlendShapeChannel("Blink", 2, 1, data.channels[1]);
}

// Writes the streamed form, which carries no type information; a type-checked read of it needs a
// tree built separately.
dynamic_array<uint8_t> Write(BlendShapeData& data)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    write.Transfer(data, "m_Shapes");
    EXPECT_TRUE(write.EndWriting());
    return bytes;
}
} // namespace

// Checks the raw layout first, since two readers and a writer that share one mistake would still
// agree with each other.
TEST(BlendShapeDataTransfer, WrittenAndReadBackByBothPasses)
{
    BlendShapeData written(MemLabelIdentifier::Geometry);
    Fill(written);
    const dynamic_array<uint8_t> bytes = Write(written);
    // The first vertex record: three deltas, then its index.
    uint32_t count = 0, index = 0;
    float x = 0;
    // The vertex count takes bytes 0 to 3 and the first record starts at 4. Its three vectors of
    // three floats take 36 bytes, which puts the index at byte 40.
    std::memcpy(&count, bytes.data(), 4);
    std::memcpy(&x, bytes.data() + 4, 4);
    std::memcpy(&index, bytes.data() + 4 + 36, 4);
    EXPECT_EQ(count, written.vertices.size());
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(index, 0u);

    // The same Transfer that writes the data also describes it here, so the tree matches the order
    // of the bytes.
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "BlendShapeData", &written, kNoTransferFlags);
    SerializeTraits<BlendShapeData>::Transfer(written, builder);
    builder.EndTransfer();

    BlendShapeData streamed(MemLabelIdentifier::Geometry), checked(MemLabelIdentifier::Geometry);
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size());
        read.Transfer(streamed, "m_Shapes");
        // The end position equals the size only if the read consumed every byte, neither stopping
        // early nor running past.
        EXPECT_EQ(read.EndReading(), bytes.size());
    }
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size(), tree);
        // The tree's root is the BlendShapeData itself, so its fields are transferred directly
        // instead of through a named member as in the streamed read.
        SerializeTraits<BlendShapeData>::Transfer(checked, read);
        EXPECT_FALSE(read.HasError());
    }
    for (const BlendShapeData* read : {&streamed, &checked})
    {
        EXPECT_EQ(CheckBlendShapeData(*read, 3), nullptr);
        ASSERT_EQ(read->vertices.size(), written.vertices.size());
        // The second record belongs to vertex 2, because the unmoved vertex 1 was skipped.
        EXPECT_EQ(read->vertices[1].vertex, Vector3f(0, 2, 0));
        ASSERT_EQ(read->shapes.size(), 3u);
        EXPECT_TRUE(read->shapes[2].hasNormals);
        EXPECT_EQ(read->shapes[2].vertexCount, 3u);
        ASSERT_EQ(read->channels.size(), 2u);
        EXPECT_STREQ(read->channels[1].name.c_str(), "Blink");
        EXPECT_EQ(read->channels[1].nameHash, written.channels[1].nameHash);
        EXPECT_EQ(read->channels[0].frameCount, 2);
        EXPECT_EQ(read->fullWeights[1], 100.0f);
    }
}

// Each case breaks one rule of data that is otherwise sound, so a refusal can only come from that
// rule.
TEST(BlendShapeDataTransfer, LoadedRecordsMustStayInsideTheirArrays)
{
    struct Case
    {
        const char* name;
        void (*breakIt)(BlendShapeData&);
        // The size of the mesh the data is checked against. The first case changes no data and
        // passes 2, which leaves the records of vertex 2 pointing past the mesh.
        uint32_t vertexCount;
    };
    const Case cases[] = {
        {"vertex index past the mesh", [](BlendShapeData&) {}, 2},
        {"frame range past the frames", [](BlendShapeData& d) { d.channels[1].frameCount = 2; }, 3},
        {"negative frame index", [](BlendShapeData& d) { d.channels[0].frameIndex = -1; }, 3},
        {"frame vertices past the records", [](BlendShapeData& d) { d.shapes[2].vertexCount = 0xFFFFFFFFu; }, 3},
        {"weights and frames differ", [](BlendShapeData& d) { d.fullWeights.pop_back(); }, 3},
        // A frame added later goes behind the last channel's range, which must end at the last frame.
        {"channels out of frame order",
         [](BlendShapeData& d) {
             // Every frame still has exactly one channel, but the last channel now ends after
             // frame 0 instead of after frame 2.
             InitBlendShapeChannel("Smile", 1, 2, d.channels[0]);
             InitBlendShapeChannel("Blink", 0, 1, d.channels[1]);
         },
         3},
        {"last channel short of the frames", [](BlendShapeData& d) { d.channels[1].frameCount = 0; }, 3},
        {"two channels on one frame", [](BlendShapeData& d) { d.channels[1].frameIndex = 1; }, 3},
        // Each in range and in order, but more of them than the records there are.
        {"two frames over the same records",
         [](BlendShapeData& d) {
             // Frame 2 now uses the two records of frame 1, and dropping two of the seven records
             // leaves five. Every range still fits, but the frames count 2 + 2 + 2 = 6 records, so
             // only the total shows the overlap.
             d.shapes[2].firstVertex = d.shapes[1].firstVertex;
             d.shapes[2].vertexCount = d.shapes[1].vertexCount;
             d.vertices.resize_initialized(d.vertices.size() - 2, BlendShapeVertex());
         },
         3},
    };
    for (const Case& c : cases)
    {
        // Filled anew for each case, so that one break cannot hide behind another.
        BlendShapeData data(MemLabelIdentifier::Geometry);
        Fill(data);
        c.breakIt(data);
        EXPECT_NE(CheckBlendShapeData(data, c.vertexCount), nullptr) << c.name;
    }
}

// All ranges are valid here and only the order is wrong. A weight between two frames is
// interpolated by their distance, as in (75 - 50) / (100 - 50), so equal full weights would divide
// by zero. A NaN compares false with everything and must not slip through.
TEST(BlendShapeDataTransfer, LoadedRecordsMustKeepTheOrderEvaluationReliesOn)
{
    struct Case
    {
        const char* name;
        void (*breakIt)(BlendShapeData&);
    };
    const Case cases[] = {
        {"equal full weights in a channel", [](BlendShapeData& d) { d.fullWeights[1] = 50.0f; }},
        {"falling full weights in a channel", [](BlendShapeData& d) { d.fullWeights[1] = 10.0f; }},
        {"NaN full weight in a channel", [](BlendShapeData& d) { d.fullWeights[1] = std::nanf(""); }},
        {"frame vertices out of index order", [](BlendShapeData& d) { std::swap(d.vertices[0], d.vertices[1]); }},
    };
    BlendShapeData intact(MemLabelIdentifier::Geometry);
    Fill(intact);
    // Shows that the unbroken data passes; otherwise the refusals below would prove nothing.
    ASSERT_EQ(CheckBlendShapeData(intact, 3), nullptr);
    // The swap case exchanges records 0 and 1. Both must belong to the first frame, or the swap
    // would not put that frame's indices out of order.
    ASSERT_GE(intact.shapes[0].vertexCount, 2u);
    for (const Case& c : cases)
    {
        BlendShapeData data(MemLabelIdentifier::Geometry);
        Fill(data);
        c.breakIt(data);
        EXPECT_NE(CheckBlendShapeData(data, 3), nullptr) << c.name;
    }
}
