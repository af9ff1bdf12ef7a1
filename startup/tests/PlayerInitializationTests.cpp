#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "assets/loading/PreloadManager.h"
#include "assets/loading/PreloadManagerOperation.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/config/BootConfig.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/ModuleRegistry.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/filesystem/AsyncReadManager.h"
#include "files/filesystem/FileSystem.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "objects/managers/AsyncOperation.h"
#include "startup/DebuggerWaits.h"
#include "startup/EngineInitialization.h"
#include "startup/EngineServiceHooks.h"
#include "objects/managers/ManagerContext.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "startup/PlayerInitialization.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/managers/tests/TestProcessFolders.h"

// Start-up and shutdown change process-wide state, so those cases run in a
// child process each.

namespace
{
    std::string s_Trace;

#define TRACE(letters) (+[] { s_Trace += letters " "; })

    int32_t RecordConsole(int32_t, const char* format, va_list args)
    {
        char line[512];
        std::vsnprintf(line, sizeof(line), format, args);
        s_Trace += std::string("print:") + line;
        return 0;
    }

    // The player's services that are up, as "[asyncRead,scripting]".
    std::string PlayerServicesUp()
    {
        std::string up = GetAsyncReadManager() != nullptr ? "asyncRead" : "";
        if (!HasScriptingRuntimeStopped())
            up += up.empty() ? "scripting" : ",scripting";
        return "[" + up + "]";
    }

    // Where the built-in resources of the application folder are looked up.
    std::string DefaultResourcesFolder()
    {
        return GetPersistentManager().RemapPath("library/zeroza default resources").c_str();
    }

    // Only the player's order is traced; the engine's own steps run for real.
    void TracePlayerServices()
    {
        // Every engine slot filled, so that only the player's empty slots say so.
        EngineServiceHooks& engine = GetEngineServiceHooks();
        engine = EngineServiceHooks{};
        for (EngineServiceHooks::Hook* slot : { &engine.createTextureUploadManager, &engine.createRenderBufferManager,
                                                &engine.createScreenManager, &engine.createShaderState, &engine.loadBuiltinResources,
                                                &engine.applyGraphicsSettings, &engine.releaseRenderingBuffers,
                                                &engine.destroyRenderBufferManager, &engine.unloadGraphicsResources,
                                                &engine.destroyTextureUploadManager, &engine.resetRenderingAfterSceneLoad })
            *slot = [] {};
        GetPlayerServiceHooks() = PlayerServiceHooks{};
        GetEngineServiceHooks().applyColorSpaceToDevice = TRACE("colorSpace");
        // The engine's last step shows what of the player's services is still up then.
        GetEngineServiceHooks().destroyScreenManager = [] { s_Trace += "~engine" + PlayerServicesUp() + " "; };
        SetConsolePrintHook(&RecordConsole);
        PlayerServiceHooks& hooks = GetPlayerServiceHooks();
        hooks.mountPlayerData = [](const char* folder) { s_Trace += std::string("mount:") + folder + " "; };
        hooks.setTimeShaderValues = TRACE("timeShaderValues");
        // The clean-up's pause is not what these tests trace.
        hooks.pauseScreen = hooks.pauseXRDevice = hooks.pauseAudio = [](bool) {};
        GetGlobalCallbacks().initializedEngineNoGraphics.Register(TRACE("engineReady"));
        GetGlobalCallbacks().initializedEngineGraphics.Register(TRACE("graphicsReady"));
        GetGlobalCallbacks().playerInitializedEngineGraphics.Register(TRACE("playerGraphicsReady"));
        GetGlobalCallbacks().beforeCleanupEngine.Register(TRACE("beforeCleanup"));
    }

    // Engine initialisation reads the scripting start-up lists; the test folders have none.
    const std::string kNoStartupLists =
        "print:RuntimeInitializeOnLoadManagerInitializer: Failed reading 'RuntimeInitializeOnLoads.json'"
        "print:RuntimeInitializeOnLoadManagerInitializer: Failed reading 'ScriptingAssemblies.json'";

    // A start that fails once the engine is up takes it down again.
    const std::string kFailedStartTearDown =
        "print:World clean-up kept the current shader state: nothing resets it yet\n~engine[asyncRead,scripting] ";

    // A fresh player data folder in the test's ChildProcessFolder.
    std::string MakeDataFolder(bool withManagers)
    {
        const std::string folder = ChildProcessFolder::MakeFolder("vistrel-player");
        if (withManagers)
            std::fclose(std::fopen((folder + "/globalgamemanagers").c_str(), "wb"));
        return folder;
    }

    // A traced child whose player data folder holds managers that load.
    std::string TracedPlayerWithLoadingManagers()
    {
        MemoryManager::LateStaticInitialize();
        TracePlayerServices();
        GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
        GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) { return true; };
        return MakeDataFolder(true);
    }

    // Worker threads must be gone before the exit handlers free what they use.
    [[noreturn]] void StopJobsAndExitComparing(const std::string& actual, const std::string& expected)
    {
        if (IsJobSystemCreated())
            JobSystem::Shutdown();
        ExitComparing(actual, expected);
    }

    // The devices' pauses, as "devices(1) ".
    void TraceDevicePauses()
    {
        GetPlayerServiceHooks().pauseAudio = [](bool paused) { s_Trace += "devices(" + std::to_string(paused) + ") "; };
    }

    // The trace, then the player's pause state and whether the engine is still up.
    std::string TraceWithPlayerState()
    {
        return s_Trace + "state " + std::to_string(GetPlayerPause()) + (IsEngineInitialized() ? " engine" : " down");
    }

    // The device of the thread while it lives; the null device runs any project.
    class MetalDeviceStandIn final : public StubGfxDevice
    {
    public:
        MetalDeviceStandIn()
        {
            m_Renderer = kGfxRendererMetal;
            // A direct device: no client stands in front of it.
            SetGfxDevice(this);
            SetRealGfxDevice(this);
        }
        ~MetalDeviceStandIn() override
        {
            SetRealGfxDevice(nullptr);
            SetGfxDevice(nullptr);
        }
    };

    class PlayerInitializationTest : public ::testing::Test
    {
    protected:
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

        ChildProcessFolder dataFolders;
    };
}

TEST_F(PlayerInitializationTest, EngineWithoutGraphicsNeedsTheGlobalManagersFile)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            const std::string folder = MakeDataFolder(false);
            const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
            StopJobsAndExitComparing(std::to_string(started) + " " + DefaultResourcesFolder() + " " + s_Trace,
                          "0 /app/Data/zeroza default resources " + kNoStartupLists + "mount:" + folder +
                              " print:No GlobalGameManagers file was found at " + folder + "/globalgamemanagers, quitting player!\n" +
                              kFailedStartTearDown);
        },
        ::testing::ExitedWithCode(0), "");
}

// Managers, scripting start-up lists and levels all resolve in the data folder, whatever the working directory.
TEST_F(PlayerInitializationTest, EngineWithoutGraphicsReadsEverythingFromTheAbsoluteDataFolder)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            std::ofstream(folder + "/RuntimeInitializeOnLoads.json") << "{\"root\": []}";
            std::ofstream(folder + "/ScriptingAssemblies.json") << "{\"names\": [], \"types\": []}";
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char* path, core::string&) {
                s_Trace += std::string("load:") + path + " ";
                return true;
            };
            const std::filesystem::path absolute(folder);
            if (chdir(absolute.parent_path().c_str()) != 0)
                std::exit(2);
            const std::string relative = absolute.filename().string();
            const bool started = PlayerInitEngineNoGraphics(relative.c_str(), "/app");
            s_Trace += GetRuntimeSceneManager().GetLevelPath(1).c_str();
            StopJobsAndExitComparing(std::to_string(started) + " " + DefaultResourcesFolder() + " " + s_Trace,
                          "1 /app/Data/zeroza default resources mount:" + folder + " load:" + folder +
                              "/globalgamemanagers engineReady " + folder + "/level1");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerInitializationTest, ManagerLoadErrorsStopTheStart)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                error = "slot 10 holds the wrong class";
                return false;
            };
            const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
            StopJobsAndExitComparing(std::to_string(started) + " " + DefaultResourcesFolder() + " " + s_Trace,
                          "0 /app/Data/zeroza default resources " + kNoStartupLists + "mount:" + folder +
                              " print:PlayerInitEngineNoGraphics settings: slot 10 holds the wrong class\n" + kFailedStartTearDown);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    // Threads of this process; a thread just joined may linger a moment in the list.
    size_t ThreadsSettledAt(size_t expected)
    {
        size_t count = 0;
        for (int32_t attempt = 0; attempt < 1000; ++attempt)
        {
            count = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            {
                (void)entry;
                ++count;
            }
            if (count <= expected)
                break;
            sched_yield();
        }
        return count;
    }

    // The engine's batch-delete thread, by the name the system keeps (cut to 15 characters).
    bool BatchDeleteThreadRuns()
    {
        for (int32_t attempt = 0; attempt < 1000; ++attempt)
        {
            bool found = false;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            {
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                std::getline(comm, name);
                found = found || name == std::string("BatchDeleteObjects").substr(0, 15);
            }
            if (!found)
                return false;
            sched_yield();
        }
        return true;
    }

    struct FailedStartCase
    {
        const char* name;
        bool withManagers;
        std::string lastPrint;
    };
}

