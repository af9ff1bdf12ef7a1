#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/ModuleRegistry.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/threads/tests/DropOnAnotherThread.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFramePacing.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/PlayerExit.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UITextInput.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "startup/EngineInitialization.h"
#include "startup/PlayerInitialization.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"

// The embedded player's life changes process-wide state, so every case runs
// in a fresh child process and reports through its exit status. The managers
// that a data folder would hold are made in code.

// The managed display list as the engine's core module keeps it.
namespace ZerozaEngine
{
class Display final : public System::Object
{
    RT_CLASS(Display, System::Object)

public:
    static void RecreateDisplayList(rt::Array<void*> handles)
    {
        s_Keys.clear();
        for (void* handle : handles)
            s_Keys.push_back(reinterpret_cast<int64_t>(handle));
    }
    static void FireDisplaysUpdated()
    {
        ++s_Updates;
        if (s_OnUpdated)
            std::exchange(s_OnUpdated, nullptr)();
    }

    static std::vector<int64_t> s_Keys;
    static int32_t s_Updates;
    static std::function<void()> s_OnUpdated;
};
std::function<void()> Display::s_OnUpdated;
std::vector<int64_t> Display::s_Keys;
int32_t Display::s_Updates = 0;
}  // namespace ZerozaEngine

RT_REFLECT(ZerozaEngine::Display)
{
    b.Describe("ZerozaEngine", "Display", ZerozaEngine::gCoreModuleImage, rt::kTypePublic | rt::kTypeSealed);
    b.Method("RecreateDisplayList", &ZerozaEngine::Display::RecreateDisplayList, rt::kMethodPrivate);
    b.Method("FireDisplaysUpdated", &ZerozaEngine::Display::FireDisplaysUpdated, rt::kMethodPrivate);
}

namespace
{
using namespace std::chrono_literals;

// Runs what the main loop has ready (queued blocks, timers due), pass after pass,
// until a pass finds nothing: all a call left to happen after it returned.
void RunWhatIsReady()
{
    for (int pass = 0; pass < 1000; ++pass)
        if (!RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now()))
            return;
    ExitComparing("the main loop never ran dry", "");
}

// A clean-up asked the way a host's caller asks it: a throw it kept goes on at once.
bool CleanUpPassingOnThrows()
{
    FirstThrow thrown;
    const bool cleaned = CleanupPlayer(thrown);
    thrown.Rethrow();
    return cleaned;
}

// Runs `scenario` in a child once for each named case.
template<class Case>
void ExpectEachCaseInAChild(void (*scenario)(Case), std::initializer_list<std::pair<Case, const char*>> cases)
{
    for (const auto& [value, name] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EXIT(scenario(value), ::testing::ExitedWithCode(0), "");
    }
}

class PlayerLifeCycleTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

TEST_F(PlayerLifeCycleTest, LaunchStartsTheEngineAndGraphicsFollowOneTurnLater)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            std::string trace = std::to_string(framework.runCount()) + " runtime:" +
                                std::to_string(IsRuntimeInitialized()) + " controller:" +
                                std::to_string(framework.appController() != nullptr) + " started:" +
                                std::to_string(IsEngineStarted());
            RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
            trace += " next turn:" + std::to_string(IsEngineStarted());
            Finish(trace, "1 runtime:1 controller:1 started:0 next turn:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A second run while the first is still starting has nothing to reload: the first
// scene loads once, after graphics are up, through the start's own loading frames.
// A run once the player has started reloads it.
std::string s_FirstSceneLoads;

TEST_F(PlayerLifeCycleTest, ARunBeforeTheStartFinishedLeavesTheFirstSceneToTheStart)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().loadFirstScene = [](bool async) -> AsyncOperation* {
                s_FirstSceneLoads += std::string("load(graphics:") + std::to_string(GetGfxDevice() != nullptr) +
                                     " async:" + std::to_string(async) + ") ";
                return nullptr;
            };
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            const std::string beforeStart = "player started:" + std::to_string(IsPlayerStarted()) + " ";
            if (!Pump([] { return IsEngineStarted() && IsPlayerStarted(); }))
                ExitComparing("engine not started", "");
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            Finish(beforeStart + s_FirstSceneLoads + "runs:" + std::to_string(framework.runCount()),
                   "player started:0 load(graphics:1 async:1) load(graphics:1 async:0) runs:2");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, ATerminationBeforeTheScheduledStartStartsNothingAfterwards)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            ZerozaAppController& controller = *framework.appController();
            UIApplication& application = UIApplication::sharedApplication();
            controller.applicationWillTerminate(application);
            RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
            // What the launch brought up without graphics goes down with the application.
            Finish("started:" + std::to_string(IsEngineStarted()) + " device:" + std::to_string(IsGfxDeviceCreated()) +
                       " link:" + std::to_string(controller.zerozaDisplayLink() != nullptr) +
                       " engine:" + std::to_string(IsEngineInitialized()) +
                       " runtime:" + std::to_string(IsRuntimeInitialized()),
                   "started:0 device:0 link:0 engine:0 runtime:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host may end its application before graphics started and have the clean-up refused
// (the assets cannot be unloaded yet): the player stays up without graphics, and no
// activation afterwards starts the engine of the application told to terminate.
enum class TerminatedWhen
{
    kAfterTheActivationScheduledTheStart,
    kBeforeTheFirstActivation,
};

[[noreturn]] void TerminateRefusedBeforeGraphics(TerminatedWhen when)
{
    PrepareEmbeddedProcess();
    GetPlayerServiceHooks().unloadAllAssets = [] { return false; };
    UIApplication& application = UIApplication::sharedApplication();
    RunLoopCore& loop = RunLoopCore::main();
    if (when == TerminatedWhen::kBeforeTheFirstActivation)
    {
        NSNotificationCenter::defaultCenter().addObserver(
            &application, [&](const NSNotification&) { application.hostTerminate(); },
            UIApplicationDidFinishLaunchingNotification, nullptr);
        // Ends the standalone run's loop, should the termination leave it running.
        loop.addTimer(RunLoopCore::Clock::now() + 300ms, RunLoopCore::Clock::duration::zero(), RunLoopCore::kCommonModes,
                      [&] { loop.stop(); });
        char program[] = "player";
        char* argv[] = {program, nullptr};
        PellionVistrel::getInstance().runUIApplicationMainWithArgc(1, argv);
    }
    else
    {
        PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
        application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(
            PellionVistrel::getInstance().appController()->shared_from_this()));
        application.hostBecomeActive();
        application.hostTerminate();
    }
    loop.runUntil([] { return false; }, 200ms);
    application.hostResignActive();
    application.hostBecomeActive();
    loop.runUntil([] { return false; }, 200ms);
    Finish("controller:" + std::to_string(GetAppController() != nullptr) + " started:" +
               std::to_string(IsEngineStarted()) + " device:" + std::to_string(GetGfxDevice() != nullptr),
           "controller:1 started:0 device:0");
}

TEST_F(PlayerLifeCycleTest, ATerminationRefusedBeforeGraphicsStartedNeverStartsTheEngine)
{
    ExpectEachCaseInAChild(&TerminateRefusedBeforeGraphics,
        {
            {TerminatedWhen::kAfterTheActivationScheduledTheStart, "after the activation scheduled the start"},
            {TerminatedWhen::kBeforeTheFirstActivation, "before the first activation"},
        });
}

// A host may end its application from a call the start makes (the main display's announcement,
// the first scene's load, the rotation to the orientation asked for): the start stops there, and
// the player goes down once graphics are up, as a termination after the start takes it down.
enum class TerminatedFrom
{
    kTheMainDisplaysAnnouncement,
    kTheFirstScenesLoad,
    kTheInterfacesRotation,
};

std::function<void()> s_OnFirstSceneLoad;

struct TerminatesOnMainDisplay : RenderPluginDelegate
{
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override { terminate(); }
    std::function<void()> terminate;
};

[[noreturn]] void TerminateDuringTheStart(TerminatedFrom from, bool refused)
{
    PrepareEmbeddedProcess();
    if (refused)
        GetPlayerServiceHooks().unloadAllAssets = [] { return false; };
    UIApplication& application = UIApplication::sharedApplication();
    PellionVistrel& framework = PellionVistrel::getInstance();
    framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
    ZerozaAppController& controller = *framework.appController();
    application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(controller.shared_from_this()));
    const auto delegate = std::make_shared<TerminatesOnMainDisplay>();
    int32_t terminations = 0;
    NSNotificationCenter::defaultCenter().addObserver(
        &application, [&](const NSNotification&) { ++terminations; }, UIApplicationWillTerminateNotification,
        nullptr);
    bool once = true;
    const auto terminateOnce = [&] {
        if (std::exchange(once, false))
            application.hostTerminate();
    };
    switch (from)
    {
    case TerminatedFrom::kTheMainDisplaysAnnouncement:
        delegate->terminate = terminateOnce;
        controller.setRenderDelegate(delegate);
        break;
    case TerminatedFrom::kTheFirstScenesLoad:
        s_OnFirstSceneLoad = terminateOnce;
        GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
            s_OnFirstSceneLoad();
            return nullptr;
        };
        break;
    case TerminatedFrom::kTheInterfacesRotation:
        GetScreenManagerPtr()->RequestOrientation(3);
        NSNotificationCenter::defaultCenter().addObserver(
            &application, [&](const NSNotification&) { terminateOnce(); },
            UIApplicationDidChangeStatusBarOrientationNotification, nullptr);
        break;
    }
    application.hostBecomeActive();
    // The start's steps run on the main loop: the player is down once they end, or, with the
    // clean-up refused, started; whatever they left ready then runs before the trace is taken.
    Pump([&] { return terminations > 0 && (refused ? IsEngineStarted() : GetAppController() == nullptr); });
    RunWhatIsReady();
    const std::string trace = "terminations:" + std::to_string(terminations) +
                              " controller:" + std::to_string(GetAppController() != nullptr) +
                              " started:" + std::to_string(IsEngineStarted()) +
                              " link:" + std::to_string(controller.zerozaDisplayLink() != nullptr) +
                              " device:" + std::to_string(GetGfxDevice() != nullptr) +
                              " runtime:" + std::to_string(IsRuntimeInitialized());
    // Refused, the player runs on with its graphics, as after a refused termination of a started one.
    Finish(trace, refused ? "terminations:1 controller:1 started:1 link:1 device:1 runtime:1"
                          : "terminations:1 controller:0 started:0 link:0 device:0 runtime:0");
}

TEST_F(PlayerLifeCycleTest, ATerminationDuringTheStartTakesThePlayerDownOnceGraphicsAreUp)
{
    const struct
    {
        TerminatedFrom from;
        const char* name;
    } cases[] = {
        {TerminatedFrom::kTheMainDisplaysAnnouncement, "the main display's announcement"},
        {TerminatedFrom::kTheFirstScenesLoad, "the first scene's load"},
        {TerminatedFrom::kTheInterfacesRotation, "the interface's rotation"},
    };
    for (const auto& c : cases)
        for (const bool refused : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (refused ? ", clean-up refused" : ""));
            EXPECT_EXIT(TerminateDuringTheStart(c.from, refused), ::testing::ExitedWithCode(0), "");
        }
}


// The host's render delegate hears of the main display as graphics come up, and may
// throw from what it hears. The engine's start goes on all the same, and the host
// hears of the throw once the player runs; the delegate still hears the rest.
enum class StartCallbackThrows
{
    kMainDisplayInited,
    kBeforeTheFirstRebuild,
    kAfterTheFirstRebuild,
};

[[noreturn]] void StartWithACallbackThatThrows(StartCallbackThrows where)
{
    struct ThrowingAtTheStart : RenderPluginDelegate
    {
        explicit ThrowingAtTheStart(StartCallbackThrows where) : where(where) {}
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override
        {
            heard += "inited ";
            throwOnce(StartCallbackThrows::kMainDisplayInited);
        }
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override
        {
            throwOnce(StartCallbackThrows::kBeforeTheFirstRebuild);
        }
        void onAfterMainDisplaySurfaceRecreate() override { throwOnce(StartCallbackThrows::kAfterTheFirstRebuild); }
        void throwOnce(StartCallbackThrows at)
        {
            if (at == where && !std::exchange(thrown, true))
                throw std::runtime_error("host failed");
        }
        const StartCallbackThrows where;
        bool thrown = false;
        std::string heard;
    };
    PrepareEmbeddedProcess();
    PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
    const auto delegate = std::make_shared<ThrowingAtTheStart>(where);
    GetAppController()->setRenderDelegate(delegate);
    std::string trace;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < limit)
        try
        {
            running = Pump([] { return IsEngineStarted() && IsPlayerStarted() && GetTimeManager().GetFrameCount() > 3; }, 1s);
        }
        catch (const std::runtime_error& e)
        {
            trace += std::string(e.what()) + " ";
        }
    Finish(trace + delegate->heard + "running:" + std::to_string(running) +
               " link:" + std::to_string(GetAppController() && GetAppController()->zerozaDisplayLink() != nullptr),
           "host failed inited running:1 link:1");
}

TEST_F(PlayerLifeCycleTest, AHostCallbackThrowingAsGraphicsComeUpLeavesThePlayerRunning)
{
    ExpectEachCaseInAChild(&StartWithACallbackThatThrows,
        {
            {StartCallbackThrows::kMainDisplayInited, "the main display's announcement"},
            {StartCallbackThrows::kBeforeTheFirstRebuild, "before the first surface rebuild"},
            {StartCallbackThrows::kAfterTheFirstRebuild, "after the first surface rebuild"},
        });
}

// A termination heard during the start waits for its end; when a step of the start
// throws, it is made as the start unwinds, and its clean-up may throw in turn (a
// listener of the coming shutdown): the host still hears of the step's throw, the first.
TEST_F(PlayerLifeCycleTest, AStartStepsThrowGoesOnWhenTheTerminationItHeldThrows)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            UIApplication& application = UIApplication::sharedApplication();
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            ZerozaAppController& controller = *framework.appController();
            application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(controller.shared_from_this()));
            GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
                UIApplication::sharedApplication().hostTerminate();
                throw std::runtime_error("scene failed");
            };
            GetGlobalCallbacks().beforeCleanupEngine.Register(+[] {
                static int calls = 0;
                if (calls++ == 0)
                    throw std::runtime_error("clean-up failed");
            });
            application.hostBecomeActive();
            std::string heard;
            const auto limit = std::chrono::steady_clock::now() + 3s;
            while (heard.empty() && std::chrono::steady_clock::now() < limit)
                try
                {
                    Pump([] { return false; }, 1s);
                }
                catch (const std::runtime_error& e)
                {
                    heard += e.what();
                }
            Finish(heard, "scene failed");
        },
        ::testing::ExitedWithCode(0), "");
}

