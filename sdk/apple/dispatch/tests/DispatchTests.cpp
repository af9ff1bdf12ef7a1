#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = RunLoopCore::Clock;

constexpr auto kHangGuard = 10s;

bool pumpMainUntil(const std::function<bool()>& done)
{
    return RunLoopCore::main().runUntil(done, kHangGuard);
}

TEST(Dispatch, MainQueueRunsOnMainThreadInSubmissionOrder)
{
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            dispatch_async(dispatch_get_main_queue(), [&, i] {
                allOnMain = allOnMain && RunLoopCore::isMainThread();
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(pumpMainUntil([&] { return order.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Dispatch, AfterWaitsTheDelayThenRunsOnTheMainQueue)
{
    const auto start = Clock::now();
    Clock::time_point ranAt{};
    bool onMain = false;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100000000), dispatch_get_main_queue(), [&] {
        ranAt = Clock::now();
        onMain = RunLoopCore::isMainThread();
    });
    ASSERT_TRUE(pumpMainUntil([&] { return ranAt != Clock::time_point{}; }));
    EXPECT_GE(ranAt - start, 100ms);
    EXPECT_TRUE(onMain);
}

TEST(Dispatch, DelaysRunInDeadlineOrder)
{
    std::vector<int> order;
    // One base time, so a slow submission loop cannot reorder the deadlines.
    const dispatch_time_t base = dispatch_time(DISPATCH_TIME_NOW, 0);
    for (int delayMs : {60, 20, 40, 0})
        dispatch_after(dispatch_time(base, delayMs * NSEC_PER_MSEC), dispatch_get_main_queue(),
                       [&order, delayMs] { order.push_back(delayMs); });
    ASSERT_TRUE(pumpMainUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 20, 40, 60}));
}

// A block due now, or at a time already past, is a plain submission: a block
// submitted after it on the same serial queue ran first.
TEST(Dispatch, AfterATimeAlreadyDueKeepsSubmissionOrder)
{
    const dispatch_time_t past = dispatch_time(DISPATCH_TIME_NOW, -NSEC_PER_SEC);
    for (const dispatch_time_t when : {DISPATCH_TIME_NOW, dispatch_time(DISPATCH_TIME_NOW, 0), past}) {
        std::vector<int> order;
        for (int round = 0; round < 20; ++round) {
            dispatch_after(when, dispatch_get_main_queue(), [&order] { order.push_back(0); });
            dispatch_async(dispatch_get_main_queue(), [&order] { order.push_back(1); });
        }
        ASSERT_TRUE(pumpMainUntil([&] { return order.size() == 40; }));
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], int(i % 2)) << "at " << i << " for time " << when;
    }
}

TEST(Dispatch, GlobalQueueRunsOffTheMainThread)
{
    std::atomic<int> count{0};
    std::atomic<bool> anyOnMain{false};
    for (int i = 0; i < 50; ++i)
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
            anyOnMain = anyOnMain || RunLoopCore::isMainThread();
            ++count;
        });
    ASSERT_TRUE(pumpMainUntil([&] { return count == 50; }));
    EXPECT_FALSE(anyOnMain);
}

// Global blocks that waited for a later global block held every worker once
// there were more of them than workers, and the later block never ran.
TEST(Dispatch, GlobalBlocksWaitingForALaterOneDoNotHoldEveryWorker)
{
    constexpr int kWaiting = 40;  // more than the pool's workers
    const dispatch_semaphore_t later = dispatch_semaphore_create(0);
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    const dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    for (int i = 0; i < kWaiting; ++i)
        dispatch_async(global, [later, done] {
            dispatch_semaphore_wait(later, DISPATCH_TIME_FOREVER);
            dispatch_semaphore_signal(done);
        });
    dispatch_async(global, [later] {
        for (int i = 0; i < kWaiting; ++i)
            dispatch_semaphore_signal(later);
    });
    int finished = 0;
    while (finished < kWaiting && dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)) == 0)
        ++finished;
    EXPECT_EQ(finished, kWaiting) << "the later block never ran";
    // Frees the pool for the tests after this one.
    for (int i = finished; i < kWaiting; ++i)
        dispatch_semaphore_signal(later);
}

TEST(Dispatch, TimeArithmetic)
{
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(1000, 500), 1500u);
    // Never folds back onto "now" or below.
    EXPECT_EQ(dispatch_time(1000, -5000), 1u);
    EXPECT_GT(dispatch_time(DISPATCH_TIME_NOW, 0), 0u);
    // A time past the clock's range is "forever", not a wrapped time in the past.
    const std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    for (const dispatch_time_t when : {DISPATCH_TIME_NOW, dispatch_time_t(1000), dispatch_time_t(longest)})
        EXPECT_EQ(dispatch_time(when, longest), DISPATCH_TIME_FOREVER) << when;
}

// A time built by hand past the clock's range is a far future: it waited as if
// it were long past, so a delayed block ran at once and a wait timed out at once.
TEST(Dispatch, HandMadeTimesPastTheClocksRangeNeverCome)
{
    const dispatch_time_t farFuture = (dispatch_time_t(1) << 63) + 5;
    EXPECT_EQ(dispatch_time(farFuture, 0), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(farFuture, -10), DISPATCH_TIME_FOREVER);

    bool farRan = false;
    bool nearRan = false;
    dispatch_after(farFuture, dispatch_get_main_queue(), [&] { farRan = true; });
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   [&] { nearRan = true; });
    ASSERT_TRUE(pumpMainUntil([&] { return nearRan; }));
    EXPECT_FALSE(farRan);

    auto semaphore = dispatch_semaphore_create(0);
    dispatch_async(dispatch_get_global_queue(0, 0), [semaphore] {
        std::this_thread::sleep_for(50ms);
        dispatch_semaphore_signal(semaphore);
    });
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, farFuture), 0) << "the wait lasts until the signal";
}

