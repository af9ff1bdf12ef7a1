#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/NewInputDevices.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/QueuedInputEvents.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/GUIEventManager.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/uikit/UIDevice.h"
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
    void TearDown() override
    {
        ShutdownPlatformInput();
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
        InitPlatformInput();
        GetGUIEventManager().Clear();
    }

    // Restarts input as the player setting chooses: 0 the legacy input
    // manager, 1 the new input system, 2 both.
    void UseInputHandler(int32_t handler)
    {
        ShutdownPlatformInput();
        settings.activeInputHandler = handler;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        InitPlatformInput();
    }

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
    PlayerSettings settings{MemLabelId::Default};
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

// The host counts taps in an unsigned long: a count past the int range holds at
// the range's end, never wraps to a negative count or a small one.
TEST_F(TouchInputTest, ATapCountPastTheIntRangeHoldsAtItsEnd)
{
    struct Case
    {
        unsigned long given;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 1},
        {3, 3},
        {2147483647ul, 2147483647},
        {2147483648ul, 2147483647},
        {(1ul << 32) + 2, 2147483647},
        {std::numeric_limits<unsigned long>::max(), 2147483647},
    };
    for (const Case& c : cases)
    {
        const UITouchPtr tap = Touch(10, 150);
        tap->hostSetTapCount(c.given);
        Deliver(UITouchPhaseBegan, {tap}, {tap});
        Deliver(UITouchPhaseEnded, {tap}, {});
        const std::vector<TouchRecord> frame = Frame();
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].tapCount, c.expected) << c.given;
        Frame();
    }
}

// The host names the type in a long: one past the int range holds at the range's
// end, a type the engine does not know, never one of the known types its low bits spell.
TEST_F(TouchInputTest, ATouchTypePastTheIntRangeNamesNoKnownType)
{
    struct Case
    {
        UITouchType given;
        int32_t expected;
        int32_t active;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {UITouchTypeDirect, 0, 1},
        {UITouchTypeIndirect, 1, 0},
        {UITouchTypeIndirectPointer, 3, 1},
        {7, 7, 1},
        {(1l << 32) + UITouchTypeDirect, kMax, 1},
        {(1l << 32) + UITouchTypeIndirect, kMax, 1},
        {(1l << 32) + UITouchTypePencil, kMax, 1},
        {std::numeric_limits<long>::max(), kMax, 1},
        {-(1l << 32) + UITouchTypeIndirect, kMin, 1},
        {std::numeric_limits<long>::min(), kMin, 1},
    };
    for (const Case& c : cases)
    {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {10, 150};
        const UITouchPtr touch = std::make_shared<UITouch>(view, c.given, sample);
        Deliver(UITouchPhaseBegan, {touch}, {touch});
        const std::vector<TouchRecord> frame = Frame();
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].type, c.expected) << c.given;
        EXPECT_EQ(GetActiveTouchCount(), c.active) << c.given;
        Deliver(UITouchPhaseEnded, {touch}, {});
        Frame();
    }
}

// A host may lay a view out at no width or height while a finger is on it.
TEST_F(TouchInputTest, AViewWithoutExtentMapsThatAxisToItsOrigin)
{
    const struct
    {
        CGSize size;
        float x, y;
    } cases[] = {{{0, 200}, 0, 150}, {{100, 0}, 5, 0}, {{0, 0}, 0, 0}, {{100, 200}, 5, 150}};
    for (const auto& c : cases)
    {
        UIView collapsed(CGRectMake(0, 0, c.size.width, c.size.height));
        float x = -1, y = -1;
        ConvertTouchLocation({5, 50}, collapsed, x, y);
        EXPECT_EQ(x, c.x) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(y, c.y) << c.size.width << "x" << c.size.height;
    }
}

// The host hands over whatever numbers it has: none that is not finite may reach
// scripts, the input manager or the input system's events.
TEST_F(TouchInputTest, AHostLocationThatIsNotFiniteReachesNoConsumerAsSuch)
{
    const double inf = std::numeric_limits<double>::infinity();
    const CGPoint places[] = {{std::nan(""), 50}, {10, -inf}, {inf, inf}, {1e300, -1e300}};
    for (const CGPoint& at : places)
    {
        float x = 0, y = 0;
        ConvertTouchLocation(at, *view, x, y);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << at.x << "," << at.y;
    }
    const auto finite = [](float value) { return std::isfinite(value); };
    for (const int32_t handler : {2, 1})
    {
        UseInputHandler(handler);
        GetGUIEventManager().Clear();
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        for (const CGPoint& at : places)
        {
            const UITouchPtr finger = Touch(10, 150);
            Deliver(UITouchPhaseBegan, {finger}, {finger});
            Deliver(UITouchPhaseMoved, {finger}, {finger}, at.x, at.y);
            for (const TouchRecord& record : Frame())
            {
                const float values[] = {record.positionX, record.positionY, record.rawPositionX,
                                        record.rawPositionY, record.deltaX, record.deltaY};
                EXPECT_TRUE(std::all_of(std::begin(values), std::end(values), finite)) << at.x << "," << at.y;
            }
            Deliver(UITouchPhaseEnded, {finger}, {});
            Frame();
        }
        for (const std::vector<uint8_t>& event : QueuedInputEventsFrom(before))
        {
            const TouchStateEvent touch = AsInputEvent<TouchStateEvent>(event);
            EXPECT_TRUE(finite(touch.x) && finite(touch.y)) << handler;
        }
        for (int32_t i = 0; i < GetGUIEventManager().GetCount(); ++i)
        {
            const Vector2f position = GetGUIEventManager().GetEvent(i).mousePosition;
            EXPECT_TRUE(finite(position.x) && finite(position.y)) << i;
        }
    }
}

