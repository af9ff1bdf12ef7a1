/*
 * Resizes, copies, fills, reorders and byte-swaps the blocks that hold a mesh's vertex channels.
 * Resize and the copying constructor first let SetChannelLayout work out the new records and
 * sizes, then obtain a block and move the channels over with CopyVertexChannel where the bytes
 * cannot be kept as they are. RemapVertexDataChannels builds on Resize and swaps its result in. An
 * allocation may be refused, which leaves a layout without data, so these paths test the pointer
 * before they touch bytes.
 */
#include "graphics/meshes/VertexDataOperations.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/meshes/VertexChannelCopy.h"
#include "graphics/meshes/VertexData.h"

namespace
{
bool SameLayout(const VertexChannelsInfo& channelsA, const StreamInfo* streamsA, const VertexChannelsInfo& channelsB, const StreamInfo* streamsB)
{
    // Channel records and stream records must both match, since only then do the old bytes mean
    // the same in the new block.
    return channelsA == channelsB && std::equal(streamsA, streamsA + kMaxVertexDataStreams, streamsB);
}
}  // namespace

void VertexData::Resize(uint32_t vertexCount, uint32_t addMask, uint32_t removeMask, const VertexStreamsLayout& layout,
                        const VertexAttributeFormats& formats)
{
    // The old layout is saved because SetChannelLayout overwrites these members, and the copy
    // below still finds the old channels by it.
    const VertexChannelsInfo oldChannels = m_Channels;
    StreamInfo oldStreams[kMaxVertexDataStreams];
    std::copy(m_Streams, m_Streams + kMaxVertexDataStreams, oldStreams);
    const uint32_t oldMask = m_ChannelMask;
    const uint32_t oldCount = m_VertexCount;
    uint8_t* oldData = m_Data;
    // A block owned elsewhere is read from, but neither reallocated nor freed here.
    const bool ownedOld = m_OwnsData;
    const uint64_t oldSize = m_DataSize;

    SetChannelLayout(vertexCount, addMask, removeMask, layout, formats);
    if (vertexCount == 0)
    {
        FreeBlock();
        return;
    }
    if (oldData != nullptr && ownedOld && SameLayout(oldChannels, oldStreams, m_Channels, m_Streams))
    {
        if (m_DataSize != oldSize)
        {
            // A refused block leaves the layout without data, as a new block refused below does; the old block goes.
            m_Data = static_cast<uint8_t*>(MemReallocate(oldData, m_DataSize + kVertexDataTailPadding, 32, MemLabelIdentifier::VertexData,
                                                         AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__));
            // After a refusal m_Data no longer points at the old block, so it has to be freed
            // through the saved pointer.
            if (m_Data == nullptr)
                VISTREL_FREE(MemLabelIdentifier::VertexData, oldData);
            // Grown vertices start zeroed, as channels a stored vertex lacks are read as zero.
            if (m_Data != nullptr && m_DataSize > oldSize)
                std::memset(m_Data + oldSize, 0, m_DataSize - oldSize);
            if (m_Data != nullptr)
                std::memset(m_Data + m_DataSize, 0, kVertexDataTailPadding);
        }
        ClearPadding();
        return;
    }

    AllocateBlock();
    // Added vertices and added channels start zeroed; common channels are copied over.
    if (m_Data != nullptr)
        std::memset(m_Data, 0, m_DataSize);
    if (oldData != nullptr && m_Data != nullptr)
    {
        const uint32_t copied = std::min(oldCount, vertexCount);
        // A channel in both masks is being replaced, so its old values are left behind: old mask
        // 0x7 with add and remove both 0x4 copies at most 0x3.
        const uint32_t common = oldMask & m_ChannelMask & ~(addMask & removeMask);
        for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
        {
            if (common & ChannelBit(channel))
                CopyVertexChannel(copied, channel, oldStreams, oldChannels, oldData, 0, channel, m_Streams, m_Channels, m_Data, 0);
        }
    }
    // The old block goes last because the copy above reads it.
    if (oldData != nullptr && ownedOld)
        VISTREL_FREE(MemLabelIdentifier::VertexData, oldData);
}

VertexData::VertexData(MemLabelId label, const VertexData& source, uint32_t channelMask, const VertexStreamsLayout& layout,
                       const VertexAttributeFormats& formats)
    : m_VertexBufferTarget(source.m_VertexBufferTarget), m_IndexBufferTarget(source.m_IndexBufferTarget), m_MemLabel(label)
{
    // The layout rewrites the component counts; the alternative counts of loaded data go with the channels.
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        // Keeps the high four bits, the alternative count, and clears the count in use: 0x34
        // becomes 0x30 until the layout fills in the low bits.
        if (channelMask & ChannelBit(channel))
            m_Channels[channel].dimension = static_cast<uint8_t>(source.m_Channels[channel].dimension & 0xF0);
    }
    SetChannelLayout(source.m_VertexCount, channelMask, 0, layout, formats);
    // A source whose block was freed (uploaded and no longer readable) yields the layout alone.
    if (source.m_Data == nullptr)
        return;
    AllocateBlock();
    ClearPadding();
    if (m_Data == nullptr)
        return;
    // Identical blocks are copied whole. The byte sizes are compared too, because a block read
    // from a serialized file can be larger than its layout needs.
    if (m_DataSize == source.m_DataSize && m_ChannelMask == source.m_ChannelMask &&
        SameLayout(m_Channels, m_Streams, source.m_Channels, source.m_Streams))
    {
        std::memcpy(m_Data, source.m_Data, m_DataSize);
        return;
    }
    // A channel the source lacks is copied from its all-zero record: filled by the conversion rules.
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if (channelMask & ChannelBit(channel))
            CopyVertexChannel(m_VertexCount, channel, source.m_Streams, source.m_Channels, source.m_Data, 0, channel, m_Streams, m_Channels,
                              m_Data, 0);
    }
}

