#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "objects/managers/ManagerContext.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/MotionSensors.h"
#include "platform/ios/TouchInput.h"
#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/dispatch/RunLoopCore.h"

namespace
{
// A device lying flat and turning slowly about z.
class FlatTurningDevice : public CMMotionSampleSource
{
public:
    CMMotionSample sample(double timestamp) override
    {
        timestamps.push_back(timestamp);
        CMMotionSample sample;
        sample.rotationRate = {0.1, 0.2, 0.3};
        sample.gravity = {0.25, -0.5, -1};
        return sample;
    }
    // Every reading's time, in order.
    std::vector<double> timestamps;
};

class MotionSensorsTest : public ::testing::Test
{
protected:
    void SetUp() override { CMMotionManager::setSampleSource(std::make_shared<FlatTurningDevice>()); }
    void TearDown() override
    {
        SetGyroEnabled(false);
        StopMotionSensors();
        CMMotionManager::setSampleSource(nullptr);
    }
};

TEST_F(MotionSensorsTest, TheUpdateIntervalStaysBetweenOneSixtiethAndOneSecond)
{
    const struct
    {
        double asked;
        double stored;
    } cases[] = {{0.001, 0.016666668f}, {5, 1}, {0.5, 0.5}, {NAN, 0.5}, {-1, 0.016666668f}, {INFINITY, 1}, {NAN, 1}};
    for (const auto& c : cases)
    {
        SetGyroUpdateInterval(c.asked);
        EXPECT_EQ(GetGyroUpdateInterval(), c.stored) << c.asked;
    }
}

TEST_F(MotionSensorsTest, OnlyTheGyroSwitchStartsTheSensorsAndDisablingKeepsTheManager)
{
    StartMotionSensors();
    EXPECT_FALSE(IsGyroAvailable()) << "nothing starts before the switch";
    SetGyroEnabled(true);
    EXPECT_TRUE(IsGyroAvailable());
    EXPECT_TRUE(IsGyroEnabled());
    PollGyroscope();
    const Vector3f rate = GetGyroRotationRate();
    EXPECT_NEAR(rate.z, 0.3f, 1e-6f);
    EXPECT_NEAR(GetGravity().y, -0.5f, 1e-6f);

    SetGyroEnabled(false);
    EXPECT_FALSE(IsGyroEnabled());
    EXPECT_TRUE(IsGyroAvailable()) << "the manager stays";
    SetGyroEnabled(true);
    SetGyroEnabled(true);
    EXPECT_TRUE(IsGyroEnabled());

    // Without an accelerometer frequency the accelerometer never runs.
    PollAccelerometer();
    EXPECT_EQ(GetAccelerationEventCount(), 0);
}

// A script switches the updates only while the legacy input runs: a damaged
// handling value leaves them as they are, as the new input system alone does.
TEST_F(MotionSensorsTest, AScriptSwitchesTheGyroOnlyUnderLegacyInputHandling)
{
    SetGyroEnabled(true);
    PlayerSettings settings(MemLabelId::Default);
    const struct
    {
        int32_t handler;
        bool acts;
    } cases[] = {{0, true}, {2, true}, {1, false}, {3, false}, {-1, false}, {6, false}};
    for (const auto& c : cases)
    {
        for (const bool enabled : {false, true})
        {
            SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
            SetGyroUpdatesFromScript(!enabled);
            settings.activeInputHandler = c.handler;
            SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
            SetGyroUpdatesFromScript(enabled);
            EXPECT_EQ(IsGyroEnabled(), c.acts ? enabled : !enabled) << "handler " << c.handler << ", switched " << enabled;
        }
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// A switch made on another thread is carried out later on the main queue: by
// then a switch made on the main thread may have changed it again, and the
// sensors must follow the switch as it stands, not as it was posted.
TEST_F(MotionSensorsTest, ASwitchPostedFromAnotherThreadFollowsTheLatestSwitch)
{
    const struct
    {
        bool postedFromThread;
        bool thenOnMain;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases)
    {
        SetGyroEnabled(!c.postedFromThread);
        std::thread([&] { SetGyroEnabled(c.postedFromThread); }).join();
        SetGyroEnabled(c.thenOnMain);
        EXPECT_EQ(IsGyroEnabled(), c.thenOnMain) << "before the posted switch runs";
        RunLoopCore::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(GetGyroEnabledFlag(), c.thenOnMain);
        EXPECT_EQ(IsGyroEnabled(), c.thenOnMain) << "posted " << c.postedFromThread << ", then " << c.thenOnMain;
    }
}

// The history holds the samples since the last frame step, each timed against
// the sample before it, even across a frame step or a clear. The process's
// very first sample has no predecessor, so the test runs in a child.
TEST_F(MotionSensorsTest, TheAccelerationHistoryKeepsOneFrameOfSamplesTimedAgainstTheLast)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PlayerSettings settings(MemLabelId::Default);
            settings.accelerometerFrequency = 60;
            SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
            auto device = std::make_shared<FlatTurningDevice>();
            CMMotionManager::setSampleSource(device);
            InitPlatformInput();
            SetGyroEnabled(true);
            // Only the accelerometer is read, so every reading is one of its samples.
            const std::vector<double>& t = device->timestamps;
            const auto poll = [] { PollAccelerometer(); };
            const auto delta = [](int32_t index) {
                AccelerationEvent event;
                return GetAccelerationEvent(index, event) ? event.deltaTime : -1.0f;
            };
            std::string trace;
            poll();
            poll();
            trace += "frame:" + std::to_string(GetAccelerationEventCount()) + " first:" + std::to_string(delta(0)) +
                     " second timed:" + std::to_string(delta(1) == float(t[1] - t[0]));
            AccelerationEvent event;
            GetAccelerationEvent(0, event);
            trace += " sample:" + std::to_string(event.x) + "," + std::to_string(event.z) +
                     " current:" + std::to_string(GetCurrentAcceleration().y);

            ProcessFrameInput();
            poll();
            trace += " next frame:" + std::to_string(GetAccelerationEventCount()) +
                     " timed against the last:" + std::to_string(delta(0) == float(t[2] - t[1]));

            ClearAccelerationHistory();
            trace += " cleared:" + std::to_string(GetAccelerationEventCount()) + "," +
                     std::to_string(GetCurrentAcceleration().z);
            poll();
            trace += " after clear timed:" + std::to_string(delta(0) == float(t[3] - t[2]));

            for (int i = 0; i < 130; ++i)
                PollAccelerometer();
            trace += " capped:" + std::to_string(GetAccelerationEventCount());
            SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
            ExitComparing(trace, "frame:2 first:0.000000 second timed:1 sample:0.250000,-1.000000 current:-0.500000 "
                                 "next frame:1 timed against the last:1 cleared:0,0.000000 after clear timed:1 capped:120");
        },
        ::testing::ExitedWithCode(0), "");
}

