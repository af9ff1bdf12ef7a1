// Vertex layouts: stream strides and offsets, the standard-layout flag,
// placement orders, padding and the block operations that keep values.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/meshes/VertexChannelCopy.h"
#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexDataOperations.h"

namespace
{
constexpr uint32_t kPos = ChannelBit(kVertexAttributePosition);
constexpr uint32_t kNormal = ChannelBit(kVertexAttributeNormal);
constexpr uint32_t kTangent = ChannelBit(kVertexAttributeTangent);
constexpr uint32_t kColor = ChannelBit(kVertexAttributeColor);
constexpr uint32_t kUV0 = ChannelBit(kVertexAttributeTexCoord0);
constexpr uint32_t kUV1 = ChannelBit(kVertexAttributeTexCoord1);

// Starts from the default words and replaces the listed ones, so a test names just the channels it
// changes. The channel number is the index of its word.
VertexAttributeFormats Formats(std::initializer_list<std::pair<int32_t, uint16_t>> words)
{
    VertexAttributeFormats formats = kDefaultVertexFormats;
    for (const auto& [channel, word] : words)
        formats.words[channel] = word;
    return formats;
}

// Steps by the stride of the channel's stream, so it works for interleaved and split data alike.
// The data needs an allocated block and the channel must be stored as Float, since the bytes are
// reinterpreted and not converted.
float* FloatAt(VertexData& data, int32_t channel, uint32_t vertex)
{
    return reinterpret_cast<float*>(data.GetChannelPtr(channel) + vertex * data.GetChannelStride(channel));
}
}  // namespace

TEST(VertexDataLayout, EmptyRecord)
{
    // A record without channels or vertices still counts as standard layout, and its size of 0
    // goes with a null block.
    VertexData data;
    EXPECT_TRUE(data.IsStandardLayout());
    EXPECT_EQ(data.GetDataSize(), 0u);
    EXPECT_EQ(data.GetDataPtr(), nullptr);
    EXPECT_EQ(data.GetVertexBufferTarget(), 1u);
    EXPECT_EQ(data.GetIndexBufferTarget(), 2u);
}

