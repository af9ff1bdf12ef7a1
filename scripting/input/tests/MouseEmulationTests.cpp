/*
 * Feeds scripted touches from a fake screen into the mouse emulation and checks both of its
 * outputs: the buttons, position and movement in InputManager, and the events in the global GUI
 * event queue. The emulation remembers fingers between calls, so most tests are sequences of
 * frames whose order matters. The fixture owns its emulation and input; the last test goes through
 * the player's shared emulation, which finds its InputManager in the manager context and is reset
 * by CleanupPlayerLoop.
 */
#include "scripting/input/MouseEmulation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <vector>

#include "objects/managers/ManagerContext.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "scripting/playerloop/PlayerLoop.h"

namespace
{
    // Slots and active touches are counted apart: an empty slot followed by a finger gives 2 slots
    // but 1 active touch. Code that walks the slots must therefore not stop at the active count.
    class FakeTouchScreen : public TouchScreen
    {
    public:
        size_t CountActiveTouches() const override { return active; }
        size_t GetTouchCount() const override { return slots.size(); }
        bool GetTouch(size_t slot, Touch& touch) const override
        {
            // A slot past the end and an empty slot both return false and leave the caller's touch
            // unchanged.
            if (slot >= slots.size() || !slots[slot])
                return false;
            touch = *slots[slot];
            return true;
        }
        float GetScreenHeight() const override { return 480.0f; }

        // Every touch given is active.
        void Set(std::vector<std::optional<Touch>> touches)
        {
            slots = std::move(touches);
            active = 0;
            // A cancelled touch keeps its slot but is not counted, so a frame holding just one
            // reports 1 slot and 0 active.
            for (const std::optional<Touch>& touch : slots)
                active += touch && touch->phase != Touch::kCancelled ? 1 : 0;
        }

        std::vector<std::optional<Touch>> slots;
        size_t active = 0;
    };

    // The phase stays 0 unless a test passes another, even for a finger already down, so the
    // emulation has to tell a press from a drag by what it saw in earlier frames.
    Touch At(float x, float y, int32_t phase = 0, int32_t type = 0, int32_t taps = 1)
    {
        Touch touch;
        touch.position = Vector2f(x, y);
        touch.phase = phase;
        touch.type = type;
        touch.tapCount = taps;
        return touch;
    }

    // One emulated frame: touches in, queued events out, then the input frame ends.
    class MouseFromTouches : public ::testing::Test
    {
    protected:
        // The queue is shared by the whole process, so it is emptied on both sides of a test to
        // keep events from leaking between tests.
        MouseFromTouches() { GetGUIEventManager().Clear(); }
        ~MouseFromTouches() override { GetGUIEventManager().Clear(); }

        std::vector<InputEvent> Frame(std::vector<std::optional<Touch>> touches)
        {
            screen.Set(std::move(touches));
            emulation.EmulateMouseWithTouches(0, input, screen);
            // Read before EndFrame below, since the movement belongs to the frame which that call
            // closes.
            lastDelta = input.GetMouseDelta();
            std::vector<InputEvent> events;
            InputEvent event;
            // Draining the queue completely means the next call returns just its own events.
            while (GetGUIEventManager().PopEvent(event))
                events.push_back(event);
            input.EndFrame();
            return events;
        }

        InputManager input{ MemLabelId::Default };
        FakeTouchScreen screen;
        MouseEmulation emulation;
        Vector2f lastDelta;
    };
}

