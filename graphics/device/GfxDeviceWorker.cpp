#include "graphics/device/GfxDeviceWorker.h"

#include <chrono>
#include <mutex>

#include "core/config/BootConfig.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/GfxCommandIds.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorkerReplay.h"
#include "sdk/apple/foundation/NSObject.h"

namespace
{
constexpr uint64_t kRequestsPending = 1;
constexpr int kCommandsPerReadRelease = 64;

BootConfigParameter<uint64_t> s_TempAllocatorSize("memorysetup-temp-allocator-size-gfx", 262144);

thread_local GfxDeviceWorker* t_CurrentWorker = nullptr;
thread_local std::chrono::steady_clock::time_point t_IdleSince;
std::atomic<uint64_t> s_IdleNanoseconds{0};

void AccountIdleTime(bool waiting)
{
    const auto now = std::chrono::steady_clock::now();
    if (waiting)
        t_IdleSince = now;
    else
        s_IdleNanoseconds.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t_IdleSince).count()),
                                    std::memory_order_relaxed);
}
}  // namespace

GfxDeviceWorker::GfxDeviceWorker(ThreadedStreamBuffer* stream)
    : m_CommandStream(stream), m_Requests(CreateLockFreeQueue(MemLabelId::Thread))
{
    t_CurrentWorker = this;
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    StopWorkerThread();
    if (m_OwnsRealDevice && GetRealGfxDevice() == m_RealDevice)
        DestroyRealGfxDevice();
    LockFreeQueueDrainAndDestroy(m_Requests, MemLabelId::Thread);
    if (t_CurrentWorker == this)
        t_CurrentWorker = nullptr;
}

uint64_t GfxDeviceWorker::GetTempAllocatorSize() { return s_TempAllocatorSize(); }

uint64_t GfxDeviceWorker::GetIdleNanoseconds() { return s_IdleNanoseconds.load(std::memory_order_relaxed); }

void GfxDeviceWorker::StartGfxDeviceWorkerThread()
{
    m_Thread = std::make_unique<Thread>();
    m_Thread->SetName("ZerozaGfxDeviceWorker");
    m_Thread->SetTempAllocatorSize(GetTempAllocatorSize());
    m_RealDevice->ReleaseThreadOwnership();
    m_Thread->SetPriority(GetThreadPriority());
    m_Thread->Run(&GfxDeviceWorker::ThreadEntry, this, 0, GetThreadAffinity());
}

void GfxDeviceWorker::StopWorkerThread()
{
    if (m_Thread == nullptr)
        return;
    m_Thread->WaitForExit(true);
    m_Thread.reset();
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
}

void* GfxDeviceWorker::ThreadEntry(void* self)
{
    auto* worker = static_cast<GfxDeviceWorker*>(self);
    worker->m_RealDevice->AcquireThreadOwnership();
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    SetCurrentThreadGfxDevice(worker->m_RealDevice);
    t_CurrentWorker = worker;
    worker->m_CommandStream->SetReaderWaitCallback(&AccountIdleTime);
    worker->RunCommandStream(*worker->m_CommandStream);
    return nullptr;
}

ThreadedStreamBuffer* GfxDeviceWorker::GetCurrentStream() const
{
    return reinterpret_cast<ThreadedStreamBuffer*>(m_CurrentStream.load(std::memory_order_acquire) & ~kRequestsPending);
}

void GfxDeviceWorker::SetCurrentStream(ThreadedStreamBuffer* stream)
{
    uint64_t word = 0;
    {
        // A display list's stream ends as it stops being current: a signaller
        // still hooking or waking it is let finish first.
        std::lock_guard<Mutex> lock(m_CurrentStreamMutex);
        if (ThreadedStreamBuffer* current = GetCurrentStream())
            current->SetPollHook(nullptr);
        word = m_CurrentStream.load(std::memory_order_acquire);
        while (!m_CurrentStream.compare_exchange_weak(word, reinterpret_cast<uint64_t>(stream) | (word & kRequestsPending), std::memory_order_acq_rel))
        {
        }
    }
    if ((word & kRequestsPending) != 0)
        SignalPendingRequests();
}