// The held termination's clean-up may throw once the runtime is down (its file
// system's release): the controller goes down with the player all the same, as
// when no step threw, and the host hears of the step's throw.
TEST_F(PlayerLifeCycleTest, AStartStepsThrowLeavesNoControllerWhenTheTerminationItHeldThrowsWithTheRuntimeDown)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            UIApplication& application = UIApplication::sharedApplication();
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            ZerozaAppController& controller = *framework.appController();
            application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(controller.shared_from_this()));
            GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
                UIApplication::sharedApplication().hostTerminate();
                throw std::runtime_error("scene failed");
            };
            GetPlayerServiceHooks().releaseFileSystem = [] { throw std::runtime_error("release failed"); };
            application.hostBecomeActive();
            std::string heard;
            const auto limit = std::chrono::steady_clock::now() + 3s;
            while (heard.empty() && std::chrono::steady_clock::now() < limit)
                try
                {
                    Pump([] { return false; }, 1s);
                }
                catch (const std::runtime_error& e)
                {
                    heard += e.what();
                }
            Finish(heard + (GetAppController() == nullptr ? ", no controller" : ", a controller left"), "scene failed, no controller");
        },
        ::testing::ExitedWithCode(0), "");
}

// The focus the start gives at its end may throw too (a script's host handler): the
// host still hears first of the callback's throw, which came first.
TEST_F(PlayerLifeCycleTest, AStartWhoseFocusThrowsAfterAHostCallbackPassesOnTheCallbacksThrow)
{
    EXPECT_EXIT(
        {
            struct ThrowingAtTheAnnouncement : RenderPluginDelegate
            {
                void mainDisplayInited(ZerozaDisplaySurfaceBase*) override { throw std::runtime_error("host failed"); }
            };
            PrepareEmbeddedProcess();
            PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            const auto delegate = std::make_shared<ThrowingAtTheAnnouncement>();
            GetAppController()->setRenderDelegate(delegate);
            NewEmbeddedManager<BuildSettings>(ManagerContext::kBuildSettings);
            // Lost before the start, so that the start's focus is news to the scripts.
            SetPlayerFocus(false, false);
            GetPlayerServiceHooks().invokeFocusChanged = [](bool focus) {
                if (focus)
                    throw std::runtime_error("focus failed");
            };
            std::string heard;
            const auto limit = std::chrono::steady_clock::now() + 10s;
            bool running = false;
            while (!running && std::chrono::steady_clock::now() < limit)
                try
                {
                    running = Pump([] { return IsEngineStarted() && IsPlayerStarted(); }, 1s);
                }
                catch (const std::runtime_error& e)
                {
                    heard += std::string(e.what()) + " ";
                }
            Finish(heard + "running:" + std::to_string(running), "host failed running:1");
        },
        ::testing::ExitedWithCode(0), "");
}
// The focus last handed to the screen: -1 before any.
int g_ScreenFocus = -1;

// The host may resign before the start the first activation scheduled has run: the player
// starts without the focus and gets it with the next activation.
TEST_F(PlayerLifeCycleTest, AResignBeforeTheScheduledStartKeepsTheFocusUntilTheNextActivation)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().focusScreen = [](bool focus) { g_ScreenFocus = focus; };
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            ZerozaAppController& controller = *framework.appController();
            UIApplication& application = UIApplication::sharedApplication();
            controller.applicationWillResignActive(application);
            RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
            std::string trace = "started:" + std::to_string(IsEngineStarted()) +
                                " focus:" + std::to_string(g_ScreenFocus);
            controller.applicationDidBecomeActive(application);
            trace += " active focus:" + std::to_string(g_ScreenFocus) +
                     " paused:" + std::to_string(ZerozaIsPaused());
            Finish(trace, "started:1 focus:0 active focus:1 paused:0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, TheDisplayLinkRunsFramesAtTheTargetRate)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            std::string trace = "default:" + std::to_string(controller.zerozaDisplayLink()->preferredFramesPerSecond());
            SetTargetFrameRate(120);
            trace += " asked 120:" + std::to_string(GetTargetFrameRate()) + "/" +
                     std::to_string(controller.zerozaDisplayLink()->preferredFramesPerSecond());
            SetTargetFrameRate(20);
            trace += " asked 20:" + std::to_string(controller.zerozaDisplayLink()->preferredFramesPerSecond()) +
                     " touches:" + std::to_string(controller.touchProcessingEnabled());
            Finish(trace, "default:30 asked 120:60/60 asked 20:20 touches:0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, AMaximumRateOfZeroOrLessFromTheHostLeavesTheScreensOwnInForce)
{
    for (const int maximum : {0, -1})
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                ZerozaAppController& controller = RunUntilFramesRun();
                UIScreen::Configuration screen = UIScreen::mainScreen()->configuration();
                screen.maximumFramesPerSecond = maximum;
                UIScreen::mainScreen()->hostConfigure(screen);
                SetTargetFrameRate(45);
                std::string trace = "asked 45:" + std::to_string(GetTargetFrameRate()) + "/" +
                                    std::to_string(controller.zerozaDisplayLink()->preferredFramesPerSecond());
                SetTargetFrameRate(0);
                trace += " asked 0:" + std::to_string(controller.zerozaDisplayLink()->preferredFramesPerSecond()) +
                         " touches:" + std::to_string(controller.touchProcessingEnabled());
                Finish(trace, "asked 45:45/45 asked 0:30 touches:0");
            },
            ::testing::ExitedWithCode(0), "")
            << "maximum " << maximum;
}

TEST_F(PlayerLifeCycleTest, ResignAndBecomeActiveFollowThePlayersPause)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            UIApplication& application = UIApplication::sharedApplication();
            std::string trace;
            controller.applicationWillResignActive(application);
            const int64_t frames = GetTimeManager().GetFrameCount();
            RunLoopCore::main().runUntil([] { return false; }, 150ms);
            trace += "resigned:" + std::to_string(ZerozaIsPaused()) + " frames while inactive:" +
                     std::to_string(GetTimeManager().GetFrameCount() - frames);
            controller.applicationDidBecomeActive(application);
            trace += " active:" + std::to_string(ZerozaIsPaused());

            controller.setPaused(true);
            controller.applicationWillResignActive(application);
            controller.applicationDidBecomeActive(application);
            trace += " paused before:" + std::to_string(controller.paused());

            PellionVistrel::getInstance().pause(false);
            EmbeddedPlayerSettings()->iosUseCustomAppBackgroundBehavior = true;
            controller.applicationWillResignActive(application);
            trace += " custom:" + std::to_string(ZerozaIsPaused());
            Finish(trace, "resigned:1 frames while inactive:0 active:0 paused before:1 custom:0");
        },
        ::testing::ExitedWithCode(0), "");
}


// The scripts hear of the focus the activation gives, and may throw from what they
// hear: the activation is over all the same, so the application counts as active
// and its frames run again; the throw reaches the host.
TEST_F(PlayerLifeCycleTest, AnActivationWhoseFocusThrowsLeavesTheApplicationActive)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            NewEmbeddedManager<BuildSettings>(ManagerContext::kBuildSettings);
            UIApplication& application = UIApplication::sharedApplication();
            controller.applicationWillResignActive(application);
            GetPlayerServiceHooks().invokeFocusChanged = [](bool focus) {
                if (focus)
                    throw std::runtime_error("host handler failed");
            };
            std::string trace;
            try
            {
                controller.applicationDidBecomeActive(application);
            }
            catch (const std::runtime_error&)
            {
                trace += "threw ";
            }
            const int64_t frames = GetTimeManager().GetFrameCount();
            const bool ran = Pump([&] { return GetTimeManager().GetFrameCount() > frames; }, 2s);
            Finish(trace + "paused:" + std::to_string(ZerozaIsPaused()) + " inactive:" + std::to_string(IsApplicationInactive()) +
                       " focus:" + std::to_string(GetPlayerFocus()) + " frames run:" + std::to_string(ran),
                   "threw paused:0 inactive:0 focus:1 frames run:1");
        },
        ::testing::ExitedWithCode(0), "");
}


// A device may fail to resume as the activation lifts the resign's pause: the player
// stays paused, but the activation still gives the focus back (the scripts hear it),
// and the device's throw reaches the host.
TEST_F(PlayerLifeCycleTest, AnActivationWhoseResumeThrowsStillGivesTheFocus)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            NewEmbeddedManager<BuildSettings>(ManagerContext::kBuildSettings);
            UIApplication& application = UIApplication::sharedApplication();
            controller.applicationWillResignActive(application);
            GetPlayerServiceHooks().pauseAudio = [](bool paused) {
                if (!paused)
                    throw std::runtime_error("audio failed");
            };
            std::string trace;
            try
            {
                controller.applicationDidBecomeActive(application);
            }
            catch (const std::runtime_error& e)
            {
                trace += std::string(e.what()) + " ";
            }
            Finish(trace + "inactive:" + std::to_string(IsApplicationInactive()) + " focus:" + std::to_string(GetPlayerFocus()),
                   "audio failed inactive:0 focus:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The scripts hear of the focus the resign takes, and may throw from what they hear:
// the resign still pauses the player (its audio and scripts), and the activation
// lifts that pause; the throw reaches the host.
TEST_F(PlayerLifeCycleTest, AResignWhoseFocusThrowsStillPausesThePlayer)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            NewEmbeddedManager<BuildSettings>(ManagerContext::kBuildSettings);
            UIApplication& application = UIApplication::sharedApplication();
            GetPlayerServiceHooks().invokeFocusChanged = [](bool focus) {
                if (!focus)
                    throw std::runtime_error("host handler failed");
            };
            std::string trace;
            try
            {
                controller.applicationWillResignActive(application);
            }
            catch (const std::runtime_error&)
            {
                trace += "threw ";
            }
            trace += "paused while inactive:" + std::to_string(ZerozaIsPaused());
            controller.applicationDidBecomeActive(application);
            Finish(trace + " paused:" + std::to_string(ZerozaIsPaused()), "threw paused while inactive:1 paused:0");
        },
        ::testing::ExitedWithCode(0), "");
}
// The host may send a second resign before it activates again: the pause the first one made
// is still the resign's, so the activation lifts it; a pause the player had before stays.
TEST_F(PlayerLifeCycleTest, RepeatedResignsResumeOnlyWhatTheFirstOnePaused)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            UIApplication& application = UIApplication::sharedApplication();
            std::string trace;
            for (const bool pausedBefore : {false, true})
            {
                controller.setPaused(pausedBefore);
                controller.applicationWillResignActive(application);
                controller.applicationWillResignActive(application);
                controller.applicationDidBecomeActive(application);
                trace += " paused before:" + std::to_string(pausedBefore) +
                         " after:" + std::to_string(controller.paused());
            }
            controller.setPaused(false);
            controller.applicationWillResignActive(application);
            controller.applicationDidBecomeActive(application);
            controller.applicationWillResignActive(application);
            controller.applicationDidBecomeActive(application);
            trace += " paired:" + std::to_string(controller.paused());
            Finish(trace, " paused before:0 after:0 paused before:1 after:1 paired:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// An activation lifts only the pause the resign made, never one the host or
// scripts made: after an activation heard again, or while inactive under a
// custom background behaviour, where the resign pauses nothing.
enum class PauseMadeSince
{
    afterTheActivation,
    whileInactiveWithCustomBehaviour,
};

void ExpectAnActivationKeepsAPauseMadeSince(PauseMadeSince when)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    UIApplication& application = UIApplication::sharedApplication();
    EmbeddedPlayerSettings()->iosUseCustomAppBackgroundBehavior = when == PauseMadeSince::whileInactiveWithCustomBehaviour;
    controller.applicationWillResignActive(application);
    if (when == PauseMadeSince::afterTheActivation)
        controller.applicationDidBecomeActive(application);
    controller.setPaused(true);
    controller.applicationDidBecomeActive(application);
    Finish("paused:" + std::to_string(controller.paused()), "paused:1");
}

TEST_F(PlayerLifeCycleTest, AnActivationKeepsAPauseMadeSinceTheResign)
{
    ExpectEachCaseInAChild(&ExpectAnActivationKeepsAPauseMadeSince,
                           {{PauseMadeSince::afterTheActivation, "activation heard again"},
                            {PauseMadeSince::whileInactiveWithCustomBehaviour, "custom background behaviour"}});
}

