/*
 * Collects vertices one at a time and draws them through the device's dynamic vertex buffer. Begin
 * takes a chunk, each Vertex call appends a copy of the current vertex to it, and End releases the
 * chunk and draws it. The write pointer doubles as the open flag, so Vertex and End do nothing
 * while no chunk is held. When a chunk fills up, Vertex itself ends it and takes another, so a
 * caller may send more vertices than one chunk holds.
 */
#include "graphics/device/ImmediateModeState.h"

#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"

namespace
{
// Immediate-mode draws use every channel of the immediate vertex.
constexpr int32_t kImmediateChannelMask = 1 << kVertexAttributePosition | 1 << kVertexAttributeNormal | 1 << kVertexAttributeColor |
                                          1 << kVertexAttributeTexCoord0 | 1 << kVertexAttributeTexCoord1 | 1 << kVertexAttributeTexCoord2 |
                                          1 << kVertexAttributeTexCoord3;

void SetWhite(float color[4])
{
    for (int i = 0; i < 4; ++i)
        color[i] = 1.0f;
}
}  // namespace

// Vertices that do not complete a primitive are dropped: 7 vertices of triangles give 7 / 3 = 2.
// An unknown type gives 0, which makes End draw nothing.
uint32_t ImmediatePrimitiveCount(int32_t primitiveType, uint32_t n)
{
    switch (primitiveType)
    {
    case kPrimitiveTriangles: return n / 3;
    // The guard keeps the unsigned subtraction from wrapping: one vertex would otherwise count as
    // 4294967295 triangles.
    case kPrimitiveTriangleStrip: return n < 2 ? 0 : n - 2;
    case kPrimitiveQuads: return n / 4;
    case kPrimitiveLines: return n / 2;
    case kPrimitiveLineStrip: return n == 0 ? 0 : n - 1;
    case kPrimitivePoints: return n;
    default: return 0;
    }
}

VertexChannelsInfo ImmediateModeState::GetImmediateChannels()
{
    VertexChannelsInfo channels{};
    channels[kVertexAttributePosition] = {0, offsetof(ImmediateVertexData, position), kVertexFormatFloat, 3};
    channels[kVertexAttributeNormal] = {0, offsetof(ImmediateVertexData, normal), kVertexFormatFloat, 3};
    channels[kVertexAttributeColor] = {0, offsetof(ImmediateVertexData, color), kVertexFormatFloat, 4};
    // A set is three floats, so the four start at bytes 40, 52, 64 and 76, and the last ends at
    // 88, the size of the vertex.
    for (int32_t unit = 0; unit < 4; ++unit)
        channels[kVertexAttributeTexCoord0 + unit] = {0, uint8_t(offsetof(ImmediateVertexData, texCoords) + unit * 12), kVertexFormatFloat, 3};
    return channels;
}

ImmediateModeState::ImmediateModeState(GfxDevice& device) : m_Device(device), m_Format(GetImmediateChannels())
{
    std::memset(&m_Current, 0, sizeof(m_Current));
    std::memset(&m_Saved, 0, sizeof(m_Saved));
    SetWhite(m_Current.color);
    SetWhite(m_Saved.color);
}

void ImmediateModeState::ResetCurrentVertex()
{
    std::memset(&m_Current, 0, sizeof(m_Current));
    SetWhite(m_Current.color);
}

// The primitive type must be set before this call, because the chunk is requested for it. On
// failure the write pointer keeps its value, which is null at both call sites, so the state stays
// closed.
bool ImmediateModeState::AcquireChunk()
{
    DynamicVBOPointers pointers;
    if (!m_Device.GetDynamicVBO().GetChunk(sizeof(ImmediateVertexData), kImmediateChunkVertices, 0, 0, m_PrimitiveType, pointers))
        return false;
    m_ChunkVertices = pointers.vertices;
    m_ChunkIndices = pointers.indices;
    m_Write = static_cast<ImmediateVertexData*>(pointers.vertices);
    return m_Write != nullptr;
}

void ImmediateModeState::Begin(int32_t primitiveType, int32_t channelMask)
{
    if (IsOpen())
        return;
    m_ChannelMask = channelMask;
    m_PrimitiveType = primitiveType;
    m_SkipPassCheck = false;
    AcquireChunk();
    // Normals, colours and texture coordinates set before Begin do not carry into the primitive.
    ResetCurrentVertex();
}