// The frame step starts each frame's history whichever input runs: the
// acceleration events stay readable to scripts with only the new input system.
TEST_F(MotionSensorsTest, EveryInputSettingKeepsOneFrameOfAccelerationEvents)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int32_t handler : {0, 1, 2})
    {
        SCOPED_TRACE("input handler " + std::to_string(handler));
        EXPECT_EXIT(
            {
                PlayerSettings settings(MemLabelId::Default);
                settings.accelerometerFrequency = 60;
                settings.activeInputHandler = handler;
                SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
                InitPlatformInput();
                ResetPlatformInput();
                SetGyroEnabled(true);
                std::string trace;
                for (int frame = 0; frame < 3; ++frame)
                {
                    PollAccelerometer();
                    PollAccelerometer();
                    trace += std::to_string(GetAccelerationEventCount()) + " ";
                    ProcessFrameInput();
                }
                ExitComparing(trace, "2 2 2 ");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Scripts read the sensor axes turned to the content until one switches the
// compensation off; other tests switch it, so the start runs in a child.
TEST(SensorOrientation, CompensationIsOnInAFreshProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitComparing(GetCompensateSensors() ? "on" : "off", "on"), ::testing::ExitedWithCode(0), "");
}

TEST(SensorOrientation, VectorsTurnWithTheContent)
{
    const Vector3f v(1, 2, 3);
    const struct
    {
        int32_t orientation;
        Vector3f expected;
    } cases[] = {{1, {1, 2, 3}}, {2, {-1, -2, 3}}, {3, {-2, 1, 3}}, {4, {2, -1, 3}}, {0, {1, 2, 3}}};
    for (const auto& c : cases)
    {
        const Vector3f turned = CompensateSensorVector(v, c.orientation);
        EXPECT_EQ(turned.x, c.expected.x) << c.orientation;
        EXPECT_EQ(turned.y, c.expected.y) << c.orientation;
        EXPECT_EQ(turned.z, c.expected.z) << c.orientation;
    }
}

// A device turned with the content reports no rotation once compensated.
TEST(SensorOrientation, TheAttitudeOfADeviceTurnedWithTheContentIsTheIdentity)
{
    const float s = 0.70710677f;
    const struct
    {
        int32_t orientation;
        Quaternionf device;
    } cases[] = {{2, {0, 0, 1, 0}}, {3, {0, 0, s, s}}, {4, {0, 0, -s, s}}};
    for (const auto& c : cases)
    {
        const Quaternionf q = CompensateSensorAttitude(c.device, c.orientation);
        EXPECT_NEAR(std::fabs(q.w), 1, 1e-6) << c.orientation;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z, 0, 1e-6) << c.orientation;
    }
    const Quaternionf untouched = CompensateSensorAttitude({0, 0, s, s}, 1);
    EXPECT_EQ(untouched.z, s);
}
}  // namespace
