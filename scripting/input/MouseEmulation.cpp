#include "scripting/input/MouseEmulation.h"

#include <cfloat>

#include "scripting/input/InputManager.h"
#include "scripting/playerloop/GUIEventManager.h"

namespace
{
    int32_t ModifierBits(const InputManager& input)
    {
        struct Modifier { int32_t right; int32_t left; int32_t bit; };
        constexpr Modifier kModifiers[] = {
            { 305, 306, InputEvent::kControl },
            { 303, 304, InputEvent::kShift },
            { 307, 308, InputEvent::kAlt },
            { 309, 310, InputEvent::kCommand },
        };
        int32_t bits = 0;
        for (const Modifier& modifier : kModifiers)
        {
            if (input.IsKeyHeldOrDown(modifier.right) || input.IsKeyHeldOrDown(modifier.left))
                bits |= modifier.bit;
        }
        return bits;
    }
}

void MouseEmulation::EmulateMouseWithTouches(int32_t display, InputManager& input, const TouchScreen& touches)
{
    const size_t active = touches.CountActiveTouches();
    bool buttons[3];
    for (size_t i = 0; i < 3; ++i)
    {
        buttons[i] = i < active;
        if (!input.GetSimulateMouseWithTouches())
            continue;
        if (i < active)
            input.SetKeyState(kMouseButtonKeyCode + static_cast<int32_t>(i), true);
        else if (i < m_PreviousTouchCount)
            input.SetKeyState(kMouseButtonKeyCode + static_cast<int32_t>(i), false);
    }
    // The buttons this emulation holds down: with the simulation off it neither
    // presses nor releases them, so once it is back it still releases those pressed before.
    if (input.GetSimulateMouseWithTouches())
        m_PreviousTouchCount = active;

    Vector2f sum;
    int32_t used = 0;
    bool cancelled = false;
    for (size_t slot = 0; slot < touches.GetTouchCount(); ++slot)
    {
        Touch touch;
        if (!touches.GetTouch(slot, touch))
            continue;
        if (touch.phase == Touch::kCancelled)
        {
            cancelled = true;
        }
        else if (touch.type != Touch::kIndirect)
        {
            sum.x += touch.position.x;
            sum.y += touch.position.y;
            ++used;
        }
    }

    if (used > 0)
    {
        const float scale = 1.0f / static_cast<float>(used);
        const Vector2f average(sum.x * scale, sum.y * scale);
        input.SetMousePosition(average);
        const bool continues = m_PreviousUsedTouches > 0 && m_LastMousePosition.x != kOffScreen;
        input.SetMouseDelta(continues ? Vector2f(average.x - m_LastMousePosition.x, average.y - m_LastMousePosition.y) : Vector2f());
        input.SetScrollDelta(Vector2f());
        m_LastMousePosition = average;
    }
    else if (cancelled)
    {
        m_LastMousePosition = Vector2f(kOffScreen, kOffScreen);
        input.SetMousePosition(m_LastMousePosition);
        input.SetMouseDelta(Vector2f());
        input.SetScrollDelta(Vector2f());
    }

    m_PreviousUsedTouches = used;
    SendEmulatedMouseEvents(display, buttons, input, touches);
}

void MouseEmulation::SendEmulatedMouseEvents(int32_t display, const bool buttons[3], const InputManager& input,
                                             const TouchScreen& touches)
{
    const Vector2f mouse = input.GetMouseDelta();
    const Vector2f scroll = input.GetScrollDelta();
    const float movement = mouse.x * mouse.x + mouse.y * mouse.y + scroll.x * scroll.x + scroll.y * scroll.y;
    if (movement > 0.000001f)
    {
        InputEvent event;
        InitMouseEvent(display, event, input, touches);
        event.type = InputEvent::kMouseMove;
        event.button = 0;
        if (buttons[0] && m_LastButtonDown[0])
            event.type = InputEvent::kMouseDrag;
        if (buttons[1] && m_LastButtonDown[1])
        {
            event.type = InputEvent::kMouseDrag;
            event.button = 1;
        }
        event.modifiers = ModifierBits(input);
        GetGUIEventManager().QueueEvent(event);
    }

    // The third button drives key states only.
    for (int32_t b = 0; b < 2; ++b)
    {
        if (buttons[b] == m_LastButtonDown[b])
            continue;
        SendMouseButtonEvent(display, b, buttons[b], input, touches);
        m_LastButtonDown[b] = buttons[b];
    }
}

void MouseEmulation::SendMouseButtonEvent(int32_t display, int32_t button, bool pressed, const InputManager& input,
                                          const TouchScreen& touches)
{
    InputEvent event;
    InitMouseEvent(display, event, input, touches);
    event.button = button;
    event.type = pressed ? InputEvent::kMouseDown : InputEvent::kMouseUp;
    GetGUIEventManager().QueueEvent(event);
    if (pressed)
        return;

    // Every release is followed by one far outside the screen.
    InputEvent outside;
    EventObjectInit(outside, display);
    outside.type = InputEvent::kMouseUp;
    outside.mousePosition = Vector2f(FLT_MAX, FLT_MAX);
    GetGUIEventManager().QueueEvent(outside);
}

void MouseEmulation::InitMouseEvent(int32_t display, InputEvent& event, const InputManager& input, const TouchScreen& touches)
{
    EventObjectInit(event, display);
    const Vector2f position = input.GetMousePosition();
    event.mousePosition = Vector2f(position.x, touches.GetScreenHeight() - position.y);
    event.delta = input.GetMouseDelta();
    event.pressure = 1.0f;
    event.clickCount = 1;
    // Every slot: an empty one or a cancelled touch may come before the tapping finger.
    for (size_t slot = 0; slot < touches.GetTouchCount(); ++slot)
    {
        Touch touch;
        if (touches.GetTouch(slot, touch) && touch.phase != Touch::kCancelled && touch.tapCount > event.clickCount)
            event.clickCount = touch.tapCount;
    }
}

namespace
{
    MouseEmulation s_Emulation;
}

void EmulateMouseWithTouches(int32_t display, const TouchScreen& touches)
{
    if (InputManager* input = GetInputManagerPtr())
        s_Emulation.EmulateMouseWithTouches(display, *input, touches);
}

void ResetMouseEmulation()
{
    s_Emulation = MouseEmulation();
}
