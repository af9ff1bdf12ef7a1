#include "platform/ios/ZerozaView.h"

#include <cmath>

#include "core/math/SaturatedInt32.h"
#include "core/utilities/FirstThrow.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/FramePacing.h"
#include "platform/ios/PlayerEntry.h"
#include "platform/ios/ScreenState.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/quartzcore/CALayer.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
const NSClass* s_LayerClass = nullptr;
bool s_GraphicsInitialized = false;

CGSize SizeOf(const PlistValue& resolution, bool asUnsigned)
{
    const PlistValue* width = resolution.objectForKey("width");
    const PlistValue* height = resolution.objectForKey("height");
    if (asUnsigned)
        return {double(width ? width->unsignedIntValue() : 0), double(height ? height->unsignedIntValue() : 0)};
    return {double(width ? width->intValue() : 0), double(height ? height->intValue() : 0)};
}

// The target dimension a rebuild makes for a wanted one: 0 or less stands for the system size.
uint32_t TargetDimension(int32_t wanted, uint32_t system)
{
    return wanted > 0 ? uint32_t(wanted) : system;
}

// A pixel extent truncated to unsigned: below 0 (insets covering more than the
// view) is empty rather than wrapped, past the range is the range's end.
float PixelExtent(double points, double scale)
{
    const double pixels = points * scale;
    if (!(pixels > 0))
        return 0;
    return pixels >= 4294967295.0 ? 4294967295.0f : float(uint32_t(pixels));
}
}  // namespace

const NSClass* ZerozaRenderingView::layerClass() const
{
    return s_LayerClass;
}

void ZerozaRenderingView::InitializeForAPI(int32_t api)
{
    s_LayerClass = NSClassFromString(api == apiMetal ? "CAMetalLayer" : "CALayer");
}

void SetGraphicsInitialized(bool initialized)
{
    s_GraphicsInitialized = initialized;
}

bool IsGraphicsInitialized()
{
    return s_GraphicsInitialized;
}

ZerozaView::ZerozaView(const CGRect& frame, double scaleFactor, QuietTag) : ZerozaRenderingView(frame)
{
    setMultipleTouchEnabled(true);
    setExclusiveTouch(true);
    setContentScaleFactor(scaleFactor);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(UIAccessibilityTraitAllowsDirectInteraction);
    setBackgroundColor(CGColorCreateDeviceRGB(1, 1, 1, 1));
}

ZerozaView::ZerozaView(const CGRect& frame, double scaleFactor) : ZerozaView(frame, scaleFactor, QuietTag{})
{
    onUpdateSurfaceSize(frame.size);
}

std::shared_ptr<ZerozaView> ZerozaView::initFromMainScreen()
{
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    return std::make_shared<ZerozaView>(screen->bounds(), GetScreenScale(*screen));
}

std::shared_ptr<ZerozaView> ZerozaView::placeholderFromMainScreen()
{
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    return std::make_shared<ZerozaView>(screen->bounds(), GetScreenScale(*screen), QuietTag{});
}

bool ZerozaView::onUpdateSurfaceSize(CGSize size)
{
    surfaceSize_ = size;
    // A rotation announces the orientation it turns to before the turned size comes:
    // the turn is told from the orientation the last size was seen in, when one was.
    const int32_t previous = sizedOrientation_ != 0 ? sizedOrientation_ : curOrientation_;
    const double scale = contentScaleFactor();
    curOrientation_ = UpdateScreenState(SaturatedInt32(PixelExtent(size.width, scale)), SaturatedInt32(PixelExtent(size.height, scale)),
                                        curOrientation_);
    sizedOrientation_ = curOrientation_;
    updateSafeAreaAndCutouts();
    return (IsPortraitOrientation(previous) && IsLandscapeOrientation(curOrientation_)) ||
           (IsLandscapeOrientation(previous) && IsPortraitOrientation(curOrientation_));
}

void ZerozaView::boundsUpdated()
{
    onUpdateSurfaceSize(bounds().size);
}

