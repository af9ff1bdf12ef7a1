#include <gtest/gtest.h>

#include <string>

#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/KeyboardTextRules.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/gamecontroller/GCController.h"
#include "sdk/apple/gamecontroller/GCKeyboard.h"
#include "sdk/apple/uikit/UITextInput.h"

namespace
{
TEST(KeyboardTextRulesTest, EmojiAndKeycapsAreRefusedAndOtherTextPasses)
{
    const struct
    {
        std::u16string text;
        bool emoji;
    } cases[] = {
        {u"abc", false},
        {u"\u00E9t\u00E9", false},
        {u"e\u0301", false},
        {u"1\u20E3", true},
        {u"x1\u20E3", true},
        {u"\u2764", true},
        {u"\u2764\uFE0F", true},
        {u"\u00A9", true},
        {u"\U0001F600", true},
        {u"\U0001D11E", true},
        {u"\U0001FA00", false},
        {u"\u2765", false},
        {u"\u4E2D\u6587", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsEmoji(c.text), c.emoji) << std::string(c.text.begin(), c.text.end());
}

TEST(KeyboardTextRulesTest, ComposedCharactersCountWhatAReaderSees)
{
    EXPECT_EQ(CountComposedCharacters(u"abcd"), 4u);
    EXPECT_EQ(CountComposedCharacters(u"e\u0301a"), 2u);
    EXPECT_EQ(CountComposedCharacters(u"\U0001F468\u200D\U0001F469"), 1u);
    EXPECT_EQ(CountComposedCharacters(u"\U0001F44D\U0001F3FD!"), 2u);
}

TEST(KeyboardTextRulesTest, AGrowingTextIsCutAtTheLimit)
{
    const struct
    {
        std::u16string current;
        size_t location, length;
        std::u16string replacement;
        int32_t limit;
        bool limited;
        std::u16string text;
    } cases[] = {
        {u"abcd", 4, 0, u"xyz", 5, true, u"abcdx"},
        {u"abcde", 5, 0, u"x", 5, true, u"abcde"},
        {u"abcde", 1, 2, u"wxyz", 5, true, u"awxde"},
        {u"abc", 3, 0, u"de", 5, false, u""},
        {u"abcdef", 0, 3, u"x", 5, false, u""},
        {u"abcd", 4, 0, u"xyz", 0, false, u""},
        {u"abcd", 9, 0, u"xyz", 5, false, u""},
    };
    for (const auto& c : cases)
    {
        const CharacterLimitEdit edit = ApplyCharacterLimit(c.current, c.location, c.length, c.replacement, c.limit);
        EXPECT_EQ(edit.limited, c.limited) << std::string(c.current.begin(), c.current.end());
        if (c.limited)
        {
            EXPECT_TRUE(edit.text == c.text) << std::string(edit.text.begin(), edit.text.end());
        }
    }
}

class KeyboardDelegateTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        KeyboardSetInputHidden(0);
        KeyboardDelegate::Destroy();
    }
};

