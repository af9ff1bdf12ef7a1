#pragma once
// Per-vertex data: the 14 channels, their 12 component formats, the channel
// records, up to four streams and the data block that holds them.

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "graphics/meshes/VertexChannels.h"

constexpr uint32_t kAllVertexChannelsMask = 0x3FFF;
constexpr uint32_t ChannelBit(int32_t channel) { return 1u << channel; }
// Streams one vertex data holds; a draw may bind more (kMaxVertexStreams).
constexpr int32_t kMaxVertexDataStreams = 4;

extern const char* const kVertexChannelNames[kVertexAttributeCount];
extern const char* const kVertexFormatNames[kVertexFormatCount];

struct StreamInfo
{
    uint32_t channelMask = 0;
    uint32_t stride = 0;
    // In bytes from the block's start: past 4 GB in a block that large.
    uint64_t offset = 0;
};
bool operator==(const StreamInfo& a, const StreamInfo& b);

// One word per channel: format in bits 0-7, component count in bits 8-11.
struct VertexAttributeFormats
{
    uint16_t words[kVertexAttributeCount] = {};
};
constexpr uint16_t MakeVertexFormatWord(uint32_t format, uint32_t dimension) { return static_cast<uint16_t>(format | (dimension << 8)); }

// Placement order: entries (stream << 4) | channel, the first 14 read.
struct VertexStreamsLayout
{
    uint8_t entries[16] = {};
};
bool operator==(const VertexStreamsLayout& a, const VertexStreamsLayout& b);

extern const VertexAttributeFormats kDefaultVertexFormats;
extern const VertexStreamsLayout kDefaultVertexStreamsLayout;
extern const VertexStreamsLayout kSplitVertexStreamsLayout;

// Bytes allocated past the end of every block, zero, so that vector loads may
// read past the last vertex.
constexpr size_t kVertexDataTailPadding = 16;

class VertexData
{
public:
    VertexData() = default;
    explicit VertexData(MemLabelId label) : m_MemLabel(label) {}
    // The mask's channels of `source`, placed in `layout` order with `formats`.
    VertexData(MemLabelId label, const VertexData& source, uint32_t channelMask, const VertexStreamsLayout& layout,
               const VertexAttributeFormats& formats);
    // The mask's channels of `source` in its own placement and formats.
    VertexData(MemLabelId label, const VertexData& source, uint32_t channelMask);
    ~VertexData();
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;

    // Layout.
    void InitSingleChannel(uint32_t vertexCount, int32_t channel, uint16_t formatWord);
    void SetChannelLayout(uint32_t vertexCount, uint32_t addMask, uint32_t removeMask, const VertexStreamsLayout& layout,
                          const VertexAttributeFormats& formats);
    void UpdateStreams();
    // Takes channel records as loaded data gives them (alternative counts
    // included), then UpdateStreams.
    void SetChannels(const VertexChannelsInfo& channels)
    {
        m_Channels = channels;
        UpdateStreams();
    }
    VertexStreamsLayout GetStreamsLayout() const;
    VertexAttributeFormats GetVertexAttributeFormats() const;
    void ClearPadding();
    void Swap(VertexData& other);
    void CopyLayout(VertexData& destination) const;
    void SetVertexBufferTarget(uint32_t target) { m_VertexBufferTarget = target | 1u; }
    void SetIndexBufferTarget(uint32_t target) { m_IndexBufferTarget = target | 2u; }
    void Deallocate();

    // Data block: resizes keeping (and converting) the values of channels present before and after.
    // A channel in both masks takes its given format without its old values converted into it, for callers that overwrite them.
    void Resize(uint32_t vertexCount, uint32_t addMask, uint32_t removeMask, const VertexStreamsLayout& layout,
                const VertexAttributeFormats& formats);

    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    const ChannelInfo& GetChannel(int32_t channel) const { return m_Channels[channel]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    const StreamInfo& GetStream(int32_t stream) const { return m_Streams[stream]; }
    uint32_t GetVertexSize() const { return m_VertexSize; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    bool HasChannel(int32_t channel) const { return (m_ChannelMask & ChannelBit(channel)) != 0; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint64_t GetDataSize() const { return m_DataSize; }
    uint32_t GetVertexBufferTarget() const { return m_VertexBufferTarget; }
    uint32_t GetIndexBufferTarget() const { return m_IndexBufferTarget; }
    bool IsStandardLayout() const { return m_StandardLayout; }
    MemLabelId GetMemoryLabel() const { return m_MemLabel; }
    void SetMemoryLabel(MemLabelId label) { m_MemLabel = label; }
    uint8_t* GetDataPtr() const { return m_Data; }
    // Points the record at a caller's array (after InitSingleChannel); the record does not own it.
    void SetExternalData(void* data) { m_Data = static_cast<uint8_t*>(data); m_OwnsData = false; }
    uint8_t* GetStreamPtr(int32_t stream) const { return m_Data + m_Streams[stream].offset; }
    // The channel's bytes of vertex 0; null for an absent channel or no block.
    uint8_t* GetChannelPtr(int32_t channel) const;
    uint32_t GetChannelStride(int32_t channel) const { return m_Streams[m_Channels[channel].stream].stride; }

    // Fills a record that has its layout but no block from a file of two u32 sizes
    // (uncompressed, compressed) and an LZ4 block. Only a file holding exactly the
    // layout's bytes is taken; otherwise the record keeps no block and false results.
    bool ReadCompressedFile(const char* path);

    // Serialized form; reads upgrade older layouts. A read whose channel records
    // or byte count cannot describe the block leaves the record empty and says why.
    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    const char* GetReadFailure() const { return m_ReadFailure; }

private:
    void AllocateBlock();
    void FreeBlock();
    bool ComputeStandardLayout() const;
    template<class ReadFunction>
    void TransferStoredBlock(ReadFunction& transfer, const VertexChannelsInfo& channels);
    void Empty(const char* failure);

    VertexChannelsInfo m_Channels{};
    StreamInfo m_Streams[kMaxVertexDataStreams];
    uint32_t m_VertexSize = 0;
    uint32_t m_ChannelMask = 0;
    uint32_t m_VertexCount = 0;
    uint64_t m_DataSize = 0;
    uint32_t m_VertexBufferTarget = 1;
    uint32_t m_IndexBufferTarget = 2;
    bool m_StandardLayout = true;
    bool m_OwnsData = true;
    MemLabelId m_MemLabel = MemLabelIdentifier::VertexData;
    uint8_t* m_Data = nullptr;
    const char* m_ReadFailure = nullptr;
};

// Lays the data-mask channels out in stream 0 and returns the stride; an
// alias-mask channel shares the record of the nearest lower data channel.
uint32_t ComputeVertexStreamStride(VertexChannelsInfo& channels, const VertexAttributeFormats& formats, uint32_t dataMask, uint32_t aliasMask);
uint32_t ComputeVertexStreamStrideWithDefaults(VertexChannelsInfo& channels, const VertexAttributeFormats& formats, uint32_t explicitMask,
                                               uint32_t defaultMask, uint32_t aliasMask);