// A start that fails after the engine came up takes it down again: a host that
// gives up keeps no job, batch-delete or read thread of the dead engine, and a
// second try is told the engine cannot start again.
TEST_F(PlayerInitializationTest, AFailedStartStopsTheThreadsItStarted)
{
    const FailedStartCase cases[] = {
        { "no managers file", false, "print:No GlobalGameManagers file was found at %/globalgamemanagers, quitting player!\n" },
        { "damaged managers", true, "print:PlayerInitEngineNoGraphics settings: slot 10 holds the wrong class\n" },
    };
    for (const FailedStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                    error = "slot 10 holds the wrong class";
                    return false;
                };
                const std::string folder = MakeDataFolder(c.withManagers);
                // The thread sanitizer starts a thread of its own in a child at
                // the child's first new thread; it is not the engine's to stop.
                if (kThreadSanitizerBuild)
                    std::thread([] {}).join();
                const size_t before = ThreadsSettledAt(0);
                const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                const size_t after = ThreadsSettledAt(before);
                std::string print = c.lastPrint;
                if (const size_t at = print.find('%'); at != std::string::npos)
                    print.replace(at, 1, folder);
                const bool said = s_Trace.find(print) != std::string::npos;
                s_Trace.clear();
                const bool again = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                StopJobsAndExitComparing(std::to_string(started) + (said ? " said" : " silent") + " threads +" +
                                             std::to_string(after - before) + (IsEngineInitialized() ? " engine" : "") +
                                             PlayerServicesUp() + " again " + std::to_string(again) + " " + s_Trace,
                                         "0 said threads +0[scripting] again 0 print:The engine cannot start again in a process that shut it down\n"
                                         "print:PlayerInitEngineNoGraphics: InitializeEngine failed\n");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct FailedStartWithRuntimeCase
    {
        const char* name;
        bool managersFile;
        bool graphicsHalfFails;
    };
}

// The player starts the managed runtime before the engine; a start that fails
// takes it down with the engine, as a clean-up does, so the caller that ends
// the process or gives up keeps no finalizer running on into the dead engine.
TEST_F(PlayerInitializationTest, AFailedStartAlsoStopsTheManagedRuntime)
{
    const FailedStartWithRuntimeCase cases[] = {
        { "engine half, no managers file", false, false },
        { "graphics half, damaged remaining managers", true, true },
    };
    for (const FailedStartWithRuntimeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                TracePlayerServices();
                const std::string folder = MakeDataFolder(c.managersFile);
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
                GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string& error) {
                    error = "damaged file";
                    return false;
                };
                const char* argv[] = { "" };
                if (InitializeScriptingRuntime(core::string("Managed"), core::string("Managed"), 1, argv) != 1)
                    std::exit(2);
                bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                if (c.graphicsHalfFails)
                {
                    if (!started)
                        std::exit(3);
                    started = PlayerInitEngineGraphics();
                }
                const bool runtime = IsScriptingRuntimeRunning();
                // A clean-up the host asks for afterwards finds nothing left to stop.
                const bool cleaned = PlayerCleanup();
                StopJobsAndExitComparing(std::to_string(started) + (runtime ? " runtime" : " no runtime") +
                                             (HasScriptingRuntimeStopped() ? " stopped" : "") + (cleaned ? " cleaned" : " refused"),
                                         "0 no runtime stopped cleaned");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(PlayerInitializationTest, GraphicsStartLoadsTheRemainingManagersThenTellsTheDevice)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
            hooks.loadRemainingGlobalManagers = [](const char* managers, const char* assets, core::string&) {
                s_Trace += std::string("remaining:") + std::strrchr(managers, '/') + "," + std::strrchr(assets, '/') + " ";
                return true;
            };
            PlayerInitEngineNoGraphics(folder.c_str(), "/app");
            s_Trace.clear();
            const bool started = PlayerInitEngineGraphics();
            // Without a default resources file, the builtin material made at graphics start-up asks twice for the
            // error shader it cannot find.
            const std::string missingErrorShader =
                "print:The resource Internal-ErrorShader.shader could not be loaded: the builtin resources are not registered.\n";
            StopJobsAndExitComparing(std::to_string(started) + " " + s_Trace.substr(s_Trace.find("graphicsReady")),
                          "1 graphicsReady " + missingErrorShader + missingErrorShader +
                              "remaining:/globalgamemanagers,/globalgamemanagers.assets colorSpace timeShaderValues playerGraphicsReady ");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    struct RepeatedPlayerStartCase
    {
        const char* name;
        bool (*start)();
    };
}

