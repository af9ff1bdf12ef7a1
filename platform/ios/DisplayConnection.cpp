/*
 * Ties a screen, window and view to one surface record and rebuilds that record when sizes or
 * settings change. Layout feeds the scale factor and layer size in through setters;
 * recreateSurface multiplies them into system pixels and takes the target size from its
 * parameters. requestRenderingResolution merely stores a size and raises a flag, which present
 * acts on once the current frame has gone out. One mutex covers the sizes and the request, another
 * the published shape. Rebuild and destruction also hold the device ownership scope, taken before
 * either mutex.
 */
#include "platform/ios/DisplayConnection.h"

#include <algorithm>
#include <cmath>

#include "core/math/SaturatedInt32.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PlayerExit.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/quartzcore/CAMetalLayer.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIWindow.h"

namespace
{
// The host's frames come out mirrored unless the manager asks for a mirror display.
CATransform3D MirrorTransform(bool mirror)
{
    // A scale of -1 on x flips the layer left to right, so false gives (-1, 1, 1) and true leaves
    // the layer unchanged.
    return CATransform3DMakeScale(mirror ? 1 : -1, 1, 1);
}
}  // namespace

DisplayConnection::DisplayConnection(std::shared_ptr<UIScreen> screen) : screen_(std::move(screen))
{
    mirror_ = DisplayManager::Instance().mirrorDisplay();
    // The mode is switched before the size is read, so screenSize_ starts out as the size of the
    // mode now current.
    screen_->setCurrentMode(screen_->preferredMode());
    screen_->setOverscanCompensation(2);
    screenSize_ = screen_->currentMode()->size();
    // Both logged values equal the initial requestedRenderingSize_. A rebuild reads a dimension of
    // zero or less as "use the system size".
    NSLog("init targetScreen  _requestedRenderingSize width =%f ,height =%f \n", -1.0, -1.0);
}

DisplayConnection::~DisplayConnection() = default;

// Adopts a window and view and derives the sizes from the view's layer. No surface record is made
// here; that waits for initRendering.
void DisplayConnection::createWithWindow(std::shared_ptr<UIWindow> window, std::shared_ptr<UIView> view)
{
    window_ = std::move(window);
    view_ = std::move(view);
    const CGRect bounds = view_->layer()->bounds();
    setScaleFactor(float(view_->contentScaleFactor()));
    // Points are rounded before scaling: 390.4 points at scale 3 give 390 * 3 = 1170. The layer
    // size below is kept unrounded, so the next recreateSurface replaces this value with 390.4 * 3
    // = 1171.2.
    screenSize_ = {view_->contentScaleFactor() * std::round(float(bounds.size.width)),
                   view_->contentScaleFactor() * std::round(float(bounds.size.height))};
    setLayerSize(bounds.size);
}

void DisplayConnection::createView(bool useRenderingView, bool showRightAway)
{
    // A second call keeps the first window and view, whatever its arguments are.
    if (view_ != nullptr)
        return;
    auto window = std::make_shared<UIWindow>(screen_->bounds());
    window->setScreen(screen_);
    std::shared_ptr<UIView> view = useRenderingView ? std::make_shared<ZerozaRenderingView>(screen_->bounds())
                                                    : std::make_shared<UIView>(screen_->bounds());
    // The scale has to be set before createWithWindow, which reads it back from the view to
    // compute the pixel sizes.
    view->setContentScaleFactor(GetScreenScale(*screen_));
    createWithWindow(window, view);
    if (showRightAway)
    {
        window->addSubview(view);
        window->setHidden(false);
    }
}

// Hiding also detaches the window from its screen, and showing attaches it again. The view
// hierarchy is left alone, so a view made with showRightAway false is not added here.
void DisplayConnection::shouldShowWindow(bool show)
{
    if (window_ == nullptr)
        return;
    window_->setHidden(!show);
    window_->setScreen(show ? screen_ : nullptr);
}

ZerozaDisplaySurfaceMTL* DisplayConnection::surfaceMTL() const
{
    // The cast below is unchecked, so the api tag written by initRendering is what vouches for the
    // record's real type.
    if (surface_ == nullptr || surface_->api != apiMetal)
        PlayerAssertionFailed("_surface->api == apiMetal", "surfaceMTL", "DisplayManager");
    return static_cast<ZerozaDisplaySurfaceMTL*>(surface_.get());
}

