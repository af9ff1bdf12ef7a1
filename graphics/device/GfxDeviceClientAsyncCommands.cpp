// The device client's async commands: recorded for the render thread, whose
// scheduler maps the buffers and gives provisional ids their real ones. Waits
// for a command take the device, so every command recorded before has run.
#include <cstring>

#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceAsyncCommands.h"
#include "graphics/device/GfxDeviceClient.h"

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
    // "No command" needs no round trip to the render thread.
    if ((*commandId & kGfxAsyncCommandNoneReal) == kGfxAsyncCommandNoneReal)
        return;
    AcquireThreadOwnership();
    m_RealDevice->WaitOnAsyncCommand(commandId);
    ReleaseThreadOwnership();
}
