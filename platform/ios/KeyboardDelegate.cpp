/*
 * Shows one of two text editors above the system keyboard, picked by multiline_, and passes its
 * text, status and language on to the engine. setKeyboardParams prepares the editor and must come
 * before show, which gives it the focus; the keyboard notifications then place it, mark it active
 * and hide it again. A user's edit passes through shouldChange, where the platform's UTF-8 byte
 * ranges become the UTF-16 units that the limit, the hidden selection and scripts work in. Closing
 * is delayed and can be cancelled, so a keyboard opened right after another keeps its editor.
 */
#include "platform/ios/KeyboardDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/KeyboardPlacement.h"
#include "platform/ios/KeyboardTextRules.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/avfoundation/AVAudioSession.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/gamecontroller/GCKeyboard.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIFont.h"
#include "sdk/apple/uikit/UIToolbar.h"

namespace
{
std::shared_ptr<KeyboardDelegate> s_Instance;
// The engine's hide-input wish, kept while no keyboard is open.
bool s_HideInputRequest = false;
// Set by SetInputHidden and consumed by the next updateInputHidden, so that a wish is turned into
// inputHidden_ once, when there is an editor to apply it to.
bool s_HideInputRequestPending = false;

// Seconds between hideUI and the actual removal; a show within that time cancels it.
constexpr double kHideDelay = 0.05;
constexpr long kReturnKeyDone = 9;
constexpr long kCapitalizeNone = 0, kCapitalizeSentences = 2;
constexpr long kOneTimeCodeContentType = 1;
// The two system buttons' padding around their titles in the single-line strip.
constexpr int kSystemButtonsPadding = 54;
constexpr CGFloat kButtonTitleFontSize = 20;
// A keyboard frame narrower or lower than this counts as no keyboard, in place of a comparison
// with exact zero.
constexpr double kEmptyExtent = 1e-6;

// Compares the major version only: atoi stops at the first dot, so "13.4" gives 13. Text that does
// not start with a number gives 0 and fails the check.
bool IsIOSAtLeast(int major)
{
    return std::atoi(UIDevice::currentDevice().systemVersion().c_str()) >= major;
}

// Measures the localized title, so the reserved space follows the device language. The width is
// cut to whole points: 40.7 becomes 40.
int TitleWidth(const std::string& key, const UIFont& font)
{
    return static_cast<int>(UIStringSizeWithFont(UIKitLocalizedString(key), font).width);
}

// The keyboard's end frame (x, y, width, height) from a keyboard notification; one
// that is no number is none, or the editor and the area scripts read would follow it.
bool KeyboardEndFrame(const NSNotification& notification, double frame[4])
{
    const PlistValue* end = notification.userInfo.isDictionary() ? notification.userInfo.objectForKey(UIKeyboardFrameEndUserInfoKey) : nullptr;
    if (end == nullptr || !end->isArray() || end->count() < 4)
        return false;
    for (size_t index = 0; index < 4; ++index)
    {
        frame[index] = end->objectAtIndex(index).doubleValue();
        // On failure the array may already hold the numbers before the bad one, so a caller must
        // not read it after false.
        if (!std::isfinite(frame[index]))
            return false;
    }
    return true;
}

// Phone-style pads never hide their input.
bool TypeCanHideInput(int64_t type)
{
    // A type not listed here keeps its input visible, whatever the engine asks.
    switch (type)
    {
    case UIKeyboardTypeDefault:
    case UIKeyboardTypeASCIICapable:
    case UIKeyboardTypeNumbersAndPunctuation:
    case UIKeyboardTypeURL:
    case UIKeyboardTypeEmailAddress:
    case UIKeyboardTypeTwitter:
    case UIKeyboardTypeWebSearch: return true;
    default: return false;
    }
}

// With the input hidden, secureTextEntry is left as it is; updateInputHidden works out the
// single-line field's value from the cached parameters.
void ApplyTraits(UITextEditor& editor, const KeyboardParam& param, long capitalization, bool inputHidden)
{
    UITextInputTraits& traits = editor.traits();
    traits.keyboardType = param.keyboardType;
    traits.autocorrectionType = param.autocorrectionType;
    traits.spellCheckingType = param.spellcheckingType;
    traits.keyboardAppearance = param.appearance;
    traits.autocapitalizationType = capitalization;
    if (!inputHidden)
        traits.secureTextEntry = param.secure;
}

// Text, placeholder and character limit are left out: a change in those alone does not take the
// editor down at once.
bool DiffersInLook(const KeyboardParam& a, const KeyboardParam& b)
{
    return a.multiline != b.multiline || a.secure != b.secure || a.keyboardType != b.keyboardType ||
           a.autocorrectionType != b.autocorrectionType || a.appearance != b.appearance;
}

// A UTF-8 byte range of the text as UTF-16 units, and back.
NSRange ToUnits(const std::string& text, NSRange bytes)
{
    // Both ends are converted, as a length alone says nothing about which characters it covers. In
    // "aé😀b" the bytes {3, 4} of the emoji run from unit 2 to unit 4, giving {2, 2}.
    const size_t start = UTF16Offset(text, bytes.location);
    return NSMakeRange(start, UTF16Offset(text, bytes.location + bytes.length) - start);
}

NSRange ToBytes(const std::string& text, NSRange units)
{
    // The reverse of ToUnits, against the same text: units {2, 2} of "aé😀b" become bytes {3, 4}.
    const size_t start = UTF8Offset(text, units.location);
    return NSMakeRange(start, UTF8Offset(text, units.location + units.length) - start);
}

// The engine's range of UTF-16 units, sign-extended: an end before the start
// selects back to it, and neither end leaves the text.
NSRange WithinText(const std::string& text, NSRange range)
{
    // The unsigned sum wraps, so a negative length works once cast back. In a text of 5 units,
    // location 4 with length -3 ends at 1 and yields {1, 3}; location -2 with length 4 yields {0,
    // 2}.
    const int64_t size = int64_t(ToUTF16(text).size());
    const int64_t start = std::clamp<int64_t>(int64_t(range.location), 0, size);
    const int64_t end = std::clamp<int64_t>(int64_t(range.location + range.length), 0, size);
    return NSMakeRange(NSUInteger(std::min(start, end)), NSUInteger(std::abs(end - start)));
}

// An edit written here instead of by the editor: the editor reports only its own.
void WriteEdit(UITextEditor& editor, const std::u16string& text)
{
    const std::string written = ToUTF8(text);
    // Compared before setText, after which the two would be equal and no change would ever be
    // reported.
    const bool changed = written != editor.text();
    editor.setText(written);
    if (changed)
        OnScreenKeyboardTextChanged(written);
}
}  // namespace

