// The internal calls of the managed Input class that only store or read the
// input manager's input-method state. Without an input manager the getters
// answer the defaults and the setters change nothing.
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "scripting/input/InputManager.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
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
    return ScriptingStringNew(input != nullptr ? input->GetCompositionString().c_str() : "");
}

bool get_imeIsSelected()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr && input->GetIMEIsSelected();
}

void get_compositionCursorPos_Injected(Vector2f* out)
{
    const InputManager* input = GetInputManagerPtr();
    *out = input != nullptr ? input->GetCompositionCursorPos() : Vector2f();
}

void set_compositionCursorPos_Injected(const Vector2f* position)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetCompositionCursorPos(*position);
}

bool get_eatKeyPressOnTextFieldFocus()
{
    const InputManager* input = GetInputManagerPtr();
    return input == nullptr || input->GetEatKeyPressOnTextFieldFocus();
}

void set_eatKeyPressOnTextFieldFocus(bool eat)
{
    if (InputManager* input = GetInputManagerPtr())
        input->SetEatKeyPressOnTextFieldFocus(eat);
}

#define INPUT_CALL(name) {"ZerozaEngine.Input::" #name, Entry(&name)}
ScriptingInternalCall s_Calls[] = {
    INPUT_CALL(get_imeCompositionMode),
    INPUT_CALL(set_imeCompositionMode),
    INPUT_CALL(get_compositionString),
    INPUT_CALL(get_imeIsSelected),
    INPUT_CALL(get_compositionCursorPos_Injected),
    INPUT_CALL(set_compositionCursorPos_Injected),
    INPUT_CALL(get_eatKeyPressOnTextFieldFocus),
    INPUT_CALL(set_eatKeyPressOnTextFieldFocus),
};
#undef INPUT_CALL
} // namespace
