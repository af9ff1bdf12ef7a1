/*
 * Chooses which stream and record each vertex channel is read from in a draw, and keeps the device
 * declarations made from those choices. A request is first reduced to a class by what the format
 * lacks; the class is widened back to a channel set, laid out once and cached in the format's slot
 * for it. Draws with additional or realtime-GI streams skip the cache and build their layout on
 * the spot. The formats themselves are held in one table keyed by the bytes of their channel
 * layout, so equal layouts share a format and its cache.
 */
#include "graphics/meshes/MeshVertexFormat.h"

#include <cstring>
#include <map>

#include "core/memory/MemoryManager.h"
#include "core/utilities/StaticInstance.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/meshes/VertexDefaultStreams.h"

namespace
{
constexpr uint32_t kSurfaceChannels = 0xE;        // normal, tangent, colour
constexpr uint32_t kTexCoordChannels = 0xFF0;     // texture coordinates 0-7
constexpr uint32_t kTexCoords2To7 = 0xFC0;
constexpr uint32_t kTexCoords4To7 = 0xF00;
constexpr uint32_t kSkinChannels = 0x3000;        // blend weights and indices
constexpr uint32_t kTexCoordsUpTo[4] = {0, 0x30, 0xF0, 0xFF0};

bool IsTexCoord(int32_t channel) { return channel >= kVertexAttributeTexCoord0 && channel <= kVertexAttributeTexCoord7; }

// Returns an invalid record both for a channel the format lacks and for one pushed past the last
// stream, so the caller falls through to its next source. With a base of 7, stream 0 becomes 7 and
// stream 1 is dropped.
ChannelInfo MovedRecord(const MeshVertexFormat* format, int32_t channel, uint32_t streamBase)
{
    if (format == nullptr || !format->GetChannels()[channel].IsValid())
        return ChannelInfo();
    ChannelInfo record = format->GetChannels()[channel];
    if (record.stream + streamBase >= uint32_t(kMaxDeclarationStreams))
        return ChannelInfo();
    record.stream = static_cast<uint8_t>(record.stream + streamBase);
    return record;
}
} // namespace

// The stream count comes from the highest stream used, not from how many are used: channels in
// streams 0 and 2 give 3. Streams appended after this format therefore cannot land on one of its
// own.
MeshVertexFormat::MeshVertexFormat(const VertexChannelsInfo& channels) : m_Channels(channels)
{
    for (int32_t channel = 0; channel < kVertexAttributeCount; ++channel)
    {
        if (!channels[channel].IsValid())
            continue;
        m_AvailableChannels |= 1u << channel;
        if (channels[channel].stream + 1u > m_StreamCount)
            m_StreamCount = static_cast<uint8_t>(channels[channel].stream + 1);
    }
}

// Position, UV0 and UV1 requested (0x31) from position and UV0 (0x11) leave 0x20 missing, which
// reaches no further than UV1 and gives class 2. Skin channels count when requested, even if the
// format has them. The largest result is 15, the last slot of the declaration cache.
uint32_t GetVertexDeclarationClass(uint32_t requestedChannels, uint32_t availableChannels)
{
    const uint32_t missing = requestedChannels & ~availableChannels;
    uint32_t result = (missing & kSurfaceChannels) != 0 ? 1 : 0;
    if (missing & kTexCoordChannels)
    {
        const uint32_t reach = (missing & kTexCoords2To7) == 0 ? 1 : (missing & kTexCoords4To7) == 0 ? 2 : 3;
        result |= reach << 1;
    }
    if (requestedChannels & kSkinChannels)
        result |= 8;
    return result;
}

// Works from the class alone so that the cached declaration suits later requests of the same class
// too. Class 2 on available channels 0x11 adds 0x30 and covers 0x31. Available skin channels are
// left out unless bit 3 asks for them.
uint32_t GetVertexDeclarationClassChannels(uint32_t declarationClass, uint32_t availableChannels)
{
    uint32_t channels = availableChannels & ~kSkinChannels;
    if (declarationClass & 1)
        channels |= kSurfaceChannels;
    channels |= kTexCoordsUpTo[(declarationClass >> 1) & 3];
    if (declarationClass & 8)
        channels |= kSkinChannels;
    return channels;
}

