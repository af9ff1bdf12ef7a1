#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "assets/scenes/SceneLoadingHooks.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/ModuleRegistry.h"
#include "core/utilities/tests/LogCapture.h"
#include "files/filesystem/AsyncReadManager.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceWorker.h"
#include "graphics/meshes/StaticVertexFormat.h"
#include "graphics/textures/RenderBufferManager.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/CleanupAllObjects.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/persistence/SerializationLoadingAttributes.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/scripts/TypeOrderTable.h"
#include "startup/EngineInitialization.h"
#include "startup/EngineServiceHooks.h"
#include "startup/PlayerServiceHooks.h"

// Start-up and shutdown change process-wide state (classes, job system,
// threads, graphics flag), so every case runs in a child process of its own,
// in a program whose classes only the engine's start-up registers.

namespace
{
    std::string s_Trace;

    // What the engine has set up, as the names of the services that are up.
    std::string EngineState()
    {
        std::string state;
        auto add = [&state](bool up, const char* name) {
            if (up)
                state += (state.empty() ? "" : ",") + std::string(name);
        };
        add(IsJobSystemCreated(), "jobs");
        add(GetRuntimeTypeTable().count != 0, "types");
        add(GetTypeOrderTable() != nullptr, "executionOrder");
        add(GetManagedAttributeManager() != nullptr, "attributes");
        add(GetSerializationLoadingAttributes().IsBuilt(), "serialization");
        add(GetAsyncReadManager() != nullptr, "asyncRead");
        add(GetManagerContext().types[ManagerContext::kTimeManager] != nullptr, "managerContext");
        add(GetPlayerFrameHooks().beforeRender != nullptr, "playerLoop");
        add(GetSceneLoadingHooks().resetAfterSceneLoad != nullptr, "sceneLoading");
        return state;
    }

    // The slots of subsystems still to come record where the engine called them
    // and what was up then; the real steps show in that state.
#define TRACE(letters) (+[] { s_Trace += letters " "; })
#define TRACE_STATE(letters) (+[] { s_Trace += letters "[" + EngineState() + "] "; })

    void InstallTracingHooks()
    {
        EngineServiceHooks& hooks = GetEngineServiceHooks();
        hooks.createTextureUploadManager = TRACE_STATE("textureUpload");
        hooks.createRenderBufferManager = TRACE_STATE("renderBuffers");
        hooks.createScreenManager = TRACE("screen");

        hooks.createShaderState = TRACE("shaderState");
        hooks.loadBuiltinResources = TRACE("builtins");
        hooks.applyGraphicsSettings = TRACE("graphicsSettings");
        hooks.notifyRendererRegistry = TRACE("rendererRegistry");
        hooks.applyColorSpaceToDevice = TRACE("colorSpace");

        hooks.releaseRenderingBuffers = TRACE_STATE("~renderingBuffers");
        hooks.destroyRenderBufferManager = TRACE("~renderBuffers");
        hooks.unloadGraphicsResources = TRACE("~graphics");
        hooks.destroyTextureUploadManager = TRACE("~textureUpload");
        hooks.destroyScreenManager = TRACE_STATE("~screen");
        hooks.resetRenderingAfterSceneLoad = TRACE("renderingReset");

        GetModuleRegistry().initializeCallbacks.Register(TRACE_STATE("modules"));
        GetModuleRegistry().cleanupCallbacks.Register(TRACE("~modules"));
        GetGlobalCallbacks().initializedEngineGraphics.Register(TRACE("graphicsReady"));
        GetGlobalCallbacks().resetAfterSceneLoad.Register(TRACE("sceneLoaded"));
    }

    int32_t s_VersionLines = 0;
    int32_t CountVersionLines(int32_t, const char* format, va_list)
    {
        if (std::string(format).rfind("Initialize engine version: ", 0) == 0)
            ++s_VersionLines;
        return 1;
    }

    // Threads the player stops after the engine must be gone before the exit handlers run.
    [[noreturn]] void StopThreadsAndExitComparing(const std::string& actual, const std::string& expected)
    {
        StopAsyncReadManager();
        if (IsJobSystemCreated())
            JobSystem::Shutdown();
        ExitComparing(actual, expected);
    }

