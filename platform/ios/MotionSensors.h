#pragma once
// The motion sensors of the legacy input API: one motion manager in pull
// mode, read once per frame. Only the product's "setCameraGyro" turns the
// sensors on (SetGyroEnabled); everything else runs on the main thread.
// Start, stop, the polls and the update interval are declared with the
// player's other periphery entry points.

#include <cstdint>

#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "platform/ios/PeripheryEntryPoints.h"

struct AccelerationEvent
{
    float x = 0, y = 0, z = 0;
    float deltaTime = 0;
};

// Any thread; off the main thread the start or stop is queued there.
void SetGyroEnabled(bool enabled);
bool GetGyroEnabledFlag();
double GetGyroUpdateInterval();
bool IsGyroEnabled();
bool IsGyroAvailable();
// The script's switch; ignored unless the legacy input runs (handling 0 or 2).
void SetGyroUpdatesFromScript(bool enabled);

Vector3f GetGyroRotationRate();
Vector3f GetGyroRotationRateUnbiased();
Vector3f GetGravity();
Vector3f GetUserAcceleration();
Quaternionf GetAttitude();
Vector3f GetCurrentAcceleration();
int32_t GetAccelerationEventCount();
bool GetAccelerationEvent(int32_t index, AccelerationEvent& event);
bool GetCompensateSensors();
void SetCompensateSensors(bool compensate);
// Sensor axes turned to the content orientation (1 portrait, 2 upside down,
// 3 and 4 the landscapes); other orientations leave them as they are.
Vector3f CompensateSensorVector(const Vector3f& v, int32_t orientation);
Quaternionf CompensateSensorAttitude(const Quaternionf& q, int32_t orientation);
// Empties the history of the samples since the last frame and zeroes the current acceleration.
void ClearAccelerationHistory();