TEST(VertexDataLayout, StreamsStridesOffsetsAndPadding)
{
    // Strides are sums of channel sizes: 12 + 12 + 4 + 8 = 36 interleaved, and 12 + 12 + 16 = 40
    // beside 4 + 8 = 12 when split. A later stream starts at the next multiple of 16: 10 * 12 =
    // 120 moves up to 128, while 400 stays. The end is not rounded, so the split block is 400 +
    // 120 = 520 bytes.
    const struct
    {
        const char* name;
        VertexStreamsLayout layout;
        uint32_t mask;
        uint32_t stride[4];
        uint32_t offset[4];
        uint64_t dataSize;
        bool standard;
    } cases[] = {
        {"default interleaved", kDefaultVertexStreamsLayout, kPos | kNormal | kColor | kUV0, {36, 0, 0, 0}, {0, 0, 0, 0}, 360, true},
        {"split", kSplitVertexStreamsLayout, kPos | kNormal | kTangent | kColor | kUV0, {40, 12, 0, 0}, {0, 400, 0, 0}, 520, false},
        {"position and uv0 split", kSplitVertexStreamsLayout, kPos | kUV0, {12, 8, 0, 0}, {0, 128, 0, 0}, 208, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexData data;
        // Resize allocates the block as well as laying it out, whereas SetChannelLayout, used by
        // other tests here, leaves the pointer null.
        data.Resize(10, c.mask, 0, c.layout, kDefaultVertexFormats);
        // Checks the unused streams too: their stride and offset must be 0.
        for (int s = 0; s < 4; ++s)
        {
            EXPECT_EQ(data.GetStream(s).stride, c.stride[s]) << "stream " << s;
            EXPECT_EQ(data.GetStream(s).offset, c.offset[s]) << "stream " << s;
        }
        EXPECT_EQ(data.GetDataSize(), c.dataSize);
        EXPECT_EQ(data.GetChannelMask(), c.mask);
        EXPECT_EQ(data.IsStandardLayout(), c.standard);
        // The loops below read through this pointer, so a null one ends the test. Of these rows
        // just the last has a gap to look at, bytes 120 to 127.
        ASSERT_NE(data.GetDataPtr(), nullptr);
        // Gaps between streams and the 16 bytes behind the block are zero.
        for (uint64_t i = 10 * c.stride[0]; i < (c.offset[1] ? c.offset[1] : 0); ++i)
            EXPECT_EQ(data.GetDataPtr()[i], 0) << "gap byte " << i;
        // The tail padding is not part of GetDataSize(), so the index starts at the reported size
        // and runs beyond it.
        for (size_t i = 0; i < kVertexDataTailPadding; ++i)
            EXPECT_EQ(data.GetDataPtr()[c.dataSize + i], 0);
    }
}

TEST(VertexDataLayout, PositionAndUvInTwoStreamsMatchTheHandComputedBlock)
{
    VertexData data;
    VertexStreamsLayout layout;
    layout.entries[0] = 0x00;
    // The high four bits name the stream and the low four the channel, so 0x14 puts channel 4,
    // TexCoord0, in stream 1.
    layout.entries[1] = 0x14;
    data.SetChannelLayout(10, kPos | kUV0, 0, layout, kDefaultVertexFormats);
    EXPECT_EQ(data.GetStream(0).stride, 12u);
    EXPECT_EQ(data.GetStream(1).stride, 8u);
    // Ten positions end at 10 * 12 = 120, and the next multiple of 16 is 128. Ten uvs of 8 bytes
    // then end the block at 208.
    EXPECT_EQ(data.GetStream(1).offset, 128u);
    EXPECT_EQ(data.GetDataSize(), 208u);
    // The vertex size adds up the strides of both streams, 12 + 8, and leaves out the gap between
    // them.
    EXPECT_EQ(data.GetVertexSize(), 20u);
}

// A block over 4 GB (a script's vertex count times wide streams) places its
// later streams past the earlier ones rather than over them.
TEST(VertexDataLayout, StreamsOfBlocksOver4GBStartAfterTheStreamsBeforeThem)
{
    // With 1 << 29 vertices, positions take 12 * 2^29 = 6 * 2^30 bytes. Cut to 32 bits that would
    // be 2^31, a place inside stream 0. In the last row 12 * 0xFFFFFFFF is 12 short of 12 * 2^32,
    // and rounding up to 16 reaches it exactly.
    const struct
    {
        uint32_t vertexCount;
        uint32_t mask;
        // Rows that name two entries leave the third zero, and the unused third stream is expected
        // at offset 0.
        uint8_t entries[3];
        uint64_t offsets[3];
        uint64_t dataSize;
    } cases[] = {
        {10, kPos | kUV0, {0x00, 0x14}, {0, 128}, 208},
        {1u << 29, kPos | kUV0, {0x00, 0x14}, {0, 6ull << 30}, 10ull << 30},
        {1u << 29, kPos | kNormal | kUV0, {0x00, 0x11, 0x24}, {0, 6ull << 30, 12ull << 30}, 16ull << 30},
        {0xFFFFFFFFu, kPos | kUV0, {0x00, 0x14}, {0, 12ull << 32}, (12ull << 32) + 8ull * 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        VertexData data;
        VertexStreamsLayout layout;
        for (int i = 0; i < 3; ++i)
            layout.entries[i] = c.entries[i];
        // Sets the layout without allocating, which is what lets the test use sizes of many
        // gigabytes; the null pointer is checked below.
        data.SetChannelLayout(c.vertexCount, c.mask, 0, layout, kDefaultVertexFormats);
        for (int32_t s = 0; s < 3; ++s)
            EXPECT_EQ(uint64_t(data.GetStream(s).offset), c.offsets[s]) << c.vertexCount << " stream " << s;
        EXPECT_EQ(data.GetDataSize(), c.dataSize) << c.vertexCount;
        EXPECT_EQ(data.GetDataPtr(), nullptr);
    }
}

TEST(VertexDataLayout, StandardLayoutFlag)
{
    // The rows come in contrasts: a half uv of two components takes 4 bytes and keeps the flag,
    // while three components take 6 bytes and clear it. A Float position keeps it and a half
    // position does not. A one-byte BlendIndices channel makes no difference.
    const struct
    {
        const char* name;
        uint32_t mask;
        VertexAttributeFormats formats;
        bool standard;
    } cases[] = {
        {"position normal tangent", kPos | kNormal | kTangent, kDefaultVertexFormats, true},
        {"half position", kPos, Formats({{kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat16, 4)}}), false},
        {"normal alone at 0", kNormal, kDefaultVertexFormats, true},
        {"uv of 6 bytes", kPos | kUV0, Formats({{kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat16, 3)}}), false},
        {"colour and half uv", kPos | kColor | kUV0, Formats({{kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat16, 2)}}), true},
        {"blend channels are ignored", kPos | ChannelBit(kVertexAttributeBlendIndices),
         Formats({{kVertexAttributeBlendIndices, MakeVertexFormatWord(kVertexFormatUInt8, 1)}}), true},
    };
    for (const auto& c : cases)
    {
        VertexData data;
        // The flag depends on the layout alone, so no block is needed before asking for it.
        data.SetChannelLayout(4, c.mask, 0, kDefaultVertexStreamsLayout, c.formats);
        EXPECT_EQ(data.IsStandardLayout(), c.standard) << c.name;
    }
}