    class EngineInitializationTest : public ::testing::Test
    {
    protected:
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(EngineInitializationTest, StartsInTwoHalvesAndShutsDownInReverse)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InstallTracingHooks();
            const std::string before = EngineState();
            InitializeEngine();
            s_Trace += "started[" + EngineState() + "] ";
            InitializeEngineGraphics();
            GetGlobalCallbacks().rendererRegistry.Invoke();
            const int32_t componentID = NewObject<SilentComponent>()->GetInstanceID();
            CleanupEngine();
            if (IsEngineGraphicsInitialized() || Object::IDToPointer(componentID) != nullptr)
                std::exit(2);
            s_Trace += "stopped[" + EngineState() + "]";
            StopThreadsAndExitComparing(
                before + "|" + s_Trace,
                "|textureUpload[jobs,types,executionOrder,attributes,serialization,asyncRead] "
                "renderBuffers[jobs,types,executionOrder,attributes,serialization,asyncRead,managerContext] "
                "modules[jobs,types,executionOrder,attributes,serialization,asyncRead,managerContext] screen "
                "started[jobs,types,executionOrder,attributes,serialization,asyncRead,managerContext,playerLoop,sceneLoading] "
                "shaderState builtins graphicsSettings colorSpace graphicsReady rendererRegistry "
                "~modules ~renderingBuffers[jobs,types,asyncRead,managerContext,playerLoop,sceneLoading] "
                "~renderBuffers ~graphics ~textureUpload "
                "~screen[jobs,types,asyncRead,managerContext,playerLoop,sceneLoading] "
                "stopped[types,asyncRead,managerContext,playerLoop,sceneLoading]");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineInitializationTest, GraphicsHalfRunsOnceUntilShutDown)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InstallTracingHooks();
            SetConsolePrintHook(CountVersionLines);
            InitializeEngine();
            s_Trace.clear();
            InitializeEngineGraphics();
            InitializeEngineGraphics();
            if (s_VersionLines != 1 || GetGlobalCallbacks().rendererRegistry.size() != 1)
                std::exit(2);
            ShutdownEngineGraphics();
            ShutdownEngineGraphics(); // nothing left to unload
            InitializeEngineGraphics(); // the renderer-registry callback is not added twice
            if (s_VersionLines != 2 || GetGlobalCallbacks().rendererRegistry.size() != 1)
                std::exit(3);
            const std::string trace = s_Trace;
            CleanupEngine();
            StopThreadsAndExitComparing(trace,
                                        "shaderState builtins graphicsSettings colorSpace graphicsReady "
                                        "~graphics "
                                        "shaderState builtins graphicsSettings colorSpace ");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    int32_t s_ClassGraphicsStarts = 0;

    class CountingGraphicsStartObject : public Object
    {
        VISTREL_CLASS(CountingGraphicsStartObject, Object)
    public:
        explicit CountingGraphicsStartObject(MemLabelId label) : Object(label) {}
    };
}

VISTREL_IMPLEMENT_CLASS(CountingGraphicsStartObject, 902601, { .postInitialize = [] { ++s_ClassGraphicsStarts; } });

namespace
{
    size_t LiveObjectCount()
    {
        dynamic_array<Object*> objects(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(Object::GetTypeInfo(), objects, false);
        return objects.size();
    }
}

// The classes' graphics start-up (the renderers' hidden identity object, the
// default lighting settings) is undone only by their clean-up at shutdown:
// restarting the graphics half must not run it again, or each cycle leaves
// another of their hidden objects behind. The same holds for what hears that
// the engine graphics are up (the built-in textures, the missing material):
// it goes only before the engine's clean-up.
TEST_F(EngineInitializationTest, RestartingTheGraphicsHalfKeepsTheClassesGraphicsStartUp)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InstallTracingHooks();
            InitializeEngine();
            InitializeEngineGraphics();
            const size_t objects = LiveObjectCount();
            for (int32_t cycle = 0; cycle < 3; ++cycle)
            {
                ShutdownEngineGraphics();
                InitializeEngineGraphics();
            }
            const std::string report = "class starts " + std::to_string(s_ClassGraphicsStarts) + ", objects +" +
                                       std::to_string(LiveObjectCount() - objects);
            CleanupEngine();
            StopThreadsAndExitComparing(report, "class starts 1, objects +0");
        },
        ::testing::ExitedWithCode(0), "");
}

