#include "platform/ios/PlayerEntry.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "assets/loading/PreloadManager.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/FormatWithPlaceholders.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/ModuleInterfaces.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/MessageParameterTypes.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/FramePacing.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/PlayerExit.h"
#include "platform/ios/PlatformServices.h"
#include "platform/ios/PlayerPreferences.h"
#include "platform/ios/QualityPreferenceSlot.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/ScreenManagerIPhone.h"
#include "platform/ios/ScreenState.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaAppController.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "startup/EngineInitialization.h"
#include "startup/PlayerApplicationEvents.h"
#include "startup/PlayerFrame.h"
#include "startup/PlayerInitialization.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"

namespace
{
const char* const kBuildBranch = "main";
const char* const kEngineVersion = "1.0.0";
const char* const kEngineRevision = "vistrel";

bool s_SkipNextPauseMessage = false;
uint32_t s_PauseRequests = 0;
bool s_ResumeMessagePending = false;
bool s_PlayerStarted = false;
// The input the graphics start brings up is up: it is made once.
bool s_GraphicsInputStarted = false;
bool s_SplashDone = false;
bool s_CleanupUnderWay = false;
bool s_QuitAnnounced = false;
// A start half of the engine under way holds a clean-up asked during it and
// takes it itself at its end, without the platform's part of the teardown.
bool s_StartHalfUnderWay = false;
bool s_QuitDuringStartHalf = false;
// Inline repaints under way, as the thread that presents their frames sees them:
// a threaded device replays those presents after the repaint has returned.
std::atomic<int32_t> s_SkippedPresentDepth{0};

void ChangeSkippedPresentDepth(GfxDevice*, bool presentingThread, void* delta)
{
    if (presentingThread)
        s_SkippedPresentDepth.fetch_add(static_cast<int32_t>(reinterpret_cast<intptr_t>(delta)));
}

// The change travels with the commands of the frames around it.
void SkipPresentsFromHere(bool skip)
{
    void* delta = reinterpret_cast<void*>(static_cast<intptr_t>(skip ? 1 : -1));
    if (GfxDevice* device = GetGfxDevice())
        device->InvokeDeviceCallback(ChangeSkippedPresentDepth, delta);
    else
        ChangeSkippedPresentDepth(nullptr, true, delta);
}

void WarnOffMainThread(const char* functionGroup)
{
    if (!RunLoopCore::isMainThread())
        std::printf("Warning: Calling %s functions should be done on the main thread!\n", functionGroup);
}

bool RuntimeReady(const char* function)
{
    if (IsRuntimeInitialized())
        return true;
    std::printf("%s called while zeroza runtime is not inited, ignoring.\n", function);
    return false;
}

MessageData PauseMessage(bool paused)
{
    return MessageData{&MessageParameterType::Bool, paused ? 1 : 0, 0};
}

bool LegacyInputInUse()
{
    const int32_t handler = GetActiveInputHandler();
    return handler == PlayerSettings::kLegacyInputOnly || handler == PlayerSettings::kBothInputSystems;
}

// Quit and unload requests are served at the end of a started frame; true when the frame must stop.
bool HandleQuitOrUnload()
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return false;
    if (input->IsQuitRequested())
    {
        // A host's listener or quit handler (or the scripts hearing of the quit) may
        // throw: the player is gone all the same, so the quit handler still runs, the
        // controller goes, and the first throw goes on to the host.
        FirstThrow first;
        // Refused, the quit stays asked and a later frame tries again.
        if (!CleanupPlayer(first))
        {
            first.Rethrow();
            return true;
        }
        first.Run([] { PostPlayerNotification("kZerozaDidQuit"); });
        first.Run(&RunAppControllerQuitHandling);
        TearDownAppController();
        first.Rethrow();
        return true;
    }
    if (!input->IsUnloadRequested())
        return false;
    // A host handler may throw out of what the scripts hear as their scenes go or the
    // player pauses: the unload is made whole all the same, or it would stay asked on
    // a paused player no frame serves, and every later run would wait for it.
    FirstThrow first;
    if (PlayerServiceHooks::Hook unload = GetPlayerServiceHooks().applicationUnload)
        first.Run(unload);
    first.Run([] { GetRuntimeSceneManager().UnloadAllScenes(); });
    first.Run([] { ZerozaPause(1); });
    input->CancelQuit();
    if (IsGfxDeviceCreated())
        FinishGfxDeviceWork();
    first.Run([] { PostPlayerNotification("kZerozaDidUnload"); });
    first.Rethrow();
    return true;
}

