#include "sdk/apple/quartzcore/CADisplayLink.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/quartzcore/CALayer.h"

#include <gtest/gtest.h>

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

TEST(CADisplayLink, TicksNoFasterThanThePreferredRate)
{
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
    for (const bool setsTheRateEachFrame : {false, true}) {
        std::vector<double> stamps;
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
            l.setPaused(true);
            stamps.push_back(l.timestamp());
            std::this_thread::sleep_for(15ms);
            if (setsTheRateEachFrame)
                l.setPreferredFramesPerSecond(50);
            l.setPaused(false);
        });
        link->setPreferredFramesPerSecond(50);
        link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
        ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 11; }));
        link->invalidate();
        // Ten intervals of 20 ms; had each frame pushed the next tick back, 350 ms or more.
        EXPECT_LT(stamps[10] - stamps[0], 0.3) << setsTheRateEachFrame;
    }
}

// A new rate starts from the moment it is set: set in the fourth 20 ms tick, a
// rate of 30 brings its next tick no sooner than 33 ms later (the old grid had
// a slot 20 ms later).
TEST(CADisplayLink, ANewRateBringsNoTickSoonerThanItsInterval)
{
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
        EXPECT_GE(stamps[i] - stamps[i - 1], 1.0 / 30 - 0.005) << i;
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

} // namespace
