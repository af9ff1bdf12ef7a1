/*
 * Draws and presents the player's frame, and runs the hooks, delayed calls and memory releases
 * that surround it. Rendering raises a file-wide flag and presenting to the screen lowers it, so
 * the two can happen in one call or in separate player-loop steps that test the flag in between.
 * Work owned by other systems is reached through function pointers in hook tables, where an empty
 * slot is reported and skipped instead of stopping the frame.
 */
#include "startup/PlayerFrame.h"

#include "core/config/CommandLine.h"
#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"
#include "scripting/runtime/ScriptingApi.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/RunHook.h"

namespace
{
    // Render buffers unused for this many frames are released.
    constexpr int32_t kUnusedFramesBeforeRelease = 15;
    // The delayed-call pass of calls that wait for the end of the frame.
    constexpr int32_t kEndOfFramePass = 32;

    ProfilerMarker s_EndOfFrameMarker(kProfilerCategoryInternal, "PlayerEndOfFrame");
    bool s_FrameAwaitingPresentation = false;

    // A frame with a layer's slot empty still counts as rendered: the player
    // says once which layer it lacks, so an empty view has a reason in the log.
    void RenderLayer(void (*hook)(), LogMessageOnceSite& site, const char* layer)
    {
        if (ReportEmptySlotOnce(site, hook != nullptr, "Player frame", layer, "layer"))
            hook();
    }

    // Without it the pooled buffers stay however long they go unused.
    void GarbageCollectRenderBuffers(int32_t unusedFrames)
    {
        // This site is shared by the three callers below, so a missing collection hook is reported
        // once for all of them together.
        static LogMessageOnceSite s_Site;
        auto collect = GetPlayerServiceHooks().garbageCollectRenderBuffers;
        if (ReportEmptySlotOnce(s_Site, collect != nullptr, "Player frame", "the render buffer collection", "step"))
            collect(unusedFrames);
    }
}

void PlayerRenderFrame(bool present)
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    // Returning here leaves the frame counter and the awaiting flag as they were, so a skipped
    // frame neither advances the renderers' matrices nor counts as drawn.
    if (!IsGfxDeviceValid())
    {
        LogFormat(kLogError, "Skipped rendering frame because GfxDevice is in invalid state (device lost)");
        return;
    }
    // One more rendered frame: renderers take their previous matrices at most once per frame.
    if (RendererTypeUpdateTable* table = GetRendererTypeUpdateTable())
        table->AdvanceFrameCounter();
    // One site per layer: a report about missing cameras must not use up the one for canvases or
    // the GUI.
    static LogMessageOnceSite s_CamerasSite, s_CanvasesSite, s_GUISite;
    RenderLayer(hooks.renderCameras, s_CamerasSite, "camera rendering");
    RenderLayer(hooks.renderCanvases, s_CanvasesSite, "canvas rendering");
    RenderLayer(hooks.renderImmediateGUI, s_GUISite, "immediate-mode GUI rendering");
    s_FrameAwaitingPresentation = true;
    // The device frame is still open on this path; the PresentAfterDraw step ends it later.
    if (!present)
        return;
    EndGfxDeviceFrame();
    PlayerPresentFrame();
}

void PlayerPresentFrame()
{
    if (IsBatchMode())
    {
        FinishGfxDeviceFrame();
        return;
    }
    PresentGfxDeviceFrame();
    // Lowered once the present call has returned, so that PresentBeforeUpdate does not present the
    // same frame again.
    s_FrameAwaitingPresentation = false;
}

bool IsFrameAwaitingPresentation()
{
    return s_FrameAwaitingPresentation;
}

void RunFrameStartedHooks()
{
    const PlayerFrameHooks& hooks = GetPlayerFrameHooks();
    static LogMessageOnceSite s_XRStartedSite, s_BeforeRenderSite;
    RunPendingHook(hooks.xrFrameStarted, s_XRStartedSite, "Player frame", "the XR frame start");
    RunPendingHook(hooks.beforeRender, s_BeforeRenderSite, "Player frame", "the before-render step");
}

void RunFrameCompleteHooks()
{
    // The scope lasts until the function returns, so the delayed calls and the XR hook are timed
    // under this marker too.
    ProfilerMarkerScope scope(s_EndOfFrameMarker);
    InsertGfxDeviceEndOfFrameMarker();
    if (auto* delayedCalls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager)))
        delayedCalls->RunDueCalls(kEndOfFramePass);
    static LogMessageOnceSite s_XRCompleteSite;
    RunPendingHook(GetPlayerFrameHooks().xrFrameComplete, s_XRCompleteSite, "Player frame", "the XR frame end");
}

void CleanupCachedData()
{
    GarbageCollectRenderBuffers(kUnusedFramesBeforeRelease);
    static LogMessageOnceSite s_Site;
    RunPendingHook(GetPlayerServiceHooks().cleanupCachedData, s_Site, "Player frame", "the cached data clean-up");
}

void FrameMemoryMaintenance()
{
    GarbageCollectRenderBuffers(kUnusedFramesBeforeRelease);
    static LogMessageOnceSite s_Site;
    RunPendingHook(GetPlayerServiceHooks().frameMemoryMaintenance, s_Site, "Player frame", "the frame memory maintenance");
}

void CleanupAfterUnload()
{
    GetGlobalCallbacks().didUnloadSceneObjects.Invoke();
    // Zero drops the waiting period: a buffer idle for 3 frames goes now, while the per-frame
    // passes would keep it until 15.
    GarbageCollectRenderBuffers(0);
    // Runs after the callbacks, so managed objects they let go of can be collected in this same
    // pass.
    ScriptingGCCollect(ScriptingGCMaxGeneration());
    if (QualitySettings* quality = GetQualitySettingsPtr())
        quality->ApplySettings();
}
