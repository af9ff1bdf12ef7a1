/*
 * Holds the two process-wide tables of function slots through which the player reaches other
 * subsystems. The service table is filled with the functions linked here when it is first asked
 * for; slots not assigned keep their null default, so a caller must test a slot before calling it.
 * Both accessors hand out a reference to the one table, so a slot set through it is what later
 * callers find.
 */
#include "startup/PlayerServiceHooks.h"

#include "assets/scenes/PlayerSceneServices.h"
#include "graphics/textures/RenderBufferManager.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/calls/ScriptingApplicationEvents.h"
#include "startup/ShaderStartupSteps.h"

namespace
{
    // The level-manager slots belong to the scenes, not to the global managers file.
    constexpr int32_t kGlobalManagerSlotCount = ManagerContext::kFirstLevelManagerSlot;

    bool LoadFirstManagers(const char* managersPath, core::string& error)
    {
        // The returned text carries the result: empty means success, and it replaces whatever
        // `error` held before.
        error = LoadFirstGlobalManagers(managersPath);
        return error.empty();
    }

    // Every global slot the first load left empty.
    bool LoadRemainingManagers(const char* managersPath, const char* assetsPath, core::string& error)
    {
        uint32_t emptySlots = 0;
        for (int32_t slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        {
            // One bit per slot: with only slots 0 and 3 empty, the mask is 1 | 8 = 9. Slot numbers
            // must stay below 32 for the shift to be valid.
            if (!HasManagerInContext(slot))
                emptySlots |= 1u << slot;
        }
        error = LoadRemainingGlobalManagers(managersPath, assetsPath, emptySlots);
        return error.empty();
    }

    // Services reached through a slot that start-up fills itself for now.
    PlayerServiceHooks LinkedPlayerServiceHooks()
    {
        PlayerServiceHooks hooks;
        hooks.loadFirstGlobalManagers = LoadFirstManagers;
        hooks.loadRemainingGlobalManagers = LoadRemainingManagers;
        hooks.invokeFocusChanged = ScriptingApplicationFocusChanged;
        hooks.invokeDeepLinkActivated = ScriptingApplicationDeepLinkActivated;
        hooks.applicationWantsToQuit = ScriptingApplicationWantsToQuit;
        hooks.applicationQuit = ScriptingApplicationQuit;
        hooks.applicationUnload = ScriptingApplicationUnload;
        hooks.loadFirstScene = LoadFirstScene;
        hooks.resetSceneManager = ResetRuntimeSceneManager;
        hooks.unloadAllAssets = UnloadAllAssets;
        hooks.garbageCollectRenderBuffers = &RenderBufferManager::CollectUnused;
        hooks.setTimeShaderValues = SetFrameTimeShaderValues;
        hooks.renderCameras = RenderPlayerFrameCameras;
        return hooks;
    }
}

PlayerServiceHooks& GetPlayerServiceHooks()
{
    // Linking runs only on the first call, so a slot replaced later is not reset.
    static PlayerServiceHooks hooks = LinkedPlayerServiceHooks();
    return hooks;
}

PlayerFrameHooks& GetPlayerFrameHooks()
{
    static PlayerFrameHooks hooks;
    return hooks;
}
