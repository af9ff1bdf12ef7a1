/*
 * Connects a listener to the default notification centre, with one observer for each event it says
 * it answers. Registration walks the event enum, takes each notification's name from the switch
 * and wraps the callback so that it is tied to the listener's lifetime. Removal goes by the
 * listener's address.
 */
#include "platform/ios/LifeCycleListener.h"

#include "platform/ios/ObserverCalls.h"
#include "platform/ios/PellionVistrel.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/uikit/UIApplication.h"

// The returned pointer belongs to the constant it comes from and must not be freed. The count
// marker or a value outside the enum gives an empty string.
const char* LifeCycleNotificationName(LifeCycleListener::Event event)
{
    switch (event)
    {
        case LifeCycleListener::kDidFinishLaunching: return UIApplicationDidFinishLaunchingNotification.c_str();
        case LifeCycleListener::kDidBecomeActive: return UIApplicationDidBecomeActiveNotification.c_str();
        case LifeCycleListener::kWillResignActive: return UIApplicationWillResignActiveNotification.c_str();
        case LifeCycleListener::kDidEnterBackground: return UIApplicationDidEnterBackgroundNotification.c_str();
        case LifeCycleListener::kWillEnterForeground: return UIApplicationWillEnterForegroundNotification.c_str();
        case LifeCycleListener::kWillTerminate: return UIApplicationWillTerminateNotification.c_str();
        case LifeCycleListener::kZerozaDidUnload: return kZerozaDidUnload;
        case LifeCycleListener::kZerozaDidQuit: return kZerozaDidQuit;
        case LifeCycleListener::kEventCount: break;
    }
    return "";
}

void RegisterLifeCycleListener(LifeCycleListener& listener)
{
    // A render delegate is shared: the host may replace it, dropping the old one, on its own thread.
    const auto* owner = dynamic_cast<const NSObject*>(&listener);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    for (int index = 0; index < LifeCycleListener::kEventCount; ++index)
    {
        const auto event = static_cast<LifeCycleListener::Event>(index);
        // Asked once, at registration. A listener that changes its answer later must be registered
        // again to be heard.
        if (listener.respondsToLifeCycleEvent(event))
            center.addObserver(
                &listener,
                CallWhileAlive(owner, [&listener, event](const NSNotification& n) { listener.onLifeCycleEvent(event, n); }),
                LifeCycleNotificationName(event), nullptr);
    }
}

void UnregisterLifeCycleListener(LifeCycleListener& listener)
{
    // Every event was added under this same address, so one call drops them all.
    NSNotificationCenter::defaultCenter().removeObserver(&listener);
}
