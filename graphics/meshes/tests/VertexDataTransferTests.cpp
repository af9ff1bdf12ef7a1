// The stored form of vertex data: both read passes, the upgrades of older
// layouts, and stored records that cannot describe their block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexDataTransfer.h"
#include "graphics/meshes/tests/MeshTestSupport.h"
#include "graphics/meshes/tests/StoredMesh.h"
#include "graphics/textures/tests/ClaimedBlockReads.h"
#include "sdk/tests/HeapWatch.h"

namespace
{
// Vertex data as an older or forged file stores it.
struct StoredVertexData
{
    // Selects how the data is interpreted on reading; 3 is the version that VertexData itself
    // declares, as the type tree test checks.
    int32_t version = 3;
    uint32_t m_VertexCount = 0;
    // Writes one mask of channel bits in place of the channel records, as the first version's test
    // needs.
    bool bitsOnly = false;
    uint32_t m_CurrentChannels = 0;
    dynamic_array<ChannelInfo> m_Channels;
    dynamic_array<uint8_t> bytes;

    // The order of the fields is the order of the bytes, so it has to match what VertexData reads:
    // count, channels, alignment, byte count, data. Versions and fields can be set freely here,
    // which lets tests store records that VertexData would not produce.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        TRANSFER(m_VertexCount);
        if (bitsOnly)
            TRANSFER(m_CurrentChannels);
        else
            TRANSFER(m_Channels);
        transfer.Align();
        // The stored count is the true length of the bytes. Tests that need a larger claim change
        // it in the written bytes afterwards.
        uint32_t size = static_cast<uint32_t>(bytes.size());
        transfer.TransferTypeless(&size, "m_DataSize");
        transfer.TransferTypelessData(size, bytes.data());
    }
};

// Works for StoredVertexData and for VertexData itself, since both are written through their
// Transfer method.
template<class Stored>
dynamic_array<uint8_t> WriteStreamed(Stored& stored)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite write;
    write.BeginWriting(cacher);
    stored.Transfer(write);
    // A value is returned, so a failed write is recorded without ending the test.
    EXPECT_TRUE(write.EndWriting());
    return bytes;
}

// Describes the fields that this object writes, including its version and its choice between bits
// and records. The checked read needs this description to find its way through older forms.
template<class Stored>
TypeTree BuildTree(Stored& stored)
{
    TypeTree tree;
    TypeTreeBuilder builder(tree);
    builder.BeginTransfer("Base", "VertexData", &stored, kNoTransferFlags);
    stored.Transfer(builder);
    builder.EndTransfer();
    return tree;
}

// True when the read consumed every byte.
bool ReadStreamed(const dynamic_array<uint8_t>& bytes, VertexData& data)
{
    // No type tree is passed, so the bytes must already be in the current form; older versions go
    // through ReadTypeChecked.
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size());
    data.Transfer(read);
    // A clean read that stops early also counts as false, since whatever followed in the file
    // would then be read from the wrong place.
    return !read.HasError() && read.EndReading() == bytes.size();
}

template<class Stored>
void ReadTypeChecked(Stored& stored, VertexData& data)
{
    // Bytes and tree come from the same object and therefore agree; the difference under test lies
    // between them and the current form of VertexData.
    const dynamic_array<uint8_t> bytes = WriteStreamed(stored);
    const TypeTree tree = BuildTree(stored);
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    SafeBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size(), tree);
    data.Transfer(read);
    EXPECT_FALSE(read.HasError());
    read.EndReading();
}

ChannelInfo Channel(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension) { return ChannelInfo{stream, offset, format, dimension}; }

// Position Float x3 in stream 0, TexCoord0 Float x2 in stream 1, 10 vertices.
void MakeSplitPositionsAndUVs(VertexData& data)
{
    // Moves TexCoord0 alone to stream 1, entry 0x14; the other entries keep their default places.
    VertexStreamsLayout layout = kDefaultVertexStreamsLayout;
    layout.entries[kVertexAttributeTexCoord0] = 0x10 | kVertexAttributeTexCoord0;
    data.Resize(10, ChannelBit(kVertexAttributePosition) | ChannelBit(kVertexAttributeTexCoord0), 0, layout, kDefaultVertexFormats);
    // Gives neighbouring bytes different values. It runs over the whole block, including the gap
    // at bytes 120 to 127 between the streams, so the padding is cleared after it.
    for (uint64_t i = 0; i < data.GetDataSize(); ++i)
        data.GetDataPtr()[i] = static_cast<uint8_t>(i * 7 + 1);
    data.ClearPadding();
}
} // namespace

