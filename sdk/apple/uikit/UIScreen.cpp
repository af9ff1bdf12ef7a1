/*
 * Keeps the process-wide list of screens and turns what the host configures into the sizes, scales
 * and modes the getters answer with. Construction and hostConfigure share applyConfiguration,
 * which puts the last known value in place of an unusable one before the pixel size is derived.
 * The mutex guards the list alone, not the fields of a screen. The orientation is read from the
 * application on each call, so bounds and point conversion follow a rotation without being told.
 */
#include "sdk/apple/uikit/UIScreen.h"

#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIApplication.h"

#include <algorithm>
#include <cmath>
#include <mutex>

const NSNotificationName UIScreenDidConnectNotification = "UIScreenDidConnectNotification";
const NSNotificationName UIScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";

namespace {

// The first entry is the main screen and is never removed, so the list is never empty.
struct Screens {
    std::mutex mutex;
    std::vector<std::shared_ptr<UIScreen>> list;
};

Screens& screenList()
{
    // Never deleted, so the list stays usable during static destruction at exit. The UIScreen
    // constructor must not reach mainScreen(), which would re-enter this initialiser; pacing the
    // display links therefore belongs in hostConfigure, not in applyConfiguration.
    static auto* instance = [] {
        auto* created = new Screens;
        created->list.push_back(std::make_shared<UIScreen>(UIScreen::Configuration{}));
        return created;
    }();
    return *instance;
}

bool isLandscape(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight;
}

UIInterfaceOrientation interfaceOrientation()
{
    return UIApplication::sharedApplication().statusBarOrientation();
}

} // namespace

UIScreen::UIScreen(const Configuration& configuration)
{
    applyConfiguration(configuration);
}

std::shared_ptr<UIScreen> UIScreen::mainScreen()
{
    Screens& s = screenList();
    std::lock_guard lock(s.mutex);
    return s.list.front();
}

std::vector<std::shared_ptr<UIScreen>> UIScreen::screens()
{
    Screens& s = screenList();
    std::lock_guard lock(s.mutex);
    return s.list;
}

