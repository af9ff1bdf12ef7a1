/*
 * Declares the one-line and the multi-line editor with their delegates. Both take text and
 * selection from UITextEditor and differ in how they report: a field through control actions and a
 * notification, a view through its delegate.
 */
#pragma once

#include "sdk/apple/uikit/UITextInput.h"

#include <memory>
#include <string>

class UITextField;
class UITextView;

// Each method has a default that allows or does nothing, so a delegate overrides just what it
// needs.
class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    // The range counts UTF-8 bytes. Answering false leaves text and selection alone, and no
    // editing-changed action fires.
    virtual bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange, const std::string&) { return true; }
    virtual bool textFieldShouldReturn(UITextField&) { return true; }
    virtual void textFieldDidBeginEditing(UITextField&) {}
    virtual void textFieldDidEndEditing(UITextField&) {}
};

class UITextViewDelegate {
public:
    virtual ~UITextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
    virtual bool textViewShouldChangeTextInRange(UITextView&, NSRange, const std::string&) { return true; }
    // Runs once the new text and selection are in place; setText does not lead here.
    virtual void textViewDidChange(UITextView&) {}
};

// One editable line. Edits fire the editing-changed actions; ending editing
// posts UITextFieldTextDidEndEditingNotification with the field as object.
class UITextField : public UIControl, public UITextEditor {
public:
    using UIControl::UIControl;
    ~UITextField() override;

    // Weak: whoever sets the delegate must keep it alive, or the callbacks quietly stop.
    std::weak_ptr<UITextFieldDelegate> delegate;
    std::string placeholder;
    long borderStyle = 0;
    long clearButtonMode = 0;
    CGFloat fontSize = 17;
    CGFloat alpha = 1;

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void pressReturn();

protected:
    bool shouldChange(NSRange range, const std::string& replacement) override;
    void didChange() override;
};

// Several lines; return inserts a line break.
class UITextView : public UIView, public UITextEditor {
public:
    using UIView::UIView;
    ~UITextView() override;

    std::weak_ptr<UITextViewDelegate> delegate;
    CGFloat fontSize = 12;
    CGFloat alpha = 1;

    bool canBecomeFirstResponder() const override { return true; }
    // Refused when the delegate's textViewShouldBeginEditing says no.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

protected:
    bool shouldChange(NSRange range, const std::string& replacement) override;
    void didChange() override;
};
