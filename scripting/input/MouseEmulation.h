#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/Vector3f.h"

class InputManager;
struct InputEvent;

struct Touch
{
    enum Phase : int32_t
    {
        kCancelled = 4,
    };
    enum Type : int32_t
    {
        // Such touches never move the mouse.
        kIndirect = 1,
    };

    // Screen pixels, origin bottom left.
    Vector2f position;
    int32_t tapCount = 0;
    int32_t phase = 0;
    int32_t type = 0;
};

// The platform's touch screen as the mouse emulation reads it.
class TouchScreen
{
public:
    virtual ~TouchScreen() = default;
    virtual size_t CountActiveTouches() const = 0;
    // Touch slots, some of which may be empty.
    virtual size_t GetTouchCount() const = 0;
    virtual bool GetTouch(size_t slot, Touch& touch) const = 0;
    virtual float GetScreenHeight() const = 0;
};

// Turns the touches into the input manager's mouse buttons, position and
// movement, and posts the matching mouse events to the GUI event queue. The
// state carries from one frame to the next. Main thread only.
class MouseEmulation
{
public:
    // Once per frame, before the player loop.
    void EmulateMouseWithTouches(int32_t display, InputManager& input, const TouchScreen& touches);

    static constexpr float kOffScreen = 1073741824.0f;

private:
    void SendEmulatedMouseEvents(int32_t display, const bool buttons[3], const InputManager& input, const TouchScreen& touches);
    void SendMouseButtonEvent(int32_t display, int32_t button, bool pressed, const InputManager& input, const TouchScreen& touches);
    static void InitMouseEvent(int32_t display, InputEvent& event, const InputManager& input, const TouchScreen& touches);

    size_t m_PreviousTouchCount = 0;
    Vector2f m_LastMousePosition;
    int32_t m_PreviousUsedTouches = 0;
    bool m_LastButtonDown[2] = {};
};

// The player's emulation state, for the platform layer's frame.
void EmulateMouseWithTouches(int32_t display, const TouchScreen& touches);
// The player stopped: the next one starts with no finger down and no last position.
void ResetMouseEmulation();
