#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// Joysticks registered by name (the XR input layer's controllers) get indices
// after the platform's own game controllers. Main thread only.

// Refills `names` with the connected platform controllers.
using PlatformJoystickNamesSource = void (*)(dynamic_array<core::string>& names);
void SetPlatformJoystickNamesSource(PlatformJoystickNamesSource source);

// -1 for null; registers a new name (case-sensitive) as connected.
int32_t GetJoystickIndex(const char* name);
// One entry per registered joystick: its name, or empty when disconnected.
void GetJoystickNames(dynamic_array<core::string>& names);
void SetJoystickConnected(const char* name, bool connected);
