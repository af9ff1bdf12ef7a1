/*
 * Adapts the display code to the function slots through which the Metal device drives its frames,
 * turning untyped arguments into display objects on the way.
 */
#include "platform/ios/DisplayFrameHooks.h"

#include "graphics/metal/GfxDeviceMetal.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
void StartDisplaysAndMainTargets()
{
    // The displays start before the main surface's targets are read, so a target changed by the
    // start is the one handed on.
    StartDisplaysFrameRendering();
    const std::shared_ptr<DisplayConnection> main = DisplayManager::Instance().mainDisplay();
    if (main != nullptr && main->surface() != nullptr)
        SetMainDisplayRenderTargets(main->surface()->renderingColor, main->surface()->renderingDepth);
}

// Only the main display (display 0) is asked for.
int32_t DisplayRefreshRate(int32_t display)
{
    const std::shared_ptr<DisplayConnection> main = DisplayManager::Instance().mainDisplay();
    // The answer is 0 for another display index, without a main display, or when that display has
    // no screen.
    if (display != 0 || main == nullptr || main->screen() == nullptr)
        return 0;
    return main->screen()->maximumFramesPerSecond();
}

std::shared_ptr<MTLTexture> AcquireDrawable(void* displaySurface)
{
    // The slot carries an untyped pointer and the cast is unchecked, so callers must pass a Metal
    // surface record.
    return TakeDrawableMTL(*static_cast<ZerozaDisplaySurfaceMTL*>(displaySurface));
}

NSBundle* MetalBundle() { return GetMetalBundle().get(); }
}  // namespace

void InstallDisplayFrameHooks()
{
    MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    hooks.startFrame = StartDisplaysAndMainTargets;
    hooks.present = PlayerCallbackPresent;
    hooks.endFrame = EndDisplaysFrameRendering;
    hooks.displayRefreshRate = DisplayRefreshRate;
    hooks.acquireDrawable = AcquireDrawable;
    hooks.metalBundle = MetalBundle;
}
