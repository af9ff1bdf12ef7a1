/*
 * Checks the timing, ownership and cancellation rules of run loops, timers, delayed blocks and
 * dates by running real loops and watching which blocks ran. Most tests queue work on the main
 * thread's loop, which runs nothing until a test pumps it, either until a condition holds or for a
 * fixed short time. That loop outlives each test and the blocks capture locals by reference, so
 * work that would still be pending at the end has to be invalidated or cancelled first. Weak
 * pointers show when a loop has let go of an object. Where a second thread takes part, promises or
 * a join fix the order of events.
 */
#include "sdk/apple/foundation/NSRunLoop.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 1970 is long past, so a wait limited by this date has already run out when it begins.
const NSDate kNoWait = NSDate::dateWithTimeIntervalSince1970(0);

// Pumps the main loop until the condition holds. The ten-second limit turns a block that is not
// called into a failed test instead of a hang, and is no measure of expected speed.
bool pumpUntil(const std::function<bool()>& done)
{
    return RunLoopCore::main().runUntil(done, 10s);
}

TEST(NSRunLoop, PerformSelectorRunsOnALaterPassAndCanBeCancelled)
{
    auto target = std::make_shared<NSObject>();
    auto other = std::make_shared<NSObject>();
    std::vector<std::string> order;
    target->performSelector([&] { order.push_back("target"); }, 0);
    other->performSelector([&] { order.push_back("other"); }, 0);
    // Due at 50 ms, inside the 100 ms run below, so a cancel that took only requests already due
    // would let "target-late" into the list.
    target->performSelector([&] { order.push_back("target-late"); }, 0.05);
    // Even a delay of 0 must not run the block inside performSelector itself.
    EXPECT_TRUE(order.empty());

    NSObject::cancelPreviousPerformRequestsWithTarget(target.get());
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.1));
    EXPECT_EQ(order, (std::vector<std::string>{"other"}));
}

TEST(NSRunLoop, PerformSelectorKeepsItsTargetAlive)
{
    auto target = std::make_shared<NSObject>();
    std::weak_ptr<NSObject> watch = target;
    bool ran = false;
    target->performSelector([&] { ran = true; }, 0);
    target.reset();
    // The test has given up its only reference, so what keeps the object alive here is the pending
    // request.
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(pumpUntil([&] { return ran; }));
    EXPECT_TRUE(watch.expired());
}

// Whether the request waits on the destroying thread's loop or on another's.
TEST(NSRunLoop, RequestsOfADestroyedObjectAreDropped)
{
    bool ran = false;
    {
        // An object on the stack has no shared owner, so its request cannot prolong its life as in
        // the test above. Its destruction has to take the request away.
        NSObject notShared;
        notShared.performSelector([&] { ran = true; }, 0);
    }
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.02));
    EXPECT_FALSE(ran);

    std::atomic<bool> ranOnWorker{false};
    auto notShared = std::make_unique<NSObject>();
    std::promise<void> queued, destroyed;
    std::thread worker([&] {
        notShared->performSelector([&] { ranOnWorker = true; }, 0);
        queued.set_value();
        // The worker's loop runs only after the main thread has destroyed the object, so the
        // request is certain to be still waiting at that moment.
        destroyed.get_future().wait();
        // The condition stays false, so the loop runs its full 20 ms and would have time to reach
        // a request left behind.
        RunLoopCore::current().runUntil([] { return false; }, 20ms);
    });
    queued.get_future().wait();
    notShared.reset();
    destroyed.set_value();
    worker.join();
    EXPECT_FALSE(ranOnWorker.load());
}

