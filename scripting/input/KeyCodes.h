#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Key codes index a fixed table of 670 key names; code 0 and every code
// without a name mean "no key".
constexpr int32_t kKeyCodeCount = 670;
constexpr int32_t kMouseButtonKeyCode = 323;            // "mouse 0"
constexpr int32_t kMouseButtonCount = 7;
constexpr int32_t kJoystickButtonKeyCode = 330;         // "joystick button 0"
constexpr int32_t kJoystickButtonsPerJoystick = 20;
constexpr int32_t kJoystickCount = 16;

// 0 for an empty or unknown name; names compare byte for byte.
int32_t KeyNameToCode(std::string_view name);
// Empty for codes outside the table.
std::string_view KeyCodeToName(int32_t code);
// Joystick 0 addresses any joystick; 0 for a button or joystick out of range.
int32_t GetJoystickButtonKeyCode(int32_t joystick, int32_t button);