// The frames are provisional until positionInput sets real ones. The delegates are not set here,
// since no shared_ptr to this object exists during construction; Instance does that.
KeyboardDelegate::KeyboardDelegate()
    : textView_(std::make_shared<UITextView>(CGRectMake(0, 840, 480, 30))),
      textField_(std::make_shared<UITextField>(CGRectMake(0, 0, 120, 30)))
{
    textView_->fontSize = 18;
    textView_->setHidden(true);
    if (IsIOSAtLeast(13))
        textView_->alpha = 0.99;
    textField_->fontSize = 20;
    textField_->borderStyle = 3;
    textField_->clearButtonMode = 1;
    widthConstraint_ = NSLayoutConstraint::constraintWithItem(textField_, NSLayoutConstraint::NSLayoutAttributeWidth, 1,
                                                              textField_->frame().size.width);
    textField_->addConstraint(widthConstraint_);
    // Reports the single-line field's own edits; the multi-line view's arrive through
    // textViewDidChange.
    textField_->addTarget([](UIControl& field) { OnScreenKeyboardTextChanged(static_cast<UITextField&>(field).text()); },
                          UIControlEventEditingChanged);
    // Needs textField_ to exist, as the single-line strip wraps it in a bar item.
    createToolbars();
    observeKeyboard();
}

KeyboardDelegate::~KeyboardDelegate()
{
    // The observers and delayed calls capture a raw pointer to this object, so they are withdrawn
    // before anything is taken apart.
    NSNotificationCenter::defaultCenter().removeObserver(this);
    cancelPreviousPerformRequestsWithTarget(this);
    // The touch exclusion keeps the toolbars alive; their buttons call this object.
    viewToolbar_->setItems({}, false);
    fieldToolbar_->setItems({}, false);
    fieldToolbar_->removeFromSuperview();
    textView_->removeFromSuperview();
}

// Called for its effect: making the instance registers the keyboard observers before any keyboard
// opens.
void KeyboardDelegate::Initialize()
{
    Instance();
}

