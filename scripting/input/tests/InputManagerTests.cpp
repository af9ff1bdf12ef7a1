/*
 * Drives an input manager by hand through its frames: key states, joystick axes and mouse deltas
 * go in, Update turns them into axis values, the queries read them, and EndFrame drops what
 * belongs to one frame only. The order matters, since the down and up answers must be read before
 * EndFrame, and axis values move only in Update. Each test that queries a manager builds its own
 * with the default axes, so no key or axis carries over between tests. The death test alone
 * changes the shared manager context, and it does so in a child process. The key name table, the
 * joystick button codes and the bitset are checked without a manager.
 */
#include "scripting/input/InputManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "core/log/Console.h"
#include "core/utilities/DynamicBitset.h"
#include "objects/managers/ManagerContext.h"

namespace
{
    // Rows count from 1, so row 10 is element 9, and row 0 would wrap to a huge index. The
    // reference points into the manager's own array: writing through it changes the axis in place,
    // and clearing the array invalidates it.
    InputAxis& AxisAt(InputManager& input, size_t row) { return input.GetAxes()[row - 1]; }

    // Console hook for the death test, which matches its pattern against the child's stderr only;
    // a message printed elsewhere would not be found.
    int32_t PrintToStderr(int32_t, const char* format, va_list args)
    {
        std::vfprintf(stderr, format, args);
        return 0;
    }
}

// Callers take a reference: before the manager is loaded, or once its clean-up
// has emptied its slot, the getter stops naming it instead of handing on null.
TEST(InputManagerDeathTest, TheGetterWithoutAManagerStopsNamingIt)
{
    const struct
    {
        const char* name;
        // A plain function pointer, so the lambdas below can capture nothing and must create
        // whatever they need themselves.
        void (*emptySlot)();
    } cases[] = {
        { "never loaded", [] { SetManagerInContext(ManagerContext::kInputManager, nullptr); } },
        { "cleaned up",
          [] {
              static InputManager* input = new InputManager(MemLabelId::Default);
              SetManagerInContext(ManagerContext::kInputManager, input);
              // Proves the slot was filled before the clean-up empties it. Exit code 3 is not the
              // expected SIGTRAP, so a broken setup fails the test instead of passing as an empty
              // slot.
              if (&GetInputManager() != input)
                  std::_Exit(3);
              input->CleanupBeforeDestroy();
          } },
    };
    // In this style the child starts the test binary afresh and runs it up to the death statement,
    // so it does not inherit a copy of a process whose other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases)
    {
        // The body runs in the child, so the hook and the emptied slot never reach the parent. If
        // the getter does return, the child prints the address and exits with 0, which fails the
        // signal check.
        EXPECT_EXIT(
            {
                SetConsolePrintHook(&PrintToStderr);
                c.emptySlot();
                InputManager& input = GetInputManager();
                std::fprintf(stderr, "returned %p\n", static_cast<void*>(&input));
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGTRAP), "InputManager \\(manager context slot 1\\) is used before it was loaded")
            << c.name;
    }
}

