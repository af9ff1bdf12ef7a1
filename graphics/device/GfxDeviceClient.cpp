#include "graphics/device/GfxDeviceClient.h"

#include <chrono>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxClientStateRecords.h"
#include "graphics/device/GfxCommandRecords.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxJobClientPool.h"
#include "graphics/device/ThreadedDisplayList.h"
#include "graphics/device/GfxPresentWait.h"

namespace
{
std::atomic<uint64_t> s_MainThreadWaitNanoseconds{0};
thread_local std::chrono::steady_clock::time_point t_WaitSince;

void AccountMainThreadWait(bool waiting)
{
    const auto now = std::chrono::steady_clock::now();
    if (waiting)
        t_WaitSince = now;
    else
        s_MainThreadWaitNanoseconds.fetch_add(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t_WaitSince).count()), std::memory_order_relaxed);
}
}  // namespace

GfxDeviceClient::GfxDeviceClient(bool threaded, uint32_t workerStreamSize)
    : GfxDevice(MemLabelId::GfxDevice), m_StateCaches(std::make_unique<GfxClientStateCaches>()), m_Threaded(threaded), m_Recording(threaded)
{
    if (m_Threaded)
    {
        m_WorkerStream = std::make_unique<ThreadedStreamBuffer>(ThreadedStreamBuffer::kModeCrossThread, workerStreamSize, MemLabelId::GfxThread);
        m_WorkerStream->SetWriterWaitCallback(&AccountMainThreadWait);
    }
    m_Stream = m_WorkerStream.get();
    m_DisplayListStream = std::make_unique<ThreadedStreamBuffer>(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::GfxDevice);
    m_Contexts[0] = std::make_unique<GfxRecordingContext>(m_WorkerStream.get());
    m_Contexts[1] = std::make_unique<GfxRecordingContext>(m_DisplayListStream.get());
    m_OwnedWorker = std::make_unique<GfxDeviceWorker>(m_WorkerStream.get());
    m_Worker = m_OwnedWorker.get();
}

GfxDeviceClient::~GfxDeviceClient()
{
    // Its buffers go straight to the device: nothing reads its stream any more.
    if (IsJobClient())
        m_Recording = false;
    else
    {
        // Graphics jobs still running use job clients.
        GfxDevice::WaitForFrameJobs();
    }
    // A display list still open ends as any list does, playing once, so what its
    // records free is freed. A job client's stream is read by no one any more and
    // a client without a device has nothing to play it on: there it is dropped.
    ThreadedDisplayList* list = nullptr;
    if (IsRecordingDisplayList() && !IsJobClient() && m_RealDevice != nullptr)
    {
        if (EndDisplayListRecording(&list, nullptr))
            list->Release();
    }
    else if (IsRecordingDisplayList())
    {
        m_RecordingDepth = 0;
        m_Stream = m_WorkerStream.get();
        m_Recording = m_Recording && m_Threaded && m_OwnershipDepth == 0;
    }
    if (m_RealDevice != nullptr)
        ReleaseDeviceBuffers();
    if (m_Threaded && m_RealDevice != nullptr && !IsJobClient())
        SendToWorkerAndWait(kGfxCmd_Quit);
    // Only now has the render thread run every job stream spliced into this one.
    if (!IsJobClient())
        DestroyClientDevices(*m_Worker);
    m_OwnedWorker.reset();
    m_Worker = nullptr;
    m_Stream = nullptr;
    m_WorkerStream.reset();
}

uint64_t GfxDeviceClient::GetMainThreadWaitNanoseconds() { return s_MainThreadWaitNanoseconds.load(std::memory_order_relaxed); }
void GfxDeviceClient::ResetMainThreadWaitNanoseconds() { s_MainThreadWaitNanoseconds.store(0, std::memory_order_relaxed); }

