/*
 * Reports the device's system version and physical orientation, and posts a notification when the
 * host rotates it. A count of begin and end calls decides whether orientation is visible and
 * announced.
 */
#include "sdk/apple/uikit/UIDevice.h"

#include "sdk/apple/foundation/NSProcessInfo.h"

const NSNotificationName UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

UIDevice& UIDevice::currentDevice()
{
    static auto* device = new UIDevice;
    return *device;
}

std::string UIDevice::systemVersion() const
{
    const NSOperatingSystemVersion version = NSProcessInfo::processInfo().operatingSystemVersion();
    std::string text = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
    // Version 9.3.0 gives "9.3", while 9.3.1 gives "9.3.1".
    if (version.patchVersion != 0)
        text += "." + std::to_string(version.patchVersion);
    return text;
}

void UIDevice::endGeneratingDeviceOrientationNotifications()
{
    if (generating_ > 0)
        --generating_;
}

UIDeviceOrientation UIDevice::orientation() const
{
    return isGeneratingDeviceOrientationNotifications() ? orientation_ : UIDeviceOrientationUnknown;
}

void UIDevice::hostSetOrientation(UIDeviceOrientation orientation)
{
    if (orientation == orientation_)
        return;
    // Stored even while nothing is being generated, so a later begin call exposes the latest
    // orientation, though without a notification for the rotation that was missed.
    orientation_ = orientation;
    if (isGeneratingDeviceOrientationNotifications())
        NSNotificationCenter::defaultCenter().postNotificationName(UIDeviceOrientationDidChangeNotification, this);
}