TEST(NSRunLoop, RunModeWithAPastDateDoesNotWait)
{
    const auto start = RunLoopCore::Clock::now();
    bool ran = false;
    dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
    // A past date rules out waiting, not working: the block already queued still runs in this
    // pass.
    EXPECT_TRUE(NSRunLoop::currentRunLoop().runMode(NSDefaultRunLoopMode, kNoWait));
    EXPECT_TRUE(ran);
    // Nothing is queued by this test now, so this is the pass that would block if the date were
    // ignored; the 5 s bound below would show it.
    NSRunLoop::currentRunLoop().runMode(NSDefaultRunLoopMode, kNoWait);
    EXPECT_LT(RunLoopCore::Clock::now() - start, 5s);
}

TEST(NSRunLoop, TimersRepeatUntilInvalidated)
{
    int ticks = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval(0.01, true, [&](NSTimer& t) {
        if (++ticks == 3)
            t.invalidate();
    });
    ASSERT_TRUE(pumpUntil([&] { return !timer->isValid(); }));
    // Room for about five more ticks of 10 ms, so a timer still scheduled after its third would
    // raise the count.
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
    EXPECT_EQ(ticks, 3);
}

TEST(NSRunLoop, OneShotTimerNeedsNoOtherOwnerAndDiesAfterFiring)
{
    bool fired = false;
    // The returned pointer is a temporary, gone at the end of this statement, which leaves the
    // loop as the timer's owner.
    std::weak_ptr<NSTimer> watch = NSTimer::scheduledTimerWithTimeInterval(0, false, [&](NSTimer&) { fired = true; });
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(pumpUntil([&] { return fired; }));
    EXPECT_TRUE(watch.expired());
}

TEST(NSRunLoop, TimersGivenNotANumberTakeTheShortestInterval)
{
    const struct {
        bool repeats;
        NSTimeInterval expected;
    } cases[] = {{false, 0}, {true, 0.0001}};
    for (const auto& c : cases) {
        int ticks = 0;
        auto timer = NSTimer::scheduledTimerWithTimeInterval(NAN, c.repeats, [&](NSTimer& t) {
            if (++ticks == 3)
                t.invalidate();
        });
        EXPECT_EQ(timer->timeInterval(), c.expected) << "repeats " << c.repeats;
        // The one-shot timer ticks once and so does not reach the invalidate at 3; the repeating
        // one must go on for three ticks.
        EXPECT_TRUE(pumpUntil([&] { return ticks == (c.repeats ? 3 : 1); })) << "repeats " << c.repeats;
        timer->invalidate();
    }
}

// A one-shot timer has no interval to report, though it still waits its delay.
TEST(NSRunLoop, OnlyRepeatingTimersReportTheirInterval)
{
    const struct {
        NSTimeInterval interval;
        bool repeats;
        NSTimeInterval expected;
    } cases[] = {{0.05, false, 0}, {0.05, true, 0.05}, {-1, false, 0}};
    for (const auto& c : cases) {
        int ticks = 0;
        auto timer = NSTimer::scheduledTimerWithTimeInterval(c.interval, c.repeats, [&](NSTimer& t) {
            ++ticks;
            t.invalidate();
        });
        EXPECT_EQ(timer->timeInterval(), c.expected) << c.interval << " repeats " << c.repeats;
        // Read after the timer was scheduled, so slightly less than its 50 ms delay may be
        // measured; the 40 ms bound leaves room for that.
        const auto start = RunLoopCore::Clock::now();
        EXPECT_TRUE(pumpUntil([&] { return ticks == 1; })) << c.interval << " repeats " << c.repeats;
        if (c.interval > 0) {
            EXPECT_GE(RunLoopCore::Clock::now() - start, 40ms) << c.interval << " repeats " << c.repeats;
        }
    }
}