// Before the engine start no class is registered: a graphics start then would
// post-initialise none of them and mark the classes' graphics start-up done, so
// the engine's own graphics start later would leave every class without it.
TEST_F(EngineInitializationTest, GraphicsHalfIsRefusedBeforeTheEngineStarts)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InstallTracingHooks();
            LogCapture log;
            const bool early = InitializeEngineGraphics();
            std::string report = log.Contains("The engine graphics cannot start before the engine") ? "said " : "";
            report += std::to_string(early) + (IsEngineGraphicsInitialized() ? " up" : " down");
            InitializeEngine();
            const bool started = InitializeEngineGraphics();
            report += " then " + std::to_string(started) + " class starts " + std::to_string(s_ClassGraphicsStarts);
            CleanupEngine();
            StopThreadsAndExitComparing(report, "said 0 down then 1 class starts 1");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    const char* const kSkippedSteps[] = {
        "Engine start-up: the texture upload manager",
        "Engine start-up: the render buffer manager",
        "Engine start-up: the screen manager",
        "Engine graphics start-up: the shader state",
        "Engine graphics start-up: the built-in resources",
        "Engine graphics start-up: the graphics settings",
        "Engine graphics start-up: the device's colour space",
        "Engine shutdown: the rendering buffers' release",
        "Engine shutdown: the render buffer manager's destruction",
        "Engine shutdown: the graphics resources' unload",
        "Engine shutdown: the texture upload manager's destruction",
        "Engine shutdown: the screen manager's destruction",
    };
}

// The engine goes on past a slot of a subsystem still to come as if its step
// ran: each caller says once, however often it runs, which step it skipped.
TEST_F(EngineInitializationTest, EachEmptySlotOfASubsystemStillToComeIsSaidOnce)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            GetEngineServiceHooks() = EngineServiceHooks{};
            LogCapture log;
            InitializeEngine();
            InitializeEngineGraphics();
            ShutdownEngineGraphics();
            InitializeEngineGraphics();
            CleanupEngine();
            std::string counts;
            for (const char* step : kSkippedSteps)
                counts += std::to_string(log.Count(std::string(step) + " is not available yet; the step is skipped.")) + " ";
            StopThreadsAndExitComparing(counts, "1 1 1 1 1 1 1 1 1 1 1 1 ");
        },
        ::testing::ExitedWithCode(0), "");
}

// Once the engine was shut down its classes have been cleaned up and its
// objects destroyed: a graphics start then would post-initialise dead classes
// and load built-in resources into no engine, so it is refused.
TEST_F(EngineInitializationTest, GraphicsHalfIsRefusedOnceTheEngineShutDown)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InstallTracingHooks();
            SetConsolePrintHook(CountVersionLines);
            InitializeEngine();
            CleanupEngine();
            s_Trace.clear();
            LogCapture log;
            const bool started = InitializeEngineGraphics();
            if (log.Contains("The engine graphics cannot start in a process that shut the engine down"))
                s_Trace += "said ";
            StopThreadsAndExitComparing(s_Trace + std::to_string(started) + (IsEngineGraphicsInitialized() ? " up" : " down") +
                                            " versions " + std::to_string(s_VersionLines),
                                        "said 0 down versions 0");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineInitializationTest, ResetAfterSceneLoadFiresItsArrayFirstThenRunsTheAfterLoadCalls)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InitializeEngine();
            InstallTracingHooks();
            auto* delayedCalls = NewObject<DelayedCallManager>();
            SetManagerInContext(ManagerContext::kDelayedCallManager, delayedCalls);
            auto* owner = NewObject<SilentComponent>();
            const DelayedCallback traceCall = [](Object*, void*) -> int32_t {
                s_Trace += "delayedCall ";
                return 1;
            };
            ScheduleDelayedCall(traceCall, owner->GetInstanceID(), nullptr, nullptr, kRunStartupFrame, 0, 0);
            ScheduleDelayedCall(traceCall, owner->GetInstanceID(), nullptr, nullptr, 16, 0, 0);
            ResetAfterSceneLoad();
            const std::string trace = s_Trace;
            CleanupEngine();
            StopThreadsAndExitComparing(trace, "sceneLoaded renderingReset delayedCall ");
        },
        ::testing::ExitedWithCode(0), "");
}