TEST(VertexDataTransfer, StreamedWriteThenBothReadsKeepLayoutAndBytes)
{
    VertexData written;
    MakeSplitPositionsAndUVs(written);
    const dynamic_array<uint8_t> bytes = WriteStreamed(written);
    // Count, 14 records (absent channels too), byte count and 208 data bytes.
    ASSERT_EQ(bytes.size(), 4u + 4u + 14u * 4u + 4u + 208u);
    uint32_t recordCount = 0;
    // The first four bytes are the vertex count, so the record count starts at byte 4. It is
    // copied out rather than read through a cast pointer.
    std::memcpy(&recordCount, bytes.data() + 4, 4);
    EXPECT_EQ(recordCount, 14u);

    VertexData streamed;
    ASSERT_TRUE(ReadStreamed(bytes, streamed));
    VertexData checked;
    {
        const TypeTree tree = BuildTree(written);
        MemoryCacheReader cacher(bytes.data(), bytes.size());
        SafeBinaryRead read;
        read.BeginReading(cacher, 0, bytes.size(), tree);
        checked.Transfer(read);
        ASSERT_FALSE(read.HasError());
    }
    // Both ways of reading must give the same result, so they share one set of checks.
    for (VertexData* read : {&streamed, &checked})
    {
        EXPECT_EQ(read->GetReadFailure(), nullptr);
        EXPECT_TRUE(read->GetChannels() == written.GetChannels());
        // Stream offsets are not among the stored fields; this one is worked out again from count
        // and stride, 10 * 12 rounded up to 128.
        EXPECT_EQ(read->GetStream(1).offset, 128u);
        ASSERT_EQ(read->GetDataSize(), 208u);
        EXPECT_EQ(std::memcmp(read->GetDataPtr(), written.GetDataPtr(), 208), 0);
    }
}

TEST(VertexDataTransfer, TypeTreeDeclaresTheStoredFields)
{
    VertexData data;
    const TypeTree tree = BuildTree(data);
    EXPECT_EQ(tree.Node(0).m_Version, 3);
    // Node 0 is the root, whose version was checked above, so the fields start at 1. They are
    // listed parent before children.
    std::vector<std::string> fields;
    for (size_t i = 1; i < tree.NodeCount(); ++i)
        fields.push_back(std::string(tree.FieldName(i)) + ":" + tree.TypeName(i));
    // These names and types belong to the stored form: StoredVertexData writes the same field
    // names, and renaming one would part the reader from existing data.
    const std::vector<std::string> expected = {
        "m_VertexCount:unsigned int", "m_Channels:vector", "Array:Array", "size:int", "data:ChannelInfo", "stream:UInt8",
        "offset:UInt8", "format:UInt8", "dimension:UInt8", "m_DataSize:TypelessData", "size:int", "data:UInt8",
    };
    EXPECT_EQ(fields, expected);
}

TEST(VertexDataTransfer, ChannelBitsOfTheFirstVersionBecomeDefaultChannels)
{
    // Interleaved Position, Normal, Color, TexCoord0, TexCoord1, Tangent: 60 bytes a vertex.
    StoredVertexData stored;
    stored.version = 1;
    stored.bitsOnly = true;
    // Six bits for the six channels in their old order, in which Tangent comes last, at bit 5.
    stored.m_CurrentChannels = 0x3F;
    stored.m_VertexCount = 2;
    // Two vertices of 12 + 12 + 4 + 8 + 8 + 16 = 60 bytes.
    stored.bytes.resize(120);
    // Each byte holds its own index, so a value copied from a wrong place cannot match by chance.
    for (size_t i = 0; i < stored.bytes.size(); ++i)
        stored.bytes[i] = static_cast<uint8_t>(i);

    VertexData data;
    ReadTypeChecked(stored, data);
    ASSERT_EQ(data.GetReadFailure(), nullptr);
    // The mask reads 0x3F again, but its bits now follow the current numbering, where Tangent is 2
    // and Color, TexCoord0 and TexCoord1 are 3 to 5.
    EXPECT_EQ(data.GetChannelMask(), 0x3Fu);
    struct Expected { int32_t channel; uint16_t word; uint32_t storedOffset; };
    // storedOffset is the place in the old 60-byte vertex. Tangent sits at 44, behind the uvs,
    // although its channel number now comes before theirs.
    const Expected table[] = {
        {kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat, 3), 0},
        {kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatFloat, 3), 12},
        {kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatUNorm8, 4), 24},
        {kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat, 2), 28},
        {kVertexAttributeTexCoord1, MakeVertexFormatWord(kVertexFormatFloat, 2), 36},
        {kVertexAttributeTangent, MakeVertexFormatWord(kVertexFormatFloat, 4), 44},
    };
    for (const Expected& row : table)
    {
        const ChannelInfo& info = data.GetChannel(row.channel);
        EXPECT_EQ(info.stream, 0) << kVertexChannelNames[row.channel];
        EXPECT_EQ(MakeVertexFormatWord(info.format, info.GetDimension()), row.word) << kVertexChannelNames[row.channel];
        // Every channel's values survive the repacking, vertex by vertex.
        for (uint32_t vertex = 0; vertex < 2; ++vertex)
        {
            // The new place is taken from the channel and its stride, because repacking may change
            // offsets. Only the stored side uses the fixed 60-byte step.
            const uint8_t* value = data.GetChannelPtr(row.channel) + vertex * data.GetChannelStride(row.channel);
            EXPECT_EQ(std::memcmp(value, stored.bytes.data() + vertex * 60 + row.storedOffset, info.GetSize()), 0)
                << kVertexChannelNames[row.channel] << " vertex " << vertex;
        }
    }
}

