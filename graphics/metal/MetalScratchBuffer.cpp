/*
 * Hands out per-frame scratch memory by advancing an offset through chunks, each backed by one
 * Metal buffer. Allocate serves from the current chunk and calls AcquireChunk when the frame
 * changes or space runs out; the replaced chunk joins m_InFlight, oldest first. ScratchEndOfFrame
 * turns recent usage into a recycling threshold and periodically trims completed chunks.
 * MetalRetiredChunks takes over a current chunk still in use when its buffer is reset.
 */
#include "graphics/metal/MetalScratchBuffer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "graphics/metal/GfxDeviceMetalBase.h"
#include "graphics/metal/MetalScratchBufferArea.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
constexpr uint64_t kLargeChunkLimit = 0x8000000;  // 128 MiB: larger chunks round to whole MiB
constexpr uint64_t kMiB = 1 << 20;
constexpr int32_t kTrimInterval = 60;
constexpr double kStatsWindowSeconds = 10.0;
// Private scratch memory is the GPU's alone; its chunks share one label.
constexpr int32_t kPrivateScratchId = 3;

double SecondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The comparison is strict: a chunk stamped with frame 7 counts as complete once the last
// completed frame is 8 or later.
bool IsChunkComplete(const MetalScratchChunk& chunk) { return chunk.frame < GetMetalLastCompletedFrame(); }

uint64_t AlignUp(uint64_t value, uint64_t alignment)
{
    // Division instead of a bit mask lets the alignment be other than a power of two; 0 means
    // none. For example, 100 at alignment 64 gives 128.
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

void DeleteChunk(MetalScratchChunk* chunk) { VISTREL_DELETE(chunk, MemLabelId::GfxDevice); }
}  // namespace

void SetAreaFromBuffer(MetalScratchBufferArea& area, std::shared_ptr<MTLBuffer> buffer, void* contents, uint64_t offset, uint64_t size,
                       uint64_t frame)
{
    // Read before the move below, which leaves `buffer` null.
    area.storageMode = buffer != nullptr ? uint64_t(buffer->storageMode()) : 0;
    area.buffer = std::move(buffer);
    area.contents = contents;
    area.offset = offset;
    area.size = size;
    area.frame = frame;
}

MetalRetiredChunks::~MetalRetiredChunks() { FreeRetiredChunks(true); }

void MetalRetiredChunks::Add(MetalScratchChunk* chunk) { m_Chunks.push_back(chunk); }

// Unforced calls do their work only on frame numbers divisible by ten. Survivors shift to the
// front in order and the tail is cut off; `force` deletes chunks whatever their frame.
void MetalRetiredChunks::FreeRetiredChunks(bool force)
{
    if (!force && GetMetalFrameNumber() % 10 != 0)
        return;
    size_t kept = 0;
    for (MetalScratchChunk* chunk : m_Chunks)
    {
        if (force || IsChunkComplete(*chunk))
            DeleteChunk(chunk);
        else
            m_Chunks[kept++] = chunk;
    }
    m_Chunks.resize_uninitialized(kept);
}

// With a 64 KiB chunk size, 40 KiB gets 64 KiB, 100 KiB gets 128 KiB, and one byte over 128 MiB
// gets 129 MiB, where a power of two would take 256.
uint64_t ScratchChunkLength(uint64_t chunkSize, uint64_t size)
{
    if (size <= chunkSize)
        return chunkSize;
    if (size < kLargeChunkLimit)
        return std::bit_ceil(size);
    return AlignUp(size, kMiB);
}

MetalScratchBuffer::MetalScratchBuffer(MTLDevice& device, MetalRetiredChunks& retired, int32_t id, uint64_t chunkSize, int32_t maxChunks,
                                       int32_t keepChunks, MTLResourceOptions options)
    : m_Device(device), m_Retired(retired), m_Id(id), m_Options(options), m_ChunkSize(chunkSize), m_MaxChunks(maxChunks),
      m_KeepChunks(keepChunks), m_Label("ScratchBuffer" + std::to_string(id))
{
    m_StatsResetTime = SecondsNow();
    ResetScratchBuffer();
}

MetalScratchBuffer::~MetalScratchBuffer() { ResetScratchBuffer(); }

void MetalScratchBuffer::ResetScratchBuffer()
{
    std::lock_guard<Mutex> guard(m_Mutex);
    for (MetalScratchChunk* chunk : m_InFlight)
        DeleteChunk(chunk);
    m_InFlight.clear();
    if (m_Current != nullptr)
    {
        // A current chunk whose frame has not completed passes to m_Retired, which then owns and
        // deletes it.
        if (IsChunkComplete(*m_Current))
            DeleteChunk(m_Current);
        else
            m_Retired.Add(m_Current);
        m_Current = nullptr;
    }
    m_TrimCounter = 0;
}

void* MetalScratchBuffer::Allocate(uint64_t size, MetalScratchBufferArea* area, uint64_t alignment)
{
    std::lock_guard<Mutex> guard(m_Mutex);
    const uint64_t frame = GetMetalFrameNumber();
    uint64_t offset = AlignUp(m_Current != nullptr ? m_Current->used : 0, alignment);
    // Compared without adding: a size near 2^64 would wrap the end into the chunk.
    const auto fits = [&] { return offset <= m_Current->capacity && size <= m_Current->capacity - offset; };
    // A chunk serves a single frame, so its one frame stamp tells when everything in it is done
    // with. The null test comes first because fits() dereferences m_Current.
    if (m_Current == nullptr || m_Current->frame != frame || !fits())
    {
        AcquireChunk(size);
        offset = AlignUp(m_Current->used, alignment);
    }
    // After a failed buffer creation the capacity is 0, so a nonzero size ends here with `area`
    // untouched.
    if (!fits())
        return nullptr;
    m_Current->used = offset + size;
    if (area != nullptr)
        SetAreaFromBuffer(*area, m_Current->buffer, m_Current->contents, offset, size, frame);
    // A buffer without CPU-visible contents gives null here even though the allocation succeeded;
    // `area` then carries the result.
    return m_Current->contents != nullptr ? static_cast<uint8_t*>(m_Current->contents) + offset : nullptr;
}