// The start goes on past the player's empty slots as if they ran; each caller
// says once what it skipped, the device's colour space at both of its callers.
TEST_F(PlayerInitializationTest, AStartPastEmptySlotsSaysWhichStepsItSkipped)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.mountPlayerData = nullptr;
            hooks.setTimeShaderValues = nullptr;
            GetEngineServiceHooks().applyColorSpaceToDevice = nullptr;
            hooks.loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
            hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) { return true; };
            LogCapture log;
            const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app") && PlayerInitEngineGraphics();
            std::string counts = std::to_string(started);
            for (const char* step : { "Player start-up: mounting the player data", "Engine graphics start-up: the device's colour space",
                                      "Player graphics start-up: the device's colour space",
                                      "Player graphics start-up: the time shader values" })
                counts += " " + std::to_string(log.Count(std::string(step) + " is not available yet; the step is skipped."));
            StopJobsAndExitComparing(counts, "1 1 1 1 1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A start asked again once it succeeded finds the player up: the managers are
// not loaded again and what hears of the start (the managed start-up methods
// among them) hears of it once.
TEST_F(PlayerInitializationTest, AStartAskedAgainAfterItSucceededDoesNothing)
{
    static std::string s_Folder;
    const RepeatedPlayerStartCase cases[] = {
        { "without graphics", [] { return PlayerInitEngineNoGraphics(s_Folder.c_str(), "/app"); } },
        { "graphics", [] { return PlayerInitEngineGraphics(); } },
    };
    for (const RepeatedPlayerStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                TracePlayerServices();
                s_Folder = MakeDataFolder(true);
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                hooks.loadFirstGlobalManagers = [](const char*, core::string&) {
                    s_Trace += "first ";
                    return true;
                };
                hooks.loadRemainingGlobalManagers = [](const char*, const char*, core::string&) {
                    s_Trace += "remaining ";
                    return true;
                };
                const bool started = PlayerInitEngineNoGraphics(s_Folder.c_str(), "/app") && PlayerInitEngineGraphics();
                s_Trace.clear();
                const bool again = c.start();
                StopJobsAndExitComparing(std::to_string(started) + std::to_string(again) + " " + s_Trace, "11 ");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct FailedGraphicsStartCase
    {
        const char* name;
        void (*prepare)();
        std::string print;
    };

    // A linear-colour project on a Metal GPU without linear rendering; the
    // device and the settings outlive the child's exit.
    void MakeTheGpuUnsupported()
    {
        static MetalDeviceStandIn device;
        static PlayerSettings settings(MemLabelId::Default);
        settings.m_ActiveColorSpace = PlayerSettings::kLinearColorSpace;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        GetGraphicsCaps().hasLinearRendering = false;
        GetGraphicsCaps().rendererString = "Test GPU";
    }

    // A load a module queues as soon as the engine is up, before the GPU is
    // found unsupported: the loading thread runs from then on.
    void QueueALoadThenMakeTheGpuUnsupported()
    {
        struct EmptyLoad final : PreloadManagerOperation
        {
            EmptyLoad() : PreloadManagerOperation(MemLabelId::SceneLoad) {}
        };
        auto* load = VISTREL_NEW(EmptyLoad, MemLabelId::SceneLoad)();
        GetPreloadManager().AddToQueue(load);
        load->Release();
        MakeTheGpuUnsupported();
    }
}

// A graphics start that fails is said and takes the engine down as the start
// without graphics does: the caller ends the process, which must not meet the
// job, batch-delete or read threads of the engine in its exit handlers, and a
// second try is told the engine cannot start again.
TEST_F(PlayerInitializationTest, AFailedGraphicsStartSaysWhyAndStopsTheEngine)
{
    const FailedGraphicsStartCase cases[] = {
        { "unsupported GPU", &MakeTheGpuUnsupported,
          "print:PlayerInitEngineGraphics: GPU not supported; Your GPU (Test GPU) or driver doesn't support linear rendering\n" },
        { "a load queued, then an unsupported GPU", &QueueALoadThenMakeTheGpuUnsupported,
          "print:PlayerInitEngineGraphics: GPU not supported; Your GPU (Test GPU) or driver doesn't support linear rendering\n" },
        { "damaged remaining managers",
          [] {
              GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string& error) {
                  error = "damaged file";
                  return false;
              };
          },
          "print:PlayerInitEngineGraphics: damaged file\n" },
    };
    for (const FailedGraphicsStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string folder = TracedPlayerWithLoadingManagers();
                if (kThreadSanitizerBuild)
                    std::thread([] {}).join();
                const size_t before = ThreadsSettledAt(0);
                if (!PlayerInitEngineNoGraphics(folder.c_str(), "/app"))
                    std::exit(2);
                c.prepare();
                const bool started = PlayerInitEngineGraphics();
                const size_t after = ThreadsSettledAt(before);
                const bool said = s_Trace.find(c.print) != std::string::npos;
                s_Trace.clear();
                const bool again = PlayerInitEngineGraphics();
                const bool engineAgain = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                StopJobsAndExitComparing(std::to_string(started) + (said ? " said" : " silent") + " threads +" +
                                             std::to_string(after - before) + (IsEngineInitialized() ? " engine" : "") +
                                             " again " + std::to_string(again) + std::to_string(engineAgain) + " " + s_Trace,
                                         "0 said threads +0 again 00 "
                                         "print:PlayerInitEngineGraphics: the engine is not started\n"
                                         "print:The engine cannot start again in a process that shut it down\n"
                                         "print:PlayerInitEngineNoGraphics: InitializeEngine failed\n");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct MissingManagerLoaderCase
    {
        const char* name;
        bool withFirstLoader;
        std::string print;
    };
}

// Without a loader in its slot the global managers are not read: the start
// says so and fails instead of running on without the project's settings.
TEST_F(PlayerInitializationTest, AStartWithoutAManagerLoaderSaysSoAndFails)
{
    const MissingManagerLoaderCase cases[] = {
        { "first managers", false, "print:PlayerInitEngineNoGraphics settings: no loader of the global managers is installed\n" },
        { "remaining managers", true, "print:PlayerInitEngineGraphics: no loader of the global managers is installed\n" },
    };
    for (const MissingManagerLoaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                TracePlayerServices();
                const std::string folder = MakeDataFolder(true);
                if (c.withFirstLoader)
                    GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
                const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app") && PlayerInitEngineGraphics();
                const bool said = s_Trace.find(c.print) != std::string::npos;
                StopJobsAndExitComparing(std::to_string(started) + (said ? " said" : " silent") +
                                             (IsEngineInitialized() ? " engine" : ""),
                                         "0 said");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Before the engine started there is no data folder: a graphics start then
// would read "globalgamemanagers" from the working directory and bring the
// graphics half up over an engine that is not there, so it is refused.
TEST_F(PlayerInitializationTest, AGraphicsStartBeforeTheEngineStartIsRefused)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            TracePlayerServices();
            GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char* managers, const char*, core::string&) {
                s_Trace += std::string("remaining:") + managers + " ";
                return true;
            };
            const bool started = PlayerInitEngineGraphics();
            StopJobsAndExitComparing(std::to_string(started) + (IsEngineGraphicsInitialized() ? " graphics " : " ") + s_Trace,
                                     "0 print:PlayerInitEngineGraphics: the engine is not started\n");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    // Where a quit comes from during the start.
    enum QuitPoint
    {
        kNoQuit,
        kQuitFromClassStart,
        kQuitFromClassGraphicsStart,
    };
    QuitPoint g_QuitFrom = kNoQuit;

    void QuitFromClassStart()
    {
        if (g_QuitFrom == kQuitFromClassStart)
            PlayerCleanup();
    }
    void QuitFromClassGraphicsStart()
    {
        if (g_QuitFrom == kQuitFromClassGraphicsStart)
            PlayerCleanup();
    }

    // A class whose start-up callbacks may quit the player.
    class QuittingAtStartObject : public Object
    {
        VISTREL_CLASS(QuittingAtStartObject, Object)
    public:
        explicit QuittingAtStartObject(MemLabelId label) : Object(label) {}
    };

    void QuitNow()
    {
        PlayerCleanup();
    }

    // Every service the start goes on with must still be up.
    void RequireTheServicesUp()
    {
        if (!IsJobSystemCreated() || GetAsyncReadManager() == nullptr || HasScriptingRuntimeStopped())
            std::exit(4);
    }

    // The developer's pause before a start step; the host may quit while it shows.
    void QuitDuringTheDebuggerWait(const char* option)
    {
        GetBootConfigData().Set(option, std::strlen(option), "true", 4);
        SetBlockingDebugMessage([](const char*) { QuitNow(); });
    }

    struct QuitDuringStartCase
    {
        const char* name;
        void (*install)();
        bool withGraphics;
    };
}

VISTREL_IMPLEMENT_CLASS(QuittingAtStartObject, 902610,
                        { .initialize = &QuitFromClassStart, .postInitialize = &QuitFromClassGraphicsStart });

// A quit heard while a start half runs (from its modules' or classes'
// start-up, or its callbacks) takes the player down: the start must not then
// answer that it succeeded, nor go on over the services the quit stopped.
TEST_F(PlayerInitializationTest, AStartTheyQuitDuringIsNotReportedAsStarted)
{
    const QuitDuringStartCase cases[] = {
        { "without graphics", [] { GetGlobalCallbacks().initializedEngineNoGraphics.Register(&QuitNow); }, false },
        { "graphics", [] { GetGlobalCallbacks().playerInitializedEngineGraphics.Register(&QuitNow); }, true },
        { "the engine's graphics", [] { GetGlobalCallbacks().initializedEngineGraphics.Register(&QuitNow); }, true },
        { "a module's start-up", [] { GetModuleRegistry().initializeCallbacks.Register(&QuitNow); }, false },
        { "a class's start-up", [] { g_QuitFrom = kQuitFromClassStart; }, false },
        { "a class's graphics start-up", [] { g_QuitFrom = kQuitFromClassGraphicsStart; }, true },
        { "loading the first managers", [] {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) {
                  PlayerCleanup();
                  RequireTheServicesUp();
                  return true;
              };
          }, false },
        { "the native debugger wait", [] { QuitDuringTheDebuggerWait("wait-for-native-debugger"); }, false },
        { "the managed debugger wait", [] { QuitDuringTheDebuggerWait("wait-for-managed-debugger"); }, true },
    };
    for (const QuitDuringStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                TracePlayerServices();
                const std::string folder = MakeDataFolder(true);
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) {
                    RequireTheServicesUp();
                    return true;
                };
                // Managers loaded after the quit would go into an engine that is gone.
                GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) {
                    if (!IsEngineInitialized())
                        std::exit(3);
                    RequireTheServicesUp();
                    return true;
                };
                c.install();
                // The answer of the half the quit came in.
                bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                if (c.withGraphics)
                {
                    if (!started)
                        std::exit(2);
                    started = PlayerInitEngineGraphics();
                }
                StopJobsAndExitComparing(std::to_string(started) + (IsEngineInitialized() ? " engine" : " down") +
                                             (IsEngineGraphicsInitialized() ? " graphics" : "") + PlayerServicesUp(),
                                         "0 down[]");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A quit held until the start's end that the assets then refuse is refused
// as any other: the player starts and runs on.
TEST_F(PlayerInitializationTest, AQuitDuringTheStartThatTheAssetsRefuseLetsTheStartGoOn)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
            GetPlayerServiceHooks().unloadAllAssets = [] { return false; };
            GetModuleRegistry().initializeCallbacks.Register(&QuitNow);
            const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
            StopJobsAndExitComparing(std::to_string(started) + (IsEngineInitialized() ? " engine" : " down") +
                                         PlayerServicesUp() + " pause " + std::to_string(GetPlayerPause()),
                                     "1 engine[asyncRead,scripting] pause 0");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    struct QuitBeforeSceneLoadCase
    {
        const char* name;
        void (*install)();
        void (*load)();
    };
}

// A callback that hears the first scene is about to load (or load again) may
// quit the player: the scene must not then start loading into the engine that
// just went.
TEST_F(PlayerInitializationTest, AQuitJustBeforeTheFirstSceneLoadsLoadsNoScene)
{
    const QuitBeforeSceneLoadCase cases[] = {
        { "the first start", [] { GetGlobalCallbacks().beforeFirstSceneLoad.Register(&QuitNow); }, &PlayerStartFirstScene },
        { "a reload",
          [] {
              GetPlayerServiceHooks().resetSceneManager = [] {};
              GetPlayerServiceHooks().runSceneReloadCallbacks = &QuitNow;
          },
          [] { PlayerReloadFirstScene(0); } },
        { "a reload whose scene reset quits",
          [] {
              GetPlayerServiceHooks().resetSceneManager = &QuitNow;
              GetPlayerServiceHooks().runSceneReloadCallbacks = TRACE("reloadCallbacks");
          },
          [] { PlayerReloadFirstScene(0); } },
    };
    for (const QuitBeforeSceneLoadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
                    s_Trace += IsEngineInitialized() ? "load " : "load(engine down) ";
                    return nullptr;
                };
                c.install();
                s_Trace.clear();
                c.load();
                StopJobsAndExitComparing(s_Trace + (IsEngineInitialized() ? "engine" : "down") + PlayerServicesUp(),
                                         "beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
                                         "~engine[asyncRead,scripting] down[]");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct CleanupBeforeSceneLoadCase
    {
        const char* name;
        // Takes the player down; false when it did not.
        bool (*takeDown)(const std::string& folder);
        // Why the engine start asked afterwards is refused.
        const char* restartRefusal = "The engine cannot start again in a process that shut it down";
    };

    bool StartThePlayer(const std::string& folder)
    {
        GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
        return PlayerInitEngineNoGraphics(folder.c_str(), "/app");
    }

    // The engine's shutdown stops part way.
    void ThrowFromAModuleCleanup()
    {
        GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); });
    }

    bool ThrewAndTookTheEngineDown(bool (*run)(const std::string& folder), const std::string& folder)
    {
        try
        {
            run(folder);
        }
        catch (const std::runtime_error&)
        {
            return !IsEngineInitialized();
        }
        return false;
    }
}

