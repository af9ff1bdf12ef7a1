#pragma once
// The records a draw of buffers is described with: one vertex stream and one
// range of a draw (what `DrawBuffers` receives).

#include <cstdint>

class GfxBuffer;

enum GfxPrimitiveTopology : int32_t
{
    kPrimitiveTriangles = 0,
    kPrimitiveQuads = 2,
};

struct VertexStreamSource
{
    GfxBuffer* buffer = nullptr;
};

// One draw of a `DrawBuffers` call; the index start is in bytes, instance count 0 draws one instance.
struct DrawBuffersRange
{
    int32_t topology = kPrimitiveTriangles;
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t baseInstance = 0;
};
static_assert(sizeof(DrawBuffersRange) == 32, "command streams copy draw ranges as 32-byte records");
