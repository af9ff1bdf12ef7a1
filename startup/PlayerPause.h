#pragma once

#include <cstdint>

struct MessageData;
class MessageIdentifier;

enum PlayerPauseState : int32_t
{
    kPlayerRunning = 0,
    kPlayerPausing = 1,
    kPlayerPaused = 2,
};

// Changes the pause state: tells the XR device, audio and screen, restarts
// the frame clock and, when allowed, runs the pause callbacks as a full pause
// starts or ends and sends "OnApplicationPause" to every active game object
// as pausing starts or ends. Pausing again while paused changes nothing. A
// change asked by a listener follows once every listener heard this one.
void SetPlayerPause(PlayerPauseState state, bool allowCallbacks);
// The same change without callbacks, applied at once also from a listener of
// a change under way (a quit's clean-up must have the devices paused before
// the assets go); a change a listener asked before it still follows.
void SetPlayerPauseAtOnce(PlayerPauseState state);
// Runs the step (a quit's clean-up) as a change under way: a pause or focus
// change asked in it follows once it returns or throws, unless dropped meanwhile.
bool HoldPlayerChangesDuring(bool (*step)());
// Forgets a pause or focus change that waits for the one under way (or for a
// held step), and any of either kind asked after it until those under way end.
void DropQueuedPlayerChanges();
PlayerPauseState GetPlayerPause();

// Tells the screen of the focus; once the build settings exist, a changed
// (or forced) focus is stored and sent as "OnApplicationFocus".
void SetPlayerFocus(bool focus, bool force);
bool GetPlayerFocus();

// Sends the message to every game object that is active in the hierarchy.
void SendMessageToAllGameObjects(const MessageIdentifier& message, const MessageData& data);

extern MessageIdentifier kOnApplicationPause;
extern MessageIdentifier kOnApplicationFocus;
