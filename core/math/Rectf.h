#pragma once

// An axis-aligned rectangle: corner (x, y) and its extent.
struct Rectf
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

inline bool operator==(const Rectf& a, const Rectf& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