// Times, radii, forces and angles come from the host as well.
TEST_F(TouchInputTest, AHostSampleThatIsNotFiniteLeavesEveryTouchValueFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {10, 150};
    sample.timestamp = 1;
    const UITouchPtr pencil = std::make_shared<UITouch>(view, UITouchTypePencil, sample);
    const struct
    {
        double timestamp, force, maximumForce, radius, tolerance;
    } samples[] = {{inf, nan, inf, inf, nan}, {2, -inf, nan, nan, -inf}, {nan, 1e300, -1e300, 1e300, 1e300}, {3, 0.5, 1, 4, 1}};
    UIHostSendTouches(UITouchPhaseBegan, {pencil}, {pencil});
    NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
    for (const auto& c : samples)
    {
        sample.timestamp = c.timestamp;
        sample.force = c.force;
        sample.maximumPossibleForce = c.maximumForce;
        sample.majorRadius = c.radius;
        sample.majorRadiusTolerance = c.tolerance;
        pencil->hostUpdate(UITouchPhaseMoved, sample);
        UIHostSendTouches(UITouchPhaseMoved, {pencil}, {pencil});
        NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
        const std::vector<TouchRecord> frame = Frame();
        ASSERT_EQ(frame.size(), 1u);
        const TouchRecord& record = frame[0];
        const float values[] = {record.deltaTime, record.pressure, record.maximumPossiblePressure, record.radius,
                                record.radiusVariance, record.altitudeAngle, record.azimuthAngle};
        for (const float value : values)
            EXPECT_TRUE(std::isfinite(value)) << "at time " << c.timestamp;
    }
    EXPECT_EQ(Frame()[0].deltaTime, 1) << "from the last finite time, 2, to 3";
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

// A touch first seen by a slot after its begin (input reset while the finger
// was down, or a begin the table had no room for) has no earlier delivery there
// to measure its time from.
TEST_F(TouchInputTest, ATouchFirstSeenAfterItsBeginHasNoTimeDeltaYet)
{
    const struct
    {
        const char* what;
        UITouchPhase phase;
    } cases[] = {{"moved", UITouchPhaseMoved}, {"stationary", UITouchPhaseStationary}, {"ended", UITouchPhaseEnded}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const UITouchPtr finger = Touch(10, 100, 1000);
        Deliver(UITouchPhaseBegan, {finger}, {finger}, 10, 100, 1000);
        Frame();
        ResetPlatformInput();
        Deliver(c.phase, {finger}, {finger}, 20, 90, 1000.25);
        const std::vector<TouchRecord> frame = Frame();
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].phase, c.phase);
        EXPECT_EQ(frame[0].deltaTime, 0);
        ResetPlatformInput();
    }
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

// The begin of a touch dropped in the frame it began is still seen before its cancel.
TEST_F(TouchInputTest, ATouchDroppedInTheFrameItBeganIsPublishedAsBeganThenCanceled)
{
    const UITouchPtr dropped = Touch(10, 10);
    const UITouchPtr kept = Touch(20, 20);
    Deliver(UITouchPhaseBegan, {dropped}, {dropped});
    Deliver(UITouchPhaseBegan, {kept}, {kept});
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseBegan);
    EXPECT_EQ(GetActiveTouchCount(), 2);
    frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseCancelled);
    EXPECT_EQ(frame[1].phase, UITouchPhaseStationary);
    EXPECT_EQ(Frame().size(), 1u);
}

// A host view may hand its touches on to the player's view without the event: that
// says nothing of the other fingers, which stay down until their own ends come.
TEST_F(TouchInputTest, TouchesHandedOnWithoutAnEventDropNoOtherFinger)
{
    struct ForwardingView : UIView
    {
        using UIView::UIView;
        void touchesBegan(const UITouchSet& touches, const UIEvent*) override { player->touchesBegan(touches, nullptr); }
        void touchesMoved(const UITouchSet& touches, const UIEvent*) override { player->touchesMoved(touches, nullptr); }
        void touchesEnded(const UITouchSet& touches, const UIEvent*) override { player->touchesEnded(touches, nullptr); }
        void touchesCancelled(const UITouchSet& touches, const UIEvent*) override { player->touchesCancelled(touches, nullptr); }
        std::shared_ptr<ZerozaView> player;
    };
    const auto host = std::make_shared<ForwardingView>(CGRectMake(0, 0, 100, 200));
    host->player = view;
    view->removeFromSuperview();
    window->addSubview(host);
    const auto touchOnHost = [&](double x, double y) {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {x, y};
        return std::make_shared<UITouch>(host, UITouchTypeDirect, sample);
    };
    const UITouchPtr held = touchOnHost(10, 10);
    const UITouchPtr moving = touchOnHost(20, 20);
    Deliver(UITouchPhaseBegan, {held}, {held});
    Deliver(UITouchPhaseBegan, {moving}, {held, moving});
    ASSERT_EQ(Frame().size(), 2u);
    Deliver(UITouchPhaseMoved, {moving}, {held, moving}, 25, 25);
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseStationary) << "the finger that stayed is still down";
    EXPECT_EQ(frame[1].phase, UITouchPhaseMoved);
    Deliver(UITouchPhaseEnded, {held}, {moving});
    frame = Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseEnded);
    EXPECT_EQ(frame[1].phase, UITouchPhaseStationary);
    EXPECT_EQ(GetActiveTouchCount(), 1);
    host->removeFromSuperview();
}

// A host that lets a view go while a finger is on it sends that finger's end to a
// view that is gone, and the delivery drops it: the engine cancels the finger itself
// rather than holding it down for ever. A touch that never had a view stays.
TEST_F(TouchInputTest, AFingerOnAViewThatIsGoneIsCanceled)
{
    auto other = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
    window->addSubview(other);
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {5, 5};
    const UITouchPtr lost = std::make_shared<UITouch>(other, UITouchTypeDirect, sample);
    const UITouchPtr kept = Touch(20, 20);
    const UITouchPtr forwarded = std::make_shared<UITouch>(nullptr, UITouchTypeDirect, sample);
    Deliver(UITouchPhaseBegan, {lost}, {lost, kept});
    Deliver(UITouchPhaseBegan, {kept}, {lost, kept});
    CollectTouches({forwarded}, {lost, kept, forwarded});
    ASSERT_EQ(Frame().size(), 3u);
    other->removeFromSuperview();
    other.reset();
    Deliver(UITouchPhaseEnded, {lost}, {kept});
    std::vector<TouchRecord> frame = Frame();
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[0].phase, UITouchPhaseCancelled);
    EXPECT_EQ(frame[1].phase, UITouchPhaseStationary);
    EXPECT_EQ(frame[2].phase, UITouchPhaseStationary);
    EXPECT_EQ(GetActiveTouchCount(), 2);
    EXPECT_EQ(Frame().size(), 2u);
}

