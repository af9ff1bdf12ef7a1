#include <gtest/gtest.h>

#include <vector>

#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/HardwareKeyboard.h"
#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/QueuedInputEvents.h"
#include "scripting/input/InputManager.h"
#include "scripting/input/KeyCodes.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "sdk/apple/uikit/UIResponder.h"

namespace
{
double s_Now = 0;

double FakeNow()
{
    return s_Now;
}

class HardwareKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HeldKeyTable::SetClock(FakeNow);
        UseInputHandler(2);
    }
    void TearDown() override
    {
        s_Now += 10;
        GetHeldKeyTable().ReleaseStaleKeys();
        HeldKeyTable::SetClock(nullptr);
        ShutdownNewInput();
        SetManagerInContext(ManagerContext::kInputManager, nullptr);
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
        GetGUIEventManager().Clear();
    }

    void UseInputHandler(int32_t handler)
    {
        settings.activeInputHandler = handler;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        SetManagerInContext(ManagerContext::kInputManager, &input);
        InitNewInput();
    }

    static void Press(const char* input, long modifiers = 0)
    {
        UIKeyCommand command(input, modifiers, nullptr);
        GetHeldKeyTable().HandleCommand(command);
    }

    // The GUI key events queued so far, as (type, key code, character).
    static std::vector<std::vector<int32_t>> KeyEvents()
    {
        std::vector<std::vector<int32_t>> events;
        for (int32_t i = 0; i < GetGUIEventManager().GetCount(); ++i)
        {
            const InputEvent& e = GetGUIEventManager().GetEvent(i);
            events.push_back({e.type, e.keyCode, e.character});
        }
        return events;
    }

    static bool KeyBit(const std::vector<uint8_t>& record, int32_t index) { return (record[24 + index / 8] >> (index % 8)) & 1; }

    PlayerSettings settings{MemLabelId::Default};
    InputManager input{MemLabelId::BaseObject};
};