TEST(NSRunLoop, TimersBeyondTheClocksRangeWaitInsteadOfFiring)
{
    // 1e10 seconds are about 317 years, while a signed 64-bit count of nanoseconds ends near 292.
    // A conversion that overflowed could give a time in the past and fire at once.
    for (const NSTimeInterval interval : {1e10, 1e300, double(INFINITY)})
        for (const bool repeats : {false, true}) {
            int ticks = 0;
            auto timer = NSTimer::scheduledTimerWithTimeInterval(interval, repeats, [&](NSTimer&) { ++ticks; });
            NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.02));
            EXPECT_EQ(ticks, 0) << interval << " repeats " << repeats;
            EXPECT_TRUE(timer->isValid());
            // The timer would otherwise stay on the main loop, its block referring to a counter
            // that ends with this iteration.
            timer->invalidate();
        }
    bool fired = false;
    NSTimer::scheduledTimerWithTimeInterval(-1e10, false, [&](NSTimer&) { fired = true; });
    EXPECT_TRUE(pumpUntil([&] { return fired; })) << "an interval far in the past fires at once";
}

TEST(NSRunLoop, PerformSelectorDelaysBeyondTheClocksRangeWaitInsteadOfRunning)
{
    auto target = std::make_shared<NSObject>();
    int ran = 0;
    for (const double delay : {1e10, 1e300, double(INFINITY)})
        target->performSelector([&] { ++ran; }, delay);
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.02));
    EXPECT_EQ(ran, 0);
    // The three requests are still pending and refer to a local. Removing them also leaves the
    // count below to the two new ones.
    NSObject::cancelPreviousPerformRequestsWithTarget(target.get());
    for (const double delay : {-1e10, double(NAN)})
        target->performSelector([&] { ++ran; }, delay);
    EXPECT_TRUE(pumpUntil([&] { return ran == 2; })) << "far in the past, or not a number, runs at once";
}

TEST(NSRunLoop, TimerInAnotherModeWaitsForThatMode)
{
    bool fired = false;
    auto timer = NSTimer::timerWithTimeInterval(0, false, [&](NSTimer&) { fired = true; });
    // With an interval of 0 the timer is due at once, so only its mode can hold it back during the
    // default-mode run that follows.
    NSRunLoop::mainRunLoop().addTimer(timer, "UITrackingRunLoopMode");
    NSRunLoop::mainRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.02));
    EXPECT_FALSE(fired);
    NSRunLoop::mainRunLoop().runMode("UITrackingRunLoopMode", NSDate::dateWithTimeIntervalSinceNow(1));
    EXPECT_TRUE(fired);
}

TEST(NSRunLoop, ThreadsHaveTheirOwnLoop)
{
    // Once the thread has ended this address is compared, not followed. The join also makes the
    // plain bool fit to read here.
    NSRunLoop* workerLoop = nullptr;
    bool fired = false;
    std::thread([&] {
        workerLoop = &NSRunLoop::currentRunLoop();
        auto timer = NSTimer::scheduledTimerWithTimeInterval(0, false, [&](NSTimer&) { fired = true; });
        NSRunLoop::currentRunLoop().runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
    }).join();
    EXPECT_NE(workerLoop, &NSRunLoop::mainRunLoop());
    EXPECT_TRUE(fired);
}

// The host keeps a timer whose thread ended, taking its loop: invalidating or
// releasing the timer afterwards reaches no loop.
TEST(NSRunLoop, ATimerOutlivingItsThreadsLoopIsHarmless)
{
    for (const bool release : {false, true}) {
        std::shared_ptr<NSTimer> timer;
        std::thread([&] {
            // The thread ends without running its loop, and an hour's interval keeps the timer
            // from coming due.
            timer = NSTimer::scheduledTimerWithTimeInterval(3600, true, [](NSTimer&) {});
        }).join();
        if (release) {
            timer.reset();
            continue;
        }
        timer->invalidate();
        EXPECT_FALSE(timer->isValid());
    }
}

