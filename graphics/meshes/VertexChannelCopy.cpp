/*
 * Reads and writes single channels inside interleaved vertex blocks. An element's address is the
 * block start plus its stream's offset, the channel's offset in the vertex and the vertex index
 * times the stride. The masked copy runs the single-channel copy once per set bit, while the
 * default fill encodes one element and stamps it over the range. Nothing here allocates or checks
 * ranges, so the blocks must already fit the layouts and vertex ranges passed in.
 */
#include "graphics/meshes/VertexChannelCopy.h"

#include <algorithm>
#include <cstring>

#include "graphics/meshes/VertexData.h"
#include "graphics/meshes/VertexFormatConversion.h"

namespace
{
// Defaults per channel, as components of 0 or 1.
constexpr uint8_t kChannelDefaults[kVertexAttributeCount][4] = {
    {0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
};

// A component of 0 or 1 in `format`; returns its size.
uint32_t EncodeUnitComponent(uint32_t format, bool one, uint8_t* out)
{
    // In the normalised formats one is the largest code, so that it reads back as 1.0; zero is all
    // zero bits in every format.
    switch (format)
    {
        case kVertexFormatFloat:
        {
            const float value = one ? 1.0f : 0.0f;
            std::memcpy(out, &value, 4);
            return 4;
        }
        case kVertexFormatFloat16:
        {
            // 0x3C00 is 1.0 as a half float: sign 0, biased exponent 15, mantissa 0.
            const uint16_t value = one ? 0x3C00 : 0;
            std::memcpy(out, &value, 2);
            return 2;
        }
        case kVertexFormatUNorm8: out[0] = one ? 255 : 0; return 1;
        case kVertexFormatSNorm8: out[0] = one ? 127 : 0; return 1;
        case kVertexFormatUNorm16:
        case kVertexFormatSNorm16:
        {
            const uint16_t value = one ? (format == kVertexFormatUNorm16 ? 65535 : 32767) : 0;
            std::memcpy(out, &value, 2);
            return 2;
        }
        default:
        {
            const uint32_t size = GetVertexFormatSize(format);
            std::memset(out, 0, size);
            out[0] = one ? 1 : 0;  // little-endian integer 1
            return size;
        }
    }
}
}  // namespace

void CopyVertexChannel(uint32_t count, int32_t sourceChannel, const StreamInfo* sourceStreams, const VertexChannelsInfo& sourceChannels,
                       const uint8_t* sourceData, uint32_t sourceFirstVertex, int32_t destinationChannel, const StreamInfo* destinationStreams,
                       const VertexChannelsInfo& destinationChannels, uint8_t* destinationData, uint32_t destinationFirstVertex)
{
    const ChannelInfo& from = sourceChannels[sourceChannel];
    const ChannelInfo& to = destinationChannels[destinationChannel];
    const uint32_t fromStride = sourceStreams[from.stream].stride;
    const uint32_t toStride = destinationStreams[to.stream].stride;
    // The index is widened before the product, which can pass 32 bits: 100,000,000 vertices of
    // stride 48 span 4.8 GB.
    const uint8_t* src = sourceData + sourceStreams[from.stream].offset + from.offset + uint64_t(sourceFirstVertex) * fromStride;
    uint8_t* dst = destinationData + destinationStreams[to.stream].offset + to.offset + uint64_t(destinationFirstVertex) * toStride;

    if (from.format != to.format)
    {
        // The choice follows the destination, so another channel converted into position also gets
        // 1.
        const float fill = destinationChannel == kVertexAttributePosition ? 1.0f : 0.0f;
        ConvertVertexFormat(count, src, fromStride, from.format, from.GetDimension(), dst, toStride, to.format, fill, to.GetDimension());
        return;
    }
    const uint32_t fromSize = from.GetSize();
    const uint32_t toSize = to.GetSize();
    // Formats match here but component counts may not: Float3 into Float4 copies 12 bytes and
    // zeroes 4, Float4 into Float2 copies 8 and zeroes none.
    const uint32_t common = std::min(fromSize, toSize);
    for (uint32_t v = 0; v < count; ++v, src += fromStride, dst += toStride)
    {
        std::memcpy(dst, src, common);
        std::memset(dst + common, 0, toSize - common);
    }
}

void CopyVertexChannelsMasked(uint32_t count, uint32_t channelMask, const VertexData& source, const uint8_t* sourceData,
                              const VertexData& destination, uint8_t* destinationData, uint32_t sourceFirstVertex,
                              uint32_t destinationFirstVertex)
{
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        // Only the mask decides; presence in either layout is not tested, so pass channels that
        // both sides have.
        if (channelMask & ChannelBit(channel))
            CopyVertexChannel(count, channel, source.GetStreams(), source.GetChannels(), sourceData, sourceFirstVertex, channel,
                              destination.GetStreams(), destination.GetChannels(), destinationData, destinationFirstVertex);
    }
}

void FillVertexChannelDefault(uint32_t count, int32_t channel, const StreamInfo* streams, const VertexChannelsInfo& channels, uint8_t* data,
                              uint32_t firstVertex)
{
    const ChannelInfo& info = channels[channel];
    if (count == 0 || !info.IsValid())
        return;
    // Room for four 4-byte components. The defaults table has four columns as well, so the
    // component count must not exceed four.
    uint8_t element[16] = {};
    uint32_t size = 0;
    for (uint32_t c = 0; c < info.GetDimension(); ++c)
        size += EncodeUnitComponent(info.format, kChannelDefaults[channel][c] != 0, element + size);
    const uint32_t stride = streams[info.stream].stride;
    uint8_t* dst = data + streams[info.stream].offset + info.offset + uint64_t(firstVertex) * stride;
    // Only the element's bytes are written, not the whole stride, so other channels interleaved in
    // the same vertices keep their values.
    for (uint32_t v = 0; v < count; ++v, dst += stride)
        std::memcpy(dst, element, size);
}
