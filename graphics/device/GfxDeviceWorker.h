#pragma once
// The render thread: reads the device client's command stream and replays each
// command on the real device. It also acknowledges synchronous commands, counts
// CPU fences and presents, and serves device requests that must not wait for
// the stream (GPU program creation from the main thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/threads/Mutex.h"
#include "core/threads/Semaphore.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/RenderSurface.h"

class GfxDevice;
class Thread;
class ThreadedStreamBuffer;
struct GpuProgramOutput;
struct LockFreeQueue;
class GpuProgram;

// A GPU program the main thread needs created on the render thread; the caller
// blocks on `done` until `result` is set. The caller and the render thread each
// hold a reference, so neither frees it while the other still signals or waits.
struct GfxDeviceRequest
{
    int32_t programType = 0;
    const void* source = nullptr;
    GpuProgramOutput* output = nullptr;
    GpuProgram* result = nullptr;
    Semaphore done;
    std::atomic<int32_t> references{2};
};
GfxDeviceRequest* CreateGfxDeviceRequest();
void ReleaseGfxDeviceRequest(GfxDeviceRequest* request);

// CPU fence numbers wrap past 0xFFFFFFFF to 1 (0 is never a fence) and are
// compared by their signed difference.
inline uint32_t NextGfxCpuFence(uint32_t fence) { return fence == 0xFFFFFFFFu ? 1u : fence + 1u; }
inline int32_t GfxCpuFenceAhead(uint32_t fence, uint32_t reference) { return static_cast<int32_t>(fence - reference); }
// Fence 0 (what a client without a render thread or a job client hands out)
// waits for nothing: by difference alone it would lie ahead once the count
// passes 2^31.
inline bool GfxCpuFenceReached(uint32_t fence, uint32_t passed) { return fence == 0 || GfxCpuFenceAhead(fence, passed) <= 0; }

class GfxDeviceWorker
{
public:
    // The reader of `stream` (not owned).
    explicit GfxDeviceWorker(ThreadedStreamBuffer* stream);
    // Stops the thread; destroys the real device when it was handed over with AdoptRealDevice.
    virtual ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    void SetRealDevice(GfxDevice* device)
    {
        if (device != m_RealDevice)
            m_OwnsRealDevice = false;
        m_RealDevice = device;
    }
    // Start-up gives the worker the device it made for it. Any other device
    // (one its maker keeps, registered as the real device or not) stays its maker's.
    void AdoptRealDevice() { m_OwnsRealDevice = m_RealDevice != nullptr; }
    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    // What the replayed pass replaced on the real device's own surfaces, given back at its end.
    std::vector<ReplacedPassResolve>& PassResolves() { return m_PassResolves; }

    void StartGfxDeviceWorkerThread();
    // Joins the thread (after the client's quit command) and makes the calling thread the render thread.
    void StopWorkerThread();
    bool IsThreadRunning() const { return m_Thread != nullptr; }

    void RunCommandStream(ThreadedStreamBuffer& stream);
    // 0 to go on, 1 when the stream ends.
    int RunCommand(ThreadedStreamBuffer& stream);
    // Ids the base replay does not handle.
    virtual int RunPlatformCommand(uint32_t id, ThreadedStreamBuffer& stream);
    virtual int GetThreadAffinity() const { return -1; }
    virtual int GetThreadPriority() const { return 5; }

    // Client side of the worker's signals.
    void WaitForCompletion() { m_Completion.Acquire(); }
    void WaitForPresent() { m_FramePresented.Acquire(); }
    void WaitOnCPUFence(uint32_t fence);
    bool HasCPUFencePassed(uint32_t fence) const;
    uint32_t GetPassedFence() const { return m_PassedFence.load(std::memory_order_acquire); }
    uint32_t GetPresentedFrame() const { return m_PresentedFrame.load(std::memory_order_acquire); }
    uint32_t GetLastCommand() const { return m_LastCommand; }
    bool IsDeviceOwned() const { return m_DeviceOwned; }

    // Main thread: queues a request; call SignalPendingRequests afterwards.
    void PostRequest(GfxDeviceRequest* request);
    void SignalPendingRequests();
    // Render thread: serves queued requests when the pending flag is set and it holds the device.
    void ServicePendingRequests(ThreadedStreamBuffer* stream);
    // Render thread: serves every queued request.
    void DrainRequests();

    // What the replay entries need.
    void SignalCompletion() { m_CompletionTarget->Release(); }
    // Render thread: while a job's stream runs, its synchronous commands wake
    // the job's waiter, not the main thread's. Returns the previous target.
    Semaphore* SetCompletionTarget(Semaphore* target)
    {
        Semaphore* previous = m_CompletionTarget;
        m_CompletionTarget = target;
        return previous;
    }
    void SignalFramePresented() { m_FramePresented.Release(); }
    void PassCPUFence();
    void SetPresentedFrame(uint32_t frame);
    void SetDeviceOwned(bool owned) { m_DeviceOwned = owned; }
    // The real device's back-buffer records are rewritten on the render thread
    // when a frame begins: the main thread asks about them through these copies,
    // kept by whichever thread holds the real device (the render thread after
    // each frame start, the main thread while it owns the device).
    void KeepBackBufferDescriptions();
    // A copy of `surface` when it is one of the kept back-buffer records, else false.
    bool DescribeBackBuffer(const RenderSurfaceBase* surface, RenderSurfaceBase& description) const;
    // Whether `surface` is one of the kept records, by its address alone.
    bool IsBackBufferRecord(const RenderSurfaceBase* surface) const;
    // Scratch for data streamed in pieces; freed after the command that used it.
    dynamic_array<unsigned char>& Scratch() { return m_Scratch; }

    // Total nanoseconds the render thread spent waiting for commands.
    static uint64_t GetIdleNanoseconds();
    // The render thread's temporary allocator size ("memorysetup-temp-allocator-size-gfx").
    static uint64_t GetTempAllocatorSize();

private:
    // RunCommand, kept inline in the replay loop.
    int ReplayNextCommand(ThreadedStreamBuffer& stream);
    void FreeScratch();
    static void* ThreadEntry(void* self);
    static void PollHook(ThreadedStreamBuffer* stream);
    void SetCurrentStream(ThreadedStreamBuffer* stream);
    ThreadedStreamBuffer* GetCurrentStream() const;

    dynamic_array<unsigned char> m_Scratch{MemLabelId::GfxThread};
    Semaphore m_FramePresented;
    Semaphore m_Fence;
    Semaphore m_Completion;
    Semaphore* m_CompletionTarget = &m_Completion;
    uint32_t m_LastCommand = 0;
    GfxDevice* m_RealDevice = nullptr;
    bool m_OwnsRealDevice = false;
    std::unique_ptr<Thread> m_Thread;
    ThreadedStreamBuffer* m_CommandStream;
    // The stream being run in bits 63..1, the requests-pending flag in bit 0.
    std::atomic<uint64_t> m_CurrentStream{0};
    // Held while the current stream is replaced, and while another thread hooks and wakes it.
    Mutex m_CurrentStreamMutex;
    std::atomic<uint32_t> m_PassedFence{0};
    std::atomic<uint32_t> m_PresentedFrame{0};
    bool m_DeviceOwned = true;
    LockFreeQueue* m_Requests;
    mutable Mutex m_BackBufferMutex;
    // Written under the mutex with the descriptions; read without it, on every
    // recorded command that names a surface.
    std::atomic<const RenderSurfaceBase*> m_BackBufferRecords[2] = {};
    RenderSurfaceBase m_BackBufferDescriptions[2];
    std::vector<ReplacedPassResolve> m_PassResolves;
};
