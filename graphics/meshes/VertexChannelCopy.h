#pragma once
// Moving one channel between two vertex layouts, and filling a channel with its default.

#include <cstdint>

struct StreamInfo;
struct VertexChannelsInfo;
class VertexData;

// Copies `count` elements of the source channel into the destination channel,
// converting when the formats differ; with equal formats the common bytes are
// copied and the rest of each destination element is zeroed.
void CopyVertexChannel(uint32_t count, int32_t sourceChannel, const StreamInfo* sourceStreams, const VertexChannelsInfo& sourceChannels,
                       const uint8_t* sourceData, uint32_t sourceFirstVertex, int32_t destinationChannel, const StreamInfo* destinationStreams,
                       const VertexChannelsInfo& destinationChannels, uint8_t* destinationData, uint32_t destinationFirstVertex);

// CopyVertexChannel for each channel of the mask into itself, lowest first.
void CopyVertexChannelsMasked(uint32_t count, uint32_t channelMask, const VertexData& source, const uint8_t* sourceData,
                              const VertexData& destination, uint8_t* destinationData, uint32_t sourceFirstVertex,
                              uint32_t destinationFirstVertex);

// Writes the channel's default value into `count` vertices from `firstVertex` on.
void FillVertexChannelDefault(uint32_t count, int32_t channel, const StreamInfo* streams, const VertexChannelsInfo& channels, uint8_t* data,
                              uint32_t firstVertex);