void GfxDeviceClient::SetRealDevice(GfxDevice* device)
{
    m_RealDevice = device;
    // Back-buffer records belong to the device they were taken from.
    m_BackBufferColor = nullptr;
    m_BackBufferDepth = nullptr;
    m_BackBufferAskedThisFrame = false;
    m_LearntSizes.clear();
    if (!IsJobClient())
        m_Worker->SetRealDevice(device);
    if (device == nullptr)
    {
        m_Renderer = kGfxRendererNull;
        m_MaxQueuedFrames = 1;
        return;
    }
    m_Renderer = device->GetRenderer();
    m_MaxQueuedFrames = device->GetMaxQueuedFrames();
}

void GfxDeviceClient::BeginCommand(GfxCommandId id) { m_Stream->WriteValueType<uint32_t>(id); }

void GfxDeviceClient::Commit() { m_Stream->SubmitWrites(); }

void GfxDeviceClient::SubmitStream(bool force)
{
    if (m_Stream == nullptr)
        return;
    m_Stream->PublishWrites();
    if (force)
        m_Stream->WakeReader();
    else
        m_Stream->SubmitWrites();
}

void GfxDeviceClient::CommitAndWait()
{
    Commit();
    WaitForWorker();
}

void GfxDeviceClient::WaitForWorker()
{
    if (m_JobCompletion != nullptr)
        m_JobCompletion->Acquire();
    else
        m_Worker->WaitForCompletion();
}

void GfxDeviceClient::SubmitToWorkerAndWait()
{
    m_WorkerStream->SubmitWrites();
    m_WorkerStream->WakeReader();
    WaitForWorker();
}

// The render thread reads the worker stream only: a command it must answer
// while a display list records goes there, or the wait would never end.
void GfxDeviceClient::SendToWorkerAndWait(GfxCommandId id)
{
    m_WorkerStream->WriteValueType<uint32_t>(id);
    m_WorkerStream->SubmitWrites();
    WaitForWorker();
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_OwnershipDepth++ != 0)
        return;
    if (IsRecordingDisplayList())
        LogFormat(kLogError, "A call that needs the real device runs at once: it is not recorded into the display list");
    SendToWorkerAndWait(kGfxCmd_ReleaseThreadOwnership);
    m_RealDevice->AcquireThreadOwnership();
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    m_Recording = false;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_OwnershipDepth-- > 1)
        return;
    m_OwnershipDepth = 0;
    // What the main thread did to the back buffer while it held the device.
    m_Worker->KeepBackBufferDescriptions();
    m_RealDevice->ReleaseThreadOwnership();
    m_Recording = true;
    SendToWorkerAndWait(kGfxCmd_AcquireThreadOwnership);
}

void GfxDeviceClient::StopThreading()
{
    if (!m_Threaded || m_RealDevice == nullptr)
        return;
    // Sent to the render thread's stream, even while a display list records.
    if (m_OwnershipDepth == 0)
        SendToWorkerAndWait(kGfxCmd_ReleaseThreadOwnership);
    SendToWorkerAndWait(kGfxCmd_Quit);
    m_Worker->StopWorkerThread();
    m_RealDevice->AcquireThreadOwnership();
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    m_Threaded = false;
    // An open display list goes on recording until it ends, as on any client without a worker.
    m_Recording = IsRecordingDisplayList();
    m_OwnershipDepth = 0;
}

void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    if (!m_Recording)
    {
        m_RealDevice->InvalidateState();
        return;
    }
    BeginCommand(kGfxCmd_InvalidateState);
}

bool GfxDeviceClient::CanSetMaxQueuedFramesImmediately() { return m_RealDevice->CanSetMaxQueuedFramesImmediately(); }

void GfxDeviceClient::SetMaxQueuedFrames(int32_t frames)
{
    m_MaxQueuedFrames = frames;
    if (!m_Recording || m_RealDevice->CanSetMaxQueuedFramesImmediately())
    {
        m_RealDevice->SetMaxQueuedFrames(frames);
        return;
    }
    BeginCommand(kGfxCmd_SetMaxBufferedFrames);
    WriteGfxRecord(*m_Stream, GfxCmdValue{static_cast<uint32_t>(frames)});
}

