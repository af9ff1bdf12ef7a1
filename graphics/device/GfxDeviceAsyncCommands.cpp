#include "graphics/device/GfxDeviceAsyncCommands.h"

#include <algorithm>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"

namespace
{
constexpr uint32_t kIndexMask = ~kGfxAsyncCommandProvisionalBit;
constexpr uint32_t kRecordGrowth = 128;

bool IsProvisional(uint32_t id) { return (id & kGfxAsyncCommandProvisionalBit) != 0; }
bool IsNone(uint32_t id) { return id == kGfxAsyncCommandNone || id == kGfxAsyncCommandNoneReal; }
}  // namespace

GfxDeviceAsyncCommandScheduler::GfxDeviceAsyncCommandScheduler(MemLabelId label) : m_Records(label), m_IdMap(label) {}

uint32_t GfxDeviceAsyncCommandScheduler::AllocateId(bool allowProvisional)
{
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
    return IsProvisional(commandId) ? m_IdMap[commandId & kIndexMask] : commandId;
}

void GfxDeviceAsyncCommandScheduler::GrowRecords(uint32_t realId)
{
    if (realId < m_Records.size())
        return;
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
    record.bufferA = record.bufferB = nullptr;
    record.sizeA = record.sizeB = 0;
}

void GfxDeviceAsyncCommandScheduler::ExecuteAsync(GfxDevice& device, void (*function)(void* arg), const GfxAsyncCommandItem* items,
                                                  int32_t count, bool schedule)
{
    if (count <= 0)
        return;
    const GfxAsyncCommandItem* largest = std::max_element(items, items + count, [](const GfxAsyncCommandItem& a, const GfxAsyncCommandItem& b) {
        return (a.commandId & kIndexMask) < (b.commandId & kIndexMask);
    });
    uint32_t largestReal = largest->commandId & kIndexMask;
    if (IsProvisional(largest->commandId))
    {
        // The batch is taken to be all provisional: each gets a real id now.
        m_ArrayLock.WriteLock();
        if (m_IdMap.size() <= largestReal)
            m_IdMap.resize_initialized(largestReal + 1, kGfxAsyncCommandNone);
        for (int32_t i = 0; i < count; ++i)
        {
            const uint32_t real = uint32_t(m_IdCounter.fetch_add(1)) & kIndexMask;
            m_IdMap[items[i].commandId & kIndexMask] = real;
            largestReal = i == 0 ? real : std::max(largestReal, real);
        }
        m_ArrayLock.WriteUnlock();
    }
    GrowRecords(largestReal);

    JobBatch batch;
    m_ArrayLock.ReadLock();
    for (int32_t i = 0; i < count; ++i)
    {
        const GfxAsyncCommandItem& item = items[i];
        Record temporary;
        Record& record = schedule ? m_Records[RealId(item.commandId)] : temporary;
        GfxDeviceAsyncCommandArg& arg = *item.arg;
        arg.mappedA = item.bufferA != nullptr ? device.BeginBufferWriteRange(item.bufferA, item.offsetA, item.sizeA) : nullptr;
        arg.sizeA = item.sizeA;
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
    JobFence fence = record.fence;
    m_ArrayLock.ReadUnlock();
    if (!pending)
        return;
    if (device.IsJobDevice())
        device.RecordJobDeviceCommand(fence.group, fence.version);
    else
        WaitForFence(fence);

    m_ArrayLock.ReadLock();
    m_FlushLock.WriteLock();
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
    const uint32_t used = std::min<uint32_t>(uint32_t(m_IdCounter.exchange(0)), uint32_t(m_Records.size()));
    for (uint32_t id = 0; id < used; ++id)
    {
        Record& record = m_Records[id];
        if (record.pending)
            collected.push_back(record);
        record = Record{};
    }
    m_FlushLock.WriteUnlock();
    m_ArrayLock.ReadUnlock();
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
