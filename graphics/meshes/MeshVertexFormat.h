#pragma once
// The device vertex format of one channel layout, shared by every mesh with
// that layout, so that draws ask the device for declarations by channel mask
// without rebuilding the layout key each time.

#include <cstdint>

#include "graphics/meshes/VertexChannels.h"

class GfxDevice;
class VertexDeclaration;

class MeshVertexFormat
{
public:
    explicit MeshVertexFormat(const VertexChannelsInfo& channels) : m_Channels(channels) {}

    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    // The device's declaration of this layout restricted to the channels of `channelMask`.
    VertexDeclaration* GetVertexDeclaration(GfxDevice& device, uint32_t channelMask) const;

private:
    VertexChannelsInfo m_Channels;
};

// Main thread only. Formats live until the manager is cleaned up at shut-down.
namespace MeshVertexFormatManager
{
// The cached format of `channels`, created on first use.
const MeshVertexFormat* GetVertexFormat(const VertexChannelsInfo& channels);
void Cleanup();
}