void RunFirstSceneLoadingFrame()
{
    AsyncOperation* load = GetFirstSceneLoadOperation();
    if (load != nullptr && !load->GetAllowSceneActivation())
        load->SetAllowSceneActivation(true);
    GetPreloadManager().UpdatePreloading();
    if (load == nullptr || load->IsDone())
    {
        s_PlayerStarted = true;
        return;
    }
    if (!IsBatchMode())
        PlayerRenderFrame(true);
}
// The resume an activation left for the next frame is told before any frame runs.
void TellPendingResume()
{
    if (!s_ResumeMessagePending)
        return;
    s_ResumeMessagePending = false;
    SendMessageToAllGameObjects(kOnApplicationPause, PauseMessage(false));
}

// What the platform brought up around the engine goes once the engine is down.
void TearDownAfterEngine()
{
    DestroyAllDisplaySurfaces();
    DestroyGfxDevice();
    RuntimeShutdown();
    s_PlayerStarted = false;
    s_QuitAnnounced = false;
}

// Runs a start half of the engine. A clean-up asked during it is held and taken
// at its end: the half then fails with the engine down, which is the quit asked
// for rather than a failed start, and the platform's part goes down after it.
enum class HalfEnd
{
    kStarted,
    kFailed,
    kQuit,
};

// The engine went down under a half by a clean-up rather than a failed step.
bool s_EngineCleanedUpDuringStartHalf = false;

void NoteEngineCleanedUpDuringStartHalf()
{
    if (s_StartHalfUnderWay)
        s_EngineCleanedUpDuringStartHalf = true;
}

HalfEnd EndStartHalf(bool started)
{
    GetGlobalCallbacks().beforeCleanupEngine.Unregister(&NoteEngineCleanedUpDuringStartHalf);
    s_StartHalfUnderWay = false;
    const bool quit = std::exchange(s_QuitDuringStartHalf, false);
    const bool cleanedUp = std::exchange(s_EngineCleanedUpDuringStartHalf, false);
    if (started)
        return HalfEnd::kStarted;
    // A held quit the half dropped as one of its own steps failed: that failure stands.
    if (!quit || !cleanedUp)
        return HalfEnd::kFailed;
    // The held clean-up left out the input, which is not up yet, but the launch's
    // hold on the orientation notifications is.
    EndOrientationNotifications();
    if (IsRuntimeInitialized())
        TearDownAfterEngine();
    return HalfEnd::kQuit;
}

HalfEnd RunStartHalf(const std::function<bool()>& half)
{
    s_StartHalfUnderWay = true;
    s_QuitDuringStartHalf = false;
    s_EngineCleanedUpDuringStartHalf = false;
    GetGlobalCallbacks().beforeCleanupEngine.Register(&NoteEngineCleanedUpDuringStartHalf);
    bool started = false;
    try
    {
        started = half();
    }
    catch (...)
    {
        // A step threw: the half ends as a failed one, and a held quit it took as it unwound
        // takes the platform's part down too.
        EndStartHalf(false);
        throw;
    }
    return EndStartHalf(started);
}
}  // namespace

void PreparePlayer(int argc, const char* const* argv)
{
    NSLog("Built from '%s' branch, Version '%s', Build type '%s', Scripting Backend '%s'", kBuildBranch,
          (std::string(kEngineVersion) + " (" + kEngineRevision + ")").c_str(), "Release", "brelt");
    RegisterSettingsBundleDefaults();
    FillQualityPreferenceSlot();
    const char* const* arguments = argc >= 2 ? argv + 1 : nullptr;
    const size_t argumentCount = argc >= 2 ? size_t(argc - 1) : 0;
    if (!BootConfigData::ReadFile(arguments, argumentCount, "%s/%s/%s", GetDataBundlePath(), "Data", "boot.config"))
    {
        LogFormat(kLogMessage, "no boot config - using default values");
        BootConfigData::InitFromArguments(arguments, argumentCount);
    }
    ParseCommandLine(argc, argv);
    // The allocators read their sizes from the boot configuration.
    MemoryManager::LateStaticInitialize();
    ApplyMetalDebugOptions();
    RuntimeSetup();
}

