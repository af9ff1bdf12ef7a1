#include "startup/PlayerInitialization.h"

#include <exception>

#include "assets/scenes/PlayerSceneServices.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "files/filesystem/AssetCatalogFileSystemHandler.h"
#include "files/filesystem/AsyncReadManager.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/RuntimeInitializeOnLoad.h"
#include "startup/DebuggerWaits.h"
#include "startup/DefaultResourcePaths.h"
#include "startup/EngineInitialization.h"
#include "startup/EngineServiceHooks.h"
#include "startup/PlayerPause.h"
#include "startup/PlayerServiceHooks.h"
#include "startup/RunHook.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    constexpr const char* kGlobalManagersFile = "globalgamemanagers";
    constexpr const char* kGlobalManagersAssetsFile = "globalgamemanagers.assets";

    bool s_RuntimeInitialized = false;
    // Never destroyed: exit handlers and threads still running may use it until the process ends, which gives its memory back.
    core::string& s_DataFolder = *new core::string(MemLabelIdentifier::String);
    AsyncOperation* s_FirstSceneLoad = nullptr;
    // A load of the first scene got past its loader: a start made again does not load it twice.
    bool s_FirstSceneLoadMade = false;
    bool s_CleanupRunning = false;
    // Each half of the player's start, once it succeeded; asked again, it is up already.
    bool s_PlayerEngineStarted = false;
    bool s_PlayerGraphicsStarted = false;
    // A quit asked while a start half runs (from a module's or a class's
    // start-up, a callback, a manager's load) waits for the half's end: taken at
    // once it would stop the job system, the read thread and the scripting
    // runtime under the steps still to come.
    bool s_StartUnderWay = false;
    bool s_QuitHeld = false;
    // The player took its engine down (a clean-up, a failed start): until an
    // engine is up again there is nothing to load a scene into.
    bool s_EngineTakenDown = false;

    core::string DataFile(const char* name)
    {
        core::string path(s_DataFolder, MemLabelIdentifier::String);
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += name;
        return path;
    }

    // Marks a clean-up under way for its scope. A step that throws ends the
    // clean-up too: a later one must still be allowed to run.
    struct CleanupScope
    {
        CleanupScope() { s_CleanupRunning = true; }
        ~CleanupScope() { s_CleanupRunning = false; }
        CleanupScope(const CleanupScope&) = delete;
        CleanupScope& operator=(const CleanupScope&) = delete;
    };

    // What the player started besides the engine, and what an engine start
    // that threw part way left up.
    void StopPlayerServices()
    {
        // A start that threw part way never reaches the shutdown that stops the
        // render thread: it must not outlive the threads and the runtime it may use, which go next.
        StopGfxDeviceRenderThread();
        // An engine start that threw part way left its batch-delete thread up,
        // and the engine does not count as running to stop it.
        StopBatchDeleteThread();
        GetPersistentManager().Cleanup();
        StopAsyncReadManager();
        if (!HasScriptingRuntimeStopped())
            CleanupScriptingRuntime();
        // The engine start's first step: one that threw part way left it up with
        // the services it started after it, which go now as in a shutdown.
        if (IsJobSystemCreated())
        {
            s_EngineTakenDown = true;
            JobSystem::Shutdown();
        }
        CleanupPlayerLoop();
    }

    // A step of the engine's shutdown that throws (a module's clean-up) would
    // leave the player's services up. The throw may end the process, whose
    // exit handlers their threads would run into: they stop now as a later
    // clean-up would stop them, and the throw goes on.
    void CleanupEngineStoppingAllOnThrow()
    {
        try
        {
            CleanupEngine();
        }
        catch (...)
        {
            StopPlayerServices();
            throw;
        }
    }

    // A start that fails once the engine is up takes down what it started: the
    // caller ends the process or gives up, and no thread of the dead engine may
    // run on into its exit handlers.
    bool StopFailedStart()
    {
        s_StartUnderWay = false;
        s_QuitHeld = false;
        s_PlayerEngineStarted = false;
        // A change a step of the tear-down asks would reach the devices and the
        // screen as the engine goes: dropped, as in a clean-up.
        return HoldPlayerChangesDuring([] {
            DropQueuedPlayerChanges();
            // A clean-up asked from a step of this one (a module's clean-up) would
            // stop the job system and the read thread under it.
            const CleanupScope cleanup;
            // A load queued once the engine was up keeps the loading thread running.
            StopLoadingQueue();
            // Down from the shutdown's first step on, as in a clean-up.
            s_EngineTakenDown = true;
            CleanupEngineStoppingAllOnThrow();
            GetPersistentManager().Cleanup();
            StopAsyncReadManager();
            // The managed runtime the player started before the engine goes as in a clean-up.
            if (IsScriptingRuntimeRunning())
                CleanupScriptingRuntime();
            return false;
        });
    }

    // A start without its loader would run on without the project's settings.
    bool NoManagerLoader(core::string& error)
    {
        error = "no loader of the global managers is installed";
        return false;
    }

    void BeginStartHalf()
    {
        s_StartUnderWay = true;
        s_QuitHeld = false;
    }

    // A step that throws ends the half too: left marked as under way, every
    // later clean-up would only be held, and the engine it started never stopped.
    struct StartHalfScope
    {
        StartHalfScope() { BeginStartHalf(); }
        ~StartHalfScope()
        {
            s_StartUnderWay = false;
            s_QuitHeld = false;
        }
        StartHalfScope(const StartHalfScope&) = delete;
        StartHalfScope& operator=(const StartHalfScope&) = delete;
    };

    // True when a quit held during the half took the player down now; a
    // clean-up the assets refuse leaves the start to go on.
    bool EndStartHalfTakingHeldQuit()
    {
        s_StartUnderWay = false;
        if (!s_QuitHeld)
            return false;
        s_QuitHeld = false;
        return PlayerCleanup();
    }

    // What must still run after a step threw (the first scene's load, a held
    // quit, a refused clean-up's resume); a throw of it gives way to the
    // step's, which says what went wrong first.
    template <typename Rest>
    [[noreturn]] void RunThenRethrow(std::exception_ptr thrown, Rest rest)
    {
        try
        {
            rest();
        }
        catch (...)
        {
        }
        std::rethrow_exception(thrown);
    }

    // Runs a start half's steps. A quit held for the step that threw is not
    // asked again: it is made as the start unwinds, then the exception goes on.
    template <typename Steps>
    bool RunStartHalf(Steps steps)
    {
        const StartHalfScope half;
        try
        {
            return steps();
        }
        catch (...)
        {
            RunThenRethrow(std::current_exception(), EndStartHalfTakingHeldQuit);
        }
    }

    // The scene system went down with the engine: its loader must not run.
    bool RefusedAfterTakeDown()
    {
        if (!s_EngineTakenDown || IsEngineInitialized())
            return false;
        LogFormat(kLogError, "The first scene cannot load: the player was cleaned up");
        return true;
    }

    void KeepFirstSceneLoad(AsyncOperation* operation)
    {
        if (s_FirstSceneLoad != nullptr)
            s_FirstSceneLoad->Release();
        s_FirstSceneLoad = operation;
    }
}

bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* applicationFolder)
{
    if (s_PlayerEngineStarted)
        return true;
    // Asked from a step of a start under way: the engine would start inside its own start.
    if (s_StartUnderWay)
    {
        PrintToConsole("PlayerInitEngineNoGraphics: the player is starting already\n");
        return false;
    }
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    s_DataFolder = ToAbsolutePath(dataFolder);
    SetStartupListsFolder(s_DataFolder);
    GetRuntimeSceneManager().SetPlayerDataFolder(s_DataFolder);
    RegisterDefaultResourcePaths(applicationFolder);
    return RunStartHalf([&hooks] {
        // The host may quit while the pause shows: that quit waits like any other of the start.
        WaitForNativeDebuggerIfRequested();
        if (!InitializeEngine())
        {
            s_StartUnderWay = false;
            PrintToConsole("PlayerInitEngineNoGraphics: InitializeEngine failed\n");
            return false;
        }
        static LogMessageOnceSite s_MountSite;
        if (ReportEmptySlotOnce(s_MountSite, hooks.mountPlayerData != nullptr, "Player start-up", "mounting the player data", "step"))
            hooks.mountPlayerData(s_DataFolder.c_str());
        const core::string managers = DataFile(kGlobalManagersFile);
        if (!FileExists(managers))
        {
            PrintToConsole("No GlobalGameManagers file was found at %s, quitting player!\n", managers.c_str());
            return StopFailedStart();
        }
        core::string error(MemLabelIdentifier::String);
        const bool loaded = hooks.loadFirstGlobalManagers != nullptr ? hooks.loadFirstGlobalManagers(managers.c_str(), error)
                                                                     : NoManagerLoader(error);
        if (!loaded)
        {
            PrintToConsole("PlayerInitEngineNoGraphics settings: %s\n", error.c_str());
            return StopFailedStart();
        }
        if (EndStartHalfTakingHeldQuit())
        {
            PrintToConsole("PlayerInitEngineNoGraphics: the player was stopped during the engine start\n");
            return false;
        }
        s_PlayerEngineStarted = true;
        GetGlobalCallbacks().initializedEngineNoGraphics.Invoke();
        // A callback may have quit the player, which took the engine down again.
        return s_PlayerEngineStarted;
    });
}