TEST(DispatchSemaphore, TimeoutsAndSignals)
{
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);

    auto semaphore = dispatch_semaphore_create(1);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);

    const auto start = Clock::now();
    EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC)), 0);
    EXPECT_GE(Clock::now() - start, 50ms);

    // A signal without a waiter is kept for the next wait.
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
}

TEST(DispatchSemaphore, SignalFromAnotherThreadWakesAWaiter)
{
    auto semaphore = dispatch_semaphore_create(0);
    dispatch_async(dispatch_get_global_queue(0, 0), [semaphore] {
        std::this_thread::sleep_for(20ms);
        dispatch_semaphore_signal(semaphore);
    });
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 1000 * NSEC_PER_SEC)), 0);

    dispatch_async(dispatch_get_global_queue(0, 0), [semaphore] { dispatch_semaphore_signal(semaphore); });
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
}

TEST(DispatchOnce, RunsOnceAcrossThreadsAndRearmsWhenReset)
{
    dispatch_once_t once{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            dispatch_once(&once, [&] {
                std::this_thread::sleep_for(5ms);
                ++runs;
            });
            // Nobody returns before the block finished.
            EXPECT_EQ(runs.load(), 1);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(runs, 1);

    once = 0;
    dispatch_once(&once, [&] { ++runs; });
    dispatch_once(&once, [&] { ++runs; });
    EXPECT_EQ(runs, 2);
}

TEST(DispatchOnce, ABlockThatThrowsLeavesTheGuardForTheNextCall)
{
    // Shared with a caller that may be stuck past the test's end.
    const auto once = std::make_shared<dispatch_once_t>(0);
    EXPECT_THROW(dispatch_once(once.get(), [] { throw std::runtime_error("failed"); }), std::runtime_error);
    // A caller stuck waiting would block this thread for good: it runs apart, watched.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    std::thread caller([once, ran] { dispatch_once(once.get(), [ran] { ran->set_value(); }); });
    if (done.wait_for(kHangGuard) != std::future_status::ready) {
        caller.detach();
        FAIL() << "the next caller waits for good";
    }
    caller.join();
    bool again = false;
    dispatch_once(once.get(), [&] { again = true; });
    EXPECT_FALSE(again) << "done once a block returned";
}

// Global blocks waiting in the guard for a block that itself waits on a later
// global block held every worker, so the later block never ran.
TEST(DispatchOnce, GlobalBlocksWaitingInTheGuardDoNotHoldEveryWorker)
{
    constexpr int kWaiting = 40;  // more than the pool's workers
    const auto once = std::make_shared<dispatch_once_t>(0);
    const dispatch_semaphore_t done = dispatch_semaphore_create(0);
    const dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    long laterTimedOut = -1;
    dispatch_once(once.get(), [&] {
        for (int i = 0; i < kWaiting; ++i)
            dispatch_async(global, [once, done] {
                dispatch_once(once.get(), [] {});
                dispatch_semaphore_signal(done);
            });
        const dispatch_semaphore_t later = dispatch_semaphore_create(0);
        dispatch_async(global, [later] { dispatch_semaphore_signal(later); });
        laterTimedOut = dispatch_semaphore_wait(later, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC));
    });
    EXPECT_EQ(laterTimedOut, 0) << "the later block never ran";
    for (int i = 0; i < kWaiting; ++i)
        ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
}

// Callers that wait while the block throws wake: one of them runs its block, all return.
TEST(DispatchOnce, CallersWaitingOnABlockThatThrowsWakeAndOneRuns)
{
    struct Shared {
        dispatch_once_t once{0};
        std::atomic<int> runs{0};
        std::atomic<int> waiting{0};
        std::promise<void> allReturned;
    };
    constexpr int kWaiters = 6;
    const auto shared = std::make_shared<Shared>();
    std::future<void> returned = shared->allReturned.get_future();
    std::promise<void> thrown;
    std::future<void> thrownSeen = thrown.get_future();
    std::thread thrower([&] {
        try {
            dispatch_once(&shared->once, [&] {
                for (int i = 0; i < kWaiters; ++i)
                    std::thread([shared] {
                        ++shared->waiting;
                        dispatch_once(&shared->once, [&] { ++shared->runs; });
                        if (--shared->waiting == 0)
                            shared->allReturned.set_value();
                    }).detach();
                // Let the callers reach the guard while the block still runs.
                while (shared->waiting.load() < kWaiters)
                    std::this_thread::yield();
                std::this_thread::sleep_for(20ms);
                throw std::runtime_error("failed");
            });
        } catch (const std::runtime_error&) {
            thrown.set_value();
        }
    });
    thrower.join();
    EXPECT_EQ(thrownSeen.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(returned.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(shared->runs.load(), 1);
    bool again = false;
    dispatch_once(&shared->once, [&] { again = true; });
    EXPECT_FALSE(again) << "done once a waiter's block returned";
}

} // namespace
