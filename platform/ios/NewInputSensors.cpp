/*
 * Runs the accelerometer, gyroscope and device-motion sensors as input devices on top of one
 * shared motion manager. Constructors register the ids and prepare state events that are reused
 * for every sample. DeviceCommand turns the back end's commands into the virtual start, stop and
 * interval calls, and once started, handlers on the main queue fill the prepared events and queue
 * them. Destructors remove the ids and stop the updates, while a shared alive flag silences
 * handlers that still run afterwards.
 */
#include "platform/ios/NewInputSensors.h"

#include <cstring>

#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/foundation/NSOperationQueue.h"

namespace iphone::NewInput
{
namespace
{
// A template because acceleration and rotation rate are different types with the same x, y and z;
// the doubles are narrowed to the floats of the event.
template<class Vector>
void SetState(VectorStateEvent& event, const Vector& value, double timestamp)
{
    event.header.time = ConvertEventTime(timestamp);
    event.x = float(value.x);
    event.y = float(value.y);
    event.z = float(value.z);
}

void Queue(InputEventHeader& header)
{
    GetNativeInputBackend().QueueInputEvent(&header);
}

void Remove(const InputEventHeader& header)
{
    GetNativeInputBackend().RemoveInputDevice(header.deviceId, -1.0);
}
}  // namespace

SensorDevice::SensorDevice(std::shared_ptr<CMMotionManager> manager) : m_Manager(std::move(manager)) {}

// Runs after the derived destructor has stopped the updates. Each handler holds its own reference
// to the flag, so it can still be read once the device is freed.
SensorDevice::~SensorDevice()
{
    *m_Alive = false;
}

// Buffers must have exactly the expected size: one byte for the enabled state, four for a
// frequency. A refused command changes neither the buffer nor the sensor.
int64_t SensorDevice::DeviceCommand(uint32_t command, void* buffer, int32_t bufferSize)
{
    switch (command)
    {
    case kCommandEnable: Start(); return 1;
    case kCommandDisable: Stop(); return 1;
    case kCommandQueryEnabled:
        if (buffer == nullptr || bufferSize != 1)
            return -1;
        *static_cast<uint8_t*>(buffer) = IsActive() ? 1 : 0;
        return 1;
    case kCommandQuerySamplingFrequency:
    {
        if (buffer == nullptr || bufferSize != 4)
            return -1;
        // Commands speak in hertz, the motion manager in seconds between samples: an interval of
        // 0.02 is answered as 50.
        const float frequency = float(1.0 / GetInterval());
        std::memcpy(buffer, &frequency, sizeof(frequency));
        return 1;
    }
    case kCommandSetSamplingFrequency:
    {
        if (buffer == nullptr || bufferSize != 4)
            return -1;
        float frequency = 0;
        // Copied bytewise because the buffer need not be aligned for a float.
        std::memcpy(&frequency, buffer, sizeof(frequency));
        // No interval answers a frequency of zero or less.
        if (!(frequency > 0))
            return -1;
        // A frequency of 100 sets an interval of 0.01 s. NaN has already been refused, as it fails
        // the comparison above.
        SetInterval(1.0 / frequency);
        return 1;
    }
    default: return -1;
    }
}

AccelerometerDevice::AccelerometerDevice(std::shared_ptr<CMMotionManager> manager) : SensorDevice(std::move(manager))
{
    // The id given at registration is written into the header once; samples then change only the
    // time and the values.
    m_Event = MakeStateEvent<VectorStateEvent>(ReportNewInputDevice("Accelerometer", "", this), kAccelerometerStateFormat);
}

AccelerometerDevice::~AccelerometerDevice()
{
    Remove(m_Event.header);
    m_Manager->stopAccelerometerUpdates();
}

void AccelerometerDevice::Start()
{
    m_Manager->startAccelerometerUpdatesToQueue(
        NSOperationQueue::mainQueue(), [this, alive = m_Alive](std::shared_ptr<CMAccelerometerData> data, NSErrorPtr) {
            // The flag has to be tested before anything else, since m_Event belongs to the device
            // and is gone when the flag is false. Samples without data are skipped.
            if (!*alive || data == nullptr)
                return;
            SetState(m_Event, data->acceleration, data->timestamp);
            Queue(m_Event.header);
        });
}

void AccelerometerDevice::Stop() { m_Manager->stopAccelerometerUpdates(); }
bool AccelerometerDevice::IsActive() const { return m_Manager->isAccelerometerActive(); }
double AccelerometerDevice::GetInterval() const { return m_Manager->accelerometerUpdateInterval(); }
void AccelerometerDevice::SetInterval(double seconds) { m_Manager->setAccelerometerUpdateInterval(seconds); }

GyroscopeDevice::GyroscopeDevice(std::shared_ptr<CMMotionManager> manager) : SensorDevice(std::move(manager))
{
    m_Event = MakeStateEvent<VectorStateEvent>(ReportNewInputDevice("Gyroscope", "", this), kGyroscopeStateFormat);
}

// Removing the id before stopping leaves no late sample behind, because handlers run on the main
// queue and find the flag cleared by then.
GyroscopeDevice::~GyroscopeDevice()
{
    Remove(m_Event.header);
    m_Manager->stopGyroUpdates();
}

void GyroscopeDevice::Start()
{
    m_Manager->startGyroUpdatesToQueue(NSOperationQueue::mainQueue(),
                                       [this, alive = m_Alive](std::shared_ptr<CMGyroData> data, NSErrorPtr) {
                                           // Same order as for the accelerometer: the captured
                                           // flag first, as this may dangle.
                                           if (!*alive || data == nullptr)
                                               return;
                                           SetState(m_Event, data->rotationRate, data->timestamp);
                                           Queue(m_Event.header);
                                       });
}

void GyroscopeDevice::Stop() { m_Manager->stopGyroUpdates(); }
bool GyroscopeDevice::IsActive() const { return m_Manager->isGyroActive(); }
double GyroscopeDevice::GetInterval() const { return m_Manager->gyroUpdateInterval(); }
void GyroscopeDevice::SetInterval(double seconds) { m_Manager->setGyroUpdateInterval(seconds); }

// Three ids share this one object as their callbacks, so enabling, disabling or pacing any of them
// acts on all three.
MotionDevice::MotionDevice(std::shared_ptr<CMMotionManager> manager) : SensorDevice(std::move(manager))
{
    m_Gravity = MakeStateEvent<VectorStateEvent>(ReportNewInputDevice("Gravity", "", this), kGravityStateFormat);
    m_Attitude = MakeStateEvent<QuaternionStateEvent>(ReportNewInputDevice("Attitude", "", this), kAttitudeStateFormat);
    m_LinearAcceleration = MakeStateEvent<VectorStateEvent>(ReportNewInputDevice("LinearAcceleration", "", this),
                                                            kLinearAccelerationStateFormat);
}

MotionDevice::~MotionDevice()
{
    Remove(m_Gravity.header);
    Remove(m_Attitude.header);
    Remove(m_LinearAcceleration.header);
    m_Manager->stopDeviceMotionUpdates();
}

// Each motion sample becomes three events. Linear acceleration is filled first because the other
// two take over its converted time.
void MotionDevice::Start()
{
    m_Manager->startDeviceMotionUpdatesToQueue(
        NSOperationQueue::mainQueue(), [this, alive = m_Alive](std::shared_ptr<CMDeviceMotion> motion, NSErrorPtr) {
            if (!*alive || motion == nullptr)
                return;
            SetState(m_LinearAcceleration, motion->userAcceleration, motion->timestamp);
            // A sample without an attitude still goes out, with a default-constructed quaternion
            // in its place.
            const CMQuaternion q = motion->attitude ? motion->attitude->quaternion() : CMQuaternion();
            m_Attitude.header.time = m_LinearAcceleration.header.time;
            m_Attitude.x = float(q.x);
            m_Attitude.y = float(q.y);
            m_Attitude.z = float(q.z);
            m_Attitude.w = float(q.w);
            SetState(m_Gravity, motion->gravity, motion->timestamp);
            // One sample, one time: converting the timestamp again reads the clocks again.
            m_Gravity.header.time = m_LinearAcceleration.header.time;
            // Queued only after all three are filled, so they go out together with equal times.
            Queue(m_LinearAcceleration.header);
            Queue(m_Attitude.header);
            Queue(m_Gravity.header);
        });
}

void MotionDevice::Stop() { m_Manager->stopDeviceMotionUpdates(); }
bool MotionDevice::IsActive() const { return m_Manager->isDeviceMotionActive(); }
// One interval serves gravity, attitude and linear acceleration, so a frequency set through one is
// read back through the others.
double MotionDevice::GetInterval() const { return m_Manager->deviceMotionUpdateInterval(); }
void MotionDevice::SetInterval(double seconds) { m_Manager->setDeviceMotionUpdateInterval(seconds); }
}  // namespace iphone::NewInput
