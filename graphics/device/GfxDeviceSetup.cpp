#include "graphics/device/GfxDeviceSetup.h"

#include <atomic>
#include <cstdlib>

#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/StringUtilities.h"
#include "core/threads/Thread.h"
#include "core/utilities/GlobalCallbacks.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/GPUFenceManager.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "objects/settings/QualitySettings.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
GfxDevice* s_MainDevice = nullptr;
GfxDevice* s_RealDevice = nullptr;
// Initial-exec: read by every pass applied, so no lookup through the dynamic TLS resolver.
thread_local GfxDevice* t_CurrentDevice __attribute__((tls_model("initial-exec"))) = nullptr;
// Written by whichever thread takes the device, read by every thread.
std::atomic<uint64_t> s_RenderThread{static_cast<uint64_t>(GetCurrentThreadID())};
int32_t s_ThreadingMode = kGfxThreadingModeDirect;

// A missing key is false; a key without a value is true.
bool ReadBool(const BootConfigData& options, const char* key)
{
    return options.HasKey(key) && BootConfigParseBool(options.GetValue(key), false);
}

// A frame's graphics jobs are waited for at the device's sync point; without
// these steps a device synced after the scripts' updates (the default) never
// waits for them, and their fences and job memory pile up.
void EndGraphicsJobsAfterScriptUpdate() { GfxDeviceFrameSyncPoint(kGfxJobsSyncPointAfterScriptUpdate); }
void EndGraphicsJobsAfterScriptLateUpdate() { GfxDeviceFrameSyncPoint(kGfxJobsSyncPointAfterScriptLateUpdate); }

// A key given without a value counts as absent.
const char* ReadString(const BootConfigData& options, const char* key)
{
    return options.HasKey(key) ? options.GetValue(key) : nullptr;
}

bool Equals(const char* value, const char* name)
{
    return CompareCaseInsensitive(value, name) == 0;
}

bool IsThreadCapable(GfxDeviceType type)
{
    switch (type)
    {
        case kGfxRendererD3D11:
        case kGfxRendererNull:
        case kGfxRendererPS4:
        case kGfxRendererXboxOne:
        case kGfxRendererMetal:
        case kGfxRendererD3D12:
        case kGfxRendererVulkan:
        case kGfxRendererSwitch:
        case kGfxRendererXboxOneD3D12:
        case kGfxRendererGameCoreXboxOne:
        case kGfxRendererGameCoreScarlett:
        case kGfxRendererPS5:
        case kGfxRendererPS5NGGC:
            return true;
        default:
            return false;
    }
}

// A quality level's v-sync count reaches the main device while there is one.
void SetDeviceVSyncCount(int32_t count)
{
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->SetVSyncCount(count);
}

int32_t GetDeviceMaxVSyncCount() { return GetGraphicsCaps().maxVSyncCount; }

void FillQualitySlots()
{
    QualitySettingsHooks& hooks = GetQualitySettingsHooks();
    hooks.setVSyncCount = &SetDeviceVSyncCount;
    hooks.getMaxVSyncCount = &GetDeviceMaxVSyncCount;
}

void EmptyQualitySlots()
{
    QualitySettingsHooks& hooks = GetQualitySettingsHooks();
    if (hooks.setVSyncCount == &SetDeviceVSyncCount)
        hooks.setVSyncCount = nullptr;
    if (hooks.getMaxVSyncCount == &GetDeviceMaxVSyncCount)
        hooks.getMaxVSyncCount = nullptr;
}

bool SupportsNativeJobs(GfxDeviceType type)
{
    return type == kGfxRendererPS4 || type == kGfxRendererMetal || type == kGfxRendererD3D12 ||
           (type >= kGfxRendererVulkan && type <= kGfxRendererPS5NGGC);
}
}  // namespace

