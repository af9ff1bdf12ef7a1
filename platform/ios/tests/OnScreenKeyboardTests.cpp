/*
 * Checks the iOS on-screen keyboard from its text rules up to its place on the screen. The first
 * tests call pure functions for emoji, character counts, length limits and UTF-8 offsets. The next
 * drive one process-wide KeyboardDelegate through the free Keyboard functions and type into its
 * field or text view, reading back text, selection, status and the events sent to the input
 * system. The last group adds a controller, a window and a run loop, because placing and removing
 * the editor needs a view and time to pass. Keyboard, host settings and input system are shared by
 * the process, so fixtures and test bodies put them back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/ios/DeviceQueries.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/KeyboardPlacement.h"
#include "platform/ios/KeyboardTextRules.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "platform/ios/PeripheryEntryPoints.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/QueuedInputEvents.h"
#include "sdk/apple/avfoundation/AVAudioSession.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSProcessInfo.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/gamecontroller/GCController.h"
#include "sdk/apple/gamecontroller/GCKeyboard.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UITextInput.h"
#include "sdk/apple/uikit/UIToolbar.h"
#include "sdk/apple/uikit/UIWindow.h"

namespace
{
TEST(KeyboardTextRulesTest, EmojiAndKeycapsAreRefusedAndOtherTextPasses)
{
    // The rule does not follow the Unicode planes: U+1D11E counts as emoji although it is a
    // musical sign, while U+1FA00 passes. A combining U+20E3 anywhere condemns the whole text, as
    // in "x1" followed by it, and U+2764 is refused with or without its variation selector.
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
    // The count is neither bytes nor UTF-16 units. Two people joined by U+200D take five units and
    // count as one, and the thumb with its skin tone takes four units and counts as one, so adding
    // "!" gives two.
    EXPECT_EQ(CountComposedCharacters(u"abcd"), 4u);
    EXPECT_EQ(CountComposedCharacters(u"e\u0301a"), 2u);
    EXPECT_EQ(CountComposedCharacters(u"\U0001F468\u200D\U0001F469"), 1u);
    EXPECT_EQ(CountComposedCharacters(u"\U0001F44D\U0001F3FD!"), 2u);
}

TEST(KeyboardTextRulesTest, AGrowingTextIsCutAtTheLimit)
{
    // The limit counts UTF-16 units, and what lies outside the replaced range is kept first.
    // Replacing 2 units of "abcde" at 1 keeps "a" and "de", which leaves room for 2 of "wxyz",
    // hence "awxde". A pair that does not fit whole is dropped with all that follows it: "x",
    // U+20000, "y" after "abc" gives "abcx", without the "y". A result that fits, a limit of 0 and
    // a location past the end all leave the edit unlimited.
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
        {u"abcd", 4, 0, u"\U00020000", 5, true, u"abcd"},
        {u"abc", 3, 0, u"x\U00020000y", 5, true, u"abcx"},
        {u"abc", 3, 0, u"\U00020000y", 5, true, u"abc\U00020000"},
    };
    for (const auto& c : cases)
    {
        const CharacterLimitEdit edit = ApplyCharacterLimit(c.current, c.location, c.length, c.replacement, c.limit);
        EXPECT_EQ(edit.limited, c.limited) << std::string(c.current.begin(), c.current.end());
        // The text is compared only for limited edits; the empty strings in the other rows are
        // never checked.
        if (c.limited)
        {
            EXPECT_TRUE(edit.text == c.text) << std::string(edit.text.begin(), edit.text.end());
        }
    }
}

// The editors count UTF-8 bytes, the engine UTF-16 units.
TEST(KeyboardTextRulesTest, UnitOffsetsBecomeByteOffsetsOnCharacterBoundaries)
{
    // An offset past the end stops at the text's length, so 9 units into "a" gives byte 1. The
    // emoji is 2 units and 4 bytes, which is why 3 units into "\xF0\x9F\x98\x80x" gives byte 5.
    const struct
    {
        std::string text;
        size_t units, bytes;
    } cases[] = {
        {"abc", 2, 2},
        {"\xC3\xA9t", 1, 2},
        {"\xF0\x9F\x98\x80x", 1, 0},  // inside the pair: the character's start
        {"\xF0\x9F\x98\x80x", 2, 4},
        {"\xF0\x9F\x98\x80x", 3, 5},
        {"a", 9, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8Offset(c.text, c.units), c.bytes) << c.text << " " << c.units;
}

class KeyboardDelegateTest : public ::testing::Test
{
protected:
    // Both the hidden-input setting and the keyboard instance outlive a test body, so without this
    // the next test would start with the last one's text, status or hidden editor.
    void TearDown() override
    {
        KeyboardSetInputHidden(0);
        KeyboardDelegate::Destroy();
    }
};

TEST_F(KeyboardDelegateTest, WithoutAKeyboardQueriesAnswerTheirDefaults)
{
    KeyboardDelegate::Destroy();
    // The outputs start at 7 so that the zeros below prove the call wrote them even with no
    // keyboard there.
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

TEST_F(KeyboardDelegateTest, AKeyboardMadeAtStartUpReadsClosedUntilItOpens)
{
    // The status reads 2 before any opening, 0 while editing, 1 after done, 2 after cancel and 3
    // after a hide that took the focus away. A hide before the first open must therefore leave 2,
    // and the same call after it must give 3.
    KeyboardDelegate::Destroy();
    KeyboardDelegate::Initialize();
    EXPECT_EQ(KeyboardGetStatus(), 2);
    KeyboardHide();
    EXPECT_EQ(KeyboardGetStatus(), 2) << "hiding a keyboard never shown loses no focus";
    KeyboardOpen(0, 1, 0, 0, 0, "", "", 0);
    EXPECT_EQ(KeyboardGetStatus(), 0);
    KeyboardHide();
    EXPECT_EQ(KeyboardGetStatus(), 3);
}

TEST_F(KeyboardDelegateTest, CancelingGivesBackTheTextAtOpenTime)
{
    // The opening text is null here, and canceling must still give back an empty string.
    KeyboardOpen(0, 1, 0, 0, 0, nullptr, "", 0);
    KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
    EXPECT_EQ(KeyboardGetStatus(), 0);
    EXPECT_EQ(KeyboardIsActive(), 1);
    keyboard.textField().insertText("typed");
    EXPECT_EQ(KeyboardGetText(), "typed");
    keyboard.textInputCancel();
    EXPECT_EQ(KeyboardGetStatus(), 2);
    EXPECT_EQ(KeyboardGetText(), "");
    // Done arriving after cancel must not turn the 2 into a 1, or a script would take the
    // discarded text as confirmed.
    keyboard.textInputDone();
    EXPECT_EQ(KeyboardGetStatus(), 2) << "done changes only an editing keyboard";
}

TEST_F(KeyboardDelegateTest, TypingStopsAtTheLimitAndRefusesEmoji)
{
    KeyboardOpen(0, 1, 0, 0, 0, "abcd", "", 5);
    UITextField& field = KeyboardDelegate::Instance().textField();
    // The editor's own range counts bytes. The text is ASCII, so byte 4 is also the fourth
    // character and the caret stands at the end, with room for one more under the limit of 5.
    field.setSelectedRange(NSMakeRange(4, 0));
    field.insertText("xyz");
    EXPECT_EQ(field.text(), "abcdx");
    KeyboardOpen(0, 1, 1, 0, 0, "ab", "", 0);
    UITextView& view = KeyboardDelegate::Instance().textView();
    view.setSelectedRange(NSMakeRange(2, 0));
    // The digit and the combining keycap arrive as one insertion and are refused together: not
    // even the "1" stays. The plain "c" afterwards shows that a refusal does not block later
    // typing.
    view.insertText("1\xE2\x83\xA3");
    view.insertText("\xE2\x9D\xA4");
    EXPECT_EQ(view.text(), "ab");
    view.insertText("c");
    EXPECT_EQ(view.text(), "abc");
}

// The editor asks before it applies a change: a range past the text, even one
// whose end wraps round to a small number, is refused, whatever the limit.
TEST_F(KeyboardDelegateTest, ChangesOutsideTheTextAreRefused)
{
    // A caret at the end, 4+0, is inside the text, but 5+0 and 2+3 reach position 5 and are not.
    // SIZE_MAX+1 wraps round to 0, and NSNotFound plus NSNotFound+3 wraps round to 1, so a check
    // of the sum alone would accept both.
    const struct
    {
        NSRange range;
        bool allowed;
    } cases[] = {
        {NSMakeRange(1, 1), true},
        {NSMakeRange(4, 0), true},
        {NSMakeRange(5, 0), false},
        {NSMakeRange(2, 3), false},
        {NSMakeRange(SIZE_MAX, 1), false},
        {NSMakeRange(NSNotFound, NSNotFound + 3), false},
    };
    // A limit of 0 means no limit, and with 10 the text plus "x" stays well below it, so a refusal
    // can come only from the range.
    for (int32_t limit : {0, 10})
    {
        for (const auto& c : cases)
        {
            KeyboardOpen(0, 1, 0, 0, 0, "abcd", "", limit);
            KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
            UITextField& field = keyboard.textField();
            EXPECT_EQ(keyboard.textFieldShouldChangeCharactersInRange(field, c.range, "x"), c.allowed)
                << c.range.location << "+" << c.range.length << " limit " << limit;
            // The question is asked directly, without the editor, so even an allowed change must
            // leave the text as it was: nothing has to be cut here.
            EXPECT_EQ(field.text(), "abcd");
        }
    }
}

TEST_F(KeyboardDelegateTest, HiddenInputNeverHidesAPhonePad)
{
    // Hiding is asked for in each row, yet types 4, 5 and 11 keep their field visible. All rows
    // open with secure entry on, and it survives only where the field stays visible; a hidden
    // field has it switched off.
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
        // KeyboardShow is never called in this test, so the hidden state is worked out by hand
        // after opening; it depends on the type given to KeyboardOpen.
        keyboard.updateInputHidden();
        EXPECT_EQ(keyboard.inputHidden(), c.hidden) << c.type;
        EXPECT_EQ(keyboard.textField().isHidden(), c.hidden) << c.type;
        EXPECT_EQ(keyboard.textField().traits().secureTextEntry, !c.hidden) << c.type;
    }
}

TEST_F(KeyboardDelegateTest, SelectionCountsUTF16Units)
{
    // The text is 3 units but 5 bytes, as each accented letter takes two. Unit 1 is therefore byte
    // 2 in the editor, while the script reads back the 1 and 2 it set.
    KeyboardOpen(0, 1, 0, 0, 0, "\xC3\xA9t\xC3\xA9", "", 0);
    KeyboardSetSelection(1, 2);
    int32_t location = 0, length = 0;
    KeyboardGetSelection(location, length);
    EXPECT_EQ(location, 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(KeyboardDelegate::Instance().textField().selectedRange().location, 2u) << "bytes in the editor";
}

// A script's range is signed: an end before the start selects back to it, and
// an end outside the text stops at its edge. Typing with the input hidden
// replaces exactly what reads back as selected.
TEST_F(KeyboardDelegateTest, ASelectionEndingBeforeItsStartSelectsBackwards)
{
    // The two ends are clamped to the text separately. For 4,-9 the end falls at -5 and stops at
    // 0, so 0 to 4 is selected and "x" leaves "xef". For -1,2 the end is 1 and only the start
    // moves to 0, so the length shrinks to 1 instead of staying 2.
    const struct
    {
        int32_t location, length;
        int32_t readLocation, readLength;
        const char* typed;
    } cases[] = {
        {3, -2, 1, 2, "axdef"},
        {4, -9, 0, 4, "xef"},
        {6, -1, 5, 1, "abcdex"},
        {-1, 2, 0, 1, "xbcdef"},
        {5, 9, 5, 1, "abcdex"},
        {2, 2, 2, 2, "abxef"},
    };
    for (const auto& c : cases)
    {
        KeyboardSetInputHidden(1);
        KeyboardOpen(0, 1, 0, 0, 0, "abcdef", "", 0);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        KeyboardSetSelection(c.location, c.length);
        // Starting at -7, a value no row expects, makes an output that was never written show up
        // as a failure.
        int32_t location = -7, length = -7;
        KeyboardGetSelection(location, length);
        EXPECT_EQ(location, c.readLocation) << c.location << "," << c.length;
        EXPECT_EQ(length, c.readLength) << c.location << "," << c.length;
        keyboard.textField().insertText("x");
        EXPECT_EQ(keyboard.textField().text(), c.typed) << c.location << "," << c.length;
    }
}

TEST_F(KeyboardDelegateTest, TypingAtASelectionInsideASurrogatePairKeepsTheTextWhole)
{
    KeyboardOpen(0, 1, 0, 0, 0, "\xF0\x9F\x98\x80", "", 0);
    // Unit 1 lies between the two halves of the emoji. The caret goes back to the character's
    // start, so the "a" lands before it; inserting at the raw offset would split the character and
    // leave broken UTF-8.
    KeyboardSetSelection(1, 0);
    UITextField& field = KeyboardDelegate::Instance().textField();
    field.insertText("a");
    EXPECT_EQ(field.text(), "a\xF0\x9F\x98\x80");
}

// With the input hidden this object replaces the selection itself, in UTF-16 units.
TEST_F(KeyboardDelegateTest, HiddenInputReplacesWholeCharactersOfTheSelection)
{
    // The second row's text is written as two literals because "a" is a hex digit and would
    // otherwise be read as part of the \x80 escape.
    const struct
    {
        int32_t location, length;
        const char* text;
    } cases[] = {
        {0, 2, "ax"},
        {2, 1, "\xF0\x9F\x98\x80" "a"},
        {1, 2, "a"},  // from inside the pair: the whole character
    };
    for (const auto& c : cases)
    {
        KeyboardSetInputHidden(1);
        KeyboardOpen(0, 1, 0, 0, 0, "\xF0\x9F\x98\x80x", "", 0);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        // With the input visible the editor would do the replacing itself and the rows would say
        // nothing about this path, so the test stops here if hiding did not take effect.
        ASSERT_TRUE(keyboard.inputHidden());
        KeyboardSetSelection(c.location, c.length);
        keyboard.textField().insertText("a");
        EXPECT_EQ(keyboard.textField().text(), c.text) << c.location << "," << c.length;
    }
}

// The input system learns the text from the editor's change reports; an edit this
// object writes into the editor itself is reported too, so confirming sends it.
TEST_F(KeyboardDelegateTest, EditsWrittenByTheKeyboardReachTheInputSystem)
{
    // In both rows the final text differs from what the editor would have made of the typed
    // string. With a limit of 5, "abc" has room for two more, so "xyz" leaves "abcxy"; hidden, "x"
    // replaces "ab" and leaves "xc".
    const struct
    {
        const char* name;
        bool hidden;
        int32_t limit;
        int32_t selectionLocation, selectionLength;
        const char* typed;
        const char* confirmed;
    } cases[] = {
        {"cut at the limit", false, 5, 3, 0, "xyz", "abcxy"},
        {"hidden selection replaced", true, 0, 0, 2, "x", "xc"},
    };
    for (const auto& c : cases)
    {
        // The input system has to be running before the first edit, since it learns the text from
        // the reports made while typing.
        InitNewInput();
        KeyboardSetInputHidden(c.hidden ? 1 : 0);
        KeyboardOpen(0, 1, 0, 0, 0, "abc", "", c.limit);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        KeyboardSetSelection(c.selectionLocation, c.selectionLength);
        keyboard.textField().insertText(c.typed);
        ASSERT_EQ(keyboard.textField().text(), c.confirmed) << c.name;
        // Counting after the typing leaves out events queued by the edits, so only what confirming
        // sends is collected.
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        keyboard.textInputDone();
        std::string sent;
        // Each text event carries one character, read here as the single byte at offset 20, so the
        // rows must stay ASCII for the comparison to hold.
        for (const std::vector<uint8_t>& event : QueuedInputEventsFrom(before))
            if (AsInputEvent<InputEventHeader>(event).type == kInputEventText)
                sent += char(event[20]);
        EXPECT_EQ(sent, c.confirmed) << c.name;
        ShutdownNewInput();
    }
}

// A typed text cut at the limit leaves the caret after what went in, as the
// editor would: the next key edits there, not at a selection or end left over.
TEST_F(KeyboardDelegateTest, AfterAnEditCutAtTheLimitTheCaretFollowsWhatWentIn)
{
    // In the first row "cd" stays, which leaves room for "wxy" under the limit of 5. The caret
    // must then be at 3, and backspace removes the "y" to give "wxcd". A caret left at the end
    // would remove the "d", and a selection left at 0 to 2 would remove "wx".
    const struct
    {
        const char* name;
        bool hidden;
        int32_t selectionLocation, selectionLength;
        const char* typed;
        const char* written;
        int32_t caret;
        const char* afterBackspace;
    } cases[] = {
        {"hidden selection replaced", true, 0, 2, "wxyz", "wxycd", 3, "wxcd"},
        {"hidden caret", true, 1, 0, "xyz", "axbcd", 2, "abcd"},
        {"field caret", false, 1, 0, "xyz", "axbcd", 2, "abcd"},
    };
    for (const auto& c : cases)
    {
        KeyboardSetInputHidden(c.hidden ? 1 : 0);
        KeyboardOpen(0, 1, 0, 0, 0, "abcd", "", 5);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        KeyboardSetSelection(c.selectionLocation, c.selectionLength);
        UITextField& field = keyboard.textField();
        field.insertText(c.typed);
        EXPECT_EQ(field.text(), c.written) << c.name;
        int32_t location = -1, length = -1;
        KeyboardGetSelection(location, length);
        EXPECT_EQ(location, c.caret) << c.name;
        EXPECT_EQ(length, 0) << c.name;
        field.deleteBackward();
        EXPECT_EQ(field.text(), c.afterBackspace) << c.name;
    }
}

// Every editor's change reaches the input system whole, a NUL inside and all.
TEST_F(KeyboardDelegateTest, AnEditedTextHoldingANulReachesTheInputSystemWhole)
{
    const struct
    {
        const char* name;
        bool multiline, hidden;
    } cases[] = {
        {"field", false, false},
        {"view", true, false},
        {"hidden input", false, true},
    };
    // The length is given because a string built from the literal alone would end at the NUL after
    // "ab".
    const std::string held("ab\0cd", 5);
    for (const auto& c : cases)
    {
        InitNewInput();
        KeyboardSetInputHidden(c.hidden ? 1 : 0);
        KeyboardOpen(0, 1, c.multiline ? 1 : 0, 0, 0, "", "", 0);
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        keyboard.updateInputHidden();
        KeyboardSetText(held);
        KeyboardSetSelection(5, 0);
        // One arm is cast to the common base class, as the conditional needs both arms to agree on
        // a type; the rest of the test then works for the field and the view alike.
        UITextEditor& editor = c.multiline ? static_cast<UITextEditor&>(keyboard.textView()) : keyboard.textField();
        editor.insertText("x");
        // This refers to a string inside the input context, so it must be read before
        // ShutdownNewInput. The comparison goes by size, as a C string would stop at the NUL and
        // pass with half the text missing.
        const core::string& sent = GetNewInputContext()->onScreenKeyboardText;
        EXPECT_EQ(std::string(sent.data(), sent.size()), held + "x") << c.name;
        ShutdownNewInput();
        KeyboardDelegate::Destroy();
    }
}
}  // namespace

namespace
{
// The software keyboard shown with a frame of this height.
void ShowSoftwareKeyboard(double height)
{
    // The frame travels as an array of x, y, width and height in the notification's user info.
    // Only observers registered at the time of posting hear it, so the delegate must exist before
    // this is called.
    PlistValue frame = PlistValue::array();
    for (const double value : {0.0, 400.0, 320.0, height})
        frame.addObject(PlistValue(value));
    PlistValue userInfo = PlistValue::dictionary();
    userInfo.setObject(frame, UIKeyboardFrameEndUserInfoKey);
    NSNotificationCenter::defaultCenter().postNotificationName(UIKeyboardDidShowNotification, nullptr, userInfo);
}

TEST_F(KeyboardDelegateTest, AnExternalKeyboardIsTheControllerFrameworksFromIOS14AndAShortKeyboardBefore)
{
    // From iOS 14 only the framework's answer counts: with a keyboard attached, a 300 point
    // software keyboard changes nothing, and without the framework the answer is no. Before 14 the
    // attached keyboard is ignored and height decides: 159 still means an external keyboard, 160
    // does not, and no software keyboard at all reads as external.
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
        // A new delegate for each row forgets the height shown in the row before, which would
        // otherwise decide the rows where no keyboard is shown.
        KeyboardDelegate::Destroy();
        KeyboardDelegate& keyboard = KeyboardDelegate::Instance();
        if (c.shownHeight > 0)
            ShowSoftwareKeyboard(c.shownHeight);
        EXPECT_EQ(keyboard.hasExternalKeyboard(), c.external)
            << "iOS " << c.systemMajor << " framework " << c.frameworkInstalled << " attached " << c.keyboardAttached << " height "
            << c.shownHeight;
    }
    // The system version, the framework and the attached keyboard belong to the process and the
    // fixture does not reset them, so they are put back here for the tests that follow.
    NSProcessInfo::processInfo().setOperatingSystemVersion({16, 0, 0});
    GCController::hostSetFrameworkInstalled(false);
    GCKeyboard::hostDetach();
}
}  // namespace

namespace
{
TEST(KeyboardPlacementTest, EditorsSitOnTheKeyboardInsideTheSafeArea)
{
    const CGRect keyboard = CGRectMake(0, 500, 390, 344);
    // A multi-line editor is 75 points high above 300 dpi and 100 otherwise, with 300 itself still
    // giving 100, and its frame is narrowed by the insets: 390 - 44 - 34 = 312. A single-line
    // strip is 40 high and keeps the full width; only its field shrinks, by the insets and the 164
    // points for the buttons, to 390 - 78 - 164 = 148.
    const struct
    {
        bool multiline;
        float left, right, dpi;
        CGRect frame;
        CGFloat fieldWidth;
    } cases[] = {
        {true, 0, 0, 326, CGRectMake(0, 425, 390, 75), 0},
        {true, 0, 0, 300, CGRectMake(0, 400, 390, 100), 0},
        {true, 44, 34, 264, CGRectMake(44, 400, 312, 100), 0},
        {false, 0, 0, 326, CGRectMake(0, 460, 390, 40), 226},
        {false, 44, 34, 264, CGRectMake(0, 460, 390, 40), 148},
    };
    for (const auto& c : cases)
    {
        const EditorPlacement placement = PlaceEditor(keyboard, c.left, c.right, c.multiline, c.dpi, 164);
        EXPECT_EQ(NSStringFromCGRect(placement.editFrame), NSStringFromCGRect(c.frame)) << c.multiline << " dpi " << c.dpi;
        EXPECT_EQ(placement.fieldWidth, c.fieldWidth) << c.multiline << " dpi " << c.dpi;
    }
    // The union runs from the higher top, 460, to the lower bottom, 844, hence a height of 384.
    EXPECT_EQ(NSStringFromCGRect(UniteRects(CGRectMake(0, 500, 390, 344), CGRectMake(10, 460, 100, 40))), "{{0, 460}, {390, 384}}");
}

// A launched controller's rendering view in a 390 x 844 window, without the engine.
class OnScreenKeyboardViewTest : public KeyboardDelegateTest
{
protected:
    void SetUp() override
    {
        // Log output is swallowed from before the controller is made until TearDown has released
        // it.
        previousLog = NSLogSetCapture([](const std::string&) {});
        controller = std::make_shared<ZerozaAppController>();
        controller->prepareMainDisplay();
        rendering = controller->zerozaView();
        window->addSubview(rendering);
    }
    void TearDown() override
    {
        // The focus is given up while the keyboard and its views still exist. The delegate goes
        // next, then the view leaves the window, and the controller that made it is released after
        // that. The log capture is restored last, so messages from the whole teardown stay quiet.
        if (UIResponder* responder = UIResponder::currentFirstResponder())
            responder->resignFirstResponder();
        KeyboardDelegateTest::TearDown();
        rendering->removeFromSuperview();
        DisplayManager::Destroy();
        controller.reset();
        NSLogSetCapture(previousLog);
    }

    static void RunFor(double seconds)
    {
        // Hiding takes the editor out of the view only after a short delay, so a test must let the
        // run loop turn before it looks; straight after the call the editor would still be in
        // place.
        NSRunLoop::currentRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
    }
    static KeyboardDelegate& OpenAndShow(int32_t multiline)
    {
        // Opening sets the keyboard up and showing brings it into the view. The returned reference
        // is to the shared instance and is good only until KeyboardDelegate::Destroy.
        KeyboardOpen(0, 1, multiline, 0, 0, "", "", 0);
        KeyboardShow();
        return KeyboardDelegate::Instance();
    }
    static bool Placed(UIView& view) { return !view.isHidden() && view.superview() != nullptr; }

    NSLogCapture previousLog;
    std::shared_ptr<ZerozaAppController> controller;
    std::shared_ptr<ZerozaView> rendering;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 390, 844));
};

TEST_F(OnScreenKeyboardViewTest, ShowingPlacesTheEditorAboveTheKeyboardWithinTheInsets)
{
    // UIEdgeInsets run top, left, bottom, right, so this is 44 on the left and 34 on the right.
    window->hostSetSafeAreaInsets({0, 44, 0, 34});
    // The stand-in's keyboard covers the bottom 40% of the screen.
    const CGRect keyboard = UIKeyboard::frame();
    // The height follows the same 300 dpi rule as PlaceEditor, so it is worked out from the device
    // the test runs on.
    const CGFloat multiLineHeight = GetDeviceDPI() > 300 ? 75 : 100;
    for (const int32_t multiline : {0, 1})
    {
        KeyboardDelegate& delegate = OpenAndShow(multiline);
        UIView& edit = delegate.editView();
        ASSERT_EQ(edit.superview(), rendering) << multiline;
        EXPECT_FALSE(edit.isHidden()) << multiline;
        EXPECT_TRUE(delegate.inputView().isFirstResponder()) << multiline;
        const CGFloat top = 844 - keyboard.size.height;
        const CGRect area = delegate.queryArea();
        // In multi-line mode the text view itself is the placed view and its buttons ride on the
        // keyboard as an accessory. In single-line mode the placed view is the toolbar strip with
        // the field inside it, so the insets narrow the field and not the strip.
        if (multiline != 0)
        {
            EXPECT_EQ(&edit, &delegate.textView());
            EXPECT_EQ(delegate.textView().inputAccessoryView().get(), &delegate.viewToolbar());
            EXPECT_NEAR(edit.frame().origin.x, 44, 1e-3);
            EXPECT_NEAR(edit.frame().origin.y, top - multiLineHeight, 1e-3);
            EXPECT_NEAR(edit.frame().size.width, 390 - 44 - 34, 1e-3);
            EXPECT_NEAR(area.origin.y, top - multiLineHeight, 1e-3);
        }
        else
        {
            EXPECT_EQ(&edit, &delegate.fieldToolbar());
            EXPECT_EQ(delegate.textField().superview().get(), &delegate.fieldToolbar());
            EXPECT_NEAR(edit.frame().origin.y, top - 40, 1e-3);
            EXPECT_NEAR(edit.frame().size.width, 390, 1e-3);
            // "Done" 44 and "Cancel" 66 points wide at 20 pt, plus the buttons' padding.
            EXPECT_EQ(delegate.singleLineSystemButtonsSpace(), 164);
            EXPECT_NEAR(delegate.textField().frame().size.width, 390 - 44 - 34 - 164, 1e-3);
            EXPECT_NEAR(delegate.widthConstraint().constant, 390 - 44 - 34 - 164, 1e-3);
            // Only one width constraint may ever be on the field; placing the editor again has to
            // change its constant, since a second constraint would conflict with the first.
            EXPECT_EQ(delegate.textField().constraints().size(), 1u);
            EXPECT_NEAR(area.origin.y, top - 40, 1e-3);
        }
        // The keyboard united with the editor above it.
        EXPECT_NEAR(area.origin.x, 0, 1e-3) << multiline;
        EXPECT_NEAR(area.size.width, 390, 1e-3) << multiline;
        EXPECT_NEAR(area.origin.y + area.size.height, 844, 1e-3) << multiline;
        delegate.textInputDone();
        RunFor(0.1);
        EXPECT_FALSE(Placed(edit)) << multiline;
        EXPECT_EQ(NSStringFromCGRect(delegate.queryArea()), NSStringFromCGRect(CGRectZero)) << multiline;
    }
    window->hostSetSafeAreaInsets({});
}

TEST_F(OnScreenKeyboardViewTest, TheButtonsRoomFollowsTheLocalizedTitles)
{
    UIKitHostSetLocalizedStrings({{"Done", "Fertig"}, {"Cancel", "Abbrechen"}});
    // The room is measured for the titles in force when the delegate is made, so the old one is
    // dropped after the strings change. "Fertig" takes 66 points and "Abbrechen" 99, 11 a letter,
    // plus the same 54 of padding as in English.
    KeyboardDelegate::Destroy();
    const int space = KeyboardDelegate::Instance().singleLineSystemButtonsSpace();
    UIKitHostSetLocalizedStrings({});
    EXPECT_EQ(space, 66 + 99 + 54);
}

TEST_F(OnScreenKeyboardViewTest, AShowWithinTheHideDelayKeepsTheEditor)
{
    // The hide is still pending when the second show comes, and it must not remove the editor
    // afterwards. The row without that show proves that 0.1 seconds is long enough for the removal
    // to happen.
    for (const bool showAgain : {true, false})
    {
        KeyboardDelegate& delegate = OpenAndShow(0);
        delegate.hide();
        if (showAgain)
            KeyboardShow();
        RunFor(0.1);
        EXPECT_EQ(Placed(delegate.editView()), showAgain);
        EXPECT_EQ(delegate.inputView().isFirstResponder(), showAgain);
    }
}

TEST_F(OnScreenKeyboardViewTest, AKeyboardLeavingTheViewHidesTheEditorOutsideARotation)
{
    const CGRect shown = UIKeyboard::frame();
    // The view ends at 844, so a keyboard starting exactly there has left it, as has one with no
    // size. During a rotation a frame below the view is only passing through, and the editor stays
    // visible.
    const struct
    {
        CGRect frame;
        bool rotating;
        bool hidden;
    } cases[] = {
        {CGRectMake(0, 844, 390, 300), false, true},
        {CGRectMake(0, 900, 390, 300), true, false},
        {CGRectMake(0, 500, 0, 0), false, true},
        {CGRectMake(0, 400, 390, 444), false, false},
    };
    for (const auto& c : cases)
    {
        KeyboardDelegate& delegate = OpenAndShow(0);
        if (c.rotating)
            KeyboardDelegate::StartReorientation();
        UIKeyboard::hostSetFrame(c.frame);
        // This is called for each row, also where no rotation was started, and must not bring a
        // hidden editor back.
        KeyboardDelegate::FinishReorientation();
        const std::string at = NSStringFromCGRect(c.frame);
        EXPECT_EQ(delegate.editView().isHidden(), c.hidden) << at;
        EXPECT_EQ(CGRectIsEmpty(delegate.queryArea()), c.hidden) << at;
        if (!c.hidden && !c.rotating)
        {
            EXPECT_NEAR(delegate.editView().frame().origin.y, 844 - 444 - 40, 1e-3) << at;
        }
        UIKeyboard::hostSetFrame(shown);
        delegate.textInputDone();
        RunFor(0.1);
    }
}

// A keyboard frame that is no number is no place: the editor and the area scripts read stay where they were.
TEST_F(OnScreenKeyboardViewTest, AKeyboardFrameThatIsNoNumberLeavesTheEditorInPlace)
{
    const CGRect shown = UIKeyboard::frame();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row spoils a single component, as a check on the origin alone would miss an endless
    // width or height. NaN compares false with everything, so ordinary range checks do not catch
    // it either.
    const CGRect frames[] = {CGRectMake(0, nan, 390, 300), CGRectMake(nan, 400, 390, 300), CGRectMake(0, 400, inf, 300),
                             CGRectMake(0, 400, 390, inf), CGRectMake(0, -inf, 390, 300)};
    for (const CGRect& frame : frames)
    {
        KeyboardDelegate& delegate = OpenAndShow(0);
        const std::string area = NSStringFromCGRect(delegate.queryArea());
        const std::string edit = NSStringFromCGRect(delegate.editView().frame());
        const CGFloat fieldWidth = delegate.textField().frame().size.width;
        UIKeyboard::hostSetFrame(frame);
        const std::string at = NSStringFromCGRect(frame);
        EXPECT_EQ(NSStringFromCGRect(delegate.queryArea()), area) << at;
        EXPECT_EQ(NSStringFromCGRect(delegate.editView().frame()), edit) << at;
        EXPECT_EQ(delegate.textField().frame().size.width, fieldWidth) << at;
        EXPECT_FALSE(delegate.editView().isHidden()) << at;
        UIKeyboard::hostSetFrame(shown);
        delegate.textInputDone();
        RunFor(0.1);
    }
}

// A script's selection is set again when the keyboard shows or its input mode
// changes, as showing may move it; once the user has typed, the caret is theirs,
// and a later switch of keyboards must not bring the old selection back to be typed over.
TEST_F(OnScreenKeyboardViewTest, TypingSupersedesASelectionAScriptSetEarlier)
{
    KeyboardOpen(0, 1, 0, 0, 0, "abcd", "", 0);
    KeyboardSetSelection(1, 2);
    KeyboardShow();
    int32_t location = -1, length = -1;
    KeyboardGetSelection(location, length);
    EXPECT_EQ(location, 1);
    EXPECT_EQ(length, 2);

    UITextField& field = KeyboardDelegate::Instance().textField();
    // Typing "x" over the selected "ab" gives "xcd" and "y" gives "xycd". If the change of
    // language set 0 to 2 again, "z" would replace "xy" and leave "zcd" instead of "xyzcd".
    KeyboardSetSelection(0, 2);
    field.insertText("x");
    field.insertText("y");
    UITextInputMode::hostSetPrimaryLanguage("en-US");
    field.insertText("z");
    EXPECT_EQ(field.text(), "xyzcd");
    UITextInputMode::hostSetPrimaryLanguage("");
}

// Keyboards one after another: only the hide of the one dictated into tells the audio session.
TEST_F(OnScreenKeyboardViewTest, DictationTellsTheAudioSessionOnceTheKeyboardHides)
{
    std::vector<PlistValue> interruptions;
    // The handler holds references to locals of this test, so the observer is removed before the
    // test ends.
    NSNotificationCenter::defaultCenter().addObserver(this, [&](const NSNotification& notification) {
        EXPECT_EQ(notification.object, &AVAudioSession::sharedInstance());
        interruptions.push_back(notification.userInfo);
    }, AVAudioSessionInterruptionNotification, nullptr);
    // The second number is the running total of notifications, not the count for that row. The
    // third keyboard opens while the input mode is still dictation from the second, and must
    // nevertheless read as not dictated into once the mode changes.
    const struct
    {
        bool dictation;
        size_t told;
    } keyboards[] = {{false, 0}, {true, 1}, {false, 1}, {false, 1}};
    for (const auto& k : keyboards)
    {
        KeyboardDelegate& delegate = OpenAndShow(0);
        UITextInputMode::hostSetPrimaryLanguage(k.dictation ? "dictation" : "en-US");
        EXPECT_EQ(delegate.hasUsedDictation(), k.dictation);
        delegate.textInputDone();
        RunFor(0.1);
        EXPECT_EQ(interruptions.size(), k.told) << k.dictation;
    }
    NSNotificationCenter::defaultCenter().removeObserver(this);
    UITextInputMode::hostSetPrimaryLanguage("");
    ASSERT_EQ(interruptions.size(), 1u);
    const PlistValue* type = interruptions[0].objectForKey(AVAudioSessionInterruptionTypeKey);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->intValue(), 0) << "ended";
}

TEST_F(OnScreenKeyboardViewTest, TheToolbarButtonsFinishOrCancel)
{
    // The field toolbar has its buttons at items 1 and 2, the view toolbar at 0 and 1, with done
    // first in both. Done gives status 1 and cancel gives 2.
    const struct
    {
        int32_t multiline;
        size_t item;
        int32_t status;
    } cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 0, 1}, {1, 1, 2}};
    for (const auto& c : cases)
    {
        KeyboardDelegate& delegate = OpenAndShow(c.multiline);
        UIToolbar& toolbar = c.multiline != 0 ? delegate.viewToolbar() : delegate.fieldToolbar();
        toolbar.items().at(c.item)->hostTap();
        EXPECT_EQ(KeyboardGetStatus(), c.status) << c.multiline << " item " << c.item;
        EXPECT_FALSE(delegate.becomeFirstResponder()) << "a finished keyboard takes no focus";
        RunFor(0.1);
    }
}

TEST_F(OnScreenKeyboardViewTest, AReleasedKeyboardIsGoneAndItsToolbarsCallNothing)
{
    KeyboardDelegate& delegate = OpenAndShow(0);
    // The toolbar is kept alive past its keyboard on purpose, so that its buttons can still be
    // tapped with nobody behind them. The weak pointer shows whether anything, the pending hide
    // included, still holds the delegate after Destroy.
    const auto strip = std::static_pointer_cast<UIToolbar>(delegate.fieldToolbar().shared_from_this());
    const std::weak_ptr<NSObject> released = delegate.weak_from_this();
    // A hide still pending when the player shuts down.
    KeyboardHide();
    KeyboardDelegate::Destroy();
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(strip->superview(), nullptr);
    for (const auto& item : strip->items())
        item->hostTap();
    EXPECT_EQ(KeyboardGetStatus(), 2);
}

// A keyboard opened while another is up takes its place, input hidden or not:
// the new one is up and still visible, the editor of the old one gone.
TEST_F(OnScreenKeyboardViewTest, AKeyboardOpenedOverAnotherTakesItsPlace)
{
    struct Case
    {
        int32_t first, second;
        bool inputHidden;
    };
    const Case cases[] = {
        {0, 1, false},
        {1, 0, false},
        {0, 1, true},
        {1, 0, true},
    };
    for (const Case& c : cases)
    {
        const std::string at = std::string(c.first != 0 ? "multi-line" : "single-line") + " then " +
                               (c.second != 0 ? "multi-line" : "single-line") + (c.inputHidden ? ", input hidden" : "");
        KeyboardSetInputHidden(c.inputHidden ? 1 : 0);
        KeyboardDelegate& delegate = OpenAndShow(c.first);
        // Both editors belong to the one delegate, so this reference stays good after the second
        // keyboard opens and can be checked for having left the view.
        UIView& firstEdit = delegate.editView();
        RunFor(0.1);
        OpenAndShow(c.second);
        // Waiting here lets any delayed hide of the first keyboard run; it must take away the old
        // editor and not the one that has just replaced it.
        RunFor(0.1);
        EXPECT_TRUE(delegate.inputView().isFirstResponder()) << at;
        EXPECT_EQ(delegate.editView().superview(), rendering) << at;
        EXPECT_EQ(firstEdit.superview(), nullptr) << at;
        EXPECT_EQ(KeyboardIsActive(), 1) << at;
        EXPECT_EQ(KeyboardGetStatus(), 0) << at;
        delegate.textInputDone();
        RunFor(0.1);
        KeyboardSetInputHidden(0);
    }
}

TEST_F(OnScreenKeyboardViewTest, AnEditingKeyboardTakesTheFocusBack)
{
    KeyboardDelegate& delegate = OpenAndShow(0);
    delegate.textField().resignFirstResponder();
    EXPECT_FALSE(delegate.textField().isFirstResponder());
    EXPECT_EQ(KeyboardGetStatus(), 1) << "the field's end of editing counts as done";
    // Opening puts the status back to editing, and only then may the field take the focus again;
    // in status 1 the same request is turned down.
    KeyboardOpen(0, 1, 0, 0, 0, "", "", 0);
    EXPECT_TRUE(delegate.becomeFirstResponder());
    EXPECT_TRUE(delegate.textField().isFirstResponder());
}

TEST_F(OnScreenKeyboardViewTest, TouchesOnTheToolbarsNeverReachTheEngine)
{
    InitPlatformInput();
    KeyboardDelegate& delegate = KeyboardDelegate::Instance();
    const struct
    {
        std::shared_ptr<UIView> view;
        int32_t touches;
    } cases[] = {
        {std::static_pointer_cast<UIView>(delegate.viewToolbar().shared_from_this()), 0},
        {std::static_pointer_cast<UIView>(delegate.fieldToolbar().shared_from_this()), 0},
        {rendering, 1},
    };
    for (const auto& c : cases)
    {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {10, 10};
        // The touch has the same position in all rows and only its view differs, so it is the view
        // that decides whether the engine counts it.
        const UITouchPtr touch = std::make_shared<UITouch>(c.view, UITouchTypeDirect, sample);
        CollectTouches({touch}, {touch});
        ProcessFrameInput();
        EXPECT_EQ(GetTouchCount(), c.touches) << c.view.get();
        // The touch is canceled and one more frame processed, so that it is not still counted in
        // the next row.
        touch->hostUpdate(UITouchPhaseCancelled, sample);
        CollectTouches({touch}, {});
        ProcessFrameInput();
    }
    // Restarting the platform input drops what this test left in it and leaves it running for
    // later tests.
    ShutdownPlatformInput();
    InitPlatformInput();
}
}  // namespace
