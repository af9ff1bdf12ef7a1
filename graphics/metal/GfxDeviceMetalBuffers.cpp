// The Metal device's buffer operations: each works on the buffer's current
// version (see BufferMetal).

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalSubmissionQueue.h"

namespace
{
BufferMetal* FindBuffer(GfxBufferID id) { return static_cast<BufferMetal*>(GetGfxBufferTable().Get(id)); }

// Uploads the write window ends are summed there; these are the device's own.
void CountUpload(const GfxBuffer& buffer, uint64_t bytes)
{
    if (bytes != 0)
        GetUploadTally(buffer.GetDesc().target).Add(1, bytes);
}

// Most ranges are a few vectors or matrices: 16 to 64 bytes copy inline, as
// fixed-size pieces from the front and from the back.
inline void CopyRangeBytes(uint8_t* to, const void* source, size_t size)
{
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (size >= 16 && size <= 32)
    {
        std::memcpy(to, from, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    }
    else if (size > 32 && size <= 64)
    {
        std::memcpy(to, from, 32);
        std::memcpy(to + size - 32, from + size - 32, 32);
    }
    else if (size != 0)
        std::memcpy(to, from, size);
}

// Ranges are checked and copied a block at a time: a block's ranges are still
// in cache when they are copied.
constexpr int32_t kRangesPerBlock = 512;

// How many ranges from the front follow each other from `begin` without gaps
// and stay below `end`; `tiledEnd` is where they end.
int32_t CountTilingRanges(const BufferRange* ranges, int32_t count, size_t begin, size_t end, size_t& tiledEnd)
{
    size_t next = begin;
    int32_t i = 0;
    for (; i < count; ++i)
    {
        if (ranges[i].offset != next || ranges[i].size > end - next || (ranges[i].source == nullptr && ranges[i].size != 0))
            break;
        next += ranges[i].size;
    }
    tiledEnd = next;
    return i;
}

// Copies a list that tiles the mapped span, front to back.
void CopyTiledRanges(uint8_t* mapped, const BufferRange* ranges, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        CopyRangeBytes(mapped, ranges[i].source, ranges[i].size);
        mapped += ranges[i].size;
    }
}
}  // namespace

GfxBuffer* GfxDeviceMetal::CreateBuffer(const GfxBufferDesc& desc) { return VISTREL_NEW(BufferMetal, m_MemLabel)(*this, desc); }

void GfxDeviceMetal::UpdateBuffer(GfxBuffer* buffer, const void* data, int32_t mode)
{
    (void)mode;
    BufferMetal* metal = static_cast<BufferMetal*>(buffer);
    if (data != nullptr || metal->IsVersioned())
        metal->CreateStorage(data, false);
    if (data != nullptr)
        CountUpload(*buffer, buffer->GetDesc().size);
}

void GfxDeviceMetalBase::SetBufferData(GfxBuffer* buffer, const void* data, size_t size)
{
    CountUpload(*buffer, static_cast<BufferMetal*>(buffer)->SetData(data, size, 0));
}

// Mode 1 lets the data be read later, but the copy is made now either way.
void GfxDeviceMetalBase::UpdateBufferRange(GfxBuffer* buffer, const void* data, size_t size, size_t offset, int32_t mode)
{
    (void)mode;
    if (!IsWritableBufferRange(buffer, data, size, offset))
        return;
    CountUpload(*buffer, static_cast<BufferMetal*>(buffer)->SetData(data, size, offset));
}