void ImmediateModeState::Vertex(float x, float y, float z)
{
    if (!IsOpen())
        return;
    m_Current.position[0] = x;
    m_Current.position[1] = y;
    m_Current.position[2] = z;
    // The whole current vertex is copied, so a normal or colour holds for later vertices until it
    // is changed.
    std::memcpy(m_Write++, &m_Current, sizeof(m_Current));
    ++m_VertexCount;
    // Vertex 767 of 768 is the last but one of the chunk; it is kept because the next vertex
    // overwrites the current one and a triangle strip needs both to go on.
    if (m_VertexCount == kImmediateChunkVertices - 1 && m_PrimitiveType == kPrimitiveTriangleStrip)
        m_Saved = m_Current;
    if (m_VertexCount < kImmediateChunkVertices)
        return;
    // End clears the write pointer and the count but keeps the type, channel mask and current
    // vertex, which the next chunk still needs.
    End();
    // A full strip chunk draws 768 - 2 = 766 triangles. That number is even, so the strip restarts
    // with the same winding as its first triangle.
    const bool triangleStrip = m_PrimitiveType == kPrimitiveTriangleStrip;
    if (!AcquireChunk() || (!triangleStrip && m_PrimitiveType != kPrimitiveLineStrip))
        return;
    // A strip goes on from its last vertices (two of triangles, one of lines), without a gap.
    if (triangleStrip)
        std::memcpy(m_Write++, &m_Saved, sizeof(m_Saved));
    std::memcpy(m_Write++, &m_Current, sizeof(m_Current));
    m_VertexCount = triangleStrip ? 2 : 1;
}

void ImmediateModeState::Normal(float x, float y, float z)
{
    m_Current.normal[0] = x;
    m_Current.normal[1] = y;
    m_Current.normal[2] = z;
}

void ImmediateModeState::Color(float r, float g, float b, float a)
{
    m_Current.color[0] = r;
    m_Current.color[1] = g;
    m_Current.color[2] = b;
    m_Current.color[3] = a;
}

void ImmediateModeState::TexCoordAll(float x, float y, float z)
{
    for (int32_t unit = 0; unit < 4; ++unit)
        TexCoord(unit, x, y, z);
}

void ImmediateModeState::TexCoord(int32_t unit, float x, float y, float z)
{
    if (unit < 0 || unit > 3)
        return;
    m_Current.texCoords[unit][0] = x;
    m_Current.texCoords[unit][1] = y;
    m_Current.texCoords[unit][2] = z;
}

void ImmediateModeState::End()
{
    if (!IsOpen())
        return;
    const uint32_t primitives = ImmediatePrimitiveCount(m_PrimitiveType, m_VertexCount);
    bool failed = false;
    // Without an active pass just the draw is left out; the chunk is still released and the state
    // closed, so the next Begin works.
    if (!m_SkipPassCheck && !m_Device.IsShaderActive(1))
    {
        LogFormat(kLogError, "GL.End requires material.SetPass before!");
        failed = true;
    }
    VertexDeclaration* declaration = m_Format.GetVertexDeclaration(m_Device, uint32_t(m_ChannelMask));
    DynamicVBO& vbo = m_Device.GetDynamicVBO();
    vbo.ReleaseChunk(m_VertexCount, 0);
    if (primitives > 0 && !failed)
        vbo.DrawChunk(declaration, 0);
    m_ChunkVertices = nullptr;
    m_ChunkIndices = nullptr;
    m_Write = nullptr;
    m_VertexCount = 0;
}

// The device operations run on the device's own state object.
void GfxDevice::ImmediateVertex(float x, float y, float z) { GetImmediateModeState().Vertex(x, y, z); }
void GfxDevice::ImmediateNormal(float x, float y, float z) { GetImmediateModeState().Normal(x, y, z); }
void GfxDevice::ImmediateColor(float r, float g, float b, float a) { GetImmediateModeState().Color(r, g, b, a); }
void GfxDevice::ImmediateTexCoordAll(float x, float y, float z) { GetImmediateModeState().TexCoordAll(x, y, z); }
void GfxDevice::ImmediateTexCoord(int32_t unit, float x, float y, float z) { GetImmediateModeState().TexCoord(unit, x, y, z); }
void GfxDevice::ImmediateBegin(int32_t primitiveMode) { GetImmediateModeState().Begin(primitiveMode, kImmediateChannelMask); }
void GfxDevice::ImmediateEnd() { GetImmediateModeState().End(); }