TEST(VertexDataTransfer, OlderRecordsAreRenumbered)
{
    // First version: Tangent stored last, later channels one entry earlier.
    StoredVertexData first;
    first.version = 1;
    first.m_VertexCount = 1;
    // The order is Position, Normal, Color, TexCoord0, TexCoord1, Tangent. Entry 2 becomes channel
    // 3, entry 3 channel 4, entry 4 channel 5, and the empty last entry is Tangent. The vertex
    // ends at 36 + 8 = 44 bytes.
    first.m_Channels = {Channel(0, 0, 0, 3), Channel(0, 12, 0, 3), Channel(0, 24, 2, 1), Channel(0, 28, 0, 2), Channel(0, 36, 0, 2),
                        Channel(0, 0, 0, 0)};
    first.bytes.resize(44);
    VertexData fromFirst;
    ReadTypeChecked(first, fromFirst);
    ASSERT_EQ(fromFirst.GetReadFailure(), nullptr);
    EXPECT_FALSE(fromFirst.HasChannel(kVertexAttributeTangent));
    // The colour was stored with one component and comes back with four; it takes 4 bytes either
    // way, from 24 up to TexCoord0 at 28.
    EXPECT_EQ(fromFirst.GetChannel(kVertexAttributeColor).GetDimension(), 4);
    EXPECT_EQ(fromFirst.GetChannel(kVertexAttributeTexCoord0).offset, 28);
    EXPECT_EQ(fromFirst.GetChannel(kVertexAttributeTexCoord1).offset, 36);

    // Second version: format codes above 2 move down by one.
    StoredVertexData second;
    second.version = 2;
    second.m_VertexCount = 4;
    // Code 5 becomes 4, which is UNorm16. Two components of 2 bytes for four vertices make the 16
    // bytes stored.
    second.m_Channels = {Channel(0, 0, 5, 2)};
    second.bytes.resize(16);
    VertexData fromSecond;
    ReadTypeChecked(second, fromSecond);
    ASSERT_EQ(fromSecond.GetReadFailure(), nullptr);
    EXPECT_EQ(fromSecond.GetChannel(kVertexAttributePosition).format, kVertexFormatUNorm16);
    EXPECT_EQ(fromSecond.GetDataSize(), 16u);
}

