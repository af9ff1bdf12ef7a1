#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"

enum GfxBufferTarget : uint32_t
{
    kGfxBufferTargetVertex = 1 << 0,
    kGfxBufferTargetIndex = 1 << 1,
};

enum GfxBufferFlags : uint32_t
{
    kGfxBufferFlagDynamicChunk = 1 << 0,
};

enum GfxBufferUpdateMode : int32_t
{
    kGfxBufferUpdateImmutable = 0,
    kGfxBufferUpdateDynamic = 1,
};

struct GfxBufferDesc
{
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t target = 0;
    int32_t usage = kGfxBufferUpdateImmutable;
    uint32_t flags = 0;
    GfxBufferID bufferID = 0;
};

// A GPU buffer as the device interface sees it; each device derives its own.
class GfxBuffer
{
public:
    explicit GfxBuffer(const GfxBufferDesc& desc) : m_Desc(desc) {}
    virtual ~GfxBuffer() = default;
    const GfxBufferDesc& GetDesc() const { return m_Desc; }
    GfxBufferID GetBufferID() const { return m_Desc.bufferID; }
    // Whether GPU work queued or running may still read the buffer's contents.
    virtual bool IsInUseByGpu() const { return false; }

protected:
    GfxBufferDesc m_Desc;
};

// Process-wide buffer ids; 0 is never handed out. A freed id may be handed out again.
GfxBufferID AllocateGfxBufferID();
void ReleaseGfxBufferID(GfxBufferID id);

// A non-empty range with data that lies inside the buffer; logs an error for one that does not fit.
bool IsWritableBufferRange(const GfxBuffer* buffer, const void* data, size_t size, size_t offset);

// One range of UpdateBufferRanges: `size` bytes from `source` to `offset`.
struct BufferRange
{
    size_t offset = 0;
    size_t size = 0;
    const void* source = nullptr;
};
