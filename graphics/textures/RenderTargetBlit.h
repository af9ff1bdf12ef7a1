#pragma once
// The full-screen quad of blits: four vertices of position (x, y, z) and one
// texture coordinate (u, v), all float32, in the device's dynamic vertex buffer.

#include <cstdint>

class GfxDevice;
class VertexDeclaration;
struct Rectf;

constexpr uint32_t kBlitVertexStride = 20;
// Position and first texture coordinate.
constexpr uint32_t kBlitChannelMask = 0x11;

// Writes and releases the quad over the unit square sampling `source` (flipped
// vertically when asked); false when the dynamic buffer has no room: skip the draw.
bool FillBlitQuad(GfxDevice& device, bool flipVertically, const Rectf& source);
// The device's declaration of the blit vertex layout restricted to `channelMask`,
// for drawing the quad's chunk.
VertexDeclaration* GetBlitVertexDeclaration(GfxDevice& device, uint32_t channelMask);
