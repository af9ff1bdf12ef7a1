#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/ios/NewInputSensors.h"
#include "platform/ios/tests/QueuedInputEvents.h"
#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"

namespace
{
using namespace iphone::NewInput;

class TiltedDevice : public CMMotionSampleSource
{
public:
    CMMotionSample sample(double) override
    {
        CMMotionSample sample;
        sample.rotationRate = {0.1, 0.2, 0.3};
        sample.gravity = {0, -1, 0};
        sample.userAcceleration = {0.5, 0, 0};
        sample.attitude = {0, 0, 0.6, 0.8};
        return sample;
    }
};

class NewInputSensorsTest : public ::testing::Test
{
protected:
    void SetUp() override { CMMotionManager::setSampleSource(std::make_shared<TiltedDevice>()); }
    void TearDown() override { CMMotionManager::setSampleSource(nullptr); }

    // Runs the main queue until the back end holds `count` more events, or a second has passed.
    std::vector<std::vector<uint8_t>> PumpEvents(int32_t before, size_t count)
    {
        for (int i = 0; i < 100 && QueuedInputEventsFrom(before).size() < count; ++i)
            NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.01));
        return QueuedInputEventsFrom(before);
    }

    std::shared_ptr<CMMotionManager> manager = std::make_shared<CMMotionManager>();
};

TEST_F(NewInputSensorsTest, DeviceCommandsSwitchAndPaceTheSensor)
{
    AccelerometerDevice device(manager);
    uint8_t enabled = 7;
    float frequency = 50;
    const struct
    {
        uint32_t command;
        void* buffer;
        int32_t size;
        int64_t result;
    } cases[] = {
        {kCommandSetSamplingFrequency, &frequency, 4, 1},
        {kCommandQueryEnabled, &enabled, 1, 1},
        {kCommandQueryEnabled, &enabled, 4, -1},
        {kCommandQuerySamplingFrequency, &frequency, 1, -1},
        {kCommandSetSamplingFrequency, &frequency, 8, -1},
        {InputEventType("XXXX"), nullptr, 0, -1},
        // A caller's size without its buffer.
        {kCommandQueryEnabled, nullptr, 1, -1},
        {kCommandQuerySamplingFrequency, nullptr, 4, -1},
        {kCommandSetSamplingFrequency, nullptr, 4, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device.DeviceCommand(c.command, c.buffer, c.size), c.result) << std::hex << c.command << " " << c.size;
    EXPECT_EQ(enabled, 0);
    EXPECT_DOUBLE_EQ(manager->accelerometerUpdateInterval(), 1.0 / 50);
    frequency = 0;
    EXPECT_EQ(device.DeviceCommand(kCommandQuerySamplingFrequency, &frequency, 4), 1);
    EXPECT_FLOAT_EQ(frequency, 50);
    frequency = 0;
    EXPECT_EQ(device.DeviceCommand(kCommandSetSamplingFrequency, &frequency, 4), -1) << "no interval for zero";

    EXPECT_EQ(device.DeviceCommand(kCommandEnable, nullptr, 0), 1);
    device.DeviceCommand(kCommandQueryEnabled, &enabled, 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(device.DeviceCommand(kCommandDisable, nullptr, 0), 1);
    EXPECT_FALSE(manager->isAccelerometerActive());
}

TEST_F(NewInputSensorsTest, EnabledSensorsQueueTheirSamplesUnturned)
{
    GyroscopeDevice gyroscope(manager);
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    gyroscope.DeviceCommand(kCommandEnable, nullptr, 0);
    const std::vector<std::vector<uint8_t>> events = PumpEvents(before, 1);
    gyroscope.DeviceCommand(kCommandDisable, nullptr, 0);
    ASSERT_FALSE(events.empty());
    const VectorStateEvent rate = AsInputEvent<VectorStateEvent>(events[0]);
    EXPECT_EQ(rate.header.sizeInBytes, 36);
    EXPECT_EQ(rate.header.deviceId, gyroscope.GetDeviceId());
    EXPECT_EQ(rate.format, kGyroscopeStateFormat);
    EXPECT_FLOAT_EQ(rate.z, 0.3f);
}

// One device-motion sample is three events of one time: linear acceleration,
// attitude, gravity; a command through any of the three ids drives them all.
TEST_F(NewInputSensorsTest, DeviceMotionSamplesAreThreeEventsOfOneTime)
{
    {
        MotionDevice motion(manager);
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        motion.DeviceCommand(kCommandEnable, nullptr, 0);
        std::vector<std::vector<uint8_t>> events = PumpEvents(before, 3);
        motion.DeviceCommand(kCommandDisable, nullptr, 0);
        ASSERT_GE(events.size(), 3u);
        const VectorStateEvent linear = AsInputEvent<VectorStateEvent>(events[0]);
        const QuaternionStateEvent attitude = AsInputEvent<QuaternionStateEvent>(events[1]);
        const VectorStateEvent gravity = AsInputEvent<VectorStateEvent>(events[2]);
        EXPECT_EQ(linear.format, kLinearAccelerationStateFormat);
        EXPECT_EQ(linear.header.deviceId, motion.GetLinearAccelerationId());
        EXPECT_FLOAT_EQ(linear.x, 0.5f);
        EXPECT_EQ(attitude.format, kAttitudeStateFormat);
        EXPECT_EQ(attitude.header.sizeInBytes, 40);
        EXPECT_FLOAT_EQ(attitude.w, 0.8f);
        EXPECT_EQ(gravity.format, kGravityStateFormat);
        EXPECT_FLOAT_EQ(gravity.y, -1.0f);
        EXPECT_EQ(linear.header.time, attitude.header.time);
        EXPECT_EQ(linear.header.time, gravity.header.time);
    }
    EXPECT_FALSE(manager->isDeviceMotionActive());
}

TEST_F(NewInputSensorsTest, ADestroyedDeviceRemovesItsIds)
{
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    std::vector<int32_t> ids;
    {
        MotionDevice motion(manager);
        ids = {motion.GetGravityId(), motion.GetAttitudeId(), motion.GetLinearAccelerationId()};
    }
    std::vector<int32_t> removed;
    for (const std::vector<uint8_t>& event : QueuedInputEventsFrom(before))
    {
        const InputEventHeader header = AsInputEvent<InputEventHeader>(event);
        if (header.type == kInputEventDeviceRemoved)
            removed.push_back(header.deviceId);
    }
    EXPECT_EQ(removed, ids);
}
}  // namespace