// The platform's phases are 0 to 4: a delivery in any other is no step of the touch.
TEST_F(TouchInputTest, ADeliveryInAPhaseTheTableDoesNotKnowLeavesTheTouchesAsTheyWere)
{
    for (const UITouchPhase phase : {UITouchPhase(5), UITouchPhase(-1), UITouchPhase(1L << 40)})
    {
        const UITouchPtr held = Touch(10, 10);
        const UITouchPtr unknown = Touch(20, 20);
        Deliver(UITouchPhaseBegan, {held}, {held});
        Frame();
        Deliver(phase, {held, unknown}, {held, unknown}, 30, 30);
        std::vector<TouchRecord> frame = Frame();
        ASSERT_EQ(frame.size(), 1u) << phase;
        EXPECT_EQ(frame[0].phase, UITouchPhaseStationary) << phase;
        EXPECT_EQ(frame[0].positionX, 10) << phase;
        EXPECT_EQ(GetActiveTouchCount(), 1) << phase;
        Deliver(UITouchPhaseEnded, {held}, {});
        frame = Frame();
        ASSERT_EQ(frame.size(), 1u) << phase;
        EXPECT_EQ(frame[0].phase, UITouchPhaseEnded) << phase;
        EXPECT_TRUE(Frame().empty()) << phase;
    }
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

// The keyboard's toolbars are excluded for every input handler: a tap on one
// must not also tap the scene or the GUI under it.
TEST_F(TouchInputTest, WithTheNewInputSystemTouchesOnAnExcludedViewNeverReachTheEngine)
{
    for (const int32_t handler : {1, 2})
    {
        UseInputHandler(handler);
        ExcludeViewFromTouches(view);
        GetGUIEventManager().Clear();
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        const UITouchPtr tap = Touch(10, 10);
        Deliver(UITouchPhaseBegan, {tap}, {tap});
        Deliver(UITouchPhaseEnded, {tap}, {});
        EXPECT_TRUE(Frame().empty()) << handler;
        EXPECT_EQ(GetGUIEventManager().GetCount(), 0) << handler;
        EXPECT_TRUE(QueuedInputEventsFrom(before).empty()) << handler;
        ExcludeViewFromTouches(nullptr);
    }
}

TEST_F(TouchInputTest, AnExcludedViewIsNotKeptAliveByItsExclusion)
{
    std::shared_ptr<UIView> toolbar = std::make_shared<UIView>(CGRectMake(0, 0, 320, 40));
    const std::weak_ptr<UIView> watched = toolbar;
    ExcludeViewFromTouches(toolbar);
    toolbar.reset();
    EXPECT_TRUE(watched.expired());
    const UITouchPtr tap = Touch(10, 10);
    Deliver(UITouchPhaseBegan, {tap}, {tap});
    EXPECT_EQ(Frame().size(), 1u) << "touches on other views still arrive";
}

// A touch whose view has gone (or a host that forwards touches without one) is on
// no excluded view, even once an excluded view has been let go.
TEST_F(TouchInputTest, AReleasedExclusionDoesNotSwallowTouchesWithoutAView)
{
    std::shared_ptr<UIView> toolbar = std::make_shared<UIView>(CGRectMake(0, 0, 320, 40));
    ExcludeViewFromTouches(toolbar);
    toolbar.reset();
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {10, 10};
    const UITouchPtr forwarded = std::make_shared<UITouch>(nullptr, UITouchTypeDirect, sample);
    CollectTouches({forwarded}, {forwarded});
    EXPECT_EQ(Frame().size(), 1u);
}

// The frame step hands the published touches to the input manager, whose
// mouse follows the first finger.
TEST_F(TouchInputTest, EachFrameStepDrivesTheInputManagersMouse)
{
    InputManager input(MemLabelId::BaseObject);
    SetManagerInContext(ManagerContext::kInputManager, &input);
    const UITouchPtr finger = Touch(10, 150);
    Deliver(UITouchPhaseBegan, {finger}, {finger});
    Frame();
    const bool pressed = input.GetMouseButtonDown(0);
    const Vector2f position = input.GetMousePosition();
    // The player loop ends the input frame.
    input.EndFrame();
    Deliver(UITouchPhaseEnded, {finger}, {});
    Frame();
    const bool released = input.GetMouseButtonUp(0) && !input.GetMouseButton(0);
    SetManagerInContext(ManagerContext::kInputManager, nullptr);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(position.x, 10);
    EXPECT_EQ(position.y, 50);
    EXPECT_TRUE(released);
}

// Input restarted under another setting while a finger holds the emulated
// mouse: once the finger lifts, no button stays held, whichever input now runs.
TEST_F(TouchInputTest, AMouseButtonHeldByAFingerIsReleasedAfterInputRestartsUnderAnotherSetting)
{
    struct Case
    {
        const char* name;
        int32_t handler;
    };
    const Case cases[] = {
        {"legacy input again", 0},
        {"only the new input system", 1},
        {"both", 2},
    };
    for (const Case& c : cases)
    {
        UseInputHandler(0);
        InputManager input(MemLabelId::BaseObject);
        SetManagerInContext(ManagerContext::kInputManager, &input);
        const UITouchPtr finger = Touch(10, 150);
        Deliver(UITouchPhaseBegan, {finger}, {finger});
        Frame();
        const bool pressed = input.GetMouseButton(0);
        input.EndFrame();
        UseInputHandler(c.handler);
        Deliver(UITouchPhaseEnded, {finger}, {});
        Frame();
        const bool released = input.GetMouseButtonUp(0) && !input.GetMouseButton(0);
        input.EndFrame();
        Frame();
        const bool stillUp = !input.GetMouseButton(0);
        SetManagerInContext(ManagerContext::kInputManager, nullptr);
        GetGUIEventManager().Clear();
        EXPECT_TRUE(pressed) << c.name;
        EXPECT_TRUE(released) << c.name;
        EXPECT_TRUE(stillUp) << c.name;
    }
}

// A finger pressed the GUI's pointer with only the new input system, then input
// restarted: once the finger lifts, the GUI has no pointer left down, whether it
// lifted straight away or moved first.
TEST_F(TouchInputTest, APointerPressedWithoutTheLegacyInputGoesUpAfterInputRestarts)
{
    struct Case
    {
        const char* name;
        int32_t handler;
        bool moves;
    };
    const Case cases[] = {
        {"legacy input, lifted", 0, false},
        {"legacy input, moved then lifted", 0, true},
        {"both, lifted", 2, false},
        {"both, moved then lifted", 2, true},
        {"only the new input system again, lifted", 1, false},
        {"only the new input system again, moved then lifted", 1, true},
    };
    for (const Case& c : cases)
    {
        UseInputHandler(1);
        InputManager input(MemLabelId::BaseObject);
        SetManagerInContext(ManagerContext::kInputManager, &input);
        GetGUIEventManager().Clear();
        const UITouchPtr finger = Touch(10, 150);
        Deliver(UITouchPhaseBegan, {finger}, {finger});
        Frame();
        UseInputHandler(c.handler);
        if (c.moves)
        {
            Deliver(UITouchPhaseMoved, {finger}, {finger}, 20, 160);
            Frame();
            input.EndFrame();
        }
        Deliver(UITouchPhaseEnded, {finger}, {});
        Frame();
        input.EndFrame();
        Frame();
        SetManagerInContext(ManagerContext::kInputManager, nullptr);
        bool down = false;
        int32_t presses = 0;
        for (int32_t i = 0; i < GetGUIEventManager().GetCount(); ++i)
        {
            const InputEvent& event = GetGUIEventManager().GetEvent(i);
            if (event.type == InputEvent::kMouseDown)
                down = true, ++presses;
            else if (event.type == InputEvent::kMouseUp)
                down = false;
        }
        GetGUIEventManager().Clear();
        EXPECT_GE(presses, 1) << c.name;
        EXPECT_FALSE(down) << c.name;
    }
}

// A finger pressed the GUI's pointer with only the new input system, then input
// restarted and the finger's view went away: its end never comes, so the frame
// step lets the pointer go, once. A finger that never had a view keeps it down.
TEST_F(TouchInputTest, APointerPressedWithoutTheLegacyInputGoesUpWhenItsViewGoesAfterInputRestarts)
{
    struct Case
    {
        const char* name;
        int32_t handler;
        bool onView;
    };
    const Case cases[] = {
        {"legacy input, view gone", 0, true},
        {"both, view gone", 2, true},
        {"only the new input system again, view gone", 1, true},
        {"legacy input, never on a view", 0, false},
        {"both, never on a view", 2, false},
        {"only the new input system again, never on a view", 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseInputHandler(1);
        GetGUIEventManager().Clear();
        auto other = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
        window->addSubview(other);
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {30, 40};
        const UITouchPtr finger = std::make_shared<UITouch>(c.onView ? other : nullptr, UITouchTypeDirect, sample);
        CollectTouches({finger}, {finger});
        Frame();
        UseInputHandler(c.handler);
        other->removeFromSuperview();
        other.reset();
        Frame();
        Frame();
        if (!c.onView)
        {
            EXPECT_EQ(GetGUIEventManager().GetCount(), 1) << "still held";
            finger->hostUpdate(UITouchPhaseEnded, sample);
            CollectTouches({finger}, {});
            Frame();
        }
        EXPECT_EQ(GetGUIEventManager().GetCount(), 2);
        if (GetGUIEventManager().GetCount() != 2)
            continue;
        EXPECT_EQ(GetGUIEventManager().GetEvent(0).type, InputEvent::kMouseDown);
        EXPECT_EQ(GetGUIEventManager().GetEvent(1).type, InputEvent::kMouseUp);
    }
    GetGUIEventManager().Clear();
}

// A finger pressed the GUI's pointer with only the new input system, then input
// restarted and the system dropped the finger without an end: the frame step
// lets the pointer go where it was last, once, whichever input now follows it.
TEST_F(TouchInputTest, APointerPressedBeforeInputRestartsGoesUpOnceWhenItsTouchIsDropped)
{
    struct Case
    {
        const char* name;
        int32_t handler;
        bool moves;
        UITouchType type;
    };
    const Case cases[] = {
        {"legacy input", 0, false, UITouchTypeDirect},
        {"both", 2, false, UITouchTypeDirect},
        {"only the new input system again", 1, false, UITouchTypeDirect},
        {"only the new input system again, moved first", 1, true, UITouchTypeDirect},
        {"stylus, only the new input system again", 1, false, UITouchTypePencil},
        {"stylus, only the new input system again, moved first", 1, true, UITouchTypePencil},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseInputHandler(1);
        GetGUIEventManager().Clear();
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {30, 40};
        UITouchPtr finger = std::make_shared<UITouch>(view, c.type, sample);
        Deliver(UITouchPhaseBegan, {finger}, {finger});
        Frame();
        UseInputHandler(c.handler);
        if (c.moves)
            Deliver(UITouchPhaseMoved, {finger}, {finger}, 35, 45);
        Frame();
        finger.reset();
        Frame();
        Frame();
        const int32_t count = GetGUIEventManager().GetCount();
        EXPECT_EQ(count, c.moves ? 3 : 2) << "one up";
        if (count < 2)
            continue;
        EXPECT_EQ(GetGUIEventManager().GetEvent(0).type, InputEvent::kMouseDown);
        const InputEvent& up = GetGUIEventManager().GetEvent(count - 1);
        EXPECT_EQ(up.type, InputEvent::kMouseUp);
        EXPECT_EQ(up.mousePosition.x, c.moves ? 35 : 30);
        EXPECT_EQ(up.mousePosition.y, c.moves ? 45 : 40);
    }
    GetGUIEventManager().Clear();
}

// A phase the new input system does not know starts no following: a finger
// pressed before input restarted and handed over only so is still let go once.
TEST_F(TouchInputTest, APointerPressedBeforeInputRestartsGoesUpWhenDroppedAfterAnUnknownPhase)
{
    UseInputHandler(1);
    GetGUIEventManager().Clear();
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {30, 40};
    UITouchPtr finger = std::make_shared<UITouch>(view, UITouchTypeDirect, sample);
    Deliver(UITouchPhaseBegan, {finger}, {finger});
    Frame();
    UseInputHandler(1);
    finger->hostUpdate(UITouchPhase(7), sample);
    CollectTouches({finger}, {finger});
    Frame();
    finger.reset();
    Frame();
    Frame();
    ASSERT_EQ(GetGUIEventManager().GetCount(), 2) << "one up";
    EXPECT_EQ(GetGUIEventManager().GetEvent(0).type, InputEvent::kMouseDown);
    EXPECT_EQ(GetGUIEventManager().GetEvent(1).type, InputEvent::kMouseUp);
    GetGUIEventManager().Clear();
}

// The system dropped a finger holding the GUI's pointer and input restarted
// before the next frame step, the step that would have let it go: the
// restarted input lets it go where it was last, once.
TEST_F(TouchInputTest, APointerWhoseTouchIsDroppedJustBeforeInputRestartsGoesUpOnce)
{
    struct Case
    {
        const char* name;
        int32_t handler;
        UITouchType type;
        bool restartedBefore;
    };
    const Case cases[] = {
        {"legacy input", 0, UITouchTypeDirect, false},
        {"both", 2, UITouchTypeDirect, false},
        {"only the new input system again", 1, UITouchTypeDirect, false},
        {"stylus, only the new input system again", 1, UITouchTypePencil, false},
        {"pressed before an earlier restart", 1, UITouchTypeDirect, true},
        {"pressed before an earlier restart, legacy input", 0, UITouchTypeDirect, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseInputHandler(1);
        GetGUIEventManager().Clear();
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {30, 40};
        UITouchPtr finger = std::make_shared<UITouch>(view, c.type, sample);
        Deliver(UITouchPhaseBegan, {finger}, {finger});
        Frame();
        if (c.restartedBefore)
        {
            UseInputHandler(c.handler);
            Frame();
        }
        finger.reset();
        UseInputHandler(c.handler);
        Frame();
        Frame();
        const int32_t count = GetGUIEventManager().GetCount();
        EXPECT_EQ(count, 2) << "one up";
        if (count != 2)
            continue;
        EXPECT_EQ(GetGUIEventManager().GetEvent(0).type, InputEvent::kMouseDown);
        const InputEvent& up = GetGUIEventManager().GetEvent(1);
        EXPECT_EQ(up.type, InputEvent::kMouseUp);
        EXPECT_EQ(up.mousePosition.x, 30);
        EXPECT_EQ(up.mousePosition.y, 40);
    }
    GetGUIEventManager().Clear();
}

// With only the new input system, the touch table stays empty: touches become
// touchscreen events and immediate-mode GUI pointer events, y from the top.
TEST_F(TouchInputTest, WithOnlyTheNewInputSystemTouchesBecomePointerAndTouchscreenEvents)
{
    UseInputHandler(1);
    ASSERT_NE(GetNewInputContext(), nullptr);
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    const UITouchPtr finger = Touch(10, 150);
    Deliver(UITouchPhaseBegan, {finger}, {finger});
    Deliver(UITouchPhaseStationary, {finger}, {finger});
    Deliver(UITouchPhaseMoved, {finger}, {finger}, 20, 160);
    Deliver(UITouchPhaseEnded, {finger}, {});
    EXPECT_TRUE(Frame().empty());

    const struct
    {
        int32_t type;
        float y;
    } pointer[] = {{InputEvent::kMouseDown, 150}, {InputEvent::kMouseDrag, 160}, {InputEvent::kMouseUp, 160}};
    ASSERT_EQ(GetGUIEventManager().GetCount(), 3) << "a stationary touch sends no pointer event";
    for (int32_t i = 0; i < 3; ++i)
    {
        const InputEvent& event = GetGUIEventManager().GetEvent(i);
        EXPECT_EQ(event.type, pointer[i].type) << i;
        EXPECT_EQ(event.mousePosition.y, pointer[i].y) << i;
        EXPECT_EQ(event.displayIndex, 0);
        EXPECT_EQ(event.pressure, 1.0f);
    }

    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    const uint8_t phases[] = {1, 2, 2, 3};
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i)
    {
        const TouchStateEvent touch = AsInputEvent<TouchStateEvent>(events[i]);
        EXPECT_EQ(touch.format, kTouchStateFormat);
        EXPECT_EQ(touch.header.sizeInBytes, 60);
        EXPECT_EQ(touch.header.deviceId, GetNewInputContext()->touchscreenId);
        EXPECT_EQ(touch.phase, phases[i]) << i;
        EXPECT_EQ(touch.touchId, AsInputEvent<TouchStateEvent>(events[0]).touchId) << "one id from begin to end";
    }
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[0]).y, 50) << "bottom-left origin";
}