TEST_F(MouseFromTouches, OneFingerPressesDragsAndReleasesButtonZero)
{
    std::vector<InputEvent> events = Frame({ At(100, 200, 0, 0, 2) });
    EXPECT_TRUE(input.GetMouseButton(0));
    EXPECT_EQ(input.GetMousePosition().x, 100.0f);
    EXPECT_EQ(lastDelta.x, 0.0f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseDown);
    // Events measure y from the top, so 200 on the 480-high screen becomes 480 - 200 = 280.
    // InputManager keeps the touch's own y.
    EXPECT_EQ(events[0].mousePosition.y, 280.0f);
    EXPECT_EQ(events[0].clickCount, 2);
    EXPECT_EQ(events[0].pressure, 1.0f);

    // These two held keys must show up as the shift and control modifiers of the drag event.
    input.SetKeyState(304, true);
    input.SetKeyState(306, true);
    events = Frame({ At(110, 190) });
    EXPECT_EQ(lastDelta.x, 10.0f);
    // From y 200 to 190 is -10, in the touch's own direction and not flipped as event positions
    // are.
    EXPECT_EQ(lastDelta.y, -10.0f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseDrag);
    EXPECT_EQ(events[0].button, 0);
    EXPECT_EQ(events[0].delta.x, 10.0f);
    EXPECT_EQ(events[0].modifiers, InputEvent::kShift | InputEvent::kControl);

    events = Frame({});
    EXPECT_FALSE(input.GetMouseButton(0));
    // One lifted finger gives two releases: the first where the finger last was, the second at
    // FLT_MAX on both axes. Whoever reads the queue must accept a second release without a press.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseUp);
    EXPECT_EQ(events[0].mousePosition.x, 110.0f);
    EXPECT_EQ(events[1].type, InputEvent::kMouseUp);
    EXPECT_EQ(events[1].mousePosition.x, FLT_MAX);
    EXPECT_EQ(events[1].mousePosition.y, FLT_MAX);
    // The mouse stays where the finger left.
    EXPECT_EQ(input.GetMousePosition().x, 110.0f);

    // A new touch elsewhere jumps without movement.
    Frame({ At(300, 300) });
    // Measured from the old position the movement would be 300 - 110 = 190; a new press has to
    // report 0 instead.
    EXPECT_EQ(input.GetMousePosition().x, 300.0f);
    EXPECT_EQ(lastDelta.x, 0.0f);
}

// The click count comes from the touches the slots hold, wherever they sit:
// slots may be empty, and a cancelled touch is no tap.
TEST_F(MouseFromTouches, ClickCountComesFromTheTouchesInAnySlot)
{
    const struct
    {
        const char* name;
        std::vector<std::optional<Touch>> touches;
    } cases[] = {
        { "after an empty slot", { std::nullopt, At(100, 200, 0, 0, 2) } },
        { "after a cancelled touch", { At(50, 50, Touch::kCancelled, 0, 3), At(100, 200, 0, 0, 2) } },
    };
    for (const auto& c : cases)
    {
        // The fixture is shared by the cases, so each starts with an emulation that remembers no
        // finger.
        emulation = MouseEmulation();
        const std::vector<InputEvent> events = Frame(c.touches);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].type, InputEvent::kMouseDown) << c.name;
        // In the second case the cancelled touch has 3 taps, so a 2 here shows that it was
        // skipped.
        EXPECT_EQ(events[0].clickCount, 2) << c.name;
        Frame({});
    }
}

TEST_F(MouseFromTouches, TwoFingersAverageAndDragWithButtonOne)
{
    Frame({ At(100, 100), At(200, 300) });
    // The mouse sits at the mean of the fingers: (100 + 200) / 2 = 150 and (100 + 300) / 2 = 200.
    EXPECT_EQ(input.GetMousePosition().x, 150.0f);
    EXPECT_EQ(input.GetMousePosition().y, 200.0f);
    EXPECT_TRUE(input.GetMouseButton(0));
    EXPECT_TRUE(input.GetMouseButton(1));
    const std::vector<InputEvent> events = Frame({ At(110, 100), At(210, 300) });
    // Both buttons are held, yet the move yields a single drag, naming button 1, and not one for
    // each button.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseDrag);
    EXPECT_EQ(events[0].button, 1);
}

TEST_F(MouseFromTouches, CancelledTouchesMoveTheMouseOffScreen)
{
    Frame({ At(100, 100) });
    Frame({ At(100, 100, Touch::kCancelled) });
    // The touch has not moved, so the jump comes from its cancelled phase alone. Neither this jump
    // nor the return from it counts as movement.
    EXPECT_EQ(input.GetMousePosition().x, MouseEmulation::kOffScreen);
    EXPECT_EQ(lastDelta.x, 0.0f);
    Frame({ At(50, 60) });
    EXPECT_EQ(lastDelta.x, 0.0f);
    EXPECT_EQ(input.GetMousePosition().y, 60.0f);
}

TEST_F(MouseFromTouches, IndirectTouchesNeitherMoveNorCancel)
{
    Frame({ At(100, 100) });
    // The finger itself is missing from this frame, yet button 0 stays down, whereas a frame
    // without touches would release it.
    Frame({ At(400, 400, 0, Touch::kIndirect) });
    EXPECT_EQ(input.GetMousePosition().x, 100.0f);
    EXPECT_TRUE(input.GetMouseButton(0));
}

