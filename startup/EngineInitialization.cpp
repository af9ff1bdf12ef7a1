#include "startup/EngineInitialization.h"

#include "assets/loading/PreloadManager.h"
#include "assets/scenes/SceneLoadingHooks.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/ModuleRegistry.h"
#include "files/filesystem/AsyncReadManager.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/CleanupAllObjects.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/SerializationLoadingAttributes.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "startup/EngineServiceHooks.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/PlayerFrameSteps.h"
#include "startup/RunHook.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/playerloop/DefaultPlayerLoopSteps.h"
#include "scripting/runtime/ManagedAttributes.h"
#include "scripting/runtime/RuntimeInitializeOnLoadManager.h"
#include "serialization/SceneLoadCollection.h"
#include "scripting/scripts/TypeOrderTable.h"

namespace
{
    bool s_EngineGraphicsInitialized = false;
    // The delayed-call pass that runs once a scene was integrated.
    constexpr int32_t kAfterSceneLoadPass = 16;

    // Scene loading sits below start-up and reaches these steps through its slots.
    // Destroying the replaced scenes' objects stays with the scene manager's own
    // per-scene unload: UnloadSceneObjects would also destroy the kept objects.
    void ConnectSceneLoading()
    {
        SceneLoadingHooks& hooks = GetSceneLoadingHooks();
        hooks.executeInitializeOnLoadMethods = RuntimeInitializeOnLoadManager::ExecuteMethods;
        hooks.resetAfterSceneLoad = ResetAfterSceneLoad;
    }

    void InitializeModules()
    {
        ModuleRegistry& registry = GetModuleRegistry();
        EnsureModulesRegistered(registry);
        registry.initializeCallbacks.Invoke();
    }
}

namespace
{
    // The steps of the subsystems this player has; the others fill their slots when linked in.
    EngineServiceHooks LinkedServiceHooks()
    {
        EngineServiceHooks hooks;
        hooks.startBatchDeleteThread = StartBatchDeleteThread;
        hooks.registerAllNativeClasses = RegisterAllNativeClasses;
        hooks.assignRuntimeTypeIndices = [] { GetTypeRegistry()->AssignRuntimeTypeIndices(); };
        hooks.createExecutionOrderTable = [] { CreateTypeOrderTable(GetRuntimeTypeTable().count); };
        hooks.createAttributeManager = CreateManagedAttributeManager;
        hooks.buildSerializationLookups = BuildSerializationLookups;
        hooks.startAsyncRead = StartAsyncReadManager;
        hooks.setMessageRoot = [] { GetMessageHandlerRegistry().SetRoot(&Object::GetTypeInfo()); };
        hooks.fillManagerContextTypes = [] { FillManagerContextTypes(GetManagerContext()); };
        hooks.callClassInitializeCallbacks = [] { GetTypeRegistry()->CallInitializeCallbacks(); };
        hooks.registerDefaultPlayerLoopCallbacks = [] {
            RegisterDefaultPlayerLoopCallbacks();
            GetPlayerFrameHooks().beforeRender = InvokeOnBeforeRender;
            RegisterPlayerFrameSteps();
            InstallPreloadingPlayerLoopStep();
        };
        hooks.callClassPostInitializeCallbacks = [] { GetTypeRegistry()->CallPostInitializeCallbacks(); };
        hooks.resolveMessageCallbacks = [] { GetMessageHandlerRegistry().ResolveMessageCallbacks(); };
        hooks.finishGpuWork = FinishGfxDeviceWork;
        hooks.cleanupAllObjects = CleanupAllObjects;
        hooks.dropSerializationLookups = DropSerializationLookups;
        hooks.destroyAttributeManager = DestroyManagedAttributeManager;
        hooks.destroyExecutionOrderTable = DestroyTypeOrderTable;
        hooks.clearMessageHandlers = [] { GetMessageHandlerRegistry().Clear(); };
        hooks.callClassCleanupCallbacks = [] { GetTypeRegistry()->CallCleanupCallbacks(); };
        hooks.stopBatchDeleteThread = StopBatchDeleteThread;
        hooks.resetModulesAfterSceneLoad = CollectManagedGarbageAfterSceneLoad;
        hooks.reapplyQualityLevel = [] {
            if (QualitySettings* quality = GetQualitySettingsPtr())
                quality->ApplySettings();
        };
        return hooks;
    }
}