// The new input system hears of a finger on a view that is gone, whose end the
// delivery drops, as canceled at the next frame step, under the id it began with.
TEST_F(TouchInputTest, NewInputCancelsAFingerOnAViewThatIsGone)
{
    UseInputHandler(1);
    auto other = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
    window->addSubview(other);
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {5, 5};
    const UITouchPtr lost = std::make_shared<UITouch>(other, UITouchTypeDirect, sample);
    const UITouchPtr kept = Touch(20, 20);
    const UITouchPtr forwarded = std::make_shared<UITouch>(nullptr, UITouchTypeDirect, sample);
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    Deliver(UITouchPhaseBegan, {lost}, {lost, kept});
    Deliver(UITouchPhaseBegan, {kept}, {lost, kept});
    forwarded->hostUpdate(UITouchPhaseBegan, sample);
    CollectTouches({forwarded}, {lost, kept, forwarded});
    other->removeFromSuperview();
    other.reset();
    Deliver(UITouchPhaseEnded, {lost}, {kept, forwarded});
    Frame();
    Frame();
    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(events.size(), 4u);
    const TouchStateEvent began = AsInputEvent<TouchStateEvent>(events[0]);
    const TouchStateEvent canceled = AsInputEvent<TouchStateEvent>(events[3]);
    EXPECT_EQ(canceled.phase, 4);
    EXPECT_EQ(canceled.touchId, began.touchId);
    EXPECT_EQ(canceled.header.deviceId, GetNewInputContext()->touchscreenId);
}

