/*
 * Chooses which default vertex buffers stand in for channels that a mesh lacks, and describes how
 * a draw reads them. AddDefaultChannelStreams fills the draw's stream list, while
 * GetSimpleVertexDeclaration builds the matching channel records. Both sort channels through
 * KindOf, so buffers and stream numbers agree as long as both are given the same missing channels
 * and the same separateNormalStream value.
 */
#include "graphics/meshes/VertexDefaultStreams.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/meshes/DrawBuffers.h"

namespace
{
constexpr uint32_t kSurfaceChannels = 0xE;
constexpr uint32_t kTexCoordChannels = 0xFF0;
constexpr uint32_t kTexCoord0 = 1u << kVertexAttributeTexCoord0;
constexpr uint32_t kFloatNormalChannels = (1u << kVertexAttributeNormal) | (1u << kVertexAttributeTangent);
// Channels no lower texture coordinate can stand in for.
constexpr uint32_t kChannelsWithoutAlias = 0x300F;

// The values double as the index of the device's default buffer and of the two-entry arrays below.
enum DefaultStreamKind : int32_t
{
    kPackedDefaults = 0,
    kFloatNormals = 1,
};

// An empty mask needs its own answer, as __builtin_ctz(0) is undefined; kVertexAttributeCount
// ranks after any real channel.
int32_t LowestChannel(uint32_t mask) { return mask == 0 ? kVertexAttributeCount : __builtin_ctz(mask); }

DefaultStreamKind KindOf(int32_t channel, bool separateNormalStream)
{
    return separateNormalStream && (kFloatNormalChannels & (1u << channel)) ? kFloatNormals : kPackedDefaults;
}

void Append(DrawBuffers& streams, GfxBuffer* buffer)
{
    if (streams.vertexStreamCount < uint32_t(kMaxDrawVertexStreams))
        streams.vertexBuffers[streams.vertexStreamCount++] = buffer;
}
} // namespace

ChannelInfo GetDefaultStreamChannel(int32_t channel, uint8_t stream)
{
    ChannelInfo record;
    record.stream = stream;
    switch (channel)
    {
        case kVertexAttributeNormal: record.offset = 8; break;
        case kVertexAttributeTangent: record.offset = 12; break;
        case kVertexAttributeColor: record.offset = 4; break;
        case kVertexAttributeBlendWeight: record.offset = 16; break;
        default: record.offset = 0; break;
    }
    record.format = channel == kVertexAttributeBlendIndices ? kVertexFormatUInt8 : kVertexFormatUNorm8;
    record.dimension = 4;
    return record;
}

uint32_t GetMissingDefaultChannels(uint32_t requestedChannels, uint32_t availableChannels)
{
    const uint32_t missing = requestedChannels & ~availableChannels;
    uint32_t result = missing & kSurfaceChannels;
    // Texture coordinate 0 stands for the whole set: requested 0x30 with 0x1 available gives 0x10,
    // and with 0x11 available gives 0.
    if ((missing & kTexCoordChannels) && !(availableChannels & kTexCoord0))
        result |= kTexCoord0;
    return result;
}

void AddDefaultChannelStream(GfxDevice& device, DrawBuffers& streams, uint32_t requestedChannels, uint32_t availableChannels)
{
    const uint32_t missing = requestedChannels & ~availableChannels;
    if (missing == 0)
        return;
    if ((missing & kChannelsWithoutAlias) == 0)
    {
        const uint32_t missingTexCoords = missing & kTexCoordChannels;
        const uint32_t availableTexCoords = availableChannels & kTexCoordChannels;
        // A missing coordinate can read an available one below it. With 0x20 available, a missing
        // 0x40 needs no default stream, but a missing 0x10 does.
        if ((availableChannels & kTexCoord0) || missingTexCoords == 0 || LowestChannel(missingTexCoords) >= LowestChannel(availableTexCoords))
            return;
    }
    Append(streams, device.GetDefaultVertexBuffer(kPackedDefaults));
}

void AddDefaultChannelStreams(GfxDevice& device, DrawBuffers& streams, uint32_t requestedChannels, uint32_t availableChannels,
                              bool separateNormalStream)
{
    const uint32_t missing = requestedChannels & ~availableChannels;
    bool added[2] = {};
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if ((missing & (1u << channel)) == 0)
            continue;
        // Channels are visited in the same rising order as in GetSimpleVertexDeclaration: with
        // normal and colour missing and separate normals, the float buffer is appended before the
        // packed one.
        const DefaultStreamKind kind = KindOf(channel, separateNormalStream);
        if (!added[kind])
            Append(streams, device.GetDefaultVertexBuffer(kind));
        added[kind] = true;
    }
}

VertexDeclaration* GetSimpleVertexDeclaration(const VertexChannelsInfo& channels, GfxDevice& device, uint32_t requestedChannels,
                                              uint8_t firstDefaultStream, bool separateNormalStream)
{
    VertexChannelsInfo layout = channels;
    int32_t streamOf[2] = {-1, -1};
    uint8_t nextStream = firstDefaultStream;
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if ((requestedChannels & (1u << channel)) == 0 || channels[channel].IsValid())
            continue;
        const DefaultStreamKind kind = KindOf(channel, separateNormalStream);
        // A kind takes its stream number on first use: from firstDefaultStream 2, a missing float
        // normal gets 2 and a missing colour then gets 3.
        if (streamOf[kind] < 0)
            streamOf[kind] = nextStream++;
        const uint8_t stream = static_cast<uint8_t>(streamOf[kind]);
        if (kind == kFloatNormals)
        {
            const bool normal = channel == kVertexAttributeNormal;
            // Three floats take 12 bytes, so the tangent's four floats begin at byte 12.
            layout[channel] = ChannelInfo{stream, uint8_t(normal ? 0 : 12), kVertexFormatFloat, uint8_t(normal ? 3 : 4)};
        }
        else
            layout[channel] = GetDefaultStreamChannel(channel, stream);
    }
    return device.GetVertexDeclaration(layout);
}
