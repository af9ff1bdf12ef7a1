/*
 * Describes how vertex channels lie in a data block and manages that block's memory. Stream
 * offsets, strides, the channel mask, the byte size and the standard-layout flag are derived from
 * the channel records and the vertex count, mostly in UpdateStreams, and allocation relies on that
 * byte size. Placement lists and format words carry a layout from one record to another:
 * SetChannelLayout applies them and two getters read them back. Layout calls do not move vertex
 * data, so an existing block no longer matches after them. The free functions at the end lay out a
 * single stream without a VertexData.
 */
#include "graphics/meshes/VertexData.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/memory/MemoryManager.h"

const char* const kVertexChannelNames[kVertexAttributeCount] = {
    "Position",  "Normal",    "Tangent",   "Color",     "TexCoord0",   "TexCoord1",   "TexCoord2",
    "TexCoord3", "TexCoord4", "TexCoord5", "TexCoord6", "TexCoord7", "BlendWeight", "BlendIndices",
};

const char* const kVertexFormatNames[kVertexFormatCount] = {
    "Float", "Float16", "UNorm8", "SNorm8", "UNorm16", "SNorm16", "UInt8", "SInt8", "UInt16", "SInt16", "UInt32", "SInt32",
};

namespace
{
// Indexed by VertexAttributeFormat, as are the names above, so a new or moved format must change
// all three together.
constexpr uint8_t kVertexFormatSizes[kVertexFormatCount] = {4, 2, 1, 1, 2, 2, 1, 1, 2, 2, 4, 4};

VertexAttributeFormats MakeDefaultFormats()
{
    VertexAttributeFormats formats;
    formats.words[kVertexAttributePosition] = MakeVertexFormatWord(kVertexFormatFloat, 3);
    formats.words[kVertexAttributeNormal] = MakeVertexFormatWord(kVertexFormatFloat, 3);
    formats.words[kVertexAttributeTangent] = MakeVertexFormatWord(kVertexFormatFloat, 4);
    formats.words[kVertexAttributeColor] = MakeVertexFormatWord(kVertexFormatUNorm8, 4);
    for (int32_t uv = kVertexAttributeTexCoord0; uv <= kVertexAttributeTexCoord7; ++uv)
        formats.words[uv] = MakeVertexFormatWord(kVertexFormatFloat, 2);
    formats.words[kVertexAttributeBlendWeight] = MakeVertexFormatWord(kVertexFormatFloat, 4);
    formats.words[kVertexAttributeBlendIndices] = MakeVertexFormatWord(kVertexFormatUInt32, 4);
    return formats;
}

VertexStreamsLayout MakeDefaultLayout()
{
    VertexStreamsLayout layout;
    for (int32_t i = 0; i < kVertexAttributeCount; ++i)
        layout.entries[i] = static_cast<uint8_t>(i);
    return layout;
}

VertexStreamsLayout MakeSplitLayout()
{
    VertexStreamsLayout layout;
    // Position, normal and tangent go to stream 0 and the rest to stream 1: color, channel 3,
    // becomes entry 0x13.
    for (int32_t i = 0; i < kVertexAttributeCount; ++i)
        layout.entries[i] = static_cast<uint8_t>(i <= kVertexAttributeTangent ? i : 0x10 | i);
    return layout;
}

// Bits 0-3 of `dimension` from the word's high byte; bits 4-7 kept.
void ApplyFormatWord(ChannelInfo& channel, uint16_t word)
{
    channel.format = static_cast<uint8_t>(word & 0xFF);
    channel.dimension = static_cast<uint8_t>((channel.dimension & 0xF0) | ((word >> 8) & 0xF));
}

bool IsFloatChannel(const ChannelInfo& channel, uint32_t stream, uint32_t offset, uint32_t components)
{
    // GetDimension masks off the alternative count, so a channel that carries one can still match.
    return channel.stream == stream && channel.offset == offset && channel.format == kVertexFormatFloat && channel.GetDimension() == components;
}
}  // namespace

const VertexAttributeFormats kDefaultVertexFormats = MakeDefaultFormats();
const VertexStreamsLayout kDefaultVertexStreamsLayout = MakeDefaultLayout();
const VertexStreamsLayout kSplitVertexStreamsLayout = MakeSplitLayout();

uint8_t GetVertexFormatSize(uint32_t format) { return kVertexFormatSizes[format]; }

