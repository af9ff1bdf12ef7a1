#include "scripting/input/KeyCodes.h"

#include <map>
#include <string>

namespace
{
    struct KeyNameTable
    {
        std::string names[kKeyCodeCount];
        std::map<std::string_view, int32_t> codes;

        KeyNameTable()
        {
            const std::pair<int32_t, const char*> named[] = {
                { 8, "backspace" }, { 9, "tab" }, { 12, "clear" }, { 13, "return" }, { 19, "pause" },
                { 27, "escape" }, { 32, "space" }, { 127, "delete" },
                { 266, "[.]" }, { 267, "[/]" }, { 268, "[*]" }, { 269, "[-]" }, { 270, "[+]" }, { 271, "enter" },
                { 272, "equals" }, { 273, "up" }, { 274, "down" }, { 275, "right" }, { 276, "left" },
                { 277, "insert" }, { 278, "home" }, { 279, "end" }, { 280, "page up" }, { 281, "page down" },
            };
            for (const auto& [code, name] : named)
                names[code] = name;
            // Printable ASCII without the upper-case letters.
            for (int32_t c = 33; c <= 126; ++c)
            {
                if (c <= 64 || c >= 91)
                    names[c] = std::string(1, static_cast<char>(c));
            }
            for (int32_t i = 0; i < 96; ++i)
                names[160 + i] = "world " + std::to_string(i);
            for (int32_t i = 0; i < 10; ++i)
                names[256 + i] = "[" + std::to_string(i) + "]";
            for (int32_t i = 0; i < 15; ++i)
                names[282 + i] = "f" + std::to_string(i + 1);
            const char* modifiers[] = { "numlock", "caps lock", "scroll lock", "right shift", "left shift",
                                        "right ctrl", "left ctrl", "right alt", "left alt", "right cmd", "left cmd",
                                        "left super", "right super", "alt gr", "compose", "help", "print screen",
                                        "sys req", "break", "menu", "power", "euro", "undo" };
            for (int32_t i = 0; i < 23; ++i)
                names[300 + i] = modifiers[i];
            for (int32_t i = 0; i < kMouseButtonCount; ++i)
                names[kMouseButtonKeyCode + i] = "mouse " + std::to_string(i);
            for (int32_t joystick = 0; joystick <= kJoystickCount; ++joystick)
            {
                const std::string prefix = joystick == 0 ? "joystick button " : "joystick " + std::to_string(joystick) + " button ";
                for (int32_t b = 0; b < kJoystickButtonsPerJoystick; ++b)
                    names[kJoystickButtonKeyCode + kJoystickButtonsPerJoystick * joystick + b] = prefix + std::to_string(b);
            }
            // In code order: a repeated name keeps the later code (only the empty name repeats).
            for (int32_t code = 0; code < kKeyCodeCount; ++code)
                codes[names[code]] = code;
        }
    };

    const KeyNameTable& Table()
    {
        static const KeyNameTable table;
        return table;
    }
}

int32_t KeyNameToCode(std::string_view name)
{
    if (name.empty())
        return 0;
    const auto& codes = Table().codes;
    const auto found = codes.find(name);
    return found == codes.end() ? 0 : found->second;
}

std::string_view KeyCodeToName(int32_t code)
{
    if (static_cast<uint32_t>(code) >= static_cast<uint32_t>(kKeyCodeCount))
        return {};
    return Table().names[code];
}

int32_t GetJoystickButtonKeyCode(int32_t joystick, int32_t button)
{
    if (button < 0 || button >= kJoystickButtonsPerJoystick || static_cast<uint32_t>(joystick) > kJoystickCount)
        return 0;
    return kJoystickButtonKeyCode + kJoystickButtonsPerJoystick * joystick + button;
}
