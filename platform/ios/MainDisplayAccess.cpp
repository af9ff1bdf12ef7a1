/*
 * Follows the path from the app controller to the main display and its surface, and hands out what
 * that surface holds. Each call walks the path anew, so a replaced display or surface is picked up
 * without any caching here.
 */
#include "platform/ios/MainDisplayAccess.h"

#include "platform/ios/DisplayConnection.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ZerozaAppController.h"

namespace
{
// A missing controller, display or surface ends in null. The pointer is borrowed and gives the
// caller no ownership.
ZerozaDisplaySurfaceBase* MainSurface()
{
    const ZerozaAppController* controller = GetAppController();
    const DisplayConnection* main = controller != nullptr ? controller->mainDisplay().get() : nullptr;
    return main != nullptr ? main->surface() : nullptr;
}

ZerozaDisplaySurfaceMTL* MainSurfaceMTL()
{
    ZerozaDisplaySurfaceBase* surface = MainSurface();
    // The api tag must be checked first, because static_cast does no check of its own.
    return surface != nullptr && surface->api == apiMetal ? static_cast<ZerozaDisplaySurfaceMTL*>(surface) : nullptr;
}
}  // namespace

std::shared_ptr<MTLCommandQueue> GetMainDisplayCommandQueue()
{
    ZerozaDisplaySurfaceMTL* surface = MainSurfaceMTL();
    return surface != nullptr ? surface->commandQueue : nullptr;
}

std::shared_ptr<MTLCommandQueue> GetMainDisplaySecondCommandQueue()
{
    ZerozaDisplaySurfaceMTL* surface = MainSurfaceMTL();
    return surface != nullptr ? surface->secondCommandQueue : nullptr;
}

// Goes through the base surface, so unlike the queues it does not depend on the Metal tag.
RenderSurfaceBase* GetMainDisplayRenderingColorSurface()
{
    ZerozaDisplaySurfaceBase* surface = MainSurface();
    return surface != nullptr ? surface->renderingColor : nullptr;
}

RenderSurfaceBase* GetMainDisplayRenderingDepthSurface()
{
    ZerozaDisplaySurfaceBase* surface = MainSurface();
    return surface != nullptr ? surface->renderingDepth : nullptr;
}

void BindMainDisplayRenderTargets()
{
    // Without a surface both arguments are null, and the call is still made.
    SetMainDisplayRenderTargets(GetMainDisplayRenderingColorSurface(), GetMainDisplayRenderingDepthSurface());
}