EngineServiceHooks& GetEngineServiceHooks()
{
    static EngineServiceHooks hooks = LinkedServiceHooks();
    return hooks;
}

const char* GetEngineVersionText()
{
    return "1.0.0f1 (000000000000)";
}

bool InitializeEngine()
{
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    SetCurrentThreadAsMainThread();
    JobSystem::Initialize();
    RunHook(hooks.startBatchDeleteThread);
    RunHook(hooks.registerAllNativeClasses);
    RunHook(hooks.assignRuntimeTypeIndices);
    RunHook(hooks.createExecutionOrderTable);
    RunHook(hooks.createAttributeManager);
    RunHook(hooks.buildSerializationLookups);
    RunHook(hooks.startAsyncRead);
    RunHook(hooks.createTextureUploadManager);
    RunHook(hooks.setMessageRoot);
    RunHook(hooks.fillManagerContextTypes);
    RunHook(hooks.createRenderBufferManager);
    InitializeModules();
    RunHook(hooks.createScreenManager);
    RunHook(hooks.callClassInitializeCallbacks);
    RunHook(hooks.registerDefaultPlayerLoopCallbacks);
    ConnectSceneLoading();
    return true;
}

bool InitializeEngineGraphics()
{
    if (s_EngineGraphicsInitialized)
        return true;
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    EnsureMemoryManager();
    if (!GetMemoryManager().IsInitialized())
    {
        LogFormat(kLogError | kLogFatal,
                  "MemoryManager must be initialized at this point. Ensure MemoryManager::LateStaticInitialize() is called after boot.config is loaded.");
    }
    PrintToConsole("Initialize engine version: %s\n", GetEngineVersionText());
    RunHook(hooks.createShaderState);
    RunHook(hooks.callClassPostInitializeCallbacks);
    RunHook(hooks.resolveMessageCallbacks);
    RunHook(hooks.loadBuiltinResources);
    RunHook(hooks.applyGraphicsSettings);
    CallbackArray<>& rendererRegistry = GetGlobalCallbacks().rendererRegistry;
    if (hooks.notifyRendererRegistry != nullptr && !rendererRegistry.IsRegistered(hooks.notifyRendererRegistry))
        rendererRegistry.Register(hooks.notifyRendererRegistry);
    s_EngineGraphicsInitialized = true;
    RunHook(hooks.applyColorSpaceToDevice);
    GetGlobalCallbacks().initializedEngineGraphics.Invoke();
    return true;
}

bool ShutdownEngineGraphics()
{
    if (s_EngineGraphicsInitialized)
    {
        RunHook(GetEngineServiceHooks().unloadGraphicsResources);
        s_EngineGraphicsInitialized = false;
    }
    return true;
}

bool IsEngineGraphicsInitialized()
{
    return s_EngineGraphicsInitialized;
}

void CleanupEngine()
{
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    RunHook(hooks.finishGpuWork);
    RunHook(hooks.cleanupAllObjects);
    RunHook(hooks.dropSerializationLookups);
    RunHook(hooks.destroyAttributeManager);
    RunHook(hooks.destroyExecutionOrderTable);
    RunHook(hooks.clearMessageHandlers);
    RunHook(hooks.callClassCleanupCallbacks);
    GetModuleRegistry().cleanupCallbacks.Invoke();
    RunHook(hooks.releaseRenderingBuffers);
    RunHook(hooks.destroyRenderBufferManager);
    ShutdownEngineGraphics();
    RunHook(hooks.destroyTextureUploadManager);
    RunHook(hooks.stopBatchDeleteThread);
    RunHook(hooks.destroyScreenManager);
    JobSystem::Shutdown();
}

void ResetAfterSceneLoad()
{
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    GetGlobalCallbacks().resetAfterSceneLoad.Invoke();
    RunHook(hooks.resetRenderingAfterSceneLoad);
    ClearLogMessageOnce(); // remembered messages may be logged again in the new scene
    RunHook(hooks.resetModulesAfterSceneLoad);
    if (auto* delayedCalls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager)))
        delayedCalls->RunDueCalls(kAfterSceneLoadPass);
    RunHook(hooks.reapplyQualityLevel);
}
