#pragma once
// The motion sensors as devices of the new input system. Each registers
// itself with the back end when made and removes its ids when destroyed; the
// managed side switches a sensor on and off through device commands, and its
// samples arrive on the main queue as state events, not turned for the
// screen orientation.

#include <cstdint>
#include <memory>

#include "platform/ios/NewInputEvents.h"
#include "scripting/input/NativeInputBackend.h"

class CMMotionManager;

namespace iphone::NewInput
{
constexpr uint32_t kCommandEnable = InputEventType("ENBL");
constexpr uint32_t kCommandDisable = InputEventType("DSBL");
constexpr uint32_t kCommandQueryEnabled = InputEventType("QENB");
constexpr uint32_t kCommandQuerySamplingFrequency = InputEventType("SMPL");
constexpr uint32_t kCommandSetSamplingFrequency = InputEventType("SSPL");

// The device commands shared by the sensors; each sensor says how it starts,
// stops and paces its updates.
class SensorDevice : public InputDeviceCallbacks
{
public:
    ~SensorDevice() override;
    // 1 when handled, -1 for unknown commands and wrong buffer sizes.
    int64_t DeviceCommand(uint32_t command, void* buffer, int32_t bufferSize) final;

protected:
    explicit SensorDevice(std::shared_ptr<CMMotionManager> manager);
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    virtual double GetInterval() const = 0;
    virtual void SetInterval(double seconds) = 0;

    std::shared_ptr<CMMotionManager> m_Manager;
    // Cleared by the destructor: a sample already on the main queue then queues nothing.
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};

class AccelerometerDevice final : public SensorDevice
{
public:
    explicit AccelerometerDevice(std::shared_ptr<CMMotionManager> manager);
    ~AccelerometerDevice() override;
    int32_t GetDeviceId() const { return m_Event.header.deviceId; }

private:
    void Start() override;
    void Stop() override;
    bool IsActive() const override;
    double GetInterval() const override;
    void SetInterval(double seconds) override;

    VectorStateEvent m_Event;
};

class GyroscopeDevice final : public SensorDevice
{
public:
    explicit GyroscopeDevice(std::shared_ptr<CMMotionManager> manager);
    ~GyroscopeDevice() override;
    int32_t GetDeviceId() const { return m_Event.header.deviceId; }

private:
    void Start() override;
    void Stop() override;
    bool IsActive() const override;
    double GetInterval() const override;
    void SetInterval(double seconds) override;

    VectorStateEvent m_Event;
};

// Gravity, attitude and linear acceleration: three devices over the one
// device-motion sensor, whichever of them a command comes through.
class MotionDevice final : public SensorDevice
{
public:
    explicit MotionDevice(std::shared_ptr<CMMotionManager> manager);
    ~MotionDevice() override;
    int32_t GetGravityId() const { return m_Gravity.header.deviceId; }
    int32_t GetAttitudeId() const { return m_Attitude.header.deviceId; }
    int32_t GetLinearAccelerationId() const { return m_LinearAcceleration.header.deviceId; }

private:
    void Start() override;
    void Stop() override;
    bool IsActive() const override;
    double GetInterval() const override;
    void SetInterval(double seconds) override;

    VectorStateEvent m_Gravity;
    QuaternionStateEvent m_Attitude;
    VectorStateEvent m_LinearAcceleration;
};
}  // namespace iphone::NewInput