// A write opened over a span claims every byte of it, so that a renamed
// version carries nothing over there: ranges that tile go through one write
// per block; from the first range that does not, ranges are written one by one.
void GfxDeviceMetalBase::UpdateBufferRanges(GfxBuffer* buffer, const BufferRange* ranges, int32_t count, size_t begin, size_t end)
{
    if (!IsBufferRangeCount(count) || count == 0 || end <= begin || !IsWritableBufferRange(buffer, ranges, end - begin, begin))
        return;
    size_t next = begin;
    int32_t first = 0;
    while (first < count)
    {
        const int32_t block = std::min(count - first, kRangesPerBlock);
        size_t blockEnd = next;
        const int32_t tiled = CountTilingRanges(ranges + first, block, next, end, blockEnd);
        if (blockEnd > next)
        {
            uint8_t* mapped = static_cast<uint8_t*>(BeginBufferWriteRange(buffer, next, blockEnd - next));
            if (mapped == nullptr)
                return;
            CopyTiledRanges(mapped, ranges + first, tiled);
            EndBufferWrite(buffer, blockEnd - next);
        }
        first += tiled;
        next = blockEnd;
        if (tiled < block)
            break;
    }
    for (int32_t i = first; i < count; ++i)
    {
        const BufferRange& range = ranges[i];
        if (range.size == 0)
            continue;
        if (range.offset < begin || range.offset > end || range.size > end - range.offset || range.source == nullptr)
        {
            LogFormat(kLogError, "Buffer range of %zu bytes at %zu lies outside the update of [%zu, %zu)", range.size, range.offset, begin, end);
            continue;
        }
        void* mapped = BeginBufferWriteRange(buffer, range.offset, range.size);
        if (mapped == nullptr)
            continue;
        CopyRangeBytes(static_cast<uint8_t*>(mapped), range.source, range.size);
        EndBufferWrite(buffer, range.size);
    }
}

void* GfxDeviceMetalBase::BeginBufferWriteRangeImpl(GfxBuffer* buffer, size_t offset, size_t size)
{
    return static_cast<BufferMetal*>(buffer)->BeginCurrentWrite(offset, size);
}

void GfxDeviceMetalBase::EndBufferWriteImpl(GfxBuffer* buffer, size_t bytesWritten)
{
    static_cast<BufferMetal*>(buffer)->EndCurrentWrite(bytesWritten);
    CountUpload(*buffer, bytesWritten);
}

void GfxDeviceMetal::ReleaseBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // The id may name a new buffer at once, but the object dies on the
    // submission thread after the commands queued before it: parallel render
    // jobs of this frame may still draw from it.
    static_cast<BufferMetal*>(buffer)->Release();
    m_Submission->DeleteBuffer(buffer);
}

void* GfxDeviceMetalBase::BeginBufferWriteThreadable(GfxBuffer* buffer, size_t offset, size_t size)
{
    return buffer != nullptr ? static_cast<BufferMetal*>(buffer)->BeginThreadableWrite(offset, size) : nullptr;
}

bool GfxDeviceMetalBase::EndBufferWriteThreadable(GfxBuffer* buffer, size_t bytesWritten)
{
    if (buffer == nullptr)
        return true;
    if (!static_cast<BufferMetal*>(buffer)->EndThreadableWrite(bytesWritten))
        return false;
    // The recording thread ends it while the render thread counts: the count waits for that thread.
    if (bytesWritten != 0)
        CountRecordingThreadUpload(buffer->GetDesc().target, bytesWritten);
    return true;
}

void GfxDeviceMetal::SetBufferName(GfxBuffer* buffer, const char* name) { static_cast<BufferMetal*>(buffer)->SetName(name); }

void GfxDeviceMetal::UpdateBufferById(GfxBufferID id, const void* data, size_t offset, size_t size)
{
    if (BufferMetal* buffer = FindBuffer(id))
    {
        CountUpload(*buffer, buffer->SetData(data, size, offset));
        // Work recorded before this write must not see it.
        AdvanceVersionCounter();
    }
}

void GfxDeviceMetal::GetBufferDataById(GfxBufferID id, void* destination, size_t size, size_t offset)
{
    if (BufferMetal* buffer = FindBuffer(id))
        buffer->GetData(destination, size, offset);
}

void GfxDeviceMetal::SetBufferCounterValue(GfxBufferID id, uint32_t value)
{
    BufferMetal* buffer = FindBuffer(id);
    if (buffer == nullptr || !buffer->HasCounter())
        return;
    EndCurrentRenderPass(kMetalCommitNoWait);
    buffer->SetCounterValue(value);
}