TEST(VertexDataLayout, ZeroComponentFloatAtOriginIsAbsent)
{
    VertexData data;
    // The mask asks for Position, but a Float channel of no components at stream 0, offset 0 reads
    // back as absent. It therefore drops out of the mask and adds nothing to the stride, which
    // leaves three vertices with a size of 0.
    data.SetChannelLayout(3, kPos, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatFloat, 0)}}));
    EXPECT_FALSE(data.GetChannel(kVertexAttributePosition).IsValid());
    EXPECT_EQ(data.GetChannelMask(), 0u);
    EXPECT_EQ(data.GetDataSize(), 0u);
}

TEST(VertexDataLayout, StreamsLayoutReproducesThePlacement)
{
    // Natural order: entry i = (stream << 4) | i.
    VertexData split;
    split.SetChannelLayout(2, kPos | kNormal | kUV0, 0, kSplitVertexStreamsLayout, kDefaultVertexFormats);
    // GetStreamsLayout rebuilds the order from the channel records, so what it returns can be
    // passed back to SetChannelLayout.
    const VertexStreamsLayout natural = split.GetStreamsLayout();
    EXPECT_EQ(natural.entries[0], 0x00);
    EXPECT_EQ(natural.entries[1], 0x01);
    EXPECT_EQ(natural.entries[4], 0x14);
    // There are 14 channels but 16 entries; the last two stay zero.
    EXPECT_EQ(natural.entries[14], 0);

    // Normal placed before Position: sorted by stream and offset, then the absent channels.
    VertexStreamsLayout order;
    // Each entry is a stream and a channel, and the order of entries is the order of placement:
    // Normal at 0, Position at 12, Color at 24. Tangent, 0x02, is absent and stands after Color,
    // which is where the sorted result puts it too.
    const uint8_t entries[] = {0x01, 0x00, 0x03, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    std::memcpy(order.entries, entries, sizeof entries);
    VertexData data;
    data.SetChannelLayout(2, kPos | kNormal | kColor, 0, order, kDefaultVertexFormats);
    EXPECT_EQ(data.GetChannel(kVertexAttributeNormal).offset, 0);
    EXPECT_EQ(data.GetChannel(kVertexAttributePosition).offset, 12);
    const VertexStreamsLayout sorted = data.GetStreamsLayout();
    // The present channels come first by offset, 1, 0, 3, and the absent ones follow in channel
    // order from 2 on. The two unused entries are spelled out because the comparison covers 16
    // bytes.
    const uint8_t expected[16] = {0x01, 0x00, 0x03, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0};
    EXPECT_EQ(std::memcmp(sorted.entries, expected, 16), 0);

    // Re-laying out with the returned order gives the same records.
    VertexData again;
    // Mask, order and formats are taken from the finished record, so nothing but what the getters
    // return goes into the second layout.
    again.SetChannelLayout(2, data.GetChannelMask(), 0, sorted, data.GetVertexAttributeFormats());
    EXPECT_TRUE(again.GetChannels() == data.GetChannels());

    // Three channels in reverse order, one of them in a second stream.
    const uint8_t reversed[] = {0x04, 0x01, 0x10, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    // TexCoord0 goes to offset 0 and Normal to offset 8 of stream 0, while 0x10 starts stream 1
    // with Position. Sorting by stream first keeps Position third, although its channel number is
    // the lowest.
    std::memcpy(order.entries, reversed, sizeof reversed);
    VertexData twoStreams;
    twoStreams.SetChannelLayout(2, kPos | kNormal | kUV0, 0, order, kDefaultVertexFormats);
    const VertexStreamsLayout byStream = twoStreams.GetStreamsLayout();
    const uint8_t expectedByStream[16] = {0x04, 0x01, 0x10, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0};
    EXPECT_EQ(std::memcmp(byStream.entries, expectedByStream, 16), 0);
}

TEST(VertexDataLayout, ComputeStrideWithAliasAndDefaults)
{
    VertexChannelsInfo channels{};
    // The last mask names channels that share a record already placed instead of getting room of
    // their own. TexCoord1 takes Normal's record, so the stride is 12 + 12 = 24 and not 32.
    const uint32_t stride = ComputeVertexStreamStride(channels, kDefaultVertexFormats, kPos | kNormal, kUV1);
    EXPECT_EQ(stride, 24u);
    EXPECT_EQ(std::memcmp(&channels[kVertexAttributeTexCoord1], &channels[kVertexAttributeNormal], sizeof(ChannelInfo)), 0);

    VertexChannelsInfo withDefaults{};
    // Only Position gets a word here. Color's word stays zero, so the UNorm8 format checked below
    // has to come from the default formats.
    VertexAttributeFormats explicitFormats{};
    explicitFormats.words[kVertexAttributePosition] = MakeVertexFormatWord(kVertexFormatFloat16, 4);
    // The masks are, in order, the channels with given formats, the channels with default formats
    // and the channels that add no size. TexCoord0 is in the last one, so the stride stays 8 + 4 =
    // 12.
    const uint32_t defaultStride = ComputeVertexStreamStrideWithDefaults(withDefaults, explicitFormats, kPos, kColor, ChannelBit(kVertexAttributeTexCoord0));
    EXPECT_EQ(defaultStride, 12u);  // half4 position + UNorm8x4 colour
    EXPECT_EQ(withDefaults[kVertexAttributeColor].offset, 8);
    EXPECT_EQ(withDefaults[kVertexAttributeColor].format, kVertexFormatUNorm8);
}

TEST(VertexDataLayout, AlternativeCountSurvivesLayoutChanges)
{
    VertexData data;
    data.SetChannelLayout(1, kNormal, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm16, 2)}}));
    VertexChannelsInfo channels = data.GetChannels();
    // The low four bits of dimension are the component count and the high four the alternative
    // count: 2 becomes 0x32.
    channels[kVertexAttributeNormal].dimension |= 0x30;
    VertexChannelsInfo laid = channels;
    // The records passed in are both input and output. The new format replaces the low count with
    // 4, and the 3 already in the high bits must survive, giving 0x34.
    ComputeVertexStreamStride(laid, Formats({{kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatFloat, 4)}}), kNormal, 0);
    EXPECT_EQ(laid[kVertexAttributeNormal].dimension, 0x34);
}