TEST_F(MouseFromTouches, WithoutSimulationButtonsStayUpButEventsFlow)
{
    // The switch governs the buttons alone; the mouse position and the queued events carry on.
    input.SetSimulateMouseWithTouches(false);
    std::vector<InputEvent> events = Frame({ At(100, 100) });
    EXPECT_FALSE(input.GetMouseButton(0));
    EXPECT_EQ(input.GetMousePosition().x, 100.0f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseDown);
}

// A script may turn the simulation off while fingers are down and on again after
// they lifted: the buttons it pressed go up then, rather than staying held until
// some later touch ends.
TEST_F(MouseFromTouches, ButtonsPressedBeforeTheSimulationWasTurnedOffAreReleasedOnceItIsBack)
{
    // Entries left out of held are false, so { true } means button 0 alone and {} means none.
    struct Step
    {
        bool simulate;
        size_t fingers;
        // Buttons 0, 1 and 2 held after the frame.
        bool held[3];
    };
    // In the second case two fingers press buttons 0 and 1. One lifts while the simulation is off,
    // which changes nothing; once it is back on with one finger, button 1 goes up and button 0
    // stays until the last finger lifts. In the third case nothing was pressed while off, so there
    // is nothing to release.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "lifted while off", { { true, 1, { true } }, { false, 0, { true } }, { true, 0, {} } } },
        { "one of two lifted while off",
          { { true, 2, { true, true } }, { false, 1, { true, true } }, { true, 1, { true } }, { true, 0, {} } } },
        { "pressed while off", { { false, 2, {} }, { true, 0, {} }, { true, 1, { true } }, { true, 0, {} } } },
        { "three lifted while off",
          { { true, 3, { true, true, true } }, { false, 0, { true, true, true } }, { true, 0, {} } } },
    };
    for (const auto& c : cases)
    {
        // The emulation's memory and the input's held buttons are reset together, or a case would
        // inherit half of the last one's state.
        emulation = MouseEmulation();
        input.ResetInputAxes();
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const Step& step = c.steps[s];
            input.SetSimulateMouseWithTouches(step.simulate);
            std::vector<std::optional<Touch>> touches;
            for (size_t f = 0; f < step.fingers; ++f)
                touches.push_back(At(100.0f + 10.0f * static_cast<float>(f), 100.0f));
            Frame(touches);
            for (int32_t b = 0; b < 3; ++b)
                EXPECT_EQ(input.GetMouseButton(b), step.held[b]) << c.name << ", step " << s << ", button " << b;
        }
    }
}

// The player's own emulation: a finger still down when the player stopped is
// no finger of the next player, whose first touch presses and does not move.
TEST(MouseFromTouchesOfThePlayer, AStoppedPlayersFingerIsNotTheNextOnes)
{
    FakeTouchScreen screen;
    std::vector<InputEvent> events;
    Vector2f delta;
    // The player's emulation takes no InputManager argument, so the manager is put in the context
    // for the call and removed after it. That leaves no pointer behind when the stopped player's
    // manager is destroyed.
    const auto frame = [&](InputManager& input, std::vector<std::optional<Touch>> touches) {
        SetManagerInContext(ManagerContext::kInputManager, &input);
        screen.Set(std::move(touches));
        EmulateMouseWithTouches(0, screen);
        delta = input.GetMouseDelta();
        events.clear();
        InputEvent event;
        while (GetGUIEventManager().PopEvent(event))
            events.push_back(event);
        input.EndFrame();
        SetManagerInContext(ManagerContext::kInputManager, nullptr);
    };
    {
        InputManager stopped{ MemLabelId::Default };
        frame(stopped, { At(100, 100) });
        ASSERT_EQ(events.size(), 1u);
        // The finger at (100, 100) never lifts, so this call has to make the emulation forget it.
        // Otherwise the next player's touch at (300, 200) would look like a drag by (200, 100).
        CleanupPlayerLoop();
    }
    InputManager next{ MemLabelId::Default };
    frame(next, { At(300, 200) });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseDown);
    EXPECT_EQ(delta.x, 0.0f) << "the touch jumps, it does not move";
    EXPECT_EQ(delta.y, 0.0f);
    frame(next, {});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, InputEvent::kMouseUp);
    // The emulation outlives this test, so it is reset once more for whatever runs next.
    CleanupPlayerLoop();
}
