// The device client's asynchronous readbacks and transfers into, out of and
// between GPU buffers named by id. A readback object handed out is the
// client's stand-in; the render thread creates and drives the real one.
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxCommandData.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxThreadedAsyncReadback.h"

namespace
{
ThreadedAsyncReadbackData* Threaded(GfxAsyncReadbackData* data) { return static_cast<ThreadedAsyncReadbackData*>(data); }
}  // namespace

GfxAsyncReadbackData* GfxDeviceClient::CreateAsyncReadbackData()
{
    auto* data = VISTREL_NEW(ThreadedAsyncReadbackData, MemLabelId::GfxThread)();
    if (!m_Recording)
    {
        data->real = m_RealDevice->CreateAsyncReadbackData();
        return data;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_CreateAsyncReadbackData);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{data});
    Commit();
    return data;
}

void GfxDeviceClient::DeleteAsyncReadbackData(GfxAsyncReadbackData* data)
{
    if (data == nullptr)
        return;
    if (!m_Recording)
    {
        m_RealDevice->DeleteAsyncReadbackData(Threaded(data)->real);
        VISTREL_DELETE(Threaded(data), MemLabelId::GfxThread);
        return;
    }
    if (IsRecordingDisplayList() && !IsJobClient())
    {
        // The caller frees the destination when this returns, long before the open
        // list runs: what ran already is finished now, the real object going once
        // every completion wrote, and a request still in the list never runs.
        ThreadedAsyncReadbackData& threaded = *Threaded(data);
        // The render thread answers a waiting update even for a request it has not run.
        const auto waitForWorker = [this, &threaded] {
            m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_UpdateAsyncReadback);
            WriteGfxRecord(*m_WorkerStream, GfxCmdAsyncReadback{&threaded, static_cast<uint32_t>(threaded.requestCounter), 1u});
            SubmitToWorkerAndWait();
        };
        // Then everything recorded for the render thread before the list has run.
        if (m_Threaded)
            waitForWorker();
        const bool madeBeforeTheList = threaded.real != nullptr;
        if (madeBeforeTheList && m_Threaded)
        {
            // The real object alone, in a record of its own: the list's record outlives it.
            auto* realOnly = VISTREL_NEW(ThreadedAsyncReadbackData, MemLabelId::GfxThread)();
            realOnly->real = threaded.real;
            threaded.real = nullptr;
            m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_DestroyAsyncReadbackData);
            WriteGfxRecord(*m_WorkerStream, GfxCmdPointer{realOnly});
            waitForWorker();
        }
        else if (madeBeforeTheList)
        {
            m_RealDevice->DeleteAsyncReadbackData(threaded.real);
            threaded.real = nullptr;
        }
        if (madeBeforeTheList && threaded.ranRequest == threaded.requestCounter)
        {
            VISTREL_DELETE(&threaded, MemLabelId::GfxThread);
            return;
        }
        threaded.deleted = true;
    }
    // A request made while an earlier one was in flight may end first (a failed
    // one at once): the earlier completion still writes the destination, which
    // the caller frees when this returns. The render thread's delete waits for
    // every completion, so the caller waits for the delete. Read before the
    // render thread may free the record.
    const bool earlierMayWrite = Threaded(data)->requestCounter > 1;
    MarkSingleUse();
    BeginCommand(kGfxCmd_DestroyAsyncReadbackData);
    WriteGfxRecord(*m_Stream, GfxCmdPointer{data});
    Commit();
    if (earlierMayWrite && m_Threaded && !IsRecordingDisplayList() && !IsJobClient())
        WaitOnCPUFence(InsertCPUFence());
}

void GfxDeviceClient::RequestAsyncReadback(GfxAsyncReadbackData* data, const GfxAsyncReadbackRequest& request)
{
    ThreadedAsyncReadbackData* threaded = Threaded(data);
    ++threaded->requestCounter;
    if (!m_Recording)
    {
        m_RealDevice->RequestAsyncReadback(threaded->real, request);
        threaded->ranRequest = threaded->requestCounter;
        threaded->status = threaded->real->status.load();
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_RequestAsyncReadback);
    WriteGfxRecord(*m_Stream, GfxCmdAsyncReadback{threaded, static_cast<uint32_t>(threaded->requestCounter), 0});
    WriteGfxRecord(*m_Stream, request);
    Commit();
    threaded->status = GfxAsyncReadbackData::kPending;
}

