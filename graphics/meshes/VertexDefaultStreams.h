#pragma once
// The device's default vertex streams: where a draw reads the channels its
// mesh lacks. The first default stream (device default buffer 0) holds a
// colour at byte 4, a normal at 8, a tangent at 12 and blend weights at 16,
// each four 8-bit values; the second (buffer 1), used when normals and
// tangents are read as floats, a normal at 0 and a tangent at 12.

#include <cstdint>

#include "graphics/meshes/VertexChannels.h"

class GfxDevice;
class VertexDeclaration;
struct DrawBuffers;

// The record of `channel` read from the first default stream at `stream`.
ChannelInfo GetDefaultStreamChannel(int32_t channel, uint8_t stream);

// The missing normal, tangent and colour channels, plus texture coordinate 0
// when texture coordinates are missing and texture coordinate 0 is absent.
uint32_t GetMissingDefaultChannels(uint32_t requestedChannels, uint32_t availableChannels);

// Appends the first default stream when a missing channel cannot be read from
// a lower texture coordinate. A full stream list takes nothing.
void AddDefaultChannelStream(GfxDevice& device, DrawBuffers& streams, uint32_t requestedChannels, uint32_t availableChannels);
// Appends each default stream the missing channels read, once, in the order
// GetSimpleVertexDeclaration numbers them.
void AddDefaultChannelStreams(GfxDevice& device, DrawBuffers& streams, uint32_t requestedChannels, uint32_t availableChannels,
                              bool separateNormalStream);

// For callers with their own layout: every requested channel absent from
// `channels` reads a default stream, numbered from `firstDefaultStream` on first use.
VertexDeclaration* GetSimpleVertexDeclaration(const VertexChannelsInfo& channels, GfxDevice& device, uint32_t requestedChannels,
                                              uint8_t firstDefaultStream, bool separateNormalStream);