void ZerozaView::updateSafeAreaAndCutouts()
{
    const UIEdgeInsets insets = safeAreaInsets();
    const double scale = contentScaleFactor();
    const CGSize size = bounds().size;
    SetSafeArea(PixelExtent(insets.left, scale), PixelExtent(insets.bottom, scale),
                PixelExtent(size.width - insets.left - insets.right, scale),
                PixelExtent(size.height - insets.top - insets.bottom, scale));
    double widthFraction = 0, heightFraction = 0;
    GetNotchSize(widthFraction, heightFraction);
    if (DeviceHasNotch() && widthFraction > 0 && heightFraction > 0)
    {
        const CGRect native = UIScreen::mainScreen()->nativeBounds();
        const float width = float(widthFraction * native.size.width);
        const float height = float(heightFraction * native.size.height);
        const float x = (float(native.size.width) - width) / 2;
        const float y = float(native.size.height) - height;
        SetCutoutsFromView(&x, &y, &width, &height, 1);
    }
    else
        SetCutoutsFromView(nullptr, nullptr, nullptr, nullptr, 0);
}

void ZerozaView::safeAreaInsetsDidChange()
{
    updateSafeAreaAndCutouts();
}

void ZerozaView::layoutSubviews()
{
    // A view without extent has nothing to render: it keeps its last size and
    // surface, and the next layout with an extent takes up from there. A size
    // below zero or not a number is none either: it never matches the size
    // the surface is built at and would have it rebuilt at every layout.
    const CGSize size = bounds().size;
    if (!(size.width > 0) || !(size.height > 0))
        return;
    NSLog("layoutSubviews _surfaceSize width =%f ,height=%f \n", surfaceSize_.width, surfaceSize_.height);
    if (size != surfaceSize_)
        shouldRecreateView_ = true;
    // The host lays its views out also after a quit let the manager go: none is made again for it.
    DisplayManager* manager = DisplayManager::Existing();
    if (onUpdateSurfaceSize(size))
    {
        const auto self = std::dynamic_pointer_cast<UIView>(weak_from_this().lock());
        if (self != nullptr && manager != nullptr && manager->viewResolution(this) != nullptr)
            manager->exchangeViewResolution(self);
        shouldRecreateView_ = true;
    }
    // A listener may add or remove subviews as it hears: the walk goes over those there when it began.
    // One that throws (a host's subview) keeps neither the others nor the display from the layout.
    FirstThrow thrown;
    const std::vector<std::shared_ptr<UIView>> listeners = subviews();
    for (const std::shared_ptr<UIView>& subview : listeners)
        if (auto* listener = dynamic_cast<ZerozaViewLayoutListener*>(subview.get()))
            thrown.Run([listener] { listener->onZerozaUpdateViewLayout(); });
    // A listener may add a view whose inline repaint serves a quit: the teardown lets the manager go.
    manager = DisplayManager::Existing();
    const std::shared_ptr<DisplayConnection> connection = manager ? manager->display(this) : nullptr;
    if (connection != nullptr)
        askForLayoutSize(*connection, *manager);
    thrown.Rethrow();
}

void ZerozaView::askForLayoutSize(DisplayConnection& connection, const DisplayManager& manager)
{
    const CGRect layerBounds = layer()->bounds();
    connection.setLayerSize(layerBounds.size);
    connection.setScaleFactor(float(contentScaleFactor()));
    CGSize resolution = {layerBounds.size.width * contentScaleFactor(), layerBounds.size.height * contentScaleFactor()};
    if (const auto stored = manager.viewResolution(this))
        resolution = SizeOf(*stored, true);
    connection.requestRenderingResolution(resolution);
}

CGSize ZerozaView::wantedSurfaceSize() const
{
    const DisplayManager* const manager = DisplayManager::Existing();
    if (const auto stored = manager ? manager->viewResolution(this) : nullptr)
        return SizeOf(*stored, false);
    const double scale = const_cast<ZerozaView*>(this)->layer()->contentsScale();
    return {frame().size.width * scale, frame().size.height * scale};
}

RenderingSurfaceParams ZerozaView::surfaceParams() const
{
    const CGSize wanted = wantedSurfaceSize();
    // The host sizes its views: one past the int32 range asks for the largest surface, which the device refuses.
    return {1, SaturatedInt32(wanted.width), SaturatedInt32(wanted.height), SurfaceSRGBRequested(), SurfaceWideColorRequested(),
            SurfaceHDRRequested(), SurfaceFramebufferOnly(), SurfaceMemorylessDepth(), 1, 1};
}

