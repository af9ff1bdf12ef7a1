/*
 * Drives the application's life cycle from host calls and passes each step to the delegate first
 * and to notification observers second. UIApplicationMain creates the delegate by class name,
 * launches, activates and then blocks in the main run loop until hostTerminate stops it.
 * Transitions are guarded by the current state, so a repeated call does nothing, and becoming
 * active or entering the background first runs the step in between. The shared application object
 * and the table of localized strings are created on first use and live until the process ends.
 */
#include "sdk/apple/uikit/UIApplication.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/uikit/UIWindow.h"

const NSNotificationName UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
const NSNotificationName UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
const NSNotificationName UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const NSNotificationName UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const NSNotificationName UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const NSNotificationName UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
const NSNotificationName UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
const NSNotificationName UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
const std::string UIApplicationLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";
const std::string UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

namespace {

// The comma expression exists for its side effect: the framework is registered during static
// initialisation, and the constant merely holds the resulting true.
const bool registered = (NSRegisterFramework("UIKit"), true);

// UIKit state is main-thread only.
std::map<std::string, std::string>& localizedStrings()
{
    static auto* table = new std::map<std::string, std::string>;
    return *table;
}

} // namespace

std::string UIKitLocalizedString(const std::string& key)
{
    // An unknown key is returned unchanged, so with no table installed a lookup of "Done" gives
    // "Done".
    const auto& table = localizedStrings();
    const auto entry = table.find(key);
    return entry != table.end() ? entry->second : key;
}

void UIKitHostSetLocalizedStrings(std::map<std::string, std::string> table)
{
    localizedStrings() = std::move(table);
}

UIApplication& UIApplication::sharedApplication()
{
    static auto* application = new UIApplication;
    return *application;
}

void UIApplication::post(const NSNotificationName& name, const PlistValue& userInfo)
{
    NSNotificationCenter::defaultCenter().postNotificationName(name, this, userInfo);
}

void UIApplication::hostFinishLaunching(const PlistValue& options)
{
    if (launched_)
        return;
    // Set before the delegate is called, so a nested launch call from a callback returns at once
    // instead of launching twice.
    launched_ = true;
    state_ = UIApplicationStateInactive;
    if (const auto delegate = delegate_)
        delegate->applicationWillFinishLaunchingWithOptions(*this, options);
    // The delegate is read again here, so one installed during the previous callback receives this
    // call. The bool results of both launch callbacks are not used.
    if (const auto delegate = delegate_)
        delegate->applicationDidFinishLaunchingWithOptions(*this, options);
    // A notification that launched the application is in the options only: the
    // platform does not deliver it to the delegate again.
    post(UIApplicationDidFinishLaunchingNotification, options);
}

