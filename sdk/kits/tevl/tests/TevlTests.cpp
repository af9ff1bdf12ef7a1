#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/kits/tevl/tevl.h"

namespace
{
std::mutex s_Mutex;
std::vector<std::string> s_Trace;

void Record(const std::string& entry)
{
    std::lock_guard lock(s_Mutex);
    s_Trace.push_back(entry);
}

std::vector<std::string> TakeTrace()
{
    std::lock_guard lock(s_Mutex);
    return std::exchange(s_Trace, {});
}

void RecordTask(int32_t flags, int32_t argc, void** argv)
{
    Record(std::string(static_cast<const char*>(argv[0])) + " flags:" + std::to_string(flags) + " argc:" + std::to_string(argc) +
           " on main:" + std::to_string(tevl_mpq_this() == tevl_mpq_main()));
}

void RecordTimer(int32_t, int32_t, void** argv)
{
    Record(static_cast<const char*>(argv[0]));
}

TEST(TevlTest, TasksRunInPostingOrderOnTheMainQueueThread)
{
    const int32_t queue = tevl_mpq_main();
    EXPECT_GT(queue, 0);
    EXPECT_EQ(tevl_mpq_this(), 0);
    EXPECT_EQ(tevl_mpq_run(queue, 0, nullptr, "first", RecordTask, 1, (void*)"first"), 0);
    EXPECT_EQ(tevl_mpq_run(queue, 7, nullptr, "second", RecordTask, 1, (void*)"second"), 0);
    EXPECT_LT(tevl_mpq_run(queue + 1, 0, nullptr, "unknown queue", RecordTask, 1, (void*)"lost"), 0);
    EXPECT_LT(tevl_mpq_run(queue, 0, nullptr, "too many", RecordTask, 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    tevl_mpq_drain(queue);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"first flags:0 argc:1 on main:1", "second flags:7 argc:1 on main:1"}));
}

TEST(TevlTest, OneShotTimersFireOnceWhenTheTickReachesThemAndCanBeMovedOrKilled)
{
    const int32_t queue = tevl_mpq_main();
    const int64_t now = tevl_tick_now();
    const int32_t early = tevl_mpq_set_oneshot_timer(queue, now + 60000, RecordTimer, 0, 1, (void*)"early");
    const int32_t moved = tevl_mpq_set_oneshot_timer(queue, now + 60000, RecordTimer, 0, 1, (void*)"moved");
    const int32_t killed = tevl_mpq_set_oneshot_timer(queue, now + 60000, RecordTimer, 0, 1, (void*)"killed");
    ASSERT_GT(early, 0);
    EXPECT_LE(tevl_mpq_set_oneshot_timer(queue + 1, now, RecordTimer, 0, 1, (void*)"unknown queue"), 0);
    EXPECT_EQ(tevl_mpq_resched_oneshot_timer(moved, now + 120000), 0);
    EXPECT_EQ(tevl_mpq_kill_timer(killed), 0);
    EXPECT_LT(tevl_mpq_kill_timer(killed), 0);

    tevl_tick_advance_ms(60000);
    tevl_mpq_drain(queue);
    EXPECT_EQ(TakeTrace(), std::vector<std::string>{"early"});
    EXPECT_LT(tevl_mpq_resched_oneshot_timer(early, now), 0) << "a fired timer is gone";

    tevl_tick_advance_ms(60000);
    tevl_mpq_drain(queue);
    EXPECT_EQ(TakeTrace(), std::vector<std::string>{"moved"});
}

TEST(TevlTest, TicksAreMillisecondsOfTheNanosecondTick)
{
    const int64_t ns = tevl_tick_ns();
    const int64_t ms = tevl_tick_now();
    EXPECT_GE(ms, ns / 1000000);
    EXPECT_LT(ms - ns / 1000000, 1000);
}

void Ignore(int32_t, int32_t, void**) {}

