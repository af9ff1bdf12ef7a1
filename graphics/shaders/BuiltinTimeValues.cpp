/*
 * Computes the six time vectors that shaders read and stores them in the device's builtin values.
 * SetTimeShaderValues picks the time and the deltas, and WriteTimeShaderValues does the arithmetic
 * and marks the values as changed.
 */
#include "graphics/shaders/BuiltinTimeValues.h"

#include <algorithm>
#include <cmath>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    constexpr float kPi = 3.1415927f;
    // Shaders divide by the deltas; keep them away from 0 and from huge hitches.
    constexpr float kMinimumDelta = 0.005f;
    // Together with the minimum this keeps the reciprocals between 5 and 200.
    constexpr float kMaximumDelta = 0.2f;

    // A time of 10 gives 0.5, 10, 20 and 30.
    Vector4f TimeVector(float t) { return Vector4f(t / 20.0f, t, 2.0f * t, 3.0f * t); }
}

void WriteTimeShaderValues(BuiltinShaderParamValues& builtins, float t, float delta, float smoothDelta)
{
    const float clampedDelta = std::clamp(delta, kMinimumDelta, kMaximumDelta);
    const float clampedSmooth = std::clamp(smoothDelta, kMinimumDelta, kMaximumDelta);
    Vector4f* values = &builtins.vectors[kBuiltinVectorTime];
    values[0] = TimeVector(t);
    // Uses the raw delta, so the previous time is not shifted by the clamp.
    values[1] = TimeVector(t - delta);
    values[2] = Vector4f(std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t));
    values[3] = Vector4f(std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t));
    // Wrapping at pi keeps the values small however long the run is. A time of 1 gives 1, 2, 3 and
    // 4 - pi, about 0.858.
    values[4] = Vector4f(std::fmod(t, kPi), std::fmod(2.0f * t, kPi), std::fmod(3.0f * t, kPi), std::fmod(4.0f * t, kPi));
    // A delta of 0 is written as 0.005 with the reciprocal 200, so no division by zero occurs.
    values[5] = Vector4f(clampedDelta, 1.0f / clampedDelta, clampedSmooth, 1.0f / clampedSmooth);
    builtins.paramsDirty = true;
}

void SetTimeShaderValues(float timeOverride)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    const TimeManager* timeManager = GetTimeManagerPtr();
    const TimeRecord* active = timeManager != nullptr ? &timeManager->GetActive() : nullptr;
    // Zero counts as an override; only a negative value falls back to the time manager, and to 0
    // when there is none.
    const float t = timeOverride >= 0.0f ? timeOverride : active != nullptr ? static_cast<float>(active->time) : 0.0f;
    WriteTimeShaderValues(device->GetTransformState().builtins, t, active != nullptr ? active->delta : 0.0f,
                          active != nullptr ? active->smoothDelta : 0.0f);
}