KeyboardDelegate& KeyboardDelegate::Instance()
{
    if (s_Instance == nullptr)
    {
        s_Instance = std::make_shared<KeyboardDelegate>();
        s_Instance->textView_->delegate = std::static_pointer_cast<UITextViewDelegate>(s_Instance);
        s_Instance->textField_->delegate = std::static_pointer_cast<UITextFieldDelegate>(s_Instance);
    }
    return *s_Instance;
}

KeyboardDelegate* KeyboardDelegate::Existing()
{
    return s_Instance.get();
}

void KeyboardDelegate::Destroy()
{
    // A pending hide would keep the instance, and its observers, alive past its release.
    if (s_Instance != nullptr)
        cancelPreviousPerformRequestsWithTarget(s_Instance.get());
    s_Instance = nullptr;
}

void KeyboardDelegate::SetInputHidden(bool hidden)
{
    // Stored even without an instance or an active keyboard: setKeyboardParams reads the wish when
    // the next one opens.
    s_HideInputRequest = hidden;
    s_HideInputRequestPending = true;
    if (s_Instance != nullptr && s_Instance->active_)
        s_Instance->updateInputHidden();
}

void KeyboardDelegate::StartReorientation()
{
    // While rotating_ is set, systemHideKeyboard does nothing, so the hide notifications of a
    // rotation leave the editor, active_ and area_ alone.
    if (s_Instance != nullptr && s_Instance->active_)
        s_Instance->rotating_ = true;
}

void KeyboardDelegate::FinishReorientation()
{
    // Cleared without looking at active_: if the keyboard closed during the rotation, a flag left
    // set would block every later system hide.
    if (s_Instance != nullptr)
        s_Instance->rotating_ = false;
}

void KeyboardDelegate::createToolbars()
{
    const UIBarButtonItem::Action done = [this](UIBarButtonItem&) { textInputDone(); };
    const UIBarButtonItem::Action cancel = [this](UIBarButtonItem&) { textInputCancel(); };
    multiLineDone_ = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemDone, done);
    multiLineCancel_ = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemCancel, cancel);
    singleLineDone_ = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemDone, done);
    singleLineCancel_ = UIBarButtonItem::initWithBarButtonSystemItem(UIBarButtonSystemItemCancel, cancel);
    viewToolbar_ = createToolbarWithItems({multiLineDone_, multiLineCancel_});
    singleLineInputField_ = UIBarButtonItem::initWithCustomView(textField_);
    fieldToolbar_ = createToolbarWithItems({singleLineInputField_, singleLineDone_, singleLineCancel_});
    // Measured at the size the titles are taken to have. Titles 45.6 and 58.2 wide reserve 45 + 58
    // + 54 = 157 points, which PlaceEditor receives along with the keyboard frame.
    const std::shared_ptr<UIFont> font = UIFont::systemFontOfSize(kButtonTitleFontSize);
    singleLineSystemButtonsSpace_ = TitleWidth("Done", *font) + TitleWidth("Cancel", *font) + kSystemButtonsPadding;
}

std::shared_ptr<UIToolbar> KeyboardDelegate::createToolbarWithItems(std::vector<std::shared_ptr<UIBarButtonItem>> items)
{
    auto toolbar = std::make_shared<UIToolbar>(CGRectMake(0, 840, 320, 40));
    ExcludeViewFromTouches(toolbar);
    toolbar->setHidden(false);
    toolbar->setItems(std::move(items), false);
    return toolbar;
}