// The pump sleeps whole milliseconds counted from the millisecond it read, so a
// timer set late in a millisecond for the next one falls due most of a
// millisecond before the pump looks again. A drain that starts in that gap waits
// for the timer; taking the timer away in the gap must still let it return.
TEST(TevlTest, ADrainWaitingForADueTimerReturnsWhenAnotherThreadTakesTheTimerAway)
{
    const struct
    {
        const char* name;
        std::function<int32_t(int32_t timer)> takeAway;
    } cases[] = {
        {"killed", [](int32_t timer) { return tevl_mpq_kill_timer(timer); }},
        {"moved later", [](int32_t timer) { return tevl_mpq_resched_oneshot_timer(timer, tevl_tick_now() + 600000); }},
    };
    const int32_t queue = tevl_mpq_main();
    for (const auto& entry : cases)
    {
        // The pump may win the race on a loaded machine; a few tries find the gap.
        for (int32_t tries = 0, takenInTheGap = 0; !takenInTheGap && tries < 50; ++tries)
        {
            while (tevl_tick_ns() % 1000000 < 850000 || tevl_tick_ns() % 1000000 >= 900000)
                std::this_thread::yield();
            const int64_t due = tevl_tick_now() + 1;
            const int32_t timer = tevl_mpq_set_oneshot_timer(queue, due, Ignore, 0, 0);
            ASSERT_GT(timer, 0);
            while (tevl_tick_now() < due)
                std::this_thread::yield();

            std::atomic<bool> draining{false};
            std::atomic<bool> drained{false};
            std::thread drainer([&] {
                draining = true;
                tevl_mpq_drain(queue);
                drained = true;
            });
            while (!draining)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            takenInTheGap = entry.takeAway(timer) == 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!drained && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool returned = drained;
            if (!returned)
                tevl_mpq_run(queue, 0, nullptr, "unblock", RecordTask, 1, (void*)"unblock");  // lets the test end
            drainer.join();
            tevl_mpq_kill_timer(timer);
            TakeTrace();
            ASSERT_TRUE(returned) << entry.name << ": the drain still waits for a timer that is no longer due";
        }
    }
}
// A timer far in the future overflowed the pump's wait, so the pump woke at
// once again and again and took a whole core while nothing was due.
TEST(TevlTest, AFarTimerLeavesThePumpAsleep)
{
    const int32_t queue = tevl_mpq_main();
    const int64_t now = tevl_tick_now();
    for (const int64_t expiry : {INT64_MAX - 1, now + (int64_t(1) << 50)})
    {
        const int32_t timer = tevl_mpq_set_oneshot_timer(queue, expiry, RecordTimer, 0, 1, (void*)"far");
        ASSERT_GT(timer, 0);
        tevl_mpq_drain(queue);
        // The shortest of a few intervals: a busy machine only adds to each.
        double fewestCpuSeconds = 1;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const std::clock_t start = std::clock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fewestCpuSeconds = std::min(fewestCpuSeconds, double(std::clock() - start) / CLOCKS_PER_SEC);
        }
        EXPECT_LT(fewestCpuSeconds, 0.1) << expiry;
        EXPECT_EQ(tevl_mpq_kill_timer(timer), 0) << expiry;
        EXPECT_TRUE(TakeTrace().empty()) << expiry;
    }
}

// Queued tasks always ran before due timers, so a task that keeps posting
// itself (work done a slice at a time) kept every due timer from firing.
std::atomic<bool> s_DueTimerFired{false};
std::atomic<int> s_SlicesLeft{0};

void MarkTimerFired(int32_t, int32_t, void**)
{
    s_DueTimerFired = true;
}

void RunSlice(int32_t, int32_t, void**)
{
    if (!s_DueTimerFired && --s_SlicesLeft > 0)
        tevl_mpq_run(tevl_mpq_main(), 0, nullptr, "slice", RunSlice, 0);
}

TEST(TevlTest, ATaskThatKeepsPostingItselfLetsDueTimersFire)
{
    const int32_t queue = tevl_mpq_main();
    constexpr int kSlices = 100000;
    s_SlicesLeft = kSlices;
    ASSERT_GT(tevl_mpq_set_oneshot_timer(queue, tevl_tick_now(), MarkTimerFired, 0, 0), 0);
    ASSERT_EQ(tevl_mpq_run(queue, 0, nullptr, "slice", RunSlice, 0), 0);
    tevl_mpq_drain(queue);
    EXPECT_TRUE(s_DueTimerFired);
    EXPECT_GT(s_SlicesLeft, kSlices - 100) << "the timer waited for the slices";
}

// Ids past the top of their range wrap to the low ones still free, never to 0
// or below (which callers take for a failure) nor to a live timer's id.
TEST(TevlTest, TimerIdsWrapPastTheTopToFreeOnes)
{
    const int32_t queue = tevl_mpq_main();
    const int64_t far = tevl_tick_now() + 3600 * 1000;
    tevl_timer_ids_from(INT32_MAX - 1);
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(tevl_mpq_set_oneshot_timer(queue, far, RecordTimer, 0, 1, (void*)"far"));
    EXPECT_EQ(ids[0], INT32_MAX - 1);
    EXPECT_EQ(ids[1], INT32_MAX);
    EXPECT_GT(ids[2], 0);
    tevl_timer_ids_from(ids[2]);
    ids.push_back(tevl_mpq_set_oneshot_timer(queue, far, RecordTimer, 0, 1, (void*)"far"));
    EXPECT_GT(ids[3], 0);
    std::vector<int32_t> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "two live timers share an id";
    for (const int32_t id : ids)
        EXPECT_EQ(tevl_mpq_kill_timer(id), 0) << id;
    tevl_timer_ids_from(1);
}

}  // namespace

// Returns 0 when the tick held: it moves only forward, and a huge step leaves it at the far end of its range.
int AdvanceTheTickByOutOfRangeSteps()
{
    const int64_t start = tevl_tick_ns();
    tevl_tick_advance_ms(-5000);
    if (tevl_tick_ns() < start)
        return 1;
    tevl_tick_advance_ms(INT64_MAX);
    const int64_t far = tevl_tick_ns();
    if (far < start)
        return 2;
    tevl_tick_advance_ms(INT64_MAX);
    if (tevl_tick_ns() < far || tevl_tick_now() < far / 1000000)
        return 3;
    return 0;
}

TEST(TevlTest, TheTickNeitherGoesBackNorWrapsWhenAdvancedOutOfRange)
{
    // In a child of its own: the tick stays where it was moved, for every later test of the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(AdvanceTheTickByOutOfRangeSteps()), testing::ExitedWithCode(0), "");
}
