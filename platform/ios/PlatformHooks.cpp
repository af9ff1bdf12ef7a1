/*
 * Connects the engine to the iOS layer by storing function pointers in the engine's hook tables
 * and running the installers of the display and camera hooks. Engine code then calls through those
 * slots without depending on the platform.
 */
#include "platform/ios/PlatformHooks.h"

#include "assets/scenes/SceneLoadingHooks.h"
#include "core/utilities/RandomState.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "lighting/rendernodes/RenderStateHooks.h"
#include "platform/ios/CameraPlatformHooks.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayFrameHooks.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "platform/ios/ScreenManager.h"
#include "startup/EngineServiceHooks.h"

void InstallPlatformHooks()
{
    // Must stay a reference: a copy would take the assignments and leave the engine's own table
    // unchanged.
    EngineServiceHooks& hooks = GetEngineServiceHooks();
    hooks.createScreenManager = CreateScreenManager;
    hooks.destroyScreenManager = DestroyScreenManager;
    RegisterScreenPlayerLoopSteps();
    SetDeviceIdentifierGetter(GetDeviceVendorId);
    InstallDisplayFrameHooks();
    GetRenderStateHooks().getDisplayRect = GetScreenDisplayRect;
    InstallCameraPlatformHooks();
    // KeyboardHide does nothing when no keyboard exists, so scene loading can call it
    // unconditionally.
    GetSceneLoadingHooks().hideOnScreenKeyboard = KeyboardHide;
    GetColorGamutDisplayHooks().isMainScreenDisplayGamutP3 = IsWideColorScreen;
}
