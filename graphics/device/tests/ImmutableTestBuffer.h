#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"

// A device buffer holding `data` for the rest of a test's draws.
inline GfxBuffer* CreateImmutableBuffer(GfxDevice& gfx, uint32_t target, uint32_t stride, const void* data, size_t size)
{
    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = stride;
    desc.target = target;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = gfx.CreateBuffer(desc);
    gfx.UpdateBuffer(buffer, data, kGfxBufferUpdateImmutable);
    return buffer;
}