bool operator==(const VertexChannelsInfo& a, const VertexChannelsInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool operator<(const VertexChannelsInfo& a, const VertexChannelsInfo& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

bool operator==(const StreamInfo& a, const StreamInfo& b)
{
    return a.channelMask == b.channelMask && a.offset == b.offset && a.stride == b.stride;
}

bool operator==(const VertexStreamsLayout& a, const VertexStreamsLayout& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

VertexData::~VertexData() { Deallocate(); }

void VertexData::Deallocate()
{
    FreeBlock();
}

void VertexData::FreeBlock()
{
    // A block set through SetExternalData is only forgotten, since its caller owns it. The layout
    // fields and m_DataSize stay as they were.
    if (m_Data != nullptr && m_OwnsData)
        VISTREL_FREE(MemLabelIdentifier::VertexData, m_Data);
    m_Data = nullptr;
    m_OwnsData = true;
}

// Overwrites m_Data without freeing it, so an owned block must go through FreeBlock first.
// m_DataSize must already be set. When memory runs out m_Data stays null while m_DataSize does not
// change, so success shows in the pointer alone. Only the tail padding is cleared; the vertex
// bytes start out uninitialised.
void VertexData::AllocateBlock()
{
    m_Data = nullptr;
    m_OwnsData = true;
    if (m_DataSize == 0)
        return;
    m_Data = static_cast<uint8_t*>(
        VISTREL_MALLOC_NULL_IF_OUT_OF_MEMORY(MemLabelIdentifier::VertexData, m_DataSize + kVertexDataTailPadding, 32));
    if (m_Data != nullptr)
        std::memset(m_Data + m_DataSize, 0, kVertexDataTailPadding);
}

uint8_t* VertexData::GetChannelPtr(int32_t channel) const
{
    const ChannelInfo& info = m_Channels[channel];
    if (m_Data == nullptr || !info.IsValid())
        return nullptr;
    return m_Data + m_Streams[info.stream].offset + info.offset;
}

// Describes one tightly packed channel in stream 0 and fills the derived fields itself instead of
// calling UpdateStreams. Other channel records and the channel's own stream and offset are not
// reset, so it expects a fresh record.
void VertexData::InitSingleChannel(uint32_t vertexCount, int32_t channel, uint16_t formatWord)
{
    m_VertexCount = vertexCount;
    ChannelInfo& info = m_Channels[channel];
    info.format = static_cast<uint8_t>(formatWord & 0xFF);
    info.dimension = static_cast<uint8_t>(formatWord >> 8);
    const uint8_t size = info.GetSize();
    m_ChannelMask = ChannelBit(channel);
    m_Streams[0].channelMask = ChannelBit(channel);
    m_Streams[0].stride = size;
    m_VertexSize = size;
    // Float with three components is word 0x0300, giving 12 bytes a vertex and 120 bytes for ten
    // vertices.
    m_DataSize = uint64_t(vertexCount) * (GetVertexFormatSize(info.format) * (formatWord >> 8));
    m_StandardLayout = ComputeStandardLayout();
}

void VertexData::SetChannelLayout(uint32_t vertexCount, uint32_t addMask, uint32_t removeMask, const VertexStreamsLayout& layout,
                                  const VertexAttributeFormats& formats)
{
    // Adding wins over removing: with channels 0x7, removing 0x2 and adding 0x8 leaves 0xD, and a
    // channel in both masks stays. Its record is still cleared below, which drops its old
    // alternative count.
    const uint32_t mask = addMask | (m_ChannelMask & ~removeMask);
    m_VertexCount = vertexCount;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if (removeMask & ChannelBit(channel))
            m_Channels[channel] = ChannelInfo();
    }

    // Running end of each stream, in 8 bits like ChannelInfo::offset, so each channel must start
    // below byte 256 of its stream. The layout's stream numbers index this array unchecked and
    // must be below kMaxVertexDataStreams.
    uint8_t offsets[kMaxVertexDataStreams] = {};
    uint32_t placed = 0;
    // Entries for channels outside the mask are skipped. The layout must name each wanted channel,
    // as one it lacks is not placed and keeps whatever record it had.
    for (int32_t i = 0; i < kVertexAttributeCount && placed != mask; ++i)
    {
        const int32_t stream = layout.entries[i] >> 4;
        const int32_t channel = layout.entries[i] & 0xF;
        if (channel >= kVertexAttributeCount || (mask & ChannelBit(channel)) == 0)
            continue;
        ChannelInfo& info = m_Channels[channel];
        info.stream = static_cast<uint8_t>(stream);
        info.offset = offsets[stream];
        // Kept channels move to a new offset but hold on to their format; only added ones read the
        // format words.
        if (addMask & ChannelBit(channel))
            ApplyFormatWord(info, formats.words[channel]);
        offsets[stream] = static_cast<uint8_t>(offsets[stream] + info.GetSize());
        placed |= ChannelBit(channel);
    }
    UpdateStreams();
}

void VertexData::UpdateStreams()
{
    for (StreamInfo& stream : m_Streams)
        stream = StreamInfo();
    m_VertexSize = 0;
    m_ChannelMask = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        if (!info.IsValid())
            continue;
        // The stride is the sum of channel sizes and ignores offsets, so the records must be
        // packed without gaps or shared bytes.
        const uint8_t size = info.GetSize();
        m_VertexSize += size;
        m_ChannelMask |= ChannelBit(channel);
        m_Streams[info.stream].channelMask |= ChannelBit(channel);
        m_Streams[info.stream].stride += size;
    }
    uint64_t count = 0;
    if (m_Streams[0].stride != 0)
        count = uint64_t(m_Streams[0].stride) * m_VertexCount;
    for (int32_t stream = 1; stream < kMaxVertexDataStreams; ++stream)
    {
        if (m_Streams[stream].stride == 0)
            continue;
        // Later streams start on 16-byte boundaries: three vertices of stride 28 end at 84, so
        // stream 1 starts at 96, and with stride 8 the block is 120 bytes. The end is not rounded
        // up.
        count = (count + 15) & ~uint64_t(15);
        m_Streams[stream].offset = count;
        count += uint64_t(m_Streams[stream].stride) * m_VertexCount;
    }
    m_DataSize = count;
    m_StandardLayout = ComputeStandardLayout();
}

// True when position, normal and tangent are packed floats from byte 0 of stream 0, and color and
// texture coordinates follow one another in stream 0. Absent channels are skipped, so an empty
// record passes; blend channels are not looked at.
bool VertexData::ComputeStandardLayout() const
{
    const ChannelInfo& position = m_Channels[kVertexAttributePosition];
    const ChannelInfo& normal = m_Channels[kVertexAttributeNormal];
    const ChannelInfo& tangent = m_Channels[kVertexAttributeTangent];
    uint32_t end = 0;
    if (position.IsValid())
    {
        if (!IsFloatChannel(position, 0, 0, 3))
            return false;
        end = 12;
    }
    if (normal.IsValid())
    {
        if (!IsFloatChannel(normal, 0, end, 3))
            return false;
        end += 12;
    }
    if (tangent.IsValid() && !IsFloatChannel(tangent, 0, end, 4))
        return false;

    bool first = true;
    uint32_t next = 0;
    uint32_t total = 0;
    for (int32_t channel = kVertexAttributeColor; channel <= kVertexAttributeTexCoord7; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        if (!info.IsValid())
            continue;
        // The first channel of this run may start at any offset; only those after it must touch
        // their predecessor.
        if (info.stream != 0 || (!first && info.offset != next))
            return false;
        first = false;
        next = info.offset + info.GetSize();
        total += info.GetSize();
    }
    // A four-byte color with a Float2 coordinate totals 12 and passes; a three-byte color makes it
    // 11 and fails.
    return total % 4 == 0;
}

VertexStreamsLayout VertexData::GetStreamsLayout() const
{
    VertexStreamsLayout layout;
    uint32_t lastOffset[kMaxVertexDataStreams] = {};
    bool natural = true;
    for (int32_t channel = 0; channel < kVertexAttributeCount && natural; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        if (!info.IsValid())
            continue;
        // While offsets never fall within a stream as channel numbers rise, plain channel order
        // already reproduces the placement and no sort is needed.
        natural = info.offset >= lastOffset[info.stream];
        lastOffset[info.stream] = info.offset;
    }
    if (natural)
    {
        for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
            layout.entries[channel] = static_cast<uint8_t>((m_Channels[channel].stream << 4) | channel);
        return layout;
    }

    // Valid channels by stream, offset and channel, each inserted into the sorted prefix.
    uint32_t keys[kVertexAttributeCount];
    int32_t count = 0;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        if (!info.IsValid())
            continue;
        // Stream 1, offset 12, channel 4 gives key 0x01000C04, which later becomes entry 0x14.
        const uint32_t key = (uint32_t(info.stream) << 24) | (uint32_t(info.offset) << 8) | uint32_t(channel);
        int32_t at = count++;
        for (; at > 0 && keys[at - 1] > key; --at)
            keys[at] = keys[at - 1];
        keys[at] = key;
    }
    int32_t entry = 0;
    for (int32_t i = 0; i < count; ++i)
        layout.entries[entry++] = static_cast<uint8_t>(((keys[i] >> 24) << 4) | (keys[i] & 0xFF));
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        // Absent channels are listed last, in stream 0, so that SetChannelLayout finds an entry
        // for a channel added later.
        if (!m_Channels[channel].IsValid())
            layout.entries[entry++] = static_cast<uint8_t>(channel);
    }
    return layout;
}