void KeyboardDelegate::observeKeyboard()
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.addObserver(this, [this](const NSNotification& notification) {
        if (!notification.userInfo.isDictionary())
            return;
        // A selection assigned before the keyboard came up is applied again now, before the editor
        // is placed.
        setPendingSelectionRequest();
        CGRect keyboard;
        if (convertedKeyboardFrame(notification, keyboard))
            placeAboveKeyboard(keyboard);
    }, UIKeyboardWillShowNotification, nullptr);
    center.addObserver(this, [this](const NSNotification& notification) {
        active_ = true;
        const std::string language = UITextInputMode::currentPrimaryLanguage();
        OnScreenKeyboardLayoutChanged(language.c_str());
        // Before the controller framework reports keyboards, a short software keyboard tells of a hardware one.
        // Only the height is kept, which the conversion into the view leaves alone.
        double frame[4];
        if (!IsIOSAtLeast(14) && KeyboardEndFrame(notification, frame))
            heightOfKeyboard_ = frame[3];
    }, UIKeyboardDidShowNotification, nullptr);
    center.addObserver(this, [this](const NSNotification&) {
        OnScreenKeyboardLayoutChanged(nullptr);
        systemHideKeyboard();
    }, UIKeyboardWillHideNotification, nullptr);
    center.addObserver(this, [this](const NSNotification&) {
        if (!hasUsedDictation_)
            return;
        // Dictation took the audio session; tell the engine's audio it may resume. Told once:
        // a later keyboard's hide, while something else holds the session, must not resume it.
        hasUsedDictation_ = false;
        PlistValue userInfo = PlistValue::dictionary();
        userInfo.setObject(AVAudioSessionInterruptionTypeEnded, AVAudioSessionInterruptionTypeKey);
        NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionInterruptionNotification,
                                                                   &AVAudioSession::sharedInstance(), userInfo);
    }, UIKeyboardDidHideNotification, nullptr);
    center.addObserver(this, [this](const NSNotification& notification) {
        // Set before the frame is judged: for a keyboard that has left the screen,
        // systemHideKeyboard below works the flag out anew.
        active_ = true;
        CGRect keyboard;
        const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
        if (rendering == nullptr || !convertedKeyboardFrame(notification, keyboard))
            return;
        // In a view 800 points high, a keyboard whose top is at 800 is off screen and hides the
        // editor; one at 500 gets the editor placed above it.
        if (keyboard.origin.y >= rendering->bounds().size.height || keyboard.size.width < kEmptyExtent ||
            keyboard.size.height < kEmptyExtent)
            systemHideKeyboard();
        else
            placeAboveKeyboard(keyboard);
    }, UIKeyboardDidChangeFrameNotification, nullptr);
    center.addObserver(this, [this](const NSNotification&) {
        setPendingSelectionRequest();
        // Remembered until the keyboard has hidden, when the observer above reports the end of the
        // audio interruption.
        if (UITextInputMode::currentPrimaryLanguage() == "dictation")
            hasUsedDictation_ = true;
    }, UITextInputCurrentInputModeDidChangeNotification, nullptr);
    // Registered for no particular sender. After a cancel this keeps the canceled status, as
    // textInputDone changes the status only while it is visible.
    center.addObserver(this, [this](const NSNotification&) { textInputDone(); }, UITextFieldTextDidEndEditingNotification, nullptr);
}

bool KeyboardDelegate::convertedKeyboardFrame(const NSNotification& notification, CGRect& frame) const
{
    double end[4];
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    if (rendering == nullptr || !KeyboardEndFrame(notification, end))
        return false;
    frame = CGRectMake(end[0], end[1], end[2], end[3]);
    // Only the origin moves into the view's coordinates; width and height are kept as reported.
    frame.origin = rendering->convertPointFromWindow(frame.origin);
    return true;
}

void KeyboardDelegate::placeAboveKeyboard(const CGRect& keyboard)
{
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    if (rendering == nullptr)
        return;
    CGRect above = keyboard;
    // The top is derived from the height, not taken from the frame's own y, so the keyboard is
    // treated as docked at the bottom: a view of 800 and a keyboard of 300 give 500.
    above.origin.y = rendering->frame().size.height - keyboard.size.height;
    positionInput(above, static_cast<float>(above.origin.x), static_cast<float>(above.origin.y));
}

void KeyboardDelegate::positionInput(const CGRect& keyboard, float x, float y)
{
    const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView();
    const UIEdgeInsets insets = rendering != nullptr ? rendering->safeAreaInsets() : UIEdgeInsetsZero;
    const EditorPlacement placement = PlaceEditor(keyboard, static_cast<float>(insets.left), static_cast<float>(insets.right),
                                                  multiline_, GetDeviceDPI(), singleLineSystemButtonsSpace_);
    editView().setFrame(placement.editFrame);
    if (!multiline_)
    {
        // The field's frame and its width constraint must agree, or layout would bring the old
        // width back. The constraint is taken off while its constant changes.
        textField_->removeConstraint(widthConstraint_);
        CGRect field = textField_->frame();
        field.size.width = placement.fieldWidth;
        textField_->setFrame(field);
        widthConstraint_->constant = placement.fieldWidth;
        textField_->addConstraint(widthConstraint_);
    }
    // Holds the keyboard alone; queryArea adds the editor when it is visible.
    area_ = CGRectMake(x, y, keyboard.size.width, keyboard.size.height);
    // Comes after the placement, as this is what reveals the editor that showUI hid.
    updateInputHidden();
}

