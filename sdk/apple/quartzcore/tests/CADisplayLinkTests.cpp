#include "sdk/apple/quartzcore/CADisplayLink.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/quartzcore/CALayer.h"

#include <gtest/gtest.h>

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
    link->addToRunLoop(NSRunLoop::mainRunLoop(), NSRunLoopCommonModes);
    ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 6; }));
    link->invalidate();
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], 0.02 - 0.001) << i;
    EXPECT_NEAR(link->targetTimestamp() - link->timestamp(), 0.02, 1e-9);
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