VertexAttributeFormats VertexData::GetVertexAttributeFormats() const
{
    VertexAttributeFormats formats;
    // An absent channel yields word 0, and alternative counts are left out.
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
        formats.words[channel] = MakeVertexFormatWord(m_Channels[channel].format, m_Channels[channel].GetDimension());
    return formats;
}

void VertexData::ClearPadding()
{
    if (m_Data == nullptr)
        return;
    uint64_t position = 0;
    // Zeroes the alignment gaps between streams, then any bytes up to m_DataSize. It relies on the
    // ascending stream offsets that UpdateStreams produces.
    for (const StreamInfo& stream : m_Streams)
    {
        if (stream.stride == 0)
            continue;
        if (stream.offset > position)
            std::memset(m_Data + position, 0, stream.offset - position);
        position = stream.offset + uint64_t(stream.stride) * m_VertexCount;
        if (position > m_DataSize)
            return;
    }
    if (m_DataSize > position)
        std::memset(m_Data + position, 0, m_DataSize - position);
}

// The block travels with its ownership flag and layout, so nothing is copied or freed. Buffer
// targets and the read failure stay with their objects.
void VertexData::Swap(VertexData& other)
{
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Streams, other.m_Streams);
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_ChannelMask, other.m_ChannelMask);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_OwnsData, other.m_OwnsData);
    std::swap(m_MemLabel, other.m_MemLabel);
    std::swap(m_StandardLayout, other.m_StandardLayout);
}

