#include "startup/EngineInitialization.h"

#include <initializer_list>

#include "assets/loading/PreloadManager.h"
#include "assets/scenes/SceneLoadingHooks.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/ModuleRegistry.h"
#include "files/filesystem/AsyncReadManager.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/StaticVertexFormat.h"
#include "graphics/shaders/ShaderPendingResets.h"
#include "graphics/textures/RenderBufferManager.h"
#include "lighting/lights/Light.h"
#include "lighting/rendernodes/RenderStateHooks.h"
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
#include "startup/ProfilerFrameSteps.h"
#include "startup/RunHook.h"
#include "startup/ShaderStartupSteps.h"
#include "graphics/device/ScalableBufferManager.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/renderers/util/TextureUploadLayout.h"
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
    // From the graphics start's first step until their unload: a start that
    // threw part way made some of what the unload releases.
    bool s_EngineGraphicsResourcesMade = false;
    // Between InitializeEngine and the start of CleanupEngine.
    bool s_EngineInitialized = false;
    // Classes and modules register once per process: a shut-down engine stays down.
    bool s_EngineShutDown = false;
    // From the start's first step on: a start that threw part way left the steps
    // before it done, and they must not run again over what they made.
    bool s_EngineStartBegun = false;
    // The classes' graphics start-up, and what its listeners make when told the
    // graphics are up, is undone only by CleanupEngine: a graphics restart must
    // not run either again.
    bool s_ClassesGraphicsStarted = false;
    bool s_GraphicsListenersTold = false;
    // Each caller of a slot still to come says once when it is empty.
    LogMessageOnceSite s_TextureUploadSite, s_RenderBuffersSite, s_ScreenSite, s_ShaderStateSite, s_BuiltinsSite;
    LogMessageOnceSite s_GraphicsSettingsSite, s_ColorSpaceSite, s_RenderingBuffersReleaseSite, s_RenderBuffersDestroySite;
    LogMessageOnceSite s_GraphicsUnloadSite, s_TextureUploadDestroySite, s_ScreenDestroySite, s_RenderingResetSite;
    // The delayed-call pass that runs once a scene was integrated.
    constexpr int32_t kAfterSceneLoadPass = 16;

    // Scene loading sits below start-up and reaches these steps through its slots.
    // Destroying the replaced scenes' objects stays with the scene manager's own
    // per-scene unload.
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

    // The graphics settings' light options reach every live light through their slot.
    void ConnectGraphicsSettings()
    {
        GetGraphicsSettingsHooks().recalculateLights = [](bool useLinearIntensity) {
            dynamic_array<Object*> lights(MemLabelId::TempAlloc);
            Object::FindObjectsOfType(Light::GetTypeInfo(), lights, false);
            for (Object* light : lights)
                static_cast<Light*>(light)->UpdateFinalColor(useLinearIntensity);
        };
        // The render-state helpers sit above the render context and ask it whether a pipeline draws.
        GetRenderStateHooks().hasActiveRenderPipeline = HasActiveRenderPipeline;
    }

    void RegisterPlayerLoop()
    {
        RegisterDefaultPlayerLoopCallbacks();
        GetPlayerFrameHooks().beforeRender = InvokeOnBeforeRender;
        RegisterPlayerFrameSteps();
        RegisterProfilerFrameSteps();
        InstallPreloadingPlayerLoopStep();
        RegisterRendererScenePlayerLoopSteps();
        RegisterCameraManagerPlayerLoopSteps();
        RegisterShaderPlayerLoopSteps();
    }

    void ReapplyQualityLevel()
    {
        if (QualitySettings* quality = GetQualitySettingsPtr())
            quality->ApplySettings();
    }
}

namespace
{
// Services reached through a slot that exist already.
EngineServiceHooks LinkedEngineServiceHooks()
{
    EngineServiceHooks hooks;
    hooks.createRenderBufferManager = &RenderBufferManager::Create;
    hooks.destroyRenderBufferManager = &RenderBufferManager::Destroy;
    // Only the pooled render buffers: the device frame state has no reset yet.
    hooks.resetRenderingAfterSceneLoad = [] { RenderBufferManager::CollectUnused(0); };
    hooks.applyGraphicsSettings = ApplyGraphicsSettingsAtGraphicsStart;
    hooks.notifyRendererRegistry = ClearSceneIntermediateRenderers;
    hooks.createShaderState = CreateShaderState;
    hooks.loadBuiltinResources = LoadBuiltinGraphicsResources;
    hooks.unloadGraphicsResources = UnloadGraphicsResources;
    return hooks;
}
} // namespace

