#include "sdk/apple/quartzcore/CADisplayLink.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/quartzcore/CALayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done)
{
    return RunLoopCore::main().runUntil(done, 10s);
}

void pumpFor(double seconds)
{
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(seconds));
}

// The display the links follow for one test; 50 Hz is every other refresh of 100 Hz.
struct DisplayRate {
    explicit DisplayRate(int framesPerSecond) { CADisplayLink::setDisplayMaximumFramesPerSecond(framesPerSecond); }
    ~DisplayRate() { CADisplayLink::setDisplayMaximumFramesPerSecond(60); }
};

TEST(CADisplayLink, TicksNoFasterThanThePreferredRate)
{
    const DisplayRate display(100);
    std::vector<double> stamps;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) { stamps.push_back(l.timestamp()); });
    link->setPreferredFramesPerSecond(50);
    const double added = CACurrentMediaTime();
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 6; }));
    link->invalidate();
    // Each tick has a slot of its own on the 20 ms grid; a late tick never brings a burst.
    for (std::size_t i = 0; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - added, 0.02 * static_cast<double>(i + 1) - 1e-4) << i;
    EXPECT_NEAR(link->targetTimestamp() - link->timestamp(), 0.02, 1e-9);
}

// A player pauses its link for the length of each frame (and may set the same
// rate again in it). Unpausing resumes on the link's own grid, so frames shorter
// than the interval keep the rate instead of adding their length to every interval.
TEST(CADisplayLink, PausingForEachFrameKeepsTheRate)
{
    const DisplayRate display(100);
    for (const bool setsTheRateEachFrame : {false, true}) {
        std::vector<double> called;
        double shortest = 1.0;
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
            l.setPaused(true);
            const double now = CACurrentMediaTime();
            if (!called.empty())
                shortest = std::min(shortest, now - called.back());
            called.push_back(now);
            std::this_thread::sleep_for(15ms);
            if (setsTheRateEachFrame)
                l.setPreferredFramesPerSecond(50);
            l.setPaused(false);
        });
        link->setPreferredFramesPerSecond(50);
        link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
        // Had each frame pushed the next tick back, no call could follow the one before
        // sooner than the frame's 15 ms plus a full 20 ms. On the grid a frame that ends in
        // time waits only for the rest of its slot; a loaded machine may miss slots, so the
        // link gets many frames to show one.
        ASSERT_TRUE(pumpUntil([&] { return shortest < 0.034 || called.size() >= 80; }));
        link->invalidate();
        EXPECT_LT(shortest, 0.034) << setsTheRateEachFrame << " after " << called.size() << " frames";
    }
}

// A new rate starts from the moment it is set: set in the fourth 20 ms tick, a
// rate of 30 (every third refresh: 30 ms) brings its next tick no sooner than
// 30 ms later (the old grid had a slot 20 ms later).
TEST(CADisplayLink, ANewRateBringsNoTickSoonerThanItsInterval)
{
    const DisplayRate display(100);
    std::vector<double> stamps;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
        l.setPaused(true);
        stamps.push_back(l.timestamp());
        if (stamps.size() == 4)
            l.setPreferredFramesPerSecond(30);
        l.setPaused(false);
    });
    link->setPreferredFramesPerSecond(50);
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 6; }));
    link->invalidate();
    for (std::size_t i = 4; i < 6; ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], 0.03 - 0.005) << i;
}

// A frame's timestamp is its slot, as a display's is: a tick the loop got round to
// late (here after a 30 ms frame on a 20 ms grid) still stamps its slot, so intervals
// stay whole periods instead of shrinking by the lateness.
TEST(CADisplayLink, ALateTickStampsItsSlot)
{
    const DisplayRate display(100);
    std::vector<double> stamps;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
        stamps.push_back(l.timestamp());
        if (stamps.size() == 2)
            std::this_thread::sleep_for(30ms);
    });
    link->setPreferredFramesPerSecond(50);
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 5; }));
    link->invalidate();
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        const double periods = (stamps[i] - stamps[0]) / 0.02;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << i;
        EXPECT_GE(stamps[i] - stamps[i - 1], 0.02 - 1e-9) << i;
    }
}

