#pragma once

#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/NSUUID.h"
#include "sdk/apple/uikit/UIGeometry.h"

#include <memory>
#include <string>

using UIUserInterfaceIdiom = long;
constexpr UIUserInterfaceIdiom UIUserInterfaceIdiomPhone = 0;
constexpr UIUserInterfaceIdiom UIUserInterfaceIdiomPad = 1;

extern const NSNotificationName UIDeviceOrientationDidChangeNotification;

// The device's identity and physical orientation. The host reports rotations;
// they are posted while orientation notifications are being generated.
class UIDevice : public NSObject {
public:
    static UIDevice& currentDevice();

    std::string systemName() const { return "iOS"; }
    // "major.minor", with ".patch" when not zero, from NSProcessInfo's version.
    std::string systemVersion() const;
    std::string name() const { return name_; }
    std::string model() const { return "iPhone"; }
    UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
    // Stable for the life of the process.
    std::shared_ptr<NSUUID> identifierForVendor() const { return identifierForVendor_; }

    void beginGeneratingDeviceOrientationNotifications() { ++generating_; }
    void endGeneratingDeviceOrientationNotifications();
    bool isGeneratingDeviceOrientationNotifications() const { return generating_ > 0; }
    // Unknown unless notifications are being generated.
    UIDeviceOrientation orientation() const;

    void hostSetOrientation(UIDeviceOrientation orientation);
    void hostSetName(std::string name) { name_ = std::move(name); }
    void hostSetIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }

private:
    std::string name_ = "Vistrel";
    UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
    std::shared_ptr<NSUUID> identifierForVendor_ = std::make_shared<NSUUID>();
    int generating_ = 0;
    UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
};