namespace
{
// Objects still queued for the batch-delete thread reach the device, the render
// buffer pool and the class state in their destructors: they go while all of it
// is up. A fresh thread takes what the later shutdown steps delete.
void FinishQueuedBatchDeletes()
{
    StopBatchDeleteThread();
    StartBatchDeleteThread();
}

// A tear-down's step skipped after one that threw would never run: each runs,
// and the first throw goes on once the last step ran.
void RunEveryStep(std::initializer_list<void (*)()> steps)
{
    FirstThrow thrown;
    for (void (*step)() : steps)
        thrown.Run(step);
    thrown.Rethrow();
}

// World destruction drops the pooled render textures and buffers that nobody holds.
void ReleaseRenderingStateOfTheWorld()
{
    RenderBufferManager::CollectUnused(0);
    LogMessageOnce("World clean-up kept the current shader state: nothing resets it yet", kLogScriptingWarning, 0);
}
} // namespace

EngineServiceHooks& GetEngineServiceHooks()
{
    static EngineServiceHooks hooks = LinkedEngineServiceHooks();
    return hooks;
}

const char* GetEngineVersionText()
{
    return "1.0.0f1 (000000000000)";
}

bool InitializeEngine()
{
    if (s_EngineInitialized)
        return true;
    if (s_EngineShutDown)
    {
        LogFormat(kLogError, "The engine cannot start again in a process that shut it down");
        return false;
    }
    if (s_EngineStartBegun)
    {
        LogFormat(kLogError, "The engine cannot start again after its start failed part way");
        return false;
    }
    s_EngineStartBegun = true;
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    SetCurrentThreadAsMainThread();
    JobSystem::Initialize();
    StartBatchDeleteThread();
    RegisterAllNativeClasses();
    GetTypeRegistry()->AssignRuntimeTypeIndices();
    CreateTypeOrderTable(GetRuntimeTypeTable().count);
    CreateManagedAttributeManager();
    BuildSerializationLookups();
    StartAsyncReadManager();
    InstallTextureUploadLayoutHooks();
    RunPendingHook(hooks.createTextureUploadManager, s_TextureUploadSite, "Engine start-up", "the texture upload manager");
    GetMessageHandlerRegistry().SetRoot(&Object::GetTypeInfo());
    FillManagerContextTypes(GetManagerContext());
    RunPendingHook(hooks.createRenderBufferManager, s_RenderBuffersSite, "Engine start-up", "the render buffer manager");
    GetCleanupAllObjectsHooks().releaseRenderingState = ReleaseRenderingStateOfTheWorld;
    InitializeModules();
    RunPendingHook(hooks.createScreenManager, s_ScreenSite, "Engine start-up", "the screen manager");
    GetTypeRegistry()->CallInitializeCallbacks();
    RegisterPlayerLoop();
    ConnectSceneLoading();
    ConnectGraphicsSettings();
    s_EngineInitialized = true;
    return true;
}

bool IsEngineInitialized()
{
    return s_EngineInitialized;
}

bool InitializeEngineGraphics()
{
    if (s_EngineGraphicsInitialized)
        return true;
    // The classes' clean-up ran and every object is gone: nothing to finish.
    if (s_EngineShutDown)
    {
        LogFormat(kLogError, "The engine graphics cannot start in a process that shut the engine down");
        return false;
    }
    // No class is registered yet: their graphics start-up would reach none of
    // them, and counting as done it would never reach them.
    if (!s_EngineInitialized)
    {
        LogFormat(kLogError, "The engine graphics cannot start before the engine");
        return false;
    }
    const EngineServiceHooks& hooks = GetEngineServiceHooks();
    EnsureMemoryManager();
    if (!GetMemoryManager().IsInitialized())
    {
        LogFormat(kLogError | kLogFatal,
                  "MemoryManager must be initialized at this point. Ensure MemoryManager::LateStaticInitialize() is called after boot.config is loaded.");
    }
    PrintToConsole("Initialize engine version: %s\n", GetEngineVersionText());
    s_EngineGraphicsResourcesMade = true;
    EnsureScalableBufferManager();
    ResolveStaticVertexFormats();
    RunPendingHook(hooks.createShaderState, s_ShaderStateSite, "Engine graphics start-up", "the shader state");
    if (!s_ClassesGraphicsStarted)
    {
        s_ClassesGraphicsStarted = true;
        GetTypeRegistry()->CallPostInitializeCallbacks();
        GetMessageHandlerRegistry().ResolveMessageCallbacks();
    }
    RunPendingHook(hooks.loadBuiltinResources, s_BuiltinsSite, "Engine graphics start-up", "the built-in resources");
    RunPendingHook(hooks.applyGraphicsSettings, s_GraphicsSettingsSite, "Engine graphics start-up", "the graphics settings");
    CallbackArray<>& rendererRegistry = GetGlobalCallbacks().rendererRegistry;
    if (hooks.notifyRendererRegistry != nullptr && !rendererRegistry.IsRegistered(hooks.notifyRendererRegistry))
        rendererRegistry.Register(hooks.notifyRendererRegistry);
    s_EngineGraphicsInitialized = true;
    RunPendingHook(hooks.applyColorSpaceToDevice, s_ColorSpaceSite, "Engine graphics start-up", "the device's colour space");
    if (!s_GraphicsListenersTold)
    {
        s_GraphicsListenersTold = true;
        GetGlobalCallbacks().initializedEngineGraphics.Invoke();
    }
    return true;
}