void InitScriptingRuntimeFromDataFolder()
{
    const core::string managed(
        (std::string(GetDataBundlePath()) + "/Data/Managed").c_str(), MemLabelId::String);
    if (InitializeScriptingRuntime(managed, managed, 0, nullptr) == 0)
        PlayerFatalStartupFailure("BRELT initialization failed");
}

bool InitPlayerNoGraphics(const char* dataBundlePath)
{
    const std::string dataPath = std::string(dataBundlePath) + "/Data";
    InstallStartupDebugAlert();
    InitScriptingRuntimeFromDataFolder();
    const HalfEnd end = RunStartHalf([&] { return PlayerInitEngineNoGraphics(dataPath.c_str(), dataBundlePath); });
    if (end == HalfEnd::kQuit)
        return false;
    if (end == HalfEnd::kFailed)
        PlayerFatalStartupFailure("engine initialization failed");
    if (auto* screen = static_cast<ScreenManagerIPhone*>(GetScreenManagerPtr()))
    {
        screen->ApplyPlayerOrientationSettings();
        screen->ApplyDefaultOrientation();
    }
    return true;
}

bool InitPlayerGraphics()
{
    // A start that threw after making the device goes on with it when started again.
    if (!IsGfxDeviceCreated())
    {
        if (InitializeGfxDevice(ZerozaSelectedRenderingAPI()) == nullptr)
            PlayerFatalStartupFailure("gfx device intialization failed");
        StopRenderingAtProcessExit();
        PlayerCallbackGfxInited();
    }
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->GetLowerResBlitTexture();
    SetBatchMode(false);
    const HalfEnd end = RunStartHalf(&PlayerInitEngineGraphics);
    if (end == HalfEnd::kQuit)
        return false;
    if (end == HalfEnd::kFailed)
        PlayerFatalStartupFailure("gfx intialization failed");
    // Started again after one of these threw: nothing is brought up twice, nor the first
    // scene loaded twice, but one whose loader threw is loaded now.
    // Marked once it is up: an input start that threw is made when started again.
    if (!s_GraphicsInputStarted)
    {
        if (LegacyInputInUse())
            StartMotionSensors();
        InitPlatformInput();
        s_GraphicsInputStarted = true;
    }
    if (!PlayerFirstSceneLoadMade())
        PlayerStartFirstScene();
    return true;
}

bool CleanupPlayer(FirstThrow& thrown)
{
    // Asked again from a step of the clean-up under way (a host ending its
    // application as it hears of it): that clean-up takes everything down.
    if (s_CleanupUnderWay)
        return false;
    s_CleanupUnderWay = true;
    // A step that throws ends this clean-up; a later one must still be allowed to run.
    struct EndCleanup
    {
        ~EndCleanup() { s_CleanupUnderWay = false; }
    } endCleanup;
    // Scripts hear of the end while the engine still runs, once even when a clean-up
    // is refused and tried again; neither a host's quit nor a termination is theirs to
    // refuse, a throw of theirs neither.
    if (!s_QuitAnnounced && IsEngineInitialized())
    {
        s_QuitAnnounced = true;
        thrown.Run([] { HandleQuitRequest(true, false); });
    }
    // Input is not up during a start half: it comes after the graphics half.
    if (s_StartHalfUnderWay)
        s_QuitDuringStartHalf = true;
    else
        // The new input system's devices go before the back end they are registered with.
        ShutdownPlatformInput();
    const bool cleaned = PlayerCleanup();
    if (cleaned)
        TearDownAfterEngine();
    else if (!s_StartHalfUnderWay)
    {
        // The engine runs on and still draws with its surfaces, device and runtime.
        InitPlatformInput();
        // The input's shutdown let go of the orientation notifications.
        BeginOrientationNotifications();
    }
    return cleaned;
}