// After a clean-up or a failed start the scene system is gone with the engine,
// also when a step of the engine's shutdown threw: a first-scene start, load or
// reload says so and runs none of the scene steps, and the start does not say it is up.
TEST_F(PlayerInitializationTest, TheFirstSceneDoesNotLoadAfterACleanup)
{
    const CleanupBeforeSceneLoadCase cases[] = {
        { "a clean-up", [](const std::string& folder) { return StartThePlayer(folder) && PlayerCleanup(); } },
        { "a clean-up whose engine shutdown threw",
          [](const std::string& folder) {
              if (!StartThePlayer(folder))
                  return false;
              ThrowFromAModuleCleanup();
              return ThrewAndTookTheEngineDown([](const std::string&) { return PlayerCleanup(); }, folder);
          } },
        { "a failed start whose engine shutdown threw",
          [](const std::string& folder) {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                  error = "slot 10 holds the wrong class";
                  return false;
              };
              ThrowFromAModuleCleanup();
              return ThrewAndTookTheEngineDown(
                  [](const std::string& start) { return PlayerInitEngineNoGraphics(start.c_str(), "/app"); }, folder);
          } },
        { "a clean-up after an engine start that threw part way",
          [](const std::string& folder) {
              GetModuleRegistry().initializeCallbacks.Register(+[] { throw std::runtime_error("damaged"); });
              try
              {
                  StartThePlayer(folder);
              }
              catch (const std::runtime_error&)
              {
                  return PlayerCleanup();
              }
              return false;
          },
          "The engine cannot start again after its start failed part way" },
    };
    for (const CleanupBeforeSceneLoadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                const std::string folder = MakeDataFolder(true);
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                hooks.loadFirstScene = [](bool) -> AsyncOperation* {
                    s_Trace += "load ";
                    return nullptr;
                };
                hooks.resetSceneManager = TRACE("reset");
                hooks.runSceneReloadCallbacks = TRACE("reloadCallbacks");
                GetGlobalCallbacks().beforeFirstSceneLoad.Register(TRACE("before"));
                if (!c.takeDown(folder))
                    std::exit(2);
                s_Trace.clear();
                PlayerStartFirstScene();
                s_Trace += PlayerLoadFirstScene(true) ? "1 " : "0 ";
                s_Trace += PlayerLoadFirstScene(false) ? "1 " : "0 ";
                s_Trace += PlayerReloadFirstScene(0) ? "1 " : "0 ";
                s_Trace += PlayerInitEngineNoGraphics(folder.c_str(), "/app") ? "started" : "refused";
                const std::string said = "print:The first scene cannot load: the player was cleaned up\n";
                const std::string engineDown =
                    std::string("print:") + c.restartRefusal + "\nprint:PlayerInitEngineNoGraphics: InitializeEngine failed\n";
                StopJobsAndExitComparing(s_Trace, said + said + "0 " + said + "0 " + said + "0 " + engineDown + "refused");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    std::string g_NestedFolder;
    // What a start asked from inside the start printed, and its answer.
    std::string g_NestedStart;

    void NoteNestedStart(bool (*start)())
    {
        const size_t from = s_Trace.size();
        const bool started = start();
        g_NestedStart = s_Trace.substr(from) + (started ? "started" : "refused");
    }
    void StartAgain()
    {
        NoteNestedStart([] { return PlayerInitEngineNoGraphics(g_NestedFolder.c_str(), "/app"); });
    }
    void StartGraphicsAgain()
    {
        NoteNestedStart(&PlayerInitEngineGraphics);
    }

    struct NestedStartCase
    {
        const char* name;
        void (*install)();
        bool withGraphics;
        const char* expected;
    };
}

// A start half asked again from one of its own steps would run the engine's
// start inside itself; it is refused and the start under way goes on.
TEST_F(PlayerInitializationTest, AStartAskedDuringTheStartIsRefused)
{
    const NestedStartCase cases[] = {
        { "without graphics", [] { GetModuleRegistry().initializeCallbacks.Register(&StartAgain); }, false,
          "1 print:PlayerInitEngineNoGraphics: the player is starting already\nrefused" },
        { "graphics", [] { GetGlobalCallbacks().initializedEngineGraphics.Register(&StartGraphicsAgain); }, true,
          "1 print:PlayerInitEngineGraphics: the player is starting already\nrefused" },
    };
    for (const NestedStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                TracePlayerServices();
                g_NestedFolder = MakeDataFolder(true);
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) { return true; };
                GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) { return true; };
                c.install();
                bool started = PlayerInitEngineNoGraphics(g_NestedFolder.c_str(), "/app");
                if (c.withGraphics && started)
                    started = PlayerInitEngineGraphics();
                StopJobsAndExitComparing(std::to_string(started) + " " + g_NestedStart, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(PlayerInitializationTest, CleanupPausesUnloadsAndTakesTheServicesDown)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            InitializeEngine();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            hooks.unloadAllAssets = [] {
                s_Trace += "unload(pause " + std::to_string(GetPlayerPause()) + ") ";
                return false;
            };
            const bool refused = PlayerCleanup();
            if (refused || GetPlayerPause() != kPlayerRunning || !IsJobSystemCreated())
                std::exit(2);
            hooks.unloadAllAssets = [] { return true; };
            s_Trace.clear();
            const bool cleaned = PlayerCleanup();
            if (!cleaned || IsJobSystemCreated())
                std::exit(3);
            // The world's clean-up says that the current shader state has nothing that resets it.
            ExitComparing(s_Trace + "stopped" + PlayerServicesUp(),
                          "beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
                          "~engine[asyncRead,scripting] stopped[]");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    enum class CleanupRefusal
    {
        kUnloadAnswersNo,
        kUnloadThrows,
        // The assets unload, then a callback told of the engine's coming shutdown throws.
        kCallbackThrows,
    };

    struct RefusedCleanupCase
    {
        PlayerPauseState before;
        CleanupRefusal refusal;
        std::string expected;
    };
}