TEST(KeyCodes, NamesAndCodesMapBothWays)
{
    struct Case { const char* name; int32_t code; };
    // The joystick names follow a stride of 20 buttons from 350: "joystick 2 button 5" is 350 + 1
    // * 20 + 5 = 375, and the last one is 350 + 15 * 20 + 19 = 669. The names without a joystick
    // number use the 20 codes before them, from 330.
    const Case cases[] = {
        { "backspace", 8 }, { "space", 32 }, { "!", 33 }, { "0", 48 }, { "@", 64 }, { "[", 91 }, { "a", 97 },
        { "~", 126 }, { "delete", 127 }, { "world 0", 160 }, { "world 95", 255 }, { "[0]", 256 }, { "[.]", 266 },
        { "equals", 272 }, { "page down", 281 }, { "f1", 282 }, { "f15", 296 }, { "numlock", 300 },
        { "left shift", 304 }, { "right cmd", 309 }, { "undo", 322 }, { "mouse 0", 323 }, { "mouse 6", 329 },
        { "joystick button 0", 330 }, { "joystick button 19", 349 }, { "joystick 1 button 0", 350 },
        { "joystick 2 button 5", 375 }, { "joystick 16 button 19", 669 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(KeyNameToCode(c.name), c.code) << c.name;
        EXPECT_EQ(KeyCodeToName(c.code), c.name);
    }
    // Names are case-sensitive, and a name just past a range is refused rather than carried into
    // the next one. The answer 0 is also the code for "no key".
    for (const char* unknown : { "", "A", "Space", "mouse 7", "joystick 17 button 0", "f16" })
        EXPECT_EQ(KeyNameToCode(unknown), 0) << unknown;
    // These codes lie in gaps of the table or beyond its ends: 65 and 90 would be the capital
    // letters, 297 follows f15, and 670 follows the last joystick button.
    for (int32_t unnamed : { 0, 7, 65, 90, 128, 159, 297, 670, -1 })
        EXPECT_TRUE(KeyCodeToName(unnamed).empty()) << unnamed;
}

TEST(KeyCodes, JoystickButtonCodes)
{
    // The code is 330 + joystick * 20 + button, so 330 + 40 + 5 = 375; joystick 0 gives the codes
    // that name no joystick.
    EXPECT_EQ(GetJoystickButtonKeyCode(2, 5), 375);
    EXPECT_EQ(GetJoystickButtonKeyCode(0, 19), 349);
    EXPECT_EQ(GetJoystickButtonKeyCode(16, 19), 669);
    // Without the range checks these would name other keys: joystick 1 button 20 would be 370,
    // which is joystick 2 button 0, and button -1 would be 349, which is button 19 of joystick 0.
    EXPECT_EQ(GetJoystickButtonKeyCode(17, 0), 0);
    EXPECT_EQ(GetJoystickButtonKeyCode(1, 20), 0);
    EXPECT_EQ(GetJoystickButtonKeyCode(1, -1), 0);
    EXPECT_EQ(GetJoystickButtonKeyCode(-1, 0), 0);
}

TEST(DynamicBitset, ResizeFillsNewBitsAndKeepsTheTopOfTheLastWordClear)
{
    DynamicBitset bits;
    bits.Resize(40, false);
    // Words hold 32 bits, so 40 bits need two, and 24 bits of the second are unused.
    EXPECT_EQ(bits.wordCount(), 2u);
    bits.Set(3);
    bits.Set(33);
    bits.Resize(70, true);
    EXPECT_TRUE(bits.Test(3));
    EXPECT_FALSE(bits.Test(4));
    // The old bits 40..63 and the new words take the fill.
    EXPECT_TRUE(bits.Test(40));
    EXPECT_TRUE(bits.Test(69));
    // Bits 64 to 69 are the low six of the third word. The fill must not spill into the unused
    // bits above them, or whole-word tests such as Any could see bits that do not exist.
    EXPECT_EQ(bits.words()[2], 0x3Fu);
    bits.Resize(35, false);
    // Only bits 32 to 34 remain in the second word. Bit 33 is still set from before and gives 0x2,
    // while the filled bits from 40 up are cleared by the shrink.
    EXPECT_EQ(bits.words()[1], 0x2u);
    bits.ClearAll();
    EXPECT_FALSE(bits.Any());
    bits.Resize(0, false);
    EXPECT_EQ(bits.words(), nullptr);
}

TEST(InputManager, DefaultAxesComeFromTheKeyNames)
{
    InputManager input{ MemLabelId::Default };
    ASSERT_EQ(input.GetAxes().size(), 18u);
    const InputAxis& horizontal = AxisAt(input, 1);
    EXPECT_EQ(horizontal.m_Name, "Horizontal");
    EXPECT_EQ(horizontal.nameHash, HashInputAxisName("Horizontal"));
    EXPECT_EQ(horizontal.positiveButton, 275);
    EXPECT_EQ(horizontal.negativeButton, 276);
    EXPECT_EQ(horizontal.altPositiveButton, 100);
    EXPECT_EQ(horizontal.altNegativeButton, 97);
    // Codes 323 and 330 are "mouse 0" and "joystick button 0" in the name table, so the defaults
    // mix keyboard, mouse and joystick buttons.
    EXPECT_EQ(AxisAt(input, 3).altPositiveButton, 323);
    EXPECT_EQ(AxisAt(input, 9).axis, 2);
    EXPECT_TRUE(AxisAt(input, 11).invert);
    EXPECT_EQ(AxisAt(input, 16).altPositiveButton, 330);
    EXPECT_EQ(AxisAt(input, 17).positiveButton, 271);
    EXPECT_EQ(AxisAt(input, 18).m_Name, "Cancel");
    EXPECT_EQ(HashInputAxisName(""), 2166136261u);
    // This is 32-bit FNV-1a: the offset basis 2166136261 is xored with the byte 0x61, then
    // multiplied by the prime 16777619, modulo 2^32.
    EXPECT_EQ(HashInputAxisName("a"), 0xE40C292Cu);

    // From here on the reference taken above is dangling and must not be read. Reset has to
    // rebuild the default axes from an empty array.
    input.GetAxes().clear_dealloc();
    input.Reset();
    EXPECT_EQ(input.GetAxes().size(), 18u);
}

TEST(InputManager, KeyTransitionsWithinOneFrame)
{
    InputManager input{ MemLabelId::Default };
    input.SetKeyState(97, true);
    input.SetKeyState(97, false);
    // A key released in the frame of its press still counts as held until EndFrame; otherwise a
    // tap shorter than a frame would be missed by code that asks only for held keys.
    EXPECT_TRUE(input.GetKey(97));
    EXPECT_TRUE(input.GetKeyDown(97));
    EXPECT_TRUE(input.GetKeyUp(97));
    EXPECT_TRUE(input.GetAnyKeyDown());
    input.EndFrame();
    EXPECT_FALSE(input.GetKey(97));
    EXPECT_FALSE(input.GetAnyKey());

    // A repeated press is no new down.
    input.SetKeyState(323, true);
    input.EndFrame();
    input.SetKeyState(323, true);
    EXPECT_TRUE(input.GetMouseButton(0));
    EXPECT_FALSE(input.GetMouseButtonDown(0));
    input.SetKeyState(323, false);
    EXPECT_TRUE(input.GetMouseButtonUp(0));
    // The repeated press recorded no new down, so nothing keeps the button held for the rest of
    // this frame, unlike the tap above.
    EXPECT_FALSE(input.GetMouseButton(0));
}

TEST(InputManager, KeyQueriesOutsideTheKeyTableAnswerFalse)
{
    InputManager input{ MemLabelId::Default };
    // Every real key is down, so a query that wrapped or clamped a bad code into the table would
    // answer true and be noticed.
    for (int32_t code = 1; code < kKeyCodeCount; ++code)
        input.SetKeyState(code, true);
    for (int32_t code : { -1, kKeyCodeCount, 700, 1 << 20, INT32_MIN, INT32_MAX })
    {
        EXPECT_FALSE(input.GetKey(code)) << code;
        EXPECT_FALSE(input.GetKeyDown(code)) << code;
        EXPECT_FALSE(input.GetKeyUp(code)) << code;
    }
    // Added to the mouse base, the first two give code -1 and the first code past the table, the
    // nearest misses on either side.
    for (int32_t button : { -kMouseButtonKeyCode - 1, kKeyCodeCount - kMouseButtonKeyCode, 1000 })
    {
        EXPECT_FALSE(input.GetMouseButtonDown(button)) << button;
        EXPECT_FALSE(input.GetMouseButtonUp(button)) << button;
    }
}

TEST(InputManager, APressOfNoKeyIsNotRecorded)
{
    // Code 0 is "no key", the code of every empty button of the default axes: the platform
    // reports it for key commands it cannot name, and it must not press those buttons.
    InputManager input{ MemLabelId::Default };
    input.SetKeyState(0, true);
    EXPECT_FALSE(input.GetKey(0));
    EXPECT_FALSE(input.GetAnyKey());
    EXPECT_FALSE(input.GetButton("Fire1"));
    input.Update(0.1f, 0);
    // Had code 0 been stored as held, the empty negative button would pull this axis below 0.
    EXPECT_EQ(input.GetAxis("Fire1"), 0.0f) << "its empty negative button is not held";
    EXPECT_EQ(input.GetAxisRaw("Jump"), 0.0f);
    input.SetKeyState(0, false);
    EXPECT_FALSE(input.GetButtonUp("Fire1"));
}

TEST(InputManager, MouseButtonsOutsideTheSevenAnswerFalse)
{
    // Every key and joystick button is down and held, the mouse buttons are not: a button number
    // outside 0..6 must not read the key beside the mouse codes.
    InputManager input{ MemLabelId::Default };
    for (int32_t code = 1; code < kKeyCodeCount; ++code)
    {
        if (code < kMouseButtonKeyCode || code > kMouseButtonKeyCode + 6)
            input.SetKeyState(code, true);
    }
    // Button -1 would land on code 322 and button 7 on 330, both held here. For INT32_MAX, adding
    // the base would overflow, so the number has to be checked before the sum.
    for (int32_t button : { -1, -kMouseButtonKeyCode, 7, kJoystickButtonKeyCode - kMouseButtonKeyCode + 20, INT32_MAX, INT32_MIN })
    {
        EXPECT_FALSE(input.GetMouseButton(button)) << button;
        EXPECT_FALSE(input.GetMouseButtonDown(button)) << button;
    }
    // Drops the downs so that the releases below record ups for keys that were really held; the
    // mouse codes were never pressed and record none.
    input.EndFrame();
    for (int32_t code = 1; code < kKeyCodeCount; ++code)
        input.SetKeyState(code, false);
    for (int32_t button : { -1, 7, 20 })
        EXPECT_FALSE(input.GetMouseButtonUp(button)) << button;
}

TEST(InputManager, PhysicalKeysJoinCommandAndSuper)
{
    InputManager input{ MemLabelId::Default };
    input.SetKeyState(310, true);
    // Without physical keys the two codes stay separate.
    EXPECT_FALSE(input.GetKey(311));
    input.EndFrame();
    input.SetUsePhysicalKeys(true);
    input.SetKeyState(309, true);
    EXPECT_TRUE(input.GetKey(312));
    EXPECT_TRUE(input.GetKeyDown(312));
    // With physical keys on, 310 and 311 act as one key: releasing 311 also releases 310, which
    // was pressed before the switch and is still held.
    input.SetKeyState(311, false);
    EXPECT_TRUE(input.GetKeyUp(310));
    EXPECT_FALSE(input.GetKey(310));
}

TEST(InputManager, ButtonsQueryEveryAxisOfTheName)
{
    InputManager input{ MemLabelId::Default };
    input.SetKeyState(KeyNameToCode("joystick button 0"), true);
    // The joystick button belongs to a later axis of the same name, so a lookup that stopped at
    // the first "Fire1" would miss it.
    EXPECT_TRUE(input.GetButton("Fire1"));
    EXPECT_TRUE(input.GetButtonDown("Fire1"));
    EXPECT_TRUE(input.GetButton("Submit"));
    EXPECT_FALSE(input.GetButton("Fire2"));
    EXPECT_FALSE(input.GetButton("fire1"));
    EXPECT_FALSE(input.GetButton("No such axis"));
    input.EndFrame();
    input.SetKeyState(KeyNameToCode("joystick button 0"), false);
    EXPECT_TRUE(input.GetButtonUp("Fire1"));
    EXPECT_FALSE(input.GetButton("Fire1"));
    EXPECT_EQ(input.GetAxis("No such axis"), 0.0f);
}

TEST(InputManager, KeyAxisMovesTowardsItsButtonAndSnapsBack)
{
    InputManager input{ MemLabelId::Default };
    // Both values are read between Update and EndFrame, as a script would during a frame. Keys set
    // before the call take effect in it.
    const auto frame = [&input](float deltaTime) {
        input.Update(deltaTime, 0);
        const float value = input.GetAxis("Horizontal");
        const float raw = input.GetAxisRaw("Horizontal");
        input.EndFrame();
        return std::make_pair(value, raw);
    };
    input.SetKeyState(275, true);
    EXPECT_EQ(frame(0.1f), std::make_pair(0.3f, 1.0f));
    // The axis moves 3 units per second: 0.3, 0.6, 0.9, then 1.2, which is held at 1.
    for (int i = 0; i < 4; ++i)
        frame(0.1f);
    EXPECT_EQ(frame(0.1f).first, 1.0f);

    // Snap: the opposite button jumps to 0 first.
    input.SetKeyState(275, false);
    input.SetKeyState(276, true);
    // The snap uses up the frame: the value goes from 1 to 0 and only the next frame moves it by
    // -0.3, while the raw value turns to -1 at once.
    EXPECT_EQ(frame(0.1f), std::make_pair(0.0f, -1.0f));
    EXPECT_FLOAT_EQ(frame(0.1f).first, -0.3f);

    // Both buttons: the value stays, the raw value is 0.
    input.SetKeyState(275, true);
    const std::pair<float, float> both = frame(0.1f);
    EXPECT_FLOAT_EQ(both.first, -0.3f);
    EXPECT_EQ(both.second, 0.0f);

    // Neither: gravity pulls back to 0 without passing it.
    input.SetKeyState(275, false);
    input.SetKeyState(276, false);
    EXPECT_FLOAT_EQ(frame(0.05f).first, -0.15f);
    // Gravity would move 0.3 from -0.15 and end at 0.15, so the step must stop at 0.
    EXPECT_EQ(frame(0.1f).first, 0.0f);
}

TEST(InputManager, JoystickAxesUseDeadZoneInversionAndTheLargestValue)
{
    InputManager input{ MemLabelId::Default };
    struct Case { float raw; float horizontal; };
    // The dead zone is 0.19 and the rest is stretched to the full range: 0.5 becomes 0.31 / 0.81,
    // about 0.383. A reading of 2 would give about 2.23 and is held at 1.
    for (const Case& c : { Case{ 0.1f, 0.0f }, Case{ -0.18f, 0.0f }, Case{ 0.5f, (0.5f - 0.19f) / 0.81f },
                           Case{ -0.5f, -(0.5f - 0.19f) / 0.81f }, Case{ 2.0f, 1.0f } })
    {
        // The axis listens to joystick 0, which stands for all joysticks, so a reading from
        // joystick 3 reaches it.
        input.SetJoystickAxis(3, 0, c.raw);
        input.Update(0.02f, 0);
        EXPECT_FLOAT_EQ(AxisAt(input, 10).value, c.horizontal) << c.raw;
        EXPECT_EQ(AxisAt(input, 10).rawValue, c.raw);
    }
    input.SetJoystickAxis(3, 0, 0.0f);

    // "Vertical" on the joystick is inverted; the raw query answers its value.
    input.SetJoystickAxis(2, 1, 0.5f);
    input.SetJoystickAxis(5, 1, -0.25f);
    input.Update(0.02f, 0);
    // Joystick 0 answers the reading with the largest magnitude, here 0.5 over -0.25, with its
    // sign and before any inversion.
    EXPECT_FLOAT_EQ(input.GetJoystickAxis(0, 1), 0.5f);
    EXPECT_FLOAT_EQ(input.GetAxis("Vertical"), -(0.5f - 0.19f) / 0.81f);
    EXPECT_FLOAT_EQ(input.GetAxisRaw("Vertical"), -(0.5f - 0.19f) / 0.81f);

    // Equal magnitudes: the earlier axis wins.
    input.SetJoystickAxis(2, 1, 0.0f);
    input.SetJoystickAxis(5, 1, 0.0f);
    input.SetKeyState(274, true);
    input.SetJoystickAxis(1, 1, -1.0f);
    // One second at full speed takes the key axis to -1, while the inverted joystick axis turns -1
    // into 1, which makes the tie.
    input.Update(1.0f, 0);
    EXPECT_EQ(AxisAt(input, 2).value, -1.0f);
    EXPECT_EQ(AxisAt(input, 11).value, 1.0f);
    EXPECT_EQ(input.GetAxis("Vertical"), -1.0f);

    // Out-of-range joysticks and axes read 0 and ignore writes.
    input.SetJoystickAxis(17, 0, 1.0f);
    input.SetJoystickAxis(1, 28, 1.0f);
    input.SetJoystickAxis(-1, 0, 1.0f);
    EXPECT_EQ(input.GetJoystickAxis(17, 0), 0.0f);
    EXPECT_EQ(input.GetJoystickAxis(1, 28), 0.0f);
    // A bad joystick number can also come from the axis settings, so Update has to survive it as
    // the direct calls do.
    AxisAt(input, 10).joyNum = 40;
    input.Update(0.02f, 0);
    EXPECT_EQ(AxisAt(input, 10).value, 0.0f);
}

// A dead zone of 1 covers the whole deflection: full deflection is inside it
// too, in either direction, inverted or not, and through every query.
TEST(InputManager, DeadZoneOfOneAnswersZeroAtFullDeflection)
{
    InputManager input{ MemLabelId::Default };
    AxisAt(input, 10).dead = 1.0f;
    AxisAt(input, 11).dead = 1.0f;
    // Stretching what lies beyond the dead zone would divide by 1 - 1, and at full deflection that
    // is 0 / 0, a NaN. The readings below 1 check that nothing leaks through either.
    for (float raw : { 1.0f, -1.0f, 0.5f, -0.999f })
    {
        SCOPED_TRACE(raw);
        input.SetJoystickAxis(1, 0, raw);
        input.SetJoystickAxis(1, 1, raw);
        input.Update(0.02f, 0);
        for (int32_t index : { 10, 11 })
        {
            EXPECT_EQ(AxisAt(input, index).value, 0.0f) << index;
            // The raw value keeps the deflection despite the dead zone. Only magnitudes are
            // compared, because row 11 is inverted.
            EXPECT_EQ(std::fabs(AxisAt(input, index).rawValue), std::fabs(raw)) << index;
        }
        for (const char* name : { "Horizontal", "Vertical" })
        {
            EXPECT_EQ(input.GetAxis(name), 0.0f) << name;
            EXPECT_EQ(input.GetAxisRaw(name), 0.0f) << name;
        }
    }
}

TEST(InputManager, MouseAxesScaleTheFrameMovement)
{
    InputManager input{ MemLabelId::Default };
    input.SetMouseDelta(Vector2f(10.0f, -20.0f));
    input.SetScrollDelta(Vector2f(3.0f, 4.0f));
    input.Update(0.02f, 0);
    // Movement is scaled by 0.1 and not by the frame time, since a delta already covers the whole
    // frame: 10 gives 1, not 0.02.
    EXPECT_FLOAT_EQ(input.GetAxis("Mouse X"), 1.0f);
    EXPECT_FLOAT_EQ(input.GetAxis("Mouse Y"), -2.0f);
    EXPECT_FLOAT_EQ(input.GetAxis("Mouse ScrollWheel"), 0.4f);
    // Axis 2 reads the vertical scroll and axis 3 the horizontal one. No EndFrame came between, so
    // the same deltas are still there for the second Update.
    AxisAt(input, 9).axis = 3;
    input.Update(0.02f, 0);
    EXPECT_FLOAT_EQ(input.GetAxis("Mouse ScrollWheel"), 0.3f);
}

TEST(InputManager, OnlyTheLegacyOrBothInputHandlersEvaluateAxes)
{
    for (int32_t handler : { 0, 1, 2, 3 })
    {
        // A new manager for each handler, or the value of 1 reached under handler 0 would still be
        // there when handler 1 skips the evaluation.
        InputManager input{ MemLabelId::Default };
        input.SetKeyState(32, true);
        input.Update(1.0f, handler);
        EXPECT_EQ(input.GetAxis("Jump"), handler == 0 || handler == 2 ? 1.0f : 0.0f) << handler;
    }
}

TEST(InputManager, ResetAndEndFrameClearTheirState)
{
    InputManager input{ MemLabelId::Default };
    input.SetKeyState(32, true);
    input.SetJoystickAxis(1, 0, 0.9f);
    input.SetMouseDelta(Vector2f(1.0f, 1.0f));
    input.SetMousePosition(Vector2f(5.0f, 6.0f));
    input.GetInputString() = "ab";
    input.Update(1.0f, 0);

    input.EndFrame();
    EXPECT_TRUE(input.GetKey(32));
    EXPECT_FALSE(input.GetKeyDown(32));
    EXPECT_EQ(input.GetMouseDelta().x, 0.0f);
    EXPECT_TRUE(input.GetInputString().empty());
    // Axis values outlive the frame, because the next Update moves on from them.
    EXPECT_EQ(input.GetAxis("Jump"), 1.0f);

    input.ResetInputAxes();
    EXPECT_FALSE(input.GetKey(32));
    EXPECT_EQ(input.GetAxis("Jump"), 0.0f);
    EXPECT_EQ(input.GetJoystickAxis(1, 0), 0.0f);
    // The reset clears held keys, axis values and joystick readings, but the pointer stays where
    // it is.
    EXPECT_EQ(input.GetMousePosition().x, 5.0f);
}

TEST(InputManager, QuitAndUnloadRequests)
{
    InputManager input{ MemLabelId::Default };
    input.RequestUnload();
    EXPECT_TRUE(input.IsUnloadRequested());
    EXPECT_FALSE(input.IsQuitRequested());
    input.RequestQuit(3);
    EXPECT_TRUE(input.IsQuitRequested());
    EXPECT_TRUE(input.IsUnloadRequested());
    EXPECT_EQ(input.GetExitCode(), 3);
    // Cancelling withdraws the unload request as well, though it was made on its own before the
    // quit, and puts the exit code back to 0.
    input.CancelQuit();
    EXPECT_FALSE(input.IsQuitRequested());
    EXPECT_FALSE(input.IsUnloadRequested());
    EXPECT_EQ(input.GetExitCode(), 0);
}
