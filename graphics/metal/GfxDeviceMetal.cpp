#include "graphics/metal/GfxDeviceMetal.h"

#include <atomic>
#include <exception>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/GfxVersionList.h"
#include "graphics/metal/BufferMetal.h"
#include "graphics/metal/FrameTimingManagerMetal.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "graphics/metal/MetalGpuCapture.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalFinalBlit.h"
#include "graphics/metal/MetalFramePacing.h"
#include "graphics/metal/MetalFrameTrackers.h"
#include "graphics/metal/MetalJobDevicePool.h"
#include "graphics/metal/MetalPluginInterface.h"
#include "graphics/metal/MetalSamplers.h"
#include "graphics/metal/MetalSparseTextures.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/VertexDeclarationMetal.h"
#include "objects/plugins/GraphicsDeviceEvents.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
GfxDeviceMetal* s_Device = nullptr;

// A back-buffer record that describes no surface: none of a detached
// display's textures, size or linked records stay reachable through it.
void DescribeNoSurface(RenderSurfaceBase* record)
{
    if (record == nullptr)
        return;
    RenderSurfaceMetal& surface = *AsMetalSurface(record);
    const uint8_t color = surface.colorSurface;
    void* native = surface.nativeTexture;
    surface = RenderSurfaceMetal();
    surface.colorSurface = color;
    surface.backBuffer = 1;
    surface.nativeTexture = native;
    surface.flags = kSurfaceCreateNoTextures;
}

// A plug-in's callback that throws neither unmakes the device just made nor
// stops one being torn down (a destructor cannot pass the throw on): every
// other callback has still run, and the throw is reported.
void NotifyPluginsOfDeviceEvent(void* device, int32_t event)
{
    try
    {
        NotifyGraphicsDeviceEvent(device, kGfxRendererMetal, event);
    }
    catch (const std::exception& thrown)
    {
        LogFormat(kLogError, "Metal device event %d: a plug-in callback threw: %s", event, thrown.what());
    }
    catch (...)
    {
        LogFormat(kLogError, "Metal device event %d: a plug-in callback threw", event);
    }
}

// Native plug-ins find the device's table from engine start-up on.
AutoInitializeAndCleanup s_PluginInterfaceRecord([](void*) { RegisterMetalPluginInterface(); }, nullptr, 0);
void MarkVersionCompleted(std::atomic<uint64_t>& completed, uint64_t version)
{
    uint64_t current = completed.load(std::memory_order_acquire);
    while (current < version && !completed.compare_exchange_weak(current, version, std::memory_order_acq_rel))
    {
    }
}
}  // namespace

GfxDeviceMetal* GetGfxDeviceMetal() { return s_Device; }

MetalDisplayHooks& GetMetalDisplayHooks()
{
    static MetalDisplayHooks hooks;
    return hooks;
}

MTLCommandBuffer* GetDisplayCommandBuffer()
{
    return s_Device ? s_Device->GetContext().GetCommandBuffer(true) : nullptr;
}

GfxDeviceMetal::GfxDeviceMetal(MemLabelId label, std::shared_ptr<MTLCommandQueue> queue)
    : GfxDeviceMetalBase(label),
      m_VertexDeclarations(std::make_unique<VertexDeclarationCacheMetal>()),
      m_Submission(std::make_unique<MetalSubmissionQueue>(ShouldUseMetalSubmissionThread(GetGfxThreadingMode(), GetGraphicsCaps()))),
      m_Trackers(std::make_unique<FrameCompletionTrackerPool>()),
      m_JobDevices(std::make_unique<MetalJobDevicePool>()),
      m_FrameTiming(std::make_unique<FrameTimingManagerMetal>())
{
    m_FrameTimingManager = m_FrameTiming.get();
    SetMetalDevice(queue != nullptr ? queue->device() : nullptr);
    m_Context.SetDisplayQueue(std::move(queue));
    s_Device = this;
    if (m_MetalDevice != nullptr)
        CreateMetalDeviceMemory(*m_MetalDevice);
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    m_Context.GetBindingState().Setup(&m_Context, memory != nullptr ? &memory->scratch : nullptr, MakeSpecialConstantBufferKeys());
    InitializeMetalFramePacing(m_MaxQueuedFrames);
    SetGfxDevice(this);
    CreateDefaultVertexBuffers();
    // Last, so that plug-ins may use the device from their callback.
    NotifyPluginsOfDeviceEvent(m_MetalDevice, kGraphicsDeviceEventInitialize);
}

