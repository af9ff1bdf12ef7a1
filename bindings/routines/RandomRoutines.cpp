/*
 * Turns an xorshift128 state into integers, unit floats and rotations. The random values come from
 * RandomNextDraw, which advances the caller's state in place, so the number and order of draws
 * decide what later calls return.
 */
#include "bindings/routines/RandomRoutines.h"

#include <bit>
#include <cmath>

#include "core/utilities/RandomState.h"

namespace
{
// The float nearest to 1 / 8388607, so that the largest 23-bit value maps to 1.
const float kUnitScale = std::bit_cast<float>(0x34000001u);
constexpr float kTwoPi = 6.2831855f;

// q and -q stand for the same rotation, so flipping all four signs changes only the
// representation.
Quaternionf WithPositiveW(Quaternionf q)
{
    return q.w < 0.0f ? Quaternionf(-q.x, -q.y, -q.z, -q.w) : q;
}
}

uint32_t RandomNextDraw(RandomState& state)
{
    // Taken before the words shift down, since the next line overwrites x.
    const uint32_t t = state.x ^ (state.x << 11);
    state.x = state.y;
    state.y = state.z;
    state.z = state.w;
    state.w = state.w ^ (state.w >> 19) ^ t ^ (t >> 8);
    return state.w;
}

float RandomUnitValue(uint32_t draw)
{
    // 23 bits fit a float's significand, so the conversion is exact before scaling.
    return static_cast<float>(draw & 0x7FFFFFu) * kUnitScale;
}

int32_t RandomRangeInt(RandomState& state, int32_t min, int32_t max)
{
    if (min == max)
        return min;
    const uint32_t draw = RandomNextDraw(state);
    // Unsigned arithmetic keeps the full int32 span from overflowing. With min -2, max 3 and a
    // draw of 7, the span is 5, the remainder 2 and the result 0.
    if (min < max)
        return static_cast<int32_t>(static_cast<uint32_t>(min) + draw % (static_cast<uint32_t>(max) - static_cast<uint32_t>(min)));
    // The mirrored case counts down from min: with min 3, max -2 and a draw of 7 the result is 1.
    return static_cast<int32_t>(static_cast<uint32_t>(min) - draw % (static_cast<uint32_t>(min) - static_cast<uint32_t>(max)));
}

Quaternionf RandomRotation(RandomState& state)
{
    float v[4];
    for (float& component : v)
        component = 1.0f - 2.0f * RandomUnitValue(RandomNextDraw(state));
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // Keeps the division below away from a zero length.
    if (length < 1e-5f)
        return Quaternionf();
    return WithPositiveW(Quaternionf(v[0] / length, v[1] / length, v[2] / length, v[3] / length));
}

Quaternionf RandomRotationUniform(RandomState& state)
{
    // s lies in [0, 1], so both roots are real; their squares add up to 1, which makes the
    // quaternion unit length without a division.
    const float s = 1.0f - RandomUnitValue(RandomNextDraw(state));
    const float a1 = kTwoPi * (1.0f - RandomUnitValue(RandomNextDraw(state)));
    const float a2 = kTwoPi * (1.0f - RandomUnitValue(RandomNextDraw(state)));
    const float outer = std::sqrt(1.0f - s);
    const float inner = std::sqrt(s);
    return WithPositiveW(Quaternionf(outer * std::sin(a1), outer * std::cos(a1), inner * std::sin(a2), inner * std::cos(a2)));
}