// Without the legacy input the GUI hears of touches as a pointer: one held on a
// view that is gone, or one the system dropped without an end, goes up at the
// next frame step, as its touch is canceled.
TEST_F(TouchInputTest, APointerHeldOnAViewThatIsGoneGoesUp)
{
    UseInputHandler(1);
    struct Case
    {
        const char* name;
        UITouchType type;
        bool dropTouch;
    };
    const Case cases[] = {
        {"finger, view gone", UITouchTypeDirect, false},
        {"stylus, view gone", UITouchTypePencil, false},
        {"finger, touch dropped", UITouchTypeDirect, true},
        {"stylus, touch dropped", UITouchTypePencil, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGUIEventManager().Clear();
        auto other = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
        window->addSubview(other);
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {30, 40};
        UITouchPtr lost = std::make_shared<UITouch>(other, c.type, sample);
        Deliver(UITouchPhaseBegan, {lost}, {lost});
        if (c.dropTouch)
            lost.reset();
        else
        {
            other->removeFromSuperview();
            other.reset();
            Deliver(UITouchPhaseEnded, {lost}, {});
        }
        Frame();
        Frame();
        ASSERT_EQ(GetGUIEventManager().GetCount(), 2);
        EXPECT_EQ(GetGUIEventManager().GetEvent(0).type, InputEvent::kMouseDown);
        EXPECT_EQ(GetGUIEventManager().GetEvent(1).type, InputEvent::kMouseUp);
        if (c.dropTouch)
        {
            // Where it was last: the view it was on is still there to scale it.
            EXPECT_EQ(GetGUIEventManager().GetEvent(1).mousePosition.x, 30);
            EXPECT_EQ(GetGUIEventManager().GetEvent(1).mousePosition.y, 40);
        }
    }
}

// A finger the system released without an end is canceled where it was last, under
// its own id, for the touchscreen and the GUI's pointer: at the next frame step, or
// sooner when the next touch begins.
TEST_F(TouchInputTest, NewInputCancelsAFingerTheSystemReleasedWithoutAnEnd)
{
    UseInputHandler(1);
    for (const bool nextTouchBegins : {false, true})
    {
        SCOPED_TRACE(nextTouchBegins ? "the next touch begins" : "the next frame step");
        GetGUIEventManager().Clear();
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        UITouchPtr dropped = Touch(10, 150);
        Deliver(UITouchPhaseBegan, {dropped}, {dropped});
        Deliver(UITouchPhaseMoved, {dropped}, {dropped}, 30, 160);
        dropped.reset();
        const UITouchPtr next = Touch(50, 50);
        if (nextTouchBegins)
            Deliver(UITouchPhaseBegan, {next}, {next});
        else
            Frame();

        const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
        ASSERT_EQ(events.size(), nextTouchBegins ? 4u : 3u);
        const TouchStateEvent canceled = AsInputEvent<TouchStateEvent>(events[2]);
        EXPECT_EQ(canceled.phase, 4);
        EXPECT_EQ(canceled.touchId, AsInputEvent<TouchStateEvent>(events[0]).touchId);
        EXPECT_EQ(canceled.x, 30);
        EXPECT_EQ(canceled.y, 40);
        ASSERT_GE(GetGUIEventManager().GetCount(), 3);
        const InputEvent& up = GetGUIEventManager().GetEvent(2);
        EXPECT_EQ(up.type, InputEvent::kMouseUp);
        EXPECT_EQ(up.mousePosition.x, 30);
        EXPECT_EQ(up.mousePosition.y, 160);
        if (nextTouchBegins)
            Deliver(UITouchPhaseEnded, {next}, {});
    }
}

TEST_F(TouchInputTest, NewInputTouchIdsCountUpAndBadPhasesAreLogged)
{
    UseInputHandler(2);
    LogCapture log;
    const UITouchPtr first = Touch(10, 10);
    const UITouchPtr second = Touch(20, 20);
    int32_t before = GetNativeInputBackend().GetBufferEventCount();
    Deliver(UITouchPhaseBegan, {first}, {first});
    Deliver(UITouchPhaseEnded, {first}, {});
    // A touch first seen moving (after a reset) gets an id and begins.
    Deliver(UITouchPhaseMoved, {second}, {second});
    std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(events.size(), 3u);
    const int32_t firstId = AsInputEvent<TouchStateEvent>(events[0]).touchId;
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[1]).touchId, firstId);
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[2]).touchId, firstId + 1);
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[2]).phase, 1);
    EXPECT_EQ(Frame().size(), 2u) << "both systems run";

    const struct
    {
        UITouchPhase phase;
        UITouchPtr touch;
        const char* error;
    } refused[] = {
        {UITouchPhaseBegan, second, "Touch was already allocated"},
        {UITouchPhaseEnded, first, "Touch was already deallocated"},
        {5, second, "Unknown touch event: 5"},
    };
    for (const auto& c : refused)
    {
        before = GetNativeInputBackend().GetBufferEventCount();
        log.Clear();
        Deliver(c.phase, {c.touch}, {second});
        EXPECT_TRUE(QueuedInputEventsFrom(before).empty()) << c.error;
        EXPECT_TRUE(log.Contains(c.error)) << c.error;
    }
}