// Every command passes through this loop: starting it on a cache line keeps its
// fetch from shifting with whatever code the library places before it (an
// unrelated change once moved it by 16 bytes and cost a quarter of the replay).
__attribute__((aligned(64))) void GfxDeviceWorker::RunCommandStream(ThreadedStreamBuffer& stream)
{
    ThreadedStreamBuffer* previous = GetCurrentStream();
    SetCurrentStream(&stream);
    int sinceRelease = 0;
    for (;;)
    {
        // The previous command no longer uses its bytes; a dry ring gives them back.
        stream.MarkReadsDone();
        stream.FetchAhead();
        int result;
        {
            // Metal's temporary objects are released per command.
            [[maybe_unused]] NSAutoreleasePool pool;
            result = ReplayNextCommand(stream);
        }
        if (++sinceRelease == kCommandsPerReadRelease)
        {
            stream.ReleaseReads();
            sinceRelease = 0;
        }
        if (result != 0)
            break;
    }
    stream.ReleaseReads();
    SetCurrentStream(previous);
}

[[gnu::always_inline]] inline int GfxDeviceWorker::ReplayNextCommand(ThreadedStreamBuffer& stream)
{
    const uint32_t id = stream.ReadValueType<uint32_t>();
    const GfxReplaySlot* const slot = FindGfxReplaySlot(id);
    if (slot != nullptr && slot->forward != nullptr)
    {
        // A forward uses no scratch and never ends the stream.
        slot->forward(*m_RealDevice, stream);
        m_LastCommand = id;
        return 0;
    }
    int result;
    if (slot != nullptr && slot->function != nullptr)
    {
        // Noted before it runs: a command that hands the device to the main
        // thread signals it, and it may then replay a display list on this worker.
        m_LastCommand = id;
        result = slot->function(*this, stream);
    }
    else
    {
        result = RunPlatformCommand(id, stream);
        m_LastCommand = id;
    }
    if (!m_Scratch.empty()) [[unlikely]]
        FreeScratch();
    return result;
}

int GfxDeviceWorker::RunCommand(ThreadedStreamBuffer& stream) { return ReplayNextCommand(stream); }

void GfxDeviceWorker::FreeScratch() { m_Scratch.clear_dealloc(); }

int GfxDeviceWorker::RunPlatformCommand(uint32_t id, ThreadedStreamBuffer& stream)
{
    (void)stream;
    LogFormat(kLogError, "Gfx command not handled: %d (Last command: %d)", static_cast<int>(id), static_cast<int>(m_LastCommand));
    return 0;
}

void GfxDeviceWorker::PassCPUFence()
{
    const uint32_t next = NextGfxCpuFence(m_PassedFence.load(std::memory_order_relaxed));
    m_PassedFence.store(next, std::memory_order_release);
    m_RealDevice->SetLastCompletedCPUFence(next);
    m_Fence.Release();
}

void GfxDeviceWorker::WaitOnCPUFence(uint32_t fence)
{
    while (!GfxCpuFenceReached(fence, GetPassedFence()))
        m_Fence.Acquire();
}

bool GfxDeviceWorker::HasCPUFencePassed(uint32_t fence) const { return GfxCpuFenceReached(fence, GetPassedFence()); }

void GfxDeviceWorker::SetPresentedFrame(uint32_t frame)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_PresentedFrame.store(frame, std::memory_order_release);
}

void GfxDeviceWorker::KeepBackBufferDescriptions()
{
    if (m_RealDevice == nullptr)
        return;
    const RenderSurfaceBase* records[] = {m_RealDevice->GetBackBufferColorSurface(), m_RealDevice->GetBackBufferDepthSurface()};
    std::lock_guard<Mutex> lock(m_BackBufferMutex);
    for (int32_t i = 0; i < 2; ++i)
    {
        m_BackBufferRecords[i].store(records[i], std::memory_order_release);
        m_BackBufferDescriptions[i] = records[i] != nullptr ? *records[i] : RenderSurfaceBase();
    }
}

