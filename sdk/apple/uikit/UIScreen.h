#pragma once

#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/uikit/UIGeometry.h"

#include <memory>
#include <vector>

class UIScreenMode : public NSObject {
public:
    explicit UIScreenMode(CGSize size) : size_(size) {}
    // Pixels.
    CGSize size() const { return size_; }

private:
    CGSize size_;
};

using UIScreenModePtr = std::shared_ptr<UIScreenMode>;

using UIDisplayGamut = long;
constexpr UIDisplayGamut UIDisplayGamutUnspecified = -1;
constexpr UIDisplayGamut UIDisplayGamutSRGB = 0;
constexpr UIDisplayGamut UIDisplayGamutP3 = 1;

using UIForceTouchCapability = long;
constexpr UIForceTouchCapability UIForceTouchCapabilityUnknown = 0;
constexpr UIForceTouchCapability UIForceTouchCapabilityUnavailable = 1;
constexpr UIForceTouchCapability UIForceTouchCapabilityAvailable = 2;

struct UITraitCollection {
    UIDisplayGamut displayGamut = UIDisplayGamutSRGB;
    UIForceTouchCapability forceTouchCapability = UIForceTouchCapabilityUnavailable;
    CGFloat displayScale = 2;
};

class UIScreen;

// A screen's coordinate space: the interface-oriented one moves with the
// interface orientation, the fixed one stays portrait.
class UICoordinateSpace {
public:
    UICoordinateSpace(const UIScreen& screen, bool fixed) : screen_(screen), fixed_(fixed) {}
    CGPoint convertPoint(const CGPoint& point, const UICoordinateSpace& target) const;
    CGRect bounds() const;

private:
    const UIScreen& screen_;
    bool fixed_;
};

// A display the host configures: portrait size in points, scale, refresh rate,
// gamut and modes. Screens other than the main one come and go through
// hostConnect/hostDisconnect, which post the connect notifications.
class UIScreen : public NSObject {
public:
    struct Configuration {
        CGSize portraitSize{390, 844};
        CGFloat scale = 3;
        CGFloat nativeScale = 3;
        int maximumFramesPerSecond = 60;
        UIDisplayGamut gamut = UIDisplayGamutSRGB;
        UIForceTouchCapability forceTouch = UIForceTouchCapabilityUnavailable;
    };

    explicit UIScreen(const Configuration& configuration);

    static std::shared_ptr<UIScreen> mainScreen();
    static std::vector<std::shared_ptr<UIScreen>> screens();
    static void hostConnect(const std::shared_ptr<UIScreen>& screen);
    static void hostDisconnect(const std::shared_ptr<UIScreen>& screen);

    // Host: changes the configuration (the main screen's rate also paces display
    // links; a rate of 0 or less keeps the current one).
    void hostConfigure(const Configuration& configuration);
    Configuration configuration() const { return configuration_; }

    // Points, following the interface orientation.
    CGRect bounds() const;
    // Pixels, portrait.
    CGRect nativeBounds() const;
    CGFloat scale() const { return configuration_.scale; }
    CGFloat nativeScale() const { return configuration_.nativeScale; }
    int maximumFramesPerSecond() const { return configuration_.maximumFramesPerSecond; }
    UITraitCollection traitCollection() const;

    CGFloat brightness() const { return brightness_; }
    // Clamped to 0..1; NaN is ignored.
    void setBrightness(CGFloat brightness);

    std::shared_ptr<UIScreenMode> currentMode() const { return currentMode_; }
    void setCurrentMode(std::shared_ptr<UIScreenMode> mode);
    std::shared_ptr<UIScreenMode> preferredMode() const { return availableModes_.front(); }
    const std::vector<std::shared_ptr<UIScreenMode>>& availableModes() const { return availableModes_; }

    using UIScreenOverscanCompensation = long;
    UIScreenOverscanCompensation overscanCompensation() const { return overscanCompensation_; }
    void setOverscanCompensation(UIScreenOverscanCompensation compensation) { overscanCompensation_ = compensation; }

    const UICoordinateSpace& coordinateSpace() const { return coordinateSpace_; }
    const UICoordinateSpace& fixedCoordinateSpace() const { return fixedCoordinateSpace_; }

private:
    void applyConfiguration(const Configuration& configuration);

    Configuration configuration_;
    CGFloat brightness_ = 0.5;
    std::vector<std::shared_ptr<UIScreenMode>> availableModes_;
    std::shared_ptr<UIScreenMode> currentMode_;
    UIScreenOverscanCompensation overscanCompensation_ = 0;
    UICoordinateSpace coordinateSpace_{*this, false};
    UICoordinateSpace fixedCoordinateSpace_{*this, true};
};

using UIScreenPtr = std::shared_ptr<UIScreen>;

extern const NSNotificationName UIScreenDidConnectNotification;
extern const NSNotificationName UIScreenDidDisconnectNotification;