TEST(CADisplayLink, RateFollowsTheDisplayMaximum)
{
    auto link = CADisplayLink::displayLinkWithTarget([](CADisplayLink&) {});
    EXPECT_NEAR(link->duration(), 1.0 / 60, 1e-12);
    // 0 and rates above the display's maximum give the maximum.
    for (int preferred : {0, 120}) {
        link->setPreferredFramesPerSecond(preferred);
        EXPECT_NEAR(link->targetTimestamp() - link->timestamp(), 1.0 / 60, 1e-12) << preferred;
    }
}

// A display refreshes only at its own rate: a link gets the divisor of it
// nearest the preferred rate, so its ticks stay on refreshes.
TEST(CADisplayLink, ARateTheDisplayCannotKeepGoesToTheNearestDivisor)
{
    const DisplayRate restore(60);
    const struct {
        int display, preferred, ticks;
    } cases[] = {
        {60, 40, 30}, {60, 50, 60}, {60, 24, 20}, {60, 12, 12}, {120, 55, 60}, {120, 100, 120}, {60, 30, 30}, {60, 1, 1},
    };
    auto link = CADisplayLink::displayLinkWithTarget([](CADisplayLink&) {});
    for (const auto& c : cases) {
        CADisplayLink::setDisplayMaximumFramesPerSecond(c.display);
        link->setPreferredFramesPerSecond(c.preferred);
        EXPECT_NEAR(link->targetTimestamp() - link->timestamp(), 1.0 / c.ticks, 1e-12)
            << c.preferred << " on " << c.display;
    }
}

// A display that slows under a running link (120 Hz to a 30 Hz power-saving
// rate, say) slows the link too: ticks kept at the old period would stamp the
// same slot of the new grid twice, and the player would see frames with no time between.
TEST(CADisplayLink, ALinkFollowsADisplayRateChangedWhileItRuns)
{
    struct RestoreRate {
        ~RestoreRate() { CADisplayLink::setDisplayMaximumFramesPerSecond(60); }
    } restore;
    CADisplayLink::setDisplayMaximumFramesPerSecond(100);
    std::vector<double> stamps;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
        stamps.push_back(l.timestamp());
        if (stamps.size() == 3)
            CADisplayLink::setDisplayMaximumFramesPerSecond(25);
    });
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 7; }));
    link->invalidate();
    for (std::size_t i = 4; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], 1.0 / 25 - 1e-6) << i;
}

// The host's display rate is outside input: a rate past a tick per clock unit must not give a zero interval.
TEST(CADisplayLink, ADisplayFasterThanTheClockStillTicks)
{
    struct RestoreRate {
        ~RestoreRate() { CADisplayLink::setDisplayMaximumFramesPerSecond(60); }
    } restore;
    for (int maximum : {1'000'000'001, std::numeric_limits<int>::max()}) {
        CADisplayLink::setDisplayMaximumFramesPerSecond(maximum);
        int ticks = 0;
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
        link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
        EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; })) << maximum;
        link->invalidate();
    }
}

TEST(CADisplayLink, PausedLinkQueuesNothing)
{
    int ticks = 0;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
    link->setPreferredFramesPerSecond(100);
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
    link->setPaused(true);
    pumpFor(0.1);
    EXPECT_EQ(ticks, 0);

    link->setPaused(false);
    ASSERT_TRUE(pumpUntil([&] { return ticks > 0; }));
    // Pausing again stops the ticks at once.
    link->setPaused(true);
    const int atPause = ticks;
    pumpFor(0.05);
    EXPECT_EQ(ticks, atPause);
    link->invalidate();
}