// A device that attaches its back buffer at a frame start, on the render thread,
// has none yet when the client is given it: until it has one the client asks it
// in command order, once a frame, and keeps the answer (devices update the surface
// in place). A job client runs inside its owner's frame and cannot wait for the
// render thread: it answers with what its owner was told when it handed the job out.
RenderSurfaceBase* GfxDeviceClient::GetBackBufferColorSurface()
{
    if (m_BackBufferColor == nullptr && !m_BackBufferAskedThisFrame && !IsJobClient())
        KeepRealBackBufferSurfaces();
    return m_BackBufferColor;
}

RenderSurfaceBase* GfxDeviceClient::GetBackBufferDepthSurface()
{
    if (m_BackBufferDepth == nullptr && !m_BackBufferAskedThisFrame && !IsJobClient())
        KeepRealBackBufferSurfaces();
    return m_BackBufferDepth;
}

bool GfxDeviceClient::IsValidState() { return m_RealDevice == nullptr || m_RealDevice->IsValidState(); }

void GfxDeviceClient::BeginFrame()
{
    m_InFrame = true;
    m_InsideFrame = true;
    m_StateDirty = true;
    m_BackBufferAskedThisFrame = false;
    if (!m_Recording)
    {
        m_RealDevice->BeginFrame();
        // The frame start may describe a new back buffer; a display list
        // recorded in this frame checks passes against the kept copy.
        m_Worker->KeepBackBufferDescriptions();
        return;
    }
    // The frame state and the present wait belong to this call: a list holding
    // a frame step runs once, as it ends, or its later calls would open and
    // close frames the client never sees.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    if (GetPresentWaitPoint() == kGfxPresentWaitAtFrameBegin)
        WaitForPresentOnGfxThread();
    BeginCommand(kGfxCmd_BeginFrame);
}

void GfxDeviceClient::EndFrame()
{
    if (!m_InFrame)
        return;
    m_InFrame = false;
    m_InsideFrame = false;
    m_StateDirty = true;
    if (!m_Recording)
    {
        m_RealDevice->EndFrame();
        return;
    }
    // As for a frame begin.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    if (GetPresentWaitPoint() == kGfxPresentWaitAtFrameEnd)
        WaitForPresentOnGfxThread();
    BeginCommand(kGfxCmd_EndFrame);
}

void GfxDeviceClient::PresentFrame() { PresentWithIndex(-1); }
void GfxDeviceClient::PresentFrameForDisplay(int32_t displayIndex) { PresentWithIndex(displayIndex); }

void GfxDeviceClient::PresentWithIndex(int32_t displayIndex)
{
    if (!m_Recording)
    {
        if (displayIndex == -1)
            m_RealDevice->PresentFrame();
        else
            m_RealDevice->PresentFrameForDisplay(displayIndex);
        return;
    }
    if (m_RecordingDepth != 0)
    {
        // The render thread sees a list's present only when the list is called,
        // and once per call: each call pairs it with the present wait anew.
        BeginCommand(kGfxCmd_PresentFrame);
        WriteGfxRecord(*m_Stream, GfxCmdPresentFrame{0, 0, 0, displayIndex, m_PresentCount});
        GetCurrentRecordingContext().presents.push_back({m_Stream->GetCurrentSize() - uint32_t(sizeof(GfxCmdPresentFrame)), displayIndex});
        return;
    }
    BeginCommand(kGfxCmd_PresentFrame);
    WriteGfxRecord(*m_Stream, CountPresent(displayIndex));
    Commit();
}

GfxCmdPresentFrame GfxDeviceClient::CountPresent(int32_t displayIndex)
{
    // Only the main client's frame begin waits for the signal: a job's present
    // asking for one would let that wait pass before the main present is made.
    const bool firstSinceWait = !m_PresentPending && !IsJobClient();
    m_PresentPending = m_PresentPending || firstSinceWait;
    ++m_PresentCount;
    return GfxCmdPresentFrame{firstSinceWait, 0, 0, displayIndex, m_PresentCount};
}