VertexData::VertexData(MemLabelId label, const VertexData& source, uint32_t channelMask)
    : VertexData(label, source, channelMask, source.GetStreamsLayout(), source.GetVertexAttributeFormats())
{
}

// The vertex count is not tested here, so the caller has to pass one that fits both blocks.
void CopyVertexDataChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination)
{
    CopyVertexChannelsMasked(vertexCount, channelMask, source, source.GetDataPtr(), destination, destination.GetDataPtr(), 0, 0);
}

void InitVertexChannels(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask, VertexData& data)
{
    // A resize the system refused the block for leaves nothing to fill.
    if (data.GetDataPtr() == nullptr)
        return;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        const ChannelInfo& info = data.GetChannel(channel);
        if (!(channelMask & ChannelBit(channel)) || !info.IsValid())
            continue;
        // A Float Color gets zeros, as four 0xFF bytes would make a NaN.
        const uint8_t value = channel == kVertexAttributeColor && info.format == kVertexFormatUNorm8 ? 0xFF : 0;
        const uint32_t stride = data.GetChannelStride(channel);
        // The product is taken in 64 bits: vertex 100000000 at stride 48 lies 4800000000 bytes in,
        // past the range of uint32_t.
        uint8_t* dst = data.GetChannelPtr(channel) + uint64_t(firstVertex) * stride;
        for (uint32_t v = 0; v < vertexCount; ++v, dst += stride)
            std::memset(dst, value, info.GetSize());
    }
}

void RemapVertexDataChannels(const uint32_t* indices, uint32_t indexCount, VertexData& data)
{
    // A second block is needed because an index may repeat or point backwards: with indices {1,
    // 0}, writing in place would overwrite vertex 0 before it is read.
    VertexData remapped(data.GetMemoryLabel());
    remapped.Resize(indexCount, data.GetChannelMask(), 0, data.GetStreamsLayout(), data.GetVertexAttributeFormats());
    if (remapped.GetDataPtr() != nullptr && data.GetDataPtr() != nullptr)
    {
        for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
        {
            if (!data.HasChannel(channel))
                continue;
            const uint32_t size = data.GetChannel(channel).GetSize();
            const uint32_t oldStride = data.GetChannelStride(channel);
            const uint32_t newStride = remapped.GetChannelStride(channel);
            const uint8_t* from = data.GetChannelPtr(channel);
            uint8_t* to = remapped.GetChannelPtr(channel);
            for (uint32_t i = 0; i < indexCount; ++i)
            {
                // A vertex whose index is out of range keeps the zeros Resize gave it, and the
                // message is logged once for each channel present.
                if (indices[i] < data.GetVertexCount())
                    std::memcpy(to + uint64_t(i) * newStride, from + uint64_t(indices[i]) * oldStride, size);
                else
                    LogFormat(kLogError, "Index out of range in RemapVertexDataChannels()");
            }
        }
    }
    // The swap happens even if nothing was copied, so the vertex count and layout are the new
    // ones; an indexCount of 0 leaves no vertices.
    data.Swap(remapped);
}

void SwapVertexDataEndianness(VertexData& data)
{
    if (data.GetDataPtr() == nullptr)
        return;
    for (int32_t s = 0; s < kMaxVertexDataStreams; ++s)
    {
        const StreamInfo& stream = data.GetStream(s);
        if (stream.stride == 0 || data.GetVertexCount() == 0)
            continue;
        uint8_t* vertex = data.GetStreamPtr(s);
        for (uint32_t v = 0; v < data.GetVertexCount(); ++v, vertex += stream.stride)
        {
            uint32_t offset = 0;
            for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
            {
                if (!(stream.channelMask & ChannelBit(channel)))
                    continue;
                const ChannelInfo& info = data.GetChannel(channel);
                // A size of 0 skips the swap, for example for UNorm8, but the channel's bytes
                // still count towards the offset. A Float x3 channel at offset 0 has bytes 0-3,
                // 4-7 and 8-11 reversed, and the next channel starts at 12.
                const uint32_t componentSize = info.format == kVertexFormatFloat ? 4 : info.format == kVertexFormatFloat16 ? 2 : 0;
                for (uint32_t c = 0; componentSize != 0 && c < info.GetDimension(); ++c)
                    std::reverse(vertex + offset + c * componentSize, vertex + offset + (c + 1) * componentSize);
                offset += info.GetSize();
            }
        }
    }
}
