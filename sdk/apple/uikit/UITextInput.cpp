/*
 * Holds the text-editing core, the keyboard's state and the entry points for host typing. A key
 * goes from a UIHost function to the keyboard's active editor and on to replace, which asks
 * shouldChange, edits the bytes and then calls didChange. Offsets count bytes, so the helpers move
 * them to character starts and ends first. Keyboard state has no lock and belongs to the main
 * thread; the input language has its own mutex.
 */
#include "sdk/apple/uikit/UITextInput.h"

#include "sdk/apple/foundation/NSLocale.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UITextField.h"

#include <algorithm>
#include <mutex>

const NSNotificationName UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
const NSNotificationName UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
const NSNotificationName UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
const NSNotificationName UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
const NSNotificationName UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
const NSNotificationName UITextInputCurrentInputModeDidChangeNotification =
    "UITextInputCurrentInputModeDidChangeNotification";
const NSNotificationName UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
const std::string UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

namespace {

std::mutex languageMutex;
// Returns a reference, so languageMutex must be held for as long as it is used.
std::string& hostLanguage()
{
    static auto* language = new std::string;
    return *language;
}

// UIKit state is main-thread only.
struct KeyboardState {
    // Not owned; the editors' destructors clear it through UIKeyboard::hide.
    UITextEditor* editor = nullptr;
    // Tells a frame the host has set, even an empty one, from none set yet.
    bool frameSet = false;
    CGRect frame;
};

KeyboardState& keyboard()
{
    static auto* state = new KeyboardState;
    return *state;
}

bool IsContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The bytes of the character a lead byte starts; 0 for a byte that starts none.
NSUInteger SequenceLength(char byte)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
    // cast.
    const auto b = static_cast<unsigned char>(byte);
    // Continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up start no character: 0xC3 gives 2,
    // 0xA9 gives 0.
    return b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
}

// The offset of the start of the UTF-8 character the offset falls in. Text
// from the host may be no UTF-8: a byte that continues no character before it
// is a character of its own.
NSUInteger StartOfCharacter(const std::string& text, NSUInteger offset)
{
    if (offset >= text.size())
        return offset;
    NSUInteger start = offset;
    // Three steps back are enough, as a UTF-8 character has at most four bytes.
    while (start > 0 && offset - start < 3 && IsContinuationByte(text[start]))
        --start;
    // The byte found must be a lead whose character reaches the offset. In C3 A9, offset 1 goes
    // back to 0; in 61 A9 the 61 covers one byte, so offset 1 stays.
    if (start != offset && (IsContinuationByte(text[start]) || start + SequenceLength(text[start]) <= offset))
        return offset;
    return start;
}

NSUInteger EndOfCharacter(const std::string& text, NSUInteger offset)
{
    const NSUInteger start = StartOfCharacter(text, offset);
    if (start == offset)
        return offset;
    // A character cut short ends at its last continuation byte, not where its lead byte promised.
    const NSUInteger promised = std::min(start + SequenceLength(text[start]), NSUInteger(text.size()));
    // In E2 82 41 the lead promises three bytes, but offset 1 gives an end of 2, because 41
    // continues nothing.
    NSUInteger end = start + 1;
    while (end < promised && IsContinuationByte(text[end]))
        ++end;
    return end;
}

// A range cut to fit the text and widened to whole characters, so an edit
// never splits one.
NSRange ClampToText(const std::string& text, NSRange range)
{
    const NSUInteger location = std::min(range.location, text.size());
    const NSUInteger start = StartOfCharacter(text, location);
    if (range.length == 0)
        return {start, 0};
    // The length is cut to what is left before it is added, so a huge one cannot overflow. With
    // the bytes 61 C3 A9, {2, 1} becomes {1, 2}.
    const NSUInteger end = EndOfCharacter(text, location + std::min(range.length, text.size() - location));
    return {start, end - start};
}

void postKeyboard(const NSNotificationName& name)
{
    const CGRect frame = UIKeyboard::frame();
    NSMutableArray rect = PlistValue::array();
    for (CGFloat value : {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height})
        rect.addObject(value);
    NSMutableDictionary info = PlistValue::dictionary();
    info.setObject(rect, UIKeyboardFrameEndUserInfoKey);
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr, info);
}

} // namespace

std::string UITextInputMode::currentPrimaryLanguage()
{
    {
        std::lock_guard lock(languageMutex);
        if (!hostLanguage().empty())
            return hostLanguage();
    }
    return NSLocale::preferredLanguages().front();
}

void UITextInputMode::hostSetPrimaryLanguage(const std::string& language)
{
    {
        // Released before the post, so an observer can call currentPrimaryLanguage without a
        // deadlock.
        std::lock_guard lock(languageMutex);
        hostLanguage() = language;
    }
    NSNotificationCenter::defaultCenter().postNotificationName(UITextInputCurrentInputModeDidChangeNotification,
                                                               nullptr);
}

