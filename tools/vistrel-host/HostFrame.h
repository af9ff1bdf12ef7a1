#pragma once
// A copy of one frame the engine delivered: tightly packed BGRA rows.

#include <cstdint>
#include <vector>

struct HostFrame
{
    int view = 0;
    // 1 for the view's first frame.
    long number = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};