bool PlayerInitEngineGraphics()
{
    if (s_PlayerGraphicsStarted)
        return true;
    if (s_StartUnderWay)
    {
        PrintToConsole("PlayerInitEngineGraphics: the player is starting already\n");
        return false;
    }
    // Without the first half there is no data folder to read the managers from.
    if (!s_PlayerEngineStarted)
    {
        PrintToConsole("PlayerInitEngineGraphics: the engine is not started\n");
        return false;
    }
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    return RunStartHalf([&hooks] {
        if (!InitializeEngineGraphics())
        {
            PrintToConsole("PlayerInitEngineGraphics: InitializeEngineGraphics failed\n");
            return StopFailedStart();
        }
        core::string error(MemLabelIdentifier::String);
        if (!CheckGfxDeviceSupported(error))
        {
            PrintToConsole("PlayerInitEngineGraphics: GPU not supported; %s\n", error.c_str());
            return StopFailedStart();
        }
        WaitForManagedDebuggerIfRequested();
        const bool loaded = hooks.loadRemainingGlobalManagers != nullptr
                                ? hooks.loadRemainingGlobalManagers(DataFile(kGlobalManagersFile).c_str(),
                                                                    DataFile(kGlobalManagersAssetsFile).c_str(), error)
                                : NoManagerLoader(error);
        if (!loaded)
        {
            PrintToConsole("PlayerInitEngineGraphics: %s\n", error.c_str());
            return StopFailedStart();
        }
        // The player settings are loaded now; the device learns their colour space.
        static LogMessageOnceSite s_ColorSpaceSite, s_TimeValuesSite;
        RunPendingHook(GetEngineServiceHooks().applyColorSpaceToDevice, s_ColorSpaceSite, "Player graphics start-up", "the device's colour space");
        RunPendingHook(hooks.setTimeShaderValues, s_TimeValuesSite, "Player graphics start-up", "the time shader values");
        if (EndStartHalfTakingHeldQuit())
        {
            PrintToConsole("PlayerInitEngineGraphics: the player was stopped during the graphics start\n");
            return false;
        }
        s_PlayerGraphicsStarted = true;
        GetGlobalCallbacks().playerInitializedEngineGraphics.Invoke();
        return s_PlayerGraphicsStarted;
    });
}

void PlayerStartFirstScene()
{
    if (RefusedAfterTakeDown())
        return;
    const bool engineUp = IsEngineInitialized();
    const auto load = [engineUp] {
        // A callback quit the player: there is no engine left to load the scene into.
        if (engineUp && !IsEngineInitialized())
            return;
        const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
        if (hooks.declineFirstScene != nullptr && hooks.declineFirstScene())
            return;
        PlayerLoadFirstScene(true);
    };
    try
    {
        GetGlobalCallbacks().beforeFirstSceneLoad.Invoke();
    }
    catch (...)
    {
        // Nothing starts the first scene again: the player would run on with an empty world.
        RunThenRethrow(std::current_exception(), load);
    }
    load();
}

bool PlayerLoadFirstScene(bool async)
{
    if (RefusedAfterTakeDown())
        return false;
    if (TimeManager* time = GetTimeManagerPtr())
        time->ResetTime(true);
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    if (hooks.loadFirstScene == nullptr)
    {
        // No scene system linked in: the world stays empty.
        LogFormat(kLogError, "The first scene cannot load: no scene loader is installed");
        return false;
    }
    const bool engineUp = IsEngineInitialized();
    AsyncOperation* operation = hooks.loadFirstScene(async);
    s_FirstSceneLoadMade = true;
    // A step of the load quit the player: the load went with the engine, and
    // its operation must not outlive the clean-up as the first scene's load.
    if (engineUp && !IsEngineInitialized())
    {
        if (operation != nullptr)
            operation->Release();
        return false;
    }
    KeepFirstSceneLoad(operation);
    if (async && operation == nullptr)
    {
        LogFormat(kLogError, "First scene is required to be loaded asynchronously, but no AsyncOperation was returned.");
        return false;
    }
    return true;
}