TEST_F(PlayerLifeCycleTest, UnloadPostsAndALaterRunReloads)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.unloadApplication();
            if (!Pump([&] { return unloads > 0; }))
                ExitComparing("no unload", "");
            std::string trace = "unloaded:" + std::to_string(unloads) + " paused:" + std::to_string(ZerozaIsPaused()) +
                                " link:" + std::to_string(controller.zerozaDisplayLink() != nullptr);
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            const int64_t frames = GetTimeManager().GetFrameCount();
            Pump([&] { return GetTimeManager().GetFrameCount() > frames + 1; });
            trace += " runs:" + std::to_string(framework.runCount()) + " paused:" + std::to_string(ZerozaIsPaused()) +
                     " same controller:" + std::to_string(GetAppController() == &controller) +
                     " unloads:" + std::to_string(unloads);
            Finish(trace, "unloaded:1 paused:1 link:1 runs:2 paused:0 same controller:1 unloads:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// The unload paused the player, so a resign after it took no pause as its own: a run
// made while the application is inactive leaves the player paused as the resign would
// have, and the activation that follows lifts the pause.
TEST_F(PlayerLifeCycleTest, ARunWhileInactiveAfterAnUnloadResumesOnceActive)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.unloadApplication();
            if (!Pump([&] { return unloads > 0; }))
                ExitComparing("no unload", "");
            UIApplication& application = UIApplication::sharedApplication();
            controller.applicationWillResignActive(application);
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            std::string trace = "runs:" + std::to_string(framework.runCount()) +
                                " paused while inactive:" + std::to_string(ZerozaIsPaused());
            controller.applicationDidBecomeActive(application);
            trace += " paused:" + std::to_string(ZerozaIsPaused());
            Finish(trace, "runs:2 paused while inactive:1 paused:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host may end its application as it hears of the scene reload of a later run:
// the run stops there, and the player is not taken for started on the engine that went.
PlayerServiceHooks::Hook s_ReloadCallbacks = nullptr;

TEST_F(PlayerLifeCycleTest, ATerminationHeardDuringAReloadLeavesThePlayerStopped)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            RunUntilFramesRun();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.unloadApplication();
            if (!Pump([&] { return unloads > 0; }))
                ExitComparing("no unload", "");
            s_ReloadCallbacks = GetPlayerServiceHooks().runSceneReloadCallbacks;
            GetPlayerServiceHooks().runSceneReloadCallbacks = [] {
                if (s_ReloadCallbacks != nullptr)
                    s_ReloadCallbacks();
                GetAppController()->applicationWillTerminate(UIApplication::sharedApplication());
            };
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            RunWhatIsReady();
            Finish("started:" + std::to_string(IsPlayerStarted()) + " runtime:" + std::to_string(IsRuntimeInitialized()) +
                       " controller:" + std::to_string(GetAppController() != nullptr) +
                       " runs:" + std::to_string(framework.runCount()),
                   "started:0 runtime:0 controller:0 runs:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A run asked before the frame that serves an unload would reload the first scene
// only for that frame to unload it and pause the player again: such a run is refused,
// and the one after the unload runs the player.
TEST_F(PlayerLifeCycleTest, ARunBeforeTheUnloadIsServedIsRefusedAndALaterOneRuns)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            RunUntilFramesRun();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.unloadApplication();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            if (!Pump([&] { return unloads > 0; }))
                ExitComparing("no unload", "");
            std::string trace = "runs:" + std::to_string(framework.runCount()) +
                                " paused:" + std::to_string(ZerozaIsPaused());
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            const int64_t frames = GetTimeManager().GetFrameCount();
            Pump([&] { return GetTimeManager().GetFrameCount() > frames + 1; });
            trace += " runs:" + std::to_string(framework.runCount()) + " paused:" + std::to_string(ZerozaIsPaused()) +
                     " unloads:" + std::to_string(unloads);
            Finish(trace, "runs:1 paused:1 runs:2 paused:0 unloads:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A rotation runs two frames inline; an unload served by the first pauses the player,
// and a paused player runs no frame.
TEST_F(PlayerLifeCycleTest, AnUnloadServedByARotationsFirstFrameRunsNoSecond)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int unloads = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &unloads, [&](const NSNotification&) { ++unloads; }, "kZerozaDidUnload", nullptr);
            const std::shared_ptr<ZerozaView> view = controller.zerozaView();
            view->setFrame(CGRect{{0, 0}, {844, 390}});
            view->layoutSubviews();
            PellionVistrel::getInstance().unloadApplication();
            const int64_t frames = GetTimeManager().GetFrameCount();
            controller.orientInterface(3);
            Finish("unloads:" + std::to_string(unloads) + " paused:" + std::to_string(ZerozaIsPaused()) +
                       " frames:" + std::to_string(GetTimeManager().GetFrameCount() - frames),
                   "unloads:1 paused:1 frames:1");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, QuitRunsTheQuitHandlerAndTheProcessGoesOn)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int quits = 0;
            int handled = 0;
            NSNotificationCenter::defaultCenter().addObserver(
                &quits, [&](const NSNotification&) { ++quits; }, "kZerozaDidQuit", nullptr);
            controller.setQuitHandler([&] { ++handled; });
            PellionVistrel::getInstance().quitApplication(3);
            if (!Pump([&] { return handled > 0; }))
                ExitComparing("no quit", "");
            RunLoopCore::main().runUntil([] { return false; }, 100ms);
            Finish("quits:" + std::to_string(quits) + " handled:" + std::to_string(handled) +
                       " controller:" + std::to_string(GetAppController() != nullptr),
                   "quits:1 handled:1 controller:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// The controller stays the application's delegate after a quit: its next activation
// must not start graphics again on the player the quit cleaned up.
TEST_F(PlayerLifeCycleTest, AnActivationAfterAQuitStartsNothing)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int handled = 0;
            controller.setQuitHandler([&] { ++handled; });
            UIApplication& application = UIApplication::sharedApplication();
            application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(controller.shared_from_this()));
            PellionVistrel::getInstance().quitApplication(0);
            if (!Pump([&] { return handled > 0; }))
                ExitComparing("no quit", "");
            application.hostResignActive();
            application.hostBecomeActive();
            RunLoopCore::main().runUntil([] { return false; }, 300ms);
            Finish("handled:" + std::to_string(handled) + " controller:" + std::to_string(GetAppController() != nullptr) +
                       " started:" + std::to_string(IsEngineStarted()) + " device:" + std::to_string(GetGfxDevice() != nullptr),
                   "handled:1 controller:0 started:0 device:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host frame callback on the graphics thread that stays busy until `released` comes
// true (2 s at most) the first time it is called for the host's view; the frame then
// goes on to its end.
struct BusyFrameCallback : RenderPluginDelegate
{
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved(ZerozaDisplaySurfaceBase*, UIView* view) override
    {
        if (view != host || busy.exchange(true))
            return;
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!*released && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ended = true;
    }
    const UIView* host = nullptr;
    const std::atomic<bool>* released = nullptr;
    std::atomic<bool> busy{false};
    std::atomic<bool> ended{false};
};

// Adds a view whose first frame the callback holds on the graphics thread, and waits until it does.
void PresentAHeldFrame(ZerozaAppController& controller, const std::shared_ptr<BusyFrameCallback>& delegate)
{
    const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
    delegate->host = view.get();
    controller.setRenderDelegate(delegate);
    PellionVistrel::getInstance().addRenderView(view);
    if (!Pump([&] { return delegate->busy.load(); }))
        Finish("no frame presented", "");
}

// A host whose process ends as processes do while the player still renders into its
// view: the host's frame callback on the graphics thread is still busy when the main
// thread runs the exit handlers, and the frame goes on to its end. A screen that only
// the displays hold marks, as it goes, that the exit handlers are tearing them down.
std::atomic<bool> s_ExitReachedTheDisplays{false};

TEST_F(PlayerLifeCycleTest, AHostProcessEndingWhileAFrameIsPresentedExitsCleanly)
{
    struct MarkingScreen : UIScreen
    {
        using UIScreen::UIScreen;
        ~MarkingScreen() override
        {
            s_ExitReachedTheDisplays = true;
            std::this_thread::sleep_for(500ms);
        }
    };
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            {
                const auto screen = std::make_shared<MarkingScreen>(UIScreen::Configuration{});
                NSNotificationCenter::defaultCenter().postNotificationName(UIScreenDidConnectNotification, screen.get());
            }
            const auto delegate = std::make_shared<BusyFrameCallback>();
            delegate->released = &s_ExitReachedTheDisplays;
            PresentAHeldFrame(controller, delegate);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same exit, with the frame held until the exit handlers registered before the
// player started run: by then the graphics thread must have ended its frame and
// stopped, for the player's own statics go next.
std::atomic<bool> s_ExitReachedEarlyHandlers{false};
std::shared_ptr<BusyFrameCallback> s_HeldFrame;

TEST_F(PlayerLifeCycleTest, AHostProcessEndingWhileAFrameIsHeldStopsTheGraphicsThreadFirst)
{
    EXPECT_EXIT(
        {
            std::atexit([] {
                const bool ended = s_HeldFrame->ended;
                s_ExitReachedEarlyHandlers = true;
                if (!ended)
                {
                    std::fputs("the graphics thread still renders while statics go\n", stderr);
                    std::_Exit(3);
                }
            });
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            s_HeldFrame = std::make_shared<BusyFrameCallback>();
            s_HeldFrame->released = &s_ExitReachedEarlyHandlers;
            PresentAHeldFrame(controller, s_HeldFrame);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host frame callback on the graphics thread that hands the frame to the host's
// main thread and waits until the main queue has run that block, as a host that
// copies frames out on its main thread does. The block comes a little later, so
// that the main thread may end the process first.
struct WaitsForTheHostsMainQueue : RenderPluginDelegate
{
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved(ZerozaDisplaySurfaceBase*, UIView* view) override
    {
        if (view != host || busy.exchange(true))
            return;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                       [this] { answered = true; });
        while (!answered)
            std::this_thread::yield();
    }
    const UIView* host = nullptr;
    std::atomic<bool> busy{false};
    std::atomic<bool> answered{false};
};

// The host's main thread ends the process while its frame callback waits for it:
// the main queue never runs again, so the exit must not wait for the graphics
// thread to finish that frame.
TEST_F(PlayerLifeCycleTest, AHostProcessEndingWhileItsFrameCallbackWaitsForTheMainThreadEnds)
{
    EXPECT_EXIT(
        {
            // A process that hangs in its exit is ended by the alarm, which fails the case.
            alarm(20);
            // The callback never returns: the exit's few seconds for it would only be waited out.
            SetHostCallExitWaitForTesting(200ms);
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
            const auto delegate = std::make_shared<WaitsForTheHostsMainQueue>();
            delegate->host = view.get();
            controller.setRenderDelegate(delegate);
            PellionVistrel::getInstance().addRenderView(view);
            Pump([&] {
                if (delegate->busy)
                    std::exit(0);
                return false;
            });
            Finish("no frame presented", "");
        },
        ::testing::ExitedWithCode(0), "");
}

// A view added after the host asked to quit repaints inline, and that frame serves the quit.
TEST_F(PlayerLifeCycleTest, AQuitServedByTheRepaintOfANewViewLeavesTheProcessRunning)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int handled = 0;
            controller.setQuitHandler([&] { ++handled; });
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.quitApplication(0);
            framework.addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
            RunLoopCore::main().runUntil([] { return false; }, 100ms);
            Finish("handled:" + std::to_string(handled) + " controller:" + std::to_string(GetAppController() != nullptr),
                   "handled:1 controller:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// The host hears of a quit while the player is being taken down: whatever it asks
// of the framework then (a new run, a new view, a message) must not bring up again
// or run on the player the quit cleaned up.
enum class QuitHeardBy
{
    kListener,
    kQuitHandler,
};
enum class HostAsks
{
    kRunAgain,
    kNewView,
    kMessage,
};

[[noreturn]] void AskDuringTheQuit(QuitHeardBy heardBy, HostAsks ask)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    PellionVistrel& framework = PellionVistrel::getInstance();
    int heard = 0;
    const auto hostReply = [&] {
        ++heard;
        if (ask == HostAsks::kRunAgain)
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
        else if (ask == HostAsks::kNewView)
            framework.addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
        else
            framework.sendMessageToGOWithName("Main", "OnHost", "quit");
    };
    if (heardBy == QuitHeardBy::kListener)
    {
        controller.setQuitHandler([] {});
        NSNotificationCenter::defaultCenter().addObserver(
            &heard, [&](const NSNotification&) { hostReply(); }, "kZerozaDidQuit", nullptr);
    }
    else
        controller.setQuitHandler(hostReply);
    framework.quitApplication(0);
    if (!Pump([&] { return heard > 0; }))
        ExitComparing("no quit", "");
    RunWhatIsReady();
    Finish("heard:" + std::to_string(heard) + " controller:" + std::to_string(GetAppController() != nullptr) +
               " display manager:" + std::to_string(DisplayManager::Existing() != nullptr) +
               " player started:" + std::to_string(IsPlayerStarted()) +
               " device:" + std::to_string(GetGfxDevice() != nullptr),
           "heard:1 controller:0 display manager:0 player started:0 device:0");
}

TEST_F(PlayerLifeCycleTest, WhatTheHostAsksWhileHearingOfAQuitRunsNothingAgain)
{
    const struct
    {
        QuitHeardBy heardBy;
        HostAsks ask;
        const char* name;
    } cases[] = {
        {QuitHeardBy::kListener, HostAsks::kRunAgain, "listener runs again"},
        {QuitHeardBy::kListener, HostAsks::kNewView, "listener adds a view"},
        {QuitHeardBy::kListener, HostAsks::kMessage, "listener sends a message"},
        {QuitHeardBy::kQuitHandler, HostAsks::kRunAgain, "quit handler runs again"},
        {QuitHeardBy::kQuitHandler, HostAsks::kNewView, "quit handler adds a view"},
        {QuitHeardBy::kQuitHandler, HostAsks::kMessage, "quit handler sends a message"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(AskDuringTheQuit(c.heardBy, c.ask), ::testing::ExitedWithCode(0), "");
    }
}

// Once the quit has torn the player down, the host's view calls find no player:
// none of them makes a display manager again or hands the engine a display list.
enum class ViewCall
{
    kAdd,
    kRemove,
    kCleanup,
    kResolution,
    kCanAdd,
    kMainAvailable,
    kLayout,
    kRecreateSurface,
    kRebuildSurface,
};

[[noreturn]] void CallViewsAfterTheQuit(ViewCall call)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    PellionVistrel& framework = PellionVistrel::getInstance();
    const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
    framework.addRenderView(view);
    int handled = 0;
    controller.setQuitHandler([&] { ++handled; });
    framework.quitApplication(0);
    if (!Pump([&] { return handled > 0; }))
        ExitComparing("no quit", "");
    const auto added = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
    ConsumeDisplayListChanged();
    std::string answer;
    switch (call)
    {
    case ViewCall::kAdd: framework.addRenderView(added); break;
    case ViewCall::kRemove: framework.removeRenderView(view); break;
    case ViewCall::kCleanup: framework.cleanupRenderViews(); break;
    case ViewCall::kResolution:
    {
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(PlistValue(640), "width");
        resolution.setObject(PlistValue(480), "height");
        framework.setViewResolution(resolution, view);
        break;
    }
    case ViewCall::kCanAdd: answer = " can add:" + std::to_string(framework.canAddNewRenderView()); break;
    case ViewCall::kMainAvailable: answer = " main:" + std::to_string(framework.isMainRenderViewAvailable()); break;
    case ViewCall::kLayout:
        view->setFrame(CGRect{{0, 0}, {844, 390}});
        view->layoutSubviews();
        break;
    case ViewCall::kRecreateSurface: view->recreateRenderingSurfaceIfNeeded(); break;
    case ViewCall::kRebuildSurface: view->recreateRenderingSurface(); break;
    }
    RunWhatIsReady();
    Finish("display manager:" + std::to_string(DisplayManager::Existing() != nullptr) +
               " list changed:" + std::to_string(ConsumeDisplayListChanged()) + answer,
           std::string("display manager:0 list changed:0") +
               (call == ViewCall::kCanAdd ? " can add:0" : call == ViewCall::kMainAvailable ? " main:0" : ""));
}

TEST_F(PlayerLifeCycleTest, TheHostsViewCallsAfterAQuitMakeNoDisplayManager)
{
    ExpectEachCaseInAChild(&CallViewsAfterTheQuit,
        {
            {ViewCall::kAdd, "add a view"},
            {ViewCall::kRemove, "remove a view"},
            {ViewCall::kCleanup, "clean the views up"},
            {ViewCall::kResolution, "set a view's resolution"},
            {ViewCall::kCanAdd, "ask whether a view can be added"},
            {ViewCall::kMainAvailable, "ask whether the main view is available"},
            {ViewCall::kLayout, "lay a host view out"},
            {ViewCall::kRecreateSurface, "ask a host view to rebuild its surface if needed"},
            {ViewCall::kRebuildSurface, "rebuild a host view's surface"},
        });
}

// A host subview that adds a view as it hears of a layout: the new view repaints
// inline, and that frame serves a quit asked before, whose teardown lets the
// display manager go while the layout still has its connection to look up.
TEST_F(PlayerLifeCycleTest, ALayoutListenerWhoseNewViewServesAQuitEndsTheLayoutCleanly)
{
    struct AddsAView : UIView, ZerozaViewLayoutListener
    {
        using UIView::UIView;
        void onZerozaUpdateViewLayout() override
        {
            PellionVistrel::getInstance().addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
        }
    };
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            int handled = 0;
            controller.setQuitHandler([&] { ++handled; });
            const std::shared_ptr<ZerozaView> view = controller.zerozaView();
            view->addSubview(std::make_shared<AddsAView>(CGRect{{0, 0}, {10, 10}}));
            PellionVistrel::getInstance().quitApplication(0);
            view->setFrame(CGRect{{0, 0}, {844, 390}});
            view->layoutSubviews();
            Finish("handled:" + std::to_string(handled) +
                       " display manager:" + std::to_string(DisplayManager::Existing() != nullptr),
                   "handled:1 display manager:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host that ends its application once the player quits: the termination reaches
// the controller while the quit is under way, after the quit cleaned the player up.
[[noreturn]] void TerminateDuringTheQuit(QuitHeardBy heardBy)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    int handled = 0;
    int terminations = 0;
    const auto terminate = [&] {
        ++terminations;
        controller.applicationWillTerminate(UIApplication::sharedApplication());
    };
    if (heardBy == QuitHeardBy::kListener)
    {
        controller.setQuitHandler([&] { ++handled; });
        NSNotificationCenter::defaultCenter().addObserver(
            &terminations, [&](const NSNotification&) { terminate(); }, "kZerozaDidQuit", nullptr);
    }
    else
        controller.setQuitHandler([&] {
            ++handled;
            terminate();
        });
    PellionVistrel::getInstance().quitApplication(0);
    if (!Pump([&] { return terminations > 0 && GetAppController() == nullptr; }))
        ExitComparing("no quit", "");
    RunLoopCore::main().runUntil([] { return false; }, 300ms);
    Finish("handled:" + std::to_string(handled) + " terminations:" + std::to_string(terminations) +
               " controller:" + std::to_string(GetAppController() != nullptr) +
               " display manager:" + std::to_string(DisplayManager::Existing() != nullptr),
           "handled:1 terminations:1 controller:0 display manager:0");
}

TEST_F(PlayerLifeCycleTest, ATerminationWhileTheQuitIsUnderWayCleansNothingUpTwice)
{
    ExpectEachCaseInAChild(&TerminateDuringTheQuit,
        {
            {QuitHeardBy::kListener, "the quit listener ends the application"},
            {QuitHeardBy::kQuitHandler, "the quit handler ends the application"},
        });
}

// A host's quit listener or quit handler may throw: the player the quit cleaned
// up has gone all the same, so its controller and displays go too, the quit
// handler still runs, and the throw reaches the host.
[[noreturn]] void ThrowWhileHearingOfTheQuit(QuitHeardBy thrower)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    int handled = 0;
    controller.setQuitHandler([&] {
        ++handled;
        if (thrower == QuitHeardBy::kQuitHandler)
            throw std::runtime_error("host quit handler failed");
    });
    if (thrower == QuitHeardBy::kListener)
        NSNotificationCenter::defaultCenter().addObserver(
            &handled, [](const NSNotification&) { throw std::runtime_error("host listener failed"); }, "kZerozaDidQuit", nullptr);
    PellionVistrel::getInstance().quitApplication(0);
    bool threw = false;
    try
    {
        Pump([] { return false; }, 2s);
    }
    catch (const std::runtime_error&)
    {
        threw = true;
    }
    RunLoopCore::main().runUntil([] { return false; }, 100ms);
    Finish("threw:" + std::to_string(threw) + " handled:" + std::to_string(handled) +
               " controller:" + std::to_string(GetAppController() != nullptr) +
               " display manager:" + std::to_string(DisplayManager::Existing() != nullptr),
           "threw:1 handled:1 controller:0 display manager:0");
}

TEST_F(PlayerLifeCycleTest, AQuitAHostCallbackThrowsOutOfStillTakesTheControllerDown)
{
    ExpectEachCaseInAChild(&ThrowWhileHearingOfTheQuit,
        {
            {QuitHeardBy::kListener, "the quit listener throws"},
            {QuitHeardBy::kQuitHandler, "the quit handler throws"},
        });
}

// What a quit's clean-up saw: the engine goes down while graphics are still there,
// and a refused clean-up leaves the player running with its device and runtime.
std::string s_CleanupTrace;

std::string GraphicsUp()
{
    return "(device:" + std::to_string(GetGfxDevice() != nullptr) + " runtime:" + std::to_string(IsRuntimeInitialized()) +
           ")";
}

// Whether the controller and the engine are still there, and the device and runtime after them.
std::string PlayerDownState()
{
    return "controller:" + std::to_string(GetAppController() != nullptr) + " engine:" + std::to_string(IsEngineInitialized()) +
           " after" + GraphicsUp();
}

// Runs the embedded player once, noting the throw its start ends with.
void RunEmbeddedNotingAThrow()
{
    try
    {
        PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
        RunLoopCore::main().runUntil([] { return false; }, 200ms);
    }
    catch (const std::runtime_error&)
    {
        s_CleanupTrace += "threw ";
    }
}

void NoteEngineDown()
{
    s_CleanupTrace += "engine down" + GraphicsUp() + " ";
}

struct RefusedCleanupCase
{
    const char* name;
    void (*install)();
    std::string expected;
};

// A quit whose clean-up is refused (the assets cannot be unloaded yet, or the host ends
// its application from a step of the clean-up under way) takes nothing of the player
// down: the clean-up that goes ahead finds graphics and the runtime still up.
TEST_F(PlayerLifeCycleTest, ARefusedCleanupLeavesGraphicsAndTheRuntimeUp)
{
    const RefusedCleanupCase cases[] = {
        {"the assets' unload refuses once",
         [] {
             GetPlayerServiceHooks().unloadAllAssets = [] {
                 static int calls = 0;
                 s_CleanupTrace += (calls++ == 0 ? "unload refused" : "unload") + GraphicsUp() + " ";
                 return calls > 1;
             };
         },
         "unload refused(device:1 runtime:1) unload(device:1 runtime:1) engine down(device:1 runtime:1) "},
        {"the application ends while the clean-up runs",
         [] {
             GetGlobalCallbacks().beforeCleanupEngine.Register([] {
                 GetAppController()->applicationWillTerminate(UIApplication::sharedApplication());
                 s_CleanupTrace += "terminated" + GraphicsUp() + " ";
             });
         },
         "terminated(device:1 runtime:1) engine down(device:1 runtime:1) "},
    };
    for (const RefusedCleanupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                PrepareEmbeddedProcess();
                ZerozaAppController& controller = RunUntilFramesRun();
                int handled = 0;
                controller.setQuitHandler([&] { ++handled; });
                GetModuleRegistry().cleanupCallbacks.Register(&NoteEngineDown);
                c.install();
                PellionVistrel::getInstance().quitApplication(0);
                if (!Pump([&] { return handled > 0; }))
                    ExitComparing(s_CleanupTrace + "no quit", "");
                RunLoopCore::main().runUntil([] { return false; }, 100ms);
                Finish(s_CleanupTrace + "handled:" + std::to_string(handled) +
                           " controller:" + std::to_string(GetAppController() != nullptr) +
                           " engine:" + std::to_string(IsEngineInitialized()) + " after" + GraphicsUp(),
                       c.expected + "handled:1 controller:0 engine:0 after(device:0 runtime:0)");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A clean-up whose step throws (the assets' unload, a host's callback) ends there:
// the application's end heard next must still take the player down, not be
// refused as asked from inside a clean-up under way.
TEST_F(PlayerLifeCycleTest, AnEndAfterACleanupStepThrewTakesThePlayerDown)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            GetModuleRegistry().cleanupCallbacks.Register(&NoteEngineDown);
            GetPlayerServiceHooks().unloadAllAssets = []() -> bool {
                static int calls = 0;
                if (calls++ == 0)
                    throw std::runtime_error("busy");
                return true;
            };
            try
            {
                controller.applicationWillTerminate(UIApplication::sharedApplication());
            }
            catch (const std::runtime_error&)
            {
                s_CleanupTrace += "threw" + GraphicsUp() + " ";
            }
            controller.applicationWillTerminate(UIApplication::sharedApplication());
            Finish(s_CleanupTrace + PlayerDownState(),
                   "threw(device:1 runtime:1) engine down(device:1 runtime:1) controller:0 engine:0 "
                   "after(device:0 runtime:0)");
        },
        ::testing::ExitedWithCode(0), "");
}

// How the player's end comes, and what scripts answer when asked whether to quit.
enum class QuitBy
{
    kHostQuit,
    kHostQuitScriptsRefuse,
    kHostQuitUnloadRefusedOnce,
    kTermination,
};

// Scripts hear of the quit once, while the engine is still up, however the end
// comes; the host's quit and a termination are not theirs to refuse.
[[noreturn]] void QuitTellingScripts(QuitBy by)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    int handled = 0;
    controller.setQuitHandler([&] { ++handled; });
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    static bool s_ScriptsWantToQuit;
    s_ScriptsWantToQuit = by != QuitBy::kHostQuitScriptsRefuse;
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.applicationWantsToQuit = [] {
        s_CleanupTrace += "asked(engine:" + std::to_string(IsEngineInitialized()) + ") ";
        return s_ScriptsWantToQuit;
    };
    hooks.applicationQuit = [] { s_CleanupTrace += "quitting(engine:" + std::to_string(IsEngineInitialized()) + ") "; };
    hooks.applicationUnload = [] { s_CleanupTrace += "unloading "; };
    if (by == QuitBy::kHostQuitUnloadRefusedOnce)
        hooks.unloadAllAssets = [] {
            static int calls = 0;
            return ++calls > 1;
        };
    if (by == QuitBy::kTermination)
        controller.applicationWillTerminate(UIApplication::sharedApplication());
    else
    {
        PellionVistrel::getInstance().quitApplication(0);
        if (!Pump([&] { return handled > 0; }))
            ExitComparing(s_CleanupTrace + "no quit", "");
    }
    RunLoopCore::main().runUntil([] { return false; }, 100ms);
    Finish(s_CleanupTrace + "engine:" + std::to_string(IsEngineInitialized()),
           "asked(engine:1) quitting(engine:1) engine down engine:0");
}

TEST_F(PlayerLifeCycleTest, ScriptsHearOfTheQuitOnceBeforeTheEngineGoesDown)
{
    ExpectEachCaseInAChild(&QuitTellingScripts,
        {
            {QuitBy::kHostQuit, "the host quits"},
            {QuitBy::kHostQuitScriptsRefuse, "the host quits, scripts would rather not"},
            {QuitBy::kHostQuitUnloadRefusedOnce, "the first clean-up is refused"},
            {QuitBy::kTermination, "the application terminates"},
        });
}

// Scripts that throw from what they hear of the end do not keep the player up: the
// end is not theirs to refuse, so the player and its controller go at once, and the
// throw reaches the host.
[[noreturn]] void ThrowWhileScriptsHearOfTheEnd(QuitBy by)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    int handled = 0;
    controller.setQuitHandler([&] { ++handled; });
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    GetPlayerServiceHooks().applicationQuit = [] { throw std::runtime_error("scripts failed"); };
    try
    {
        if (by == QuitBy::kTermination)
            controller.applicationWillTerminate(UIApplication::sharedApplication());
        else
        {
            PellionVistrel::getInstance().quitApplication(0);
            Pump([] { return false; }, 2s);
        }
    }
    catch (const std::runtime_error&)
    {
        s_CleanupTrace += "threw ";
    }
    Finish(s_CleanupTrace + "handled:" + std::to_string(handled) + " " + PlayerDownState(),
           std::string("engine down threw handled:") + (by == QuitBy::kTermination ? "0" : "1") +
               " controller:0 engine:0 after(device:0 runtime:0)");
}

TEST_F(PlayerLifeCycleTest, ScriptsThrowingAsTheyHearOfTheEndStillLetThePlayerDown)
{
    ExpectEachCaseInAChild(&ThrowWhileScriptsHearOfTheEnd,
        {
            {QuitBy::kHostQuit, "the host quits"},
            {QuitBy::kTermination, "the application terminates"},
        });
}

// A clean-up asked while a half of the engine's start runs (the application ending
// from a step of the launch, a quit from a step of the graphics start) is held until
// the half ends, which takes it: the player goes down with its device and runtime,
// as a clean-up after the start takes it down, and no start-up failure ends the process.
enum class CleanedUpDuring
{
    kTheEngineStart,
    kTheGraphicsStart,
};

[[noreturn]] void CleanUpDuringAStartHalf(CleanedUpDuring during)
{
    PrepareEmbeddedProcess();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.applicationQuit = [] { s_CleanupTrace += "quitting "; };
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    if (during == CleanedUpDuring::kTheEngineStart)
        hooks.loadFirstGlobalManagers = [](const char*, core::string&) {
            NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings);
            NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
            GetAppController()->applicationWillTerminate(UIApplication::sharedApplication());
            s_CleanupTrace += "terminated ";
            return true;
        };
    else
        hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) {
            NewEmbeddedManager<TimeManager>(ManagerContext::kTimeManager);
            s_CleanupTrace += CleanUpPassingOnThrows() ? "cleaned " : "held ";
            return true;
        };
    PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
    RunLoopCore::main().runUntil([] { return false; }, 200ms);
    Finish(s_CleanupTrace + "controller:" + std::to_string(GetAppController() != nullptr) +
               " started:" + std::to_string(IsEngineStarted()) + " player started:" + std::to_string(IsPlayerStarted()) +
               " engine:" + std::to_string(IsEngineInitialized()) + " after" + GraphicsUp() + " orientation:" +
               std::to_string(UIDevice::currentDevice().isGeneratingDeviceOrientationNotifications()),
           std::string(during == CleanedUpDuring::kTheEngineStart ? "quitting terminated " : "quitting held ") +
               "engine down controller:0 started:0 player started:0 engine:0 after(device:0 runtime:0) orientation:0");
}

TEST_F(PlayerLifeCycleTest, ACleanupDuringAStartHalfTakesThePlayerDownWhenTheHalfEnds)
{
    ExpectEachCaseInAChild(&CleanUpDuringAStartHalf,
        {
            {CleanedUpDuring::kTheEngineStart, "the application ends during the launch"},
            {CleanedUpDuring::kTheGraphicsStart, "a clean-up from the graphics start"},
        });
}

// A step of a start half that throws (a loader, a host's callback) ends that start:
// the player must not stay marked as starting, or the application's end that
// follows is only held and the engine, device and runtime it brought up never go.
[[noreturn]] void TerminateAfterAStartStepThrew(CleanedUpDuring during)
{
    PrepareEmbeddedProcess();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    if (during == CleanedUpDuring::kTheEngineStart)
        hooks.loadFirstGlobalManagers = [](const char*, core::string&) -> bool { throw std::runtime_error("damaged"); };
    else
        hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) -> bool {
            throw std::runtime_error("damaged");
        };
    RunEmbeddedNotingAThrow();
    if (ZerozaAppController* controller = GetAppController())
        controller->applicationWillTerminate(UIApplication::sharedApplication());
    // The launch that threw took the player down itself, before its throw came out.
    Finish(s_CleanupTrace + "engine:" + std::to_string(IsEngineInitialized()) + " after" + GraphicsUp(),
           std::string(during == CleanedUpDuring::kTheEngineStart ? "engine down threw " : "threw engine down ") +
               "engine:0 after(device:0 runtime:0)");
}

