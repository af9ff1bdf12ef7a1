#pragma once
// A plain cast of NaN or of a value past the int32 range is undefined: this one
// goes toward zero, holds at the range's ends and gives NaN 0.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

inline int32_t SaturatedInt32(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(
        std::clamp(value, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}
