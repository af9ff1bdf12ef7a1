/*
 * Ties the two editors to the first responder, the keyboard and their delegates. Beginning hands
 * the keyboard over before the responder changes; ending gives up the responder first, then hides
 * the keyboard and, for a field, reports the end. Edits arrive from UITextEditor through
 * shouldChange and didChange.
 */
#include "sdk/apple/uikit/UITextField.h"

UITextField::~UITextField()
{
    // The keyboard holds a plain pointer to its editor, which would dangle without this; it does
    // nothing when another editor has the keyboard.
    UIKeyboard::hide(this);
}

bool UITextField::becomeFirstResponder()
{
    // Already editing: its editing began once.
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    // The keyboard passes straight from the editor that had it, which then has none to hide.
    UIKeyboard::show(this);
    UIResponder::becomeFirstResponder();
    if (auto d = delegate.lock())
        d->textFieldDidBeginEditing(*this);
    return true;
}

bool UITextField::resignFirstResponder()
{
    // Keeps a second resign from reporting the end of editing twice.
    if (!isFirstResponder())
        return true;
    UIResponder::resignFirstResponder();
    UIKeyboard::hide(this);
    if (auto d = delegate.lock())
        d->textFieldDidEndEditing(*this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidEndEditingNotification, this);
    return true;
}

void UITextField::pressReturn()
{
    if (auto d = delegate.lock())
        d->textFieldShouldReturn(*this);
}

bool UITextField::shouldChange(NSRange range, const std::string& replacement)
{
    auto d = delegate.lock();
    // No delegate, or one already destroyed, counts as a yes.
    return !d || d->textFieldShouldChangeCharactersInRange(*this, range, replacement);
}

void UITextField::didChange()
{
    sendActionsForControlEvents(UIControlEventEditingChanged);
}

UITextView::~UITextView()
{
    UIKeyboard::hide(this);
}

bool UITextView::becomeFirstResponder()
{
    // Already editing: there is no beginning left to ask the delegate about.
    if (isFirstResponder())
        return true;
    // Asked before anything changes, so a refusal leaves the keyboard and the previous first
    // responder as they were.
    if (auto d = delegate.lock(); d && !d->textViewShouldBeginEditing(*this))
        return false;
    if (!canBecomeFirstResponder())
        return false;
    UIKeyboard::show(this);
    UIResponder::becomeFirstResponder();
    return true;
}

bool UITextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    UIResponder::resignFirstResponder();
    UIKeyboard::hide(this);
    return true;
}

bool UITextView::shouldChange(NSRange range, const std::string& replacement)
{
    auto d = delegate.lock();
    return !d || d->textViewShouldChangeTextInRange(*this, range, replacement);
}

void UITextView::didChange()
{
    if (auto d = delegate.lock())
        d->textViewDidChange(*this);
}