TEST(VertexDataOperations, ResizeKeepsValues)
{
    // Single stream: the block is reallocated in place and the first vertices stay.
    VertexData single;
    // One stream of 12 + 12 = 24 bytes a vertex, so growing moves no vertex relative to the start
    // of the block.
    single.Resize(10, kPos | kNormal, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    for (uint32_t v = 0; v < 10; ++v)
        FloatAt(single, kVertexAttributeNormal, v)[1] = float(v);
    // The mask names channels to add to those already there, so 0 keeps Position and Normal.
    // Twenty vertices of 24 bytes are 480.
    single.Resize(20, 0, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    EXPECT_EQ(single.GetDataSize(), 480u);
    for (uint32_t v = 0; v < 10; ++v)
        EXPECT_EQ(FloatAt(single, kVertexAttributeNormal, v)[1], float(v));

    // Two streams: a new block, both channels copied.
    VertexData split;
    split.Resize(10, kPos | kUV0, 0, kSplitVertexStreamsLayout, kDefaultVertexFormats);
    // The two channels get different values, v and 100 + v, so a uv read from the wrong stream
    // would not pass for a position.
    for (uint32_t v = 0; v < 10; ++v)
    {
        FloatAt(split, kVertexAttributePosition, v)[2] = float(v);
        FloatAt(split, kVertexAttributeTexCoord0, v)[0] = float(100 + v);
    }
    split.Resize(20, 0, 0, kSplitVertexStreamsLayout, kDefaultVertexFormats);
    // Stream 1 moves from 128 to 20 * 12 = 240. The positions of the new vertices cover the bytes
    // where the old uvs stood, so both channels need copying to their new places.
    EXPECT_EQ(split.GetStream(1).offset, 240u);
    for (uint32_t v = 0; v < 10; ++v)
    {
        EXPECT_EQ(FloatAt(split, kVertexAttributePosition, v)[2], float(v));
        EXPECT_EQ(FloatAt(split, kVertexAttributeTexCoord0, v)[0], float(100 + v));
    }

    // Resizing to no vertices gives the block up, even though the channels were laid out before.
    split.Resize(0, 0, 0, kSplitVertexStreamsLayout, kDefaultVertexFormats);
    EXPECT_EQ(split.GetDataPtr(), nullptr);
}

// Every byte of `channel` from vertex `first` on is zero.
bool ChannelZeroFrom(const VertexData& data, int32_t channel, uint32_t first)
{
    // Starts at the channel's own first byte and compares GetSize() bytes a vertex, so other
    // channels interleaved in the same stride are not looked at. When first equals the vertex
    // count there is nothing to check and the answer is true.
    const uint8_t* base = data.GetChannelPtr(channel);
    const uint32_t stride = data.GetChannelStride(channel);
    const uint8_t size = data.GetChannel(channel).GetSize();
    for (uint32_t v = first; v < data.GetVertexCount(); ++v)
    {
        for (uint8_t b = 0; b < size; ++b)
        {
            if (base[v * stride + b] != 0)
                return false;
        }
    }
    return true;
}

TEST(VertexDataOperations, ResizeZeroesNewVerticesAndChannels)
{
    // Each row resizes from one count to another; addMask holds channels that the first layout
    // lacks. The layout is held by reference, which is fine for the namespace constants used in
    // the rows.
    struct Case
    {
        const char* name;
        const VertexStreamsLayout& layout;
        uint32_t fromCount;
        uint32_t toCount;
        uint32_t addMask;
    };
    const Case cases[] = {
        {"grow from 0", kDefaultVertexStreamsLayout, 0, 12, 0},
        {"grow from n, one stream", kDefaultVertexStreamsLayout, 5, 40, 0},
        {"grow from n, split streams", kSplitVertexStreamsLayout, 5, 40, 0},
        {"grow from n adding a channel", kDefaultVertexStreamsLayout, 5, 40, kUV1},
        {"same count adding a channel, split streams", kSplitVertexStreamsLayout, 5, 5, kUV1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexData data;
        data.Resize(c.fromCount, kPos | kNormal | kUV0, 0, c.layout, kDefaultVertexFormats);
        // Fills the old vertices with a value other than zero, so kept bytes and zeroed bytes can
        // be told apart afterwards. Growing from 0 starts without a block and skips this.
        if (data.GetDataPtr() != nullptr)
            std::memset(data.GetDataPtr(), 0xAB, data.GetDataSize());
        data.Resize(c.toCount, c.addMask, 0, c.layout, kDefaultVertexFormats);
        for (int32_t channel : {kVertexAttributePosition, kVertexAttributeNormal, kVertexAttributeTexCoord0})
        {
            // Vertices from the old count on must be zero. With 5 resized to 5 the range is empty,
            // and the row then tests the added channel.
            EXPECT_TRUE(ChannelZeroFrom(data, channel, c.fromCount)) << channel;
            if (c.fromCount > 0)
            {
                // The first byte of vertex 0 must still hold the fill, which shows that the old
                // values were carried over.
                EXPECT_EQ(data.GetChannelPtr(channel)[0], 0xAB) << channel;
            }
        }
        if (c.addMask != 0)
        {
            // An added channel has no earlier values, so it must be zero from vertex 0 and not
            // just from the old count.
            EXPECT_TRUE(ChannelZeroFrom(data, kVertexAttributeTexCoord1, 0));
        }
    }
}

TEST(VertexDataOperations, ResizeConvertsAChangedFormat)
{
    VertexData data;
    data.Resize(2, kNormal, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    const float normals[2][3] = {{0, 1, 0}, {-1, 0, 0.5f}};
    for (uint32_t v = 0; v < 2; ++v)
        std::memcpy(FloatAt(data, kVertexAttributeNormal, v), normals[v], 12);
    // The vertex count and channel stay the same and just the format changes, so the values have
    // to be converted. The stride shrinks from 12 to 4 bytes.
    data.Resize(2, kNormal, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm8, 4)}}));
    const int8_t* packed = reinterpret_cast<const int8_t*>(data.GetChannelPtr(kVertexAttributeNormal));
    // SNorm8 scales by 127: 1 becomes 127, -1 becomes -127, and 0.5 gives 63.5, which is rounded
    // to 64. The fourth component, which the source lacks, is 0.
    const int8_t expected[8] = {0, 127, 0, 0, -127, 0, 64, 0};
    EXPECT_EQ(std::memcmp(packed, expected, 8), 0);
}

