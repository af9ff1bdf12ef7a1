// The worker's side of async commands (they run through the real device's
// scheduler), the frame's job wait, GPU fence waits, statistics, shared-data
// releases and skinning steps.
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
// Takes a fixed record and then a block of `count` items, in that order; with a count of 3, the
// block is three times the size of one item. The 0 returned here, as by the other handlers below,
// lets the worker go on to the next command.
int ExecuteAsync(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdExecuteAsync record = ReadGfxRecord<GfxCmdExecuteAsync>(stream);
    const size_t size = sizeof(GfxAsyncCommandItem) * record.count;
    // Copied out: the block may sit at any 4-byte position of the stream.
    std::vector<GfxAsyncCommandItem> items(record.count);
    std::memcpy(items.data(), ReadGfxDataBlock(stream, size, worker.Scratch()), size);
    // Must follow the copy: from here on the items no longer depend on the stream's bytes, so
    // these can be given up before the device call, however long that takes.
    stream.ReleaseReads();
    // The array lives only until this function returns, so the pointer is good just for the
    // duration of the call.
    worker.GetRealDevice()->ExecuteAsync(record.function, items.data(), static_cast<int32_t>(record.count));
    return 0;
}

int ExecuteAsyncWithDependencies(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    // The two buffer pointers in the record serve only as flags here: a non-null one means that a
    // handle follows in the stream, A before B. With A null and B set, exactly one handle is read
    // and it goes to B. Testing in another order would swap the handles.
    GfxAsyncDependentBatch batch = ReadGfxRecord<GfxAsyncDependentBatch>(stream);
    DynamicBufferHandle bufferA;
    DynamicBufferHandle bufferB;
    // The assignment yields the local variable, so the batch ends up pointing at this function's
    // copy and not at the address that was recorded.
    if (batch.bufferA != nullptr)
        batch.bufferA = &(bufferA = ReadGfxRecord<DynamicBufferHandle>(stream));
    if (batch.bufferB != nullptr)
        batch.bufferB = &(bufferB = ReadGfxRecord<DynamicBufferHandle>(stream));
    worker.GetRealDevice()->ExecuteAsyncWithDependencies(batch);
    return 0;
}

int WaitOnAsyncCommand(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    // The device takes the id by address, so it gets a local copy; anything it writes there is
    // lost on return.
    uint32_t id = ReadGfxRecord<GfxCmdValue>(stream).value;
    worker.GetRealDevice()->WaitOnAsyncCommand(&id);
    return 0;
}

// For commands without a payload. Nothing is read from the stream, so an id whose client writes a
// record must not use this, or the next read would start inside that record.
template<void (GfxDevice::*Operation)()>
int Plain(GfxDeviceWorker& worker, ThreadedStreamBuffer&)
{
    (worker.GetRealDevice()->*Operation)();
    return 0;
}

int AddShadowCasterStats(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    worker.GetRealDevice()->AddShadowCasterStats(static_cast<int32_t>(ReadGfxRecord<GfxCmdValue>(stream).value));
    return 0;
}

template<void (GfxDevice::*Release)(SharedObject*)>
int ReleaseShared(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    // A cast from void* adjusts no base-class offset, so the recorded address must be that of the
    // SharedObject itself.
    auto* object = static_cast<SharedObject*>(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
    (worker.GetRealDevice()->*Release)(object);
    return 0;
}

int FinishSkinMesh(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    worker.GetRealDevice()->FinishSkinMesh(ReadGfxRecord<GfxCmdValue64>(stream).value);
    return 0;
}

int ReleaseSkinningData(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    worker.GetRealDevice()->ReleaseSkinningData(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
    return 0;
}

int UpdateSkinningPose(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdPointerPair record = ReadGfxRecord<GfxCmdPointerPair>(stream);
    // Only addresses travel in the record, so the buffer and the pose data must still be alive
    // when this runs.
    worker.GetRealDevice()->UpdateSkinningPose(static_cast<GfxBuffer*>(const_cast<void*>(record.first)), record.second);
    return 0;
}

int UploadSkinMatrices(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdPointerPair record = ReadGfxRecord<GfxCmdPointerPair>(stream);
    worker.GetRealDevice()->UploadSkinMatrices(static_cast<GfxBuffer*>(const_cast<void*>(record.first)),
                                               static_cast<SkinPoseRecord*>(const_cast<void*>(record.second)));
    return 0;
}

int WaitOnGPUFence(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    worker.GetRealDevice()->WaitOnGPUFence(ReadGfxRecord<GfxCmdValue64>(stream).value);
    return 0;
}

// Ties each id to the function that reads its record; both must agree with what the client writes
// for that id. The array has static storage, so the pointer handed out below stays valid.
constexpr GfxReplayEntry kAsyncEntries[] = {
    {kGfxCmd_ExecuteAsync, ExecuteAsync},
    {kGfxCmd_ExecuteAsyncWithDependencies, ExecuteAsyncWithDependencies},
    {kGfxCmd_WaitOnAsyncCommand, WaitOnAsyncCommand},
    {kGfxCmd_SyncAsyncCommands, Plain<&GfxDevice::SyncAsyncCommands>},
    {kGfxCmd_EndFrameCleanup, Plain<&GfxDevice::WaitForFrameJobs>},
    {kGfxCmd_IncrementSetPassCalls, Plain<&GfxDevice::IncrementSetPassCalls>},
    {kGfxCmd_AddShadowCasterStats, AddShadowCasterStats},
    {kGfxCmd_ReleaseSharedGeometryData, ReleaseShared<&GfxDevice::ReleaseSharedGeometryData>},
    {kGfxCmd_ReleaseSharedTextureData, ReleaseShared<&GfxDevice::ReleaseSharedTextureData>},
    {kGfxCmd_ReleaseSharedObject, ReleaseShared<&GfxDevice::ReleaseSharedObject>},
    {kGfxCmd_FinishSkinMesh, FinishSkinMesh},
    {kGfxCmd_ReleaseSkinningData, ReleaseSkinningData},
    {kGfxCmd_UpdateSkinningPose, UpdateSkinningPose},
    {kGfxCmd_UploadSkinMatrices, UploadSkinMatrices},
    {kGfxCmd_WaitOnGPUFence, WaitOnGPUFence},
};
}  // namespace

GfxReplayEntries GetGfxAsyncCommandReplayEntries() { return {kAsyncEntries, sizeof(kAsyncEntries) / sizeof(kAsyncEntries[0])}; }