// A listener of the loaded scene that throws leaves the rest of the reset to
// run: the rendering reset and the calls waiting for the load still come, and
// the throw goes on after them.
TEST_F(EngineInitializationTest, ResetAfterSceneLoadRunsOnPastAThrowingListener)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InitializeEngine();
            InstallTracingHooks();
            GetGlobalCallbacks().resetAfterSceneLoad.Register(+[] { throw std::runtime_error("listener failed"); });
            auto* delayedCalls = NewObject<DelayedCallManager>();
            SetManagerInContext(ManagerContext::kDelayedCallManager, delayedCalls);
            auto* owner = NewObject<SilentComponent>();
            const DelayedCallback traceCall = [](Object*, void*) -> int32_t {
                s_Trace += "delayedCall ";
                return 1;
            };
            ScheduleDelayedCall(traceCall, owner->GetInstanceID(), nullptr, nullptr, 16, 0, 0);
            try
            {
                ResetAfterSceneLoad();
            }
            catch (const std::runtime_error& error)
            {
                s_Trace += std::string("threw:") + error.what();
            }
            const std::string trace = s_Trace;
            CleanupEngine();
            StopThreadsAndExitComparing(trace, "sceneLoaded renderingReset delayedCall threw:listener failed");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    struct RepeatedStartCase
    {
        const char* name;
        bool stopBetween;
        std::string expected;
    };
}

// A second start finds the engine up and leaves it so; one after a shutdown is
// refused with an error, as its classes cannot be registered twice.
TEST_F(EngineInitializationTest, ASecondStartKeepsTheEngineOrIsRefusedAfterAStop)
{
    const RepeatedStartCase cases[] = {
        { "while up", false, "modules screen 1 1 up ~modules ~screen" },
        { "after a stop", true, "modules screen 1 ~modules ~screen 0 down said" },
    };
    for (const RepeatedStartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                EngineServiceHooks& hooks = GetEngineServiceHooks();
                hooks.createScreenManager = TRACE("screen");
                hooks.destroyScreenManager = TRACE("~screen");
                GetModuleRegistry().initializeCallbacks.Register(TRACE("modules"));
                GetModuleRegistry().cleanupCallbacks.Register(TRACE("~modules"));
                s_Trace += InitializeEngine() ? "1 " : "0 ";
                if (c.stopBetween)
                    CleanupEngine();
                LogCapture log;
                s_Trace += InitializeEngine() ? "1 " : "0 ";
                s_Trace += IsEngineInitialized() ? "up " : "down ";
                if (log.Contains("The engine cannot start again in a process that shut it down"))
                    s_Trace += "said ";
                CleanupEngine();
                std::string trace = s_Trace;
                trace.pop_back();
                StopThreadsAndExitComparing(trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A start whose step threw part way left the steps before it done: started
// again, it would run them a second time over what they made (a second job
// system over the first one's workers, the modules started twice). It is refused.
TEST_F(EngineInitializationTest, AStartAfterOneThatThrewPartWayIsRefused)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            GetModuleRegistry().initializeCallbacks.Register(TRACE("modules"));
            GetModuleRegistry().initializeCallbacks.Register(+[] {
                static bool s_Threw = false;
                if (!std::exchange(s_Threw, true))
                    throw std::runtime_error("damaged");
            });
            try
            {
                InitializeEngine();
            }
            catch (const std::runtime_error&)
            {
                s_Trace += "threw ";
            }
            LogCapture log;
            s_Trace += InitializeEngine() ? "1 " : "0 ";
            s_Trace += IsEngineInitialized() ? "up" : "down";
            if (log.Contains("The engine cannot start again after its start failed part way"))
                s_Trace += " said";
            StopBatchDeleteThread();
            StopThreadsAndExitComparing(s_Trace, "modules threw 0 down said");
        },
        ::testing::ExitedWithCode(0), "");
}

// A graphics start whose step threw part way (a subsystem's resources) made
// the shader state and what came before: the engine's shutdown unloads them
// as after a graphics start that finished.
TEST_F(EngineInitializationTest, AGraphicsStartThatThrewPartWayIsUnloadedAtShutdown)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            EngineServiceHooks& hooks = GetEngineServiceHooks();
            hooks.createShaderState = TRACE("shaderState");
            hooks.loadBuiltinResources = +[] { throw std::runtime_error("damaged"); };
            hooks.unloadGraphicsResources = TRACE("~graphics");
            InitializeEngine();
            try
            {
                InitializeEngineGraphics();
            }
            catch (const std::runtime_error&)
            {
                s_Trace += "threw ";
            }
            s_Trace += IsEngineGraphicsInitialized() ? "up " : "down ";
            CleanupEngine();
            StopThreadsAndExitComparing(s_Trace, "shaderState threw down ~graphics ");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    struct ThrowingShutdownStepCase
    {
        const char* name;
        void (*install)();
        const char* expected;
    };

    [[noreturn]] void ThrowFromModules() { throw std::runtime_error("modules"); }
    [[noreturn]] void ThrowFromTextureUpload() { throw std::runtime_error("textureUpload"); }
}

