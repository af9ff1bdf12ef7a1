#pragma once
// The engine's touch-screen keyboard: a hidden single-line field and a hidden
// multi-line view inside the rendering view, whose edits, status and language
// go to the new input system. One shared instance; main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/NSString.h"
#include "sdk/apple/uikit/UITextField.h"

struct NSNotification;
class NSLayoutConstraint;
class UIBarButtonItem;
class UIToolbar;

struct KeyboardParam
{
    // Null for no initial text.
    const char* text = nullptr;
    // Bytes of text, a NUL inside among them.
    size_t textLength = 0;
    const char* placeholder = "";
    int64_t keyboardType = 0;
    int64_t autocorrectionType = 0;
    int64_t spellcheckingType = 0;
    int64_t appearance = 0;
    bool multiline = false;
    bool secure = false;
    // 0 or negative: no limit.
    int32_t characterLimit = 0;
    bool oneTimeCode = false;
};

class KeyboardDelegate : public NSObject, public UITextFieldDelegate, public UITextViewDelegate
{
public:
    enum Status : int32_t { kStatusVisible = 0, kStatusDone = 1, kStatusCanceled = 2, kStatusLostFocus = 3 };

    KeyboardDelegate();
    ~KeyboardDelegate() override;

    static void Initialize();
    // Made on demand.
    static KeyboardDelegate& Instance();
    // Null until made.
    static KeyboardDelegate* Existing();
    static void Destroy();
    // The engine's hide-input request, applied now when a keyboard is active.
    static void SetInputHidden(bool hidden);
    static void StartReorientation();
    static void FinishReorientation();

    void setKeyboardParams(const KeyboardParam& param);
    void show();
    void hide();
    // While editing, gives the editor the focus back.
    bool becomeFirstResponder();
    void textInputDone();
    void textInputCancel();
    void textInputLostFocus();

    bool active() const { return active_; }
    int32_t status() const { return status_; }
    // The text at open time once canceled, else the editor's.
    std::string getText() const;
    void setText(const std::string& text);
    int32_t characterLimit() const { return characterLimit_; }
    void setCharacterLimit(int32_t limit) { characterLimit_ = limit; }
    // UTF-16 units.
    NSRange querySelection() const;
    void assignSelection(NSRange range);
    void updateInputHidden();
    bool hasExternalKeyboard() const;
    bool inputHidden() const { return inputHidden_; }
    // Rendering-view points: the keyboard with the editor above it; zero while hidden.
    CGRect queryArea() const;
    bool hasUsedDictation() const { return hasUsedDictation_; }
    void setHasUsedDictation(bool used) { hasUsedDictation_ = used; }

    UITextField& textField() { return *textField_; }
    UITextView& textView() { return *textView_; }
    // The editor in use and the view placed into the rendering view.
    UITextEditor& editor() const;
    UIView& inputView() const;
    UIView& editView() const;
    // [Done, Cancel] above the multi-line editor; [field, Done, Cancel] as the single-line strip.
    UIToolbar& viewToolbar() { return *viewToolbar_; }
    UIToolbar& fieldToolbar() { return *fieldToolbar_; }
    NSLayoutConstraint& widthConstraint() { return *widthConstraint_; }
    int singleLineSystemButtonsSpace() const { return singleLineSystemButtonsSpace_; }

    bool textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range, const std::string& replacement) override;
    bool textFieldShouldReturn(UITextField& field) override;
    bool textViewShouldBeginEditing(UITextView& view) override;
    bool textViewShouldChangeTextInRange(UITextView& view, NSRange range, const std::string& replacement) override;
    void textViewDidChange(UITextView& view) override;

private:
    void createToolbars();
    std::shared_ptr<UIToolbar> createToolbarWithItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
    void observeKeyboard();
    void showUI();
    void hideUI();
    void hideUIDelayed();
    // The keyboard's end frame from a notification, in rendering-view points.
    bool convertedKeyboardFrame(const NSNotification& notification, CGRect& frame) const;
    void placeAboveKeyboard(const CGRect& keyboard);
    void positionInput(const CGRect& keyboard, float x, float y);
    void systemHideKeyboard();
    void shouldHideInput(bool hide);
    void setStatus(int32_t status);
    void setPendingSelectionRequest();
    // Both editors' change rule, over UTF-8 byte ranges of the editor's text.
    bool shouldChange(UITextEditor& editor, NSRange range, const std::string& replacement);
    bool currentTextShouldChange(UITextEditor& editor, NSRange range, const std::u16string& replacement);
    // An edit written here rather than by the editor, the caret (UTF-16 units) placed after it.
    void writeEditWithCaret(UITextEditor& editor, const std::u16string& text, size_t caret);

    std::shared_ptr<UITextView> textView_;
    std::shared_ptr<UIToolbar> viewToolbar_;
    std::shared_ptr<UIToolbar> fieldToolbar_;
    std::shared_ptr<UIBarButtonItem> multiLineDone_, multiLineCancel_, singleLineDone_, singleLineCancel_;
    std::shared_ptr<UIBarButtonItem> singleLineInputField_;
    std::shared_ptr<NSLayoutConstraint> widthConstraint_;
    int singleLineSystemButtonsSpace_ = 0;
    std::shared_ptr<UITextField> textField_;
    CGRect area_{};
    KeyboardParam cachedKeyboardParam_;
    std::string initialText_;
    int64_t keyboardType_ = 0;
    bool multiline_ = false;
    bool inputHidden_ = false;
    bool active_ = false;
    // Closed until the first open: a keyboard never shown neither edits nor loses focus.
    int32_t status_ = kStatusCanceled;
    int32_t characterLimit_ = 0;
    bool rotating_ = false;
    NSRange hiddenSelection_{};
    NSRange selectionRequest_{NSNotFound, 0};
    // The software keyboard's last height, recorded before iOS 14 only.
    double heightOfKeyboard_ = 0;
    // Never cleared: the audio session is told once dictation has been used.
    bool hasUsedDictation_ = false;
};
