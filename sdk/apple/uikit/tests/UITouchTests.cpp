/*
 * Sends touches the way a host does and checks what views receive once the main run loop accepts
 * input. A send only queues: UIHostSendTouches notes the state of the touches, and the views'
 * callbacks run later, inside acceptInput. Between the two the host may already have updated the
 * same UITouch objects, so the tests compare what a view saw during its callback with what the
 * touch holds afterwards. TouchView copies the values as each callback runs, and TouchScene
 * supplies a window with two such views side by side.
 */
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UITouch.h"
#include "sdk/apple/uikit/UIWindow.h"

#include <gtest/gtest.h>

namespace {

// Sends its four callbacks into one list, so a test can check their order as well as their
// contents.
class TouchView : public UIView {
public:
    using UIView::UIView;
    void touchesBegan(const UITouchSet& touches, const UIEvent* event) override { record("began", touches, event); }
    void touchesMoved(const UITouchSet& touches, const UIEvent* event) override { record("moved", touches, event); }
    void touchesEnded(const UITouchSet& touches, const UIEvent* event) override { record("ended", touches, event); }
    void touchesCancelled(const UITouchSet& touches, const UIEvent* event) override
    {
        record("cancelled", touches, event);
    }

    // Plain copies, not pointers to the touches: a UITouch changes with the host's next update,
    // and a record has to keep what the callback saw. `changed` counts the touches handed to this
    // view, `all` those of the whole event.
    struct Delivery {
        std::string phase;
        std::size_t changed;
        std::size_t all;
        CGPoint location;
        CGPoint previous;
        UITouchPhase touchPhase;
        double timestamp;
    };
    std::vector<Delivery> deliveries;

private:
    void record(const char* phase, const UITouchSet& touches, const UIEvent* event)
    {
        // The positions and times are those of the first touch in the set, so the set must not be
        // empty. They are relative to this view: window point (10, 110) in a view whose origin is
        // (0, 100) is recorded as (10, 10).
        deliveries.push_back({phase, touches.size(), event->allTouches().size(), touches[0]->locationInView(this),
                              touches[0]->previousLocationInView(this), touches[0]->phase(), touches[0]->timestamp()});
    }
};

// A limit long past, so the run loop handles what is ready and returns without waiting.
const NSDate kNoWait = NSDate::dateWithTimeIntervalSince1970(0);

// Makes one pass of the main run loop in its default mode. Queued touches reach their views here,
// so a test that leaves it out sees no deliveries.
void acceptInput()
{
    NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, kNoWait);
}

// The left view covers x from 0 to 200 and the right one from 200 to 400, both from y = 100. The
// scene owns the views, so touches on them keep a target for the length of a test.
struct TouchScene {
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 400, 800));
    std::shared_ptr<TouchView> left = std::make_shared<TouchView>(CGRectMake(0, 100, 200, 200));
    std::shared_ptr<TouchView> right = std::make_shared<TouchView>(CGRectMake(200, 100, 200, 200));
    TouchScene()
    {
        window->addSubview(left);
        window->addSubview(right);
    }
};

// Gives the exact and the ordinary location the same value, in window coordinates; the views'
// offsets are taken off when a location is read.
UITouch::Sample at(CGFloat x, CGFloat y, double time)
{
    UITouch::Sample sample;
    sample.windowLocation = sample.preciseWindowLocation = {x, y};
    sample.timestamp = time;
    return sample;
}

