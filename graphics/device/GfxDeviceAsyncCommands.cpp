/*
 * Turns command items into mapped buffer ranges, runs the functions that fill them and ends the
 * writes afterwards. Both execute paths map first, then either call straight through with a
 * temporary record or store buffers and fence in the slot of m_Records given by the real id.
 * WaitOnAsyncCommand later finishes one slot, SyncAsyncCommands all pending ones. Resizing the
 * record array or the id map takes m_ArrayLock for writing, while work on existing slots holds it
 * for reading. Since readers share that lock, m_FlushLock decides which of them ends a slot's
 * writes.
 */
#include "graphics/device/GfxDeviceAsyncCommands.h"

#include <algorithm>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

namespace
{
constexpr uint32_t kIndexMask = ~kGfxAsyncCommandProvisionalBit;
constexpr uint32_t kRecordGrowth = 128;

bool IsProvisional(uint32_t id) { return (id & kGfxAsyncCommandProvisionalBit) != 0; }
// Test this before IsProvisional: 0xFFFFFFFF has bit 31 set too and would otherwise pass for a
// provisional id. Masking it with kIndexMask gives 0x7FFFFFFF, the second value.
bool IsNone(uint32_t id) { return id == kGfxAsyncCommandNone || id == kGfxAsyncCommandNoneReal; }

// Works for multiples that aren't powers of two: 13 with a multiple of 12 gives 24. A zero
// multiple, from an item without an element size, leaves the value alone instead of dividing by
// zero.
uint64_t RoundUp(uint64_t value, uint64_t multiple) { return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple; }

// The CPU address of a dynamic chunk for `size` bytes, and the buffer whose write must be ended (null when none).
void* MapOutput(GfxDevice& device, const DynamicBufferHandle* handle, uint64_t size, GfxBuffer*& toEnd)
{
    toEnd = nullptr;
    if (handle == nullptr)
        return nullptr;
    // A chunk that already has an address is used as it is; toEnd stays null, so EndWrites leaves
    // that buffer alone.
    if (handle->mappedAddress != 0)
        return reinterpret_cast<void*>(handle->mappedAddress);
    DynamicVBO& vbo = device.GetDynamicVBO();
    GfxBuffer* buffer = vbo.ResolveHandle(*handle).buffer;
    if (buffer == nullptr)
        return nullptr;
    void* mapped = device.BeginBufferWriteRange(buffer, vbo.GetHandleOffset(*handle), size);
    if (mapped != nullptr)
        toEnd = buffer;
    return mapped;
}
}  // namespace

GfxDeviceAsyncCommandScheduler::GfxDeviceAsyncCommandScheduler(MemLabelId label) : m_Records(label), m_IdMap(label) {}

uint32_t GfxDeviceAsyncCommandScheduler::AllocateId(bool allowProvisional)
{
    // The provisional counter is a plain integer, so only the main device thread advances it;
    // other threads fall through to the atomic one.
    if (allowProvisional && IsMainGfxDeviceThread())
        return uint32_t(m_ProvisionalCounter++) | kGfxAsyncCommandProvisionalBit;
    ReadWriteSpinLock& lock = m_ArrayLock;
    lock.ReadLock();
    const uint32_t id = uint32_t(m_IdCounter.fetch_add(1)) & kIndexMask;
    lock.ReadUnlock();
    return id;
}

uint32_t GfxDeviceAsyncCommandScheduler::RealId(uint32_t commandId) const
{
    if (!IsProvisional(commandId))
        return commandId;
    // A provisional id whose command has not run yet has no entry.
    const uint32_t index = commandId & kIndexMask;
    // The none value lies beyond any record index, so WaitOnAsyncCommand returns at its size
    // check.
    return index < m_IdMap.size() ? m_IdMap[index] : kGfxAsyncCommandNone;
}

uint32_t GfxDeviceAsyncCommandScheduler::MapProvisionalId(uint32_t commandId)
{
    // Holds the map index at first and, for a provisional id, is replaced below by the real id.
    // That is why the map is indexed from commandId again.
    uint32_t real = commandId & kIndexMask;
    if (IsProvisional(commandId))
    {
        m_ArrayLock.WriteLock();
        if (m_IdMap.size() <= real)
            m_IdMap.resize_initialized(real + 1, kGfxAsyncCommandNone);
        m_IdMap[commandId & kIndexMask] = real = uint32_t(m_IdCounter.fetch_add(1)) & kIndexMask;
        m_ArrayLock.WriteUnlock();
    }
    GrowRecords(real);
    return real;
}

void GfxDeviceAsyncCommandScheduler::GrowRecords(uint32_t realId)
{
    if (realId < m_Records.size())
        return;
    // Grows in blocks of 128: real id 130 gives (130 / 128 + 1) * 128 = 256 records.
    m_ArrayLock.WriteLock();
    // Another thread may have grown it meanwhile.
    if (realId >= m_Records.size())
        m_Records.resize_initialized((realId / kRecordGrowth + 1) * kRecordGrowth, Record{});
    m_ArrayLock.WriteUnlock();
}

