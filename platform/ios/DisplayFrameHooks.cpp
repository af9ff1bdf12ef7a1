#include "platform/ios/DisplayFrameHooks.h"

#include "graphics/metal/GfxDeviceMetal.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaAppController.h"

namespace
{
void StartDisplaysAndMainTargets()
{
    StartDisplaysFrameRendering();
    const std::shared_ptr<DisplayConnection> main = DisplayManager::Instance().mainDisplay();
    if (main != nullptr && main->surface() != nullptr)
        SetMainDisplayRenderTargets(main->surface()->renderingColor, main->surface()->renderingDepth);
}
}  // namespace

void InstallDisplayFrameHooks()
{
    MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    hooks.startFrame = StartDisplaysAndMainTargets;
    hooks.present = PlayerCallbackPresent;
    hooks.endFrame = EndDisplaysFrameRendering;
}