TEST(VertexDataOperations, ConvertingAndSubsetCopies)
{
    VertexData source;
    source.Resize(3, kPos | kColor, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    for (uint32_t v = 0; v < 3; ++v)
    {
        FloatAt(source, kVertexAttributePosition, v)[0] = float(v);
        // Color bytes are 0x40, 0x41 and 0x42 for the three vertices, so a swapped or shifted
        // vertex shows up in the comparison.
        std::memset(source.GetChannelPtr(kVertexAttributeColor) + v * source.GetChannelStride(kVertexAttributeColor), 0x40 + v, 4);
    }
    // Asking for the source's full mask must reproduce the block byte for byte, 3 * (12 + 4) = 48
    // bytes. The sizes are asserted first because the comparison trusts them.
    VertexData subset(MemLabelIdentifier::Geometry, source, source.GetChannelMask());
    ASSERT_EQ(subset.GetDataSize(), source.GetDataSize());
    EXPECT_EQ(std::memcmp(subset.GetDataPtr(), source.GetDataPtr(), source.GetDataSize()), 0);

    // A channel the source lacks comes out filled by the conversion rules (zeros here).
    VertexData split(MemLabelIdentifier::Geometry, source, kPos | kUV0, kSplitVertexStreamsLayout, kDefaultVertexFormats);
    // Color was not asked for, so stream 1 holds TexCoord0 alone and its stride is 8.
    EXPECT_EQ(split.GetStream(1).stride, 8u);
    for (uint32_t v = 0; v < 3; ++v)
    {
        EXPECT_EQ(FloatAt(split, kVertexAttributePosition, v)[0], float(v));
        EXPECT_EQ(FloatAt(split, kVertexAttributeTexCoord0, v)[0], 0.0f);
    }
}

// The shared mesh data is copied through the subset constructor before every
// write: the copy must describe the vertices as the loaded record did.
TEST(VertexDataOperations, CopiesKeepAlternativeCounts)
{
    VertexData source;
    source.Resize(2, kPos | kNormal, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm16, 2)}}));
    // The alternative count is not part of a format word, so it is put into the records and stored
    // with SetChannels.
    VertexChannelsInfo loaded = source.GetChannels();
    loaded[kVertexAttributeNormal].dimension |= 0x30;
    source.SetChannels(loaded);

    VertexData copy(MemLabelIdentifier::Geometry, source, source.GetChannelMask());
    // The low 2 is the component count and the high 3 the alternative count; a copy rebuilt from
    // format words alone would give 0x02.
    EXPECT_EQ(copy.GetChannel(kVertexAttributeNormal).dimension, 0x32);
    EXPECT_TRUE(copy.GetChannels() == source.GetChannels());
    // Converted, a channel keeps its alternative count beside the new component count.
    VertexData converted(MemLabelIdentifier::Geometry, source, source.GetChannelMask(), kDefaultVertexStreamsLayout,
                         Formats({{kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatFloat, 2)}}));
    // The low 2 comes from the requested Float x2 and the high 3 from the source's record.
    EXPECT_EQ(converted.GetChannel(kVertexAttributeNormal).dimension, 0x32);
}

