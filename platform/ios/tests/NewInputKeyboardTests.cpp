#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log/Console.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/tests/QueuedInputEvents.h"

namespace
{
class OnScreenKeyboardInputTest : public ::testing::Test
{
protected:
    void SetUp() override { InitNewInput(); }
    void TearDown() override { ShutdownNewInput(); }

    static std::vector<uint32_t> Types(const std::vector<std::vector<uint8_t>>& events)
    {
        std::vector<uint32_t> types;
        for (const std::vector<uint8_t>& event : events)
            types.push_back(AsInputEvent<InputEventHeader>(event).type);
        return types;
    }
};

// The composition event carries the whole text, the string event its first 64 units.
TEST_F(OnScreenKeyboardInputTest, EditingSendsTheTextAsCompositionAndStringEvents)
{
    const std::string text(70, 'x');
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    OnScreenKeyboardTextChanged(text.c_str());
    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(Types(events), (std::vector<uint32_t>{kInputEventIMEComposition, kInputEventIMESelection}));
    uint32_t count = 0;
    std::memcpy(&count, events[0].data() + sizeof(InputEventHeader), 4);
    EXPECT_EQ(count, 70u);
    ASSERT_EQ(events[1].size(), 152u);
    std::memcpy(&count, events[1].data() + sizeof(InputEventHeader), 4);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(events[1][24], 'x');
    EXPECT_EQ(AsInputEvent<InputEventHeader>(events[0]).time, AsInputEvent<InputEventHeader>(events[1]).time);
    EXPECT_EQ(AsInputEvent<InputEventHeader>(events[1]).deviceId, GetNewInputContext()->keyboard.onScreenKeyboardId);
}

// A character past the string event's room whose first half would fit is left out whole.
TEST_F(OnScreenKeyboardInputTest, TheStringEventNeverEndsInHalfACharacter)
{
    const std::string text = std::string(63, 'x') + "\xF0\x9F\x98\x80";
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    OnScreenKeyboardTextChanged(text.c_str());
    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(events.size(), 2u);
    uint32_t count = 0;
    std::memcpy(&count, events[0].data() + sizeof(InputEventHeader), 4);
    EXPECT_EQ(count, 65u) << "the composition keeps the whole text";
    std::memcpy(&count, events[1].data() + sizeof(InputEventHeader), 4);
    EXPECT_EQ(count, 63u);
}

TEST_F(OnScreenKeyboardInputTest, ConfirmingSendsOneCharacterPerUnitAndCancelingForgetsTheText)
{
    const struct
    {
        int32_t status;
        size_t characters;
    } cases[] = {{1, 2}, {2, 0}, {0, 0}, {3, 0}};
    for (const auto& c : cases)
    {
        OnScreenKeyboardTextChanged("ab");
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        OnScreenKeyboardStatusChanged(c.status);
        OnScreenKeyboardStatusChanged(1);
        const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
        EXPECT_EQ(events.size(), c.status == 1 ? 4u : 0u) << c.status << ": confirmed text stays stored";
        if (c.status == 1)
        {
            EXPECT_EQ(Types(events)[0], kInputEventText);
            EXPECT_EQ(events[0][20], 'a');
            EXPECT_EQ(events[1][20], 'b');
        }
    }
}

TEST_F(OnScreenKeyboardInputTest, TheLayoutQueryAnswersTheLastLanguage)
{
    InputDeviceCallbacks& keyboard = GetNewInputContext()->keyboard.callbacks;
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    OnScreenKeyboardLayoutChanged("de-DE");
    ASSERT_EQ(Types(QueuedInputEventsFrom(before)), std::vector<uint32_t>{kInputEventDeviceConfiguration});
    uint16_t answer[8] = {};
    EXPECT_EQ(keyboard.DeviceCommand(InputEventType("KBLT"), answer, sizeof(answer)), 1);
    EXPECT_EQ(answer[0], 5);
    EXPECT_EQ(answer[1], 'd');
    EXPECT_EQ(keyboard.DeviceCommand(InputEventType("KBLT"), answer, 4), -1) << "too small";
    OnScreenKeyboardLayoutChanged(nullptr);
    EXPECT_EQ(keyboard.DeviceCommand(InputEventType("KBLT"), answer, sizeof(answer)), 1);
    EXPECT_EQ(answer[0], 0);
}
}  // namespace

namespace
{
class HardwareKeyboardDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { InitNewInput(); }
    void TearDown() override { ShutdownNewInput(); }

    static std::vector<std::vector<uint8_t>> After(int32_t code, bool down)
    {
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        SetKeyboardKeyState(GetNewInputContext()->keyboard, code, down);
        return QueuedInputEventsFrom(before);
    }
};

TEST_F(HardwareKeyboardDeviceTest, EveryKeyUpTo310QueuesTheWholeKeyField)
{
    const struct
    {
        int32_t code;
        int32_t bit;
    } cases[] = {{'a', 15}, {'0', 50}, {' ', 1}, {8, 65}, {256, 84}, {271, 77}, {310, 57}, {200, 0}};
    for (const auto& c : cases)
    {
        const auto down = After(c.code, true);
        ASSERT_EQ(down.size(), 1u) << c.code;
        ASSERT_EQ(down[0].size(), 40u);
        EXPECT_EQ(InputEventFormat(down[0]), InputEventType("KEYS"));
        EXPECT_EQ(AsInputEvent<InputEventHeader>(down[0]).deviceId, GetNewInputContext()->keyboard.event.header.deviceId);
        EXPECT_EQ((down[0][24 + c.bit / 8] >> (c.bit % 8)) & 1, 1) << c.code;
        const auto up = After(c.code, false);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ((up[0][24 + c.bit / 8] >> (c.bit % 8)) & 1, 0) << c.code;
    }
    EXPECT_TRUE(After(311, true).empty());
    EXPECT_TRUE(After(-1, true).empty());
}

TEST_F(HardwareKeyboardDeviceTest, TheLayoutAnswerMustFitHalfTheBuffer)
{
    SetKeyboardLayoutName(GetNewInputContext()->keyboard, core::string("en-US", MemLabelId::String));
    InputDeviceCallbacks& callbacks = GetNewInputContext()->keyboard.callbacks;
    uint16_t answer[32] = {};
    EXPECT_EQ(callbacks.DeviceCommand(kKeyboardLayoutCommand, answer, 64), 1);
    EXPECT_EQ(answer[0], 5);
    EXPECT_EQ(answer[5], 'S');
    EXPECT_EQ(callbacks.DeviceCommand(kKeyboardLayoutCommand, answer, 12), -1);
    EXPECT_EQ(callbacks.DeviceCommand(InputEventType("KBLX"), answer, 64), -1);
}
}  // namespace

namespace
{
int32_t ThrowingConsole(int32_t, const char*, va_list)
{
    throw std::runtime_error("host console failed");
}

// A host's console hook may throw as input starts: the start is undone, so the
// next one brings every device up instead of finding a context half started.
TEST(NewInputStartTest, AStartAHostConsoleThrowsOutOfIsUndone)
{
    SetConsolePrintHook(&ThrowingConsole);
    EXPECT_THROW(InitNewInput(), std::runtime_error);
    SilenceConsole();
    EXPECT_EQ(GetNewInputContext(), nullptr);

    InitNewInput();
    ASSERT_NE(GetNewInputContext(), nullptr);
    EXPECT_NE(GetNewInputContext()->touchscreenId, 0);
    EXPECT_NE(GetNewInputContext()->keyboard.onScreenKeyboardId, 0);
    ShutdownNewInput();
    SetConsolePrintHook(nullptr);
}
}  // namespace
