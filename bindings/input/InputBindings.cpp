// The internal calls of the managed Input class that the input manager
// answers: keys, buttons, axes, the mouse and the input-method state. Without
// an input manager the getters answer the defaults and the setters change
// nothing. The touch, motion and device calls are the platform layer's.
#include <string_view>

#include "bindings/frame/WrapperFrame.h"
#include "bindings/input/LegacyInputCheck.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "objects/settings/PlayerSettings.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/input/InputManager.h"
#include "scripting/runtime/ScriptingStrings.h"

// The checks come before anything is read.
bool RefuseWithoutLegacyInput(ScriptingExceptionPtr& exception)
{
    // A true result means stop: the callers return a default at once, before they convert a name,
    // check a code or ask for the manager.
    if (IsLegacyInputActive())
        return false;
    // The text goes in as an argument of %s, so it is never itself read as a format.
    exception = ScriptingCreateInvalidOperationException(
        "%s", "You are trying to read Input using the ZerozaEngine.Input class, but legacy input handling is switched off in the player settings.");
    return true;
}

namespace
{
// The input-method calls and the text-field setting do not ask RefuseWithoutLegacyInput, so they
// also answer while legacy input is off.
int32_t get_imeCompositionMode()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr ? input->GetIMECompositionMode() : 0;
}

void set_imeCompositionMode(int32_t mode)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetIMECompositionMode(mode);
}

ScriptingStringPtr get_compositionString()
{
    InputManager* input = GetInputManagerPtr();
    // Without a manager the script gets an empty string and not a null one.
    return ScriptingStringNew(input != nullptr ? input->GetCompositionString().c_str() : "");
}

bool get_imeIsSelected()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr && input->GetIMEIsSelected();
}

void get_compositionCursorPos_Injected(Vector2f* out)
{
    // The result is written through the pointer on both paths, so the caller's old content does
    // not survive.
    const InputManager* input = GetInputManagerPtr();
    *out = input != nullptr ? input->GetCompositionCursorPos() : Vector2f();
}

void set_compositionCursorPos_Injected(const Vector2f* position)
{
    // The position is read only when there is a manager to take it.
    if (InputManager* input = GetInputManagerPtr())
        input->SetCompositionCursorPos(*position);
}

bool get_eatKeyPressOnTextFieldFocus()
{
    const InputManager* input = GetInputManagerPtr();
    // The default is true here, so the test is turned round: a missing manager ends the expression
    // with true before the pointer is used.
    return input == nullptr || input->GetEatKeyPressOnTextFieldFocus();
}

void set_eatKeyPressOnTextFieldFocus(bool eat)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetEatKeyPressOnTextFieldFocus(eat);
}

// Picks which of the three key states is read, so that one checked path serves the held, down and
// up calls alike.
enum class KeyBit
{
    kHeldOrDown,
    kDown,
    kUp,
};

// Code 0 is no key and never pressed; a code past the table is the script's mistake.
bool ReadKeyBit(int32_t code, KeyBit bit)
{
    // Expects a code its callers have already checked, since the range is not tested again here.
    const InputManager* input = GetInputManagerPtr();
    if (input == nullptr || code == 0)
        return false;
    switch (bit)
    {
    case KeyBit::kHeldOrDown: return input->GetKey(code);
    case KeyBit::kDown: return input->GetKeyDown(code);
    case KeyBit::kUp: return input->GetKeyUp(code);
    }
    // Reached only with a value outside the enum; the switch returns for each named one.
    return false;
}

bool KeyByCode(int32_t code, KeyBit bit)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseWithoutLegacyInput(exception))
            return false;
        // The cast to unsigned folds two tests into one: -1 becomes 4294967295, which is past the
        // count, so negative codes are refused as well. Code 0 passes and then reads as not
        // pressed.
        if (static_cast<uint32_t>(code) >= static_cast<uint32_t>(kKeyCodeCount))
        {
            exception = ScriptingCreateArgumentException("Invalid KeyCode enum.");
            return false;
        }
        return ReadKeyBit(code, bit);
    });
}

bool KeyByName(ScriptingStringPtr name, KeyBit bit)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseWithoutLegacyInput(exception))
            return false;
        ScriptingStringArgument argument(name);
        const core::string& text = argument.EnsureConverted();
        // The view takes its length from the string, so a NUL inside the name stays part of it and
        // does not cut it down to another key's name.
        const int32_t code = KeyNameToCode(std::string_view(text.c_str(), text.size()));
        // Here 0 means that the name was not found, and it raises an exception. The numeric calls
        // treat 0 differently and quietly answer false.
        if (code == 0)
        {
            exception = ScriptingCreateArgumentException("Input Key named: %s is unknown", ScriptingNameForMessage(text.view()).c_str());
            return false;
        }
        return ReadKeyBit(code, bit);
    });
}

