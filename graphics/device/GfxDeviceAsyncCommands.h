#pragma once
// Batches of small CPU jobs that fill mapped device buffers ("async
// commands"): the scheduler maps the buffers, runs each command as a job (or
// at once), tracks it by command id and ends the buffer writes once it is
// done. The main device thread may hand out provisional ids before a command
// has a real one; the ids map to each other when the command runs. Real ids
// restart at 0 after every SyncAsyncCommands.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"

class GfxBuffer;
class GfxDevice;
struct DynamicBufferHandle;

constexpr uint32_t kGfxAsyncCommandProvisionalBit = 0x80000000u;
// Both mean "no command".
constexpr uint32_t kGfxAsyncCommandNone = 0xFFFFFFFFu;
constexpr uint32_t kGfxAsyncCommandNoneReal = 0x7FFFFFFFu;

// What a command receives: its mapped buffers (null when not given or not mapped).
struct GfxDeviceAsyncCommandArg
{
    void* mappedA = nullptr;
    void* mappedB = nullptr;
    uint32_t sizeA = 0;
    uint32_t sizeB = 0;
};

struct GfxAsyncCommandItem
{
    uint32_t commandId = kGfxAsyncCommandNone;
    GfxDeviceAsyncCommandArg* arg = nullptr;
    GfxBuffer* bufferA = nullptr;
    uint32_t offsetA = 0;
    uint32_t sizeA = 0;
    GfxBuffer* bufferB = nullptr;
    uint32_t offsetB = 0;
    uint32_t sizeB = 0;
};

// One item of a dependent batch: its parts of the two output buffers, filled in
// before the batch runs. Each part starts at the running offset rounded up to
// a multiple of its element size.
struct GfxAsyncDependentItem
{
    void* outputA = nullptr;
    void* outputB = nullptr;
    uint32_t countA = 0;
    uint32_t countB = 0;
    uint32_t elementSizeA = 0;
    uint32_t elementSizeB = 0;
};

// A batch whose items run in parallel once `dependency` is done, then `completion`.
struct GfxAsyncDependentBatch
{
    uint32_t commandId = kGfxAsyncCommandNone;
    JobForEachFunc* perItem = nullptr;
    JobFunc* completion = nullptr;
    // Told the fence of the batch before it runs (an empty fence when it runs at once).
    void (*scheduled)(void* userData, const JobFence& fence) = nullptr;
    void* userData = nullptr;
    GfxAsyncDependentItem* items = nullptr;
    int32_t count = 0;
    // Dynamic buffer chunks that receive the outputs, or null.
    const DynamicBufferHandle* bufferA = nullptr;
    const DynamicBufferHandle* bufferB = nullptr;
    JobFence dependency;
};

class GfxDeviceAsyncCommandScheduler
{
public:
    explicit GfxDeviceAsyncCommandScheduler(MemLabelId label);

    // A provisional id (bit 31 set) when allowed on the main device thread, else a real one.
    uint32_t AllocateId(bool allowProvisional);
    // Once per frame, on the main device thread.
    void ResetProvisionalIds() { m_ProvisionalCounter = 0; }

    // Runs `function` once per item with the item's argument, as jobs when
    // `schedule` is set, else at once (ending the buffer writes before returning).
    void ExecuteAsync(GfxDevice& device, void (*function)(void* arg), const GfxAsyncCommandItem* items, int32_t count, bool schedule);
    // Maps the output buffers, hands every item its parts and runs the batch
    // (as one parallel job when `schedule` is set, else at once).
    void ExecuteAsyncWithDependencies(GfxDevice& device, const GfxAsyncDependentBatch& batch, bool schedule);
    void WaitOnAsyncCommand(GfxDevice& device, uint32_t commandId);
    // Waits for every pending command and ends its buffer writes.
    void SyncAsyncCommands(GfxDevice& device);

private:
    struct Record
    {
        JobFence fence;
        bool pending = false;
        GfxBuffer* bufferA = nullptr;
        GfxBuffer* bufferB = nullptr;
        uint32_t sizeA = 0;
        uint32_t sizeB = 0;
    };

    uint32_t RealId(uint32_t commandId) const;
    // A provisional id gets a real one through the id map; the records cover the result.
    uint32_t MapProvisionalId(uint32_t commandId);
    void GrowRecords(uint32_t realId);
    static void EndWrites(GfxDevice& device, Record& record);

    dynamic_array<Record> m_Records;
    dynamic_array<uint32_t> m_IdMap;
    int32_t m_ProvisionalCounter = 0;
    std::atomic<int32_t> m_IdCounter{0};
    alignas(64) ReadWriteSpinLock m_ArrayLock;
    alignas(64) ReadWriteSpinLock m_FlushLock;
};

// The process-wide scheduler the device operations use, made on first use.
GfxDeviceAsyncCommandScheduler& GetGfxDeviceAsyncCommandScheduler();