TEST_F(PlayerLifeCycleTest, AnEndAfterAStartStepThrewTakesThePlayerDown)
{
    ExpectEachCaseInAChild(&TerminateAfterAStartStepThrew,
        {
            {CleanedUpDuring::kTheEngineStart, "a step of the launch threw"},
            {CleanedUpDuring::kTheGraphicsStart, "a step of the graphics start threw"},
        });
}

// The application's end heard during the start's step that then threw was held for
// that step: the end is not asked again, so the start going takes the player down.
TEST_F(PlayerLifeCycleTest, AnEndHeldByAStartStepThatThrewTakesThePlayerDown)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
            GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) -> bool {
                GetAppController()->applicationWillTerminate(UIApplication::sharedApplication());
                throw std::runtime_error("damaged");
            };
            RunEmbeddedNotingAThrow();
            Finish(s_CleanupTrace + PlayerDownState(),
                   "engine down threw controller:0 engine:0 after(device:0 runtime:0)");
        },
        ::testing::ExitedWithCode(0), "");
}

// A graphics start whose step threw (a loader, a listener told the graphics are up or of
// the first scene's load) left the player up without graphics: the next activation starts
// them again on the device the first made, the frames run, and the first scene loads once,
// even when its own loader was the step that threw.
enum class GraphicsStartThrowsIn
{
    kTheManagerLoad,
    kAGraphicsListener,
    kAFirstSceneListener,
    kTheFirstSceneLoader,
};