TEST(UITouch, DeliveredPerViewWhenTheRunLoopAcceptsInput)
{
    TouchScene scene;
    auto a = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(10, 110, 1.0));
    auto b = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(20, 120, 1.0));
    auto c = std::make_shared<UITouch>(scene.right, UITouchTypeDirect, at(210, 130, 1.0));
    // Three fingers in two views make one call per view: the left one is handed its two touches,
    // the right one its own, and the event lists three for both.
    UIHostSendTouches(UITouchPhaseBegan, {a, b, c}, {a, b, c});
    // The send alone has delivered nothing yet.
    EXPECT_TRUE(scene.left->deliveries.empty());

    acceptInput();
    ASSERT_EQ(scene.left->deliveries.size(), 1u);
    EXPECT_EQ(scene.left->deliveries[0].changed, 2u);
    EXPECT_EQ(scene.left->deliveries[0].all, 3u);
    EXPECT_EQ(scene.left->deliveries[0].location, (CGPoint{10, 10}));
    ASSERT_EQ(scene.right->deliveries.size(), 1u);
    EXPECT_EQ(scene.right->deliveries[0].location, (CGPoint{10, 30}));

    // The touch is updated before the send, which takes its state as it then stands. (15, 140)
    // becomes (15, 40) in the left view, and the location from the began sample becomes the
    // previous one.
    a->hostUpdate(UITouchPhaseMoved, at(15, 140, 1.1));
    UIHostSendTouches(UITouchPhaseMoved, {a}, {a, b, c});
    acceptInput();
    ASSERT_EQ(scene.left->deliveries.size(), 2u);
    EXPECT_EQ(scene.left->deliveries[1].phase, "moved");
    EXPECT_EQ(scene.left->deliveries[1].location, (CGPoint{15, 40}));
    EXPECT_EQ(scene.left->deliveries[1].previous, (CGPoint{10, 10}));
    EXPECT_EQ(a->phase(), UITouchPhaseMoved);
}

// A host may send a whole tap, or a tap and a move, before the run loop accepts input:
// each delivery shows the touches as they were when it was sent.
TEST(UITouch, EachDeliveryShowsTheTouchAsItWasWhenSent)
{
    TouchScene scene;
    auto touch = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(10, 110, 1.0));
    UIHostSendTouches(UITouchPhaseBegan, {touch}, {touch});
    touch->hostUpdate(UITouchPhaseMoved, at(30, 130, 1.1));
    UIHostSendTouches(UITouchPhaseMoved, {touch}, {touch});
    touch->hostUpdate(UITouchPhaseEnded, at(40, 140, 1.2));
    // The lifted finger is a changed touch but is no longer among those on the screen, so the
    // second set is empty. The delivery has to work from the first set alone.
    UIHostSendTouches(UITouchPhaseEnded, {touch}, {});
    acceptInput();

    const auto& seen = scene.left->deliveries;
    ASSERT_EQ(seen.size(), 3u);
    // A new touch has its own location as the previous one; after that, each previous location is
    // the location of the delivery before.
    const struct {
        const char* phase;
        UITouchPhase touchPhase;
        CGPoint location, previous;
        double timestamp;
    } expected[] = {
        {"began", UITouchPhaseBegan, {10, 10}, {10, 10}, 1.0},
        {"moved", UITouchPhaseMoved, {30, 30}, {10, 10}, 1.1},
        {"ended", UITouchPhaseEnded, {40, 40}, {30, 30}, 1.2},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].phase);
        EXPECT_EQ(seen[i].phase, expected[i].phase);
        EXPECT_EQ(seen[i].touchPhase, expected[i].touchPhase);
        EXPECT_EQ(seen[i].location, expected[i].location);
        EXPECT_EQ(seen[i].previous, expected[i].previous);
        EXPECT_DOUBLE_EQ(seen[i].timestamp, expected[i].timestamp);
    }
    // Having shown the older states, the deliveries leave the touch in the host's latest one.
    EXPECT_EQ(touch->phase(), UITouchPhaseEnded);
}