bool MouseButton(int32_t button, KeyBit bit)
{
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseWithoutLegacyInput(exception))
            return false;
        // As with key codes, the unsigned comparison refuses negative buttons too. The check has
        // to stand before the addition below, which would otherwise turn a wrong button into some
        // other key's code.
        if (static_cast<uint32_t>(button) >= static_cast<uint32_t>(kMouseButtonCount))
        {
            exception = ScriptingCreateArgumentException("Invalid mouse button index.");
            return false;
        }
        // Mouse buttons live in the key table as a run of codes: button 0 reads
        // kMouseButtonKeyCode itself and button 1 the code after it.
        return ReadKeyBit(kMouseButtonKeyCode + button, bit);
    });
}

// A guarded read of the input manager by axis name; an unknown name reads as `Read` answers it.
template<typename Result, typename Read>
Result ByAxisName(ScriptingStringPtr name, Read read)
{
    // The caller names the result type, so the refusal, the missing manager and the real read all
    // return the same one. The default is 0 for a float and false for a bool.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseWithoutLegacyInput(exception))
            return Result();
        ScriptingStringArgument argument(name);
        const core::string& text = argument.EnsureConverted();
        const InputManager* input = GetInputManagerPtr();
        // The view points into the converted text held by the argument, so the read must be done
        // with it before this lambda returns. The readers below only forward it to the manager.
        return input != nullptr ? read(*input, std::string_view(text.c_str(), text.size())) : Result();
    });
}

// A guarded read of the input manager; without one the default.
template<typename Result, typename Read>
Result FromInputManager(Read read)
{
    // The same order as for the axis names: the refusal comes first, and the manager is looked up
    // only after it.
    return RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (RefuseWithoutLegacyInput(exception))
            return Result();
        const InputManager* input = GetInputManagerPtr();
        return input != nullptr ? read(*input) : Result();
    });
}

// These nine entry points only fix the key state; the refusal, the range checks and the name
// lookup sit in the three helpers above.
bool GetKeyInt(int32_t code) { return KeyByCode(code, KeyBit::kHeldOrDown); }
bool GetKeyDownInt(int32_t code) { return KeyByCode(code, KeyBit::kDown); }
bool GetKeyUpInt(int32_t code) { return KeyByCode(code, KeyBit::kUp); }
bool GetKeyString(ScriptingStringPtr name) { return KeyByName(name, KeyBit::kHeldOrDown); }
bool GetKeyDownString(ScriptingStringPtr name) { return KeyByName(name, KeyBit::kDown); }
bool GetKeyUpString(ScriptingStringPtr name) { return KeyByName(name, KeyBit::kUp); }
bool GetMouseButton(int32_t button) { return MouseButton(button, KeyBit::kHeldOrDown); }
bool GetMouseButtonDown(int32_t button) { return MouseButton(button, KeyBit::kDown); }
bool GetMouseButtonUp(int32_t button) { return MouseButton(button, KeyBit::kUp); }

float GetAxis(ScriptingStringPtr name)
{
    // No exception is raised here for an unknown axis; the script gets what the manager answers
    // for that name.
    return ByAxisName<float>(name, [](const InputManager& input, std::string_view axis) { return input.GetAxis(axis); });
}

float GetAxisRaw(ScriptingStringPtr name)
{
    return ByAxisName<float>(name, [](const InputManager& input, std::string_view axis) { return input.GetAxisRaw(axis); });
}

bool GetButton(ScriptingStringPtr name)
{
    return ByAxisName<bool>(name, [](const InputManager& input, std::string_view axis) { return input.GetButton(axis); });
}

bool GetButtonDown(ScriptingStringPtr name)
{
    return ByAxisName<bool>(name, [](const InputManager& input, std::string_view axis) { return input.GetButtonDown(axis); });
}

bool GetButtonUp(ScriptingStringPtr name)
{
    return ByAxisName<bool>(name, [](const InputManager& input, std::string_view axis) { return input.GetButtonUp(axis); });
}

bool get_anyKey()
{
    return FromInputManager<bool>([](const InputManager& input) { return input.GetAnyKey(); });
}