UITextEditor& KeyboardDelegate::editor() const
{
    return multiline_ ? static_cast<UITextEditor&>(*textView_) : static_cast<UITextEditor&>(*textField_);
}

// The view that takes the focus. In single-line mode it sits inside the strip that editView
// returns, so focus goes through this one while placing, adding and removing go through editView.
UIView& KeyboardDelegate::inputView() const
{
    return multiline_ ? static_cast<UIView&>(*textView_) : static_cast<UIView&>(*textField_);
}

UIView& KeyboardDelegate::editView() const
{
    return multiline_ ? static_cast<UIView&>(*textView_) : static_cast<UIView&>(*fieldToolbar_);
}

void KeyboardDelegate::setKeyboardParams(const KeyboardParam& param)
{
    // With its input hidden an editor that is up is hidden too: its focus tells it is up.
    if (!editView().isHidden() || inputView().isFirstResponder())
    {
        cancelPreviousPerformRequestsWithTarget(this);
        // Done at once and before multiline_ changes: hideUIDelayed acts on whichever editor
        // multiline_ names when it runs, so a late call would miss the old one.
        if (DiffersInLook(param, cachedKeyboardParam_))
            hideUIDelayed();
    }
    cachedKeyboardParam_ = param;
    keyboardType_ = param.keyboardType;
    // Only schedules the removal; the show that follows cancels it, and without one the editor
    // goes away after kHideDelay.
    if (active_)
        hide();
    // Copied by length, so a NUL inside the text survives and the caller's buffer is not needed
    // later; getText returns this copy after a cancel.
    initialText_ = param.text != nullptr ? std::string(param.text, param.textLength) : "";
    characterLimit_ = param.characterLimit;
    multiline_ = param.multiline;
    const bool noCapitals = param.keyboardType == UIKeyboardTypeURL || param.keyboardType == UIKeyboardTypeEmailAddress ||
                            param.keyboardType == UIKeyboardTypeWebSearch;
    const long capitalization = noCapitals ? kCapitalizeNone : kCapitalizeSentences;
    if (multiline_)
    {
        ApplyTraits(*textView_, param, capitalization, inputHidden_);
    }
    else
    {
        if (param.oneTimeCode)
            textField_->traits().textContentType = std::to_string(kOneTimeCodeContentType);
        ApplyTraits(*textField_, param, capitalization, inputHidden_);
        textField_->placeholder = param.placeholder != nullptr ? param.placeholder : "";
    }
    // These pointers belong to the caller, while the cached parameters outlive the call.
    cachedKeyboardParam_.text = nullptr;
    cachedKeyboardParam_.textLength = 0;
    cachedKeyboardParam_.placeholder = "";
    // Needs keyboardType_ from above, since a type that cannot hide its input overrides the wish.
    shouldHideInput(s_HideInputRequest);
    setText(initialText_);
    setStatus(kStatusVisible);
    active_ = true;
    // Drops a selection still pending from the previous keyboard, which would otherwise be applied
    // to this one's text.
    selectionRequest_ = NSMakeRange(NSNotFound, 0);
}

void KeyboardDelegate::show()
{
    showUI();
}

void KeyboardDelegate::hide()
{
    hideUI();
}

bool KeyboardDelegate::becomeFirstResponder()
{
    // Refused once the status is done, canceled or lost focus, so a keyboard that is closing is
    // not brought back.
    return status_ == kStatusVisible && inputView().becomeFirstResponder();
}

void KeyboardDelegate::showUI()
{
    // Withdraws a hide scheduled by the previous close, which would otherwise remove the editor
    // just shown.
    cancelPreviousPerformRequestsWithTarget(this);
    if (!inputView().isFirstResponder())
    {
        // Hidden until the keyboard's will-show places it.
        editView().setHidden(true);
        if (const std::shared_ptr<ZerozaView> rendering = GetMainRenderingView())
            rendering->addSubview(multiline_ ? std::shared_ptr<UIView>(textView_) : std::shared_ptr<UIView>(fieldToolbar_));
        inputView().becomeFirstResponder();
    }
    // An editor that kept its focus would go on showing the old keyboard; reloading makes it take
    // up the new traits.
    editor().reloadInputViews();
}