void GfxDeviceAsyncCommandScheduler::EndWrites(GfxDevice& device, Record& record)
{
    if (record.bufferA != nullptr)
        device.EndBufferWrite(record.bufferA, record.sizeA);
    if (record.bufferB != nullptr)
        device.EndBufferWrite(record.bufferB, record.sizeB);
    // Cleared so that a second call on the same record ends nothing twice.
    record.bufferA = record.bufferB = nullptr;
    record.sizeA = record.sizeB = 0;
}

// The first pass only classifies ids and finds the largest, so the id map and the records are
// resized before any slot is referenced. The second pass maps buffers and starts the work.
void GfxDeviceAsyncCommandScheduler::ExecuteAsync(GfxDevice& device, void (*function)(void* arg), const GfxAsyncCommandItem* items,
                                                  int32_t count, bool schedule)
{
    if (count <= 0)
        return;
    // Provisional ids get real ones now. "No command" ids index nothing (their
    // index is the largest there is): those items take fresh real ids of their own.
    int32_t unnamedCount = 0;
    bool anyProvisional = false;
    uint32_t largestProvisional = 0;
    uint32_t largestReal = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint32_t id = items[i].commandId;
        if (IsNone(id))
            ++unnamedCount;
        else if (IsProvisional(id))
        {
            anyProvisional = true;
            largestProvisional = std::max(largestProvisional, id & kIndexMask);
        }
        else
            largestReal = std::max(largestReal, id);
    }
    if (anyProvisional)
    {
        m_ArrayLock.WriteLock();
        if (m_IdMap.size() <= largestProvisional)
            m_IdMap.resize_initialized(largestProvisional + 1, kGfxAsyncCommandNone);
        for (int32_t i = 0; i < count; ++i)
        {
            const uint32_t id = items[i].commandId;
            if (IsNone(id) || !IsProvisional(id))
                continue;
            const uint32_t real = uint32_t(m_IdCounter.fetch_add(1)) & kIndexMask;
            // With the counter at 12, provisional id 0x80000005 stores 12 at index 5, and RealId
            // finds it there in the loop below.
            m_IdMap[id & kIndexMask] = real;
            largestReal = std::max(largestReal, real);
        }
        m_ArrayLock.WriteUnlock();
    }
    uint32_t nextUnnamed = 0;
    if (schedule && unnamedCount > 0)
    {
        // Reserves a consecutive run in one step: three unnamed items with the counter at 20 get
        // 20, 21 and 22, and 22 counts towards the largest id.
        nextUnnamed = uint32_t(m_IdCounter.fetch_add(unnamedCount)) & kIndexMask;
        largestReal = std::max(largestReal, nextUnnamed + uint32_t(unnamedCount) - 1);
    }
    // Has to come before the read lock, because growing takes the same lock for writing.
    GrowRecords(largestReal);

    JobBatch batch;
    m_ArrayLock.ReadLock();
    for (int32_t i = 0; i < count; ++i)
    {
        const GfxAsyncCommandItem& item = items[i];
        Record temporary;
        Record& record = !schedule ? temporary : m_Records[IsNone(item.commandId) ? nextUnnamed++ : RealId(item.commandId)];
        GfxDeviceAsyncCommandArg& arg = *item.arg;
        arg.mappedA = item.bufferA != nullptr ? device.BeginBufferWriteRange(item.bufferA, item.offsetA, item.sizeA) : nullptr;
        arg.sizeA = item.sizeA;
        // Only a range that was really mapped is noted, so EndWrites never ends a write that
        // didn't begin.
        if (arg.mappedA != nullptr)
        {
            record.bufferA = item.bufferA;
            record.sizeA = item.sizeA;
        }
        arg.mappedB = item.bufferB != nullptr ? device.BeginBufferWriteRange(item.bufferB, item.offsetB, item.sizeB) : nullptr;
        arg.sizeB = item.sizeB;
        if (arg.mappedB != nullptr)
        {
            record.bufferB = item.bufferB;
            record.sizeB = item.sizeB;
        }
        if (schedule)
        {
            record.pending = true;
            // The job receives the address of the caller's argument, which must therefore stay
            // alive until the job is done.
            JobBatchScheduleJob(batch, record.fence, function, &arg, JobFence{});
        }
        else
        {
            function(&arg);
            EndWrites(device, record);
        }
    }
    m_ArrayLock.ReadUnlock();
}

