// The stored form of sub-meshes, the strip flag of the first version, and the
// checks of loaded index data.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/SubMeshTransfer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// A sub-mesh of the first version: a strip flag instead of the topology.
struct FirstVersionSubMesh
{
    uint32_t firstByte = 4;
    uint32_t indexCount = 3;
    uint32_t isTriStrip = 1;
    uint32_t baseVertex = 0, firstVertex = 0, vertexCount = 3;
    AABB localAABB;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        TRANSFER(firstByte);
        TRANSFER(indexCount);
        TRANSFER(isTriStrip);
        TRANSFER(baseVertex);
        TRANSFER(firstVertex);
        TRANSFER(vertexCount);
        TRANSFER(localAABB);
    }
};
} // namespace

TEST(SubMeshTransfer, StoredAsFortyEightBytesAndUpgradedFromStripFlags)
{
    SubMesh written;
    written.firstByte = 12;
    written.indexCount = 6;
    written.topology = kPrimitiveQuads;
    written.baseVertex = 2;
    written.localAABB = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    dynamic_array<uint8_t> bytes;
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite write;
        write.BeginWriting(cacher);
        write.Transfer(written, "subMesh");
        ASSERT_TRUE(write.EndWriting());
    }
    ASSERT_EQ(bytes.size(), 48u);
    SubMesh read;
    {
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        StreamedBinaryRead reader;
        reader.BeginReading(cacher, 0, bytes.size());
        reader.Transfer(read, "subMesh");
    }
    EXPECT_EQ(read.topology, kPrimitiveQuads);
    EXPECT_EQ(read.baseVertex, 2u);
    EXPECT_TRUE(read.localAABB == written.localAABB);

    FirstVersionSubMesh old;
    dynamic_array<uint8_t> oldBytes;
    {
        MemoryCacheWriter cacher(oldBytes);
        StreamedBinaryWrite write;
        write.BeginWriting(cacher);
        old.Transfer(write);
        ASSERT_TRUE(write.EndWriting());
    }
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "SubMesh", &old, kNoTransferFlags);
    old.Transfer(builder);
    builder.EndTransfer();
    SubMesh upgraded;
    MemoryCacheReader cacher(oldBytes.data(), oldBytes.size());
    SafeBinaryRead reader;
    reader.BeginReading(cacher, 0, oldBytes.size(), tree);
    SerializeTraits<SubMesh>::Transfer(upgraded, reader);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(upgraded.topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(upgraded.firstByte, 4u);
    EXPECT_EQ(upgraded.vertexCount, 3u);
}

TEST(SubMeshTransfer, LoadedIndexDataMustStayInsideTheIndicesAndVertices)
{
    // Four vertices, indices 0 1 2 0 2 3 in 16 bits, one sub-mesh over all of them.
    const auto sound = [](SharedMeshData& data) {
        data.m_VertexData.Resize(4, ChannelBit(kVertexAttributePosition), 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        data.m_IndexBuffer.resize_initialized(sizeof indices, 0);
        std::memcpy(data.m_IndexBuffer.data(), indices, sizeof indices);
        SubMesh subMesh;
        subMesh.indexCount = 6;
        subMesh.vertexCount = 4;
        data.m_SubMeshes.push_back(subMesh);
    };
    struct Case
    {
        const char* name;
        std::function<void(SharedMeshData&)> breakIt;
    };
    const Case cases[] = {
        {"index format 7", [](SharedMeshData& d) { d.m_IndexFormat = 7; }},
        {"32-bit indices over 16-bit data", [](SharedMeshData& d) { d.m_IndexFormat = kIndexFormatUInt32; }},
        {"range past the data", [](SharedMeshData& d) { d.m_SubMeshes[0].firstByte = 2; }},
        {"count that overflows", [](SharedMeshData& d) { d.m_SubMeshes[0].indexCount = 0x80000001u; }},
        {"odd first byte", [](SharedMeshData& d) { d.m_SubMeshes[0].firstByte = 1, d.m_SubMeshes[0].indexCount = 2; }},
        {"base vertex past the vertices", [](SharedMeshData& d) { d.m_SubMeshes[0].baseVertex = 1; }},
        {"vertex range past the vertices", [](SharedMeshData& d) { d.m_SubMeshes[0].vertexCount = 5; }},
        {"index past the vertices", [](SharedMeshData& d) { d.m_IndexBuffer[10] = 4; }},
        {"topology 9", [](SharedMeshData& d) { d.m_SubMeshes[0].topology = 9; }},
    };
    SharedMeshData valid(MemLabelIdentifier::VertexData);
    sound(valid);
    EXPECT_EQ(CheckLoadedIndexData(valid), nullptr);
    for (const Case& c : cases)
    {
        SharedMeshData data(MemLabelIdentifier::VertexData);
        sound(data);
        c.breakIt(data);
        EXPECT_NE(CheckLoadedIndexData(data), nullptr) << c.name;
    }
}