bool GfxDeviceWorker::DescribeBackBuffer(const RenderSurfaceBase* surface, RenderSurfaceBase& description) const
{
    if (surface == nullptr)
        return false;
    std::lock_guard<Mutex> lock(m_BackBufferMutex);
    for (int32_t i = 0; i < 2; ++i)
    {
        if (m_BackBufferRecords[i].load(std::memory_order_relaxed) == surface)
        {
            description = m_BackBufferDescriptions[i];
            return true;
        }
    }
    return false;
}

bool GfxDeviceWorker::IsBackBufferRecord(const RenderSurfaceBase* surface) const
{
    return surface != nullptr && (m_BackBufferRecords[0].load(std::memory_order_acquire) == surface ||
                                  m_BackBufferRecords[1].load(std::memory_order_acquire) == surface);
}

void GfxDeviceWorker::PostRequest(GfxDeviceRequest* request)
{
    auto* node = static_cast<LockFreeQueueNode*>(VISTREL_MALLOC(MemLabelId::Thread, sizeof(LockFreeQueueNode)));
    node->next = nullptr;
    node->payload[0] = request;
    LockFreeQueueEnqueue(m_Requests, node);
}

void GfxDeviceWorker::SignalPendingRequests()
{
    uint64_t word = m_CurrentStream.load(std::memory_order_acquire);
    while (!m_CurrentStream.compare_exchange_weak(word, word | kRequestsPending, std::memory_order_acq_rel))
    {
    }
    // Pairs with the fence in ServicePendingRequests: either the render thread
    // sees the flag, or this hook lands after its cleared one.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The stream stays current, and so alive, until the hook is set and the reader woken.
    std::lock_guard<Mutex> lock(m_CurrentStreamMutex);
    if (ThreadedStreamBuffer* stream = GetCurrentStream())
    {
        stream->SetPollHook(&GfxDeviceWorker::PollHook);
        stream->RequestReaderWake();
    }
}

void GfxDeviceWorker::PollHook(ThreadedStreamBuffer* stream)
{
    if (t_CurrentWorker != nullptr)
        t_CurrentWorker->ServicePendingRequests(stream);
}

void GfxDeviceWorker::ServicePendingRequests(ThreadedStreamBuffer* stream)
{
    // A graphics job holding the device uses it on its own thread: the requests
    // wait, hook and flag kept, until the render thread has the device back.
    if (!m_DeviceOwned)
        return;
    // The hook goes before the flag is taken: a request signalled once the
    // queue is drained sets both again instead of losing its hook.
    if (stream != nullptr)
        stream->SetPollHook(nullptr);
    // The cleared hook must not pass the flag's load (a store-load pair).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t word = m_CurrentStream.load(std::memory_order_acquire);
    if ((word & kRequestsPending) != 0)
    {
        while (!m_CurrentStream.compare_exchange_weak(word, word & ~kRequestsPending, std::memory_order_acq_rel))
        {
        }
        DrainRequests();
    }
}

void GfxDeviceWorker::DrainRequests()
{
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(m_Requests))
    {
        auto* request = static_cast<GfxDeviceRequest*>(node->payload[0]);
        VISTREL_FREE(MemLabelId::Thread, node);
        request->result = m_RealDevice->CreateGpuProgram(request->programType, request->source, *request->output);
        request->done.Release();
        ReleaseGfxDeviceRequest(request);
    }
}

GfxDeviceRequest* CreateGfxDeviceRequest() { return VISTREL_NEW(GfxDeviceRequest, MemLabelId::TempJobAlloc)(); }

void ReleaseGfxDeviceRequest(GfxDeviceRequest* request)
{
    if (request->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VISTREL_DELETE(request, MemLabelId::TempJobAlloc);
}