// The destination keeps its block pointer and ownership while its sizes become this record's, so a
// block it still holds no longer matches them.
void VertexData::CopyLayout(VertexData& destination) const
{
    destination.m_Channels = m_Channels;
    std::copy(m_Streams, m_Streams + kMaxVertexDataStreams, destination.m_Streams);
    destination.m_VertexSize = m_VertexSize;
    destination.m_ChannelMask = m_ChannelMask;
    destination.m_VertexCount = m_VertexCount;
    destination.m_DataSize = m_DataSize;
    destination.m_VertexBufferTarget = m_VertexBufferTarget;
    destination.m_IndexBufferTarget = m_IndexBufferTarget;
    destination.m_StandardLayout = m_StandardLayout;
    destination.m_MemLabel = m_MemLabel;
}

uint32_t ComputeVertexStreamStride(VertexChannelsInfo& channels, const VertexAttributeFormats& formats, uint32_t dataMask, uint32_t aliasMask)
{
    uint8_t offset = 0;
    // Starts empty, so an alias channel below the first data channel is marked absent.
    ChannelInfo last;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const uint32_t bit = ChannelBit(channel);
        if (dataMask & bit)
        {
            ChannelInfo& info = channels[channel];
            const uint16_t word = formats.words[channel];
            info.stream = 0;
            info.offset = offset;
            ApplyFormatWord(info, word);
            // With Float3 position and four-byte color as data and normal as alias, normal shares
            // position's record, color starts at 12 and the stride is 16. The sum is kept in 8
            // bits, so the stride must stay below 256.
            offset = static_cast<uint8_t>(offset + GetVertexFormatSize(word & 0xFF) * (word >> 8));
            last = info;
        }
        else if (aliasMask & bit)
        {
            channels[channel] = last;
        }
    }
    return offset;
}

uint32_t ComputeVertexStreamStrideWithDefaults(VertexChannelsInfo& channels, const VertexAttributeFormats& formats, uint32_t explicitMask,
                                               uint32_t defaultMask, uint32_t aliasMask)
{
    VertexAttributeFormats merged = formats;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        // Explicit formats win where both masks name a channel. The merge works on a copy, leaving
        // the caller's formats unchanged.
        if ((defaultMask & ChannelBit(channel)) && !(explicitMask & ChannelBit(channel)))
            merged.words[channel] = kDefaultVertexFormats.words[channel];
    }
    return ComputeVertexStreamStride(channels, merged, explicitMask | defaultMask, aliasMask);
}
