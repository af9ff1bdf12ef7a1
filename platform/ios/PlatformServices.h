#pragma once
// Small platform services for the script API and start-up: capture
// authorisation, the clipboard, a blocking debug alert, the device's
// orientation, network reachability, opening URLs and kept local notifications.
// Main thread.

#include <cstdint>
#include <vector>

#include "core/strings/String.h"

class AsyncOperation;
class PlistValue;

// Capture kinds: bit 0 video, bit 1 audio. Results: 0 undetermined, 1 authorised, 2 not.
int32_t GetCaptureAuthorizationStatus(int32_t flags);
// Done at once, since the status is never undetermined; reference count 1.
AsyncOperation* CreateCaptureAuthOperation(int32_t flags);

core::string GetClipboardText();
void SetClipboardText(const core::string& text);

// Shows "Debug" with the message and one "Ok" and returns once it is tapped,
// calling `tick` between run-loop slices of 0.1 s.
void ShowDebugAlert(const char* message, void (*tick)());
// Start-up's debugger prompts block on that alert rather than only logging.
void InstallStartupDebugAlert();

// Starts the orientation notifications on first use.
int32_t GetDeviceOrientation();
void StopDeviceOrientationNotifications();

// 0 not reachable, 1 over the carrier's network, 2 over a local network.
int32_t GetInternetReachability();
bool IsIPhone();
bool IsIdleTimerEnabled();
// Handed to the application; the host decides what opens.
void OpenURL(const char* url);

void KeepLocalNotification(const PlistValue* notification);
const std::vector<PlistValue>& GetKeptLocalNotifications();
