#pragma once
// Immediate-mode geometry of one device: vertices given one by one with the
// current normal, colour and texture coordinates go straight into a chunk of
// the device's dynamic vertex buffer and are drawn from there.

#include <cstdint>

#include "graphics/meshes/MeshVertexFormat.h"

class GfxDevice;

struct ImmediateVertexData
{
    float position[3];
    float normal[3];
    float color[4];
    float texCoords[4][3];
};
static_assert(sizeof(ImmediateVertexData) == 88, "immediate vertices are 88 bytes");

// Vertices per dynamic-buffer chunk: a multiple of the vertex counts of
// triangles, quads and lines, so only strips continue across chunks.
constexpr uint32_t kImmediateChunkVertices = 768;

class ImmediateModeState
{
public:
    explicit ImmediateModeState(GfxDevice& device);

    // Ignored while a primitive is open.
    void Begin(int32_t primitiveType, int32_t channelMask);
    void Vertex(float x, float y, float z);
    void Normal(float x, float y, float z);
    void Color(float r, float g, float b, float a);
    void TexCoordAll(float x, float y, float z);
    // Units above 3 are ignored.
    void TexCoord(int32_t unit, float x, float y, float z);
    void End();
    // Position and normal 0, colour white, texture coordinates 0.
    void ResetCurrentVertex();

    bool IsOpen() const { return m_Write != nullptr; }
    int32_t GetPrimitiveType() const { return m_PrimitiveType; }
    const ImmediateVertexData& GetCurrentVertex() const { return m_Current; }
    // The channels the immediate vertex carries: position, normal, colour, four texture coordinates.
    static VertexChannelsInfo GetImmediateChannels();

private:
    bool AcquireChunk();

    GfxDevice& m_Device;
    int32_t m_ChannelMask = -1;
    MeshVertexFormat m_Format;
    void* m_ChunkVertices = nullptr;
    void* m_ChunkIndices = nullptr;
    ImmediateVertexData* m_Write = nullptr;
    ImmediateVertexData m_Current;
    ImmediateVertexData m_Saved;
    int32_t m_PrimitiveType = 0;
    uint32_t m_VertexCount = 0;
    bool m_SkipPassCheck = false;
};

// Primitives drawn by `vertexCount` vertices of the type.
uint32_t ImmediatePrimitiveCount(int32_t primitiveType, uint32_t vertexCount);