int s_SceneLoadsOfTheStart = 0;
bool s_LoaderThrowsOnce = false;

[[noreturn]] void ActivateAfterAGraphicsStartThrew(GraphicsStartThrowsIn where)
{
    PrepareEmbeddedProcess();
    GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
        static bool s_Thrown = false;
        if (s_LoaderThrowsOnce && !std::exchange(s_Thrown, true))
            throw std::runtime_error("damaged scene");
        ++s_SceneLoadsOfTheStart;
        return nullptr;
    };
    s_LoaderThrowsOnce = where == GraphicsStartThrowsIn::kTheFirstSceneLoader;
    if (where == GraphicsStartThrowsIn::kAFirstSceneListener)
        GetGlobalCallbacks().beforeFirstSceneLoad.Register(+[] {
            static bool s_Thrown = false;
            if (!std::exchange(s_Thrown, true))
                throw std::runtime_error("listener failed");
        });
    else if (where == GraphicsStartThrowsIn::kTheManagerLoad)
        GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) -> bool {
            static bool s_Thrown = false;
            if (!std::exchange(s_Thrown, true))
                throw std::runtime_error("damaged");
            NewEmbeddedManager<TimeManager>(ManagerContext::kTimeManager);
            return true;
        };
    else if (where == GraphicsStartThrowsIn::kAGraphicsListener)
        GetGlobalCallbacks().playerInitializedEngineGraphics.Register(+[] {
            static bool s_Thrown = false;
            if (!std::exchange(s_Thrown, true))
                throw std::runtime_error("listener failed");
        });
    RunEmbeddedNotingAThrow();
    GfxDevice* const device = GetGfxDevice();
    std::string trace = s_CleanupTrace + "started:" + std::to_string(IsEngineStarted());
    UIApplication& application = UIApplication::sharedApplication();
    GetAppController()->applicationWillResignActive(application);
    GetAppController()->applicationDidBecomeActive(application);
    trace += " again:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }));
    trace += " same device:" + std::to_string(GetGfxDevice() == device);
    const int64_t first = GetTimeManager().GetFrameCount();
    trace += " frames:" + std::to_string(Pump([first] { return GetTimeManager().GetFrameCount() >= first + 3; }));
    Finish(trace + " scene loads:" + std::to_string(s_SceneLoadsOfTheStart),
           "threw started:0 again:1 same device:1 frames:1 scene loads:1");
}

TEST_F(PlayerLifeCycleTest, AnActivationAfterAGraphicsStartThrewStartsTheGraphicsAgain)
{
    ExpectEachCaseInAChild(&ActivateAfterAGraphicsStartThrew,
        {
            {GraphicsStartThrowsIn::kTheManagerLoad, "the manager load"},
            {GraphicsStartThrowsIn::kAGraphicsListener, "a listener told the graphics are up"},
            {GraphicsStartThrowsIn::kAFirstSceneListener, "a listener told of the first scene's load"},
            {GraphicsStartThrowsIn::kTheFirstSceneLoader, "the first scene's loader"},
        });
}

// A host's console hook may throw as the graphics start brings the input up: the
// next activation starts the graphics again and brings the input up then, rather
// than leaving the player without input for good.
TEST_F(PlayerLifeCycleTest, AnInputStartThatThrewIsMadeByTheNextGraphicsStart)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) {
                NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings)->activeInputHandler = 1;
                NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
                SetConsolePrintHook(+[](int32_t, const char* format, va_list) -> int32_t {
                    static bool s_Thrown = false;
                    if (std::string_view(format).starts_with("New input system") && !std::exchange(s_Thrown, true))
                        throw std::runtime_error("host console failed");
                    return 0;
                });
                return true;
            };
            RunEmbeddedNotingAThrow();
            std::string trace = s_CleanupTrace + "input:" + std::to_string(GetNewInputContext() != nullptr);
            UIApplication& application = UIApplication::sharedApplication();
            GetAppController()->applicationWillResignActive(application);
            GetAppController()->applicationDidBecomeActive(application);
            trace += " again:" + std::to_string(Pump([] { return IsEngineStarted() && IsPlayerStarted(); }));
            Finish(trace + " input:" + std::to_string(GetNewInputContext() != nullptr), "threw input:0 again:1 input:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A step of the start that throws once the graphics are up (the render delegate refusing
// the main view's first surfaces) reaches the host, and the frames still run: the
// application stays active, so no later activation would start them.
TEST_F(PlayerLifeCycleTest, AStartStepThrowingWithTheGraphicsUpStillRunsTheFrames)
{
    struct RefusesTheFirstSurfaces : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override
        {
            if (refusals > 0)
            {
                --refusals;
                throw std::runtime_error("refused");
            }
        }
        int refusals = 2;
    };
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            const auto delegate = std::make_shared<RefusesTheFirstSurfaces>();
            GetAppController()->setRenderDelegate(delegate);
            std::string trace;
            try
            {
                Pump([] { return IsEngineStarted() && IsPlayerStarted(); });
            }
            catch (const std::runtime_error&)
            {
                trace += "threw ";
            }
            const int64_t first = GetTimeManager().GetFrameCount();
            trace += "frames:" + std::to_string(Pump([first] { return GetTimeManager().GetFrameCount() >= first + 3; }, 2s));
            Finish(trace + " refusals left:" + std::to_string(delegate->refusals), "threw frames:1 refusals left:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A termination heard during the start whose clean-up is refused, while the scripts
// hearing of the end throw, leaves the player running with its graphics: the start
// still brings its frames up, and the scripts' throw reaches the host.
TEST_F(PlayerLifeCycleTest, ARefusedTerminationWhoseScriptsThrowDuringTheStartStillRunsTheFrames)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.unloadAllAssets = [] { return false; };
            hooks.applicationQuit = [] { throw std::runtime_error("scripts failed"); };
            hooks.loadFirstScene = [](bool) -> AsyncOperation* {
                static bool s_Terminated = false;
                if (!std::exchange(s_Terminated, true))
                    UIApplication::sharedApplication().hostTerminate();
                return nullptr;
            };
            PellionVistrel& framework = PellionVistrel::getInstance();
            framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            UIApplication::sharedApplication().setDelegate(
                std::dynamic_pointer_cast<UIApplicationDelegate>(framework.appController()->shared_from_this()));
            std::string trace;
            try
            {
                Pump([] { return IsEngineStarted(); }, 2s);
            }
            catch (const std::runtime_error& e)
            {
                trace += std::string(e.what()) + " ";
            }
            const int64_t first = GetTimeManager().GetFrameCount();
            trace += "frames:" + std::to_string(Pump([first] { return GetTimeManager().GetFrameCount() >= first + 3; }, 2s));
            Finish(trace + " controller:" + std::to_string(GetAppController() != nullptr),
                   "scripts failed frames:1 controller:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A quit asked from a step of a start half is held for the half; the half then throws
// and takes the held quit as it unwinds: the player goes down with its device, runtime
// and controller, as when the half ends without a throw.
[[noreturn]] void QuitHeldByAStartHalfThatThrew(CleanedUpDuring during)
{
    PrepareEmbeddedProcess();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    if (during == CleanedUpDuring::kTheEngineStart)
        hooks.loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
            NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings);
            NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
            s_CleanupTrace += CleanUpPassingOnThrows() ? "cleaned " : "held ";
            throw std::runtime_error("damaged");
        };
    else
        hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) -> bool {
            NewEmbeddedManager<TimeManager>(ManagerContext::kTimeManager);
            s_CleanupTrace += CleanUpPassingOnThrows() ? "cleaned " : "held ";
            throw std::runtime_error("damaged");
        };
    RunEmbeddedNotingAThrow();
    Finish(s_CleanupTrace + PlayerDownState(),
           "held engine down threw controller:0 engine:0 after(device:0 runtime:0)");
}

TEST_F(PlayerLifeCycleTest, AQuitHeldByAStartHalfThatThrewTakesThePlayerDown)
{
    ExpectEachCaseInAChild(&QuitHeldByAStartHalfThatThrew,
        {
            {CleanedUpDuring::kTheEngineStart, "a quit from the launch"},
            {CleanedUpDuring::kTheGraphicsStart, "a quit from the graphics start"},
        });
}

// A launch whose step threw still counts as the process's run: the host asking
// to run again must not warm the player up and launch it a second time over
// the engine the first launch left half started.
TEST_F(PlayerLifeCycleTest, ARunAfterALaunchThatThrewLaunchesNothingAgain)
{
    EXPECT_EXIT(
        {
            static int s_Loads = 0;
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
                ++s_Loads;
                throw std::runtime_error("damaged");
            };
            PellionVistrel& framework = PellionVistrel::getInstance();
            std::string trace;
            for (int run = 0; run < 2; ++run)
                try
                {
                    framework.runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
                }
                catch (const std::runtime_error&)
                {
                    trace += "threw ";
                }
            Finish(trace + "loads:" + std::to_string(s_Loads) + " runs:" + std::to_string(framework.runCount()),
                   "threw loads:1 runs:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A launch whose engine start threw never goes on, and is not launched again:
// it takes the player down, so a later run hears the player has quit rather than
// that it is still starting, and no thread of the half-started engine runs on.
enum class LaunchThrowsIn
{
    kTheManagerLoad,
    kTheEngineStart,
};

[[noreturn]] void RunAfterALaunchThatThrew(LaunchThrowsIn where)
{
    PrepareEmbeddedProcess();
    if (where == LaunchThrowsIn::kTheManagerLoad)
        GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
            throw std::runtime_error("damaged");
        };
    else
        GetModuleRegistry().initializeCallbacks.Register(+[] { throw std::runtime_error("damaged"); });
    RunEmbeddedNotingAThrow();
    RunEmbeddedNotingAThrow();
    Finish(s_CleanupTrace + PlayerDownState() +
               (IsJobSystemCreated() ? " jobs" : ""),
           "threw controller:0 engine:0 after(device:0 runtime:0)");
}

TEST_F(PlayerLifeCycleTest, ARunAfterALaunchThatThrewHearsThePlayerHasQuit)
{
    ExpectEachCaseInAChild(&RunAfterALaunchThatThrew,
        {
            {LaunchThrowsIn::kTheManagerLoad, "the launch's manager load"},
            {LaunchThrowsIn::kTheEngineStart, "the engine's start, part way"},
        });
}

// The take-down of a launch that threw may throw as well (a listener of the
// clean-up): the host still gets the launch's throw, which says what went wrong.
TEST_F(PlayerLifeCycleTest, ALaunchWhoseTakeDownThrowsPassesOnTheLaunchsThrow)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
                throw std::runtime_error("damaged");
            };
            GetGlobalCallbacks().beforeCleanupEngine.Register(+[] { throw std::logic_error("listener failed"); });
            std::string heard = "nothing";
            try
            {
                PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
                RunLoopCore::main().runUntil([] { return false; }, 200ms);
            }
            catch (const std::exception& e)
            {
                heard = e.what();
            }
            Finish(heard, "damaged");
        },
        ::testing::ExitedWithCode(0), "");
}