// A clean-up the assets refuse (or whose unload or shutdown callback throws)
// puts back the pause it found: a player the host paused before stays paused,
// and its devices hear no resume.
TEST_F(PlayerInitializationTest, ARefusedCleanupKeepsThePauseItFound)
{
    using enum CleanupRefusal;
    const RefusedCleanupCase cases[] = {
        { kPlayerRunning, kUnloadAnswersNo, "devices(1) unload devices(0) state 0 engine" },
        { kPlayerPausing, kUnloadAnswersNo, "unload state 1 engine" },
        { kPlayerPaused, kUnloadAnswersNo, "unload state 2 engine" },
        { kPlayerRunning, kUnloadThrows, "devices(1) unload devices(0) threw state 0 engine" },
        { kPlayerPaused, kUnloadThrows, "unload threw state 2 engine" },
        { kPlayerRunning, kCallbackThrows, "devices(1) unload beforeCleanup devices(0) threw state 0 engine" },
        { kPlayerPaused, kCallbackThrows, "unload beforeCleanup threw state 2 engine" },
    };
    for (const RefusedCleanupCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.before) + " refused as " + std::to_string(int(c.refusal)));
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                if (c.before == kPlayerPaused)
                    SetPlayerPause(kPlayerPausing, false);
                SetPlayerPause(c.before, false);
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                TraceDevicePauses();
                static CleanupRefusal s_Refusal = c.refusal;
                hooks.unloadAllAssets = [] {
                    s_Trace += "unload ";
                    if (s_Refusal == CleanupRefusal::kUnloadThrows)
                        throw std::runtime_error("busy");
                    return s_Refusal == CleanupRefusal::kCallbackThrows;
                };
                GetGlobalCallbacks().beforeCleanupEngine.Register(+[] {
                    if (s_Refusal == CleanupRefusal::kCallbackThrows)
                        throw std::runtime_error("stuck");
                });
                s_Trace.clear();
                try
                {
                    if (PlayerCleanup())
                        std::exit(2);
                }
                catch (const std::runtime_error&)
                {
                    s_Trace += "threw ";
                }
                StopJobsAndExitComparing(TraceWithPlayerState(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A device that fails to resume as a clean-up whose unload threw puts the pause
// back must not hide the unload's throw, which says why the engine runs on.
TEST_F(PlayerInitializationTest, ADeviceThatFailsToResumeLeavesTheUnloadsThrow)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            InitializeEngine();
            GetPlayerServiceHooks().unloadAllAssets = []() -> bool { throw std::runtime_error("busy"); };
            GetPlayerServiceHooks().pauseAudio = [](bool paused) {
                if (!paused)
                    throw std::runtime_error("audio device lost");
            };
            std::string heard = "nothing";
            try
            {
                PlayerCleanup();
            }
            catch (const std::runtime_error& error)
            {
                heard = error.what();
            }
            const std::string state = heard + (IsEngineInitialized() ? " engine" : " down");
            GetPlayerServiceHooks().unloadAllAssets = [] { return true; };
            GetPlayerServiceHooks().pauseAudio = [](bool) {};
            PlayerCleanup();
            StopJobsAndExitComparing(state, "busy engine");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    void QuitOnPause(bool paused)
    {
        if (paused)
            PlayerCleanup();
    }

    void QuitOnResume(bool paused)
    {
        if (!paused)
            PlayerCleanup();
    }

    struct QuitOnPauseCase
    {
        const char* name;
        // The host quits as it hears this change.
        PlayerPauseState heard;
        bool (*unload)();
        std::string expected;
    };

    // In a child: the player makes the case's change with `listener` listening,
    // and the clean-up's unload answers as the case says.
    void ExpectTraceOfAPauseChange(const QuitOnPauseCase& c, void (*listener)(bool))
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                TraceDevicePauses();
                static bool (*s_Unload)() = c.unload;
                GetPlayerServiceHooks().unloadAllAssets = [] {
                    s_Trace += "unload ";
                    return s_Unload();
                };
                if (c.heard == kPlayerRunning)
                    SetPlayerPause(kPlayerPaused, false);
                GetGlobalCallbacks().playerPauseChanged.Register(listener);
                s_Trace.clear();
                SetPlayerPause(c.heard, true);
                GetGlobalCallbacks().playerPauseChanged.Unregister(listener);
                StopJobsAndExitComparing(TraceWithPlayerState(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A host that quits as it hears the player pause: a clean-up the assets refuse
// leaves the player it paused paused, its devices hearing no resume; one they
// allow takes the engine down, the pause told to the end. One that quits as it
// hears the player resume has the clean-up's pause reach the devices before
// the unload, and nothing told after the engine went.
TEST_F(PlayerInitializationTest, ACleanupAskedByAPauseListenerKeepsThatPause)
{
    const QuitOnPauseCase cases[] = {
        { "pause, refused", kPlayerPaused, [] { return false; }, "devices(1) unload state 2 engine" },
        { "pause, allowed", kPlayerPaused, [] { return true; },
          "devices(1) unload beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
        { "resume, refused", kPlayerRunning, [] { return false; }, "devices(0) devices(1) unload devices(0) state 0 engine" },
        { "resume, allowed", kPlayerRunning, [] { return true; },
          "devices(0) devices(1) unload beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
    };
    for (const QuitOnPauseCase& c : cases)
        ExpectTraceOfAPauseChange(c, c.heard == kPlayerPaused ? &QuitOnPause : &QuitOnResume);
}

// A device whose pause (or resume) makes the host quit: the clean-up keeps
// the change under way as one a listener's quit does. Its own pause tells only
// the devices still otherwise, before the unload, and none hears the same
// twice; after the engine went no device hears more. An unload that throws
// through the device's hook leaves the pause as it was, every device told it
// last, the one that quit among them.
TEST_F(PlayerInitializationTest, ACleanupAskedByADevicesPauseTellsEachDeviceOnce)
{
    const std::string down = "beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
                             "~engine[asyncRead,scripting] ";
    const auto throws = []() -> bool { throw std::runtime_error("unload"); };
    const QuitOnPauseCase cases[] = {
        { "pause, allowed", kPlayerPaused, [] { return true; }, "xr(1) devices(1) unload " + down + "state 2 down" },
        { "pause, refused", kPlayerPaused, [] { return false; }, "xr(1) devices(1) unload state 2 engine" },
        { "pause, throws", kPlayerPaused, throws, "xr(1) devices(1) unload xr(0) devices(0) threw state 0 engine" },
        { "resume, allowed", kPlayerRunning, [] { return true; }, "xr(0) xr(1) unload " + down + "state 2 down" },
        { "resume, refused", kPlayerRunning, [] { return false; }, "xr(0) xr(1) unload xr(0) devices(0) state 0 engine" },
        { "resume, throws", kPlayerRunning, throws,
          "xr(0) xr(1) unload xr(0) devices(0) xr(1) devices(1) threw state 2 engine" },
    };
    for (const QuitOnPauseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                TraceDevicePauses();
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                static bool (*s_Unload)() = c.unload;
                hooks.unloadAllAssets = [] {
                    s_Trace += "unload ";
                    return s_Unload();
                };
                if (c.heard == kPlayerRunning)
                    SetPlayerPause(kPlayerPaused, false);
                hooks.pauseXRDevice = [](bool paused) {
                    s_Trace += "xr(" + std::to_string(paused) + ") ";
                    static bool s_Quit = false;
                    if (!std::exchange(s_Quit, true))
                        PlayerCleanup();
                };
                s_Trace.clear();
                try
                {
                    SetPlayerPause(c.heard, true);
                }
                catch (const std::runtime_error&)
                {
                    s_Trace += "threw ";
                }
                StopJobsAndExitComparing(TraceWithPlayerState(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    // Heard once: asks the opposite change, then quits.
    void AskBackThenQuit(bool paused)
    {
        static bool s_Asked = false;
        if (std::exchange(s_Asked, true))
            return;
        SetPlayerPause(paused ? kPlayerRunning : kPlayerPaused, true);
        PlayerCleanup();
    }
}

// A listener that asks a change and then quits: a clean-up the assets refuse
// leaves that change to follow; one they allow takes the engine down with the
// devices paused, and the change is not told after the engine went.
TEST_F(PlayerInitializationTest, AChangeAskedBeforeAListenersQuitFollowsOnlyWhileTheEngineRuns)
{
    const QuitOnPauseCase cases[] = {
        { "pause, refused", kPlayerPaused, [] { return false; }, "devices(1) unload devices(0) state 0 engine" },
        { "pause, allowed", kPlayerPaused, [] { return true; },
          "devices(1) unload beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
        { "resume, refused", kPlayerRunning, [] { return false; }, "devices(0) devices(1) unload devices(0) devices(1) state 2 engine" },
        { "resume, allowed", kPlayerRunning, [] { return true; },
          "devices(0) devices(1) unload beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
    };
    for (const QuitOnPauseCase& c : cases)
        ExpectTraceOfAPauseChange(c, &AskBackThenQuit);
}

// A listener told of the pause after another quit asks the player to resume:
// the engine went under it, so the devices hear no resume.
TEST_F(PlayerInitializationTest, AChangeAskedAfterAListenersQuitIsNotTold)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            InitializeEngine();
            TraceDevicePauses();
            const auto askResume = [](bool paused) {
                if (paused)
                    SetPlayerPause(kPlayerRunning, true);
            };
            GetGlobalCallbacks().playerPauseChanged.Register(&QuitOnPause);
            GetGlobalCallbacks().playerPauseChanged.Register(askResume);
            s_Trace.clear();
            SetPlayerPause(kPlayerPaused, true);
            StopJobsAndExitComparing(TraceWithPlayerState(), "devices(1) beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
                                     "~engine[asyncRead,scripting] state 2 down");
        },
        ::testing::ExitedWithCode(0), "");
}

// The same for a change of the other kind: a pause listener that asks the focus,
// or a focus receiver that asks a resume, once the engine went under them.
TEST_F(PlayerInitializationTest, AChangeOfTheOtherKindAskedAfterAListenersQuitIsNotTold)
{
    const std::pair<void (*)(), std::string> cases[] = {
        { [] {
             GetGlobalCallbacks().playerPauseChanged.Register(&QuitOnPause);
             GetGlobalCallbacks().playerPauseChanged.Register([](bool) { SetPlayerFocus(false, false); });
             SetPlayerPause(kPlayerPaused, true);
         },
          "devices(1) beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
        { [] {
             GetPlayerServiceHooks().invokeFocusChanged = [](bool) {
                 PlayerCleanup();
                 SetPlayerPause(kPlayerRunning, true);
             };
             SetPlayerFocus(false, false);
         },
          "screen(0) devices(1) beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] state 2 down" },
    };
    for (const auto& [change, expected] : cases)
    {
        SCOPED_TRACE(expected);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                SetManagerInContext(ManagerContext::kBuildSettings, NewObject<BuildSettings>());
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                hooks.pauseAudio = [](bool paused) { s_Trace += "devices(" + std::to_string(paused) + ") "; };
                hooks.focusScreen = [](bool focus) { s_Trace += "screen(" + std::to_string(focus) + ") "; };
                s_Trace.clear();
                change();
                StopJobsAndExitComparing(TraceWithPlayerState(), expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct ChangeDuringCleanupCase
    {
        const char* name;
        // Asked by the unload step of a quit the host makes itself, or by
        // a step of the engine's shutdown that follows it.
        void (*ask)();
        bool unloadAllows;
        bool duringShutdown;
        std::string expected;
        // The unload throws once it asked, leaving the engine running as a refusal does.
        bool unloadThrows = false;
    };
}

// A change asked during a quit no listener made waits for the clean-up as one
// asked during a listener's quit: a refused (or thrown) clean-up lets it follow, and one
// allowed takes the engine down with the devices paused and nothing told after,
// also when the engine's own shutdown asks it.
TEST_F(PlayerInitializationTest, AChangeAskedDuringTheHostsQuitFollowsOnlyWhileTheEngineRuns)
{
    const std::string down = "beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
                             "~engine[asyncRead,scripting] ";
    const ChangeDuringCleanupCase cases[] = {
        { "resume, allowed", [] { SetPlayerPause(kPlayerRunning, true); }, true, false, "devices(1) unload " + down + "state 2 down" },
        { "pause, refused", [] { SetPlayerPause(kPlayerPaused, true); }, false, false,
          "devices(1) unload devices(0) devices(1) state 2 engine" },
        { "focus, allowed", [] { SetPlayerFocus(false, false); }, true, false, "devices(1) unload " + down + "state 2 down" },
        { "focus, refused", [] { SetPlayerFocus(false, false); }, false, false,
          "devices(1) unload devices(0) screen(0) state 0 engine" },
        { "resume, in the shutdown", [] { SetPlayerPause(kPlayerRunning, true); }, true, true,
          "devices(1) unload " + down + "state 2 down" },
        { "focus, in the shutdown", [] { SetPlayerFocus(false, false); }, true, true, "devices(1) unload " + down + "state 2 down" },
        { "pause, unload throws", [] { SetPlayerPause(kPlayerPaused, true); }, false, false,
          "devices(1) unload devices(0) devices(1) threw state 2 engine", true },
        { "focus, unload throws", [] { SetPlayerFocus(false, false); }, false, false,
          "devices(1) unload devices(0) screen(0) threw state 0 engine", true },
    };
    for (const ChangeDuringCleanupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                SetManagerInContext(ManagerContext::kBuildSettings, NewObject<BuildSettings>());
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                TraceDevicePauses();
                hooks.focusScreen = [](bool focus) { s_Trace += "screen(" + std::to_string(focus) + ") "; };
                hooks.invokeFocusChanged = [](bool) {};
                static const ChangeDuringCleanupCase* s_Case = &c;
                hooks.unloadAllAssets = [] {
                    s_Trace += "unload ";
                    if (!s_Case->duringShutdown)
                        s_Case->ask();
                    if (s_Case->unloadThrows)
                        throw std::runtime_error("busy");
                    return s_Case->unloadAllows;
                };
                GetEngineServiceHooks().releaseRenderingBuffers = [] {
                    if (s_Case->duringShutdown)
                        s_Case->ask();
                };
                s_Trace.clear();
                try
                {
                    PlayerCleanup();
                }
                catch (const std::runtime_error&)
                {
                    s_Trace += "threw ";
                }
                StopJobsAndExitComparing(TraceWithPlayerState(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The change that follows a refused clean-up comes after it: a listener that
// quits as it hears it has its clean-up run, here allowed.
TEST_F(PlayerInitializationTest, AQuitAsTheChangeAfterARefusedCleanupFollowsRuns)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            InitializeEngine();
            PlayerServiceHooks& hooks = GetPlayerServiceHooks();
            TraceDevicePauses();
            hooks.unloadAllAssets = [] {
                static bool s_Refused = false;
                s_Trace += "unload ";
                if (std::exchange(s_Refused, true))
                    return true;
                SetPlayerPause(kPlayerPaused, true);
                return false;
            };
            GetGlobalCallbacks().playerPauseChanged.Register(&QuitOnPause);
            s_Trace.clear();
            PlayerCleanup();
            StopJobsAndExitComparing(TraceWithPlayerState(), "devices(1) unload devices(0) devices(1) unload beforeCleanup print:World clean-up kept the current "
                                     "shader state: nothing resets it yet\n~engine[asyncRead,scripting] state 2 down");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    // Heard once: asks the opposite focus, then quits.
    void AskFocusBackThenQuit(bool focus)
    {
        static bool s_Asked = false;
        if (std::exchange(s_Asked, true))
            return;
        SetPlayerFocus(!focus, false);
        PlayerCleanup();
    }
}

// The same for the focus: a focus asked before a receiver's quit reaches the
// screen while the engine runs on, never after it went.
TEST_F(PlayerInitializationTest, AFocusAskedBeforeAReceiversQuitFollowsOnlyWhileTheEngineRuns)
{
    const std::pair<bool (*)(), std::string> cases[] = {
        { [] { return false; }, "screen(0) unload screen(1) engine" },
        { [] { return true; },
          "screen(0) unload beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] down" },
    };
    for (const auto& [unload, expected] : cases)
    {
        SCOPED_TRACE(expected);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                SetManagerInContext(ManagerContext::kBuildSettings, NewObject<BuildSettings>());
                PlayerServiceHooks& hooks = GetPlayerServiceHooks();
                hooks.focusScreen = [](bool focus) { s_Trace += "screen(" + std::to_string(focus) + ") "; };
                static bool (*s_Unload)() = unload;
                hooks.unloadAllAssets = [] {
                    s_Trace += "unload ";
                    return s_Unload();
                };
                SetPlayerFocus(true, true);
                hooks.invokeFocusChanged = &AskFocusBackThenQuit;
                s_Trace.clear();
                SetPlayerFocus(false, false);
                StopJobsAndExitComparing(s_Trace + (IsEngineInitialized() ? "engine" : "down"), expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct ThrowingStepCase
    {
        const char* name;
        void (*install)();
        // Runs the start or clean-up whose step throws.
        void (*run)(const std::string& folder);
    };
}

// A step of a start or a clean-up that throws (a host's callback, a loader)
// must not leave the player thinking one is still under way: a later clean-up
// runs and takes the engine down, and no thread the engine started runs on.
TEST_F(PlayerInitializationTest, ACleanupAfterAStepThatThrewTakesThePlayerDown)
{
    const ThrowingStepCase cases[] = {
        { "the start's manager load",
          [] {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool {
                  throw std::runtime_error("damaged");
              };
          },
          [](const std::string& folder) { PlayerInitEngineNoGraphics(folder.c_str(), "/app"); } },
        { "a failed start's tear-down",
          [] {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                  error = "slot 10 holds the wrong class";
                  return false;
              };
              GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); });
          },
          [](const std::string& folder) { PlayerInitEngineNoGraphics(folder.c_str(), "/app"); } },
        { "the engine's start, part way",
          [] { GetModuleRegistry().initializeCallbacks.Register(+[] { throw std::runtime_error("damaged"); }); },
          [](const std::string& folder) { PlayerInitEngineNoGraphics(folder.c_str(), "/app"); } },
        { "the clean-up's unload",
          [] { GetPlayerServiceHooks().unloadAllAssets = []() -> bool { throw std::runtime_error("busy"); }; },
          [](const std::string&) {
              InitializeEngine();
              PlayerCleanup();
          } },
    };
    for (const ThrowingStepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                const std::string folder = MakeDataFolder(true);
                c.install();
                bool threw = false;
                try
                {
                    c.run(folder);
                }
                catch (const std::runtime_error&)
                {
                    threw = true;
                }
                GetPlayerServiceHooks().unloadAllAssets = [] { return true; };
                s_Trace.clear();
                const bool cleaned = PlayerCleanup();
                StopJobsAndExitComparing(std::string(threw ? "threw " : "") + (cleaned ? "cleaned" : "refused") +
                                             (IsEngineInitialized() ? " engine" : " down") + PlayerServicesUp() +
                                             (BatchDeleteThreadRuns() ? " batchDelete" : ""),
                                         "threw cleaned down[]");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A step of the engine's shutdown that throws (a module's clean-up) must not
// leave the player's own services running: the throw may end the process, and
// their threads would run on into its exit handlers.
TEST_F(PlayerInitializationTest, AnEngineShutdownThatThrowsStillStopsThePlayersServices)
{
    const ThrowingStepCase cases[] = {
        { "a clean-up",
          [] { GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); }); },
          [](const std::string& folder) {
              if (PlayerInitEngineNoGraphics(folder.c_str(), "/app"))
                  PlayerCleanup();
          } },
        { "a failed start's tear-down",
          [] {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                  error = "slot 10 holds the wrong class";
                  return false;
              };
              GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); });
          },
          [](const std::string& folder) { PlayerInitEngineNoGraphics(folder.c_str(), "/app"); } },
    };
    for (const ThrowingStepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string folder = TracedPlayerWithLoadingManagers();
                c.install();
                bool threw = false;
                try
                {
                    c.run(folder);
                }
                catch (const std::runtime_error&)
                {
                    threw = true;
                }
                const std::string state = std::string(threw ? "threw" : "returned") + (IsEngineInitialized() ? " engine" : " down") +
                                          PlayerServicesUp() + (BatchDeleteThreadRuns() ? " batchDelete" : "") +
                                          (IsJobSystemCreated() ? " jobs" : "");
                StopJobsAndExitComparing(state, "threw down[]");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    GfxDeviceClient* s_RenderingClient = nullptr;
}

// The render thread goes in the engine's shutdown before the job system, the
// batch-delete thread and the managed runtime it may use: when a step before it
// threw, it must not outlive them as they stop after the throw.
TEST_F(PlayerInitializationTest, AnEngineShutdownThatThrowsStopsTheRenderThreadBeforeTheServices)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            SetGfxThreadingMode(kGfxThreadingModeClientThreaded);
            GfxDevice* device = CreateGfxDeviceForType(kGfxRendererMetal, 0);
            if (device == nullptr || device == GetRealGfxDevice())
                std::exit(2);
            SetGfxDevice(device);
            s_RenderingClient = static_cast<GfxDeviceClient*>(device);
            InitializeEngine();
            GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); });
            std::string state = "returned";
            try
            {
                PlayerCleanup();
            }
            catch (const std::runtime_error&)
            {
                state = "threw";
            }
            state += std::string(s_RenderingClient->GetWorker().IsThreadRunning() ? " renderThread" : "") +
                     (IsJobSystemCreated() ? " jobs" : "");
            DestroyGfxDevice();
            StopJobsAndExitComparing(state, "threw");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    [[noreturn]] void QuitThenThrow()
    {
        PlayerCleanup();
        throw std::runtime_error("damaged");
    }
}

// A quit heard during a start step that then throws was held for that step and
// is not asked again: the start going takes the player down with it.
TEST_F(PlayerInitializationTest, AQuitHeldByAStartStepThatThrewTakesThePlayerDown)
{
    const ThrowingStepCase cases[] = {
        { "the engine start's manager load",
          [] {
              GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool { QuitThenThrow(); };
          },
          [](const std::string& folder) { PlayerInitEngineNoGraphics(folder.c_str(), "/app"); } },
        { "a listener of the engine's graphics",
          [] { GetGlobalCallbacks().initializedEngineGraphics.Register(&QuitThenThrow); },
          [](const std::string& folder) {
              if (PlayerInitEngineNoGraphics(folder.c_str(), "/app"))
                  PlayerInitEngineGraphics();
          } },
        { "the graphics start's manager load",
          [] {
              GetPlayerServiceHooks().loadRemainingGlobalManagers = [](const char*, const char*, core::string&) -> bool {
                  QuitThenThrow();
              };
          },
          [](const std::string& folder) {
              if (PlayerInitEngineNoGraphics(folder.c_str(), "/app"))
                  PlayerInitEngineGraphics();
          } },
    };
    for (const ThrowingStepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string folder = TracedPlayerWithLoadingManagers();
                c.install();
                bool threw = false;
                try
                {
                    c.run(folder);
                }
                catch (const std::runtime_error&)
                {
                    threw = true;
                }
                StopJobsAndExitComparing(std::string(threw ? "threw" : "returned") +
                                             (IsEngineInitialized() ? " engine" : " down") +
                                             (IsEngineGraphicsInitialized() ? " graphics" : "") + PlayerServicesUp(),
                                         "threw down[]");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct ThrowingHeldQuitCase
    {
        const char* name;
        void (*install)();
        const char* expected;
    };
}

// The held quit that a start step asked before it threw may itself throw as the
// start unwinds: the caller gets the step's throw, which says what went wrong first.
TEST_F(PlayerInitializationTest, AHeldQuitThatThrowsLeavesTheStartStepsThrow)
{
    const ThrowingHeldQuitCase cases[] = {
        { "a module's clean-up", [] { GetModuleRegistry().cleanupCallbacks.Register(+[] { throw std::runtime_error("stuck"); }); },
          "damaged down" },
        { "a listener told of the engine's coming shutdown",
          [] { GetGlobalCallbacks().beforeCleanupEngine.Register(+[] { throw std::runtime_error("stuck"); }); }, "damaged engine" },
    };
    for (const ThrowingHeldQuitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const std::string folder = TracedPlayerWithLoadingManagers();
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string&) -> bool { QuitThenThrow(); };
                c.install();
                std::string heard = "nothing";
                try
                {
                    PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                }
                catch (const std::runtime_error& error)
                {
                    heard = error.what();
                }
                const std::string state = heard + (IsEngineInitialized() ? " engine" : " down");
                GetGlobalCallbacks().beforeCleanupEngine.Clear();
                PlayerCleanup();
                StopJobsAndExitComparing(state, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct ThrowingReloadStepCase
    {
        const char* name;
        void (*install)();
        const char* expected;
    };
}

// A step before the first scene loads again that throws (the scene reset, a
// reload callback of the host) has already unloaded the scenes: the first scene
// still loads so the player does not run on with an empty world, and the throw
// goes on. One that quit the player first loads nothing into the engine gone.
TEST_F(PlayerInitializationTest, AReloadStepThatThrowsStillLoadsTheFirstScene)
{
    const ThrowingReloadStepCase cases[] = {
        { "the reload callbacks",
          [] {
              GetPlayerServiceHooks().resetSceneManager = TRACE("reset");
              GetPlayerServiceHooks().runSceneReloadCallbacks = [] { throw std::runtime_error("host handler failed"); };
          },
          "reset load threw engine" },
        { "the scene reset",
          [] {
              GetPlayerServiceHooks().resetSceneManager = [] { throw std::runtime_error("stuck"); };
              GetPlayerServiceHooks().runSceneReloadCallbacks = TRACE("reloadCallbacks");
          },
          "load threw engine" },
        { "the reload callbacks, after they quit",
          [] {
              GetPlayerServiceHooks().resetSceneManager = TRACE("reset");
              GetPlayerServiceHooks().runSceneReloadCallbacks = &QuitThenThrow;
          },
          "reset beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] threw down" },
    };
    for (const ThrowingReloadStepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
                    s_Trace += IsEngineInitialized() ? "load " : "load(engine down) ";
                    return nullptr;
                };
                c.install();
                s_Trace.clear();
                try
                {
                    PlayerReloadFirstScene(0);
                }
                catch (const std::runtime_error&)
                {
                    s_Trace += "threw ";
                }
                StopJobsAndExitComparing(s_Trace + (IsEngineInitialized() ? "engine" : "down"), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    struct CleanupWithoutEngineCase
    {
        const char* name;
        bool engineStarted;
        int32_t cleanups;
        std::string expected;
    };
}

// A host may stop the player before its engine started, or twice: nothing of
// the engine is taken down again and whatever still runs stops.
TEST_F(PlayerInitializationTest, CleanupWithoutARunningEngineStopsOnlyWhatStillRuns)
{
    const CleanupWithoutEngineCase cases[] = {
        { "before the start", false, 1, "cleaned stopped[]" },
        { "twice", true, 2,
          "beforeCleanup print:World clean-up kept the current shader state: nothing resets it yet\n"
          "~engine[asyncRead,scripting] cleaned cleaned stopped[]" },
    };
    for (const CleanupWithoutEngineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                if (c.engineStarted)
                {
                    InitializeEngine();
                    s_Trace.clear();
                }
                else
                    StartAsyncReadManager();
                for (int32_t i = 0; i < c.cleanups; ++i)
                    s_Trace += PlayerCleanup() ? "cleaned " : "refused ";
                if (IsJobSystemCreated() || IsEngineInitialized())
                    std::exit(2);
                ExitComparing(s_Trace + "stopped" + PlayerServicesUp(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    // A clean-up asked from inside the clean-up, with what of it was still up then.
    void CleanUpAgain()
    {
        const bool cleaned = PlayerCleanup();
        s_Trace += std::string(cleaned ? "again:cleaned" : "again:refused") + (IsJobSystemCreated() ? "[jobs] " : "[] ");
    }

    struct NestedCleanupCase
    {
        const char* name;
        void (*install)();
        std::string expected;
    };
}

// A step of the clean-up that asks for the player's clean-up again (the assets'
// unload, a callback before the engine goes, a module's clean-up) is told no,
// and the clean-up under way takes everything down once.
TEST_F(PlayerInitializationTest, CleanupAskedFromItsOwnStepsRunsOnce)
{
    const std::string worldCleanup = "print:World clean-up kept the current shader state: nothing resets it yet\n";
    const NestedCleanupCase cases[] = {
        { "from the assets' unload",
          [] {
              GetPlayerServiceHooks().unloadAllAssets = [] {
                  CleanUpAgain();
                  return true;
              };
          },
          "again:refused[jobs] beforeCleanup " + worldCleanup + "~engine[asyncRead,scripting] cleaned[]" },
        { "from a callback before the engine goes",
          [] { GetGlobalCallbacks().beforeCleanupEngine.Register(&CleanUpAgain); },
          "beforeCleanup again:refused[jobs] " + worldCleanup + "~engine[asyncRead,scripting] cleaned[]" },
        { "from a module's clean-up",
          [] { GetModuleRegistry().cleanupCallbacks.Register(&CleanUpAgain); },
          "beforeCleanup " + worldCleanup + "again:refused[jobs] ~engine[asyncRead,scripting] cleaned[]" },
    };
    for (const NestedCleanupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                InitializeEngine();
                c.install();
                s_Trace.clear();
                const bool cleaned = PlayerCleanup();
                if (!cleaned || IsJobSystemCreated() || IsEngineInitialized())
                    std::exit(2);
                ExitComparing(s_Trace + "cleaned" + PlayerServicesUp(), c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A pause or focus asked by a step of a failed start's tear-down is dropped,
// as in a clean-up: the devices and the screen hear nothing as the engine goes.
TEST_F(PlayerInitializationTest, AChangeAskedWhileAFailedStartTearsDownIsNotTold)
{
    const std::pair<const char*, void (*)()> cases[] = {
        { "pause", [] { SetPlayerPause(kPlayerPaused, true); } },
        { "focus", [] { SetPlayerFocus(false, false); } },
    };
    for (const auto& [name, ask] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                TracePlayerServices();
                const std::string folder = MakeDataFolder(true);
                TraceDevicePauses();
                GetPlayerServiceHooks().focusScreen = [](bool focus) { s_Trace += "screen(" + std::to_string(focus) + ") "; };
                GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                    error = "slot 10 holds the wrong class";
                    return false;
                };
                static void (*s_Ask)() = ask;
                GetEngineServiceHooks().releaseRenderingBuffers = [] { s_Ask(); };
                PlayerInitEngineNoGraphics(folder.c_str(), "/app");
                StopJobsAndExitComparing(TraceWithPlayerState(), kNoStartupLists + "mount:" + folder +
                                                                     " print:PlayerInitEngineNoGraphics settings: slot 10 holds the wrong class\n" +
                                                                     kFailedStartTearDown + "state 0 down");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A failed start takes the engine down as a clean-up does: a module's
// clean-up that asks for the player's clean-up then is told no as well, and
// the services the failed start still stops stay until it does.
TEST_F(PlayerInitializationTest, CleanupAskedWhileAFailedStartTearsDownIsRefused)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            const std::string folder = MakeDataFolder(true);
            GetPlayerServiceHooks().loadFirstGlobalManagers = [](const char*, core::string& error) {
                error = "slot 10 holds the wrong class";
                return false;
            };
            GetModuleRegistry().cleanupCallbacks.Register(&CleanUpAgain);
            const bool started = PlayerInitEngineNoGraphics(folder.c_str(), "/app");
            const bool refused = s_Trace.find("again:refused[jobs] ~engine[asyncRead,scripting]") != std::string::npos;
            StopJobsAndExitComparing(std::to_string(started) + (refused ? " refused" : " cleaned") + PlayerServicesUp(),
                                     "0 refused[scripting]");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerInitializationTest, RuntimeSetUpMountsTheMemoryAndResourceFileSystems)
{
    EXPECT_EXIT(
        {
            FileSystem& fileSystem = GetFileSystem();
            const bool before = &fileSystem.HandlerFor("res:a") != &fileSystem.LocalHandler();
            RuntimeSetup();
            const bool mounted = &fileSystem.HandlerFor("res:a") != &fileSystem.LocalHandler()
                                 && &fileSystem.HandlerFor("mem:/a") != &fileSystem.LocalHandler();
            _exit(!before && mounted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlayerInitializationTest, RuntimeSetUpAndShutDownEachRunOnce)
{
    EXPECT_EXIT(
        {
            GetPlayerServiceHooks().releaseFileSystem = TRACE("~fileSystem");
            RuntimeShutdown(); // nothing set up yet
            RuntimeSetup();
            RuntimeSetup();
            const bool initialized = IsRuntimeInitialized();
            RuntimeShutdown();
            RuntimeShutdown();
            // The memory manager has ended: leave without running exit handlers.
            _exit(initialized && !IsRuntimeInitialized() && s_Trace == "~fileSystem " ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    class ReadyOperation : public AsyncOperation
    {
    public:
        explicit ReadyOperation(MemLabelId label) : AsyncOperation(label) {}
        bool IsDone() const override { return true; }
        float GetProgress() const override { return 1.0f; }
    };

    int g_Declines = 0;
    bool g_ReturnOperation = false;
    std::string g_FirstSceneTrace;
}

TEST(PlayerFirstScene, StartsUnlessDeclinedAndKeepsTheAsynchronousLoad)
{
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    g_FirstSceneTrace.clear();
    void (*const beforeFirstScene)() = [] { g_FirstSceneTrace += "before "; };
    GetGlobalCallbacks().beforeFirstSceneLoad.Register(beforeFirstScene);
    hooks.declineFirstScene = [] { return g_Declines-- > 0; };
    hooks.loadFirstScene = [](bool async) -> AsyncOperation* {
        g_FirstSceneTrace += async ? "load(async) " : "load ";
        return g_ReturnOperation ? VISTREL_NEW(ReadyOperation, MemLabelId::Default)(MemLabelId::Default) : nullptr;
    };
    hooks.resetSceneManager = [] { g_FirstSceneTrace += "reset "; };

    g_Declines = 1;
    PlayerStartFirstScene();
    EXPECT_EQ(g_FirstSceneTrace, "before ");

    g_ReturnOperation = true;
    PlayerStartFirstScene();
    ASSERT_NE(GetFirstSceneLoadOperation(), nullptr);
    EXPECT_EQ(GetFirstSceneLoadOperation()->GetReferenceCount(), 1);

    g_ReturnOperation = false;
    LogCapture log;
    EXPECT_FALSE(PlayerReloadFirstScene(1));
    EXPECT_TRUE(log.Contains("First scene is required to be loaded asynchronously, but no AsyncOperation was returned."));
    EXPECT_EQ(GetFirstSceneLoadOperation(), nullptr);
    EXPECT_TRUE(PlayerLoadFirstScene(false)); // a synchronous load needs no operation
    EXPECT_EQ(g_FirstSceneTrace, "before before load(async) reset load(async) load ");

    GetGlobalCallbacks().beforeFirstSceneLoad.Unregister(beforeFirstScene);
    GetPlayerServiceHooks() = saved;
}

// A listener told of the coming first scene that throws does not keep the scene
// from loading: the player would run on with an empty world, and nothing starts
// the first scene again. The first-scene hook may still decline it.
TEST(PlayerFirstScene, AListenerThatThrowsBeforeTheLoadStillLeavesTheSceneLoading)
{
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    void (*const throwing)() = [] {
        g_FirstSceneTrace += "before ";
        throw std::runtime_error("listener failed");
    };
    GetGlobalCallbacks().beforeFirstSceneLoad.Register(throwing);
    hooks.declineFirstScene = [] { return g_Declines-- > 0; };
    hooks.loadFirstScene = [](bool async) -> AsyncOperation* {
        g_FirstSceneTrace += async ? "load(async) " : "load ";
        return VISTREL_NEW(ReadyOperation, MemLabelId::Default)(MemLabelId::Default);
    };
    const struct
    {
        const char* name;
        int declines;
        const char* heard;
    } cases[] = {
        { "loaded", 0, "before load(async) " },
        { "declined", 1, "before " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_FirstSceneTrace.clear();
        g_Declines = c.declines;
        EXPECT_THROW(PlayerStartFirstScene(), std::runtime_error);
        EXPECT_EQ(g_FirstSceneTrace, c.heard);
    }
    EXPECT_NE(GetFirstSceneLoadOperation(), nullptr);
    GetGlobalCallbacks().beforeFirstSceneLoad.Unregister(throwing);
    GetPlayerServiceHooks() = saved;
}

// The load that follows a step that threw may throw too (the scene loader's
// hook): the caller still gets the step's throw, which says what went wrong first.
TEST(PlayerFirstScene, ALoadThatThrowsAfterAStepThrewLeavesTheStepsThrow)
{
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    void (*const throwing)() = [] { throw std::runtime_error("step failed"); };
    GetGlobalCallbacks().beforeFirstSceneLoad.Register(throwing);
    hooks.loadFirstScene = [](bool) -> AsyncOperation* { throw std::logic_error("loader failed"); };
    const struct
    {
        const char* name;
        void (*install)(PlayerServiceHooks&);
        void (*run)();
    } cases[] = {
        { "the first scene's start", [](PlayerServiceHooks&) {}, [] { PlayerStartFirstScene(); } },
        { "a reload's scene reset", [](PlayerServiceHooks& h) { h.resetSceneManager = [] { throw std::runtime_error("step failed"); }; },
          [] { PlayerReloadFirstScene(0); } },
        { "a reload's callbacks",
          [](PlayerServiceHooks& h) {
              h.resetSceneManager = nullptr;
              h.runSceneReloadCallbacks = [] { throw std::runtime_error("step failed"); };
          },
          [] { PlayerReloadFirstScene(1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.install(hooks);
        std::string heard = "nothing";
        try
        {
            c.run();
        }
        catch (const std::exception& e)
        {
            heard = e.what();
        }
        EXPECT_EQ(heard, "step failed");
    }
    GetGlobalCallbacks().beforeFirstSceneLoad.Unregister(throwing);
    GetPlayerServiceHooks() = saved;
}

// A step of the first scene's load that quits the player (a host ending its
// application as a scene comes in): the load is not reported as started, and
// its operation does not outlive the clean-up as the first scene's load.
TEST_F(PlayerInitializationTest, AQuitDuringTheFirstSceneLoadKeepsNoLoad)
{
    EXPECT_EXIT(
        {
            TracePlayerServices();
            InitializeEngine();
            GetPlayerServiceHooks().loadFirstScene = [](bool) -> AsyncOperation* {
                PlayerCleanup();
                return VISTREL_NEW(ReadyOperation, MemLabelId::Default)(MemLabelId::Default);
            };
            const bool loaded = PlayerLoadFirstScene(true);
            StopJobsAndExitComparing(std::to_string(loaded) + (GetFirstSceneLoadOperation() != nullptr ? " kept" : " none") +
                                         (IsEngineInitialized() ? " engine" : " down"),
                                     "0 none down");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlayerWorld, ThePlayerAlwaysPlays)
{
    EXPECT_TRUE(IsWorldPlaying());
}

// Without a scene system in its slot no first scene loads: the start says so
// rather than leaving the host with an empty world and no word why.
TEST(PlayerFirstScene, WithoutASceneLoaderTheStartSaysSo)
{
    const PlayerServiceHooks saved = GetPlayerServiceHooks();
    GetPlayerServiceHooks().loadFirstScene = nullptr;
    GetPlayerServiceHooks().declineFirstScene = nullptr;
    for (const bool async : { true, false })
    {
        SCOPED_TRACE(async ? "async" : "sync");
        LogCapture log;
        EXPECT_FALSE(PlayerLoadFirstScene(async));
        EXPECT_TRUE(log.Contains("The first scene cannot load: no scene loader is installed"));
    }
    LogCapture log;
    PlayerStartFirstScene();
    EXPECT_TRUE(log.Contains("The first scene cannot load: no scene loader is installed"));
    GetPlayerServiceHooks() = saved;
}