bool ReloadPlayer()
{
    // A reload callback may quit the player (a host ending its application as it
    // hears of it): the engine went, so the player must not count as started.
    if (!PlayerReloadFirstScene(0) && !IsEngineInitialized())
        return false;
    s_PlayerStarted = true;
    return true;
}

void RequestPlayerUnload()
{
    if (InputManager* input = GetInputManagerPtr())
        input->RequestUnload();
}

bool IsPlayerUnloadRequested()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr && input->IsUnloadRequested();
}

void RequestPlayerQuit(int32_t exitCode)
{
    if (InputManager* input = GetInputManagerPtr())
        input->RequestQuit(exitCode);
}

// Setting the pause state sends "OnApplicationPause" itself when pausing starts
// or ends; otherwise it is announced here, and a skipped message is not sent at all.
void ZerozaPause(int32_t pause)
{
    if (!RuntimeReady("ZerozaPause"))
        return;
    WarnOffMainThread("ZerozaPause");
    const PlayerPauseState state = pause == 1 ? kPlayerPaused : kPlayerRunning;
    if (state == kPlayerPaused)
        ++s_PauseRequests;
    bool sendMessage = !s_SkipNextPauseMessage;
    s_SkipNextPauseMessage = false;
    // A pause before the frame that tells the last resume: the scripts still
    // hold the pause, so neither the resume nor a second pause is told.
    if (state == kPlayerPaused && s_ResumeMessagePending)
    {
        s_ResumeMessagePending = false;
        sendMessage = false;
    }
    // A handler or a listener of the change may throw: every step after it is
    // still done, and the first throw then goes on to the caller.
    FirstThrow thrown;
    if (sendMessage && (GetPlayerPause() != kPlayerRunning) == (state != kPlayerRunning))
        thrown.Run([pause] { SendMessageToAllGameObjects(kOnApplicationPause, PauseMessage(pause == 1)); });
    const bool resumed = state == kPlayerRunning && GetPlayerPause() != kPlayerRunning;
    thrown.Run([&] { SetPlayerPause(state, sendMessage); });
    // The view took touches while no frame published them: the first frames
    // after the resume would play those taps back at once.
    if (resumed)
        ResetPlatformInput();
    SyncPlayerPrefs();
    thrown.Rethrow();
}

int32_t ZerozaIsPaused()
{
    if (!RuntimeReady("ZerozaIsPaused"))
        return 1;
    return GetPlayerPause() == kPlayerPaused ? 1 : 0;
}

uint32_t ZerozaPauseRequestCount()
{
    return s_PauseRequests;
}

void SkipNextPauseMessage()
{
    WarnOffMainThread("ZerozaPause");
    s_SkipNextPauseMessage = true;
}

void PrepareResume()
{
    WarnOffMainThread("ZerozaPause");
    if (GetPlayerPause() != kPlayerPaused || s_ResumeMessagePending)
        return;
    s_SkipNextPauseMessage = true;
    s_ResumeMessagePending = true;
}

void SetPlayerFocusFromPlatform(bool focus)
{
    SetPlayerFocus(focus, false);
}

void NotifyLowMemory()
{
    HandleLowMemory();
}

void SetScreenCanSleep(bool canSleep)
{
    UIApplication::sharedApplication().setIdleTimerDisabled(!canSleep);
}

// Dropped while no analytics module is installed.
void RecordLaunchEvent(int32_t launchType)
{
    const core::string payload =
        FormatWithPlaceholders("{{ launch_type: {0}, launch_process_type: {1} }}", launchType, int32_t{0});
    SendAnalyticsEvent("OaaLApplicationLaunch", payload.c_str());
}

bool IsPlayerStarted()
{
    return s_PlayerStarted;
}