bool ShutdownEngineGraphics()
{
    if (!s_EngineGraphicsResourcesMade)
        return true;
    // An unload that threw still takes the graphics down: left up, a restart
    // would do nothing and the vertex formats would outlive what they point at.
    RunEveryStep({
        +[] {
            RunPendingHook(GetEngineServiceHooks().unloadGraphicsResources, s_GraphicsUnloadSite, "Engine shutdown",
                           "the graphics resources' unload");
        },
        &ReleaseStaticVertexFormats,
        // The job system, the batch-delete thread and the scripting runtime go
        // next; the render thread must not outlive them. The device stays for the platform.
        &StopGfxDeviceRenderThread,
        +[] {
            s_EngineGraphicsInitialized = false;
            s_EngineGraphicsResourcesMade = false;
        },
    });
    return true;
}

bool IsEngineGraphicsInitialized()
{
    return s_EngineGraphicsInitialized;
}

void CleanupEngine()
{
    // A shutdown before the start, a second one, or one asked from a step of
    // this one: the services it would stop are not there (or going already).
    if (!s_EngineInitialized)
        return;
    s_EngineInitialized = false;
    s_EngineShutDown = true;
    // The engine counts as down from here on: no later shutdown runs a step
    // that one before it (a module's clean-up) kept from running.
    RunEveryStep({
        &FinishQueuedBatchDeletes,
        &FinishGfxDeviceWork,
        &CleanupAllObjects,
        &DestroySceneRendererRegistry,
        &DropSerializationLookups,
        &DestroyManagedAttributeManager,
        &DestroyTypeOrderTable,
        +[] { GetMessageHandlerRegistry().Clear(); },
        +[] { GetTypeRegistry()->CallCleanupCallbacks(); },
        +[] { GetModuleRegistry().cleanupCallbacks.Invoke(); },
        +[] {
            RunPendingHook(GetEngineServiceHooks().releaseRenderingBuffers, s_RenderingBuffersReleaseSite, "Engine shutdown",
                           "the rendering buffers' release");
        },
        +[] {
            RunPendingHook(GetEngineServiceHooks().destroyRenderBufferManager, s_RenderBuffersDestroySite, "Engine shutdown",
                           "the render buffer manager's destruction");
        },
        +[] { ShutdownEngineGraphics(); },
        // A device made for a graphics half that never ran (a quit in between) has its render thread too.
        &StopGfxDeviceRenderThread,
        +[] {
            RunPendingHook(GetEngineServiceHooks().destroyTextureUploadManager, s_TextureUploadDestroySite, "Engine shutdown",
                           "the texture upload manager's destruction");
        },
        &StopBatchDeleteThread,
        +[] {
            RunPendingHook(GetEngineServiceHooks().destroyScreenManager, s_ScreenDestroySite, "Engine shutdown",
                           "the screen manager's destruction");
        },
        &JobSystem::Shutdown,
    });
}

void ResetAfterSceneLoad()
{
    // A listener that throws leaves the rest to run: the calls waiting for the
    // load would not come again before another scene loads.
    RunEveryStep({
        +[] { GetGlobalCallbacks().resetAfterSceneLoad.Invoke(); },
        +[] {
            RunPendingHook(GetEngineServiceHooks().resetRenderingAfterSceneLoad, s_RenderingResetSite, "Scene load",
                           "the rendering reset");
        },
        &ClearLogMessageOnce, // remembered messages may be logged again in the new scene
        &CollectManagedGarbageAfterSceneLoad,
        +[] {
            if (auto* delayedCalls = static_cast<DelayedCallManager*>(ManagerContextTryGet(ManagerContext::kDelayedCallManager)))
                delayedCalls->RunDueCalls(kAfterSceneLoadPass);
        },
        &ReapplyQualityLevel,
    });
}
