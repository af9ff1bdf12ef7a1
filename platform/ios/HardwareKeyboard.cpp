/*
 * Turns UIKit key commands into key presses, releases and text for the new input system, the
 * legacy input manager and the GUI event queue. A key command tells that a key went down or
 * repeats but not that it was let go, so HeldKeyTable notes when each key was last heard from and
 * releases it after a silence. ReleaseStaleKeys therefore has to be called regularly, or keys stay
 * down. Presses and releases both pass through SetKeyStateFromPlatform, which picks the receiving
 * systems.
 */
#include "platform/ios/HardwareKeyboard.h"

#include <sys/time.h>

#include <cstdlib>
#include <string_view>

#include "objects/settings/PlayerSettings.h"
#include "platform/ios/NewInputDevices.h"
#include "scripting/input/InputManager.h"
#include "scripting/input/KeyCodes.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIResponder.h"

namespace
{
// In seconds. It must exceed the gap between two repeats of a held key, or the key would flicker
// between up and down.
constexpr double kKeyReleaseDelay = 0.5;
const char* const kPageUpInput = "UIKeyInputPageUp";
const char* const kPageDownInput = "UIKeyInputPageDown";
constexpr int32_t kGUIKeyDown = 4, kGUIKeyUp = 5;

double WallClockNow()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return double(now.tv_sec) + double(now.tv_usec) / 1e6;
}

// One clock serves every table, so replacing it affects all of them.
HeldKeyTable::Clock s_Clock = WallClockNow;

int32_t Key(std::string_view name)
{
    return KeyNameToCode(name);
}

// The key a numeric-pad character names; the code itself for other characters.
int32_t NumericPadKey(char c, int32_t code)
{
    switch (c)
    {
    case '\r': return Key("enter");
    case '*': return Key("[*]");
    case '+': return Key("[+]");
    case '-': return Key("[-]");
    case '.': return Key("[.]");
    case '/': return Key("[/]");
    case '=': return Key("equals");
    default: break;
    }
    if (c >= '0' && c <= '9')
    {
        // Digits are named in brackets: '5' becomes "[5]", a different key from the 5 of the main
        // block.
        const char name[] = {'[', c, ']', '\0'};
        return Key(name);
    }
    return code;
}

// Arrows, escape and the page keys name their key whatever the modifiers.
int32_t SpecialInputKey(const std::string& input, int32_t code)
{
    const struct
    {
        const std::string& input;
        const char* key;
    } specials[] = {{UIKeyInputUpArrow, "up"},     {UIKeyInputDownArrow, "down"}, {UIKeyInputRightArrow, "right"},
                    {UIKeyInputLeftArrow, "left"}, {UIKeyInputEscape, "escape"}};
    for (const auto& special : specials)
    {
        if (input == special.input)
            return Key(special.key);
    }
    if (input == kPageUpInput)
        return Key("page up");
    if (input == kPageDownInput)
        return Key("page down");
    return code;
}

// The name of a key rather than text it types.
bool IsNamedKeyInput(const std::string& input)
{
    // The fallback -1 comes back only if no special input matched, which turns the lookup into a
    // yes or no test.
    return SpecialInputKey(input, -1) != -1;
}

bool RunsOnSystem15OrLater()
{
    // Parsing stops at the first dot, so "15.4" gives 15. Comparing the strings instead would rank
    // "9.3" above "15.0".
    return std::atoi(UIDevice::currentDevice().systemVersion().c_str()) >= 15;
}
}  // namespace

std::vector<std::shared_ptr<UIKeyCommand>> CreateKeyCommandTable(void (*action)(UIKeyCommand&))
{
    const struct
    {
        std::string_view characters;
        long modifiers;
    } groups[] = {
        {std::string_view("1234567890-=qwertyuiop[]asdfghjkl;'\\`zxcvbnm,./!@#$%^&*()_+{}:\"|<>?~ \t\r\b\\", 73), 0},
        {"1234567890-=*+/.\r", UIKeyModifierNumericPad},
        {"QWERTYUIOPASDFGHJKLZXCVBNM", UIKeyModifierShift},
    };
    // The table ends up with 128 commands: 73 plain characters, 17 for the numeric pad, 26
    // capitals, 7 named keys and 5 lone modifiers.
    std::vector<std::pair<std::string, long>> entries;
    for (const auto& group : groups)
    {
        for (char c : group.characters)
            entries.emplace_back(std::string(1, c), group.modifiers);
    }
    for (const std::string& input : {std::string(kPageUpInput), std::string(kPageDownInput), UIKeyInputUpArrow, UIKeyInputDownArrow,
                                     UIKeyInputLeftArrow, UIKeyInputRightArrow, UIKeyInputEscape})
        entries.emplace_back(input, 0);
    // An empty input with a modifier stands for the modifier key pressed by itself.
    for (long modifier : {UIKeyModifierAlphaShift, UIKeyModifierShift, UIKeyModifierControl, UIKeyModifierAlternate, UIKeyModifierCommand})
        entries.emplace_back("", modifier);

    const bool priority = RunsOnSystem15OrLater();
    std::vector<std::shared_ptr<UIKeyCommand>> commands;
    for (const auto& [input, modifiers] : entries)
    {
        commands.push_back(UIKeyCommand::keyCommandWithInput(input, modifiers, action));
        // The property exists from iOS 15 on, hence the version check. It lets the commands
        // receive keys such as arrows and tab that the system would otherwise use for itself.
        if (priority)
            commands.back()->setWantsPriorityOverSystemBehavior(true);
    }
    return commands;
}

