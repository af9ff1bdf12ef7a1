#include "platform/ios/PlatformServices.h"

#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "objects/managers/AsyncOperation.h"
#include "platform/ios/DeviceQueries.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/systemconfiguration/SCNetworkReachability.h"
#include "sdk/apple/uikit/UIAlertController.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "startup/DebuggerWaits.h"

namespace
{
constexpr int32_t kUndetermined = 0, kAuthorized = 1, kNotAuthorized = 2;

class AVCaptureAuthOperation : public AsyncOperation
{
public:
    AVCaptureAuthOperation() : AsyncOperation(MemLabelId::Default) {}
    bool IsDone() const override { return m_Done; }
    float GetProgress() const override { return m_Done ? 1.0f : 0.0f; }

private:
    bool m_Done = true;
};

// Capture is never granted in this player.
int32_t CaptureAuthorizationStatus(int32_t)
{
    return kNotAuthorized;
}

std::vector<PlistValue>& KeptLocalNotifications()
{
    static std::vector<PlistValue> notifications;
    return notifications;
}
}  // namespace

int32_t GetCaptureAuthorizationStatus(int32_t flags)
{
    bool undetermined = false;
    for (int32_t kind : {1, 2})
    {
        if ((flags & kind) == 0)
            continue;
        const int32_t status = CaptureAuthorizationStatus(kind);
        if (status == kNotAuthorized)
            return kNotAuthorized;
        undetermined = undetermined || status == kUndetermined;
    }
    return undetermined ? kUndetermined : kAuthorized;
}

AsyncOperation* CreateCaptureAuthOperation(int32_t)
{
    return VISTREL_NEW(AVCaptureAuthOperation, MemLabelId::Default)();
}

// Whole both ways: a text holding a NUL must not be cut there.
core::string GetClipboardText()
{
    const std::string text = UIPasteboard::generalPasteboard().string();
    return core::string(text.data(), text.size(), MemLabelId::String);
}

void SetClipboardText(const core::string& text)
{
    UIPasteboard::generalPasteboard().setString(std::string(text.data(), text.size()));
}

void ShowDebugAlert(const char* message, void (*tick)())
{
    const std::shared_ptr<UIApplicationDelegate> delegate = UIApplication::sharedApplication().delegate();
    const std::shared_ptr<UIWindow> window = delegate ? delegate->window() : nullptr;
    const std::shared_ptr<UIViewController> root = window ? window->rootViewController() : nullptr;
    if (root == nullptr)
    {
        // Nothing could show it, so nothing could ever tap it.
        LogFormat(kLogScriptingWarning, "Debug alert without a window: %s", message ? message : "");
        return;
    }
    // A controller presents one at a time: the alert goes over whatever the root already shows.
    std::shared_ptr<UIViewController> presenter = root;
    while (const std::shared_ptr<UIViewController> above = presenter->presentedViewController())
        presenter = above;
    auto tapped = std::make_shared<bool>(false);
    auto alert = UIAlertController::alertControllerWithTitle("Debug", message ? message : "", UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("Ok", UIAlertActionStyleDefault, [tapped](UIAlertAction&) { *tapped = true; }));
    presenter->presentViewController(alert, false, nullptr);
    // An alert refused or closed without a tap can never be tapped.
    while (!*tapped && alert->presentingViewController() != nullptr)
    {
        if (tick != nullptr)
            tick();
        NSRunLoop::currentRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.1));
    }
}

void InstallStartupDebugAlert()
{
    SetBlockingDebugMessage([](const char* text) { ShowDebugAlert(text, nullptr); });
}

int32_t GetDeviceOrientation()
{
    UIDevice& device = UIDevice::currentDevice();
    // Read outside every hold (scripts of the clean-up run after the input let go of
    // the player's): a hold taken here only for the read, as nobody would end one kept.
    const bool heldForTheRead = !device.isGeneratingDeviceOrientationNotifications();
    if (heldForTheRead)
        device.beginGeneratingDeviceOrientationNotifications();
    // The host sets the number: one the platform never reports is no orientation to scripts.
    const UIDeviceOrientation orientation = device.orientation();
    if (heldForTheRead)
        device.endGeneratingDeviceOrientationNotifications();
    if (orientation < UIDeviceOrientationUnknown || orientation > UIDeviceOrientationFaceDown)
        return int32_t(UIDeviceOrientationUnknown);
    return int32_t(orientation);
}

void StopDeviceOrientationNotifications()
{
    UIDevice& device = UIDevice::currentDevice();
    if (device.isGeneratingDeviceOrientationNotifications())
        device.endGeneratingDeviceOrientationNotifications();
}

int32_t GetInternetReachability()
{
    sockaddr_in zero;
    std::memset(&zero, 0, sizeof(zero));
    zero.sin_family = AF_INET;
    SCNetworkReachabilityRef reachability =
        SCNetworkReachabilityCreateWithAddress(kCFAllocatorDefault, reinterpret_cast<const sockaddr*>(&zero));
    SCNetworkReachabilityFlags flags = 0;
    const bool known = SCNetworkReachabilityGetFlags(reachability, &flags);
    CFRelease(reachability);
    if (!known || flags == 0)
        return 0;
    const bool reachable = (flags & kSCNetworkReachabilityFlagsReachable) != 0;
    const bool connectionRequired = (flags & kSCNetworkReachabilityFlagsConnectionRequired) != 0;
    const bool carrier = (flags & kSCNetworkReachabilityFlagsIsWWAN) != 0;
    if (!reachable || (connectionRequired && !carrier))
        return 0;
    return carrier ? 1 : 2;
}

bool IsIPhone()
{
    // No model when its lookup fails: not an iPhone, and asked again next time.
    const char* model = GetDeviceModel();
    return model != nullptr && std::strncmp(model, "iPhone", 6) == 0;
}

bool IsIdleTimerEnabled()
{
    return !UIApplication::sharedApplication().isIdleTimerDisabled();
}

void OpenURL(const char* url)
{
    const std::shared_ptr<NSURL> target = NSURL::URLWithString(url ? url : "");
    if (target != nullptr)
        UIApplication::sharedApplication().openURL(*target);
}

void KeepLocalNotification(const PlistValue* notification)
{
    if (notification != nullptr)
        KeptLocalNotifications().push_back(*notification);
}

const std::vector<PlistValue>& GetKeptLocalNotifications()
{
    return KeptLocalNotifications();
}
