// The worker's side of async commands: they run through the real device's scheduler.
#include <cstring>
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"

namespace
{
int ExecuteAsync(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdExecuteAsync record = ReadGfxRecord<GfxCmdExecuteAsync>(stream);
    const size_t size = sizeof(GfxAsyncCommandItem) * record.count;
    // Copied out: the block may sit at any 4-byte position of the stream.
    std::vector<GfxAsyncCommandItem> items(record.count);
    std::memcpy(items.data(), ReadGfxDataBlock(stream, size, worker.Scratch()), size);
    stream.ReleaseReads();
    worker.GetRealDevice()->ExecuteAsync(record.function, items.data(), static_cast<int32_t>(record.count));
    return 0;
}

int ExecuteAsyncWithDependencies(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    GfxAsyncDependentBatch batch = ReadGfxRecord<GfxAsyncDependentBatch>(stream);
    DynamicBufferHandle bufferA;
    DynamicBufferHandle bufferB;
    if (batch.bufferA != nullptr)
        batch.bufferA = &(bufferA = ReadGfxRecord<DynamicBufferHandle>(stream));
    if (batch.bufferB != nullptr)
        batch.bufferB = &(bufferB = ReadGfxRecord<DynamicBufferHandle>(stream));
    worker.GetRealDevice()->ExecuteAsyncWithDependencies(batch);
    return 0;
}

constexpr GfxReplayEntry kAsyncEntries[] = {
    {kGfxCmd_ExecuteAsync, ExecuteAsync},
    {kGfxCmd_ExecuteAsyncWithDependencies, ExecuteAsyncWithDependencies},
};
}  // namespace

GfxReplayEntries GetGfxAsyncCommandReplayEntries() { return {kAsyncEntries, sizeof(kAsyncEntries) / sizeof(kAsyncEntries[0])}; }