void UIControl::addTarget(Action action, UIControlEvents events)
{
    // An empty std::function would throw when called, so it is not stored.
    if (action)
        actions_.emplace_back(events, std::move(action));
}

void UIControl::sendActionsForControlEvents(UIControlEvents events)
{
    // An action may drop the last owner of the control; the later ones still get it.
    const auto keep = weak_from_this().lock();
    // Walks a copy, since an action may call addTarget and move the vector's storage; actions
    // added that way wait for the next send.
    for (const auto& [mask, action] : std::vector(actions_))
        if (mask & events)
            action(*this);
}

// Asks no delegate and reports no change, so a delegate can call it from its own callbacks without
// looping.
void UITextEditor::setText(const std::string& text)
{
    text_ = text;
    selection_ = {text_.size(), 0};
}

void UITextEditor::setSelectedRange(NSRange range)
{
    selection_ = ClampToText(text_, range);
}

void UITextEditor::replace(NSRange range, const std::string& replacement)
{
    if (!shouldChange(range, replacement))
        return;
    // The delegate may have rewritten the text before it answered yes.
    range = ClampToText(text_, range);
    text_.replace(range.location, range.length, replacement);
    // Puts the caret behind the new text: replacing {1, 1} in "cat" by "oo" gives "coot" with the
    // caret at 3.
    selection_ = {range.location + replacement.size(), 0};
    didChange();
}

void UITextEditor::insertText(const std::string& text)
{
    replace(selection_, text);
}

void UITextEditor::deleteBackward()
{
    if (selection_.length > 0) {
        replace(selection_, "");
        return;
    }
    // Nothing precedes the caret, and the unsigned subtraction below would wrap.
    if (selection_.location == 0)
        return;
    // Back over one whole UTF-8 character.
    const NSUInteger start = StartOfCharacter(text_, selection_.location - 1);
    // With the bytes 61 C3 A9 and the caret at 3, the start is 1, so both bytes of the last
    // character go.
    replace({start, selection_.location - start}, "");
}

bool UIKeyboard::isVisible()
{
    return keyboard().editor != nullptr;
}

CGRect UIKeyboard::frame()
{
    const KeyboardState& state = keyboard();
    if (state.frameSet)
        return state.frame;
    // The bottom 40% of the screen until the host says otherwise.
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // On a 390x844 screen this starts at 506.4 and is 337.6 high.
    return {{0, screen.size.height * 0.6}, {screen.size.width, screen.size.height * 0.4}};
}

void UIKeyboard::hostSetFrame(const CGRect& frame)
{
    keyboard().frame = frame;
    // Frame and flag are set before the post, which reads them back through frame().
    keyboard().frameSet = true;
    postKeyboard(UIKeyboardDidChangeFrameNotification);
}

UITextEditor* UIKeyboard::activeEditor()
{
    return keyboard().editor;
}

void UIKeyboard::show(UITextEditor* editor)
{
    KeyboardState& state = keyboard();
    const bool wasVisible = state.editor != nullptr;
    state.editor = editor;
    // A change of editor while the keyboard is up posts nothing.
    if (!wasVisible) {
        postKeyboard(UIKeyboardWillShowNotification);
        postKeyboard(UIKeyboardDidShowNotification);
    }
}

void UIKeyboard::hide(UITextEditor* editor)
{
    KeyboardState& state = keyboard();
    // When B takes over from A, show(B) has already run by the time A resigns, so hide(A) stops
    // here and the keyboard stays up.
    if (state.editor != editor)
        return;
    postKeyboard(UIKeyboardWillHideNotification);
    // Cleared between the posts: isVisible() is still true for will-hide and false for did-hide.
    state.editor = nullptr;
    postKeyboard(UIKeyboardDidHideNotification);
}

bool UIHostInsertText(const std::string& text)
{
    UITextEditor* editor = UIKeyboard::activeEditor();
    if (!editor)
        return false;
    editor->insertText(text);
    // True says an editor was there, not that its delegate let the text in.
    return true;
}

bool UIHostDeleteBackward()
{
    UITextEditor* editor = UIKeyboard::activeEditor();
    if (!editor)
        return false;
    editor->deleteBackward();
    return true;
}

bool UIHostPressReturn()
{
    UITextEditor* editor = UIKeyboard::activeEditor();
    if (!editor)
        return false;
    // A field reports return to its delegate and inserts nothing; another editor gets a line break
    // as an ordinary edit, which its delegate may refuse.
    if (auto* field = dynamic_cast<UITextField*>(editor))
        field->pressReturn();
    else
        editor->insertText("\n");
    return true;
}