TEST(VertexDataTransfer, UnsoundRecordsOrShortBlocksLeaveTheDataEmpty)
{
    struct Case { const char* name; ChannelInfo channel; uint32_t vertexCount; size_t byteCount; };
    // Each row breaks one rule. Streams run from 0 to 3 and formats from 0 to 11. A record with no
    // components but offset 4 is not an absent channel. Five components get the 40 bytes they
    // would need, so the count itself is what is refused. In 0x53 the high 5 is the alternative
    // count. In the last row three vertices need 36 bytes and 24 are stored.
    const Case cases[] = {
        {"stream past the four", Channel(4, 0, 0, 3), 2, 24},
        {"format past the twelve", Channel(0, 0, 12, 3), 2, 24},
        {"no components", Channel(0, 4, 0, 0), 2, 24},
        {"five components", Channel(0, 0, 0, 5), 2, 40},
        {"alternative count of five", Channel(0, 0, 0, 0x53), 2, 24},
        {"offset past the vertex", Channel(0, 200, 0, 3), 2, 24},
        {"fewer bytes than vertices", Channel(0, 0, 0, 3), 3, 24},
    };
    for (const Case& test : cases)
    {
        StoredVertexData stored;
        stored.m_VertexCount = test.vertexCount;
        stored.m_Channels = {test.channel};
        stored.bytes.resize(test.byteCount);
        const dynamic_array<uint8_t> bytes = WriteStreamed(stored);

        VertexData streamed;
        // This target already holds a block, so the checks below also show that a refused read
        // clears earlier contents.
        MakeSplitPositionsAndUVs(streamed);
        // The read itself succeeds and uses up the bytes, so data stored behind the block would
        // still be found. The refusal is reported through GetReadFailure.
        EXPECT_TRUE(ReadStreamed(bytes, streamed)) << test.name;
        VertexData checked;
        ReadTypeChecked(stored, checked);
        for (VertexData* data : {&streamed, &checked})
        {
            EXPECT_NE(data->GetReadFailure(), nullptr) << test.name;
            EXPECT_EQ(data->GetChannelMask(), 0u) << test.name;
            EXPECT_EQ(data->GetVertexCount(), 0u) << test.name;
            EXPECT_EQ(data->GetDataPtr(), nullptr) << test.name;
        }
    }
}

namespace
{
// Reads `data` from the whole claimed length of `source`, checked against `tree` when given;
// whether the read failed.
bool ReadFromSource(CacheReaderBase& source, size_t length, const TypeTree* tree, VertexData& data)
{
    // The checked read needs the tree; without one the streamed read takes the bytes as being in
    // the current form.
    if (tree != nullptr)
    {
        SafeBinaryRead read;
        read.BeginReading(source, 0, length, *tree);
        data.Transfer(read);
        // The error state is taken while the read is still open, before EndReading finishes it.
        const bool failed = read.HasError();
        read.EndReading();
        return failed;
    }
    StreamedBinaryRead read;
    read.BeginReading(source, 0, length);
    data.Transfer(read);
    const bool failed = read.HasError();
    read.EndReading();
    return failed;
}
} // namespace

// A block whose bytes are claimed but never arrive fails to read, leaving the data
// empty and holding about what arrived rather than the block the claim asks for.
TEST(VertexDataTransfer, BlocksPastTheDeliveredBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    // Positions Float x3; each claim about 256 MB.
    const uint32_t claimed = 12u * 22369621u;
    struct Case
    {
        const char* what;
        uint32_t vertexCount;
    };
    // The second row needs 12 bytes for its vertex but claims the same large block, so a limit
    // based on the vertex count alone would not cover both.
    const Case cases[] = {
        {"vertices filling the claim", claimed / 12u},
        {"one vertex in a larger block", 1},
    };
    for (const Case& c : cases)
    {
        StoredVertexData stored;
        stored.m_VertexCount = c.vertexCount;
        stored.m_Channels = {Channel(0, 0, kVertexFormatFloat, 3)};
        // A marker in place of the vertices: the stored count before it becomes the claim.
        for (uint8_t i = 0; i < 16; ++i)
            stored.bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
        // The tree describes fields and not lengths, so it still fits after the claim is changed.
        const TypeTree tree = BuildTree(stored);
        dynamic_array<uint8_t> bytes = WriteStreamed(stored);
        const std::vector<uint8_t> marker(stored.bytes.begin(), stored.bytes.end());
        // Finds the marker in the bytes and turns the count before it into the claim. The result
        // is the length the source is then said to have; 0 means that it did not work.
        const size_t claimedLength = ClaimPastTheBytes(bytes, marker, claimed);
        ASSERT_NE(claimedLength, 0u) << c.what;
        for (const bool checked : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.what << (checked ? ", checked read" : ", streamed read"));
            // Each read gets a fresh source and fresh data, so the second starts from the
            // beginning.
            FirstBlockOnlySource source(bytes, claimedLength);
            VertexData data;
            ASSERT_TRUE(HeapWatch::Start());
            const bool failed = ReadFromSource(source, claimedLength, checked ? &tree : nullptr, data);
            HeapWatch::Stop();
            EXPECT_TRUE(failed);
            // The limit is 16 MiB against a claim of about 256 MiB, which leaves room for reading
            // in pieces but not for the whole block.
            EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
            // Here the read reports an error and the data also names its failure, unlike unsound
            // records, where the read itself succeeds.
            EXPECT_NE(data.GetReadFailure(), nullptr);
            EXPECT_EQ(data.GetVertexCount(), 0u);
            EXPECT_EQ(data.GetChannelMask(), 0u);
            EXPECT_EQ(data.GetDataPtr(), nullptr);
        }
    }
}