// A step of the shutdown that throws (a module's or a subsystem's clean-up)
// must not leave the steps after it undone for good: the engine counts as shut
// down from the first step on, so nothing would ever run them. Every step still
// runs, and the caller gets the first throw, which says what went wrong first.
TEST_F(EngineInitializationTest, AShutdownStepThatThrowsLeavesTheLaterStepsRunning)
{
    const ThrowingShutdownStepCase cases[] = {
        { "a module's clean-up", [] { GetModuleRegistry().cleanupCallbacks.Register(ThrowFromModules); },
          "~modules ~renderingBuffers ~renderBuffers ~graphics ~textureUpload ~screen threw modules, jobs down" },
        { "a module's clean-up, then the texture upload's",
          [] {
              GetModuleRegistry().cleanupCallbacks.Register(ThrowFromModules);
              GetEngineServiceHooks().destroyTextureUploadManager = ThrowFromTextureUpload;
          },
          "~modules ~renderingBuffers ~renderBuffers ~graphics ~screen threw modules, jobs down" },
        { "the texture upload's", [] { GetEngineServiceHooks().destroyTextureUploadManager = ThrowFromTextureUpload; },
          "~modules ~renderingBuffers ~renderBuffers ~graphics ~screen threw textureUpload, jobs down" },
    };
    for (const ThrowingShutdownStepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                InstallTracingHooks();
                EngineServiceHooks& hooks = GetEngineServiceHooks();
                hooks.releaseRenderingBuffers = TRACE("~renderingBuffers");
                hooks.destroyScreenManager = TRACE("~screen");
                c.install();
                InitializeEngine();
                InitializeEngineGraphics();
                s_Trace.clear();
                try
                {
                    CleanupEngine();
                }
                catch (const std::runtime_error& error)
                {
                    s_Trace += std::string("threw ") + error.what();
                }
                CleanupEngine(); // the engine stays down
                s_Trace += IsJobSystemCreated() ? ", jobs up" : ", jobs down";
                StopThreadsAndExitComparing(s_Trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    // Pointed at its shared format while the graphics are up.
    const StaticVertexFormat s_PositionFormat(1u << kVertexAttributePosition);

    struct ThrowingGraphicsUnloadCase
    {
        const char* name;
        void (*shutDown)();
        const char* expected;
    };
}

// A graphics unload that throws must not leave the graphics counting as up with
// their vertex formats still pointing at what the device drops: a restart of the
// graphics half would then do nothing, and the engine's shutdown would leave them so.
TEST_F(EngineInitializationTest, AGraphicsUnloadThatThrowsStillTakesTheGraphicsDown)
{
    const ThrowingGraphicsUnloadCase cases[] = {
        { "the graphics half, then a restart", [] { ShutdownEngineGraphics(); },
          "shaderState ~graphics threw, down, formats released | shaderState " },
        { "the engine", [] { CleanupEngine(); }, "shaderState ~graphics threw, down, formats released | " },
    };
    for (const ThrowingGraphicsUnloadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                EngineServiceHooks& hooks = GetEngineServiceHooks();
                hooks.createShaderState = TRACE("shaderState");
                hooks.unloadGraphicsResources = +[] {
                    s_Trace += "~graphics ";
                    throw std::runtime_error("damaged");
                };
                InitializeEngine();
                InitializeEngineGraphics();
                if (s_PositionFormat.GetVertexFormat() == nullptr)
                    std::exit(2);
                try
                {
                    c.shutDown();
                }
                catch (const std::runtime_error&)
                {
                    s_Trace += "threw";
                }
                s_Trace += IsEngineGraphicsInitialized() ? ", up" : ", down";
                s_Trace += s_PositionFormat.GetVertexFormat() == nullptr ? ", formats released | " : ", formats kept | ";
                InitializeEngineGraphics();
                hooks.unloadGraphicsResources = nullptr;
                CleanupEngine();
                StopThreadsAndExitComparing(s_Trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

namespace
{
    GfxDeviceClient* s_Client = nullptr;

    std::string RenderThreadState()
    {
        if (s_Client->GetWorker().IsThreadRunning())
            return "renderThread";
        return IsRenderThread() ? "mainThreadRenders" : "nobodyRenders";
    }
#define TRACE_RENDER_THREAD(letters) (+[] { s_Trace += letters "[" + RenderThreadState() + "] "; })
}

namespace
{
    struct RenderThreadShutdownCase
    {
        const char* name;
        bool graphicsHalf;
        const char* expected;
    };
}

// The render thread is still there to finish what the graphics unload sent it,
// and gone before the threads and services it may use are taken down; the
// device itself stays for the platform to destroy after the engine. A device
// made for a graphics half that never ran (the player quit in between) has a
// render thread all the same.
TEST_F(EngineInitializationTest, ShutdownStopsTheRenderThreadAndLeavesTheDevice)
{
    const RenderThreadShutdownCase cases[] = {
        { "after the graphics half", true,
          "started[renderThread] ~graphics[renderThread] ~textureUpload[mainThreadRenders] stopped[device] destroyed[]" },
        { "without the graphics half", false, "started[renderThread] ~textureUpload[mainThreadRenders] stopped[device] destroyed[]" },
    };
    for (const RenderThreadShutdownCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryManager::LateStaticInitialize();
                EngineServiceHooks& hooks = GetEngineServiceHooks();
                hooks.unloadGraphicsResources = TRACE_RENDER_THREAD("~graphics");
                hooks.destroyTextureUploadManager = TRACE_RENDER_THREAD("~textureUpload");
                SetGfxThreadingMode(kGfxThreadingModeClientThreaded);
                GfxDevice* device = CreateGfxDeviceForType(kGfxRendererMetal, 0);
                if (device == nullptr || device == GetRealGfxDevice())
                    std::exit(2);
                SetGfxDevice(device);
                s_Client = static_cast<GfxDeviceClient*>(device);
                InitializeEngine();
                if (c.graphicsHalf)
                    InitializeEngineGraphics();
                s_Trace = "started[" + RenderThreadState() + "] ";
                CleanupEngine();
                s_Trace += std::string("stopped[") + (IsGfxDeviceCreated() ? "device" : "") + "] ";
                DestroyGfxDevice();
                s_Trace += std::string("destroyed[") + (IsGfxDeviceCreated() || GetRealGfxDevice() != nullptr ? "device" : "") + "]";
                StopThreadsAndExitComparing(s_Trace, c.expected);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The world's destruction takes the pooled render textures with it, before the
// objects that would leave the pool pointing at destroyed textures.
TEST_F(EngineInitializationTest, WorldCleanupReleasesThePooledRenderTextures)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InitializeEngine();
            RenderBufferManager* pool = GetRenderBufferManager();
            if (pool == nullptr)
                std::exit(2);
            pool->ReleaseTempBuffer(pool->GetTempBuffer2D(16, 16, 0, 8, 0, 0, 0, 1, 0));
            const size_t pooled = pool->GetFreeTextureCount();
            LogCapture log;
            CleanupAllObjects();
            const std::string report = "pooled " + std::to_string(pooled) + ", after clean-up " + std::to_string(pool->GetFreeTextureCount()) +
                                       (log.Contains("World clean-up kept the current shader state") ? ", shader state kept (said)" : "");
            CleanupEngine();
            StopThreadsAndExitComparing(report, "pooled 1, after clean-up 0, shader state kept (said)");
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
    // Destroyed on the batch-delete thread as the last of a long batch would
    // be, a while after it was queued; notes what of the engine was still up.
    class SlowToDestroyObject : public Object
    {
        VISTREL_CLASS(SlowToDestroyObject, Object)
    public:
        explicit SlowToDestroyObject(MemLabelId label) : Object(label) {}
        ~SlowToDestroyObject() override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s_Trace += "destroyed[";
            s_Trace += GetRenderBufferManager() != nullptr ? "renderBuffers" : "";
            s_Trace += IsEngineGraphicsInitialized() ? ",graphics" : "";
            s_Trace += "]";
        }
    };
}

VISTREL_IMPLEMENT_CLASS(SlowToDestroyObject, 902600, {});

// Objects a collection handed to the batch-delete thread just before shutdown
// are destroyed while the services their destructors reach are still there.
TEST_F(EngineInitializationTest, ObjectsQueuedForDeletionGoBeforeTheServices)
{
    EXPECT_EXIT(
        {
            MemoryManager::LateStaticInitialize();
            InitializeEngine();
            InitializeEngineGraphics();
            const int32_t id = NewObject<SlowToDestroyObject>()->GetInstanceID();
            DeleteObjectsInBatches(&id, 1);
            CleanupEngine();
            StopThreadsAndExitComparing(s_Trace, "destroyed[renderBuffers,graphics]");
        },
        ::testing::ExitedWithCode(0), "");
}
