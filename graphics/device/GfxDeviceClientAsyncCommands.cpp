// The device client's async commands: recorded for the render thread, whose
// scheduler maps the buffers and gives provisional ids their real ones; waits
// and flushes run there in stream order. Also the frame's wait for its jobs
// and GPU fence waits.
#include <cstring>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"

void GfxDeviceClient::ExecuteAsync(JobFunc* function, void* data, int32_t count)
{
    if (!m_Threaded || !m_Recording)
    {
        m_RealDevice->ExecuteAsync(function, data, count);
        return;
    }
    if (count <= 0)
        return;
    MarkSingleUse();
    BeginCommand(kGfxCmd_ExecuteAsync);
    WriteGfxRecord(*m_Stream, GfxCmdExecuteAsync{function, static_cast<uint32_t>(count)});
    WriteGfxDataBlock(*m_Stream, data, sizeof(GfxAsyncCommandItem) * static_cast<size_t>(count));
}

void GfxDeviceClient::ExecuteAsyncWithDependencies(const GfxAsyncDependentBatch& batch)
{
    if (!m_Threaded || !m_Recording)
    {
        m_RealDevice->ExecuteAsyncWithDependencies(batch);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_ExecuteAsyncWithDependencies);
    WriteGfxRecord(*m_Stream, batch);
    for (const DynamicBufferHandle* handle : {batch.bufferA, batch.bufferB})
        if (handle != nullptr)
            WriteGfxRecord(*m_Stream, *handle);
    Commit();
}

void GfxDeviceClient::WaitOnAsyncCommand(uint32_t* commandId)
{
    // "No command" needs nothing from the render thread.
    if ((*commandId & kGfxAsyncCommandNoneReal) == kGfxAsyncCommandNoneReal)
        return;
    if (!m_Recording)
        return m_RealDevice->WaitOnAsyncCommand(commandId);
    // The render thread waits before it runs what is recorded next, which is all that uses the command's buffers.
    BeginCommand(kGfxCmd_WaitOnAsyncCommand);
    WriteGfxRecord(*m_Stream, GfxCmdValue{*commandId});
    *commandId |= kGfxAsyncCommandNoneReal;
}

void GfxDeviceClient::SyncAsyncCommands()
{
    // Without a render thread the commands ran at once, also in a display
    // list: their writes end now, not when the list is replayed.
    if (!m_Threaded || !m_Recording)
        return m_RealDevice->SyncAsyncCommands();
    BeginCommand(kGfxCmd_SyncAsyncCommands);
    // Published for the next command that wakes the render thread.
    m_Stream->PublishWrites();
}

void GfxDeviceClient::WaitForFrameJobs()
{
    // Native graphics jobs run on the render thread's device; otherwise the
    // frame's jobs are this client's own (legacy graphics jobs).
    const int32_t mode = GetGfxThreadingMode();
    const bool nativeJobs = (mode == kGfxThreadingModeNativeGraphicsJobs || mode == kGfxThreadingModeDirectGraphicsJobs) &&
                            !GetGraphicsCaps().disableNativeGraphicsJobs;
    if (!nativeJobs)
        return GfxDevice::WaitForFrameJobs();
    if (!m_Recording)
        return m_RealDevice->WaitForFrameJobs();
    BeginCommand(kGfxCmd_EndFrameCleanup);
    Commit();
    // A list runs it at each call; no fence of it would ever pass here.
    if (!IsRecordingDisplayList())
        WaitOnCPUFence(InsertCPUFence());
}

void GfxDeviceClient::WaitOnGPUFence(GfxGpuFence fence)
{
    if (!m_Recording)
        return m_RealDevice->WaitOnGPUFence(fence);
    // The GPU work recorded after it waits, not the main thread.
    BeginCommand(kGfxCmd_WaitOnGPUFence);
    WriteGfxRecord(*m_Stream, GfxCmdValue64{fence});
}
