#include "startup/PlayerServiceHooks.h"

#include "assets/scenes/PlayerSceneServices.h"
#include "files/filesystem/AssetCatalogFileSystemHandler.h"
#include "files/filesystem/AsyncReadManager.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "startup/DefaultResourcePaths.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "scripting/calls/ScriptingRuntime.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
    // Slot 20 and above belong to the scenes, not to the global managers file.
    constexpr int32_t kGlobalManagerSlotCount = 20;

    bool LoadFirstManagers(const char* managersPath, core::string& error)
    {
        error = LoadFirstGlobalManagers(managersPath);
        return error.empty();
    }

    // Every global slot the first load left empty.
    bool LoadRemainingManagers(const char* managersPath, const char* assetsPath, core::string& error)
    {
        uint32_t emptySlots = 0;
        for (int32_t slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        {
            if (!HasManagerInContext(slot))
                emptySlots |= 1u << slot;
        }
        error = LoadRemainingGlobalManagers(managersPath, assetsPath, emptySlots);
        return error.empty();
    }

    // The services of the subsystems this player has; the others fill their slots when linked in.
    PlayerServiceHooks LinkedPlayerServiceHooks()
    {
        PlayerServiceHooks hooks;
        hooks.registerDefaultResourcePaths = RegisterDefaultResourcePaths;
        hooks.loadFirstGlobalManagers = LoadFirstManagers;
        hooks.loadRemainingGlobalManagers = LoadRemainingManagers;
        hooks.setupFileSystem = [] {
            MemoryFileSystemHandler::EnsureMounted();
            AssetCatalogFileSystemHandler::EnsureMounted();
        };
        hooks.cleanupPersistentManager = [] { GetPersistentManager().Cleanup(); };
        hooks.stopAsyncRead = StopAsyncReadManager;
        hooks.cleanupScriptingRuntime = [] {
            if (!HasScriptingRuntimeStopped())
                CleanupScriptingRuntime();
        };
        hooks.invokeFocusChanged = ScriptingApplicationFocusChanged;
        hooks.invokeDeepLinkActivated = ScriptingApplicationDeepLinkActivated;
        hooks.applicationWantsToQuit = ScriptingApplicationWantsToQuit;
        hooks.applicationQuit = ScriptingApplicationQuit;
        hooks.applicationUnload = ScriptingApplicationUnload;
        hooks.collectManagedGarbage = [] { ScriptingGCCollect(ScriptingGCMaxGeneration()); };
        hooks.checkGpuSupported = CheckGfxDeviceSupported;
        hooks.ensureDeviceValid = IsGfxDeviceValid;
        hooks.endDeviceFrame = EndGfxDeviceFrame;
        hooks.presentDeviceFrame = PresentGfxDeviceFrame;
        hooks.finishDeviceFrame = FinishGfxDeviceFrame;
        hooks.insertDeviceEndOfFrameMarker = InsertGfxDeviceEndOfFrameMarker;
        hooks.loadFirstScene = LoadFirstScene;
        hooks.resetSceneManager = ResetRuntimeSceneManager;
        hooks.unloadAllAssets = UnloadAllAssets;
        hooks.stopLoadingQueue = StopLoadingQueue;
        return hooks;
    }
}

PlayerServiceHooks& GetPlayerServiceHooks()
{
    static PlayerServiceHooks hooks = LinkedPlayerServiceHooks();
    return hooks;
}

PlayerFrameHooks& GetPlayerFrameHooks()
{
    static PlayerFrameHooks hooks;
    return hooks;
}
