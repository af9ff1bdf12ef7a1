#pragma once
// The buffers one draw binds: an index buffer and up to eight vertex streams.

#include <cstdint>

class GfxBuffer;

constexpr int32_t kMaxDrawVertexStreams = 8;

struct DrawBuffers
{
    GfxBuffer* indexBuffer = nullptr;
    uint32_t vertexStreamCount = 0;
    GfxBuffer* vertexBuffers[kMaxDrawVertexStreams] = {};
};
