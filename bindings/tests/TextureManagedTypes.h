#pragma once
// The value types of the managed core module that texture calls take and return
// arrays of (colours, atlas sizes and rectangles), declared for tests in the
// fixture's core module image.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace ZerozaEngine
{
struct Color
{
    RT_STRUCT(Color)
    float r, g, b, a;
};

struct Color32
{
    RT_STRUCT(Color32)
    uint8_t r, g, b, a;
};

struct Vector2
{
    RT_STRUCT(Vector2)
    float x, y;
};

struct Rect
{
    RT_STRUCT(Rect)
    float x, y, width, height;
};
}
