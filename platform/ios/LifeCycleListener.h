#pragma once
// Objects that follow the application's life cycle and the player's unload
// and quit through the default notification centre. Each event is optional.

struct NSNotification;

class LifeCycleListener
{
public:
    // One per selector a listener may answer.
    enum Event : int
    {
        kDidFinishLaunching,
        kDidBecomeActive,
        kWillResignActive,
        kDidEnterBackground,
        kWillEnterForeground,
        kWillTerminate,
        kZerozaDidUnload,
        kZerozaDidQuit,
        kEventCount
    };

    virtual ~LifeCycleListener() = default;
    virtual bool respondsToLifeCycleEvent(Event) const { return false; }
    virtual void onLifeCycleEvent(Event, const NSNotification&) {}
};

// The notification an event arrives with.
const char* LifeCycleNotificationName(LifeCycleListener::Event event);
// Observes the notification of every event the listener answers.
void RegisterLifeCycleListener(LifeCycleListener& listener);
void UnregisterLifeCycleListener(LifeCycleListener& listener);
