#pragma once

#include <vector>

#include "core/math/AnimationCurve.h"

// Shared by the curve tests: keys and curves written inline.

inline Keyframe Key(float time, float value, float inSlope = 0, float outSlope = 0)
{
    Keyframe k(time, value);
    k.inSlope = inSlope;
    k.outSlope = outSlope;
    return k;
}

inline AnimationCurve Curve(std::vector<Keyframe> keys)
{
    AnimationCurve curve;
    curve.Assign(keys.data(), static_cast<int>(keys.size()));
    return curve;
}