// At most one present is outstanding when the next frame begins.
void GfxDeviceClient::WaitForPresentOnGfxThread()
{
    if (GfxPresentWaitHook* hook = GetGfxPresentWaitHook(); hook != nullptr && hook->WaitForPresent(*this))
        return;
    GfxDeviceFrameSyncPoint(kGfxJobsSyncPointWaitForPresent);
    // A device that paces presents itself takes no timing marks.
    const bool noTimingMarks = m_RealDevice->HasPresentSync();
    if (!m_PresentPending)
        return;
    static const ProfilerMarker marker(kProfilerCategoryRender, "Gfx.WaitForPresentOnGfxThread");
    const ProfilerMarkerScope scope(marker);
    if (!noTimingMarks)
        EmitGfxFrameTimingMark(kGfxFrameTimingMarkPresentWaitBegin);
    m_Worker->WaitForPresent();
    if (!noTimingMarks)
        EmitGfxFrameTimingMark(kGfxFrameTimingMarkPresentWaitEnd);
    m_PresentPending = false;
}

void GfxDeviceClient::SubmitCommands()
{
    if (!m_Recording)
    {
        m_RealDevice->SubmitCommands();
        return;
    }
    BeginCommand(kGfxCmd_SubmitCommands);
    Commit();
}

void GfxDeviceClient::FinishCommands()
{
    if (!m_Recording)
    {
        m_RealDevice->FinishCommands();
        return;
    }
    if (IsRecordingDisplayList())
    {
        LogFormat(kLogError, "FinishCommands cannot be recorded into a display list");
        return;
    }
    BeginCommand(kGfxCmd_FinishCommands);
    CommitAndWait();
}

GfxCpuFence GfxDeviceClient::InsertCPUFence()
{
    // A job's stream runs wherever its splice lies in the main stream, so a
    // fence in it could never have a number in the main client's sequence.
    if (!m_Threaded || IsJobClient())
        return 0;
    // The render thread counts a fence at each run of a list: the list runs once.
    if (IsRecordingDisplayList())
        MarkSingleUse();
    BeginCommand(kGfxCmd_InsertCPUFence);
    Commit();
    m_CpuFenceCounter = NextGfxCpuFence(m_CpuFenceCounter);
    return m_CpuFenceCounter;
}

bool GfxDeviceClient::HasCPUFencePassed(GfxCpuFence fence) { return !m_Threaded || m_Worker->HasCPUFencePassed(static_cast<uint32_t>(fence)); }

void GfxDeviceClient::WaitOnCPUFence(GfxCpuFence fence)
{
    if (!m_Threaded || fence == 0)
        return;
    if (GfxCpuFenceAhead(static_cast<uint32_t>(fence), m_CpuFenceCounter) >= 1)
    {
        LogFormat(kLogError, "CPU fence is invalid or very old!");
        return;
    }
    if (IsRecordingDisplayList() && GfxCpuFenceAhead(static_cast<uint32_t>(fence), m_CpuFenceBeforeList) >= 1)
    {
        LogFormat(kLogError, "A CPU fence recorded into the open display list cannot be waited for before the list ends");
        return;
    }
    m_Worker->WaitOnCPUFence(static_cast<uint32_t>(fence));
}

GpuProgram* GfxDeviceClient::CreateGpuProgram(int32_t programType, const void* data, GpuProgramOutput& output)
{
    // Without a render thread (a display list may be recording) the program is made here.
    if (!m_Threaded || !m_Recording || IsRenderThread())
        return m_RealDevice->CreateGpuProgram(programType, data, output);
    GfxDeviceRequest* request = CreateGfxDeviceRequest();
    request->programType = programType;
    request->source = data;
    request->output = &output;
    m_Worker->PostRequest(request);
    // Served now, not when a display list replays.
    m_WorkerStream->WriteValueType<uint32_t>(kGfxCmd_ServiceRequests);
    m_WorkerStream->SubmitWrites();
    m_Worker->SignalPendingRequests();
    request->done.Acquire();
    GpuProgram* result = request->result;
    ReleaseGfxDeviceRequest(request);
    return result;
}

void GfxDeviceClient::SetRealDeviceFlag(uint32_t value)
{
    if (!m_Recording)
    {
        m_RealDevice->SetRealDeviceFlag(value);
        return;
    }
    BeginCommand(kGfxCmd_SetRealDeviceFlag);
    WriteGfxRecord(*m_Stream, GfxCmdValue{value});
    Commit();
}
