#pragma once

#include <atomic>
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

class GfxDevice;

// CPU bytes of a buffer that small writes reach without a device call. Only
// the device that opens it uses it, and only while its version and frame
// counters still read the stamps taken when it opened: the device opens it
// where a write, and its end, need nothing but the copy. Closed while `size`
// is 0.
struct GfxBufferWriteWindow
{
    const GfxDevice* owner = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const uint64_t* versionCounter = nullptr;
    const std::atomic<uint64_t>* frameCounter = nullptr;
    uint64_t version = 0;
    uint64_t frame = 0;
    // Writes through the window must touch this range and grow it; the device
    // reads it back (a window over [0, kWholeWindow) admits every write).
    uint64_t writtenBegin = 0;
    uint64_t writtenEnd = 0;
};

constexpr uint64_t kWholeWindow = ~uint64_t(0);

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

    // Whether the write window of `device` takes `size` bytes at `offset`
    // (at WriteWindowData() + offset); else the device's own write runs.
    bool TakesWindowWrite(const GfxDevice* device, uint64_t offset, uint64_t size)
    {
        GfxBufferWriteWindow& window = m_WriteWindow;
        // `size - 1` wraps for 0 (to the end: the device's write); a closed window has size 0.
        if (size - 1 >= window.size || offset > window.size - size || window.owner != device ||
            *window.versionCounter != window.version || window.frameCounter->load(std::memory_order_acquire) != window.frame)
            return false;
        // Writes mostly follow each other: one compare grows the range.
        if (offset == window.writtenEnd)
            window.writtenEnd = offset + size;
        else if (offset > window.writtenEnd || offset + size < window.writtenBegin)
            return false;
        else
        {
            if (offset < window.writtenBegin)
                window.writtenBegin = offset;
            if (offset + size > window.writtenEnd)
                window.writtenEnd = offset + size;
        }
        return true;
    }
    uint8_t* WriteWindowData() const { return m_WriteWindow.data; }
    // A write the window took has nothing to end. A device whose own write
    // needs its end closes the window first; a window write that ends after
    // an event closed the window ends through the device, which has nothing
    // left to do for it.
    bool EndsThroughWindow(const GfxDevice* device) const { return m_WriteWindow.size != 0 && m_WriteWindow.owner == device; }

protected:
    GfxBufferDesc m_Desc;
    GfxBufferWriteWindow m_WriteWindow;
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