VertexChannelsInfo BuildDrawChannelLayout(uint32_t channelMask, const MeshVertexFormat& main, const MeshVertexFormat* additionalStreams,
                                          const MeshVertexFormat* realtimeGIStream)
{
    const uint32_t additionalBase = main.GetStreamCount();
    const uint32_t giBase = additionalBase + (additionalStreams != nullptr ? additionalStreams->GetStreamCount() : 0);
    const uint32_t defaultStream = giBase + (realtimeGIStream != nullptr ? realtimeGIStream->GetStreamCount() : 0);
    VertexChannelsInfo layout{};
    ChannelInfo lowerTexCoord;
    // Stops after the highest requested bit, so a mask of 0x11 visits channels 0 to 4.
    for (int32_t channel = 0; channel < kVertexAttributeCount && (1u << channel) <= channelMask; ++channel)
    {
        ChannelInfo record = MovedRecord(realtimeGIStream, channel, giBase);
        if (!record.IsValid())
            record = MovedRecord(additionalStreams, channel, additionalBase);
        if (!record.IsValid())
            record = main.GetChannels()[channel];
        // Remembered before the mask test, so a UV set the shader did not request can still stand
        // in for a missing higher one.
        if (record.IsValid() && IsTexCoord(channel))
            lowerTexCoord = record;
        if ((channelMask & (1u << channel)) == 0)
            continue;
        if (!record.IsValid())
        {
            // A missing UV with no present UV below it goes to the default stream like other
            // channels. If the streams already fill all eight slots, the record stays invalid.
            if (IsTexCoord(channel) && lowerTexCoord.IsValid())
                record = lowerTexCoord;
            else if (defaultStream < uint32_t(kMaxDeclarationStreams))
                record = GetDefaultStreamChannel(channel, static_cast<uint8_t>(defaultStream));
        }
        layout[channel] = record;
    }
    return layout;
}

VertexDeclaration* MeshVertexFormat::GetVertexDeclaration(GfxDevice& device, uint32_t requestedChannels, const MeshVertexFormat* additionalStreams,
                                                          const MeshVertexFormat* realtimeGIStream) const
{
    // The cache is indexed by this format's class alone and could not tell different extra formats
    // apart.
    if (additionalStreams != nullptr || realtimeGIStream != nullptr)
        return device.GetVertexDeclaration(BuildDrawChannelLayout(requestedChannels, *this, additionalStreams, realtimeGIStream));
    const uint32_t declarationClass = GetVertexDeclarationClass(requestedChannels, m_AvailableChannels);
    std::atomic<VertexDeclaration*>& cached = m_Declarations[declarationClass];
    VertexDeclaration* declaration = cached.load(std::memory_order_acquire);
    if (declaration == nullptr)
    {
        const uint32_t covered = GetVertexDeclarationClassChannels(declarationClass, m_AvailableChannels);
        declaration = device.GetVertexDeclaration(BuildDrawChannelLayout(covered, *this, nullptr, nullptr));
        // The release store pairs with the acquire load above: a thread that sees the pointer also
        // sees what was written to the declaration before it was stored.
        cached.store(declaration, std::memory_order_release);
    }
    return declaration;
}

void MeshVertexFormat::ForgetDeclarations() const
{
    for (std::atomic<VertexDeclaration*>& declaration : m_Declarations)
        declaration.store(nullptr, std::memory_order_relaxed);
}

namespace
{
// Layouts compared as seven 64-bit words, the last word first.
struct LayoutOrder
{
    // The order carries no meaning beyond being consistent, which is all the map needs; two
    // layouts share a format only when all 56 bytes match.
    bool operator()(const VertexChannelsInfo& a, const VertexChannelsInfo& b) const
    {
        uint64_t wordsA[7], wordsB[7];
        static_assert(sizeof wordsA == sizeof(VertexChannelsInfo));
        std::memcpy(wordsA, &a, sizeof wordsA);
        std::memcpy(wordsB, &b, sizeof wordsB);
        for (int32_t word = 6; word >= 0; --word)
        {
            if (wordsA[word] != wordsB[word])
                return wordsA[word] < wordsB[word];
        }
        return false;
    }
};

// Owns the formats and deletes them with the table. They are allocated separately from the map, so
// pointers handed out stay valid as it grows. It takes no lock.
class FormatTable
{
public:
    ~FormatTable()
    {
        for (auto& entry : m_Formats)
            VISTREL_DELETE(entry.second, MemLabelIdentifier::Geometry);
    }
    void ForgetDeclarations()
    {
        for (auto& entry : m_Formats)
            entry.second->ForgetDeclarations();
    }
    const MeshVertexFormat* Get(const VertexChannelsInfo& channels)
    {
        // Subscripting inserts a null entry for a new layout, and the reference lets the new
        // format be stored without a second lookup.
        MeshVertexFormat*& format = m_Formats[channels];
        if (format == nullptr)
            format = VISTREL_NEW(MeshVertexFormat, MemLabelIdentifier::Geometry)(channels);
        return format;
    }

private:
    std::map<VertexChannelsInfo, MeshVertexFormat*, LayoutOrder> m_Formats;
};

struct FormatTableInstance : StaticInstance<FormatTable>
{
    FormatTableInstance() : StaticInstance(MemLabelIdentifier::Geometry, alignof(FormatTable), 0, StaticInstanceStartup::CreateOnFirstUse)
    {
        StaticInstanceSetRootNames(record(), "MeshVertexFormatManager", "Managers");
    }
};
FormatTableInstance g_Formats;
} // namespace

const MeshVertexFormat* MeshVertexFormatManager::GetVertexFormat(const VertexChannelsInfo& channels) { return g_Formats.Get().Get(channels); }

void MeshVertexFormatManager::ForgetVertexDeclarations() { g_Formats.Get().ForgetDeclarations(); }