// The take-down of a launch that threw may fail in turn, throwing or refused: the
// launch still never goes on, so a later run hears the player has quit rather than
// that it is still starting, and the application's end takes the engine it left down.
enum class LaunchTakeDown
{
    kThrows,
    kIsRefused,
};

[[noreturn]] void EndAfterALaunchWhoseTakeDownFailed(LaunchTakeDown takeDown)
{
    PrepareEmbeddedProcess();
    static ZerozaAppController* s_Launched = nullptr;
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    hooks.loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
        NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings);
        NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
        s_Launched = GetAppController();
        throw std::runtime_error("damaged");
    };
    GetModuleRegistry().cleanupCallbacks.Register([] { s_CleanupTrace += "engine down "; });
    if (takeDown == LaunchTakeDown::kThrows)
        GetGlobalCallbacks().beforeCleanupEngine.Register(+[] {
            static int calls = 0;
            if (calls++ == 0)
                throw std::logic_error("listener failed");
        });
    else
        hooks.unloadAllAssets = [] {
            static int calls = 0;
            return ++calls > 1;
        };
    RunEmbeddedNotingAThrow();
    RunEmbeddedNotingAThrow();
    s_CleanupTrace += "controller:" + std::to_string(GetAppController() != nullptr) + " ";
    if (s_Launched != nullptr)
        s_Launched->applicationWillTerminate(UIApplication::sharedApplication());
    // Taking the engine down at the end makes no display manager for the player that went.
    Finish(s_CleanupTrace + PlayerDownState() + " display manager:" + std::to_string(DisplayManager::Existing() != nullptr),
           "threw controller:0 engine down controller:0 engine:0 after(device:0 runtime:0) display manager:0");
}

TEST_F(PlayerLifeCycleTest, ARunAfterALaunchWhoseTakeDownFailedHearsThePlayerHasQuit)
{
    ExpectEachCaseInAChild(&EndAfterALaunchWhoseTakeDownFailed,
        {
            {LaunchTakeDown::kThrows, "the take-down throws"},
            {LaunchTakeDown::kIsRefused, "the take-down is refused"},
        });
}

// A rotation, or a frame, rebuilds the surfaces of the registered views, and the
// repaint after a rebuild may serve a quit asked before: whatever the rotation and
// the frame still do after that teardown, no display manager or keyboard is made again,
// and no frame runs on the player the quit cleaned up.
enum class RebuildBy
{
    kRotationAtOnce,
    kRequestedRotation,
    kFrameWithoutRotation,
};

[[noreturn]] void RebuildIntoAPendingQuit(RebuildBy rebuild)
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    int handled = 0;
    controller.setQuitHandler([&] { ++handled; });
    PellionVistrel& framework = PellionVistrel::getInstance();
    framework.addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
    for (const std::shared_ptr<UIView>& view : DisplayManager::Instance().registeredViews())
    {
        view->setFrame(CGRect{{0, 0}, {844, 390}});
        view->layoutSubviews();
    }
    framework.quitApplication(0);
    if (rebuild == RebuildBy::kRotationAtOnce)
        controller.orientInterface(3);
    else
    {
        if (rebuild == RebuildBy::kRequestedRotation)
            GetScreenManagerPtr()->RequestOrientation(3);
        controller.repaint();
    }
    controller.zerozaView()->keyCommands();  // the responder chain still asks the torn-down view
    Finish("handled:" + std::to_string(handled) + " controller:" + std::to_string(GetAppController() != nullptr) +
               " display manager:" + std::to_string(DisplayManager::Existing() != nullptr) +
               " keyboard:" + std::to_string(KeyboardDelegate::Existing() != nullptr) +
               " player started:" + std::to_string(IsPlayerStarted()),
           "handled:1 controller:0 display manager:0 keyboard:0 player started:0");
}

TEST_F(PlayerLifeCycleTest, AQuitServedDuringASurfaceRebuildLeavesNothingMadeAgain)
{
    ExpectEachCaseInAChild(&RebuildIntoAPendingQuit,
        {
            {RebuildBy::kRotationAtOnce, "rotated at once"},
            {RebuildBy::kRequestedRotation, "requested, served by the display link"},
            {RebuildBy::kFrameWithoutRotation, "resized, rebuilt by the display link's frame"},
        });
}

// The host's callback after a rebuild may throw: the surface is made all the same,
// so the frame that fills it still runs before the throw reaches the host, or the
// view shows a surface with nothing drawn in it.
TEST_F(PlayerLifeCycleTest, ARebuildWhoseLastCallbackThrowsStillRepaints)
{
    struct ThrowingAfterRebuild : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onAfterMainDisplaySurfaceRecreate() override { throw std::runtime_error("host failed"); }
    };
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            const auto delegate = std::make_shared<ThrowingAfterRebuild>();
            controller.setRenderDelegate(delegate);
            const int64_t frames = GetTimeManager().GetFrameCount();
            std::string heard = "nothing";
            try
            {
                controller.zerozaView()->recreateRenderingSurface();
            }
            catch (const std::runtime_error& e)
            {
                heard = e.what();
            }
            Finish(heard + " frames:" + std::to_string(GetTimeManager().GetFrameCount() - frames), "host failed frames:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A view whose surface rebuild throws on every tick (its render delegate refuses the
// size it asks for), a host's or the main one, starves neither the other views'
// rebuilds nor the frame: each tick still rebuilds and draws the rest, and the throw
// reaches the host.
enum class RefusedView
{
    kHostView,
    kMainView,
};

[[noreturn]] void RebuildRefusedOnEveryTick(RefusedView refused)
{
    struct RefusesOneSize : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override
        {
            if (params->renderW == refusedWidth)
                throw std::runtime_error("refused");
            if (params->renderW == 500)
                ++othersRebuilt;
        }
        int refusedWidth = 300;
        int othersRebuilt = 0;
    };
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    const auto delegate = std::make_shared<RefusesOneSize>();
    controller.setRenderDelegate(delegate);
    PellionVistrel& framework = PellionVistrel::getInstance();
    for (const int width : {300, 500})
    {
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
        framework.addRenderView(view);
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(width, "width");
        resolution.setObject(width, "height");
        framework.setViewResolution(resolution, view);
    }
    if (refused == RefusedView::kMainView)
    {
        // The main view is resized to a width of its own, which the delegate refuses from now on.
        const std::shared_ptr<ZerozaView> main = controller.zerozaView();
        main->setFrame(CGRect{{0, 0}, {400, 700}});
        main->layoutSubviews();
        delegate->refusedWidth = int(400 * main->layer()->contentsScale());
    }
    // The other view's rebuild draws a frame of its own too.
    const int64_t frames = GetTimeManager().GetFrameCount();
    int thrown = 0;
    for (int tick = 0; tick < 3; ++tick)
    {
        try
        {
            controller.repaint();
        }
        catch (const std::runtime_error&)
        {
            ++thrown;
        }
    }
    Finish("thrown:" + std::to_string(thrown) + " others rebuilt:" + std::to_string(delegate->othersRebuilt) +
               " a frame each tick:" + std::to_string(GetTimeManager().GetFrameCount() - frames >= 3),
           "thrown:3 others rebuilt:1 a frame each tick:1");
}

TEST_F(PlayerLifeCycleTest, AViewWhoseRebuildAlwaysThrowsLeavesTheOtherViewsAndTheFrameGoing)
{
    ExpectEachCaseInAChild(&RebuildRefusedOnEveryTick,
        {
            {RefusedView::kHostView, "a host view refused"},
            {RefusedView::kMainView, "the main view refused"},
        });
}

// A refused rebuild comes before the frame: when the frame's host callback throws too,
// the host hears of the refusal, the first throw of the tick, not of the frame's.
[[noreturn]] void RefusedRebuildBeforeAFailingFrame(RefusedView refused)
{
    struct RefusesOneSize : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override
        {
            if (params->renderW == refusedWidth)
                throw std::runtime_error("refused");
        }
        int refusedWidth = 0;
    };
    const std::string bundle = PrepareEmbeddedProcess();
    std::ofstream(bundle + "/Data/boot.config") << "force-gfx-direct=1\n";
    ZerozaAppController& controller = RunUntilFramesRun();
    const auto delegate = std::make_shared<RefusesOneSize>();
    controller.setRenderDelegate(delegate);
    if (refused == RefusedView::kMainView)
    {
        const std::shared_ptr<ZerozaView> main = controller.zerozaView();
        main->setFrame(CGRect{{0, 0}, {400, 700}});
        main->layoutSubviews();
        delegate->refusedWidth = int(400 * main->layer()->contentsScale());
    }
    else
    {
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
        PellionVistrel::getInstance().addRenderView(view);
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(300, "width");
        resolution.setObject(300, "height");
        PellionVistrel::getInstance().setViewResolution(resolution, view);
        delegate->refusedWidth = 300;
    }
    GetMetalDisplayHooks().present = [] { throw std::runtime_error("frame failed"); };
    std::string trace;
    for (int tick = 0; tick < 2; ++tick)
    {
        try
        {
            controller.repaint();
            trace += "none ";
        }
        catch (const std::runtime_error& e)
        {
            trace += std::string(e.what()) + " ";
        }
    }
    Finish(trace, "refused refused ");
}

TEST_F(PlayerLifeCycleTest, ARefusedRebuildIsHeardBeforeAFrameThatThrowsAfterIt)
{
    ExpectEachCaseInAChild(&RefusedRebuildBeforeAFailingFrame,
        {
            {RefusedView::kHostView, "a host view refused"},
            {RefusedView::kMainView, "the main view refused"},
        });
}

// Sets each resolution on a host view and counts the surface rebuilds of the ten frames that follow.
[[noreturn]] void CountRebuildsAfterHostResolutions()
{
    struct CountingDelegate : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onAfterMainDisplaySurfaceRecreate() override { ++rebuilds; }
        int rebuilds = 0;
    };
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    const auto delegate = std::make_shared<CountingDelegate>();
    controller.setRenderDelegate(delegate);
    PellionVistrel& framework = PellionVistrel::getInstance();
    const auto host = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
    framework.addRenderView(host);
    const auto pumpFrames = [](int64_t count) {
        const int64_t start = GetTimeManager().GetFrameCount();
        Pump([&] { return GetTimeManager().GetFrameCount() >= start + count; });
    };
    const struct
    {
        int width, height;
    } cases[] = {{0, 0}, {0, 600}, {500, 0}, {-4, -4}, {500, 600}};
    std::string trace;
    for (const auto& c : cases)
    {
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(c.width, "width");
        resolution.setObject(c.height, "height");
        framework.setViewResolution(resolution, host);
        pumpFrames(3);
        const int settled = delegate->rebuilds;
        pumpFrames(10);
        trace += std::to_string(c.width) + "x" + std::to_string(c.height) + ":" + std::to_string(delegate->rebuilds - settled) + " ";
    }
    Finish(trace, "0x0:0 0x600:0 500x0:0 -4x-4:0 500x600:0 ");
}

// A host resolution of 0 or less in a dimension leaves that dimension at the view's own size.
TEST_F(PlayerLifeCycleTest, AResolutionOfZeroIsTheViewsOwnSizeAndRebuildsNothingAfterwards)
{
    EXPECT_EXIT(CountRebuildsAfterHostResolutions(), ::testing::ExitedWithCode(0), "");
}

// A bundle whose scripting manager opens the engine's module, which keeps the managed display list.
void PrepareWithTheEnginesModule()
{
    const std::string bundle = PrepareEmbeddedProcess();
    std::ofstream(bundle + "/Data/ScriptingAssemblies.json") << R"({"names": ["ZerozaEngine.CoreModule.dll"], "types": [1]})";
    GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) {
        NewEmbeddedManager<TimeManager>(ManagerContext::kTimeManager);
        NewEmbeddedManager<MonoManager>(ManagerContext::kMonoManager)->AwakeFromLoad(kDefaultAwakeFromLoad);
        return true;
    };
}

