#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/profiler/ProfilerCounters.h"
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

// Moves with every event that ends the open write windows (a device's version
// or frame number moving): a window holds only while it reads its stamp.
extern std::atomic<uint64_t> g_GfxWriteWindowEpoch;
// Relaxed: nothing is published through it, and a device moves it for its own
// events on its own thread.
inline uint64_t GetWriteWindowEpoch() { return g_GfxWriteWindowEpoch.load(std::memory_order_relaxed); }
void AdvanceWriteWindowEpoch();

constexpr uint64_t kWholeWindow = ~uint64_t(0);

// The frame-statistics words a buffer's uploads add to: a count and a byte
// sum for each kind the buffer is (vertex, index), filled from the front;
// empty for a buffer that counts nothing or while no statistics exist.
struct GfxUploadTally
{
    uint64_t* counts[2] = {};
    uint64_t* bytes[2] = {};

    bool IsEmpty() const { return counts[0] == nullptr; }
    void Add(uint64_t count, uint64_t written) const
    {
        if (counts[0] == nullptr)
            return;
        AddToHeldValue(*counts[0], count);
        AddToHeldValue(*bytes[0], written);
        if (counts[1] != nullptr) [[unlikely]]
        {
            AddToHeldValue(*counts[1], count);
            AddToHeldValue(*bytes[1], written);
        }
    }
};

struct GfxBufferWriteWindow;
// The uploads a write window ended and the statistics have not seen yet.
// Only the window's owner thread writes them; the statistics take them when
// the window closes and before their upload counts are read or cleared,
// through the list of windows that count (FrameStats).
struct GfxWindowUploads
{
    uint64_t count = 0;
    // Where the sums go; empty while the window is on no list.
    GfxUploadTally tally;
    // Not beside `count`: two adjacent words are added as one vector, which
    // each write then waits for longer than for two plain additions.
    uint64_t bytes = 0;
    GfxBufferWriteWindow* next = nullptr;
    GfxBufferWriteWindow* previous = nullptr;
};

// CPU bytes of a buffer that small writes reach without a device call. Only
// the device that opens it uses it, and only while the epoch reads the stamp
// taken when it opened: the device opens it where a write, and its end, need
// nothing but the copy. Closed while `owner` is null. The fields every write
// reads come first, in one cache line.
struct alignas(64) GfxBufferWriteWindow
{
    // Every device that writes the buffer reads it to learn whether the window
    // is its own (a recording client on its thread, too): relaxed, as nothing
    // else is read unless it is.
    std::atomic<const GfxDevice*> owner{nullptr};
    uint64_t epoch = 0;
    uint64_t size = 0;
    // Writes through the window must touch this range and grow it; the device
    // reads it back (a window over [0, kWholeWindow) admits every write).
    uint64_t writtenEnd = 0;
    uint8_t* data = nullptr;
    // The last write taken: its size, and for a write that did not follow the
    // range, the range before it and its offset. An end reporting fewer bytes
    // reaches the device, which takes back what was not written. A write that
    // followed the range records only its size: the range before it ended at
    // `writtenEnd - takenSize`, and it grew the range past
    // `max(endBefore, takenOffset + takenSize)`, the end the others leave.
    uint64_t takenSize = 0;
    uint64_t endBefore = 0;
    uint64_t writtenBegin = 0;
    uint64_t beginBefore = 0;
    uint64_t takenOffset = 0;
    // The writes the window ends, summed until the statistics take them.
    GfxWindowUploads uploads;

    const GfxDevice* Owner() const { return owner.load(std::memory_order_relaxed); }
    void Close() { owner.store(nullptr, std::memory_order_relaxed); }
    // Grows the written range by [offset, end), recording what the last
    // write's end needs to take it back; false when the two do not touch.
    bool Extend(uint64_t offset, uint64_t end)
    {
        if (offset > writtenEnd || end < writtenBegin)
            return false;
        endBefore = writtenEnd;
        beginBefore = writtenBegin;
        takenOffset = offset;
        writtenBegin = offset < writtenBegin ? offset : writtenBegin;
        writtenEnd = end > writtenEnd ? end : writtenEnd;
        return true;
    }
};

// A GPU buffer as the device interface sees it; each device derives its own.
class GfxBuffer
{
public:
    // A buffer with an id is known by it, with its size, until it is destroyed.
    explicit GfxBuffer(const GfxBufferDesc& desc);
    virtual ~GfxBuffer();
    GfxBuffer(const GfxBuffer&) = delete;
    GfxBuffer& operator=(const GfxBuffer&) = delete;
    const GfxBufferDesc& GetDesc() const { return m_Desc; }
    GfxBufferID GetBufferID() const { return m_Desc.bufferID; }
    // Whether GPU work queued or running may still read the buffer's contents.
    virtual bool IsInUseByGpu() const { return false; }

    // Whether the write window of `device` takes `size` bytes at `offset`
    // (at WriteWindowData() + offset); else the device's own write runs.
    bool TakesWindowWrite(const GfxDevice* device, uint64_t offset, uint64_t size)
    {
        GfxBufferWriteWindow& window = m_WriteWindow;
        if (window.Owner() != device || window.epoch != GetWriteWindowEpoch()) [[unlikely]]
            return false;
        // Refuses 0 bytes (to the end: the device's write), a range that wraps and one past the bytes.
        const uint64_t end = offset + size;
        if (end <= offset || end > window.size) [[unlikely]]
            return false;
        // Writes mostly follow each other: one compare grows the range, and
        // two stores record the write.
        if (offset == window.writtenEnd) [[likely]]
        {
            window.writtenEnd = end;
            window.takenSize = size;
            return true;
        }
        // The range's end is read again past this fence, so the compare above
        // reads it from memory itself rather than into a register kept for
        // here: one instruction fewer on the common path.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // A window over every byte has no carry waiting: only the size taken is read back.
        if (window.writtenEnd != kWholeWindow && !window.Extend(offset, end))
            return false;
        window.takenSize = size;
        return true;
    }
    uint8_t* WriteWindowData() const { return m_WriteWindow.data; }
    // A write the window took has nothing to end unless it reports fewer
    // bytes than it took. A device whose own write needs its end closes the
    // window first; a window write that ends after an event closed the window
    // ends through the device.
    bool EndsThroughWindow(const GfxDevice* device, uint64_t bytesWritten) const
    {
        return m_WriteWindow.Owner() == device && bytesWritten >= m_WriteWindow.takenSize;
    }
    void CountWindowUpload(uint64_t bytesWritten)
    {
        m_WriteWindow.uploads.count += 1;
        m_WriteWindow.uploads.bytes += bytesWritten;
    }

protected:
    GfxBufferDesc m_Desc;
    GfxBufferWriteWindow m_WriteWindow;
};

// Process-wide buffer ids; 0 is never handed out. A freed id may be handed out again.
GfxBufferID AllocateGfxBufferID();
void ReleaseGfxBufferID(GfxBufferID id);
// The size the last buffer made with `id` had when made, while it lives; 0 when
// none does. Any thread: nothing of the buffer is read, whoever destroys it.
uint64_t GetGfxBufferSizeById(GfxBufferID id);

// A non-empty range with data that lies inside the buffer; logs an error for one that does not fit.
bool IsWritableBufferRange(const GfxBuffer* buffer, const void* data, size_t size, size_t offset);

// A count of UpdateBufferRanges that is not negative; logs an error for one that is.
bool IsBufferRangeCount(int32_t count);

// One range of UpdateBufferRanges: `size` bytes from `source` to `offset`.
struct BufferRange
{
    size_t offset = 0;
    size_t size = 0;
    const void* source = nullptr;
};