void UIScreen::hostConnect(const std::shared_ptr<UIScreen>& screen)
{
    {
        // The lock ends with this block, before the post: an observer asking for screens() would
        // otherwise wait on a mutex its own thread holds.
        Screens& s = screenList();
        std::lock_guard lock(s.mutex);
        if (!screen || std::find(s.list.begin(), s.list.end(), screen) != s.list.end())
            return;
        s.list.push_back(screen);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(UIScreenDidConnectNotification, screen.get());
}

void UIScreen::hostDisconnect(const std::shared_ptr<UIScreen>& screen)
{
    {
        Screens& s = screenList();
        std::lock_guard lock(s.mutex);
        // The main screen stays.
        const auto it = std::find(s.list.begin() + 1, s.list.end(), screen);
        // Also the way out for the main screen, which the search skips, and for null, which
        // hostConnect never lets in; nothing is posted then.
        if (it == s.list.end())
            return;
        s.list.erase(it);
    }
    NSNotificationCenter::defaultCenter().postNotificationName(UIScreenDidDisconnectNotification, screen.get());
}

void UIScreen::hostConfigure(const Configuration& configuration)
{
    applyConfiguration(configuration);
    // Passes on the stored rate, not the argument's, which may just have been refused.
    if (this == mainScreen().get())
        CADisplayLink::setDisplayMaximumFramesPerSecond(configuration_.maximumFramesPerSecond);
}

// Rate, size and the two scales are checked one by one: over the defaults, a rate of 0 with a size
// of 400x800 gives 400x800 at the known 60. During construction the known values are the defaults
// of Configuration.
void UIScreen::applyConfiguration(const Configuration& configuration)
{
    // A rate of none keeps the one known so far: the display links cannot pace
    // at it, and the engine caps its target at what the screen says.
    const Configuration known = configuration_;
    configuration_ = configuration;
    if (configuration.maximumFramesPerSecond <= 0) {
        NSLog("UIScreen: maximum rate %d refused, keeping %d", configuration.maximumFramesPerSecond,
              known.maximumFramesPerSecond);
        configuration_.maximumFramesPerSecond = known.maximumFramesPerSecond;
    }
    // Views, surfaces and pixel extents are sized by the scales: one that is no
    // positive number keeps the one known so far.
    const auto keepKnownScale = [](const char* name, CGFloat& scale, CGFloat known) {
        if (std::isfinite(scale) && scale > 0)
            return;
        NSLog("UIScreen: %s %g refused, keeping %g", name, double(scale), double(known));
        scale = known;
    };
    const CGSize size = configuration_.portraitSize;
    // One bad side drops both, so a new width is never paired with an old height.
    if (!(std::isfinite(size.width) && size.width > 0 && std::isfinite(size.height) && size.height > 0)) {
        NSLog("UIScreen: size %gx%g refused, keeping %gx%g", double(size.width), double(size.height),
              double(known.portraitSize.width), double(known.portraitSize.height));
        configuration_.portraitSize = known.portraitSize;
    }
    keepKnownScale("scale", configuration_.scale, known.scale);
    keepKnownScale("native scale", configuration_.nativeScale, known.nativeScale);
    // Has to follow the checks above; 390x844 points at a native scale of 3 give 1170x2532 pixels.
    const CGSize pixels{configuration_.portraitSize.width * configuration_.nativeScale,
                        configuration_.portraitSize.height * configuration_.nativeScale};
    // Each configuration makes a new mode object. setCurrentMode compares pointers, so a mode
    // fetched earlier is ignored from here on, even one of the same size.
    availableModes_ = {std::make_shared<UIScreenMode>(pixels)};
    currentMode_ = availableModes_.front();
}

CGRect UIScreen::bounds() const
{
    const CGSize portrait = configuration_.portraitSize;
    if (isLandscape(interfaceOrientation()))
        return {CGPointZero, {portrait.height, portrait.width}};
    return {CGPointZero, portrait};
}

CGRect UIScreen::nativeBounds() const
{
    return {CGPointZero, currentMode_->size()};
}

UITraitCollection UIScreen::traitCollection() const
{
    return {configuration_.gamut, configuration_.forceTouch, configuration_.scale};
}

void UIScreen::setBrightness(CGFloat brightness)
{
    // std::clamp lets NaN through.
    if (std::isnan(brightness))
        return;
    brightness_ = std::clamp(brightness, CGFloat(0), CGFloat(1));
}

void UIScreen::setCurrentMode(std::shared_ptr<UIScreenMode> mode)
{
    if (mode && std::find(availableModes_.begin(), availableModes_.end(), mode) != availableModes_.end())
        currentMode_ = std::move(mode);
}

CGRect UICoordinateSpace::bounds() const
{
    return fixed_ ? CGRect{CGPointZero, screen_.configuration().portraitSize} : screen_.bounds();
}

// The sizes come from this space's screen, so both spaces must belong to the same one.
CGPoint UICoordinateSpace::convertPoint(const CGPoint& point, const UICoordinateSpace& target) const
{
    if (fixed_ == target.fixed_)
        return point;
    const CGFloat width = screen_.configuration().portraitSize.width;
    const CGFloat height = screen_.configuration().portraitSize.height;
    const UIInterfaceOrientation orientation = interfaceOrientation();
    if (!fixed_) {
        // Interface-oriented to fixed (portrait).
        switch (orientation) {
        case UIInterfaceOrientationPortraitUpsideDown: return {width - point.x, height - point.y};
        // On a 390x844 screen (100, 50) becomes (340, 100), which the fixed-to-interface case
        // below turns back into (100, 50).
        case UIInterfaceOrientationLandscapeRight: return {width - point.y, point.x};
        case UIInterfaceOrientationLandscapeLeft: return {point.y, height - point.x};
        default: return point;
        }
    }
    switch (orientation) {
    case UIInterfaceOrientationPortraitUpsideDown: return {width - point.x, height - point.y};
    case UIInterfaceOrientationLandscapeRight: return {point.y, width - point.x};
    case UIInterfaceOrientationLandscapeLeft: return {height - point.y, point.x};
    default: return point;
    }
}