// Ids count upward for the life of the process: past the int32 range they wrap
// round, and coming up from -1 they skip 0.
TEST_F(TouchInputTest, NewInputTouchIdsWrapRoundAndSkipZero)
{
    UseInputHandler(1);
    const struct
    {
        int32_t counter;
        int32_t ids[2];
    } cases[] = {
        {std::numeric_limits<int32_t>::max() - 1, {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}},
        {-2, {-1, 1}},
    };
    for (const auto& c : cases)
    {
        GetNewInputContext()->touchIdCounter = c.counter;
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        const UITouchPtr first = Touch(10, 10);
        const UITouchPtr second = Touch(20, 20);
        Deliver(UITouchPhaseBegan, {first}, {first});
        Deliver(UITouchPhaseBegan, {second}, {first, second});
        Deliver(UITouchPhaseEnded, {first, second}, {});
        const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
        ASSERT_EQ(events.size(), 4u) << c.counter;
        EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[0]).touchId, c.ids[0]) << c.counter;
        EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[1]).touchId, c.ids[1]) << c.counter;
    }
}

// The system may drop a touch without its end and free it; a later touch can
// then be made at the same address and must not be taken for the old one.
TEST_F(TouchInputTest, ANewTouchAtADroppedTouchsAddressBeginsWithItsOwnId)
{
    UseInputHandler(1);
    LogCapture log;
    alignas(UITouch) unsigned char storage[sizeof(UITouch)];
    const auto touchInStorage = [&](double x, double y) {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {x, y};
        return UITouchPtr(new (storage) UITouch(view, UITouchTypeDirect, sample), [](UITouch* touch) { touch->~UITouch(); });
    };
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    UITouchPtr dropped = touchInStorage(10, 10);
    Deliver(UITouchPhaseBegan, {dropped}, {dropped});
    std::weak_ptr<UITouch> watch = dropped;
    dropped.reset();
    ASSERT_TRUE(watch.expired());
    const UITouchPtr next = touchInStorage(20, 20);
    Deliver(UITouchPhaseBegan, {next}, {next});
    Deliver(UITouchPhaseMoved, {next}, {next}, 30, 30);
    Deliver(UITouchPhaseEnded, {next}, {});

    // The dropped touch is canceled first, under its own id.
    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(events.size(), 5u);
    const int32_t droppedId = AsInputEvent<TouchStateEvent>(events[0]).touchId;
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[1]).touchId, droppedId);
    EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[1]).phase, 4);
    const uint8_t phases[] = {1, 2, 3};
    for (size_t i = 2; i < events.size(); ++i)
    {
        EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[i]).touchId, droppedId + 1) << i;
        EXPECT_EQ(AsInputEvent<TouchStateEvent>(events[i]).phase, phases[i - 2]) << i;
    }
    EXPECT_FALSE(log.Contains("Touch was already allocated"));
}

