#pragma once

#include <cstdint>

// Builtin vector indices of the time values, consecutive in shader order:
// "_Time", "_LastTime", "_SinTime", "_CosTime", "_PiTime", "zeroza_DeltaTime".
constexpr int32_t kBuiltinVectorTime = 75;
constexpr int32_t kBuiltinTimeVectorCount = 6;

struct BuiltinShaderParamValues;

// The six vectors for time `t`, delta `delta` and smoothed delta `smoothDelta`, in seconds.
void WriteTimeShaderValues(BuiltinShaderParamValues& builtins, float t, float delta, float smoothDelta);

// Writes the time vectors into the calling thread's device's builtin values
// and marks them changed. A negative `timeOverride` takes the time manager's
// time; deltas always come from the time manager (0 without one).
void SetTimeShaderValues(float timeOverride);
