#pragma once
// The engine's vertex channels and component formats, and the 56-byte record
// of where each channel lies: the one layout type meshes fill and devices key
// their vertex declarations on.

#include <cstdint>

enum VertexAttribute : int32_t
{
    kVertexAttributePosition = 0,
    kVertexAttributeNormal,
    kVertexAttributeTangent,
    kVertexAttributeColor,
    kVertexAttributeTexCoord0,
    kVertexAttributeTexCoord1,
    kVertexAttributeTexCoord2,
    kVertexAttributeTexCoord3,
    kVertexAttributeTexCoord4,
    kVertexAttributeTexCoord5,
    kVertexAttributeTexCoord6,
    kVertexAttributeTexCoord7,
    kVertexAttributeBlendWeight,
    kVertexAttributeBlendIndices,
    kVertexAttributeCount
};

enum VertexAttributeFormat : uint8_t
{
    kVertexFormatFloat = 0,
    kVertexFormatFloat16,
    kVertexFormatUNorm8,
    kVertexFormatSNorm8,
    kVertexFormatUNorm16,
    kVertexFormatSNorm16,
    kVertexFormatUInt8,
    kVertexFormatSInt8,
    kVertexFormatUInt16,
    kVertexFormatSInt16,
    kVertexFormatUInt32,
    kVertexFormatSInt32,
    kVertexFormatCount
};

// Component size in bytes; the format is not range-checked.
uint8_t GetVertexFormatSize(uint32_t format);

// One channel's placement; present when any of its four bytes is non-zero.
struct ChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0;
    uint8_t format = 0;
    // Bits 0-3 the component count; bits 4-7 an alternative count only the
    // device format fallback reads.
    uint8_t dimension = 0;

    bool IsValid() const { return (stream | offset | format | dimension) != 0; }
    uint8_t GetDimension() const { return dimension & 0xF; }
    // Format size times component count, in 8 bits.
    uint8_t GetSize() const { return static_cast<uint8_t>(GetVertexFormatSize(format) * GetDimension()); }
};

struct VertexChannelsInfo
{
    ChannelInfo channels[kVertexAttributeCount];

    ChannelInfo& operator[](int32_t i) { return channels[i]; }
    const ChannelInfo& operator[](int32_t i) const { return channels[i]; }
};
static_assert(sizeof(ChannelInfo) == 4 && sizeof(VertexChannelsInfo) == 56);
// Compared as a 56-byte value (the vertex-declaration cache keys on it).
bool operator==(const VertexChannelsInfo& a, const VertexChannelsInfo& b);
// A strict order on the raw bytes.
bool operator<(const VertexChannelsInfo& a, const VertexChannelsInfo& b);
