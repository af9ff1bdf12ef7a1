#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/String.h"

// An immediate-mode GUI input event.
struct InputEvent
{
    enum Type : int32_t
    {
        kMouseDown = 0,
        kMouseUp = 1,
        kMouseMove = 2,
        kMouseDrag = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kIgnore = 11,
    };

    enum Modifiers : int32_t
    {
        kShift = 1,
        kControl = 2,
        kAlt = 4,
        kCommand = 8,
    };

    int32_t type = kIgnore;
    // Screen pixels, y measured from the top.
    Vector2f mousePosition;
    Vector2f delta;
    int32_t button = 0;
    int32_t modifiers = 0;
    float pressure = 0.0f;
    int32_t clickCount = 0;
    uint16_t character = 0;
    int32_t keyCode = 0;
    int32_t displayIndex = 0;
    core::string commandName{ MemLabelId::String };
};

// A fresh event for a display: type ignore, everything else empty.
void EventObjectInit(InputEvent& event, int32_t displayIndex);