void KeyboardDelegate::hideUI()
{
    // Delayed, so a show right after (a new keyboard opened) keeps the editor.
    cancelPreviousPerformRequestsWithTarget(this);
    performSelector([this] { hideUIDelayed(); }, kHideDelay);
}

void KeyboardDelegate::hideUIDelayed()
{
    inputView().resignFirstResponder();
    editView().removeFromSuperview();
    editView().setHidden(true);
}

void KeyboardDelegate::systemHideKeyboard()
{
    if (rotating_)
        return;
    active_ = editView().isFirstResponder();
    editView().setHidden(true);
    area_ = CGRectZero;
}

CGRect KeyboardDelegate::queryArea() const
{
    // With the keyboard at {0, 500, 400, 300} and the editor at {0, 460, 400, 40}, the result is
    // {0, 460, 400, 340}.
    return editView().isHidden() ? area_ : UniteRects(area_, editView().frame());
}

void KeyboardDelegate::setStatus(int32_t status)
{
    // Stored before it is reported, so a listener that asks for the status already gets the new
    // one.
    status_ = status;
    OnScreenKeyboardStatusChanged(status);
}

void KeyboardDelegate::textInputDone()
{
    // The first outcome stands: after a cancel or a lost focus only the hide is repeated.
    if (status_ == kStatusVisible)
        setStatus(kStatusDone);
    hide();
}

void KeyboardDelegate::textInputCancel()
{
    // Unlike the other two endings this does not check the current status, and from here on
    // getText returns the text from opening time.
    setStatus(kStatusCanceled);
    hide();
}

void KeyboardDelegate::textInputLostFocus()
{
    if (status_ == kStatusVisible)
        setStatus(kStatusLostFocus);
    hide();
}

std::string KeyboardDelegate::getText() const
{
    return status_ == kStatusCanceled ? initialText_ : editor().text();
}

void KeyboardDelegate::setText(const std::string& text)
{
    editor().setText(text);
    // The caret goes behind the last unit, and any hidden selection of the old text is dropped.
    hiddenSelection_ = NSMakeRange(ToUTF16(text).size(), 0);
}

NSRange KeyboardDelegate::querySelection() const
{
    // Only a non-empty hidden range is answered from here; a plain caret is read from the editor.
    if (inputHidden_ && hiddenSelection_.length > 0)
        return hiddenSelection_;
    return ToUnits(editor().text(), editor().selectedRange());
}

void KeyboardDelegate::assignSelection(NSRange range)
{
    editor().setSelectedRange(ToBytes(editor().text(), WithinText(editor().text(), range)));
    // Kept as the editor took it: on whole characters of the text, which the hidden replace relies on.
    if (inputHidden_)
        hiddenSelection_ = ToUnits(editor().text(), editor().selectedRange());
    // Kept as asked for, not as clamped, so that setPendingSelectionRequest can fit it to the text
    // present at that time.
    selectionRequest_ = range;
}

void KeyboardDelegate::setPendingSelectionRequest()
{
    if (selectionRequest_.location == NSNotFound)
        return;
    assignSelection(selectionRequest_);
    // Must follow assignSelection, which stores the range as a request again; cleared earlier, it
    // would be replayed at each later notification.
    selectionRequest_ = NSMakeRange(NSNotFound, 0);
}

void KeyboardDelegate::shouldHideInput(bool hide)
{
    inputHidden_ = hide && TypeCanHideInput(keyboardType_);
}

void KeyboardDelegate::updateInputHidden()
{
    if (s_HideInputRequestPending)
    {
        shouldHideInput(s_HideInputRequest);
        s_HideInputRequestPending = false;
    }
    // With the input hidden its Done button is out of sight too, so the return key takes that
    // part.
    editor().traits().returnKeyType = inputHidden_ ? kReturnKeyDone : 0;
    editView().setHidden(inputHidden_);
    inputView().setHidden(inputHidden_);
    // Secure entry is off while the input is hidden and comes back from the cached parameters when
    // it shows.
    textField_->traits().secureTextEntry = !inputHidden_ && cachedKeyboardParam_.secure;
}

