#pragma once
// The plain functions behind the managed touch-screen keyboard. Those that
// only read or close do nothing, or answer their default, before a keyboard
// exists. Main thread.

#include <cstdint>
#include <string>

// Opens (does not show) a keyboard of engine keyboard type 0..12.
void KeyboardOpen(int32_t type, int32_t autocorrection, int32_t multiline, int32_t secure, int32_t alert, const char* text,
                  const char* placeholder, int32_t characterLimit);
// The same with a whole initial text, a NUL inside among it; null for none.
void KeyboardOpenWithText(int32_t type, int32_t autocorrection, int32_t multiline, int32_t secure, int32_t alert,
                          const std::string* text, const char* placeholder, int32_t characterLimit);
void KeyboardShow();
void KeyboardHide();
void KeyboardSetText(const char* text);
// The whole text, a NUL inside among it.
void KeyboardSetText(const std::string& text);
std::string KeyboardGetText();
int32_t KeyboardIsActive();
int32_t KeyboardGetStatus();
void KeyboardSetInputHidden(int32_t hidden);
void KeyboardSetCharacterLimit(int32_t limit);
int32_t KeyboardCanGetSelection();
int32_t KeyboardCanSetSelection();
void KeyboardGetSelection(int32_t& location, int32_t& length);
void KeyboardSetSelection(int32_t location, int32_t length);