// Counts the touch blocks still allocated; a weak reference keeps a block.
int s_TouchBlocks = 0;
template<class T>
struct CountedTouchAllocator
{
    using value_type = T;
    CountedTouchAllocator() = default;
    template<class U>
    CountedTouchAllocator(const CountedTouchAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        ++s_TouchBlocks;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* block, size_t n)
    {
        --s_TouchBlocks;
        std::allocator<T>().deallocate(block, n);
    }
    template<class U>
    bool operator==(const CountedTouchAllocator<U>&) const
    {
        return true;
    }
};

// Touches the system dropped without an end must not pile up for the rest of the process.
TEST_F(TouchInputTest, NewInputForgetsDroppedTouchesWhenTheNextTouchBegins)
{
    UseInputHandler(1);
    for (int i = 0; i < 8; ++i)
    {
        UITouch::Sample sample;
        const UITouchPtr dropped =
            std::allocate_shared<UITouch>(CountedTouchAllocator<UITouch>(), view, UITouchTypeDirect, sample);
        Deliver(UITouchPhaseBegan, {dropped}, {dropped});
    }
    const UITouchPtr next = Touch(20, 20);
    Deliver(UITouchPhaseBegan, {next}, {next});
    EXPECT_EQ(s_TouchBlocks, 0);
    Deliver(UITouchPhaseEnded, {next}, {});
}

// A stylus only ever reaches the pen; on a device not known for a stylus the
// pen is registered at the first sample.
TEST_F(TouchInputTest, StylusSamplesGoToThePenAndKeepItsTipDownUntilTheEnd)
{
    UseInputHandler(1);
    LogCapture log;
    UITouch::Sample sample;
    sample.windowLocation = {50, 100};
    sample.force = 2;
    sample.maximumPossibleForce = 4;
    sample.altitudeAngle = 0;
    sample.azimuthAngle = 0;
    const UITouchPtr pencil = std::make_shared<UITouch>(view, UITouchTypePencil, sample);
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    for (UITouchPhase phase : {UITouchPhaseBegan, UITouchPhaseEnded})
    {
        pencil->hostUpdate(phase, sample);
        UIHostSendTouches(phase, {pencil}, {pencil});
        NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
    }
    const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
    ASSERT_EQ(events.size(), 2u);
    const PenStateEvent down = AsInputEvent<PenStateEvent>(events[0]);
    EXPECT_EQ(down.format, kPenStateFormat);
    EXPECT_EQ(down.header.deviceId, GetNewInputContext()->penId);
    EXPECT_EQ(down.buttons, 1);
    EXPECT_EQ(down.x, 50);
    EXPECT_FLOAT_EQ(down.tiltX, 1.0f) << "flat, pointing along x";
    EXPECT_FLOAT_EQ(down.pressure, 0.5f);
    EXPECT_EQ(AsInputEvent<PenStateEvent>(events[1]).buttons, 0);
    EXPECT_EQ(log.Contains("Received stylus event from a device which shouldn't have supported it"), !IsStylusTouchSupported());
}

// A stylus whose end never comes (its view went, or the system dropped the touch)
// lifts the pen's tip at the next frame step, once; the next stylus touches it down again.
TEST_F(TouchInputTest, APenHeldOnAViewThatIsGoneLiftsItsTip)
{
    UseInputHandler(1);
    for (const bool dropTouch : {false, true})
    {
        SCOPED_TRACE(dropTouch ? "the touch is dropped" : "the view is gone");
        auto other = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
        window->addSubview(other);
        UITouch::Sample sample;
        sample.windowLocation = {30, 40};
        UITouchPtr pencil = std::make_shared<UITouch>(other, UITouchTypePencil, sample);
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        Deliver(UITouchPhaseBegan, {pencil}, {pencil});
        if (dropTouch)
            pencil.reset();
        else
        {
            other->removeFromSuperview();
            other.reset();
            Deliver(UITouchPhaseEnded, {pencil}, {});
        }
        Frame();
        Frame();
        std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[0]).buttons, 1);
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[1]).buttons, 0);
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[1]).header.deviceId, GetNewInputContext()->penId);

        const UITouchPtr next = std::make_shared<UITouch>(view, UITouchTypePencil, sample);
        Deliver(UITouchPhaseBegan, {next}, {next});
        Frame();
        Deliver(UITouchPhaseEnded, {next}, {});
        events = QueuedInputEventsFrom(before);
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[2]).buttons, 1) << "a live pen is not lifted";
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[3]).buttons, 0);
    }
}