void GfxDeviceClient::UpdateAsyncReadback(GfxAsyncReadbackData* data, bool wait)
{
    ThreadedAsyncReadbackData* threaded = Threaded(data);
    // Without a render thread (a display list may be recording) the update runs here.
    if (!m_Threaded || !m_Recording)
    {
        // A request in a display list still open has not run, as on the render thread.
        if (threaded->ranRequest != threaded->requestCounter || threaded->real == nullptr)
            return;
        m_RealDevice->UpdateAsyncReadback(threaded->real, wait);
        threaded->status = threaded->real->status.load();
        return;
    }
    threaded->TakeCompletedStatus();
    if (threaded->status != GfxAsyncReadbackData::kPending)
        return;
    // The render thread reads the worker stream only: an update inside a display list would never be answered.
    m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_UpdateAsyncReadback);
    WriteGfxRecord(*m_WorkerStream, GfxCmdAsyncReadback{threaded, static_cast<uint32_t>(threaded->requestCounter), wait ? 1u : 0u});
    if (!wait)
    {
        m_WorkerStream->SubmitWrites();
        return;
    }
    SubmitToWorkerAndWait();
    threaded->TakeCompletedStatus();
}

void GfxDeviceClient::UpdateBufferById(GfxBufferID buffer, const void* data, size_t offset, size_t size)
{
    if (!m_Recording)
    {
        m_RealDevice->UpdateBufferById(buffer, data, offset, size);
        return;
    }
    // Without data the device writes nothing: no bytes are streamed.
    if (data == nullptr)
        size = 0;
    // Size 0 reaches from the offset to the buffer's end: the render thread gets only the bytes streamed.
    else if (size == 0)
    {
        const uint64_t bufferSize = GetGfxBufferSizeById(buffer);
        size = offset < bufferSize ? bufferSize - offset : 0;
    }
    if (!CanSendGfxDataBlock(size, "UpdateBufferById"))
        return;
    MarkSingleUse();
    BeginCommand(kGfxCmd_UpdateBufferData);
    WriteGfxRecord(*m_Stream, GfxCmdBufferData{buffer, size, offset, nullptr});
    WriteGfxDataBlock(*m_Stream, data, size);
}

void GfxDeviceClient::GetBufferDataById(GfxBufferID buffer, void* destination, size_t size, size_t offset)
{
    if (!m_Threaded || !m_Recording)
    {
        m_RealDevice->GetBufferDataById(buffer, destination, size, offset);
        return;
    }
    // Answered by the render thread before returning, so never part of a display list.
    m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_ReadBufferData);
    WriteGfxRecord(*m_WorkerStream, GfxCmdBufferData{buffer, size, offset, destination});
    SubmitToWorkerAndWait();
}

void GfxDeviceClient::SetBufferCounterValue(GfxBufferID buffer, uint32_t value)
{
    if (!m_Recording)
    {
        m_RealDevice->SetBufferCounterValue(buffer, value);
        return;
    }
    BeginCommand(kGfxCmd_SetBufferCounterValue);
    const uint32_t values[] = {buffer, value};
    WriteGfxArray(*m_Stream, values, 2);
}

void GfxDeviceClient::CopyBufferCounterValue(GfxBufferID source, GfxBufferID destination, uint32_t offset)
{
    if (!m_Recording)
    {
        m_RealDevice->CopyBufferCounterValue(source, destination, offset);
        return;
    }
    BeginCommand(kGfxCmd_CopyBufferCounterValue);
    const uint32_t values[] = {source, destination, offset};
    WriteGfxArray(*m_Stream, values, 3);
}

void GfxDeviceClient::UpdateBufferFromJob(const JobFence& fence, const void* data, GfxBufferID buffer, size_t offset, size_t size)
{
    if (!m_Recording)
    {
        m_RealDevice->UpdateBufferFromJob(fence, data, buffer, offset, size);
        return;
    }
    MarkSingleUse();
    BeginCommand(kGfxCmd_UpdateBufferDataAfterJob);
    WriteGfxRecord(*m_Stream, GfxCmdBufferDataAfterJob{fence, data, buffer, size, offset});
}

void GfxDeviceClient::CopyBuffer(GfxBufferID source, GfxBufferID destination)
{
    if (!m_Recording)
    {
        m_RealDevice->CopyBuffer(source, destination);
        return;
    }
    BeginCommand(kGfxCmd_CopyBuffer);
    const uint32_t values[] = {source, destination};
    WriteGfxArray(*m_Stream, values, 2);
}