int32_t SelectGfxThreadingMode(const BootConfigData& options, bool interactiveRun, int32_t processorCount)
{
    if (ReadBool(options, "force-gfx-direct"))
        return kGfxThreadingModeDirect;
    if (ReadBool(options, "force-gfx-st"))
        return kGfxThreadingModeClientSingleThreaded;
    if (ReadBool(options, "force-gfx-mt"))
        return kGfxThreadingModeClientThreaded;

    // An unknown "force-gfx-jobs" value still asks for jobs: it skips the
    // interactive and CPU-count steps and takes the native/legacy choice.
    const char* forceJobs = ReadString(options, "force-gfx-jobs");
    if (forceJobs != nullptr)
    {
        if (Equals(forceJobs, "native"))
            return kGfxThreadingModeNativeGraphicsJobs;
        if (Equals(forceJobs, "legacy"))
            return kGfxThreadingModeLegacyGraphicsJobs;
        if (Equals(forceJobs, "off"))
            return kGfxThreadingModeClientThreaded;
    }
    else
    {
        if (!interactiveRun)
            return kGfxThreadingModeClientSingleThreaded;
        if (ReadBool(options, "gfx-disable-mt-rendering"))
            return processorCount > 2 ? kGfxThreadingModeDirectGraphicsJobs : kGfxThreadingModeDirect;
        if (processorCount <= 2)
            return processorCount > 1 ? kGfxThreadingModeClientThreaded : kGfxThreadingModeDirect;
    }
    return ReadBool(options, "gfx-enable-native-gfx-jobs") ? kGfxThreadingModeNativeGraphicsJobs : kGfxThreadingModeLegacyGraphicsJobs;
}

int32_t AdjustGfxThreadingModeForDeviceType(int32_t previousMode, GfxDeviceType type)
{
    int32_t mode = previousMode;
    if (previousMode == kGfxThreadingModeNativeGraphicsJobs)
        mode = SupportsNativeJobs(type) ? kGfxThreadingModeNativeGraphicsJobs : kGfxThreadingModeLegacyGraphicsJobs;
    else if (previousMode == kGfxThreadingModeLegacyGraphicsJobs && type == kGfxRendererSwitch)
    {
        PrintToConsole("Your project uses PlayerSettings.graphicsJobMode=GraphicsJobsMode.Legacy(1).\n");
        PrintToConsole("Legacy Graphics Jobs are not supported on %s. Reverting to Native Graphics Jobs instead.\n", GetGfxDeviceTypeName(type));
        mode = kGfxThreadingModeNativeGraphicsJobs;
    }
    if (!IsThreadCapable(type))
        mode = kGfxThreadingModeDirect;
    return mode;
}

const char* GetGfxDeviceTypeName(int32_t type)
{
    static const char* const kNames[28] = {
        "", "", "Direct3D 11", "", "Null", "", "", "", "OpenGL ES 2", "", "", "OpenGL ES 3", "PS Vita", "PS4", "Xbox One", "",
        "Metal", "OpenGL Core", "Direct3D 12", "", "", "Vulkan", "Nintendo Switch (NVN)", "Xbox One D3D12", "Game Core Xbox One",
        "Game Core Scarlett", "PS5", "PS5 NGGC"};
    if (type < 0)
        return "";
    return type < 28 ? kNames[type] : "Unknown device type";
}

GfxDevice* InitializeGfxDevice(int32_t hostRenderingAPI)
{
    SetGfxThreadingMode(SelectGfxThreadingMode(GetBootConfigData(), IsInteractiveRun(), GetJobSystemProcessorCount()));
    GetGlobalCallbacks().graphicsDeviceStartup.Invoke();
    CreateFrameStats();

    const GfxDeviceType type = hostRenderingAPI == kHostRenderingAPIMetal ? kGfxRendererMetal : kGfxRendererNull;
    GfxDevice* device = CreateGfxDeviceForType(type, 0);
    if (device == nullptr)
        return nullptr;
    ApplyGfxJobsSyncPoint(*device, GetBootConfigData());
    SetGfxDevice(device);
    GPUFenceManager::Create();
    if (GetGfxThreadingMode() == kGfxThreadingModeDirect)
    {
        SetRealGfxDevice(device);
        SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    }
    RegisterPlayerLoopStep(kPlayerLoopStep_PreLateUpdate_EndGraphicsJobsAfterScriptUpdate, &EndGraphicsJobsAfterScriptUpdate);
    RegisterPlayerLoopStep(kPlayerLoopStep_PostLateUpdate_EndGraphicsJobsAfterScriptLateUpdate, &EndGraphicsJobsAfterScriptLateUpdate);
    // The new device's capabilities are final.
    GetGlobalCallbacks().graphicsCapsReady.Invoke();
    return device;
}

GfxDevice* CreateGfxDeviceForType(GfxDeviceType type, uint32_t flags)
{
    const int32_t previousMode = GetGfxThreadingMode();
    SetGfxThreadingMode(AdjustGfxThreadingModeForDeviceType(previousMode, type));
    GfxDevice* device = CreateGfxDeviceOrClient(type, flags);
    if (device == nullptr)
        SetGfxThreadingMode(previousMode);
    return device;
}

