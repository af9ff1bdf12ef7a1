#pragma once

#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSString.h"
#include "sdk/apple/uikit/UIView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Text-input traits: the values are the platform's.
using UIKeyboardType = long;
constexpr UIKeyboardType UIKeyboardTypeDefault = 0;
constexpr UIKeyboardType UIKeyboardTypeASCIICapable = 1;
constexpr UIKeyboardType UIKeyboardTypeNumbersAndPunctuation = 2;
constexpr UIKeyboardType UIKeyboardTypeURL = 3;
constexpr UIKeyboardType UIKeyboardTypeNumberPad = 4;
constexpr UIKeyboardType UIKeyboardTypePhonePad = 5;
constexpr UIKeyboardType UIKeyboardTypeNamePhonePad = 6;
constexpr UIKeyboardType UIKeyboardTypeEmailAddress = 7;
constexpr UIKeyboardType UIKeyboardTypeDecimalPad = 8;
constexpr UIKeyboardType UIKeyboardTypeTwitter = 9;
constexpr UIKeyboardType UIKeyboardTypeWebSearch = 10;

struct UITextInputTraits {
    UIKeyboardType keyboardType = UIKeyboardTypeDefault;
    long autocorrectionType = 0;
    long spellCheckingType = 0;
    long keyboardAppearance = 0;
    long autocapitalizationType = 2;
    long returnKeyType = 0;
    bool secureTextEntry = false;
    std::string textContentType;
};

extern const NSNotificationName UIKeyboardWillShowNotification;
extern const NSNotificationName UIKeyboardDidShowNotification;
extern const NSNotificationName UIKeyboardWillHideNotification;
extern const NSNotificationName UIKeyboardDidHideNotification;
extern const NSNotificationName UIKeyboardDidChangeFrameNotification;
extern const NSNotificationName UITextInputCurrentInputModeDidChangeNotification;
extern const NSNotificationName UITextFieldTextDidEndEditingNotification;
// userInfo of the keyboard notifications: the end frame as [x, y, width, height].
extern const std::string UIKeyboardFrameEndUserInfoKey;

// The keyboard's language ("en-US"); the first preferred language until the host sets one.
class UITextInputMode {
public:
    static std::string currentPrimaryLanguage();
    static void hostSetPrimaryLanguage(const std::string& language);
};

// UIControl's target-action for the one event the player uses.
using UIControlEvents = unsigned long;
constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;

class UIControl : public UIView {
public:
    using UIView::UIView;
    using Action = std::function<void(UIControl&)>;
    void addTarget(Action action, UIControlEvents events);
    void sendActionsForControlEvents(UIControlEvents events);

private:
    std::vector<std::pair<UIControlEvents, Action>> actions_;
};

class UITextEditor;

// An editable text with a selection (UTF-16-free: ranges count bytes of the
// UTF-8 text). Becoming first responder shows the system keyboard (posting
// will/did show), resigning hides it. The host types through UIHostInsertText
// and friends, which go to the first responder.
class UITextEditor {
public:
    virtual ~UITextEditor() = default;

    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    NSRange selectedRange() const { return selection_; }
    // Clamped to the text and widened to whole characters.
    void setSelectedRange(NSRange range);
    UITextInputTraits& traits() { return traits_; }
    std::shared_ptr<UIView> inputAccessoryView() const { return accessory_; }
    void setInputAccessoryView(std::shared_ptr<UIView> view) { accessory_ = std::move(view); }
    std::shared_ptr<UIView> inputView() const { return inputView_; }
    void setInputView(std::shared_ptr<UIView> view) { inputView_ = std::move(view); }
    void reloadInputViews() {}

    // Replaces the selection by the text when the delegate allows it.
    void insertText(const std::string& text);
    void deleteBackward();

protected:
    virtual bool shouldChange(NSRange range, const std::string& replacement) = 0;
    virtual void didChange() = 0;

private:
    void replace(NSRange range, const std::string& replacement);

    std::string text_;
    NSRange selection_;
    UITextInputTraits traits_;
    std::shared_ptr<UIView> accessory_;
    std::shared_ptr<UIView> inputView_;
};

// The system keyboard, shown while a text editor is first responder.
class UIKeyboard {
public:
    static bool isVisible();
    static CGRect frame();
    // Host: the keyboard's frame changes (rotation, dock); posts did change frame.
    static void hostSetFrame(const CGRect& frame);
    // The editor that is first responder, if any.
    static UITextEditor* activeEditor();

    static void show(UITextEditor* editor);
    static void hide(UITextEditor* editor);
};

// Host typing, sent to the first responder's editor; false when there is none.
bool UIHostInsertText(const std::string& text);
bool UIHostDeleteBackward();
bool UIHostPressReturn();
