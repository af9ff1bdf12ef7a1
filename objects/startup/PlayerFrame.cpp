/*
 * Drives the rendering, presentation and clean-up steps of a player frame through hooks that other
 * subsystems install; a hook left null is skipped. PlayerRenderFrame draws and either presents at
 * once or leaves the frame flagged for a later PlayerPresentFrame. The remaining functions run the
 * work around a frame and release render buffers, by age in regular maintenance and without an age
 * limit after an unload.
 */
#include "objects/startup/PlayerFrame.h"

#include "core/config/CommandLine.h"
#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "objects/startup/PlayerServiceHooks.h"

namespace
{
    // Render buffers unused for this many frames are released.
    constexpr int32_t kUnusedFramesBeforeRelease = 15;
    // The delayed-call pass of calls that wait for the end of the frame.
    constexpr int32_t kEndOfFramePass = 32;

    ProfilerMarker s_EndOfFrameMarker(kProfilerCategoryInternal, "PlayerEndOfFrame");
    bool s_FrameAwaitingPresentation = false;

    void Run(PlayerServiceHooks::Hook hook)
    {
        if (hook != nullptr)
            hook();
    }

    void GarbageCollectRenderBuffers(int32_t unusedFrames)
    {
        if (auto collect = GetPlayerServiceHooks().garbageCollectRenderBuffers)
            collect(unusedFrames);
    }
}

void PlayerRenderFrame(bool present)
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    // Without this hook the device counts as valid; a failed check returns before the awaiting
    // flag is touched.
    if (hooks.ensureDeviceValid != nullptr && !hooks.ensureDeviceValid())
    {
        LogFormat(kLogError, "Skipped rendering frame because GfxDevice is in invalid state (device lost)");
        return;
    }
    // Cameras, then canvases, then immediate GUI: later steps draw after the earlier ones.
    Run(hooks.renderCameras);
    Run(hooks.renderCanvases);
    Run(hooks.renderImmediateGUI);
    // Set before the early return, so a caller that passes false can find out that a frame is
    // still to be presented.
    s_FrameAwaitingPresentation = true;
    if (!present)
        return;
    Run(hooks.endDeviceFrame);
    PlayerPresentFrame();
}

void PlayerPresentFrame()
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    if (IsBatchMode())
    {
        Run(hooks.finishDeviceFrame);
        return;
    }
    Run(hooks.presentDeviceFrame);
    s_FrameAwaitingPresentation = false;
}

bool IsFrameAwaitingPresentation()
{
    return s_FrameAwaitingPresentation;
}

void RunFrameStartedHooks()
{
    const PlayerFrameHooks& hooks = GetPlayerFrameHooks();
    Run(hooks.xrFrameStarted);
    Run(hooks.beforeRender);
}

void RunFrameCompleteHooks()
{
    ProfilerMarkerScope scope(s_EndOfFrameMarker);
    Run(GetPlayerServiceHooks().insertDeviceEndOfFrameMarker);
    // The manager may be absent, in which case the end-of-frame calls are skipped and the XR hook
    // still runs.
    if (auto* delayedCalls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager)))
        delayedCalls->RunDueCalls(kEndOfFramePass);
    Run(GetPlayerFrameHooks().xrFrameComplete);
}

void CleanupCachedData()
{
    GarbageCollectRenderBuffers(kUnusedFramesBeforeRelease);
    Run(GetPlayerServiceHooks().cleanupCachedData);
}

void FrameMemoryMaintenance()
{
    GarbageCollectRenderBuffers(kUnusedFramesBeforeRelease);
    Run(GetPlayerServiceHooks().frameMemoryMaintenance);
}

void CleanupAfterUnload()
{
    GetGlobalCallbacks().didUnloadSceneObjects.Invoke();
    // Zero drops the grace period of 15 frames that the other clean-ups give a buffer.
    GarbageCollectRenderBuffers(0);
    Run(GetPlayerServiceHooks().collectManagedGarbage);
    if (QualitySettings* quality = GetQualitySettingsPtr())
        quality->ApplySettings();
}