void GfxDeviceMetal::CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset)
{
    EndCurrentRenderPass(kMetalCommitNoWait);
    BufferMetal* from = FindBuffer(source);
    BufferMetal* to = FindBuffer(destination);
    if (from != nullptr && to != nullptr)
        from->CopyCounterValue(*to, offset);
}

size_t GfxDeviceMetalBase::AddPendingCarryBuffer(BufferMetal* buffer)
{
    m_PendingCarryBuffers.push_back(buffer);
    return m_PendingCarryBuffers.size() - 1;
}

BufferMetal* GfxDeviceMetalBase::RemovePendingCarryBuffer(size_t slot)
{
    BufferMetal* moved = m_PendingCarryBuffers.back();
    m_PendingCarryBuffers[slot] = moved;
    m_PendingCarryBuffers.pop_back();
    return slot < m_PendingCarryBuffers.size() ? moved : nullptr;
}

void GfxDeviceMetalBase::FinishPendingCarries()
{
    for (BufferMetal* buffer : m_PendingCarryBuffers)
        buffer->FinishCarryOffTheList();
    m_PendingCarryBuffers.clear();
}

void GfxDeviceMetalBase::NoteGpuBufferWrite(BufferMetal& buffer)
{
    std::lock_guard<Mutex> guard(m_NotedLock);
    if (buffer.m_GpuWriteNoted || buffer.m_GpuWritesForgotten)
        return;
    buffer.m_GpuWriteNoted = true;
    m_NotedBuffers.push_back(&buffer);
}

void GfxDeviceMetalBase::ForgetGpuBufferWrites(BufferMetal& buffer)
{
    std::lock_guard<Mutex> guard(m_NotedLock);
    buffer.m_GpuWritesForgotten = true;
    if (!buffer.m_GpuWriteNoted)
        return;
    buffer.m_GpuWriteNoted = false;
    m_NotedBuffers.erase(std::find(m_NotedBuffers.begin(), m_NotedBuffers.end(), &buffer));
}

void GfxDeviceMetalBase::WaitForGpuBufferWrites()
{
    {
        std::lock_guard<Mutex> guard(m_NotedLock);
        for (BufferMetal* buffer : m_NotedBuffers)
            buffer->m_GpuWriteNoted = false;
        m_NotedBuffers.clear();
    }
    EndCurrentRenderPass(kMetalCommitNoWait);
    // The writes may have gone out with a frame already: a commit of its own
    // completes only after every commit before it. Without one to make, the
    // open upload, state and async compute work still goes out, and the
    // device waits for the commits made so far instead.
    const bool ownCommit = m_Context.GetCommandBuffer(true) != nullptr;
    m_Context.Submit(kMetalCommitWaitCompleted);
    if (!ownCommit)
        WaitForCommittedWork();
    m_GpuBufferWaits.fetch_add(1, std::memory_order_relaxed);
}

void GfxDeviceMetalBase::FinishGpuBufferWrites()
{
    bool wait = false;
    {
        std::lock_guard<Mutex> guard(m_NotedLock);
        // A version replaced since its note is no job's to write or copy, but
        // a job may end the frame's open write carrying from it: a job must
        // never end the frame's pass to wait for the GPU itself.
        auto reached = std::partition(m_NotedBuffers.begin(), m_NotedBuffers.end(), [](const BufferMetal* buffer) {
            return buffer->CurrentVersionAwaitsGpuWrites() || buffer->OpenWriteCarryAwaitsGpu();
        });
        for (auto it = reached; it != m_NotedBuffers.end(); ++it)
            (*it)->m_GpuWriteNoted = false;
        m_NotedBuffers.erase(reached, m_NotedBuffers.end());
        wait = !m_NotedBuffers.empty();
    }
    if (wait)
        WaitForGpuBufferWrites();
}