TEST_F(HardwareKeyboardTest, CommandsNameTheirKeys)
{
    const struct
    {
        std::string input;
        long modifiers;
        const char* key;
    } cases[] = {
        {"5", UIKeyModifierNumericPad, "[5]"},
        {"5", 0, "5"},
        {"\r", UIKeyModifierNumericPad, "enter"},
        {"=", UIKeyModifierNumericPad, "equals"},
        {"A", UIKeyModifierShift, "left shift"},
        {"a", UIKeyModifierShift | UIKeyModifierControl, "left ctrl"},
        {"", UIKeyModifierCommand, "left cmd"},
        {UIKeyInputUpArrow, UIKeyModifierShift, "up"},
        {"UIKeyInputPageDown", 0, "page down"},
        {UIKeyInputEscape, 0, "escape"},
        {"~", 0, "~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodeForCommand(UIKeyCommand(c.input, c.modifiers, nullptr)), KeyNameToCode(c.key)) << c.input << " " << c.key;
    EXPECT_EQ(KeyCodeForCommand(UIKeyCommand("\xC3\xA9", 0, nullptr)), 0) << "a character above 127 names no key";
    EXPECT_EQ(KeyCodeForCommand(UIKeyCommand("\xC3\xA9", UIKeyModifierAlternate, nullptr)), KeyNameToCode("left alt"));
}

TEST_F(HardwareKeyboardTest, TheTableHoldsEveryKeyOnceAndBackslashTwice)
{
    const auto table = CreateKeyCommandTable(nullptr);
    ASSERT_EQ(table.size(), 73u + 17u + 26u + 7u + 5u);
    int backslashes = 0;
    for (size_t i = 0; i < 73; ++i)
    {
        EXPECT_EQ(table[i]->modifierFlags(), 0);
        backslashes += table[i]->input() == "\\";
    }
    EXPECT_EQ(backslashes, 2);
    EXPECT_EQ(table[72]->input(), "\\");
    EXPECT_EQ(table[73]->modifierFlags(), UIKeyModifierNumericPad);
    EXPECT_EQ(table[116]->input(), "UIKeyInputPageUp");
    EXPECT_EQ(table.back()->input(), "");
    EXPECT_EQ(table.back()->modifierFlags(), UIKeyModifierCommand);
    EXPECT_TRUE(table[0]->wantsPriorityOverSystemBehavior()) << "the stand-in's system is 16";
}

// A press goes out at once; the release at the first frame more than half a
// second after the last command, however long the key was held.
TEST_F(HardwareKeyboardTest, AKeyIsHeldUntilItsCommandsStop)
{
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    s_Now = 100;
    Press("a");
    EXPECT_TRUE(input.GetKeyDown('a'));
    EXPECT_EQ(input.GetInputString().c_str(), std::string("a"));
    for (double t : {100.3, 100.6, 100.9})
    {
        s_Now = t;
        GetHeldKeyTable().ReleaseStaleKeys();
        Press("a");
    }
    s_Now = 101.4;
    GetHeldKeyTable().ReleaseStaleKeys();
    EXPECT_TRUE(GetHeldKeyTable().IsHeld('a')) << "exactly half a second";
    s_Now = 101.41;
    GetHeldKeyTable().ReleaseStaleKeys();
    EXPECT_FALSE(GetHeldKeyTable().IsHeld('a'));
    EXPECT_EQ(KeyEvents(), (std::vector<std::vector<int32_t>>{{4, 'a', 'a'}, {5, 'a', 'a'}}));

    std::vector<std::vector<uint8_t>> keys;
    for (const std::vector<uint8_t>& record : QueuedInputEventsFrom(before))
        if (InputEventFormat(record) == kKeyboardStateFormat)
            keys.push_back(record);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(keys[0].size(), 40u);
    EXPECT_TRUE(KeyBit(keys[0], 15)) << "'a' is bit 15: byte 1, bit 7";
    EXPECT_EQ(keys[0][25], 0x80);
    EXPECT_FALSE(KeyBit(keys[1], 15));
}

// The wall clock may be set back while a key is held: the key goes up half a
// second after the step, not once the clock has caught up with the press.
TEST_F(HardwareKeyboardTest, AClockSetBackStillReleasesTheKey)
{
    s_Now = 3700;
    Press("a");
    s_Now = 100;
    GetHeldKeyTable().ReleaseStaleKeys();
    EXPECT_TRUE(GetHeldKeyTable().IsHeld('a')) << "no time is known to have passed";
    s_Now = 100.3;
    Press("b");
    GetHeldKeyTable().ReleaseStaleKeys();
    EXPECT_TRUE(GetHeldKeyTable().IsHeld('a'));
    s_Now = 100.6;
    GetHeldKeyTable().ReleaseStaleKeys();
    EXPECT_FALSE(GetHeldKeyTable().IsHeld('a'));
    EXPECT_TRUE(GetHeldKeyTable().IsHeld('b'));
    EXPECT_EQ(KeyEvents(), (std::vector<std::vector<int32_t>>{{4, 'a', 'a'}, {4, 'b', 'b'}, {5, 'a', 'a'}}));
}

// Paused, the player runs no frame to empty the typed text, yet the display
// link still releases keys: each new press adds a character, the newest kept.
TEST_F(HardwareKeyboardTest, TextTypedWhilePausedKeepsOnlyTheNewestCharacters)
{
    ShutdownNewInput();
    settings.activeInputHandler = 0;
    const size_t limit = InputManager::kMaximumInputStringLength;
    std::string expected;
    s_Now = 200;
    for (size_t i = 0; i < limit + 300; ++i)
    {
        const char key[] = {char('a' + i % 26), '\0'};
        Press(key);
        expected += key[0];
        s_Now += 0.6;
        GetHeldKeyTable().ReleaseStaleKeys();
    }
    EXPECT_EQ(input.GetInputString().size(), limit);
    EXPECT_EQ(std::string(input.GetInputString().c_str()), expected.substr(expected.size() - limit));
}

TEST_F(HardwareKeyboardTest, OnlyTheNewInputSystemHearsKeysWhenItRunsAlone)
{
    ShutdownNewInput();
    UseInputHandler(1);
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    Press("h\xC3\xA9");
    const auto records = QueuedInputEventsFrom(before);
    EXPECT_TRUE(KeyEvents().empty());
    EXPECT_FALSE(input.GetKey('h'));
    std::vector<uint32_t> characters;
    for (const std::vector<uint8_t>& record : records)
        if (AsInputEvent<InputEventHeader>(record).type == kInputEventText)
            characters.push_back(InputEventFormat(record));
    EXPECT_EQ(characters, (std::vector<uint32_t>{104, 233}));
    EXPECT_EQ(records.size(), 3u) << "two characters and one key state";
}

// Arrows, escape and the page keys are named by their input: they type no text.
TEST_F(HardwareKeyboardTest, KeysNamedByTheirInputTypeNoTextForTheNewInputSystem)
{
    ShutdownNewInput();
    UseInputHandler(1);
    for (const std::string& named : {UIKeyInputUpArrow, UIKeyInputLeftArrow, UIKeyInputEscape, std::string("UIKeyInputPageDown")})
    {
        SCOPED_TRACE(named);
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        Press(named.c_str());
        const auto records = QueuedInputEventsFrom(before);
        ASSERT_EQ(records.size(), 1u) << "the key state alone";
        EXPECT_NE(AsInputEvent<InputEventHeader>(records[0]).type, kInputEventText);
    }
}

TEST_F(HardwareKeyboardTest, NoCommandsWhileTheOnScreenKeyboardEdits)
{
    ZerozaView view(CGRectMake(0, 0, 100, 100));
    KeyboardDelegate::Destroy();
    KeyboardDelegate::Initialize();
    EXPECT_EQ(view.keyCommands().size(), 128u) << "a keyboard never opened takes no keys";
    KeyboardOpen(0, 1, 0, 0, 0, "", "", 0);
    EXPECT_TRUE(view.keyCommands().empty());
    KeyboardDelegate::Instance().textInputDone();
    EXPECT_EQ(view.keyCommands().size(), 128u);
    KeyboardDelegate::Destroy();
    EXPECT_TRUE(view.keyCommands().empty()) << "no keyboard, no player to take the keys";
    EXPECT_EQ(KeyboardDelegate::Existing(), nullptr) << "asking for commands makes no keyboard";
}
}  // namespace
