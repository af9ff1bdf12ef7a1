// The worker's side of graphics jobs: a job's stream is run in place where the
// main stream splices it, and a native batch goes to the real device.
#include <vector>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "graphics/device/GfxJobClientPool.h"

namespace
{
// Waits for the job's commands as the job records them, up to its end command.
int SpliceJobStream(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    auto* client = static_cast<GfxDeviceClient*>(const_cast<void*>(ReadGfxRecord<GfxCmdPointer>(stream).pointer));
    Semaphore* const mainWaiter = worker.SetCompletionTarget(&client->GetJobCompletion());
    worker.RunCommandStream(*client->GetWorkerStream());
    worker.SetCompletionTarget(mainWaiter);
    ReleaseClientDevice(client);
    return 0;
}

int EndJobStream(GfxDeviceWorker&, ThreadedStreamBuffer& stream)
{
    ReadGfxRecord<GfxCmdPointer>(stream);
    return 1;
}

int ExecuteNativeJobBatch(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    const GfxCmdJobBatch batch = ReadGfxRecord<GfxCmdJobBatch>(stream);
    GfxDevice& device = *worker.GetRealDevice();
    device.RestoreBuiltinParams(&ReadGfxRecord<GfxTransformState>(stream));
    device.SetSRGBWrite(batch.srgbWrite != 0);
    auto* const* recorded = ReadGfxArray<GfxParallelRenderItem*>(stream, static_cast<int32_t>(batch.count));
    std::vector<GfxParallelRenderItem*> items(recorded, recorded + batch.count);
    device.ExecuteParallelRenderJobs(static_cast<int32_t>(batch.count), batch.job, items.data(), batch.userData, batch.dependency);
    return 0;
}

constexpr GfxReplayEntry kJobEntries[] = {
    {kGfxCmd_SpliceJobStream, SpliceJobStream},
    {kGfxCmd_EndJobStream, EndJobStream},
    {kGfxCmd_ExecuteNativeJobBatch, ExecuteNativeJobBatch},
};
}  // namespace

GfxReplayEntries GetGfxJobReplayEntries() { return {kJobEntries, sizeof(kJobEntries) / sizeof(kJobEntries[0])}; }
