/*
 * Runs the gyroscope, device motion and accelerometer through one motion manager and keeps the
 * last polled values for readers. An atomic flag records whether the sensors are wanted;
 * StartMotionSensors does nothing until it is set. The poll functions copy the manager's latest
 * data, turn it to match the content's orientation and store it. Acceleration is also kept as a
 * list of events, under its own lock.
 */
#include "platform/ios/MotionSensors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "objects/settings/PlayerSettings.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/PlayerSettingsAccess.h"
#include "platform/ios/TouchInput.h"
#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSThread.h"

namespace
{
// In seconds, so at most about sixty updates a second.
constexpr float kMinUpdateInterval = 0.016666668f;
constexpr float kMaxUpdateInterval = 1.0f;
constexpr size_t kMaxAccelerationEvents = 120;
constexpr float kHalfSqrt2 = 0.70710677f;

// The wish, not the hardware state, which IsGyroEnabled reports. Atomic because SetGyroEnabled can
// be called off the main thread.
std::atomic<bool> s_GyroEnabled{false};
std::shared_ptr<CMMotionManager> s_Manager;
NSOperationQueuePtr s_Queue;
// Stays 0 until SetGyroUpdateInterval stores a value; the limits apply only to values set there.
float s_UpdateInterval = 0;
// On from the start: scripts see the axes turned with the content unless they opt out.
bool s_CompensateSensors = true;

Vector3f s_RotationRate;
Vector3f s_RotationRateUnbiased;
Vector3f s_Gravity;
Vector3f s_UserAcceleration;
Quaternionf s_Attitude;

// Guards the acceleration values below, not the gyroscope and motion values above.
std::mutex s_AccelerationLock;
std::vector<AccelerationEvent> s_AccelerationHistory;
Vector3f s_CurrentAcceleration;
// Negative until the first sample, which therefore gets a delta of 0.
double s_LastAccelerationTimestamp = -1;
uint32_t s_LastPushFrame = 0;

// Sensor axes follow the device; the content may be turned against it.
Vector3f Compensate(const Vector3f& v)
{
    return s_CompensateSensors ? CompensateSensorVector(v, GetMainViewContentOrientation()) : v;
}

Quaternionf Compensate(const Quaternionf& q)
{
    return s_CompensateSensors ? CompensateSensorAttitude(q, GetMainViewContentOrientation()) : q;
}

template<class Triple>
Vector3f ToVector(const Triple& value)
{
    return {float(value.x), float(value.y), float(value.z)};
}

// Leaves the accelerometer running; only StopMotionSensors stops that.
void StopGyroAndDeviceMotion()
{
    if (s_Manager == nullptr)
        return;
    s_Manager->stopGyroUpdates();
    s_Manager->stopDeviceMotionUpdates();
}

// The flag must already hold the new value, because StartMotionSensors reads it and not this
// argument.
void ApplyGyroEnabled(bool enabled)
{
    StopGyroAndDeviceMotion();
    if (enabled)
        StartMotionSensors();
}

void PushAcceleration(const Vector3f& acceleration, double timestamp)
{
    std::lock_guard lock(s_AccelerationLock);
    const uint32_t frame = GetPlatformInputFrameCounter();
    // The list holds the events of one input frame. The first push in a new frame clears it, so
    // until then the previous events remain readable.
    if (frame != s_LastPushFrame)
        s_AccelerationHistory.clear();
    if (s_AccelerationHistory.size() < kMaxAccelerationEvents)
    {
        // Subtracted as doubles and only then narrowed, which keeps small steps exact for large
        // timestamps: 10.00 then 10.02 gives 0.02.
        const float delta = s_LastAccelerationTimestamp > 0 ? float(timestamp - s_LastAccelerationTimestamp) : 0.0f;
        s_AccelerationHistory.push_back({acceleration.x, acceleration.y, acceleration.z, delta});
    }
    // Done even when the list is full, so the current value stays fresh and the next delta counts
    // from this sample.
    s_CurrentAcceleration = acceleration;
    s_LastAccelerationTimestamp = timestamp;
    s_LastPushFrame = frame;
}
}  // namespace