// Pressure is the force over the largest possible force; a stylus without a
// force range reports none.
TEST_F(TouchInputTest, StylusPressureIsTheForceShareAndZeroWithoutAForceRange)
{
    UseInputHandler(1);
    LogCapture log;
    const struct
    {
        double force, maximum;
        float pressure;
    } cases[] = {{3, 4, 0.75f}, {0, 0, 0.0f}, {1, 0, 0.0f}};
    for (const auto& c : cases)
    {
        UITouch::Sample sample;
        sample.force = c.force;
        sample.maximumPossibleForce = c.maximum;
        const UITouchPtr pencil = std::make_shared<UITouch>(view, UITouchTypePencil, sample);
        const int32_t before = GetNativeInputBackend().GetBufferEventCount();
        pencil->hostUpdate(UITouchPhaseBegan, sample);
        UIHostSendTouches(UITouchPhaseBegan, {pencil}, {pencil});
        NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
        const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
        ASSERT_EQ(events.size(), 1u) << c.force << "/" << c.maximum;
        EXPECT_EQ(AsInputEvent<PenStateEvent>(events[0]).pressure, c.pressure) << c.force << "/" << c.maximum;
    }
}

// The new input system's touch and pen events carry the host's numbers too.
TEST_F(TouchInputTest, NewInputEventsFromHostSamplesThatAreNotFiniteAreFinite)
{
    UseInputHandler(1);
    GetGUIEventManager().Clear();
    LogCapture log;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const struct
    {
        double timestamp, force, maximumForce, radius, altitude, azimuth;
    } samples[] = {{inf, inf, 1, inf, nan, inf}, {nan, nan, 2, nan, inf, nan}, {-inf, 1e300, 1e-300, 1e300, -inf, 1e300}};
    for (const UITouchType type : {UITouchTypeDirect, UITouchTypePencil})
    {
        for (const auto& c : samples)
        {
            UITouch::Sample sample;
            sample.windowLocation = sample.preciseWindowLocation = {10, 150};
            sample.timestamp = c.timestamp;
            sample.force = c.force;
            sample.maximumPossibleForce = c.maximumForce;
            sample.majorRadius = c.radius;
            sample.altitudeAngle = c.altitude;
            sample.azimuthAngle = c.azimuth;
            const UITouchPtr touch = std::make_shared<UITouch>(view, type, sample);
            const int32_t before = GetNativeInputBackend().GetBufferEventCount();
            for (UITouchPhase phase : {UITouchPhaseBegan, UITouchPhaseEnded})
            {
                touch->hostUpdate(phase, sample);
                UIHostSendTouches(phase, {touch}, {touch});
                NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
            }
            const std::vector<std::vector<uint8_t>> events = QueuedInputEventsFrom(before);
            ASSERT_EQ(events.size(), 2u) << c.timestamp;
            for (const std::vector<uint8_t>& record : events)
            {
                std::vector<float> values;
                if (type == UITouchTypePencil)
                {
                    const PenStateEvent pen = AsInputEvent<PenStateEvent>(record);
                    values = {pen.x, pen.y, pen.tiltX, pen.tiltY, pen.pressure};
                }
                else
                {
                    const TouchStateEvent finger = AsInputEvent<TouchStateEvent>(record);
                    values = {finger.x, finger.y, finger.pressure, finger.radiusX, finger.radiusY};
                }
                for (const float value : values)
                    EXPECT_TRUE(std::isfinite(value)) << "type " << int(type) << " at time " << c.timestamp;
                EXPECT_TRUE(std::isfinite(AsInputEvent<InputEventHeader>(record).time)) << c.timestamp;
            }
        }
    }
    ASSERT_GT(GetGUIEventManager().GetCount(), 0);
    for (int32_t i = 0; i < GetGUIEventManager().GetCount(); ++i)
        EXPECT_TRUE(std::isfinite(GetGUIEventManager().GetEvent(i).pressure)) << "pointer event " << i;
}

TEST_F(TouchInputTest, ShutdownFreesTheNewInputDevicesAndStopsOrientationNotifications)
{
    UseInputHandler(2);
    BeginOrientationNotifications();
    const int32_t before = GetNativeInputBackend().GetBufferEventCount();
    const bool hadSensors = GetNewInputContext()->accelerometer != nullptr;
    ShutdownPlatformInput();
    EXPECT_EQ(GetNewInputContext(), nullptr);
    EXPECT_FALSE(UIDevice::currentDevice().isGeneratingDeviceOrientationNotifications());
    int32_t removed = 0;
    for (const std::vector<uint8_t>& event : QueuedInputEventsFrom(before))
        removed += AsInputEvent<InputEventHeader>(event).type == kInputEventDeviceRemoved;
    EXPECT_EQ(removed, hadSensors ? 5 : 0) << "accelerometer, gyroscope and the three motion devices";
}
}  // namespace

// Scripts may ask from any thread; off the main thread the answer is the last
// value set, read while the main thread may be setting it (a race only the
// thread sanitizer build reports).
TEST_F(TouchInputTest, MultiTouchReadOffTheMainThreadIsTheLastValueSet)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load())
            (void)GetMultiTouchEnabled();
    });
    for (int i = 0; i < 1000; ++i)
        SetMultiTouchEnabled(i % 2 == 0);
    SetMultiTouchEnabled(true);
    stop = true;
    reader.join();
    bool offMain = false;
    std::thread([&] { offMain = GetMultiTouchEnabled(); }).join();
    EXPECT_TRUE(offMain);
    SetMultiTouchEnabled(false);
}