// Makes m_Current an empty chunk stamped with this frame. The caller holds m_Mutex.
void MetalScratchBuffer::AcquireChunk(uint64_t size)
{
    if (m_Current != nullptr)
        m_InFlight.push_back(m_Current);
    m_Current = nullptr;

    MetalScratchChunk* recycled = nullptr;
    // Only the front is examined, being the oldest. Below the threshold even a completed chunk is
    // left in the list.
    if (!m_InFlight.empty() && int32_t(m_InFlight.size()) >= m_RecycleThreshold && IsChunkComplete(*m_InFlight.front()))
    {
        recycled = m_InFlight.front();
        m_InFlight.erase(m_InFlight.begin());
        recycled->used = 0;
    }

    const bool reuseBuffer = recycled != nullptr && recycled->capacity >= size;
    if (reuseBuffer)
        m_Current = recycled;
    else if (int32_t(m_InFlight.size()) < m_MaxChunks)
    {
        // Too small for this request but usable for a later one, it returns to the front to keep
        // the list oldest first.
        if (recycled != nullptr)
            m_InFlight.insert(m_InFlight.begin(), recycled);
        m_Current = VISTREL_NEW(MetalScratchChunk, MemLabelId::GfxDevice)();
    }
    else
    {
        // The pool is at its limit: reuse the oldest chunk's record, but with
        // a new buffer, as command buffers may still read the old one.
        if (recycled == nullptr)
        {
            recycled = m_InFlight.front();
            m_InFlight.erase(m_InFlight.begin());
        }
        m_Current = recycled;
    }
    if (!reuseBuffer)
    {
        m_Current->buffer = NewChunkBuffer(size);
        m_Current->capacity = m_Current->buffer != nullptr ? m_Current->buffer->length() : 0;
        m_Current->contents = m_Current->buffer != nullptr ? m_Current->buffer->contents() : nullptr;
    }
    m_Current->used = 0;
    m_Current->frame = GetMetalFrameNumber();
    ++m_ChunksThisFrame;
}

std::shared_ptr<MTLBuffer> MetalScratchBuffer::NewChunkBuffer(uint64_t size)
{
    std::shared_ptr<MTLBuffer> buffer = m_Device.newBufferWithLength(ScratchChunkLength(m_ChunkSize, size), m_Options);
    if (buffer == nullptr)
        return nullptr;
    if (m_MaxChunks > 1 && m_Id != kPrivateScratchId)
        buffer->setLabel(m_Label + "_" + std::to_string(++m_LabelCounter));
    else
        buffer->setLabel(m_Label);
    return buffer;
}

void MetalScratchBuffer::ScratchEndOfFrame()
{
    const uint64_t frame = GetMetalFrameNumber();
    if (frame == m_LastEndOfFrame)
        return;
    m_LastEndOfFrame = frame;

    const double now = SecondsNow();
    if (now - m_StatsResetTime >= kStatsWindowSeconds)
    {
        m_ChunksTotal = 0;
        m_FramesCounted = 0;
        m_StatsResetTime = now;
    }
    if (m_ChunksThisFrame != 0)
    {
        m_ChunksTotal += m_ChunksThisFrame;
        ++m_FramesCounted;
        m_ChunksThisFrame = 0;
        // Rounded to the nearest whole: 5 chunks over 2 frames give (5 + 1) / 2 = 3, so the
        // threshold becomes 9. Frames that acquired no chunk are not counted.
        const int32_t averageChunks = (m_ChunksTotal + m_FramesCounted / 2) / m_FramesCounted;
        m_RecycleThreshold = 3 * averageChunks;
    }
    if (++m_TrimCounter >= kTrimInterval)
    {
        m_TrimCounter = 0;
        TrimCompletedChunks();
    }
}

void MetalScratchBuffer::TrimCompletedChunks()
{
    std::lock_guard<Mutex> guard(m_Mutex);
    const int32_t completed = int32_t(std::count_if(m_InFlight.begin(), m_InFlight.end(), [](const MetalScratchChunk* c) { return IsChunkComplete(*c); }));
    const int32_t candidates = std::min(m_MaxChunks, completed);
    if (candidates <= 1)
        return;
    // Roughly a third goes per trim: 10 candidates free 3, and 2 free 1.
    int32_t toFree = std::max(1, (candidates - 1) / 3);
    for (size_t i = 0; i < m_InFlight.size() && toFree > 0;)
    {
        const int32_t count = int32_t(m_InFlight.size());
        // The count includes unfinished chunks. Trimming stops at m_KeepChunks or a nonzero
        // recycle threshold, whichever is larger, so AcquireChunk still finds enough chunks to
        // recycle.
        if (count <= m_KeepChunks || (m_RecycleThreshold != 0 && count <= m_RecycleThreshold))
            break;
        if (IsChunkComplete(*m_InFlight[i]))
        {
            DeleteChunk(m_InFlight[i]);
            m_InFlight.erase(m_InFlight.begin() + i);
            --toFree;
        }
        else
            ++i;
    }
}