void RunPlayerFrame(int32_t batchMode)
{
    SetBatchMode(batchMode != 0);
    if (!s_PlayerStarted)
    {
        RunFirstSceneLoadingFrame();
        return;
    }
    ApplyPendingPlayerLoop();
    if (GetPlayerPause() != kPlayerPaused)
    {
        // No start-up splash is shown, so input starts with the first frame.
        if (!s_SplashDone)
        {
            s_SplashDone = true;
            ResetPlatformInput();
        }
        PollGyroscope();
        PollAccelerometer();
        ProcessFrameInput();
    }
    PlayerLoop();
    HandleQuitOrUnload();
}

void RepaintPlayerFrame()
{
    RunPlayerFrame(0);
}

void RepaintPlayerFrameInPool()
{
    [[maybe_unused]] NSAutoreleasePool pool;
    RepaintPlayerFrame();
}

void RepaintPlayerFramesAfterSurfaceRebuild(int32_t frames)
{
    if (frames > 0 && IsEngineStarted() && !ZerozaIsPaused() && !IsApplicationInactive())
        TellPendingResume();
    // A frame that throws (a host's callback) ends the repaint: the frames after
    // it must present again.
    struct SkipPresentsScope
    {
        SkipPresentsScope() { SkipPresentsFromHere(true); }
        ~SkipPresentsScope() { SkipPresentsFromHere(false); }
        SkipPresentsScope(const SkipPresentsScope&) = delete;
        SkipPresentsScope& operator=(const SkipPresentsScope&) = delete;
    } skipPresents;
    // A frame may serve a quit or an unload: the frames after it would run on a
    // player cleaned up or paused, which no frame of the display link does; nor
    // does one run while the application is inactive (in the background it may
    // not render). Each frame stamps its start first, as a tick of the link does.
    for (int32_t frame = 0; frame < frames && IsEngineStarted() && !ZerozaIsPaused() && !IsApplicationInactive();
         ++frame)
    {
        FramePacingTick();
        RepaintPlayerFrameInPool();
    }
}

bool IsSkipPresent()
{
    return s_SkippedPresentDepth.load() > 0;
}

void ApplyPendingScreenRequests()
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->ApplyPendingResolution();
    TellPendingResume();
    if (ConsumeDisplayListChanged())
        NotifyManagedDisplaysUpdated();
}

void FinishGpuWorkForRotation()
{
    if (IsGfxDeviceCreated())
        FinishGfxDeviceWork();
}

void GetRequestedRenderingSize(int32_t& width, int32_t& height)
{
    GetRequestedResolution(width, height);
}

void GetSystemScreenSize(int32_t& width, int32_t& height)
{
    GetSystemSize(width, height);
}

void UpdateScreenSurfaceSize(int32_t width, int32_t height, int32_t orientation)
{
    UpdateScreenState(width, height, orientation);
}

int32_t GetEngineScreenOrientation()
{
    return GetReportedOrientation();
}

bool IsOrientationEnabled(int32_t orientation)
{
    ScreenManager* screen = GetScreenManagerPtr();
    if (screen == nullptr || orientation < 1 || orientation > 4)
        return true;
    return (screen->GetEnabledOrientations() >> (orientation - 1) & 1) != 0;
}

double GetScreenScaleOverride(const UIScreen& screen)
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    ScreenManager* screenManager = GetScreenManagerPtr();
    QualitySettings* quality = GetQualitySettingsPtr();
    if (settings == nullptr || screenManager == nullptr || settings->resolutionScalingMode != 1 ||
        settings->targetPixelDensity <= 0)
        return -1;
    const double density = screenManager->GetDPI();
    const double factor = (quality ? quality->GetCurrent().resolutionScalingFixedDPIFactor : 1.0f) *
                          double(settings->targetPixelDensity);
    return density > factor ? screen.nativeScale() * factor / density : -1;
}

void SetBackBufferFromMainSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr || color == nullptr)
        return;
    const bool acquire = IsGfxThreaded() && !IsMainGfxDeviceThread();
    if (acquire)
        device->AcquireThreadOwnership();
    device->SetBackBufferColorDepthSurface(color, depth);
    SetRenderingSize(color->width, color->height);
    if (acquire)
        device->ReleaseThreadOwnership();
}