// Returns the existing record if there is one, so recreateSurface can call this on every rebuild.
// For Metal, view_ must already be set, since its layer is fetched through it.
ZerozaDisplaySurfaceBase* DisplayConnection::initRendering()
{
    if (surface_ != nullptr)
        return surface_.get();
    if (ZerozaSelectedRenderingAPI() == apiMetal)
    {
        auto surface = std::make_unique<ZerozaDisplaySurfaceMTL>();
        // The cast gives null when the view is not backed by a Metal layer; the transform is then
        // skipped and the record is still created.
        surface->layer = std::dynamic_pointer_cast<CAMetalLayer>(view_->layer());
        if (surface->layer != nullptr)
            surface->layer->setTransform(MirrorTransform(mirror_));
        if (MTLDevice* device = GetMetalDevice())
        {
            surface->device = device;
            // Each queue holds at most 256 uncompleted command buffers; asking for one more blocks
            // until an earlier one completes.
            surface->commandQueue = device->newCommandQueueWithMaxCommandBufferCount(256);
            surface->secondCommandQueue = device->newCommandQueueWithMaxCommandBufferCount(256);
        }
        surface_ = std::move(surface);
    }
    else
        surface_ = std::make_unique<ZerozaDisplaySurfaceBase>();
    // Set for both kinds of record, because later code picks its static_cast by this tag.
    surface_->api = ZerozaSelectedRenderingAPI();
    return surface_.get();
}

