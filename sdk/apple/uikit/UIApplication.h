#pragma once

#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/uikit/UIGeometry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UIApplication;
class UIWindow;
class NSUserActivity;

// The application delegate protocol: every method optional.
class UIApplicationDelegate : public NSObject {
public:
    virtual bool applicationWillFinishLaunchingWithOptions(UIApplication&, const PlistValue&) { return true; }
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&, const PlistValue&) { return true; }
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
    virtual void applicationDidReceiveLocalNotification(UIApplication&, const PlistValue&) {}
    virtual bool applicationOpenURL(UIApplication&, const NSURL&, const PlistValue&) { return false; }
    virtual bool applicationContinueUserActivity(UIApplication&, const NSUserActivity&,
                                                 const std::function<void(const std::vector<NSObjectPtr>&)>&)
    {
        return false;
    }
    virtual void applicationHandleEventsForBackgroundURLSession(UIApplication&, const std::string&,
                                                                const std::function<void()>&)
    {
    }
    virtual UIInterfaceOrientationMask applicationSupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*)
    {
        return UIInterfaceOrientationMaskAll;
    }
    virtual void applicationWillChangeStatusBarOrientation(UIApplication&, UIInterfaceOrientation, double) {}

    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

using UIApplicationState = long;
constexpr UIApplicationState UIApplicationStateActive = 0;
constexpr UIApplicationState UIApplicationStateInactive = 1;
constexpr UIApplicationState UIApplicationStateBackground = 2;

extern const NSNotificationName UIApplicationDidFinishLaunchingNotification;
extern const NSNotificationName UIApplicationWillResignActiveNotification;
extern const NSNotificationName UIApplicationDidEnterBackgroundNotification;
extern const NSNotificationName UIApplicationWillEnterForegroundNotification;
extern const NSNotificationName UIApplicationDidBecomeActiveNotification;
extern const NSNotificationName UIApplicationWillTerminateNotification;
extern const NSNotificationName UIApplicationDidReceiveMemoryWarningNotification;
extern const NSNotificationName UIApplicationDidChangeStatusBarOrientationNotification;
extern const std::string UIApplicationLaunchOptionsLocalNotificationKey;
extern const std::string UIApplicationLaunchOptionsURLKey;

// The process's application. The host drives its life: each host call tells
// the delegate and then posts the matching notification, on the calling thread
// (the main thread, as on the platform).
class UIApplication : public NSObject {
public:
    static UIApplication& sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    UIApplicationState applicationState() const { return state_; }

    // Host: launch (inactive), then active; resign, background, foreground; terminate.
    void hostFinishLaunching(const PlistValue& options = PlistValue::dictionary());
    void hostBecomeActive();
    void hostResignActive();
    void hostEnterBackground();
    void hostEnterForeground();
    void hostTerminate();
    void hostReceiveMemoryWarning();
    bool hostOpenURL(const NSURL& url, const PlistValue& options = PlistValue::dictionary());

    UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    // Tells the delegate, then posts the change notification when it changed.
    void setStatusBarOrientation(UIInterfaceOrientation orientation);

    bool isIgnoringInteractionEvents() const { return ignoringInteraction_ > 0; }
    void beginIgnoringInteractionEvents() { ++ignoringInteraction_; }
    void endIgnoringInteractionEvents();

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }

    // Hands the URL to the host's policy; false without a policy or when it refuses.
    bool openURL(const NSURL& url);
    using URLPolicy = std::function<bool(const NSURL&)>;
    void hostSetURLPolicy(URLPolicy policy) { urlPolicy_ = std::move(policy); }

    // Test and host reset: forget the delegate and go back to "not launched".
    void hostReset();

private:
    void post(const NSNotificationName& name, const PlistValue& userInfo = {});

    // Each call to the delegate holds a reference of its own: the delegate may
    // replace itself from its callback, leaving no other owner.
    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationStateInactive;
    bool launched_ = false;
    UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientationPortrait;
    int ignoringInteraction_ = 0;
    bool idleTimerDisabled_ = false;
    URLPolicy urlPolicy_;
};

// A string of UIKit's own bundle (the application class's), such as the titles
// of the system bar buttons. Like the platform, a key without an entry answers
// itself; the host may install the table of the current language.
std::string UIKitLocalizedString(const std::string& key);
void UIKitHostSetLocalizedStrings(std::map<std::string, std::string> table);

// Creates the delegate by class name, launches, becomes active and runs the
// main run loop until hostTerminate. Returns 0, or 1 when the class is unknown.
int UIApplicationMain(int argc, char** argv, const std::string& principalClassName,
                      const std::string& delegateClassName);
