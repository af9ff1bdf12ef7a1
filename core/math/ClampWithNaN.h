#pragma once
// std::clamp passes NaN through; stored and script settings take a chosen
// value for it instead, so NaN never reaches the device or a loop bound.

#include <algorithm>
#include <cmath>

inline float ClampWithNaN(float value, float low, float high, float valueForNaN)
{
    return std::isnan(value) ? valueForNaN : std::clamp(value, low, high);
}