GfxDeviceMetal::~GfxDeviceMetal()
{
    // First, while plug-ins can still release what they made with the device.
    NotifyPluginsOfDeviceEvent(nullptr, kGraphicsDeviceEventShutdown);
    // Jobs of the last batch may still be encoding with what is freed below.
    WaitForFrameJobs();
    m_VertexDeclarations->Clear();
    AcquireThreadOwnership();
    ReleaseDeviceBuffers();
    m_Context.Shutdown();
    // Every queued commit is made before the last one is waited for.
    m_Submission.reset();
    m_JobDevices.reset();
    m_Trackers.reset();
    if (m_LastCommitted != nullptr)
        m_LastCommitted->waitUntilCompleted();
    m_LastCommitted.reset();
    m_TimestampResults.reset();
    ReleaseBackBufferSurfaces();
    // Every frame completed: no texture or buffer version is needed any more.
    ClearSparseTextures();
    ClearMetalTextureTable();
    GfxVersionListRetireQueue::Cleanup();
    DestroyMetalDeviceMemory();
    ClearSamplerCache();
    s_Device = nullptr;
    m_FrameTimingManager = nullptr;
    ShutdownMetalFramePacing();
}

VertexDeclaration* GfxDeviceMetal::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    return m_VertexDeclarations->GetVertexDeclaration(layout);
}

void GfxDeviceMetal::CommitCommandBuffer(const std::shared_ptr<MTLCommandBuffer>& commandBuffer, MetalCommitWaitMode waitMode)
{
    const uint64_t version = GetVersionCounter();
    commandBuffer->addCompletedHandler([completed = m_CompletedVersion, version](MTLCommandBuffer*) { MarkVersionCompleted(*completed, version); });
    m_LastCommitted = commandBuffer;
    m_Submission->Commit(commandBuffer, waitMode);
}

void* GfxDeviceMetal::GetNativeGfxDevice()
{
    // This device's own: a second device (tests, a restart) must not answer with another's.
    return m_MetalDevice;
}

void* GfxDeviceMetal::GetNativeTexturePointer(TextureID texture)
{
    // A deleted id waiting for the sweep has no texture to hand out.
    const TextureMetal* record = GetLiveTextureVersion(texture, ~uint64_t(0));
    return record != nullptr ? record->texture.get() : nullptr;
}

void* GfxDeviceMetal::GetNativeBufferPointer(GfxBuffer* buffer)
{
    return buffer != nullptr ? static_cast<BufferMetal*>(buffer)->GetMetalBuffer() : nullptr;
}

void GfxDeviceMetal::BeginFrame()
{
    m_InsideFrame = true;
    m_StateDirty = true;
    if (m_CaptureRequested)
    {
        m_CaptureRequested = false;
        m_CaptureRunning = true;
        StartGpuCapture(m_MetalDevice, m_CaptureKind, m_CaptureDestination.c_str());
        m_Context.GetCommandBuffer(true);
    }
    if (auto startFrame = GetMetalDisplayHooks().startFrame)
        startFrame();
    // The display's back buffer is attached once per frame number. A frame
    // without a display still releases what completed frames no longer need.
    const uint64_t frame = GetMetalFrameNumber();
    if (frame != m_LastBeginFrame)
    {
        if (m_DisplayColor != nullptr)
        {
            AttachBackBuffer(m_DisplayColor, m_DisplayDepth);
            m_BackBufferFromDisplay = true;
        }
        else
        {
            // The display's surfaces may be freed by now.
            if (m_BackBufferFromDisplay)
            {
                DescribeNoSurface(GetBackBufferColorSurface());
                DescribeNoSurface(GetBackBufferDepthSurface());
                m_BackBufferFromDisplay = false;
            }
            ReleaseCompletedFrameResources();
            AdvanceVersionCounter();
        }
    }
    m_LastBeginFrame = frame;
}

