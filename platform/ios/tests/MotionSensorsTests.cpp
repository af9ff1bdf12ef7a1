#include <gtest/gtest.h>

#include <cmath>

#include "platform/ios/MotionSensors.h"
#include "sdk/apple/coremotion/CMMotionManager.h"

namespace
{
// A device lying flat and turning slowly about z.
class FlatTurningDevice : public CMMotionSampleSource
{
public:
    CMMotionSample sample(double) override
    {
        CMMotionSample sample;
        sample.rotationRate = {0.1, 0.2, 0.3};
        sample.gravity = {0.25, -0.5, -1};
        return sample;
    }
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
    } cases[] = {{0.001, 0.016666668f}, {5, 1}, {0.5, 0.5}, {-1, 0.016666668f}};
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