GfxDevice* CreateGfxDeviceOrClient(GfxDeviceType type, uint32_t flags)
{
    (void)flags;
    const int32_t mode = GetGfxThreadingMode();
    if (mode == kGfxThreadingModeDirect || mode == kGfxThreadingModeDirectGraphicsJobs)
    {
        GfxDevice* device = CreatePlatformGfxDevice(type);
        if (device != nullptr)
            SetRealGfxDevice(device);
        return device;
    }
    const bool threaded = IsGfxThreaded();
    LogFormat(kLogMessage, "GfxDevice: creating device client; threaded=%i; jobified=%i\n", threaded ? 1 : 0, IsGfxJobified() ? 1 : 0);
    GfxDeviceClient* client = VISTREL_NEW(GfxDeviceClient, MemLabelId::GfxDevice)(threaded, GfxDeviceClient::kWorkerStreamSize);
    GfxDevice* real = CreatePlatformGfxDevice(type);
    if (real == nullptr)
    {
        VISTREL_DELETE(client, MemLabelId::GfxDevice);
        return nullptr;
    }
    client->SetRealDevice(real);
    client->GetWorker().AdoptRealDevice();
    SetRealGfxDevice(real);
    if (threaded)
        client->GetWorker().StartGfxDeviceWorkerThread();
    // Lets the platform device learn which thread renders, then hands it to the worker.
    client->AcquireThreadOwnership();
    if (real->IsThreadable())
        static_cast<GfxThreadableDevice*>(real)->OnThreadOwnershipChanged(false);
    client->ReleaseThreadOwnership();
    return client;
}

GfxDevice* CreatePlatformGfxDevice(GfxDeviceType type)
{
    SetGfxRenderThread(static_cast<uint64_t>(GetCurrentThreadID()));
    return type == kGfxRendererMetal ? CreateMetalGfxDevice() : nullptr;
}

void ApplyMetalDebugOptions()
{
    if (HasCommandLineFlag("enable-metal-validation"))
    {
        setenv("METAL_ERROR_MODE", "5", 1);
        setenv("METAL_DEBUG_ERROR_MODE", "5", 1);
        setenv("METAL_DEVICE_WRAPPER_TYPE", "1", 1);
    }
    if (HasCommandLineFlag("enable-metal-capture"))
        setenv("METAL_CAPTURE_ENABLED", "1", 1);
}

void ApplyGfxJobsSyncPoint(GfxDevice& device, const BootConfigData& options)
{
    device.SetGfxJobsSyncPoint(device.GetDefaultGfxJobsSyncPoint());
    const char* value = ReadString(options, "gfx-jobs-sync");
    if (value == nullptr)
        return;
    static const char* const kNames[] = {"end-of-frame", "after-script-update", "after-script-late-update", "wait-for-present"};
    for (int32_t syncPoint = 0; syncPoint < 4; ++syncPoint)
        if (Equals(value, kNames[syncPoint]))
            device.SetGfxJobsSyncPoint(syncPoint);
}

void DestroyGfxDevice()
{
    if (s_MainDevice == nullptr)
        return;
    GfxDevice* device = s_MainDevice;
    const MemLabelId label = device->GetMemoryLabel();
    if (s_RealDevice == device)
        s_RealDevice = nullptr;
    if (t_CurrentDevice == device)
        t_CurrentDevice = nullptr;
    s_MainDevice = nullptr;
    EmptyQualitySlots();
    VISTREL_DELETE(device, label);
    MeshVertexFormatManager::ForgetVertexDeclarations();
    GetGraphicsCaps().ClearCapsStrings();
    ClearBaseTextureTable();
    DestroyFrameStats();
    GPUFenceManager::Destroy();
}

void DestroyRealGfxDevice()
{
    if (s_RealDevice == nullptr)
        return;
    GfxDevice* device = s_RealDevice;
    s_RealDevice = nullptr;
    VISTREL_DELETE(device, device->GetMemoryLabel());
    MeshVertexFormatManager::ForgetVertexDeclarations();
}

GfxDevice* GetGfxDevice() { return t_CurrentDevice; }
GfxDevice* GetThreadOrMainGfxDevice() { return t_CurrentDevice != nullptr ? t_CurrentDevice : s_MainDevice; }
bool IsGfxDeviceCreated() { return s_MainDevice != nullptr; }