TEST_F(PlayerLifeCycleTest, ManagedCodeHearsOfEveryChangeOfTheDisplayList)
{
    EXPECT_EXIT(
        {
            PrepareWithTheEnginesModule();
            RunUntilFramesRun();
            const int32_t updates = ZerozaEngine::Display::s_Updates;

            const auto host = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3);
            PellionVistrel::getInstance().addRenderView(host);
            if (!Pump([updates] { return ZerozaEngine::Display::s_Updates > updates; }))
                ExitComparing("no display update", "");
            const std::vector<int64_t>& keys = ZerozaEngine::Display::s_Keys;
            std::string trace = "updates:" + std::to_string(ZerozaEngine::Display::s_Updates - updates) +
                                " as cached:" + std::to_string(keys == GetManagedDisplayKeys()) + " host:" +
                                std::to_string(std::count(keys.begin(), keys.end(), host->handle()));
            Finish(trace, "updates:1 as cached:1 host:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A refused main view comes before the scripts hearing of the displays: when they
// throw too, the host hears of the refusal, the first throw of the tick.
TEST_F(PlayerLifeCycleTest, ARefusedMainViewIsHeardBeforeTheDisplaysScriptsThrow)
{
    struct RefusesOneSize : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override
        {
            if (params->renderW == refusedWidth)
                throw std::runtime_error("refused");
        }
        int refusedWidth = 0;
    };
    EXPECT_EXIT(
        {
            PrepareWithTheEnginesModule();
            ZerozaAppController& controller = RunUntilFramesRun();
            const auto delegate = std::make_shared<RefusesOneSize>();
            controller.setRenderDelegate(delegate);
            PellionVistrel::getInstance().addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
            const std::shared_ptr<ZerozaView> main = controller.zerozaView();
            main->setFrame(CGRect{{0, 0}, {400, 700}});
            main->layoutSubviews();
            delegate->refusedWidth = int(400 * main->layer()->contentsScale());
            bool heard = false;
            ZerozaEngine::Display::s_OnUpdated = [&] {
                heard = true;
                throw std::runtime_error("displays failed");
            };
            std::string trace;
            try
            {
                controller.repaint();
            }
            catch (const std::runtime_error& e)
            {
                trace = e.what();
            }
            Finish(trace + " heard:" + std::to_string(heard), "refused heard:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// Scripts hear of a changed display list at the start of a frame; a host may end its
// application from what they call. The frame goes no further than the teardown left it.
TEST_F(PlayerLifeCycleTest, ATerminationWhileScriptsHearOfTheDisplaysEndsTheFrame)
{
    EXPECT_EXIT(
        {
            PrepareWithTheEnginesModule();
            ZerozaAppController& controller = RunUntilFramesRun();
            UIApplication& application = UIApplication::sharedApplication();
            application.setDelegate(std::dynamic_pointer_cast<UIApplicationDelegate>(controller.shared_from_this()));
            bool terminated = false;
            ZerozaEngine::Display::s_OnUpdated = [&] {
                terminated = true;
                application.hostTerminate();
            };
            PellionVistrel::getInstance().addRenderView(std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3));
            if (!Pump([&] { return terminated; }))
                ExitComparing("no display update", "");
            RunLoopCore::main().runUntil([] { return false; }, 100ms);
            Finish("controller:" + std::to_string(GetAppController() != nullptr) +
                       " display manager:" + std::to_string(DisplayManager::Existing() != nullptr),
                   "controller:0 display manager:0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, AQuitWithoutHandlerEndsTheProcessWithStatusZero)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            RunUntilFramesRun();
            PellionVistrel::getInstance().quitApplication(3);
            Pump([] { return false; });
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerLifeCycleTest, AMissingManagersFileEndsTheProcessWithStatusOne)
{
    EXPECT_EXIT(
        {
            // The failure is printed on standard output, where the death test does not look.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            PrepareEmbeddedProcess(false);
            PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "\n   engine initialization failed\n");
}

// A launch that fails for its own reasons while a clean-up asked during it is held
// is a failed start, not that clean-up: the process ends with the failure.
TEST_F(PlayerLifeCycleTest, AStartFailingWhileAQuitIsHeldEndsWithTheFailure)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            PrepareEmbeddedProcess();
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                CleanUpPassingOnThrows();
                error = "damaged managers";
                return false;
            };
            PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            RunLoopCore::main().runUntil([] { return false; }, 200ms);
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "\n   engine initialization failed\n");
}

TEST(PellionVistrel, ListenersObserveOnlyWhatTheyAnswer)
{
    struct UnloadListener : ZerozaFrameworkListener
    {
        int unloads = 0;
        int quits = 0;
        bool respondsToZerozaDidUnload() const override { return true; }
        void zerozaDidUnload(const NSNotification&) override { ++unloads; }
        void zerozaDidQuit(const NSNotification&) override { ++quits; }
    } listener;
    PellionVistrel& framework = PellionVistrel::getInstance();
    framework.registerFrameworkListener(listener);
    NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidUnload, nullptr);
    NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidQuit, nullptr);
    framework.unregisterFrameworkListener(listener);
    NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidUnload, nullptr);
    EXPECT_EQ(listener.unloads, 1);
    EXPECT_EQ(listener.quits, 0);
}

// As on the platform, a listener that goes without unregistering is no longer called.
TEST(PellionVistrel, AListenerGoneWithoutUnregisteringHearsNothingMore)
{
    struct QuitListener : ZerozaFrameworkListener
    {
        explicit QuitListener(int& quits) : quits(quits) {}
        bool respondsToZerozaDidQuit() const override { return true; }
        void zerozaDidQuit(const NSNotification&) override { ++quits; }
        int& quits;
    };
    int quits = 0;
    {
        auto listener = std::make_unique<QuitListener>(quits);
        PellionVistrel::getInstance().registerFrameworkListener(*listener);
        NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidQuit, nullptr);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidQuit, nullptr);
    EXPECT_EQ(quits, 1);
}

// A shared listener (as the host facade is) may be dropped on the host's thread
// while main posts; a post that has already picked it must not call it then.
TEST(PellionVistrel, ASharedListenerDroppedOffMainIsNotCalledByAPostUnderWay)
{
    struct SharedListener : NSObject, ZerozaFrameworkListener
    {
        int unloads = 0;
        bool respondsToZerozaDidUnload() const override { return true; }
        void zerozaDidUnload(const NSNotification&) override { ++unloads; }
    };
    for (int round = 0; round < 1000; ++round)
    {
        auto listener = std::make_shared<SharedListener>();
        PellionVistrel::getInstance().registerFrameworkListener(*listener);
        DropOnAnotherThread(std::move(listener),
                            [] { NSNotificationCenter::defaultCenter().postNotificationName(kZerozaDidUnload, nullptr); });
    }
}
}  // namespace

namespace
{
TEST(ZerozaAppController, OpenedLinksAreAnnouncedWithWhatCameWithThem)
{
    auto controller = std::make_shared<ZerozaAppController>();
    PlistValue received;
    const NSObject* sender = nullptr;
    NSNotificationCenter::defaultCenter().addObserver(
        &received,
        [&](const NSNotification& notification) {
            received = notification.userInfo;
            sender = notification.object;
        },
        "kZerozaOnOpenURL", nullptr);
    PlistValue options = PlistValue::dictionary();
    options.setObject("com.example.host", "UIApplicationOpenURLOptionsSourceApplicationKey");
    EXPECT_TRUE(controller->applicationOpenURL(UIApplication::sharedApplication(), NSURL("vistrel://scene/7"), options));
    NSNotificationCenter::defaultCenter().removeObserver(&received);
    EXPECT_EQ(sender, controller.get());
    ASSERT_TRUE(received.isDictionary());
    EXPECT_EQ(received.objectForKey("url")->stringValue(), "vistrel://scene/7");
    EXPECT_EQ(received.objectForKey("sourceApplication")->stringValue(), "com.example.host");
    EXPECT_EQ(received.objectForKey("annotation"), nullptr);
}

// A universal link hands its web page over as the player's absolute URL; an
// activity without one leaves the URL as it was. Both are accepted; a damaged
// web page (the host may make a URL of any text) is refused, the URL left as it was.
TEST(ZerozaAppController, ContinuedActivitiesHandTheirWebPageToThePlayer)
{
    struct Case
    {
        const char* name;
        std::string webPage;
        bool hasPage;
        const char* expected;
        bool accepted;
    };
    const Case cases[] = {
        {"web page", "https://example.com/scene/7", true, "https://example.com/scene/7", true},
        {"escaped query and fragment", "https://example.com/a%20b?q=%E2%9C%93&x=1#top", true,
         "https://example.com/a%20b?q=%E2%9C%93&x=1#top", true},
        {"no web page", "", false, "earlier", true},
        {"a NUL inside", std::string("https://example.com/a\0/evil", 27), true, "earlier", false},
        {"no scheme", "example.com/scene/7", true, "earlier", false},
        {"a line break", "https://example.com/a\nb", true, "earlier", false},
    };
    PlayerSettings settings{MemLabelId::Default};
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    auto controller = std::make_shared<ZerozaAppController>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        settings.SetAbsoluteURL("earlier");
        NSUserActivity activity(c.hasPage ? "NSUserActivityTypeBrowsingWeb" : "com.example.handoff");
        if (c.hasPage)
            activity.setWebpageURL(std::make_shared<NSURL>(c.webPage));
        EXPECT_EQ(controller->applicationContinueUserActivity(UIApplication::sharedApplication(), activity, {}), c.accepted);
        EXPECT_EQ(settings.GetAbsoluteURL(), c.expected);
        EXPECT_EQ(log.Contains("a damaged URL was refused"), !c.accepted);
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// A damaged URL to open (a NUL that would cut it short, no scheme, white space)
// is refused: nothing is announced and the player's URL stays as it was.
TEST(ZerozaAppController, ADamagedURLToOpenIsRefused)
{
    PlayerSettings settings{MemLabelId::Default};
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    auto controller = std::make_shared<ZerozaAppController>();
    int announced = 0;
    NSNotificationCenter::defaultCenter().addObserver(
        &announced, [&](const NSNotification&) { ++announced; }, "kZerozaOnOpenURL", nullptr);
    for (const std::string& text :
         {std::string("vistrel://scene/7\0/evil", 23), std::string("scene/7"), std::string("vistrel://scene 7")})
    {
        SCOPED_TRACE(text);
        LogCapture log;
        settings.SetAbsoluteURL("earlier");
        EXPECT_FALSE(controller->applicationOpenURL(UIApplication::sharedApplication(), NSURL(text), PlistValue::dictionary()));
        EXPECT_EQ(settings.GetAbsoluteURL(), "earlier");
        EXPECT_TRUE(log.Contains("a damaged URL was refused"));
    }
    NSNotificationCenter::defaultCenter().removeObserver(&announced);
    EXPECT_EQ(announced, 0);
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// A link the platform hands over, opened or continued from a web page, reaches
// scripts once it is the player's URL; a damaged one reaches none.
TEST(ZerozaAppController, HandedLinksReachScriptsAsThePlayersURL)
{
    static std::string s_Heard;
    struct Case
    {
        const char* name;
        bool continued;
        std::string text;
        const char* heard;
    };
    const Case cases[] = {
        {"opened", false, "vistrel://scene/7", "vistrel://scene/7 url:vistrel://scene/7 "},
        {"continued", true, "https://example.com/scene/7", "https://example.com/scene/7 url:https://example.com/scene/7 "},
        {"opened without a URL", false, "", ""},
        {"opened with a NUL inside", false, std::string("vistrel://scene/7\0/evil", 23), ""},
        {"continued with no scheme", true, "example.com/scene/7", ""},
    };
    PlayerSettings settings{MemLabelId::Default};
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    GetPlayerServiceHooks().invokeDeepLinkActivated = [](const char* url) {
        s_Heard += std::string(url) + " url:" + GetPlayerSettings().GetAbsoluteURL().c_str() + " ";
    };
    auto controller = std::make_shared<ZerozaAppController>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        s_Heard.clear();
        if (c.continued)
        {
            NSUserActivity activity("NSUserActivityTypeBrowsingWeb");
            activity.setWebpageURL(std::make_shared<NSURL>(c.text));
            controller->applicationContinueUserActivity(UIApplication::sharedApplication(), activity, {});
        }
        else
        {
            controller->applicationOpenURL(UIApplication::sharedApplication(), NSURL(c.text), PlistValue::dictionary());
        }
        EXPECT_EQ(s_Heard, c.heard);
    }
    GetPlayerServiceHooks() = saved;
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// The present hook asks for the delegate on the render thread while the host hands over another one.
TEST(ZerozaAppController, TheRenderDelegateCanBeReplacedWhileAnotherThreadAsksForIt)
{
    struct Delegate : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    };
    auto controller = std::make_shared<ZerozaAppController>();
    const std::shared_ptr<RenderPluginDelegate> delegates[] = {std::make_shared<Delegate>(), std::make_shared<Delegate>()};
    std::atomic<int> asked{0};
    std::atomic<int> strangers{0};
    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop.load())
        {
            const std::shared_ptr<RenderPluginDelegate> seen = GetRenderDelegate();
            if (seen != nullptr && seen != delegates[0] && seen != delegates[1])
                ++strangers;
            ++asked;
        }
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; asked.load() < 2000 && std::chrono::steady_clock::now() < limit; ++i)
        controller->setRenderDelegate(i % 3 == 2 ? nullptr : delegates[i % 3]);
    stop = true;
    render.join();
    controller->setRenderDelegate(delegates[1]);
    EXPECT_EQ(strangers.load(), 0);
    EXPECT_EQ(GetRenderDelegate(), delegates[1]);
}

// Presents on the render thread ask whether the application is active while the host resigns and activates it.
TEST(ZerozaAppController, PresentsOnAnotherThreadReadTheActiveStateTheHostChanges)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto controller = std::make_shared<ZerozaAppController>();
            DisplayManager::Instance();
            UIApplication& application = UIApplication::sharedApplication();
            std::atomic<bool> stop{false};
            std::atomic<int> presents{0};
            std::thread render([&] {
                while (!stop.load())
                {
                    PlayerCallbackPresent();
                    ++presents;
                }
            });
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (presents.load() < 2000 && std::chrono::steady_clock::now() < limit)
            {
                controller->applicationWillResignActive(application);
                controller->applicationDidBecomeActive(application);
            }
            stop = true;
            render.join();
            controller->applicationWillResignActive(application);
            std::string trace = "resigned:" + std::to_string(IsApplicationInactive());
            controller->applicationDidBecomeActive(application);
            trace += " active:" + std::to_string(IsApplicationInactive());
            // Through exit: a race report then fails the child.
            ExitComparing(trace, "resigned:1 active:0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ZerozaAppController, AWindowWithoutRootControllerAllowsEveryOrientation)
{
    auto controller = std::make_shared<ZerozaAppController>();
    UIWindow window;
    EXPECT_EQ(controller->applicationSupportedInterfaceOrientationsForWindow(UIApplication::sharedApplication(), &window),
              30u);
}

// The orientation the status bar turns to is allowed besides the root
// controller's own; a host value outside the orientations changes nothing.
TEST(ZerozaAppController, TheComingStatusBarOrientationIsAllowedAndBadOnesAreIgnored)
{
    auto controller = std::make_shared<ZerozaAppController>();
    UIApplication& application = UIApplication::sharedApplication();
    UIWindow window;
    window.setRootViewController(std::make_shared<UIViewController>());
    controller->applicationWillChangeStatusBarOrientation(application, UIInterfaceOrientationPortraitUpsideDown, 0);
    EXPECT_EQ(controller->applicationSupportedInterfaceOrientationsForWindow(application, &window), UIInterfaceOrientationMaskAll);
    for (UIInterfaceOrientation bad : {-1l, 5l, 64l, 1000l})
    {
        controller->applicationWillChangeStatusBarOrientation(application, bad, 0);
        EXPECT_EQ(controller->applicationSupportedInterfaceOrientationsForWindow(application, &window), UIInterfaceOrientationMaskAll) << bad;
    }
    controller->applicationWillChangeStatusBarOrientation(application, UIInterfaceOrientationPortrait, 0);
    EXPECT_EQ(controller->applicationSupportedInterfaceOrientationsForWindow(application, &window),
              UIInterfaceOrientationMaskAllButUpsideDown);
}

// Frames repainted inline after a surface rebuild present nothing, also when a
// render thread replays their presents after the repaint has returned.
class InlineRepaintTest : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    ChildProcessFolder bundles;
};

TEST_P(InlineRepaintTest, ThePresentsOfRepaintedFramesAreSkippedAndTheNextFramePresents)
{
    EXPECT_EXIT(
        {
            static std::atomic<int> s_Skipped{0};
            static std::atomic<int> s_Shown{0};
            static std::atomic<int> s_OnMain{0};
            static void (*s_Present)() = nullptr;
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << GetParam() << "\n";
            RunUntilFramesRun();
            GfxDevice& device = *GetGfxDevice();
            device.FinishCommands();
            MetalDisplayHooks& hooks = GetMetalDisplayHooks();
            s_Present = hooks.present;
            hooks.present = [] {
                ++(IsSkipPresent() ? s_Skipped : s_Shown);
                s_OnMain += RunLoopCore::isMainThread() ? 1 : 0;
                s_Present();
            };
            RepaintPlayerFramesAfterSurfaceRebuild(2);
            RepaintPlayerFrame();
            device.FinishCommands();
            const bool threaded = std::string(GetParam()) == "force-gfx-mt=1";
            Finish("skipped:" + std::to_string(s_Skipped.load()) + " shown:" + std::to_string(s_Shown.load()) +
                       " on main:" + std::to_string(s_OnMain.load()),
                   std::string("skipped:2 shown:1 on main:") + (threaded ? "0" : "3"));
        },
        ::testing::ExitedWithCode(0), "");
}

// An inline frame is a frame like those of the display link: none runs while the
// application is inactive, and each one first stamps its start for the frame pacing.
TEST_F(PlayerLifeCycleTest, InlineFramesRunOnlyWhileActiveAndEachStampsItsStart)
{
    EXPECT_EXIT(
        {
            PrepareEmbeddedProcess();
            ZerozaAppController& controller = RunUntilFramesRun();
            GetGfxDevice()->FinishCommands();
            UIApplication& application = UIApplication::sharedApplication();
            EmbeddedPlayerSettings()->iosUseCustomAppBackgroundBehavior = true;
            controller.applicationWillResignActive(application);
            std::string trace = "paused:" + std::to_string(ZerozaIsPaused());
            int64_t frames = GetTimeManager().GetFrameCount();
            controller.zerozaView()->recreateRenderingSurface();
            RepaintPlayerFramesAfterSurfaceRebuild(2);
            trace += " inactive frames:" + std::to_string(GetTimeManager().GetFrameCount() - frames);
            controller.applicationDidBecomeActive(application);
            for (const int32_t count : {1, 2})
            {
                while (GetMetalFramePacingCount() > 0)
                    WaitForNextMetalFrame();
                frames = GetTimeManager().GetFrameCount();
                RepaintPlayerFramesAfterSurfaceRebuild(count);
                trace += " frames:" + std::to_string(GetTimeManager().GetFrameCount() - frames) +
                         " stamps:" + std::to_string(GetMetalFramePacingCount());
            }
            Finish(trace, "paused:0 inactive frames:0 frames:1 stamps:1 frames:2 stamps:2");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host's frame callback that throws from an inline repaint ends that repaint:
// the frames after it are the display link's again and present.
TEST_F(PlayerLifeCycleTest, AnInlineRepaintEndedByAThrowLeavesLaterFramesPresenting)
{
    EXPECT_EXIT(
        {
            static int s_Skipped = 0;
            static int s_Shown = 0;
            static void (*s_Present)() = nullptr;
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << "force-gfx-direct=1\n";
            RunUntilFramesRun();
            MetalDisplayHooks& hooks = GetMetalDisplayHooks();
            s_Present = hooks.present;
            hooks.present = [] {
                if (IsSkipPresent() && s_Skipped++ == 0)
                    throw std::runtime_error("host callback failed");
                s_Shown += IsSkipPresent() ? 0 : 1;
                s_Present();
            };
            std::string trace;
            try
            {
                RepaintPlayerFramesAfterSurfaceRebuild(2);
            }
            catch (const std::runtime_error&)
            {
                trace = "threw ";
            }
            RepaintPlayerFrame();
            RepaintPlayerFrame();
            Finish(trace + "skipped:" + std::to_string(s_Skipped) + " shown:" + std::to_string(s_Shown),
                   "threw skipped:1 shown:2");
        },
        ::testing::ExitedWithCode(0), "");
}

// A host's frame callback that throws from the repaint of a rotation ends the
// rotation: the keyboard must not be left taking every later keyboard frame for
// one of a rotation, or it never hears the system hide the keyboard.
TEST_F(PlayerLifeCycleTest, ARotationEndedByAThrowLeavesTheKeyboardHearingItsHide)
{
    EXPECT_EXIT(
        {
            static void (*s_Present)() = nullptr;
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << "force-gfx-direct=1\n";
            ZerozaAppController& controller = RunUntilFramesRun();
            KeyboardOpen(0, 1, 0, 0, 0, "", "", 0);
            KeyboardShow();
            KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
            std::string trace = "shown:" + std::to_string(!keyboard.editView().isHidden());
            MetalDisplayHooks& hooks = GetMetalDisplayHooks();
            s_Present = hooks.present;
            hooks.present = [] {
                if (IsSkipPresent())
                    throw std::runtime_error("host callback failed");
                s_Present();
            };
            const std::shared_ptr<ZerozaView> view = controller.zerozaView();
            view->setFrame(CGRect{{0, 0}, {844, 390}});
            view->layoutSubviews();
            try
            {
                controller.orientInterface(3);
            }
            catch (const std::runtime_error&)
            {
                trace += " threw";
            }
            const CGRect shown = UIKeyboard::frame();
            UIKeyboard::hostSetFrame(CGRectMake(0, shown.origin.y + 1000, shown.size.width, shown.size.height));
            Finish(trace + " hidden:" + std::to_string(keyboard.editView().isHidden()), "shown:1 threw hidden:1");
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Threading, InlineRepaintTest, testing::Values("force-gfx-direct=1", "force-gfx-mt=1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("mt") != std::string::npos ? "mt" : "direct";
                         });
}  // namespace

namespace
{
// A standalone run ends when its run loop stops; here the quit handler stops it.
[[noreturn]] void RunStandaloneAgainAfterAQuit()
{
    PrepareEmbeddedProcess();
    PellionVistrel& framework = PellionVistrel::getInstance();
    RunLoopCore& loop = RunLoopCore::main();
    bool quitAsked = false;
    int64_t firstFrame = -1;
    loop.addTimer(RunLoopCore::Clock::now() + 10ms, 10ms, RunLoopCore::kCommonModes, [&] {
        if (quitAsked || !IsEngineStarted() || !IsPlayerStarted())
            return;
        if (firstFrame < 0)
            firstFrame = GetTimeManager().GetFrameCount();
        if (GetTimeManager().GetFrameCount() < firstFrame + 3)
            return;
        quitAsked = true;
        GetAppController()->setQuitHandler([&] { loop.stop(); });
        framework.quitApplication(0);
    });
    char program[] = "player";
    char* argv[] = {program, nullptr};
    std::string trace = "first:" + std::to_string(framework.runUIApplicationMainWithArgc(1, argv));
    // Ends a second run loop, should one start.
    loop.addTimer(RunLoopCore::Clock::now() + 500ms, RunLoopCore::Clock::duration::zero(), RunLoopCore::kCommonModes,
                  [&] { loop.stop(); });
    trace += " second:" + std::to_string(framework.runUIApplicationMainWithArgc(1, argv));
    Finish(trace + " runtime:" + std::to_string(IsRuntimeInitialized()) + " controller:" +
               std::to_string(GetAppController() != nullptr) + " runs:" + std::to_string(framework.runCount()),
           "first:0 second:1 runtime:0 controller:0 runs:1");
}

// A quit ends the player for good: a later standalone run must not set its runtime up
// again or make a controller that never starts.
TEST_F(PlayerLifeCycleTest, AStandaloneRunAfterAQuitRunsNothing)
{
    EXPECT_EXIT(RunStandaloneAgainAfterAQuit(), ::testing::ExitedWithCode(0), "");
}

// The player already runs embedded: a standalone run on top of it would warm the
// framework up again and launch a second controller over the running engine.
[[noreturn]] void RunStandaloneWhileEmbedded()
{
    PrepareEmbeddedProcess();
    ZerozaAppController& controller = RunUntilFramesRun();
    PellionVistrel& framework = PellionVistrel::getInstance();
    RunLoopCore& loop = RunLoopCore::main();
    // Ends the standalone run's loop, should one start.
    loop.addTimer(RunLoopCore::Clock::now() + 300ms, RunLoopCore::Clock::duration::zero(), RunLoopCore::kCommonModes,
                  [&] { loop.stop(); });
    char program[] = "player";
    char* argv[] = {program, nullptr};
    const std::string trace = "standalone:" + std::to_string(framework.runUIApplicationMainWithArgc(1, argv));
    const int64_t frames = GetTimeManager().GetFrameCount();
    const bool framesGoOn = Pump([&] { return GetTimeManager().GetFrameCount() > frames + 1; });
    Finish(trace + " same controller:" + std::to_string(GetAppController() == &controller) +
               " runs:" + std::to_string(framework.runCount()) + " frames go on:" + std::to_string(framesGoOn),
           "standalone:1 same controller:1 runs:1 frames go on:1");
}

TEST_F(PlayerLifeCycleTest, AStandaloneRunWhileThePlayerRunsEmbeddedIsRefused)
{
    EXPECT_EXIT(RunStandaloneWhileEmbedded(), ::testing::ExitedWithCode(0), "");
}
}  // namespace

namespace
{
// The launch has the device report its orientation whatever input runs: once the
// player has gone, by a quit or by an end before its graphics came up, it does no longer,
// unless the host asked for them itself: the player ends only what it began.
struct OrientationNotificationsCase
{
    int32_t inputHandler;
    bool graphicsStarted;
    bool hostListens = false;
};

int32_t s_InputHandler = 0;

[[noreturn]] void EndThePlayerAndReadTheOrientationNotifications(OrientationNotificationsCase c)
{
    PrepareEmbeddedProcess();
    s_InputHandler = c.inputHandler;
    GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) {
        NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings)->activeInputHandler = s_InputHandler;
        NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
        return true;
    };
    UIDevice& device = UIDevice::currentDevice();
    if (c.hostListens)
        device.beginGeneratingDeviceOrientationNotifications();
    std::string trace;
    if (c.graphicsStarted)
    {
        ZerozaAppController& controller = RunUntilFramesRun();
        int handled = 0;
        controller.setQuitHandler([&] { ++handled; });
        trace = "running:" + std::to_string(device.isGeneratingDeviceOrientationNotifications());
        PellionVistrel::getInstance().quitApplication(0);
        if (!Pump([&] { return handled > 0; }))
            ExitComparing("no quit", "");
    }
    else
    {
        PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
        trace = "running:" + std::to_string(device.isGeneratingDeviceOrientationNotifications());
        GetAppController()->applicationWillTerminate(UIApplication::sharedApplication());
        RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
    }
    Finish(trace + " runtime:" + std::to_string(IsRuntimeInitialized()) +
               " gone:" + std::to_string(device.isGeneratingDeviceOrientationNotifications()),
           std::string("running:1 runtime:0 gone:") + (c.hostListens ? "1" : "0"));
}
}  // namespace

TEST_F(PlayerLifeCycleTest, AGonePlayerLeavesNoOrientationNotificationsOn)
{
    ExpectEachCaseInAChild(&EndThePlayerAndReadTheOrientationNotifications,
        {
            {{0, true}, "legacy input, quit"},
            {{1, true}, "new input only, quit"},
            {{2, true}, "both inputs, quit"},
            {{0, false}, "legacy input, ended before graphics"},
            {{1, false}, "new input only, ended before graphics"},
            {{0, true, true}, "legacy input, quit, the host listening"},
            {{1, true, true}, "new input only, quit, the host listening"},
            {{1, false, true}, "new input only, ended before graphics, the host listening"},
        });
}

namespace
{
// A refused termination leaves the player running with its hold on the orientation
// notifications, as the host lets go of its own, taken before the launch; the
// accepted termination after it lets go of the player's, the last.
bool s_CleanupAllowed = false;

[[noreturn]] void RefuseThenAcceptATermination(int32_t inputHandler)
{
    PrepareEmbeddedProcess();
    s_InputHandler = inputHandler;
    GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) {
        NewEmbeddedManager<PlayerSettings>(ManagerContext::kPlayerSettings)->activeInputHandler = s_InputHandler;
        NewEmbeddedManager<InputManager>(ManagerContext::kInputManager);
        return true;
    };
    GetPlayerServiceHooks().unloadAllAssets = [] { return s_CleanupAllowed; };
    UIDevice& device = UIDevice::currentDevice();
    device.beginGeneratingDeviceOrientationNotifications();
    ZerozaAppController& controller = RunUntilFramesRun();
    const auto state = [&device] {
        return "runtime:" + std::to_string(IsRuntimeInitialized()) +
               " on:" + std::to_string(device.isGeneratingDeviceOrientationNotifications()) + " ";
    };
    controller.applicationWillTerminate(UIApplication::sharedApplication());
    std::string trace = "refused " + state();
    device.endGeneratingDeviceOrientationNotifications();
    trace += "host done " + state();
    s_CleanupAllowed = true;
    controller.applicationWillTerminate(UIApplication::sharedApplication());
    Finish(trace + "accepted " + state(), "refused runtime:1 on:1 host done runtime:1 on:1 accepted runtime:0 on:0 ");
}
}  // namespace

TEST_F(PlayerLifeCycleTest, ARefusedTerminationKeepsThePlayersOrientationHoldAndTheAcceptedOneEndsIt)
{
    ExpectEachCaseInAChild(&RefuseThenAcceptATermination,
        {
            {0, "legacy input"},
            {1, "new input only"},
        });
}
