#pragma once
// The buffers one draw binds: an index buffer and up to eight vertex streams.

#include "graphics/device/GfxDrawTypes.h"

#include <cstdint>

constexpr int32_t kMaxDrawVertexStreams = kMaxVertexStreams;

struct DrawBuffers
{
    GfxBuffer* indexBuffer = nullptr;
    uint32_t vertexStreamCount = 0;
    GfxBuffer* vertexBuffers[kMaxDrawVertexStreams] = {};
};

inline bool SameDrawBuffers(const DrawBuffers& a, const DrawBuffers& b)
{
    if (a.indexBuffer != b.indexBuffer || a.vertexStreamCount != b.vertexStreamCount)
        return false;
    for (uint32_t i = 0; i < a.vertexStreamCount && i < uint32_t(kMaxDrawVertexStreams); ++i)
    {
        if (a.vertexBuffers[i] != b.vertexBuffers[i])
            return false;
    }
    return true;
}
