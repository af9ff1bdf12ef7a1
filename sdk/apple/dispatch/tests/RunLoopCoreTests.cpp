#include "sdk/apple/dispatch/RunLoopCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = RunLoopCore::Clock;

constexpr auto kHangGuard = 10s;

TEST(RunLoopCore, DueTimersFireInTimeOrderBeforeQueuedBlocks)
{
    RunLoopCore loop;
    std::vector<std::string> order;
    const auto past = Clock::now() - 1s;
    loop.enqueue([&] { order.push_back("block1"); });
    loop.addTimer(past + 2ms, {}, RunLoopCore::kDefaultMode, [&] { order.push_back("timerLate"); });
    loop.addTimer(past + 1ms, {}, RunLoopCore::kDefaultMode, [&] { order.push_back("timerEarly"); });
    loop.enqueue([&] {
        order.push_back("block2");
        // Queued during the pass: waits for the next one.
        loop.enqueue([&] { order.push_back("block3"); });
    });

    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_EQ(order, (std::vector<std::string>{"timerEarly", "timerLate", "block1", "block2"}));
    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_EQ(order.back(), "block3");
    EXPECT_FALSE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
}

TEST(RunLoopCore, NestedPassKeepsBlockOrder)
{
    RunLoopCore loop;
    std::vector<int> order;
    loop.enqueue([&] {
        order.push_back(1);
        loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    });
    loop.enqueue([&] { order.push_back(2); });
    loop.enqueue([&] { order.push_back(3); });
    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopCore, TimersServeTheirModeOrEveryModeWhenCommon)
{
    RunLoopCore loop;
    int tracking = 0, common = 0;
    const auto past = Clock::now() - 1ms;
    loop.addTimer(past, {}, "UITrackingRunLoopMode", [&] { ++tracking; });
    loop.addTimer(past, {}, RunLoopCore::kCommonModes, [&] { ++common; });

    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_EQ(tracking, 0);
    EXPECT_EQ(common, 1);
    loop.runOnce("UITrackingRunLoopMode", Clock::now());
    EXPECT_EQ(tracking, 1);
}

TEST(RunLoopCore, CancelledAndRemovedTimersNeverFire)
{
    RunLoopCore loop;
    int owner = 0, fired = 0;
    const auto past = Clock::now() - 1ms;
    loop.addTimer(past, {}, RunLoopCore::kDefaultMode, [&] { fired += 1; }, &owner);
    loop.addTimer(past, {}, RunLoopCore::kDefaultMode, [&] { fired += 10; }, &owner);
    const auto removed = loop.addTimer(past, {}, RunLoopCore::kDefaultMode, [&] { fired += 100; });
    RunLoopCore::TimerId second = 0;
    // A timer that removes a later one during the same pass.
    loop.addTimer(past - 1ms, {}, RunLoopCore::kDefaultMode, [&] { loop.removeTimer(second); });
    second = loop.addTimer(past, {}, RunLoopCore::kDefaultMode, [&] { fired += 1000; });

    loop.cancelTimers(&owner);
    loop.removeTimer(removed);
    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_EQ(fired, 0);
}

// Untagged timers (display links, scheduled timers, delayed dispatch) belong to
// no owner: a cancel for a null owner, as for requests of a null target, took
// them all, and the loop's display link stopped ticking.
TEST(RunLoopCore, CancellingForNoOwnerLeavesUntaggedTimers)
{
    RunLoopCore loop;
    int fired = 0;
    const auto past = Clock::now() - 1ms;
    loop.addTimer(past, {}, RunLoopCore::kDefaultMode, [&] { fired += 1; });
    loop.addTimer(past, 1h, RunLoopCore::kDefaultMode, [&] { fired += 10; });

    loop.cancelTimers(nullptr);
    RunLoopCore::cancelTimersOnEveryLoop(nullptr);
    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_EQ(fired, 11);
}

TEST(RunLoopCore, WorkLeftOnALoopMayReachItWhileTheLoopGoesAway)
{
    auto loop = std::make_unique<RunLoopCore>();
    RunLoopCore* const raw = loop.get();
    RunLoopCore::TimerId id = 0;
    int dropped = 0;
    // As a display link whose last owner is its own timer: dropping the block removes the timer.
    std::shared_ptr<int> link(new int, [raw, &id, &dropped](int* p) {
        delete p;
        raw->removeTimer(id);
        ++dropped;
    });
    id = raw->addTimer(Clock::now() + 1h, {}, RunLoopCore::kDefaultMode, [link] {});
    // A queued block whose captures post to the loop as they go.
    std::shared_ptr<int> poster(new int, [raw, &dropped](int* p) {
        delete p;
        raw->enqueue([] {});
        ++dropped;
    });
    raw->enqueue([poster] {});
    link.reset();
    poster.reset();
    loop.reset();
    EXPECT_EQ(dropped, 2);
}

TEST(RunLoopCore, RepeatingTimerSkipsMissedTicks)
{
    RunLoopCore loop;
    int fired = 0;
    // Three ticks are overdue; the next one is five seconds away.
    const auto id = loop.addTimer(Clock::now() - 35s, 10s, RunLoopCore::kDefaultMode, [&] { ++fired; });
    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(loop.hasTimer(id));
    EXPECT_FALSE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_EQ(fired, 1);
}

