// The internal calls of the managed TouchScreenKeyboard. Each member is one of
// the on-screen keyboard's plain functions; the managed object keeps what it was
// opened with in a native part of its own, held in its first field.
#include <algorithm>
#include <climits>
#include <string>

#include "bindings/frame/ScriptingArguments.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "core/strings/String.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
using Self = ScriptingObjectPtr;

// The managed TouchScreenKeyboard_InternalConstructorHelperArguments.
struct ConstructorArguments
{
    // The switches arrive as 32-bit words, and the constructor helper takes each non-zero value as
    // true.
    uint32_t keyboardType;
    uint32_t autocorrection;
    uint32_t multiline;
    uint32_t secure;
    uint32_t alert;
    int32_t characterLimit;
};

// One part is allocated per opened keyboard. Its address goes back to the managed side as an
// integer, and Internal_Destroy frees it.
struct KeyboardNativePart
{
    int32_t keyboardType = 0;
    // Held as a member because KeyboardOpenWithText gets a bare pointer into it, which has to
    // outlive the temporary argument it was converted from.
    core::string placeholder{ MemLabelId::String };
    bool autocorrection = false;
    bool multiline = false;
    bool secure = false;
    bool alert = false;
    int32_t characterLimit = 0;
};

// Copies the arguments into a new part, opens the keyboard with them and returns the part's
// address. The caller owns that address and must hand it to Internal_Destroy.
intptr_t TouchScreenKeyboard_InternalConstructorHelper(const ConstructorArguments* arguments, ScriptingStringPtr text,
                                                       ScriptingStringPtr placeholder)
{
    return RunWrapper([&](ScriptingExceptionPtr&) -> intptr_t {
        // Tested before anything is allocated, so a null argument block yields 0 with no part made
        // and no keyboard opened.
        if (arguments == nullptr)
            return 0;
        ScriptingStringArgument textArgument(text);
        ScriptingStringArgument placeholderArgument(placeholder);
        auto* part = VISTREL_NEW(KeyboardNativePart, MemLabelId::Default)();
        part->keyboardType = int32_t(arguments->keyboardType);
        part->placeholder = placeholderArgument.EnsureConverted();
        part->autocorrection = arguments->autocorrection != 0;
        part->multiline = arguments->multiline != 0;
        part->secure = arguments->secure != 0;
        part->alert = arguments->alert != 0;
        part->characterLimit = arguments->characterLimit;
        // Whole: an initial text holding a NUL must not open cut there.
        std::string whole;
        if (!textArgument.IsNull())
        {
            const core::string& converted = textArgument.EnsureConverted();
            whole.assign(converted.data(), converted.size());
        }
        // Null and empty stay distinct: a null managed string passes a null pointer, while an
        // empty one passes a pointer to an empty string.
        const std::string* initialText = textArgument.IsNull() ? nullptr : &whole;
        KeyboardOpenWithText(part->keyboardType, part->autocorrection, part->multiline, part->secure, part->alert,
                             initialText, part->placeholder.c_str(), part->characterLimit);
        return reinterpret_cast<intptr_t>(part);
    });
}

// The type and memory label must match those of the allocation in the constructor helper. Only the
// part is freed here; the on-screen keyboard is not told to hide.
void Internal_Destroy(intptr_t part)
{
    VISTREL_DELETE(reinterpret_cast<KeyboardNativePart*>(part), MemLabelId::Default);
}

ScriptingStringPtr get_text(Self self)
{
    return RunWithPointerHolder<KeyboardNativePart>(self, [](KeyboardNativePart&, ScriptingExceptionPtr&) {
        // Whole: a text holding a NUL must not read back cut there.
        const std::string text = KeyboardGetText();
        // The length is capped before the cast, since a size above INT32_MAX could otherwise turn
        // negative. It counts bytes, not characters.
        return ScriptingStringNewLength(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)));
    });
}

void set_text(Self self, ScriptingStringPtr text)
{
    RunWithPointerHolder<KeyboardNativePart>(self, [text](KeyboardNativePart&, ScriptingExceptionPtr&) {
        ScriptingStringArgument argument(text);
        const core::string& converted = argument.EnsureConverted();
        // Built from pointer and length, so a NUL inside the text does not end it early.
        KeyboardSetText(std::string(converted.data(), converted.size()));
    });
}

// Takes no managed object, so the setting belongs to the keyboard as a whole and can be made
// before one is opened.
void set_hideInput(bool hidden)
{
    KeyboardSetInputHidden(hidden ? 1 : 0);
}

bool get_active(Self self)
{
    return RunWithPointerHolder<KeyboardNativePart>(self, [](KeyboardNativePart&, ScriptingExceptionPtr&) { return KeyboardIsActive() != 0; });
}

// Only shows or hides the keyboard. The part lives on either way, so the same object can be made
// active again.
void set_active(Self self, bool active)
{
    RunWithPointerHolder<KeyboardNativePart>(self, [active](KeyboardNativePart&, ScriptingExceptionPtr&) {
        if (active)
            KeyboardShow();
        else
            KeyboardHide();
    });
}

int32_t get_status(Self self)
{
    return RunWithPointerHolder<KeyboardNativePart>(self, [](KeyboardNativePart&, ScriptingExceptionPtr&) { return KeyboardGetStatus(); });
}

void set_characterLimit(Self self, int32_t limit)
{
    // The limit goes to both places: the part keeps the object's own value, and the keyboard gets
    // the one it applies.
    RunWithPointerHolder<KeyboardNativePart>(self, [limit](KeyboardNativePart& part, ScriptingExceptionPtr&) {
        part.characterLimit = limit;
        KeyboardSetCharacterLimit(limit);
    });
}

bool get_canGetSelection(Self self)
{
    return RunWithPointerHolder<KeyboardNativePart>(self, [](KeyboardNativePart&, ScriptingExceptionPtr&) { return KeyboardCanGetSelection() != 0; });
}

bool get_canSetSelection(Self self)
{
    return RunWithPointerHolder<KeyboardNativePart>(self, [](KeyboardNativePart&, ScriptingExceptionPtr&) { return KeyboardCanSetSelection() != 0; });
}

// Works without a managed object. Either output may be null, in which case that half of the
// selection is dropped.
void GetSelection(int32_t* start, int32_t* length)
{
    int32_t location = 0, count = 0;
    KeyboardGetSelection(location, count);
    if (start != nullptr)
        *start = location;
    if (length != nullptr)
        *length = count;
}

void SetSelection(int32_t start, int32_t length)
{
    KeyboardSetSelection(start, length);
}

// The managed name and the function pointer come from the same token, so renaming a function here
// also changes the name it is bound to. For example, get_text becomes
// "ZerozaEngine.TouchScreenKeyboard::get_text".
#define KEYBOARD_CALL(name) {"ZerozaEngine.TouchScreenKeyboard::" #name, Entry(&name)}
ScriptingInternalCall s_Calls[] = {
    KEYBOARD_CALL(TouchScreenKeyboard_InternalConstructorHelper),
    KEYBOARD_CALL(Internal_Destroy),
    KEYBOARD_CALL(get_text),
    KEYBOARD_CALL(set_text),
    KEYBOARD_CALL(set_hideInput),
    KEYBOARD_CALL(get_active),
    KEYBOARD_CALL(set_active),
    KEYBOARD_CALL(get_status),
    KEYBOARD_CALL(set_characterLimit),
    KEYBOARD_CALL(get_canGetSelection),
    KEYBOARD_CALL(get_canSetSelection),
    KEYBOARD_CALL(GetSelection),
    KEYBOARD_CALL(SetSelection),
};
}