bool KeyboardDelegate::hasExternalKeyboard() const
{
    // Judged by the height at the last did-show: 55 points means a hardware keyboard, 260 a
    // software one.
    if (!IsIOSAtLeast(14))
        return heightOfKeyboard_ < 160;
    const NSBundlePtr framework = NSBundle::bundleWithPath("/System/Library/Frameworks/GameController.framework");
    // The order matters: the framework is loaded and the class looked up by name before GCKeyboard
    // is called.
    return framework != nullptr && framework->load() && NSClassFromString("GCKeyboard") != nullptr &&
           GCKeyboard::coalescedKeyboard() != nullptr;
}

bool KeyboardDelegate::shouldChange(UITextEditor& editor, NSRange range, const std::string& replacement)
{
    // The range is the platform's: its end may wrap round past the largest value.
    const size_t size = editor.text().size();
    // The location is tested first, so the subtraction cannot go below zero. With size 5 and
    // location 3, a length of the largest value fails against 2, where the sum would have wrapped
    // to 2 and passed.
    if (range.location > size || range.length > size - range.location)
        return false;
    const std::u16string units = ToUTF16(replacement);
    // One emoji refuses the whole replacement, so pasting a sentence that contains one inserts
    // nothing.
    if (ContainsEmoji(units))
        return false;
    return currentTextShouldChange(editor, ToUnits(editor.text(), range), units);
}

// True lets the editor apply the edit itself. False means that the result, if any, has been
// written here, and applying it again would double it.
bool KeyboardDelegate::currentTextShouldChange(UITextEditor& editor, NSRange range, const std::u16string& replacement)
{
    const std::u16string current = ToUTF16(editor.text());
    const CharacterLimitEdit limited = ApplyCharacterLimit(current, range.location, range.length, replacement, characterLimit_);
    if (limited.limited)
    {
        // What fits is written here; letting the editor apply the whole
        // replacement as well would pass the limit.
        const size_t fitted = limited.text.size() - (current.size() - range.length);
        writeEditWithCaret(editor, limited.text, range.location + fitted);
        return false;
    }
    // The stored selection may date from a longer text, and replace throws when its start lies
    // past the end.
    const bool selectionInText =
        hiddenSelection_.location <= current.size() && hiddenSelection_.length <= current.size() - hiddenSelection_.location;
    if (inputHidden_ && hiddenSelection_.length > 0 && selectionInText)
    {
        std::u16string text = current;
        // The hidden selection takes the place of the range the platform gave: with {0, 5}
        // selected in "hello world", typing "J" yields "J world" and a caret at 1.
        text.replace(hiddenSelection_.location, hiddenSelection_.length, replacement);
        writeEditWithCaret(editor, text, hiddenSelection_.location + replacement.size());
        return false;
    }
    // The editor will apply this edit, so the caret is foreseen behind the inserted units; a
    // deletion leaves it at the start of the range.
    hiddenSelection_ = NSMakeRange(range.location + replacement.size(), 0);
    // The user's edit places the caret: a script's selection set before it is not set again.
    selectionRequest_ = NSMakeRange(NSNotFound, 0);
    return true;
}

void KeyboardDelegate::writeEditWithCaret(UITextEditor& editor, const std::u16string& text, size_t caret)
{
    WriteEdit(editor, text);
    // Where the editor would leave it had it applied the edit; writing the text puts it at the end.
    hiddenSelection_ = NSMakeRange(caret, 0);
    assignSelection(hiddenSelection_);
    // assignSelection has just stored the caret as a request; left there, the next notification
    // would move the caret back to it.
    selectionRequest_ = NSMakeRange(NSNotFound, 0);
}

bool KeyboardDelegate::textFieldShouldChangeCharactersInRange(UITextField& field, NSRange range, const std::string& replacement)
{
    return shouldChange(field, range, replacement);
}

bool KeyboardDelegate::textFieldShouldReturn(UITextField&)
{
    // Return in the single-line field closes the keyboard just as the Done button does.
    textInputDone();
    return true;
}

bool KeyboardDelegate::textViewShouldBeginEditing(UITextView& view)
{
    // The multi-line view carries its buttons as the keyboard's accessory, whereas the single-line
    // strip is itself placed in the rendering view.
    view.setInputAccessoryView(viewToolbar_);
    return true;
}

bool KeyboardDelegate::textViewShouldChangeTextInRange(UITextView& view, NSRange range, const std::string& replacement)
{
    return shouldChange(view, range, replacement);
}

void KeyboardDelegate::textViewDidChange(UITextView& view)
{
    OnScreenKeyboardTextChanged(view.text());
}