bool get_anyKeyDown()
{
    return FromInputManager<bool>([](const InputManager& input) { return input.GetAnyKeyDown(); });
}

ScriptingStringPtr get_inputString()
{
    // The return type is spelled out because the lambda returns both nullptr and a managed string,
    // from which no single type could be deduced. A refusal gives null, a missing manager an empty
    // string.
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingStringPtr {
        if (RefuseWithoutLegacyInput(exception))
            return nullptr;
        InputManager* input = GetInputManagerPtr();
        return ScriptingStringNew(input != nullptr ? input->GetInputString().c_str() : "");
    });
}

void get_mousePosition_Injected(Vector3f* out)
{
    // The manager knows two coordinates while the managed side takes three, so z is filled with 0:
    // (320, 200) becomes (320, 200, 0).
    const Vector2f position = FromInputManager<Vector2f>([](const InputManager& input) { return input.GetMousePosition(); });
    *out = Vector3f(position.x, position.y, 0.0f);
}

void get_mouseScrollDelta_Injected(Vector2f* out)
{
    *out = FromInputManager<Vector2f>([](const InputManager& input) { return input.GetScrollDelta(); });
}

// Scripts cannot feed touches into this player.
void SimulateTouchInternal_Injected(const void*, int64_t) {}

bool get_simulateMouseWithTouches()
{
    const InputManager* input = GetInputManagerPtr();
    // True without a manager, and not refused while legacy input is off.
    return input == nullptr || input->GetSimulateMouseWithTouches();
}

void set_simulateMouseWithTouches(bool simulate)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetSimulateMouseWithTouches(simulate);
}

// A phone: no mouse, always a touch screen, no back button, and its one
// gyroscope is index 0.
bool get_mousePresent() { return false; }
bool get_touchSupported() { return true; }
bool get_backButtonLeavesApp() { return false; }
// The value is dropped, so the getter goes on answering false after any set.
void set_backButtonLeavesApp(bool) {}
int32_t GetGyroInternal() { return 0; }

bool CheckDisabled()
{
    // Asks the same question as RefuseWithoutLegacyInput but raises nothing, so managed code can
    // find out without an exception.
    return !IsLegacyInputActive();
}

// The name serves both as text and as the function's address, so each function must be spelled
// exactly like its managed method. Renaming GetAxis here would also change the registered name
// "ZerozaEngine.Input::GetAxis".
#define INPUT_CALL(name) {"ZerozaEngine.Input::" #name, Entry(&name)}
ScriptingInternalCall s_Calls[] = {
    INPUT_CALL(GetKeyInt),
    INPUT_CALL(GetKeyString),
    INPUT_CALL(GetKeyUpInt),
    INPUT_CALL(GetKeyUpString),
    INPUT_CALL(GetKeyDownInt),
    INPUT_CALL(GetKeyDownString),
    INPUT_CALL(GetAxis),
    INPUT_CALL(GetAxisRaw),
    INPUT_CALL(GetButton),
    INPUT_CALL(GetButtonDown),
    INPUT_CALL(GetButtonUp),
    INPUT_CALL(GetMouseButton),
    INPUT_CALL(GetMouseButtonDown),
    INPUT_CALL(GetMouseButtonUp),
    INPUT_CALL(SimulateTouchInternal_Injected),
    INPUT_CALL(get_simulateMouseWithTouches),
    INPUT_CALL(set_simulateMouseWithTouches),
    INPUT_CALL(get_anyKey),
    INPUT_CALL(get_anyKeyDown),
    INPUT_CALL(get_inputString),
    INPUT_CALL(get_mousePosition_Injected),
    INPUT_CALL(get_mouseScrollDelta_Injected),
    INPUT_CALL(get_imeCompositionMode),
    INPUT_CALL(set_imeCompositionMode),
    INPUT_CALL(get_compositionString),
    INPUT_CALL(get_imeIsSelected),
    INPUT_CALL(get_compositionCursorPos_Injected),
    INPUT_CALL(set_compositionCursorPos_Injected),
    INPUT_CALL(get_eatKeyPressOnTextFieldFocus),
    INPUT_CALL(set_eatKeyPressOnTextFieldFocus),
    INPUT_CALL(get_mousePresent),
    INPUT_CALL(get_touchSupported),
    INPUT_CALL(get_backButtonLeavesApp),
    INPUT_CALL(set_backButtonLeavesApp),
    INPUT_CALL(GetGyroInternal),
    INPUT_CALL(CheckDisabled),
};
#undef INPUT_CALL
} // namespace