// The missed ticks of a fast timer after a long stall are skipped in one step, not counted one by one.
// A repeating timer whose callback runs the loop itself (an alert waiting for
// its tap inside a frame) is not fired again from that inner run: its callback
// would start inside itself. It fires again once the callback returned.
TEST(RunLoopCore, ARepeatingTimerNeverFiresInsideItsOwnCallback)
{
    RunLoopCore loop;
    int depth = 0, deepest = 0, fired = 0, other = 0;
    const RunLoopCore::TimerId id = loop.addTimer(Clock::now(), 1ms, RunLoopCore::kDefaultMode, [&] {
        ++fired;
        deepest = std::max(deepest, ++depth);
        if (fired == 1) {
            // Long enough for many of its ticks, and for another timer's.
            loop.addTimer(Clock::now() + 2ms, {}, RunLoopCore::kDefaultMode, [&] { ++other; });
            const auto end = Clock::now() + 30ms;
            while (Clock::now() < end)
                loop.runOnce(RunLoopCore::kDefaultMode, end);
        }
        --depth;
    });
    const auto guard = Clock::now() + kHangGuard;
    while (fired < 3 && Clock::now() < guard)
        loop.runOnce(RunLoopCore::kDefaultMode, Clock::now() + 10ms);
    loop.removeTimer(id);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(other, 1) << "the inner run served the loop's other work";
    EXPECT_GE(fired, 3) << "the timer fired no more after its callback returned";
}

// A request that asks again for itself with a negative delay adds a timer already
// overdue: fired in the same pass, it never let the pass end, and the loop's
// queued blocks and other sources starved.
TEST(RunLoopCore, ATimerAddedDuringAPassWaitsForTheNextOneHoweverOverdue)
{
    RunLoopCore loop;
    int fired = 0, blocks = 0;
    std::function<void()> again = [&] {
        if (++fired < 50)
            loop.addTimer(Clock::now() - 1h, {}, RunLoopCore::kDefaultMode, again);
    };
    loop.addTimer(Clock::now() - 1h, {}, RunLoopCore::kDefaultMode, again);
    loop.enqueue([&] { ++blocks; });
    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_EQ(fired, 2);
}

TEST(RunLoopCore, FastTimerLongOverdueFiresAtOnce)
{
    RunLoopCore loop;
    int fired = 0;
    loop.addTimer(Clock::now() - 30s, Clock::duration(1), RunLoopCore::kDefaultMode, [&] { ++fired; });
    const auto start = Clock::now();
    loop.runOnce(RunLoopCore::kDefaultMode, Clock::now());
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoopCore, WaitingPassWakesForWorkFromAnotherThread)
{
    RunLoopCore loop;
    bool ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.enqueue([&] { ran = true; });
    });
    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now() + kHangGuard));
    EXPECT_TRUE(ran);
    poster.join();
}

TEST(RunLoopCore, StopEndsRun)
{
    RunLoopCore loop;
    // Without a run() in progress a stop is dropped rather than kept.
    loop.stop();
    bool ran = false;
    loop.enqueue([&] { ran = true; });
    EXPECT_TRUE(loop.runOnce(RunLoopCore::kDefaultMode, Clock::now()));
    EXPECT_TRUE(ran);

    int passes = 0;
    loop.enqueue([&] { ++passes; });
    loop.enqueue([&] { loop.stop(); });
    loop.run(RunLoopCore::kDefaultMode);
    EXPECT_EQ(passes, 1);
    // The stop request is consumed: the loop can run again.
    EXPECT_TRUE(loop.runUntil([&] { return passes == 1; }, kHangGuard));
}

// A block of a run() that asks it to stop and then waits on the loop, as a modal
// wait does, still gets the loop's work: the stop ends the run() once the block returns.
TEST(RunLoopCore, AWaitInsideARunAskedToStopStillRunsTheLoopsWork)
{
    RunLoopCore loop;
    bool later = false;
    bool waited = false;
    loop.enqueue([&] {
        loop.stop();
        loop.enqueue([&] { later = true; });
        waited = loop.runUntil([&] { return later; }, kHangGuard);
    });
    loop.run(RunLoopCore::kDefaultMode);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(later);
}

// A caller that will wait as long as it takes passes the longest timeout.
TEST(RunLoopCore, RunUntilWithTheLongestTimeoutWaitsForTheCondition)
{
    RunLoopCore loop;
    bool done = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.enqueue([&] { done = true; });
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, Clock::duration::max()));
    poster.join();
}

TEST(RunLoopCore, MainThreadIsTheProcessFirstThread)
{
    EXPECT_TRUE(RunLoopCore::isMainThread());
    EXPECT_EQ(&RunLoopCore::current(), &RunLoopCore::main());
    bool workerIsMain = true;
    RunLoopCore* workerLoop = nullptr;
    std::thread([&] {
        workerIsMain = RunLoopCore::isMainThread();
        workerLoop = &RunLoopCore::current();
    }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_NE(workerLoop, &RunLoopCore::main());
}

TEST(RunLoopCore, AThreadThatForksIsTheMainThreadOfTheChild)
{
    int childStatus = -1;
    bool workerIsMain = true;
    std::thread([&] {
        workerIsMain = RunLoopCore::isMainThread();
        const pid_t child = fork();
        if (child == 0)
            _exit(RunLoopCore::isMainThread() ? 0 : 1);
        waitpid(child, &childStatus, 0);
    }).join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "the child still saw the parent's worker";
    EXPECT_TRUE(RunLoopCore::isMainThread());
}

} // namespace