// Compares the wanted sizes and settings with those in the record, stores the new ones, then
// rebuilds just the parts affected: layer surface, target textures, engine buffers. The
// comparisons need the old values and so must stay ahead of the assignments.
void DisplayConnection::recreateSurface(const RenderingSurfaceParams& params)
{
    // A render thread presenting this surface reads what is rebuilt here.
    const DeviceOwnershipScope ownership;
    ZerozaDisplaySurfaceBase& surface = *initRendering();
    {
        std::lock_guard lock(requestMutex_);
        screenSize_ = {layerSize_.width * scaleFactor_, layerSize_.height * scaleFactor_};
    }
    NSLog("screenSize.width = %f ,screenSize.height =%f \n ", screenSize_.width, screenSize_.height);

    // Negative sizes are raised to 0 before the unsigned conversion, where -1 would turn into
    // 4294967295.
    const uint32_t systemWidth = uint32_t(std::max(SaturatedInt32(screenSize_.width), 0));
    const uint32_t systemHeight = uint32_t(std::max(SaturatedInt32(screenSize_.height), 0));
    const bool systemSizeChanged = systemWidth != surface.systemWidth || systemHeight != surface.systemHeight;
    // A dimension of zero or less follows the system size. With a 1920x1080 target on a 2556x1179
    // system, parameters of -1 by -1 report a change because 2556 differs from 1920; repeated
    // after that rebuild, they report none.
    const bool renderSizeChanged = (params.renderW > 0 && uint32_t(params.renderW) != surface.targetWidth) ||
                                   (params.renderH > 0 && uint32_t(params.renderH) != surface.targetHeight) ||
                                   (params.renderW <= 0 && surface.systemWidth != surface.targetWidth) ||
                                   (params.renderH <= 0 && surface.targetHeight != surface.systemHeight);
    if (renderSizeChanged)
        NSLog("renderSizeChanged =%d ", 1);

    surface.disableDepthAndStencil = params.disableDepthAndStencil;
    surface.systemWidth = systemWidth;
    surface.systemHeight = systemHeight;
    surface.targetWidth = params.renderW > 0 ? uint32_t(params.renderW) : systemWidth;
    surface.targetHeight = params.renderH > 0 ? uint32_t(params.renderH) : systemHeight;
    NSLog("recreateSurface targetW = %d ,targetH=%d,systemW=%d ,systemH=%d \n", surface.targetWidth,
          surface.targetHeight, surface.systemWidth, surface.systemHeight);

    // Sample count and texture cache touch the rendering textures alone, so they leave the system
    // flag as it is.
    bool recreateSystem = systemSizeChanged;
    bool recreateRendering = renderSizeChanged || systemSizeChanged ||
                                   surface.msaaSamples != params.msaaSampleCount ||
                                   surface.useTextureCache != params.useCVTextureCache;
    NSLog("recreateSystemSurface =%d ,recreateRenderingSurface=%d ", int(recreateSystem), int(recreateRendering));

    // Stored ahead of the Metal part, because SurfacePixelFormatMTL and the build functions are
    // handed the record and not the parameters.
    surface.msaaSamples = params.msaaSampleCount;
    surface.srgb = params.srgb;
    surface.wideColor = params.wideColor;
    surface.useTextureCache = params.useCVTextureCache;
    surface.hdr = params.hdr;
    surface.memorylessDepth = params.metalMemorylessDepth;
    if (surface.api == apiMetal)
    {
        ZerozaDisplaySurfaceMTL& metal = static_cast<ZerozaDisplaySurfaceMTL&>(surface);
        // The layer makes its drawables readable or not after the setting.
        recreateSystem = recreateSystem || metal.currentColorTexture == nullptr || metal.framebufferOnly != params.metalFramebufferOnly;
        metal.framebufferOnly = params.metalFramebufferOnly;
        // The layer and the textures are made in the colour format: an sRGB or
        // wide-colour change at the same size needs them made again.
        const bool formatChanged = metal.colorFormat != 0 && metal.colorFormat != SurfacePixelFormatMTL(metal);
        recreateSystem = recreateSystem || formatChanged;
        recreateRendering = recreateRendering || formatChanged;
        // An empty extent skips its build. With a 0x0 layer and a requested 1920x1080 the target
        // textures are made, but the layer surface and engine buffers are not; once the layer gets
        // a size, systemSizeChanged brings them in.
        const bool systemEmpty = metal.systemWidth == 0 || metal.systemHeight == 0;
        const bool targetEmpty = metal.targetWidth == 0 || metal.targetHeight == 0;
        if (recreateSystem && !systemEmpty)
            BuildLayerSurfaceMTL(metal);
        if (recreateRendering && !targetEmpty)
            BuildTargetTexturesMTL(metal);
        if ((recreateSystem || recreateRendering) && !systemEmpty && !targetEmpty)
            BuildEngineBuffersMTL(metal);
    }
    // Start from the target size; for Metal, RenderedSizeMTL may put other values in their place.
    uint32_t renderedWidth = surface.targetWidth, renderedHeight = surface.targetHeight;
    if (surface.api == apiMetal)
        RenderedSizeMTL(static_cast<const ZerozaDisplaySurfaceMTL&>(surface), renderedWidth, renderedHeight);
    {
        std::lock_guard lock(shapeMutex_);
        // Published as one block under the lock, so a reader gets the values of a single rebuild
        // and not a mix of two. The initialiser is positional and must follow the field order of
        // SurfaceShape.
        shape_ = {surface.targetWidth, surface.targetHeight, surface.systemWidth, surface.systemHeight, surface.msaaSamples,
                  surface.srgb, surface.wideColor, surface.hdr, surface.memorylessDepth, renderedWidth, renderedHeight};
    }
    // Clears the view's mark in the display list, so the next GetDisplayByIndex asks for the new
    // size.
    if (view_ != nullptr)
        ResetDisplayActivation(view_->handle());
}

SurfaceShape DisplayConnection::surfaceShape() const
{
    // Returns a copy, which stays consistent after the lock is gone.
    std::lock_guard lock(shapeMutex_);
    return shape_;
}

void DisplayConnection::destroySurface()
{
    if (surface_ == nullptr)
        return;
    // A render thread may be presenting this surface.
    const DeviceOwnershipScope ownership;
    if (surface_->api == apiMetal)
    {
        // Textures and buffers are released while the record still holds its device and layer, and
        // the record itself goes last.
        ZerozaDisplaySurfaceMTL& metal = static_cast<ZerozaDisplaySurfaceMTL&>(*surface_);
        ReleaseTargetTexturesMTL(metal);
        ReleaseDepthTexturesMTL(metal);
        ReleaseEngineBuffersMTL(metal);
        metal.device = nullptr;
        metal.layer = nullptr;
    }
    surface_ = nullptr;
    std::lock_guard lock(shapeMutex_);
    // From here until the next rebuild, readers on other threads get a shape of all zeros.
    shape_ = {};
}