bool PlayerReloadFirstScene(int32_t async)
{
    if (RefusedAfterTakeDown())
        return false;
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    const bool engineUp = IsEngineInitialized();
    static LogMessageOnceSite s_ResetSite, s_ReloadCallbacksSite;
    // A step that quit the player (a script of an unloaded scene, a reload
    // callback) took the engine down: nothing is left to reload into.
    const auto quitUnder = [engineUp] { return engineUp && !IsEngineInitialized(); };
    try
    {
        RunPendingHook(hooks.resetSceneManager, s_ResetSite, "Scene reload", "the scene manager's reset");
        if (quitUnder())
            return false;
        RunPendingHook(hooks.runSceneReloadCallbacks, s_ReloadCallbacksSite, "Scene reload", "running the scene reload callbacks");
    }
    catch (...)
    {
        // The reset unloaded the scenes already: the player runs on after the
        // throw, and without the load it would run with an empty world.
        RunThenRethrow(std::current_exception(), [&quitUnder, async] {
            if (!quitUnder())
                PlayerLoadFirstScene(async != 0);
        });
    }
    if (quitUnder())
        return false;
    return PlayerLoadFirstScene(async != 0);
}

bool PlayerFirstSceneLoadMade()
{
    return s_FirstSceneLoadMade;
}

AsyncOperation* GetFirstSceneLoadOperation()
{
    return s_FirstSceneLoad;
}

namespace
{
bool CleanupPlayerOnce()
{
    const PlayerServiceHooks& hooks = GetPlayerServiceHooks();
    // Without an engine (never started, or taken down before) there are no
    // assets to unload and nobody to tell; what else is still up still stops.
    if (IsEngineInitialized())
    {
        // A player paused (or pausing) already has its devices paused, or has
        // them told so by the change under way (a device's hook that quits); a
        // refused clean-up resumes only a pause it made itself.
        const bool wasRunning = GetPlayerPause() == kPlayerRunning;
        SetPlayerPauseAtOnce(wasRunning ? kPlayerPaused : GetPlayerPause());
        // An unload that refuses or throws, or a shutdown callback that
        // throws, leaves the engine running on.
        const auto resumeOwnPause = [wasRunning] {
            if (wasRunning)
                SetPlayerPauseAtOnce(kPlayerRunning);
        };
        try
        {
            if (hooks.unloadAllAssets != nullptr && !hooks.unloadAllAssets())
            {
                resumeOwnPause();
                return false;
            }
            GetGlobalCallbacks().beforeCleanupEngine.Invoke();
        }
        catch (...)
        {
            RunThenRethrow(std::current_exception(), resumeOwnPause);
        }
        // A change a listener or a step of this clean-up asked would reach the
        // devices and the screen after the engine went.
        DropQueuedPlayerChanges();
        StopLoadingQueue();
        KeepFirstSceneLoad(nullptr);
        // The engine is down from its shutdown's first step on, also when a later one throws.
        s_EngineTakenDown = true;
        s_PlayerEngineStarted = false;
        s_PlayerGraphicsStarted = false;
        CleanupEngineStoppingAllOnThrow();
    }
    StopPlayerServices();
    return true;
}
} // namespace

bool PlayerCleanup()
{
    // Asked again from one of its own steps (an unload, a clean-up callback):
    // the running clean-up finishes the work, and the services it still needs
    // must not go from under it.
    if (s_CleanupRunning)
        return false;
    if (s_StartUnderWay)
    {
        s_QuitHeld = true;
        return false;
    }
    // A change asked by one of its steps waits as one a listener asks, and
    // follows a refused clean-up once it ended: a quit heard then runs.
    return HoldPlayerChangesDuring([] {
        const CleanupScope cleanup;
        return CleanupPlayerOnce();
    });
}

void RuntimeSetup()
{
    if (s_RuntimeInitialized)
        return;
    SetCurrentThreadAsMainThread();
    EnsureMemoryManager();
    // Every unit's start-up record (the type registry among them) before the engine registers its classes.
    ExecuteInitializeCallbacks();
    MemoryFileSystemHandler::EnsureMounted();
    AssetCatalogFileSystemHandler::EnsureMounted();
    s_RuntimeInitialized = true;
}

void RuntimeShutdown()
{
    if (!s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = false;
    static LogMessageOnceSite s_FileSystemSite;
    RunPendingHook(GetPlayerServiceHooks().releaseFileSystem, s_FileSystemSite, "Runtime shutdown", "the file system's release");
    MemoryManagerOnThreadExit();
}

bool IsRuntimeInitialized()
{
    return s_RuntimeInitialized;
}