void SetGfxDevice(GfxDevice* device)
{
    s_MainDevice = device;
    t_CurrentDevice = device;
    if (device != nullptr)
        FillQualitySlots();
    else
        EmptyQualitySlots();
}

void SetCurrentThreadGfxDevice(GfxDevice* device) { t_CurrentDevice = device; }
GfxDevice* GetRealGfxDevice() { return s_RealDevice; }
void SetRealGfxDevice(GfxDevice* device) { s_RealDevice = device; }
bool IsMainGfxDeviceThread() { return t_CurrentDevice == s_MainDevice; }

void SetGfxRenderThread(uint64_t threadId)
{
    s_RenderThread.store(threadId, std::memory_order_release);
    if (s_RealDevice != nullptr)
        s_RealDevice->SetRenderThread(threadId);
}

bool IsRenderThread() { return IsCurrentThread(static_cast<ThreadId>(s_RenderThread.load(std::memory_order_acquire))); }
int32_t GetGfxThreadingMode() { return s_ThreadingMode; }
void SetGfxThreadingMode(int32_t mode) { s_ThreadingMode = mode; }

bool IsGfxThreaded() { return s_ThreadingMode >= kGfxThreadingModeClientThreaded && s_ThreadingMode <= kGfxThreadingModeNativeGraphicsJobs; }
bool IsGfxJobified() { return s_ThreadingMode == kGfxThreadingModeLegacyGraphicsJobs || s_ThreadingMode == kGfxThreadingModeNativeGraphicsJobs; }

bool NativeGraphicsJobsInUse()
{
    return (s_ThreadingMode == kGfxThreadingModeNativeGraphicsJobs || s_ThreadingMode == kGfxThreadingModeDirectGraphicsJobs) &&
           !GetGraphicsCaps().disableNativeGraphicsJobs;
}

bool GraphicsJobsInUse() { return s_ThreadingMode == kGfxThreadingModeLegacyGraphicsJobs || NativeGraphicsJobsInUse(); }

namespace
{
// The real device answers from its completed-frame count; asking through a
// threaded client would stop the render thread twice for every pending fence.
void ProcessFencesOf(GfxDevice& current)
{
    GfxDevice* real = GetRealGfxDevice();
    ProcessPendingGPUFences(real != nullptr ? *real : current);
}
} // namespace

void GfxDeviceFrameSyncPoint(int32_t syncPoint)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    if (syncPoint == kGfxJobsSyncPointAny || syncPoint == device->GetGfxJobsSyncPoint())
    {
        device->WaitForFrameJobs();
        ProcessFencesOf(*device);
    }
}

void CallThreadGfxDeviceEndFrameCleanup()
{
    if (GfxDevice* device = GetGfxDevice())
    {
        device->WaitForFrameJobs();
        ProcessFencesOf(*device);
    }
}

bool CheckGfxDeviceSupported(core::string& reason)
{
    reason = CheckLinearRenderingSupport(GetGraphicsCaps(), IsGfxDeviceCreated() ? GetThreadOrMainGfxDevice()->GetRenderer() : kGfxRendererNull);
    return reason.empty();
}

bool IsGfxDeviceValid()
{
    GfxDevice* device = GetThreadOrMainGfxDevice();
    return device != nullptr && device->IsValidState();
}

void EndGfxDeviceFrame()
{
    GfxDeviceFrameSyncPoint(kGfxJobsSyncPointEndOfFrame);
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->EndFrame();
}

void PresentGfxDeviceFrame()
{
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
    {
        device->FinishDeviceFrame();
        device->PresentFrame();
    }
}

void FinishGfxDeviceFrame()
{
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
    {
        device->FinishDeviceFrame();
        device->BlitToBackBuffer(nullptr);
    }
}

void InsertGfxDeviceEndOfFrameMarker()
{
    GfxDeviceFrameSyncPoint(kGfxJobsSyncPointWaitForPresent);
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->InsertCPUFence();
}

void FinishGfxDeviceWork()
{
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->FinishCommands();
}

void StopGfxDeviceRenderThread()
{
    // Only a client stands in front of another device.
    if (s_MainDevice == nullptr || s_MainDevice == s_RealDevice)
        return;
    auto* client = static_cast<GfxDeviceClient*>(s_MainDevice);
    if (!client->IsThreaded())
        return;
    client->StopThreading();
    client->FinishCommands();
}
