// How vertex data is stored in serialized files, read back and upgraded from
// older layouts. Stored records are outside input: a record or byte count that
// cannot describe the block leaves the vertex data empty.
#include "graphics/meshes/VertexDataTransfer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/memory/MemoryManager.h"
#include "files/serialization/Transfer.h"
#include "graphics/meshes/VertexData.h"

namespace
{
constexpr int32_t kVertexDataVersion = 3;
constexpr int32_t kLegacyChannelCount = 6;

using StoredChannels = dynamic_array<ChannelInfo>;

VertexChannelsInfo ChannelsFromList(const StoredChannels& list)
{
    VertexChannelsInfo channels{};
    for (size_t i = 0; i < list.size() && i < kVertexAttributeCount; ++i)
        channels[static_cast<int32_t>(i)] = list[i];
    return channels;
}

// Data older than channel records stored one bit per channel, interleaved in
// the order Position, Normal, Color, TexCoord0, TexCoord1, Tangent.
void BuildLegacyChannels(uint32_t currentChannels, StoredChannels& list)
{
    static constexpr int32_t kLegacyChannels[kLegacyChannelCount] = {
        kVertexAttributePosition, kVertexAttributeNormal,    kVertexAttributeColor,
        kVertexAttributeTexCoord0, kVertexAttributeTexCoord1, kVertexAttributeTangent,
    };
    list.resize(kLegacyChannelCount);
    uint8_t offset = 0;
    for (int32_t bit = 0; bit < kLegacyChannelCount; ++bit)
    {
        if ((currentChannels & (1u << bit)) == 0)
            continue;
        const uint16_t word = kDefaultVertexFormats.words[kLegacyChannels[bit]];
        ChannelInfo& entry = list[static_cast<size_t>(bit)];
        entry.offset = offset;
        entry.format = static_cast<uint8_t>(word & 0xFF);
        entry.dimension = static_cast<uint8_t>(word >> 8);
        offset = static_cast<uint8_t>(offset + entry.GetSize());
    }
}

// A block being read, grown as its bytes arrive (GrowReadStorage): it doubles up to
// the stored size, always with the tail padding past it.
struct GrowingBlock
{
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

uint8_t* GrowBlock(void* context, size_t end, size_t size)
{
    GrowingBlock& block = *static_cast<GrowingBlock*>(context);
    if (block.capacity < end)
    {
        const size_t capacity = std::min(size, std::max(end, 2 * block.capacity));
        void* grown = MemReallocate(block.data, capacity + kVertexDataTailPadding, 32, MemLabelIdentifier::VertexData,
                                    AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (grown == nullptr)
            return nullptr;
        block.data = static_cast<uint8_t*>(grown);
        block.capacity = capacity;
    }
    return block.data;
}

// Old lists keep Tangent last and every later channel one entry earlier.
VertexChannelsInfo ConvertLegacyChannelOrder(const StoredChannels& list)
{
    VertexChannelsInfo channels{};
    const size_t last = list.size() - 1;
    channels[kVertexAttributePosition] = list[0];
    channels[kVertexAttributeNormal] = list[1];
    channels[kVertexAttributeTangent] = list[last];
    for (int32_t channel = kVertexAttributeColor; channel < kVertexAttributeCount; ++channel)
    {
        const size_t entry = static_cast<size_t>(channel - 1);
        if (entry >= last)
            break;
        channels[channel] = list[entry];
    }
    ChannelInfo& color = channels[kVertexAttributeColor];
    if (color.format == kVertexFormatUNorm8)
        color.dimension = static_cast<uint8_t>((color.dimension & 0xF0) | 4);
    return channels;
}

// Null when every present record names a stream, format and component counts
// that exist and lies inside its stream's vertex.
const char* CheckChannelRecords(const VertexChannelsInfo& channels)
{
    uint32_t strides[kMaxVertexDataStreams] = {};
    for (const ChannelInfo& info : channels.channels)
    {
        if (!info.IsValid())
            continue;
        const uint32_t count = info.GetDimension();
        const uint32_t alternative = info.dimension >> 4;
        if (info.stream >= kMaxVertexDataStreams || info.format >= kVertexFormatCount || count < 1 || count > 4 || alternative > 4)
            return "a vertex channel names a stream, format or component count that does not exist";
        strides[info.stream] += info.GetSize();
    }
    for (const ChannelInfo& info : channels.channels)
    {
        if (info.IsValid() && info.offset + info.GetSize() > strides[info.stream])
            return "a vertex channel lies outside the vertex of its stream";
    }
    return nullptr;
}
} // namespace

void VertexData::Empty(const char* failure)
{
    FreeBlock();
    m_Channels = VertexChannelsInfo{};
    m_VertexCount = 0;
    UpdateStreams();
    m_ReadFailure = failure;
}

// Takes the checked records, then the stored block, whose stored byte count
// becomes the data size; bytes of an unsound record are skipped, never copied,
// and a block whose bytes do not all arrive leaves the data empty.
template<class ReadFunction>
void VertexData::TransferStoredBlock(ReadFunction& transfer, const VertexChannelsInfo& channels)
{
    m_ReadFailure = CheckChannelRecords(channels);
    if (m_ReadFailure == nullptr)
    {
        m_Channels = channels;
        UpdateStreams();
    }
    uint32_t storedSize = 0;
    transfer.TransferTypeless(&storedSize, "m_DataSize", kHideInEditorMask);
    if (m_ReadFailure == nullptr && storedSize < m_DataSize)
        m_ReadFailure = "the vertex data holds fewer bytes than its vertex count and channels need";
    if (m_ReadFailure != nullptr)
    {
        transfer.TransferTypelessData(storedSize, nullptr);
        Empty(m_ReadFailure);
        return;
    }
    // Made as the bytes arrive: a source claiming vertices it cannot deliver costs what it delivered.
    FreeBlock();
    GrowingBlock block;
    const bool read = transfer.TransferTypelessData(storedSize, &GrowBlock, &block);
    m_Data = block.data;
    if (!read)
    {
        Empty(transfer.HasError() ? "the vertex data ends before its stored bytes" : "there is no memory for the vertex data");
        return;
    }
    m_DataSize = storedSize;
    if (m_Data != nullptr)
        std::memset(m_Data + m_DataSize, 0, kVertexDataTailPadding);
}

template<class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVertexDataVersion);
    transfer.Transfer(m_VertexCount, "m_VertexCount", kHideInEditorMask);

    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        StoredChannels list;
        transfer.Transfer(list, "m_Channels", kHideInEditorMask);
        transfer.Align();
        TransferStoredBlock(transfer, ChannelsFromList(list));
    }
    else if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        StoredChannels list;
        transfer.Transfer(list, "m_Channels", kHideInEditorMask);
        const bool legacy = transfer.IsVersionAtMost(1);
        if (legacy && list.empty())
        {
            uint32_t currentChannels = 0;
            transfer.Transfer(currentChannels, "m_CurrentChannels");
            BuildLegacyChannels(currentChannels, list);
        }
        VertexChannelsInfo channels = legacy && list.size() > 5 ? ConvertLegacyChannelOrder(list) : ChannelsFromList(list);
        if (transfer.IsVersionAtMost(2))
        {
            // A format code was retired after the first two.
            for (ChannelInfo& info : channels.channels)
            {
                if (info.format > 2)
                    --info.format;
            }
        }
        TransferStoredBlock(transfer, channels);
        if (m_Data != nullptr && legacy && HasChannel(kVertexAttributeTangent))
        {
            // Legacy blocks interleave Tangent last; repack in the standard order.
            VertexData packed(m_MemLabel, *this, m_ChannelMask, GetStreamsLayout(), GetVertexAttributeFormats());
            Swap(packed);
        }
    }
    else
    {
        StoredChannels list;
        list.assign(m_Channels.channels, m_Channels.channels + kVertexAttributeCount);
        transfer.Transfer(list, "m_Channels", kHideInEditorMask);
        transfer.Align();
        uint32_t size = m_Data == nullptr ? 0 : static_cast<uint32_t>(m_DataSize);
        transfer.TransferTypeless(&size, "m_DataSize", kHideInEditorMask);
        transfer.TransferTypelessData(size, m_Data);
    }
}

INSTANTIATE_TEMPLATE_TRANSFER(VertexData)