uint64_t GfxDeviceMetal::GetLastCompletedVersion() const
{
    return m_CompletedVersion->load(std::memory_order_acquire);
}

void GfxDeviceMetal::EndFrame()
{
    m_InsideFrame = false;
    m_StateDirty = true;
}

void GfxDeviceMetal::PresentFrame()
{
    OnBeforePresent();
    EndCurrentRenderPass(kMetalCommitNoWait);
    const uint64_t frameStart = FrameTimingTicksNow();
    m_Context.EndEncoders(kMetalEncoderAll);
    const MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    if (hooks.present)
        hooks.present();
    SubmitFrame();
    if (m_CaptureRunning)
    {
        StopGpuCapture();
        m_CaptureRunning = false;
    }
    if (FrameTimingStatsEnabled())
        m_FrameTiming->RecordFrame(frameStart, FrameTimingTicksNow());
    if (hooks.endFrame)
        hooks.endFrame();
}

void GfxDeviceMetal::BlitToBackBuffer(RenderSurfaceBase* surface)
{
    (void)surface;
    EndCurrentRenderPass(kMetalCommitNoWait);
    m_Context.GetCommandBuffer(true);
    SubmitFrame();
    AdvanceVersionCounter();
}

double GfxDeviceMetal::WaitForNextFrame()
{
    return WaitForNextMetalFrame();
}

void GfxDeviceMetal::SubmitCommands()
{
    Submit(kMetalCommitNoWait);
}

void GfxDeviceMetal::FinishCommands()
{
    Submit(kMetalCommitWaitCompleted);
}

void GfxDeviceMetal::WaitForFrameJobs()
{
    m_Submission->Flush();
    GfxDeviceMetalBase::WaitForFrameJobs();
}

void GfxDeviceMetal::Submit(MetalCommitWaitMode waitMode)
{
    EndParallelRenderEncoder();
    EndCurrentRenderPass(waitMode);
    m_Context.Submit(waitMode);
    if (waitMode == kMetalCommitWaitCompleted)
        WaitForCommittedWork();
    else if (waitMode == kMetalCommitWaitScheduled)
    {
        m_Submission->Flush();
        if (m_LastCommitted != nullptr)
            m_LastCommitted->waitUntilScheduled();
    }
    AdvanceVersionCounter();
}

void GfxDeviceMetal::WaitForCommittedWork()
{
    // Commits go out in order, so waiting for the newest one flushes them all
    // once the submission thread has made it.
    m_Submission->Flush();
    if (m_LastCommitted != nullptr)
        m_LastCommitted->waitUntilCompleted();
}

void GfxDeviceMetal::SubmitFrame()
{
    // Every frame gets a command buffer, so that its completion marks the frame done.
    if (MTLCommandBuffer* commandBuffer = m_Context.GetCommandBuffer(true))
    {
        const uint64_t frame = GetMetalFrameNumber();
        commandBuffer->addCompletedHandler([frame](MTLCommandBuffer*) { SetMetalLastCompletedFrame(frame); });
    }
    m_Context.EndRenderPass();
    MetalDeviceMemory* memory = GetMetalDeviceMemory();
    if (memory != nullptr)
        memory->heap.AliasResources();
    m_Context.Submit(kMetalCommitNoWait);
    if (memory != nullptr)
        memory->EndOfFrame();
    AdvanceMetalFrameNumber();
    m_Context.GetBindingState().EndOfFrameReset();
    m_Trackers->ReleaseCompleted(GetMetalLastCompletedFrame());
}