// The host keeps the link; the thread it ran on ends, and its loop with it.
// What the host does with the link next reaches no loop: it never ticks again.
TEST(CADisplayLink, ALinkOutlivingItsThreadsLoopIsHarmless)
{
    const struct {
        const char* name;
        bool pausedOnThread;
        void (*after)(CADisplayLinkPtr&);
    } cases[] = {
        {"invalidate", false, [](CADisplayLinkPtr& l) { l->invalidate(); }},
        {"unpause", true, [](CADisplayLinkPtr& l) { l->setPaused(false); }},
        {"new rate", false, [](CADisplayLinkPtr& l) { l->setPreferredFramesPerSecond(30); }},
        {"release", false, [](CADisplayLinkPtr& l) { l.reset(); }},
    };
    for (const auto& c : cases) {
        std::atomic<int> ticks{0};
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
        link->setPreferredFramesPerSecond(100);
        std::thread([&] {
            link->addToRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
            if (c.pausedOnThread)
                link->setPaused(true);
            NSRunLoop::currentRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
        }).join();
        const int atThreadEnd = ticks;
        c.after(link);
        pumpFor(0.05);
        EXPECT_EQ(ticks, atThreadEnd) << c.name;
        if (link)
            link->invalidate();
    }
}

TEST(CADisplayLink, RunLoopOwnsTheLinkUntilInvalidated)
{
    int ticks = 0;
    std::weak_ptr<CADisplayLink> watch;
    {
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
            if (++ticks == 2)
                l.invalidate();
        });
        link->setPreferredFramesPerSecond(100);
        link->addToRunLoop(NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
        watch = link;
    }
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(pumpUntil([&] { return watch.expired(); }));
    EXPECT_EQ(ticks, 2);
}

// A scheduled link is often kept by its loop alone, its user holding a plain
// pointer: only invalidate lets the loop drop it, and never mid-call.
TEST(CADisplayLink, ChangingALinkOnlyItsLoopOwnsIsSafe)
{
    enum class Owner { Gone, Kept };
    const struct {
        const char* name;
        void (*change)(CADisplayLink&);
        Owner after;
    } cases[] = {
        {"invalidate", [](CADisplayLink& l) { l.invalidate(); }, Owner::Gone},
        {"pause", [](CADisplayLink& l) { l.setPaused(true); }, Owner::Kept},
        {"pause then unpause", [](CADisplayLink& l) { l.setPaused(true); l.setPaused(false); }, Owner::Kept},
        {"new rate while paused", [](CADisplayLink& l) { l.setPaused(true); l.setPreferredFramesPerSecond(30); },
         Owner::Kept},
        {"new rate", [](CADisplayLink& l) { l.setPreferredFramesPerSecond(30); }, Owner::Kept},
    };
    for (const auto& c : cases) {
        int ticks = 0;
        auto owned = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
        owned->setPreferredFramesPerSecond(1);
        owned->addToRunLoop(NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
        std::weak_ptr<CADisplayLink> watch = owned;
        CADisplayLink* raw = owned.get();
        owned.reset();
        ASSERT_FALSE(watch.expired()) << c.name;
        c.change(*raw);
        EXPECT_EQ(watch.expired(), c.after == Owner::Gone) << c.name;
        if (const auto link = watch.lock())
            link->invalidate();
        // Invalidated, the link holds nothing of itself: it goes with its loop's timer.
        EXPECT_TRUE(watch.expired()) << c.name;
        EXPECT_EQ(ticks, 0) << c.name;
    }
}

// A link is an object like any other: cancelling the requests performed on it
// takes those requests only. Its display timer keeps ticking, and a link only
// its loop holds stays alive.
TEST(CADisplayLink, CancellingRequestsPerformedOnALinkLeavesItsTicks)
{
    for (const bool keptByItsUser : {true, false}) {
        int ticks = 0;
        bool performed = false;
        auto owned = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
        owned->setPreferredFramesPerSecond(100);
        owned->addToRunLoop(NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
        owned->performSelector([&] { performed = true; }, 0.0);
        std::weak_ptr<CADisplayLink> watch = owned;
        CADisplayLink* raw = owned.get();
        if (!keptByItsUser)
            owned.reset();
        NSObject::cancelPreviousPerformRequestsWithTarget(raw);
        ASSERT_FALSE(watch.expired()) << keptByItsUser;
        EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; })) << keptByItsUser;
        EXPECT_FALSE(performed) << keptByItsUser;
        if (const auto link = watch.lock())
            link->invalidate();
    }
}

} // namespace
