#pragma once

// The draws behind the managed Random class, on the engine's xorshift128 state.

#include <cstdint>

#include "core/math/Quaternionf.h"

struct RandomState;

// The next draw: the new w word.
uint32_t RandomNextDraw(RandomState& state);
// A draw's low 23 bits scaled into [0, 1], both ends included.
float RandomUnitValue(uint32_t draw);

// [min, max) for min < max, (max, min] for min > max, min (and no draw) when equal.
int32_t RandomRangeInt(RandomState& state, int32_t min, int32_t max);
// A unit quaternion with w >= 0 from four draws; the identity when they give (almost) zero.
Quaternionf RandomRotation(RandomState& state);
// A rotation uniform over the sphere of rotations from three draws, w >= 0.
Quaternionf RandomRotationUniform(RandomState& state);