// Orientation 2 is a half turn about z; 3 and 4 are opposite quarter turns. For 3, (1, 0, 0)
// becomes (0, 1, 0). Other values leave the vector alone, and z never changes.
Vector3f CompensateSensorVector(const Vector3f& v, int32_t orientation)
{
    switch (orientation)
    {
    case 2: return {-v.x, -v.y, v.z};
    case 3: return {-v.y, v.x, v.z};
    case 4: return {v.y, -v.x, v.z};
    default: return v;
    }
}

// Multiplies on the right by a turn about z, with components in x, y, z, w order. A quaternion and
// its negative are the same rotation, so case 3 turns by -90 degrees and case 4 by +90.
Quaternionf CompensateSensorAttitude(const Quaternionf& q, int32_t orientation)
{
    switch (orientation)
    {
    case 2: return q * Quaternionf(0, 0, 1, 0);
    case 3: return q * Quaternionf(0, 0, kHalfSqrt2, -kHalfSqrt2);
    case 4: return q * Quaternionf(0, 0, -kHalfSqrt2, -kHalfSqrt2);
    default: return q;
    }
}

void SetGyroEnabled(bool enabled)
{
    // The exchange sets the flag and reads the old value in one step, so repeating the current
    // setting does no work.
    if (s_GyroEnabled.exchange(enabled) == enabled)
        return;
    if (NSThread::isMainThread())
        ApplyGyroEnabled(enabled);
    else
        // Carried out later: a switch made meanwhile on the main thread must not be undone.
        dispatch_async(dispatch_get_main_queue(), [] { ApplyGyroEnabled(s_GyroEnabled.load()); });
}

bool GetGyroEnabledFlag()
{
    return s_GyroEnabled.load();
}

// Clears the flag only. Polling then stops and nothing can start, but the manager keeps running
// until it is stopped separately.
void DisableMotionSensors()
{
    s_GyroEnabled.store(false);
}

// Can be called again while running: sensors already active are skipped.
void StartMotionSensors()
{
    if (!s_GyroEnabled.load())
        return;
    if (s_Queue == nullptr)
        s_Queue = std::make_shared<NSOperationQueue>();
    const bool created = s_Manager == nullptr;
    if (created)
        s_Manager = std::make_shared<CMMotionManager>();
    if (!s_Manager->isGyroActive() && s_Manager->isGyroAvailable())
    {
        s_Manager->startGyroUpdates();
        s_Manager->setGyroUpdateInterval(s_UpdateInterval);
    }
    if (!s_Manager->isDeviceMotionActive() && s_Manager->isDeviceMotionAvailable())
    {
        s_Manager->startDeviceMotionUpdates();
        s_Manager->setDeviceMotionUpdateInterval(s_UpdateInterval);
    }
    const int32_t frequency = GetAccelerometerFrequency();
    // Started only with a new manager, since switching the gyroscope off leaves the accelerometer
    // on. Requiring at least 1 also rules out a division by zero.
    if (created && s_Manager->isAccelerometerAvailable() && frequency >= 1)
    {
        s_Manager->setAccelerometerUpdateInterval(1.0 / frequency);
        s_Manager->startAccelerometerUpdates();
    }
}

void StopMotionSensors()
{
    if (s_Manager != nullptr)
    {
        StopGyroAndDeviceMotion();
        s_Manager->stopAccelerometerUpdates();
    }
    // Dropping the manager makes the next start build a new one, which is what brings the
    // accelerometer back. The flag and the interval are kept.
    s_Manager = nullptr;
    s_Queue = nullptr;
}

void SetGyroUpdateInterval(double seconds)
{
    // A clamp passes NaN through unchanged; the interval set before stays instead.
    if (std::isnan(seconds))
        return;
    // 0.001 becomes about 0.0167 and 5 becomes 1. The value is stored even without a manager, and
    // StartMotionSensors applies it later.
    s_UpdateInterval = std::clamp(float(seconds), kMinUpdateInterval, kMaxUpdateInterval);
    if (s_Manager == nullptr)
        return;
    s_Manager->setGyroUpdateInterval(s_UpdateInterval);
    s_Manager->setDeviceMotionUpdateInterval(s_UpdateInterval);
}

