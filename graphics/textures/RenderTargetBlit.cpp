/*
 * Writes a unit-square quad into the device's dynamic vertex buffer and supplies the declaration
 * that describes its vertices. FillBlitQuad takes a chunk, fills it in place and releases it,
 * after which the caller can draw it with the declaration from GetBlitVertexDeclaration. The
 * vertex struct, the stride constant and the channel offsets describe the same 20 bytes and have
 * to change together.
 */
#include "graphics/textures/RenderTargetBlit.h"

#include "core/math/Rectf.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/meshes/MeshVertexFormat.h"

namespace
{
struct BlitVertex
{
    float x, y, z;
    float u, v;
};
static_assert(sizeof(BlitVertex) == kBlitVertexStride, "blit vertices are 20 bytes");

constexpr float kBlitDepth = 0.1f;

const MeshVertexFormat& BlitVertexFormat()
{
    static const MeshVertexFormat format = [] {
        VertexChannelsInfo channels;
        // Offsets are in bytes: three floats fill 0 to 11, so the texture coordinate starts at 12
        // and ends at the stride of 20.
        channels[kVertexAttributePosition] = ChannelInfo{0, 0, kVertexFormatFloat, 3};
        channels[kVertexAttributeTexCoord0] = ChannelInfo{0, 12, kVertexFormatFloat, 2};
        return MeshVertexFormat(channels);
    }();
    return format;
}
} // namespace

bool FillBlitQuad(GfxDevice& device, bool flipVertically, const Rectf& source)
{
    DynamicVBO& vbo = device.GetDynamicVBO();
    DynamicVBOPointers chunk;
    // No indices, but 16-bit ones declared: devices without quads draw them as generated triangles.
    if (!vbo.GetChunk(kBlitVertexStride, 4, sizeof(uint16_t), 0, kPrimitiveQuads, chunk))
        return false;
    const float left = source.x, right = source.x + source.width;
    // Flipping swaps the v of the two edges and leaves the positions alone: a source with y 0.25
    // and height 0.5 gives bottom 0.75 and top 0.25 instead of 0.25 and 0.75.
    const float bottom = flipVertically ? source.y + source.height : source.y;
    const float top = flipVertically ? source.y : source.y + source.height;
    BlitVertex* vertices = static_cast<BlitVertex*>(chunk.vertices);
    vertices[0] = {0.0f, 0.0f, kBlitDepth, left, bottom};
    vertices[1] = {0.0f, 1.0f, kBlitDepth, left, top};
    vertices[2] = {1.0f, 1.0f, kBlitDepth, right, top};
    vertices[3] = {1.0f, 0.0f, kBlitDepth, right, bottom};
    vbo.ReleaseChunk(4, 0);
    return true;
}

VertexDeclaration* GetBlitVertexDeclaration(GfxDevice& device, uint32_t channelMask)
{
    return BlitVertexFormat().GetVertexDeclaration(device, channelMask);
}
