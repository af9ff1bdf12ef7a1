#pragma once

#include <cmath>
#include <limits>

// A wait scripts hand the delayed calls. NaN never comes due; handed on as it
// is, it would sit unordered among the due times and hold back every call
// scheduled after it, so it goes on as infinity, which waits as long in order.
inline float DelayedCallSeconds(float seconds)
{
    return std::isnan(seconds) ? std::numeric_limits<float>::infinity() : seconds;
}
