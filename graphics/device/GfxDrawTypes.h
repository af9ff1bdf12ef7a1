#pragma once
// The records every draw call carries: topologies, vertex streams and draw ranges.

#include <cstdint>

class GfxBuffer;

enum GfxPrimitiveType : int32_t
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
};

// The draw can bind at most this many vertex streams.
constexpr int32_t kMaxVertexStreams = 8;

// One vertex stream of a draw: the buffer whose current version is read.
struct VertexStreamSource
{
    GfxBuffer* buffer = nullptr;
};

// One sub-mesh draw; instance count 0 draws one instance.
struct DrawBuffersRange
{
    int32_t topology = kPrimitiveTriangles;
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    int32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t baseInstance = 0;
};
static_assert(sizeof(DrawBuffersRange) == 32, "recorded command streams carry draw ranges raw");

// Primitives the GPU draws for `count` indices (or vertices) of a topology.
uint32_t GetPrimitiveCount(int32_t topology, uint32_t count);