void DisplayConnection::present()
{
    if (surface_ == nullptr)
        return;
    if (surface_->api == apiMetal)
    {
        PresentSurfaceAndNotifyFrameResolved(*surfaceMTL());
        PresentMTL(*surfaceMTL());
    }
    // The flag is atomic so that a present with nothing pending returns without touching the
    // mutex.
    if (!needRecreateSurface_.load(std::memory_order_acquire))
        return;
    // A render delegate may shape a view's surface, and it is asked on the main
    // thread: the view's next rebuild serves the request, or a frame would go out
    // at the size the delegate did not make.
    if (dynamic_cast<ZerozaView*>(view_.get()) != nullptr && GetRenderDelegate() != nullptr)
        return;
    // The request is taken as a whole: one the main thread makes during the
    // rebuild stays pending for the next present.
    CGSize requested;
    {
        std::lock_guard lock(requestMutex_);
        // Size and flag are taken under the lock that requestRenderingResolution holds while
        // writing them; otherwise a request arriving between the two steps would be cleared
        // unread.
        requested = requestedRenderingSize_;
        needRecreateSurface_.store(false, std::memory_order_release);
    }
    // Only the size changes: the rest is kept as the surface was asked for, or the
    // main thread would find it changed and rebuild it once more. A surface
    // without extent has no cache yet, though it was asked to render through one.
    const ZerozaDisplaySurfaceBase& current = *surface_;
    // This setting exists on the Metal record alone; other APIs pass 0.
    const int32_t framebufferOnly = current.api == apiMetal ? surfaceMTL()->framebufferOnly : 0;
    const RenderingSurfaceParams params = {current.msaaSamples, SaturatedInt32(requested.width), SaturatedInt32(requested.height),
                                           current.srgb, current.wideColor, current.hdr, framebufferOnly,
                                           current.memorylessDepth, current.disableDepthAndStencil,
                                           current.useTextureCache};
    recreateSurface(params);
    std::lock_guard lock(requestMutex_);
    // The size built replaces the size asked for: 0 by 0 on a 2556x1179 system is stored as
    // 2556x1179, so asking for that size next causes no rebuild. A newer request that came in
    // meanwhile is left untouched.
    if (!needRecreateSurface_.load(std::memory_order_acquire))
        requestedRenderingSize_ = {double(surface_->targetWidth), double(surface_->targetHeight)};
}

float DisplayConnection::scaleFactor() const
{
    // The mutex is not recursive, so the size getters and setters must not be called with it held;
    // recreateSurface reads the fields directly for that reason.
    std::lock_guard lock(requestMutex_);
    return scaleFactor_;
}

void DisplayConnection::setScaleFactor(float scale)
{
    std::lock_guard lock(requestMutex_);
    scaleFactor_ = scale;
}

CGSize DisplayConnection::layerSize() const
{
    std::lock_guard lock(requestMutex_);
    return layerSize_;
}

void DisplayConnection::setLayerSize(CGSize size)
{
    std::lock_guard lock(requestMutex_);
    layerSize_ = size;
}

CGSize DisplayConnection::requestedRenderingSize() const
{
    std::lock_guard lock(requestMutex_);
    return requestedRenderingSize_;
}

void DisplayConnection::requestRenderingResolution(CGSize size)
{
    // Kept in the whole pixels a rebuild makes of it: a fraction, or a size past
    // the pixel range, never equals the size built and would rebuild at every request.
    size = {double(SaturatedInt32(size.width)), double(SaturatedInt32(size.height))};
    std::lock_guard lock(requestMutex_);
    // A repeated size leaves the flag as it was, so a request still pending stays pending and one
    // already built is not raised again.
    if (size == requestedRenderingSize_)
        return;
    requestedRenderingSize_ = size;
    needRecreateSurface_.store(true, std::memory_order_release);
}

void DisplayConnection::requestServed()
{
    // Clears the flag but keeps the requested size, so asking for that same size again still
    // counts as a repeat.
    std::lock_guard lock(requestMutex_);
    needRecreateSurface_.store(false, std::memory_order_release);
}

void DisplayConnection::mirrorSurface(bool mirror)
{
    // Remembered even without a surface, since initRendering applies it when it creates the Metal
    // record.
    mirror_ = mirror;
    if (surface_ != nullptr && surface_->api == apiMetal)
        if (const auto& layer = surfaceMTL()->layer)
            layer->setTransform(MirrorTransform(mirror));
}