TEST_F(KeyboardDelegateTest, WithoutAKeyboardQueriesAnswerTheirDefaults)
{
    KeyboardDelegate::Destroy();
    int32_t location = 7, length = 7;
    KeyboardGetSelection(location, length);
    EXPECT_EQ(location, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(KeyboardGetStatus(), 2);
    EXPECT_EQ(KeyboardIsActive(), 0);
    EXPECT_EQ(KeyboardCanGetSelection(), 0);
    KeyboardHide();
    EXPECT_EQ(KeyboardDelegate::Existing(), nullptr) << "closing makes no keyboard";
}

TEST_F(KeyboardDelegateTest, CancelingGivesBackTheTextAtOpenTime)
{
    KeyboardOpen(0, 1, 0, 0, 0, nullptr, "", 0);
    KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
    EXPECT_EQ(KeyboardGetStatus(), 0);
    EXPECT_EQ(KeyboardIsActive(), 1);
    keyboard.textField().insertText("typed");
    EXPECT_EQ(KeyboardGetText(), "typed");
    keyboard.textInputCancel();
    EXPECT_EQ(KeyboardGetStatus(), 2);
    EXPECT_EQ(KeyboardGetText(), "");
    keyboard.textInputDone();
    EXPECT_EQ(KeyboardGetStatus(), 2) << "done changes only an editing keyboard";
}

TEST_F(KeyboardDelegateTest, TypingStopsAtTheLimitAndRefusesEmoji)
{
    KeyboardOpen(0, 1, 0, 0, 0, "abcd", "", 5);
    UITextField& field = KeyboardDelegate::Instance().textField();
    field.setSelectedRange(NSMakeRange(4, 0));
    field.insertText("xyz");
    EXPECT_EQ(field.text(), "abcdx");
    KeyboardOpen(0, 1, 1, 0, 0, "ab", "", 0);
    UITextView& view = KeyboardDelegate::Instance().textView();
    view.setSelectedRange(NSMakeRange(2, 0));
    view.insertText("1\xE2\x83\xA3");
    view.insertText("\xE2\x9D\xA4");
    EXPECT_EQ(view.text(), "ab");
    view.insertText("c");
    EXPECT_EQ(view.text(), "abc");
}

TEST_F(KeyboardDelegateTest, HiddenInputNeverHidesAPhonePad)
{
    const struct
    {
        int32_t type;
        bool hidden;
    } cases[] = {{0, true}, {5, false}, {4, false}, {7, true}, {11, false}};
    for (const auto& c : cases)
    {
        KeyboardSetInputHidden(1);
        KeyboardOpen(c.type, 1, 0, 1, 0, "", "", 0);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        EXPECT_EQ(keyboard.inputHidden(), c.hidden) << c.type;
        EXPECT_EQ(keyboard.textField().isHidden(), c.hidden) << c.type;
        EXPECT_EQ(keyboard.textField().traits().secureTextEntry, !c.hidden) << c.type;
    }
}

TEST_F(KeyboardDelegateTest, SelectionCountsUTF16Units)
{
    KeyboardOpen(0, 1, 0, 0, 0, "\xC3\xA9t\xC3\xA9", "", 0);
    KeyboardSetSelection(1, 2);
    int32_t location = 0, length = 0;
    KeyboardGetSelection(location, length);
    EXPECT_EQ(location, 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(KeyboardDelegate::Instance().textField().selectedRange().location, 2u) << "bytes in the editor";
}
}  // namespace

namespace
{
// The software keyboard shown with a frame of this height.
void ShowSoftwareKeyboard(double height)
{
    PlistValue frame = PlistValue::array();
    for (const double value : {0.0, 400.0, 320.0, height})
        frame.addObject(PlistValue(value));
    PlistValue userInfo = PlistValue::dictionary();
    userInfo.setObject(frame, UIKeyboardFrameEndUserInfoKey);
    NSNotificationCenter::defaultCenter().postNotificationName(UIKeyboardDidShowNotification, nullptr, userInfo);
}

TEST_F(KeyboardDelegateTest, AnExternalKeyboardIsTheControllerFrameworksFromIOS14AndAShortKeyboardBefore)
{
    const struct
    {
        NSInteger systemMajor;
        bool frameworkInstalled;
        bool keyboardAttached;
        double shownHeight;  // 0: no software keyboard shown
        bool external;
    } cases[] = {
        {16, true, true, 0, true},
        {14, true, true, 300, true},
        {16, true, false, 0, false},
        {16, false, true, 0, false},
        {13, false, false, 0, true},
        {13, true, true, 300, false},
        {13, false, false, 159, true},
        {13, false, false, 160, false},
    };
    for (const auto& c : cases)
    {
        NSProcessInfo::processInfo().setOperatingSystemVersion({c.systemMajor, 0, 0});
        GCController::hostSetFrameworkInstalled(c.frameworkInstalled);
        c.keyboardAttached ? GCKeyboard::hostAttach() : GCKeyboard::hostDetach();
        KeyboardDelegate::Destroy();
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        if (c.shownHeight > 0)
            ShowSoftwareKeyboard(c.shownHeight);
        EXPECT_EQ(keyboard.hasExternalKeyboard(), c.external)
            << "iOS " << c.systemMajor << " framework " << c.frameworkInstalled << " attached " << c.keyboardAttached << " height "
            << c.shownHeight;
    }
    NSProcessInfo::processInfo().setOperatingSystemVersion({16, 0, 0});
    GCController::hostSetFrameworkInstalled(false);
    GCKeyboard::hostDetach();
}
}  // namespace