double GetGyroUpdateInterval()
{
    return s_UpdateInterval;
}

bool IsGyroEnabled()
{
    return s_Manager != nullptr && s_Manager->isGyroAvailable() && s_Manager->isGyroActive();
}

bool IsGyroAvailable()
{
    return s_Manager != nullptr && s_Manager->isGyroAvailable();
}

// Does not change the flag, so passing true starts the sensors only if SetGyroEnabled has already
// set it.
void SetGyroUpdatesFromScript(bool enabled)
{
    // Only 0 and 2 run the legacy input; a damaged value switches nothing.
    if (!IsLegacyInputActive())
        return;
    if (enabled)
        StartMotionSensors();
    else
        StopGyroAndDeviceMotion();
}

void PollGyroscope()
{
    // While the flag is off the last values stay as they were. With it on, a missing reading
    // stores zero vectors instead.
    if (!s_GyroEnabled.load())
        return;
    const std::shared_ptr<CMGyroData> gyro = s_Manager ? s_Manager->gyroData() : nullptr;
    const std::shared_ptr<CMDeviceMotion> motion = s_Manager ? s_Manager->deviceMotion() : nullptr;
    s_RotationRate = Compensate(gyro ? ToVector(gyro->rotationRate) : Vector3f());
    s_RotationRateUnbiased = Compensate(motion ? ToVector(motion->rotationRate) : Vector3f());
    s_UserAcceleration = Compensate(motion ? ToVector(motion->userAcceleration) : Vector3f());
    s_Gravity = Compensate(motion ? ToVector(motion->gravity) : Vector3f());
    const CMQuaternion attitude = motion && motion->attitude ? motion->attitude->quaternion() : CMQuaternion();
    s_Attitude = Compensate(Quaternionf(float(attitude.x), float(attitude.y), float(attitude.z), float(attitude.w)));
}

void PollAccelerometer()
{
    if (s_Manager == nullptr || !s_GyroEnabled.load())
        return;
    const std::shared_ptr<CMAccelerometerData> data = s_Manager->accelerometerData();
    if (data == nullptr)
        return;
    PushAcceleration(Compensate(ToVector(data->acceleration)), data->timestamp);
}

// These return what the last PollGyroscope stored, already turned, and take no lock.
Vector3f GetGyroRotationRate() { return s_RotationRate; }
Vector3f GetGyroRotationRateUnbiased() { return s_RotationRateUnbiased; }
Vector3f GetGravity() { return s_Gravity; }
Vector3f GetUserAcceleration() { return s_UserAcceleration; }
Quaternionf GetAttitude() { return s_Attitude; }

Vector3f GetCurrentAcceleration()
{
    std::lock_guard lock(s_AccelerationLock);
    return s_CurrentAcceleration;
}

int32_t GetAccelerationEventCount()
{
    std::lock_guard lock(s_AccelerationLock);
    return int32_t(s_AccelerationHistory.size());
}

// Copies the event out under the lock. An index out of range returns false and leaves `event`
// untouched.
bool GetAccelerationEvent(int32_t index, AccelerationEvent& event)
{
    std::lock_guard lock(s_AccelerationLock);
    if (index < 0 || size_t(index) >= s_AccelerationHistory.size())
        return false;
    event = s_AccelerationHistory[size_t(index)];
    return true;
}

bool GetCompensateSensors() { return s_CompensateSensors; }
// Takes effect at the next poll; values already stored are not turned again.
void SetCompensateSensors(bool compensate) { s_CompensateSensors = compensate; }

// The last timestamp is kept, so the next event's delta spans the time since the sample before the
// clearing.
void ClearAccelerationHistory()
{
    std::lock_guard lock(s_AccelerationLock);
    s_AccelerationHistory.clear();
    s_CurrentAcceleration = Vector3f();
}