void UIApplication::hostBecomeActive()
{
    if (state_ == UIApplicationStateActive)
        return;
    // The platform always enters the foreground before it becomes active.
    hostEnterForeground();
    // Unlike on resigning, the state changes before the callbacks, so the delegate and observers
    // already read active. Coming from the background, the state goes 2, 1, 0.
    state_ = UIApplicationStateActive;
    if (const auto delegate = delegate_)
        delegate->applicationDidBecomeActive(*this);
    post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::hostResignActive()
{
    if (state_ != UIApplicationStateActive)
        return;
    if (const auto delegate = delegate_)
        delegate->applicationWillResignActive(*this);
    post(UIApplicationWillResignActiveNotification);
    // Changes only after the delegate and observers have run, so they still read active while
    // being told that it is about to end.
    state_ = UIApplicationStateInactive;
}

void UIApplication::hostEnterBackground()
{
    if (state_ == UIApplicationStateBackground)
        return;
    // The platform always resigns active before entering the background.
    hostResignActive();
    // The state is inactive by now, whether the call above resigned or had nothing to do. It
    // becomes background before the callbacks, which therefore read the new value.
    state_ = UIApplicationStateBackground;
    if (const auto delegate = delegate_)
        delegate->applicationDidEnterBackground(*this);
    post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::hostEnterForeground()
{
    if (state_ != UIApplicationStateBackground)
        return;
    if (const auto delegate = delegate_)
        delegate->applicationWillEnterForeground(*this);
    post(UIApplicationWillEnterForegroundNotification);
    // Stays background during both callbacks and then stops at inactive; only hostBecomeActive
    // goes on to active.
    state_ = UIApplicationStateInactive;
}

void UIApplication::hostTerminate()
{
    if (const auto delegate = delegate_)
        delegate->applicationWillTerminate(*this);
    post(UIApplicationWillTerminateNotification);
    // Comes last, so the delegate and observers have finished before the loop is told to stop and
    // UIApplicationMain can return 0.
    RunLoopCore::main().stop();
}

void UIApplication::hostReceiveMemoryWarning()
{
    if (const auto delegate = delegate_)
        delegate->applicationDidReceiveMemoryWarning(*this);
    post(UIApplicationDidReceiveMemoryWarningNotification);
}

bool UIApplication::hostOpenURL(const NSURL& url, const PlistValue& options)
{
    // Without a delegate the URL counts as not handled and the result is false.
    const auto delegate = delegate_;
    return delegate && delegate->applicationOpenURL(*this, url, options);
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation orientation)
{
    if (const auto delegate = delegate_)
        delegate->applicationWillChangeStatusBarOrientation(*this, orientation, 0);
    // Read after the delegate call, so a change made inside that callback is taken into account.
    // Going from 1 to 3, the delegate is told 3 while the getter still says 1, and the
    // notification then carries 1 as the old value. Setting 3 again tells the delegate but posts
    // nothing.
    const UIInterfaceOrientation previous = statusBarOrientation_;
    statusBarOrientation_ = orientation;
    if (previous != orientation) {
        NSMutableDictionary info = PlistValue::dictionary();
        info.setObject(static_cast<long long>(previous), "UIApplicationStatusBarOrientationUserInfoKey");
        post(UIApplicationDidChangeStatusBarOrientationNotification, info);
    }
}

void UIApplication::endIgnoringInteractionEvents()
{
    // Calls nest: after two begins and one end the count is 1 and events are still ignored.
    // Stopping at zero keeps a surplus end from cancelling a later begin.
    if (ignoringInteraction_ > 0)
        --ignoringInteraction_;
}

bool UIApplication::openURL(const NSURL& url)
{
    if (!urlPolicy_) {
        NSLog("openURL: %@ (no host policy)", url.absoluteString().c_str());
        return false;
    }
    return urlPolicy_(url);
}

void UIApplication::hostReset()
{
    // The fields are reset silently, with no delegate call or notification. Clearing launched_
    // lets hostFinishLaunching run again; the localized strings table is left as it is.
    delegate_.reset();
    state_ = UIApplicationStateInactive;
    launched_ = false;
    statusBarOrientation_ = UIInterfaceOrientationPortrait;
    ignoringInteraction_ = 0;
    idleTimerDisabled_ = false;
    urlPolicy_ = nullptr;
}

int UIApplicationMain(int, char**, const std::string&, const std::string& delegateClassName)
{
    const NSClass* cls = NSClassFromString(delegateClassName);
    // An unknown class and a class that is not an application delegate both end up as null, so
    // both take the failure path below.
    auto delegate = cls ? std::dynamic_pointer_cast<UIApplicationDelegate>(cls->create()) : nullptr;
    if (!delegate) {
        NSLog("UIApplicationMain: no application delegate class named %@", delegateClassName.c_str());
        return 1;
    }
    UIApplication& application = UIApplication::sharedApplication();
    // Must precede the launch, or the delegate would miss its launch callbacks. The local pointer
    // also keeps this delegate alive until the function returns, even if the application switches
    // to another.
    application.setDelegate(delegate);
    application.hostFinishLaunching();
    application.hostBecomeActive();
    RunLoopCore::main().run(RunLoopCore::kDefaultMode);
    return 0;
}
