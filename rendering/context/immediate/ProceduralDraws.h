#pragma once

#include <cstdint>

// Draws without a mesh on the thread's graphics device, with their capability
// checks and frame statistics. Topologies: 0 triangles, 1 strip, 2 quads,
// 3 lines, 4 line strip, 5 points. Buffers are device buffer ids (0: none).
enum ProceduralTopology : int32_t
{
    kProceduralTriangles = 0,
    kProceduralTriangleStrip = 1,
    kProceduralQuads = 2,
    kProceduralLines = 3,
    kProceduralLineStrip = 4,
    kProceduralPoints = 5,
};

// The primitives `count` vertices or indices make.
uint64_t ProceduralPrimitiveCount(int32_t topology, uint64_t count);

// Quads on a device without them are drawn as indexed triangles of the shared quad index buffer.
void DrawProcedural(int32_t topology, int32_t vertexCount, int32_t instanceCount);
void DrawProceduralIndexed(int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t startIndex);
void DrawProceduralIndirect(int32_t topology, uint32_t argumentBuffer, uint32_t byteOffset);
void DrawProceduralIndexedIndirect(int32_t topology, uint32_t indexBuffer, uint32_t argumentBuffer, uint32_t byteOffset);

// The Graphics natives: the same draws after a successful material.SetPass.
void DrawProceduralNow(int32_t topology, int32_t vertexCount, int32_t instanceCount);
void DrawProceduralIndexedNow(int32_t topology, uint32_t indexBuffer, int32_t indexCount, int32_t instanceCount);
void DrawProceduralIndirectNow(int32_t topology, uint32_t argumentBuffer, uint32_t byteOffset);
void DrawProceduralIndexedIndirectNow(int32_t topology, uint32_t indexBuffer, uint32_t argumentBuffer, uint32_t byteOffset);
