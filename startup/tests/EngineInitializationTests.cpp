#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/ModuleRegistry.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "startup/EngineInitialization.h"
#include "startup/EngineServiceHooks.h"
#include "objects/managers/tests/ChildProcessTrace.h"

// Start-up and shutdown change process-wide state (job system, module
// registry, graphics flag), so every case runs in a child process of its own.

namespace
{
    std::string s_Trace;

    // Each slot records its own letters; the hooks the engine calls show up in the trace.
#define TRACE(letters) (+[] { s_Trace += letters " "; })

    void InstallTracingHooks()
    {
        EngineServiceHooks& hooks = GetEngineServiceHooks();
        hooks.startBatchDeleteThread = TRACE("batchDelete");
        hooks.registerAllNativeClasses = TRACE("classes");
        hooks.assignRuntimeTypeIndices = TRACE("typeIndices");
        hooks.createExecutionOrderTable = TRACE("executionOrder");
        hooks.createAttributeManager = TRACE("attributes");
        hooks.buildSerializationLookups = TRACE("serialization");
        hooks.startAsyncRead = TRACE("asyncRead");
        hooks.createTextureUploadManager = TRACE("textureUpload");
        hooks.setMessageRoot = TRACE("messages");
        hooks.fillManagerContextTypes = TRACE("managerContext");
        hooks.createRenderBufferManager = TRACE("renderBuffers");
        hooks.createScreenManager = TRACE("screen");
        hooks.callClassInitializeCallbacks = TRACE("classInit");
        hooks.registerDefaultPlayerLoopCallbacks = TRACE("playerLoop");

        hooks.createShaderState = TRACE("shaderState");
        hooks.callClassPostInitializeCallbacks = TRACE("classPostInit");
        hooks.resolveMessageCallbacks = TRACE("messageMatrix");
        hooks.loadBuiltinResources = TRACE("builtins");
        hooks.applyGraphicsSettings = TRACE("graphicsSettings");
        hooks.notifyRendererRegistry = TRACE("rendererRegistry");
        hooks.applyColorSpaceToDevice = TRACE("colorSpace");

        hooks.finishGpuWork = TRACE("~gpu");
        hooks.cleanupAllObjects = TRACE("~objects");
        hooks.dropSerializationLookups = TRACE("~serialization");
        hooks.destroyAttributeManager = TRACE("~attributes");
        hooks.destroyExecutionOrderTable = TRACE("~executionOrder");
        hooks.clearMessageHandlers = TRACE("~messages");
        hooks.callClassCleanupCallbacks = TRACE("~classes");
        hooks.releaseRenderingBuffers = TRACE("~renderingBuffers");
        hooks.destroyRenderBufferManager = TRACE("~renderBuffers");
        hooks.unloadGraphicsResources = TRACE("~graphics");
        hooks.destroyTextureUploadManager = TRACE("~textureUpload");
        hooks.stopBatchDeleteThread = TRACE("~batchDelete");
        hooks.destroyScreenManager = TRACE("~screen");
        hooks.resetRenderingAfterSceneLoad = TRACE("renderingReset");
        hooks.resetModulesAfterSceneLoad = TRACE("modulesReset");
        hooks.reapplyQualityLevel = TRACE("quality");

        GetModuleRegistry().initializeCallbacks.Register(TRACE("modules"));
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
            InitializeEngine();
            if (!IsJobSystemCreated())
                std::exit(2);
            InitializeEngineGraphics();
            GetGlobalCallbacks().rendererRegistry.Invoke();
            CleanupEngine();
            if (IsJobSystemCreated() || IsEngineGraphicsInitialized())
                std::exit(3);
            ExitComparing(s_Trace,
                          "batchDelete classes typeIndices executionOrder attributes serialization asyncRead "
                          "textureUpload messages managerContext renderBuffers modules screen classInit playerLoop "
                          "shaderState classPostInit messageMatrix builtins graphicsSettings colorSpace graphicsReady "
                          "rendererRegistry "
                          "~gpu ~objects ~serialization ~attributes ~executionOrder ~messages ~classes ~modules "
                          "~renderingBuffers ~renderBuffers ~graphics ~textureUpload ~batchDelete ~screen ");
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
            InitializeEngineGraphics();
            InitializeEngineGraphics();
            if (s_VersionLines != 1 || GetGlobalCallbacks().rendererRegistry.size() != 1)
                std::exit(2);
            ShutdownEngineGraphics();
            ShutdownEngineGraphics(); // nothing left to unload
            InitializeEngineGraphics(); // the renderer-registry callback is not added twice
            if (s_VersionLines != 2 || GetGlobalCallbacks().rendererRegistry.size() != 1)
                std::exit(3);
            ExitComparing(s_Trace,
                          "shaderState classPostInit messageMatrix builtins graphicsSettings colorSpace graphicsReady "
                          "~graphics "
                          "shaderState classPostInit messageMatrix builtins graphicsSettings colorSpace graphicsReady ");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineInitializationTest, ResetAfterSceneLoadFiresItsArrayFirst)
{
    EXPECT_EXIT(
        {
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
            ExitComparing(s_Trace, "sceneLoaded renderingReset modulesReset delayedCall quality ");
        },
        ::testing::ExitedWithCode(0), "");
}
