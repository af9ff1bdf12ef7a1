/*
 * Turns the integer flags and engine codes of the managed keyboard into calls on one shared
 * KeyboardDelegate. Opening the keyboard, reading or setting its text and setting its limit go
 * through Instance(). Showing, hiding, status and selection go through Existing() and test its
 * result for null. Both ways of opening end in KeyboardOpenWithText, which fills one KeyboardParam
 * and hands it over; KeyboardShow is a separate, later step.
 */
#include "platform/ios/OnScreenKeyboard.h"

#include "platform/ios/KeyboardDelegate.h"

namespace
{
// Also the last index of the table below, so a longer table needs a new upper bound in the range
// check.
constexpr int32_t kOneTimeCodeType = 12;

int64_t PlatformKeyboardType(int32_t type)
{
    // Engine codes 0..12; 8 has no platform type of its own.
    constexpr int64_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 8, 4};
    // Type 11 gives 8 and type 12 gives 4; -1 or 13 fall outside the table and give 0, the default
    // type.
    return type >= 0 && type <= kOneTimeCodeType ? kTypes[type] : 0;
}
}  // namespace

void KeyboardOpen(int32_t type, int32_t autocorrection, int32_t multiline, int32_t secure, int32_t alert, const char* text,
                  const char* placeholder, int32_t characterLimit)
{
    const std::string whole = text != nullptr ? text : "";
    // Null stays null here, so "no text" remains distinct from an empty text.
    KeyboardOpenWithText(type, autocorrection, multiline, secure, alert, text != nullptr ? &whole : nullptr, placeholder,
                         characterLimit);
}

void KeyboardOpenWithText(int32_t type, int32_t autocorrection, int32_t multiline, int32_t secure, int32_t alert,
                          const std::string* text, const char* placeholder, int32_t characterLimit)
{
    KeyboardParam param;
    // Borrows the caller's characters without copying them. The length goes beside the pointer
    // because a NUL inside the text would otherwise end it early.
    param.text = text != nullptr ? text->data() : nullptr;
    param.textLength = text != nullptr ? text->size() : 0;
    param.placeholder = placeholder;
    param.keyboardType = PlatformKeyboardType(type);
    // The flag is turned round: in UIKit 0 is the default behaviour and 1 means off, so a zero
    // flag gives 1. Spell checking numbers its values the same way and follows it.
    param.autocorrectionType = autocorrection != 0 ? 0 : 1;
    param.spellcheckingType = param.autocorrectionType;
    param.appearance = alert != 0 ? 1 : 0;
    param.multiline = multiline != 0;
    param.secure = secure != 0;
    param.characterLimit = characterLimit;
    // Engine types 4 and 12 both map to platform type 4, so this flag is what tells a one-time
    // code field apart.
    param.oneTimeCode = type == kOneTimeCodeType;
    KeyboardDelegate::Instance().setKeyboardParams(param);
}

void KeyboardShow()
{
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->show();
}

void KeyboardHide()
{
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->textInputLostFocus();
}

void KeyboardSetText(const char* text)
{
    KeyboardDelegate::Instance().setText(text != nullptr ? text : "");
}

void KeyboardSetText(const std::string& text)
{
    KeyboardDelegate::Instance().setText(text);
}

std::string KeyboardGetText()
{
    return KeyboardDelegate::Instance().getText();
}

int32_t KeyboardIsActive()
{
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr && keyboard->active() ? 1 : 0;
}

int32_t KeyboardGetStatus()
{
    const KeyboardDelegate* keyboard = KeyboardDelegate::Existing();
    return keyboard != nullptr ? keyboard->status() : KeyboardDelegate::kStatusCanceled;
}

void KeyboardSetInputHidden(int32_t hidden)
{
    KeyboardDelegate::SetInputHidden(hidden != 0);
}

void KeyboardSetCharacterLimit(int32_t limit)
{
    KeyboardDelegate::Instance().setCharacterLimit(limit);
}

int32_t KeyboardCanGetSelection()
{
    return KeyboardDelegate::Existing() != nullptr ? 1 : 0;
}

int32_t KeyboardCanSetSelection()
{
    return KeyboardCanGetSelection();
}

void KeyboardGetSelection(int32_t& location, int32_t& length)
{
    // Cleared first, so that without a keyboard the caller reads an empty selection at 0.
    location = length = 0;
    if (const KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
    {
        const NSRange selection = keyboard->querySelection();
        location = int32_t(selection.location);
        length = int32_t(selection.length);
    }
}

void KeyboardSetSelection(int32_t location, int32_t length)
{
    // Negative values stay negative when widened, as the platform range expects.
    if (KeyboardDelegate* keyboard = KeyboardDelegate::Existing())
        keyboard->assignSelection(NSMakeRange(NSUInteger(int64_t(location)), NSUInteger(int64_t(length))));
}
