// The stored form of sub-meshes, the strip flag of the first version, and the
// checks of loaded index data.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/IndexRange.h"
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
        // The version is recorded along with the fields, so a reader that is given this layout can
        // tell it from the current one and convert the flag.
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

// Covers both directions of the stored form: a current sub-mesh goes through a plain write and
// read, then an old one is written and read back through its type tree, which is the path that
// converts. Quads and a base vertex of 2 are used in the first half so that a field left at zero
// or read from the wrong place shows up.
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
    // Six 32-bit fields take 24 bytes and the box takes six floats, another 24. A plain binary
    // read has no type tree to consult, so a change of this size or of the field order breaks data
    // already written.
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
    // The root node is opened by hand under the type name "SubMesh", so the tree describes the old
    // fields as the type the reader below is asked for.
    builder.BeginTransfer("Base", "SubMesh", &old, kNoTransferFlags);
    old.Transfer(builder);
    builder.EndTransfer();
    SubMesh upgraded;
    MemoryCacheReader cacher(oldBytes.data(), oldBytes.size());
    SafeBinaryRead reader;
    // The old form is also 48 bytes long, so length cannot tell the two apart. The tree supplies
    // the names and the version, and the reader matches fields through it.
    reader.BeginReading(cacher, 0, oldBytes.size(), tree);
    SerializeTraits<SubMesh>::Transfer(upgraded, reader);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(upgraded.topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(upgraded.firstByte, 4u);
    EXPECT_EQ(upgraded.vertexCount, 3u);
}

// Each case starts from the same valid quad and changes one thing, so a refusal can be put down to
// that change. The valid quad is checked first, because a check that refused everything would
// otherwise pass every case.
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
    // The quad has 12 index bytes and vertices 0 to 3. Read as 32 bits, six indices need 24 bytes;
    // starting at byte 2, they end at 14. A count of 0x80000001 doubled wraps to 2 in 32 bits, so
    // the size must be computed wider. Bytes 1 to 4 fit the data and fail on alignment alone. A
    // base vertex of 1 turns index 3 into 4, and byte 10 is the low byte of the last index.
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
        // The data is rebuilt for every case so that an earlier change cannot cause a later
        // refusal.
        SharedMeshData data(MemLabelIdentifier::VertexData);
        sound(data);
        c.breakIt(data);
        EXPECT_NE(CheckLoadedIndexData(data), nullptr) << c.name;
    }
}

// Sub-meshes may overlap: runs at and across block edges find an index past the
// vertices wherever it lies in them, and nowhere else.
TEST(SubMeshTransfer, OverlappingSubMeshesFindEveryIndexPastTheVertices)
{
    constexpr uint32_t kIndexCount = 5000;
    struct Case
    {
        uint32_t first, count, badIndexAt;
        bool refused;
    };
    // A case is refused exactly when first <= badIndexAt < first + count. For 1024 + 1024 the last
    // covered index is 2047, so 2048 passes; for 100 + 4096 it is 4195.
    const Case cases[] = {
        {0, kIndexCount, kIndexCount - 1, true}, {1024, 1024, 2047, true}, {1024, 1024, 2048, false}, {1024, 1024, 1023, false},
        {1000, 3000, 1000, true},                {1000, 3000, 3999, true}, {1000, 3000, 2500, true},  {1000, 3000, 4000, false},
        {1000, 3000, 999, false},                {10, 20, 15, true},       {10, 20, 30, false},       {100, 4096, 4195, true},
    };
    for (const Case& c : cases)
    {
        SharedMeshData data(MemLabelIdentifier::VertexData);
        data.m_VertexData.Resize(4, ChannelBit(kVertexAttributePosition), 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
        data.m_IndexBuffer.resize_initialized(kIndexCount * 2, 0);
        // Vertices run from 0 to 3, so 4 is the smallest index that must be refused. The rest of
        // the buffer is zero and therefore valid.
        const uint16_t bad = 4;
        std::memcpy(data.m_IndexBuffer.data() + 2 * c.badIndexAt, &bad, 2);
        // A one-index sub-mesh goes in ahead of the run. No case puts the bad index at position 0,
        // so a refusal can come only from the run.
        SubMesh first;
        first.indexCount = 1;
        first.vertexCount = 4;
        SubMesh run = first;
        run.firstByte = 2 * c.first;
        run.indexCount = c.count;
        data.m_SubMeshes.push_back(first);
        data.m_SubMeshes.push_back(run);
        EXPECT_EQ(CheckLoadedIndexData(data) != nullptr, c.refused) << c.first << " + " << c.count << ", bad index at " << c.badIndexAt;
    }
}

// Thousands of sub-meshes over one index buffer, as a few megabytes of file may hold:
// the check reads about as many indices as the data has, not each run in full.
TEST(SubMeshTransfer, ManySubMeshesOverTheSameIndicesAreCheckedInWorkOfTheDataSize)
{
    constexpr uint32_t kIndexCount = 1 << 16;
    constexpr uint32_t kSubMeshCount = 4000;
    SharedMeshData data(MemLabelIdentifier::VertexData);
    data.m_VertexData.Resize(1000, ChannelBit(kVertexAttributePosition), 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    data.m_IndexBuffer.resize_initialized(kIndexCount * 2, 0);
    for (uint32_t i = 0; i < kIndexCount; ++i)
    {
        const uint16_t index = static_cast<uint16_t>(i % 1000);
        std::memcpy(data.m_IndexBuffer.data() + 2 * i, &index, 2);
    }
    for (uint32_t s = 0; s < kSubMeshCount; ++s)
    {
        SubMesh subMesh;
        // Starts vary from index 0 to 6, so the runs overlap almost wholly without being
        // identical. Each covers 65520 indices and the furthest ends before index 65526, leaving
        // the tail of the buffer unused.
        subMesh.firstByte = 2 * (s % 7);
        subMesh.indexCount = kIndexCount - 16;
        subMesh.vertexCount = 1000;
        data.m_SubMeshes.push_back(subMesh);
    }
    // The counter keeps running across checks, so only the difference belongs to this call.
    const uint64_t before = IndicesRangedOnThisThread();
    EXPECT_EQ(CheckLoadedIndexData(data), nullptr);
    const uint64_t read = IndicesRangedOnThisThread() - before;
    // Reading every run in full would take 4000 * 65520, about 262 million indices. The bound is
    // 131072 + 8192000, about 8.3 million: two passes over the data plus 2048 indices for each
    // sub-mesh.
    EXPECT_LE(read, 2 * uint64_t(kIndexCount) + uint64_t(kSubMeshCount) * 2048);
    // A last sub-mesh over an index past the vertices is still found.
    const uint16_t bad = 1000;
    // The bad index sits at position 65535, which no run reaches yet, so the data must still pass.
    std::memcpy(data.m_IndexBuffer.data() + 2 * (kIndexCount - 1), &bad, 2);
    EXPECT_EQ(CheckLoadedIndexData(data), nullptr);
    data.m_SubMeshes.back().indexCount = kIndexCount;
    // The last sub-mesh started at index 2. With the full count it would run two indices past the
    // buffer and be refused for its range, so it is moved to 0 to make the bad index the only
    // cause.
    data.m_SubMeshes.back().firstByte = 0;
    EXPECT_NE(CheckLoadedIndexData(data), nullptr);
}