TEST(VertexDataOperations, InitRemapAndByteSwap)
{
    VertexData data;
    data.Resize(3, kPos | kColor, 0, kDefaultVertexStreamsLayout, kDefaultVertexFormats);
    // Starts positions at zero and colours at 255. The checks read the last of the three vertices,
    // to show that the whole range was written.
    InitVertexChannels(0, 3, kPos | kColor, data);
    EXPECT_EQ(FloatAt(data, kVertexAttributePosition, 2)[1], 0.0f);
    // Two strides reach vertex 2, and + 3 its fourth colour byte.
    EXPECT_EQ(data.GetChannelPtr(kVertexAttributeColor)[data.GetChannelStride(kVertexAttributeColor) * 2 + 3], 0xFF);

    for (uint32_t v = 0; v < 3; ++v)
        FloatAt(data, kVertexAttributePosition, v)[0] = float(v + 1);
    // Entry i names the old vertex that new vertex i takes, so x values 1, 2, 3 become 3, 1, 1.
    // Vertices 1 and 2 need the old vertex 0 after new vertex 0 has replaced it, so the remap must
    // read the values as they were before it began.
    const uint32_t remap[] = {2, 0, 0};
    RemapVertexDataChannels(remap, 3, data);
    EXPECT_EQ(FloatAt(data, kVertexAttributePosition, 0)[0], 3.0f);
    EXPECT_EQ(FloatAt(data, kVertexAttributePosition, 1)[0], 1.0f);
    EXPECT_EQ(FloatAt(data, kVertexAttributePosition, 2)[0], 1.0f);
    {
        LogCapture log;
        // Three vertices allow indices 0 to 2, so 3 is the first one out of range. Position and
        // Color are remapped separately, hence two messages for one bad index.
        const uint32_t bad[] = {3};
        RemapVertexDataChannels(bad, 1, data);
        EXPECT_EQ(log.entries().size(), 2u) << "one message per present channel";
        EXPECT_TRUE(log.Contains("Index out of range in RemapVertexDataChannels()"));
    }

    VertexData halves;
    // One channel of single bytes and one of 16-bit components, to show that the swap follows the
    // component size of each format.
    halves.Resize(1, kColor | kUV0, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat16, 4)}}));
    const uint8_t color[4] = {1, 2, 3, 4};
    const uint8_t uv[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(halves.GetChannelPtr(kVertexAttributeColor), color, 4);
    std::memcpy(halves.GetChannelPtr(kVertexAttributeTexCoord0), uv, 8);
    SwapVertexDataEndianness(halves);
    // Bytes trade places in pairs within each half float; the colour has one-byte components and
    // must stay as it was.
    const uint8_t swapped[8] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77};
    EXPECT_EQ(std::memcmp(halves.GetChannelPtr(kVertexAttributeColor), color, 4), 0);
    EXPECT_EQ(std::memcmp(halves.GetChannelPtr(kVertexAttributeTexCoord0), swapped, 8), 0);
}

