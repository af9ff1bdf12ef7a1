#pragma once

#include <cstdint>

// What the active graphics device can do. The device fills the record when it
// starts; until then every capability reads as absent.
struct GraphicsCaps
{
    bool hasConstantBuffers = false;
    // 0 when constant buffers cannot be bound at a non-zero offset, else a power of two.
    int32_t minConstantBufferOffsetAlignment = 0;
};

GraphicsCaps& GetGraphicsCaps();