// A scheduled timer is often kept by its loop alone, its user holding a plain
// pointer: invalidating through it drops the last owner while invalidate runs.
TEST(NSRunLoop, InvalidatingATimerOnlyItsLoopOwnsIsSafe)
{
    for (const bool repeats : {false, true})
        for (const bool fromLoopBlock : {false, true}) {
            bool fired = false;
            // The timer's block holds the sentinel: it goes when the timer does.
            auto sentinel = std::make_shared<int>();
            std::weak_ptr<int> watch = sentinel;
            NSTimer* raw = NSTimer::scheduledTimerWithTimeInterval(3600, repeats, [&fired, sentinel](NSTimer&) { fired = true; }).get();
            // From here the copy inside the timer's block is the sentinel's sole owner, so the
            // weak pointer expires exactly when that block is destroyed.
            sentinel.reset();
            // Stops the test before the plain pointer is used if the loop did not keep the timer.
            ASSERT_FALSE(watch.expired());
            if (fromLoopBlock) {
                bool ran = false;
                // The same invalidation made while the loop is busy running a block, when it may
                // not be free to drop its entries as it would be between passes.
                dispatch_async(dispatch_get_main_queue(), [&] {
                    raw->invalidate();
                    ran = true;
                });
                ASSERT_TRUE(pumpUntil([&] { return ran; }));
            } else {
                raw->invalidate();
            }
            EXPECT_TRUE(watch.expired()) << "repeats " << repeats << " from a loop block " << fromLoopBlock;
            EXPECT_FALSE(fired);
        }
}

// A timer is an object like any other: cancelling the requests performed on it
// takes those requests only. The timer keeps firing, and one only its loop
// holds stays alive.
TEST(NSRunLoop, CancellingRequestsPerformedOnATimerLeavesItFiring)
{
    for (const bool keptByItsUser : {true, false}) {
        int ticks = 0;
        bool performed = false;
        auto owned = NSTimer::scheduledTimerWithTimeInterval(0.01, true, [&](NSTimer&) { ++ticks; });
        owned->performSelector([&] { performed = true; }, 0);
        std::weak_ptr<NSTimer> watch = owned;
        NSTimer* raw = owned.get();
        if (!keptByItsUser)
            owned.reset();
        // The timer is both a target of requests and an entry of the loop itself; matching by
        // address must remove the first and leave the second.
        NSObject::cancelPreviousPerformRequestsWithTarget(raw);
        ASSERT_FALSE(watch.expired()) << keptByItsUser;
        // Three ticks show that it repeats after the cancel, and give the zero-delay block ample
        // time to run had it survived.
        EXPECT_TRUE(pumpUntil([&] { return ticks >= 3; })) << keptByItsUser;
        EXPECT_FALSE(performed) << keptByItsUser;
        // Whichever way it was owned, the repeating timer has to stop before the locals its block
        // refers to go away.
        if (const auto timer = watch.lock())
            timer->invalidate();
    }
}

TEST(NSDate, ConvertsToTheMonotonicClock)
{
    EXPECT_LE(kNoWait.steadyTime(), RunLoopCore::Clock::now());
    // The distant future has to land on the clock's largest value rather than wrap round to an
    // early one.
    EXPECT_EQ(NSDate::distantFuture().steadyTime(), RunLoopCore::Clock::time_point::max());
    // The clock is read after the date is made, so the difference falls a little short of one
    // second; 100 ms either way absorbs delays.
    const auto inASecond = NSDate::dateWithTimeIntervalSinceNow(1).steadyTime() - RunLoopCore::Clock::now();
    EXPECT_GT(inASecond, 900ms);
    EXPECT_LT(inASecond, 1100ms);
    // A date of no number is no instant to wait for: now, as a timer's NaN interval is 0.
    const auto before = RunLoopCore::Clock::now();
    // Bracketed by two clock readings, since the exact instant taken for "now" cannot be known.
    const auto notANumber = NSDate::dateWithTimeIntervalSinceNow(std::nan("")).steadyTime();
    EXPECT_GE(notANumber, before);
    EXPECT_LE(notANumber, RunLoopCore::Clock::now());
}

} // namespace