// Blocks of several megabytes, delivered whole, read back byte for byte at their
// stored size, with the zero tail past them that vector loads rely on.
TEST(VertexDataTransfer, BlocksOfSeveralMegabytesReadBackWhole)
{
    struct Case
    {
        const char* what;
        uint32_t vertexCount;
        size_t byteCount;
    };
    // 262144 * 12 is exactly 3 MiB, so three more vertices take the first block 36 bytes past it.
    // The second is 2.5 MiB and 7 bytes, an odd length of which its three vertices need just 36
    // bytes.
    const Case cases[] = {
        {"vertices filling the block", 262147, 262147u * 12u},
        {"a block larger than its vertices", 3, (size_t(5) << 20) / 2 + 7},
    };
    for (const Case& c : cases)
    {
        StoredVertexData stored;
        stored.m_VertexCount = c.vertexCount;
        stored.m_Channels = {Channel(0, 0, kVertexFormatFloat, 3)};
        // The loop below writes each of these bytes, so clearing them first would be wasted.
        stored.bytes.resize_uninitialized(c.byteCount);
        // i * 13 repeats every 256 bytes; adding i >> 20 shifts the pattern by one for each
        // megabyte, so pieces stored a megabyte off do not compare equal.
        for (size_t i = 0; i < c.byteCount; ++i)
            stored.bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 20) + 5);
        const dynamic_array<uint8_t> bytes = WriteStreamed(stored);
        VertexData streamed;
        EXPECT_TRUE(ReadStreamed(bytes, streamed)) << c.what;
        VertexData checked;
        ReadTypeChecked(stored, checked);
        for (VertexData* data : {&streamed, &checked})
        {
            SCOPED_TRACE(testing::Message() << c.what << (data == &checked ? ", checked read" : ", streamed read"));
            EXPECT_EQ(data->GetReadFailure(), nullptr);
            EXPECT_EQ(data->GetVertexCount(), c.vertexCount);
            // The size stays the stored byte count even when the vertices need less: 2621447 for
            // the second row and not 36.
            ASSERT_EQ(data->GetDataSize(), c.byteCount);
            ASSERT_NE(data->GetDataPtr(), nullptr);
            // The block starts at a multiple of 32 bytes.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data->GetDataPtr()) % 32, 0u);
            EXPECT_EQ(std::memcmp(data->GetDataPtr(), stored.bytes.data(), c.byteCount), 0);
            const uint8_t zeros[kVertexDataTailPadding] = {};
            // The tail begins directly behind the last stored byte, even where that is not an
            // aligned address.
            EXPECT_EQ(std::memcmp(data->GetDataPtr() + c.byteCount, zeros, kVertexDataTailPadding), 0);
        }
    }
}

// A mesh whose vertex block is claimed but never arrives fails to read, holding
// about what arrived rather than the block its data claims.
TEST_F(MeshTest, MeshesPastTheDeliveredVertexBytesHoldNoMoreThanWasRead)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    StoredMesh stored = MakeStoredQuad();
    // A marker in place of the vertices: the stored count before it becomes the claim.
    stored.m_VertexData.bytes.clear();
    // Sixteen bytes with a pattern of their own, so that the search for the marker finds the
    // vertex block among the mesh's other data.
    for (uint8_t i = 0; i < 16; ++i)
        stored.m_VertexData.bytes.push_back(static_cast<uint8_t>(i * 41 + 3));
    TypeTree tree;
    // Writes the mesh and fills in the tree for the checked read in one call.
    dynamic_array<uint8_t> bytes = WriteStoredMesh(stored, tree);
    const std::vector<uint8_t> marker(stored.m_VertexData.bytes.begin(), stored.m_VertexData.bytes.end());
    // The claim is 256 MiB, while the bytes hold nothing but the marker for the vertices.
    const size_t claimedLength = ClaimPastTheBytes(bytes, marker, 256u << 20);
    ASSERT_NE(claimedLength, 0u);
    for (const bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        FirstBlockOnlySource source(bytes, claimedLength);
        // The mesh is made before the watch starts, so its own memory does not count towards the
        // peak.
        Mesh& mesh = NewMesh();
        ASSERT_TRUE(HeapWatch::Start());
        const bool failed = ReadFails(mesh, source, claimedLength, checked ? &tree : nullptr);
        HeapWatch::Stop();
        EXPECT_TRUE(failed);
        // The same 16 MiB limit as for vertex data alone, now with the rest of the mesh read as
        // well.
        EXPECT_LT(HeapWatch::Peak(), int64_t(16) << 20);
    }
}