// The host moves its touches on before the run loop delivers an earlier send: that
// delivery shows the older state but must not undo the host's, which later sends
// show, whether they carry a touch as changed or only among all touches.
TEST(UITouch, AnEarlierDeliveryLeavesTheHostsLaterUpdatesInPlace)
{
    // With an early delivery, the began callback runs when both touches have already moved on, so
    // the older state has to be shown and then taken back before the next send. Without one, the
    // run loop handles both sends in a row.
    const struct {
        const char* name;
        bool deliverBeforeTheLaterSend;
    } cases[] = {{"delivered before the later send", true}, {"both delivered together", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TouchScene scene;
        auto moving = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(10, 110, 1.0));
        auto still = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(20, 120, 1.0));
        UIHostSendTouches(UITouchPhaseBegan, {moving, still}, {moving, still});
        moving->hostUpdate(UITouchPhaseMoved, at(30, 130, 1.1));
        still->hostUpdate(UITouchPhaseStationary, at(20, 120, 1.1));
        if (c.deliverBeforeTheLaterSend)
            acceptInput();
        // `still` is named among all touches but not as changed, the way in which a touch that
        // rests is carried.
        UIHostSendTouches(UITouchPhaseMoved, {moving}, {moving, still});
        acceptInput();

        const auto& seen = scene.left->deliveries;
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].phase, "moved");
        EXPECT_EQ(seen[1].touchPhase, UITouchPhaseMoved);
        EXPECT_EQ(seen[1].location, (CGPoint{30, 30}));
        // The began location, which the updated touch still has to remember after the first
        // delivery showed its older state.
        EXPECT_EQ(seen[1].previous, (CGPoint{10, 10}));
        EXPECT_DOUBLE_EQ(seen[1].timestamp, 1.1);
        // Not part of the second callback, but put back all the same: stationary at 1.1, not began
        // at 1.0.
        EXPECT_EQ(still->phase(), UITouchPhaseStationary);
        EXPECT_DOUBLE_EQ(still->timestamp(), 1.1);
    }
}

TEST(UITouch, DroppedWhileIgnoringInteractionOrWhenTheViewIsGone)
{
    TouchScene scene;
    auto touch = std::make_shared<UITouch>(scene.left, UITouchTypePencil, at(10, 110, 1.0));
    // The send and the run loop's pass both happen while interaction is ignored. Nothing appears
    // after it ends, so the touch was dropped and not put off.
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    UIHostSendTouches(UITouchPhaseBegan, {touch}, {touch});
    acceptInput();
    UIApplication::sharedApplication().endIgnoringInteractionEvents();
    EXPECT_TRUE(scene.left->deliveries.empty());

    // The view is a temporary that dies with this statement. The touch does not keep it alive, so
    // view() answers null and the send below has no one to go to.
    auto orphan = std::make_shared<UITouch>(std::make_shared<UIView>(), UITouchTypeDirect, at(0, 0, 1.0));
    UIHostSendTouches(UITouchPhaseEnded, {orphan}, {orphan});
    acceptInput();
    EXPECT_EQ(orphan->view(), nullptr);
}

// The host's sets stand for sets: a null is no touch, and a touch named twice is one touch.
TEST(UITouch, NullAndRepeatedEntriesOfTheHostsSetsAreLeftOut)
{
    TouchScene scene;
    auto touch = std::make_shared<UITouch>(scene.left, UITouchTypeDirect, at(10, 110, 1.0));
    // `deliveries` is the number of began callbacks expected. The second case names a touch among
    // all touches but has only a null as changed, so the view hears nothing.
    const struct {
        UITouchSet changed;
        UITouchSet all;
        std::size_t deliveries;
    } cases[] = {
        {{nullptr, touch}, {touch, nullptr}, 1},  // the touch alone
        {{nullptr}, {touch, nullptr}, 0},         // nothing left to deliver
        {{touch, touch}, {touch}, 1},             // one began, not two
        {{touch}, {touch, nullptr, touch}, 1},    // one finger on the screen
    };
    for (const auto& c : cases) {
        // The scene and its touch serve all four cases, so the records of the one before are
        // cleared first.
        scene.left->deliveries.clear();
        UIHostSendTouches(UITouchPhaseBegan, c.changed, c.all);
        acceptInput();
        ASSERT_EQ(scene.left->deliveries.size(), c.deliveries) << c.changed.size() << " changed";
        // Has nothing to check in the case without a delivery; the size comparison above covers
        // that one.
        for (const TouchView::Delivery& delivery : scene.left->deliveries) {
            EXPECT_EQ(delivery.changed, 1u) << c.changed.size() << " changed, " << c.all.size() << " in all";
            EXPECT_EQ(delivery.all, 1u) << c.changed.size() << " changed, " << c.all.size() << " in all";
        }
    }
}

} // namespace