void GfxDeviceAsyncCommandScheduler::ExecuteAsyncWithDependencies(GfxDevice& device, const GfxAsyncDependentBatch& batch, bool schedule)
{
    uint64_t totalA = 0;
    uint64_t totalB = 0;
    for (int32_t i = 0; i < batch.count; ++i)
    {
        const GfxAsyncDependentItem& item = batch.items[i];
        // This sum must match the offsets handed out below. Three elements of 4 bytes, then two of
        // 16: 12 rounds up to 16, plus 32 makes 48.
        totalA = RoundUp(totalA, item.elementSizeA) + uint64_t(item.countA) * item.elementSizeA;
        totalB = RoundUp(totalB, item.elementSizeB) + uint64_t(item.countB) * item.elementSizeB;
    }
    Record temporary;
    uint8_t* baseA = static_cast<uint8_t*>(MapOutput(device, batch.bufferA, totalA, temporary.bufferA));
    uint8_t* baseB = static_cast<uint8_t*>(MapOutput(device, batch.bufferB, totalB, temporary.bufferB));
    temporary.sizeA = temporary.bufferA != nullptr ? uint32_t(totalA) : 0;
    temporary.sizeB = temporary.bufferB != nullptr ? uint32_t(totalB) : 0;
    uint64_t offsetA = 0;
    uint64_t offsetB = 0;
    for (int32_t i = 0; i < batch.count; ++i)
    {
        GfxAsyncDependentItem& item = batch.items[i];
        offsetA = RoundUp(offsetA, item.elementSizeA);
        offsetB = RoundUp(offsetB, item.elementSizeB);
        // An item with no elements, or a buffer that gave no address, gets null, which perItem has
        // to expect.
        item.outputA = item.countA != 0 && baseA != nullptr ? baseA + offsetA : nullptr;
        item.outputB = item.countB != 0 && baseB != nullptr ? baseB + offsetB : nullptr;
        offsetA += uint64_t(item.countA) * item.elementSizeA;
        offsetB += uint64_t(item.countB) * item.elementSizeB;
    }

    if (!schedule)
    {
        if (batch.scheduled != nullptr)
            batch.scheduled(batch.userData, JobFence{});
        for (int32_t i = 0; i < batch.count; ++i)
            batch.perItem(batch.userData, uint32_t(i));
        if (batch.completion != nullptr)
            batch.completion(batch.userData);
        EndWrites(device, temporary);
        return;
    }
    const uint32_t real = IsNone(batch.commandId) ? AllocateId(false) : MapProvisionalId(batch.commandId);
    // AllocateId doesn't size the records, so an unnamed batch needs this; after MapProvisionalId
    // it returns early.
    GrowRecords(real);
    m_ArrayLock.ReadLock();
    Record& record = m_Records[real];
    record.bufferA = temporary.bufferA;
    record.bufferB = temporary.bufferB;
    record.sizeA = temporary.sizeA;
    record.sizeB = temporary.sizeB;
    record.pending = true;
    ScheduleParallelJobAfter(record.fence, batch.perItem, batch.userData, uint32_t(batch.count), batch.completion, batch.dependency);
    // Copied under the lock, since the callback runs after the unlock, when the array may be
    // resized.
    const JobFence fence = record.fence;
    m_ArrayLock.ReadUnlock();
    if (batch.scheduled != nullptr)
        batch.scheduled(batch.userData, fence);
}

void GfxDeviceAsyncCommandScheduler::WaitOnAsyncCommand(GfxDevice& device, uint32_t commandId)
{
    if (IsNone(commandId))
        return;
    m_ArrayLock.ReadLock();
    const uint32_t real = RealId(commandId);
    if (real >= m_Records.size())
    {
        m_ArrayLock.ReadUnlock();
        return;
    }
    Record& record = m_Records[real];
    const bool pending = record.pending;
    // The wait uses a copy, so no lock is held while blocking and other threads can still grow the
    // records.
    JobFence fence = record.fence;
    m_ArrayLock.ReadUnlock();
    if (!pending)
        return;
    // A job device gets the fence recorded as a command instead of blocking this thread.
    if (device.IsJobDevice())
        device.RecordJobDeviceCommand(fence.group, fence.version);
    else
        WaitForFence(fence);

    m_ArrayLock.ReadLock();
    m_FlushLock.WriteLock();
    // Looked up again because the array may have moved during the wait. Another waiter may also
    // have finished the slot, hence the second check of pending.
    Record& current = m_Records[real];
    current.fence = fence;
    if (current.pending)
    {
        EndWrites(device, current);
        current.pending = false;
    }
    m_FlushLock.WriteUnlock();
    m_ArrayLock.ReadUnlock();
}

void GfxDeviceAsyncCommandScheduler::SyncAsyncCommands(GfxDevice& device)
{
    dynamic_array<Record> collected(MemLabelId::TempAlloc);
    m_ArrayLock.ReadLock();
    m_FlushLock.WriteLock();
    // The old counter value bounds the slots in use, capped because ids can be allocated without a
    // record: 300 ids with 128 records visits 128.
    const uint32_t used = std::min<uint32_t>(uint32_t(m_IdCounter.exchange(0)), uint32_t(m_Records.size()));
    for (uint32_t id = 0; id < used; ++id)
    {
        Record& record = m_Records[id];
        if (record.pending)
            collected.push_back(record);
        // Real ids start over, so a reused slot must not show an old fence or pending flag.
        record = Record{};
    }
    m_FlushLock.WriteUnlock();
    m_ArrayLock.ReadUnlock();
    // Waiting works on the copies, after both locks are released.
    for (Record& record : collected)
    {
        WaitForFence(record.fence);
        EndWrites(device, record);
    }
}

GfxDeviceAsyncCommandScheduler& GetGfxDeviceAsyncCommandScheduler()
{
    static GfxDeviceAsyncCommandScheduler scheduler(MemLabelId::GfxDevice);
    return scheduler;
}
