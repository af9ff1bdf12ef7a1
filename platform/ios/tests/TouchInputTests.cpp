#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/uikit/UIWindow.h"

// Touches go through the UIKit stand-in's deliveries to the rendering view; a
// frame step publishes them. The view is 100 x 200 points and no screen
// manager runs, so engine pixels are points with y flipped.

namespace
{
class TouchInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitPlatformInput();
        window->addSubview(view);
    }
    void TearDown() override { ResetPlatformInput(); }

    UITouchPtr Touch(double x, double y, double time = 0)
    {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {x, y};
        sample.timestamp = time;
        return std::make_shared<UITouch>(view, UITouchTypeDirect, sample);
    }
    // One delivery: every changed touch takes the phase (and the new place, when given).
    void Deliver(UITouchPhase phase, const UITouchSet& changed, const UITouchSet& all, double x = -1, double y = -1, double time = 0)
    {
        for (const UITouchPtr& touch : changed)
        {
            UITouch::Sample sample;
            const CGPoint at = x < 0 ? touch->locationInView(nullptr) : CGPoint{x, y};
            sample.windowLocation = sample.preciseWindowLocation = at;
            sample.timestamp = time;
            touch->hostUpdate(phase, sample);
        }
        UIHostSendTouches(phase, changed, all);
        NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
    }
    std::vector<TouchRecord> Frame()
    {
        ProcessFrameInput();
        std::vector<TouchRecord> records(static_cast<size_t>(GetTouchCount()));
        for (int32_t i = 0; i < GetTouchCount(); ++i)
            GetTouch(i, records[size_t(i)]);
        return records;
    }

    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 200));
    std::shared_ptr<ZerozaView> view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
};

TEST_F(TouchInputTest, ATapInsideOneFrameIsPublishedAsBeganThenEnded)
{
    const UITouchPtr tap = Touch(10, 150);
    Deliver(UITouchPhaseBegan, {tap}, {tap});
    Deliver(UITouchPhaseEnded, {tap}, {});
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseBegan);
    EXPECT_EQ(frame[0].positionX, 10);
    EXPECT_EQ(frame[0].positionY, 50) << "the origin is at the bottom left";
    EXPECT_EQ(frame[0].rawPositionY, 150);
    frame = Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseEnded);
    EXPECT_TRUE(Frame().empty());
}

TEST_F(TouchInputTest, MovesInOneFrameAddUpAndAStillFingerIsStationary)
{
    const UITouchPtr finger = Touch(0, 200, 1.0);
    Deliver(UITouchPhaseBegan, {finger}, {finger}, 0, 200, 1.0);
    Frame();
    Deliver(UITouchPhaseMoved, {finger}, {finger}, 10, 190, 1.25);
    Deliver(UITouchPhaseMoved, {finger}, {finger}, 30, 170, 1.5);
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseMoved);
    EXPECT_EQ(frame[0].deltaX, 30);
    EXPECT_EQ(frame[0].deltaY, 30);
    EXPECT_FLOAT_EQ(frame[0].deltaTime, 0.5f);
    frame = Frame();
    EXPECT_EQ(frame[0].phase, UITouchPhaseStationary);
    EXPECT_EQ(frame[0].deltaX, 0);
    EXPECT_EQ(GetActiveTouchCount(), 1);
}

TEST_F(TouchInputTest, ATouchTheSystemDroppedIsCanceledAndItsFingerIdIsReused)
{
    const UITouchPtr first = Touch(10, 10);
    const UITouchPtr second = Touch(20, 20);
    Deliver(UITouchPhaseBegan, {first, second}, {first, second});
    Frame();
    // A later delivery no longer lists the first touch.
    Deliver(UITouchPhaseMoved, {second}, {second}, 25, 25);
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseCancelled);
    EXPECT_EQ(frame[1].fingerId, 1);
    const UITouchPtr third = Touch(30, 30);
    Deliver(UITouchPhaseBegan, {third}, {second, third});
    frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].fingerId, 0) << "the lowest free slot";
}

TEST_F(TouchInputTest, The129thTouchIsDroppedWithAnErrorAndTheOthersStay)
{
    LogCapture log;
    UITouchSet touches;
    for (int i = 0; i < 129; ++i)
        touches.push_back(Touch(i % 100, 100));
    Deliver(UITouchPhaseBegan, touches, touches);
    EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                            [](const LogCapture::Entry& entry) { return entry.message == "Out of free touches!"; }),
              1);
    const std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 128u);
    EXPECT_EQ(frame[127].fingerId, 127);
    EXPECT_EQ(GetActiveTouchCount(), 128);
}

TEST_F(TouchInputTest, TouchesOnAnExcludedViewNeverReachTheEngine)
{
    ExcludeViewFromTouches(view);
    const UITouchPtr tap = Touch(10, 10);
    Deliver(UITouchPhaseBegan, {tap}, {tap});
    EXPECT_TRUE(Frame().empty());
    ExcludeViewFromTouches(nullptr);
}
}  // namespace