TEST(VertexChannelPrimitives, DefaultsPerFormat)
{
    // The default depends on the channel and on the format. Normal has its one in the second
    // component, Tangent in the first and fourth, Color in all four. That one is written as the
    // format stores it: 127 in SNorm8, 0xFFFF in UNorm16, but plain 1 in UInt16.
    const struct
    {
        int32_t channel;
        uint16_t word;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatFloat, 3), {0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0}},
        {kVertexAttributeTangent, MakeVertexFormatWord(kVertexFormatFloat16, 4), {0, 0x3C, 0, 0, 0, 0, 0, 0x3C}},
        {kVertexAttributeColor, MakeVertexFormatWord(kVertexFormatUNorm8, 4), {255, 255, 255, 255}},
        {kVertexAttributeNormal, MakeVertexFormatWord(kVertexFormatSNorm8, 4), {0, 127, 0, 0}},
        {kVertexAttributePosition, MakeVertexFormatWord(kVertexFormatSNorm16, 4), {0, 0, 0, 0, 0, 0, 0xFF, 0x7F}},
        {kVertexAttributeBlendWeight, MakeVertexFormatWord(kVertexFormatUNorm16, 2), {0xFF, 0xFF, 0, 0}},
        {kVertexAttributeBlendWeight, MakeVertexFormatWord(kVertexFormatUInt16, 2), {1, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        VertexData data;
        VertexAttributeFormats formats = kDefaultVertexFormats;
        formats.words[c.channel] = c.word;
        // Resize leaves new vertices zero, so the bytes expected to differ from zero must come
        // from the fill that follows.
        data.Resize(2, ChannelBit(c.channel), 0, kDefaultVertexStreamsLayout, formats);
        FillVertexChannelDefault(2, c.channel, data.GetStreams(), data.GetChannels(), data.GetDataPtr(), 0);
        // Sizes must agree before the comparison below, which takes its length from the expected
        // bytes.
        ASSERT_EQ(data.GetChannel(c.channel).GetSize(), c.bytes.size());
        // Checks both vertices, so a fill that stopped after the first or used a wrong stride
        // would be noticed.
        for (uint32_t v = 0; v < 2; ++v)
            EXPECT_EQ(std::memcmp(data.GetChannelPtr(c.channel) + v * data.GetChannelStride(c.channel), c.bytes.data(), c.bytes.size()), 0)
                << kVertexChannelNames[c.channel] << " " << kVertexFormatNames[c.word & 0xFF];
    }
}

TEST(VertexChannelPrimitives, EqualFormatsCopyCommonBytesAndZeroTheRest)
{
    VertexData source;
    source.Resize(2, kUV0, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat, 2)}}));
    const float uvs[4] = {1, 2, 3, 4};
    std::memcpy(source.GetDataPtr(), uvs, sizeof uvs);
    VertexData destination;
    // The same Float format with four components: 8 of each vertex's 16 bytes have a source and
    // the other 8 do not.
    destination.Resize(2, kUV0, 0, kDefaultVertexStreamsLayout, Formats({{kVertexAttributeTexCoord0, MakeVertexFormatWord(kVertexFormatFloat, 4)}}));
    // A fill other than zero proves that the copy itself clears the missing components.
    std::memset(destination.GetDataPtr(), 0xAB, destination.GetDataSize());
    CopyVertexDataChannels(2, kUV0, source, destination);
    // The third and fourth components become 0, not a default such as a one in the last component,
    // because equal formats are copied as bytes.
    const float expected[8] = {1, 2, 0, 0, 3, 4, 0, 0};
    EXPECT_EQ(std::memcmp(destination.GetDataPtr(), expected, sizeof expected), 0);
}
