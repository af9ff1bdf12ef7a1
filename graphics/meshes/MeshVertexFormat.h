#pragma once
// The vertex format of one channel layout, shared by every mesh with that
// layout. A draw asks it for the device declaration of the channels its shader
// reads; channels the layout lacks are read from lower texture coordinates or
// from the device's default stream, and one declaration serves every request
// of the same class (see GetVertexDeclarationClass).

#include <atomic>
#include <cstdint>

#include "graphics/meshes/VertexChannels.h"

class GfxDevice;
class VertexDeclaration;

constexpr int32_t kMaxDeclarationStreams = 8;
constexpr int32_t kVertexDeclarationClassCount = 16;

class MeshVertexFormat
{
public:
    explicit MeshVertexFormat(const VertexChannelsInfo& channels);

    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    uint32_t GetAvailableChannels() const { return m_AvailableChannels; }
    // 1 + the highest stream a present channel uses; 0 without channels.
    uint8_t GetStreamCount() const { return m_StreamCount; }

    // With extra formats the layout is built on every call (their streams follow
    // this format's); without, the declaration of the request's class is cached.
    VertexDeclaration* GetVertexDeclaration(GfxDevice& device, uint32_t requestedChannels, const MeshVertexFormat* additionalStreams = nullptr,
                                            const MeshVertexFormat* realtimeGIStream = nullptr) const;

    // The device that made the cached declarations is gone.
    void ForgetDeclarations() const;

private:
    VertexChannelsInfo m_Channels;
    // Filled on first use, also by job threads drawing a shared mesh: two that
    // miss together store the same device declaration. Device declarations
    // live as long as the device's cache.
    mutable std::atomic<VertexDeclaration*> m_Declarations[kVertexDeclarationClassCount] = {};
    uint32_t m_AvailableChannels = 0;
    uint8_t m_StreamCount = 0;
};

// Bit 0: a normal, tangent or colour is missing; bits 1-2: how far missing
// texture coordinates reach (none, 0-1, up to 3, up to 7); bit 3: skin channels asked.
uint32_t GetVertexDeclarationClass(uint32_t requestedChannels, uint32_t availableChannels);
// The channels a declaration of that class covers on a format with `availableChannels`.
uint32_t GetVertexDeclarationClassChannels(uint32_t declarationClass, uint32_t availableChannels);

// The layout a draw binds for `channelMask`: `main`'s streams as they are, then
// the additional and realtime-GI formats' streams (channels moved past stream 7
// are dropped), the device default stream after all of them. A channel takes
// the realtime-GI record first, then the additional one, then the main one; a
// missing texture coordinate reads the nearest present one below it.
VertexChannelsInfo BuildDrawChannelLayout(uint32_t channelMask, const MeshVertexFormat& main, const MeshVertexFormat* additionalStreams,
                                          const MeshVertexFormat* realtimeGIStream);

// Main thread only. Formats live until shut-down.
namespace MeshVertexFormatManager
{
// The shared format of `channels`, created on first request.
const MeshVertexFormat* GetVertexFormat(const VertexChannelsInfo& channels);
// Drops every format's cached declarations; called when the real device that
// made them is destroyed, so no format hands out a dead device's declaration.
void ForgetVertexDeclarations();
}