void ZerozaView::recreateRenderingSurfaceIfNeeded()
{
    const double screenScale = GetScreenScale(*UIScreen::mainScreen());
    // Asked as "not within": a scale that is not a number is within nothing and is replaced too.
    const bool scaleChanged = !(std::fabs(screenScale - contentScaleFactor()) <= 1.1920929e-7);
    if (scaleChanged)
    {
        setContentScaleFactor(screenScale);
        onUpdateSurfaceSize(bounds().size);
    }
    // The host may ask also after a quit let the manager go: none is made again for it.
    const DisplayManager* const manager = DisplayManager::Existing();
    const std::shared_ptr<DisplayConnection> connection = manager ? manager->display(this) : nullptr;
    if (connection == nullptr)
        return;
    // The layer's drawables are sized at the connection's scale, not the view's;
    // a size the layout asked for at the old scale is asked again at the new one.
    if (scaleChanged)
        askForLayoutSize(*connection, *manager);
    if (connection->surface() == nullptr)
        return;
    shouldRecreateView_ = shouldRecreateView_ || scaleChanged;
    // What the render delegate made of the last request stands while the view asks the
    // same of the same delegate. Compared by owner: one let go since is not "none".
    const RenderingSurfaceParams asked = surfaceParams();
    const std::shared_ptr<RenderPluginDelegate> delegate = GetRenderDelegate();
    const bool sameDelegate = !lastDelegate_.owner_before(delegate) && !delegate.owner_before(lastDelegate_);
    const RenderingSurfaceParams& wanted = asked == lastAsked_ && sameDelegate ? lastBuilt_ : asked;
    const SurfaceShape surface = connection->surfaceShape();
    const bool upToDate = !shouldRecreateView_ && surface.targetWidth == TargetDimension(wanted.renderW, surface.systemWidth) &&
                          surface.targetHeight == TargetDimension(wanted.renderH, surface.systemHeight) &&
                          surface.msaaSamples == wanted.msaaSampleCount && surface.srgb == wanted.srgb &&
                          surface.wideColor == wanted.wideColor && surface.hdr == wanted.hdr &&
                          surface.memorylessDepth == wanted.metalMemorylessDepth;
    if (!upToDate)
        recreateRenderingSurface();
}

void ZerozaView::recreateRenderingSurface()
{
    // Cleared first: a layout the render delegate makes during the rebuild leaves
    // the surface at a size it no longer has, and the next check rebuilds it.
    shouldRecreateView_ = false;
    // After a quit let the manager go there is no surface left to rebuild.
    if (!s_GraphicsInitialized || DisplayManager::Existing() == nullptr)
        return;
    RenderingSurfaceParams params = surfaceParams();
    lastAsked_ = params;
    const std::shared_ptr<RenderPluginDelegate> delegate = GetRenderDelegate();
    try
    {
        if (delegate != nullptr)
            delegate->onBeforeMainDisplaySurfaceRecreate(&params);
    }
    catch (...)
    {
        // The host's callback threw before the surface was made again: the next check makes it.
        shouldRecreateView_ = true;
        throw;
    }
    lastBuilt_ = params;
    lastDelegate_ = delegate;
    // The delegate may have served a quit, whose teardown lets the manager go.
    if (DisplayManager* const manager = DisplayManager::Existing())
    {
        if (const std::shared_ptr<DisplayConnection> connection = manager->display(this))
        {
            connection->recreateSurface(params);
            connection->requestServed();
        }
        if (const std::shared_ptr<DisplayConnection> main = manager->mainDisplay())
            if (ZerozaDisplaySurfaceBase* surface = main->surface())
                SetBackBufferFromMainSurface(surface->renderingColor, surface->renderingDepth);
    }
    // The surface is made even when the host's callback throws: it is filled
    // before the host hears of the throw, or the view shows it empty.
    FirstThrow thrown;
    thrown.Run([&] {
        if (delegate != nullptr)
            delegate->onAfterMainDisplaySurfaceRecreate();
    });
    thrown.Run([&] {
        if (IsEngineStarted() && !ZerozaIsPaused())
            RepaintPlayerFramesAfterSurfaceRebuild(viewIsRotating_ ? 2 : 1);
    });
    thrown.Rethrow();
}

void ZerozaView::willRotateToOrientation(int32_t orientation, int32_t)
{
    curOrientation_ = orientation >= 0 && orientation <= 4 ? orientation : 1;
    viewIsRotating_ = true;
}

void ZerozaView::didRotate()
{
    // The rotation is over even when the render delegate throws out of its rebuild.
    struct EndRotation
    {
        bool& rotating;
        ~EndRotation() { rotating = false; }
    } endRotation{viewIsRotating_};
    if (shouldRecreateView_)
        recreateRenderingSurface();
}