bool IsValidCodeForButton(int32_t code)
{
    return code >= 1 && code <= 127;
}

int32_t KeyCodeForCommand(const UIKeyCommand& command)
{
    const std::string& input = command.input();
    const char first = input.empty() ? '\0' : input[0];
    // The signed cast makes bytes from 0x80 up negative, so the first byte of a non-ASCII
    // character fails the range check and becomes 0. For example, 0xC3 turns into -61.
    int32_t code = int32_t(int8_t(first));
    if (!IsValidCodeForButton(code))
        code = 0;
    // Later modifiers win.
    const long flags = command.modifierFlags();
    const struct
    {
        long flag;
        const char* key;
    } modifiers[] = {{UIKeyModifierAlphaShift, "caps lock"}, {UIKeyModifierShift, "left shift"}, {UIKeyModifierControl, "left ctrl"},
                     {UIKeyModifierAlternate, "left alt"},   {UIKeyModifierCommand, "left cmd"}};
    for (const auto& modifier : modifiers)
    {
        // A modifier replaces the character's code: Q with shift starts as 81 and ends as the code
        // of left shift.
        if ((flags & modifier.flag) != 0)
            code = Key(modifier.key);
    }
    // The numeric pad is checked after the modifiers, so a pad digit keeps its own key even with
    // shift held. Named inputs come last and override everything, including the 'U' that starts
    // "UIKeyInputPageUp".
    if ((flags & UIKeyModifierNumericPad) != 0)
        code = NumericPadKey(first, code);
    return SpecialInputKey(input, code);
}

void HeldKeyTable::SetClock(Clock clock)
{
    s_Clock = clock != nullptr ? clock : WallClockNow;
}

void HeldKeyTable::HandleCommand(const UIKeyCommand& command)
{
    const int32_t code = KeyCodeForCommand(command);
    NewInputContext* context = GetNewInputContext();
    // Text goes out for each command, repeats included, so a held key keeps typing. Named keys are
    // left out because their input is an identifier, not text.
    if (context != nullptr && !IsNamedKeyInput(command.input()))
        SendKeyboardTextEvents(context->keyboard, core::string(command.input().c_str(), MemLabelId::TempAlloc));
    const double now = s_Clock();
    const auto held = m_Keys.find(code);
    if (held != m_Keys.end())
    {
        // A repeat only renews the time; the press was already reported and is not sent again.
        held->second = now;
        return;
    }
    SetKeyStateFromPlatform(code, true);
    m_Keys.emplace(code, now);
}

void HeldKeyTable::ReleaseStaleKeys()
{
    if (m_Keys.empty())
        return;
    const double now = s_Clock();
    // Stale codes are collected first, since erasing inside the loop would invalidate its
    // iterator.
    std::vector<int32_t> stale;
    for (auto& [code, time] : m_Keys)
    {
        // A wall clock set back would hold the key down until it caught up again: the wait starts anew.
        if (now < time)
            time = now;
        // A key pressed at 10.0 and repeated at 10.4 is released by the first call after 10.9; at
        // exactly 0.5 seconds it still counts as held.
        if (now - time > kKeyReleaseDelay)
            stale.push_back(code);
    }
    for (int32_t code : stale)
    {
        m_Keys.erase(code);
        SetKeyStateFromPlatform(code, false);
    }
}

HeldKeyTable& GetHeldKeyTable()
{
    static HeldKeyTable table;
    return table;
}

void SetKeyStateFromPlatform(int32_t code, bool pressed)
{
    // The new input system gets the key whenever its context exists, whatever the handler setting;
    // the setting decides only about the legacy path.
    if (NewInputContext* context = GetNewInputContext())
        SetKeyboardKeyState(context->keyboard, code, pressed);
    if (GetActiveInputHandler() != 1)
        ReportLegacyKey(code, pressed);
}

void ReportLegacyKey(int32_t code, bool pressed)
{
    InputManager* input = GetInputManagerPtr();
    if (input != nullptr)
        input->SetKeyState(code, pressed);
    InputEvent event;
    EventObjectInit(event, 0);
    event.type = pressed ? kGUIKeyDown : kGUIKeyUp;
    event.keyCode = code;
    if (IsValidCodeForButton(code))
    {
        const std::string_view name = KeyCodeToName(code);
        // A key name of one character supplies the event's character, and a longer name leaves the
        // code itself. Codes outside 1 to 127 skip this block and add no typed input.
        event.character = uint16_t(name.size() == 1 ? uint8_t(name[0]) : code);
        if (pressed && input != nullptr)
            input->AppendInputCharacter(char(code));
    }
    // The GUI event is queued even without an input manager.
    GetGUIEventManager().QueueEvent(event);
}
