#include "core/threads/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Console.h"
#include "core/threads/ThreadLocalSlot.h"
#include "core/threads/ThreadSanitizerSupport.h"

namespace
{
void* CountUntilQuit(void* userData)
{
    auto* self = static_cast<std::pair<Thread*, std::atomic<int>*>*>(userData);
    while (!self->first->IsQuitSignaled())
    {
        self->second->fetch_add(1);
        ThreadSleep(0.0001);
    }
    return reinterpret_cast<void*>(42);
}

std::atomic<int> s_Started{0};
std::atomic<int> s_Exited{0};
char s_SeenName[32];
}

TEST(Thread, RunsEntryUntilQuitAndJoins)
{
    Thread thread;
    thread.SetName("Counter");
    std::atomic<int> count{0};
    std::pair<Thread*, std::atomic<int>*> context{&thread, &count};
    thread.Run(&CountUntilQuit, &context);
    EXPECT_TRUE(thread.IsRunning());
    while (count.load() < 3)
        ThreadSleep(0.0001);
    thread.WaitForExit();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.IsQuitSignaled());
    EXPECT_EQ(thread.GetThreadId(), pthread_t{});
}

TEST(Thread, LifecycleHooksRunOnTheThreadWithItsName)
{
    s_Started = 0;
    s_Exited = 0;
    SetThreadLifecycleHooks(
        [](Thread& thread) {
            s_Started.fetch_add(1);
            pthread_getname_np(pthread_self(), s_SeenName, sizeof(s_SeenName));
            EXPECT_TRUE(IsCurrentThread(thread.GetThreadId()));
        },
        [](Thread&) { s_Exited.fetch_add(1); });
    Thread thread;
    thread.SetName("A rather long thread name");
    thread.SetTempAllocatorSize(0);
    thread.Run([](void*) -> void* { return nullptr; }, nullptr, 256 * 1024);
    thread.WaitForExit(false);
    SetThreadLifecycleHooks(nullptr, nullptr);
    EXPECT_EQ(s_Started.load(), 1);
    EXPECT_EQ(s_Exited.load(), 1);
    EXPECT_STREQ(s_SeenName, "A rather long t");
}

TEST(Thread, PriorityTablesAndUnprivilegedRequestsAreQuiet)
{
    const int expected[] = {15, 20, 25, 25, 35, 45};
    for (int priority = 0; priority < 6; ++priority)
        EXPECT_EQ(Thread::OSPriorityForPriority(priority), expected[priority]);
    EXPECT_EQ(Thread::OSPriorityForPriority(7), 25);
    EXPECT_EQ(Thread::PriorityForOSPriority(35, 5), 4);
    EXPECT_EQ(Thread::PriorityForOSPriority(25, 3), 2);
    EXPECT_EQ(Thread::PriorityForOSPriority(0, 3), 3);

    // A priority set before the start is kept as asked.
    Thread thread;
    thread.SetPriority(3);
    EXPECT_EQ(thread.GetPriority(), 3);

    // Raised while running: the thread's own view of its scheduling decides.
    struct Observed
    {
        std::atomic<bool> release{false};
        int policy = 0;
        int osPriority = -1;
    } observed;
    thread.Run([](void* argument) -> void* {
        auto* seen = static_cast<Observed*>(argument);
        while (!seen->release.load())
            ThreadSleep(0.0001);
        sched_param parameters = {};
        pthread_getschedparam(pthread_self(), &seen->policy, &parameters);
        seen->osPriority = parameters.sched_priority;
        return nullptr;
    }, &observed);
    thread.SetPriority(5);
    observed.release = true;
    thread.WaitForExit();

    // Granted (the request clamped to the policy's range) keeps 5; refused
    // reads the priority back from what the system kept.
    EXPECT_EQ(thread.GetOSPriority(), observed.osPriority);
    const int granted = std::clamp(45, sched_get_priority_min(observed.policy), sched_get_priority_max(observed.policy));
    EXPECT_EQ(thread.GetPriority(), observed.osPriority == granted ? 5 : Thread::PriorityForOSPriority(observed.osPriority, 5));
}

// A priority changed from another thread as soon as the new thread has its
// handle meets the start's own application of the priority asked before it:
// both go through the one lock, and the later change is what stays.
TEST(Thread, PriorityChangedFromAnotherThreadRightAfterStart)
{
    for (int round = 0; round < 50; ++round)
    {
        Thread thread;
        thread.SetPriority(1);
        std::atomic<bool> release{false};
        std::thread changer([&thread] {
            while (thread.GetThreadId() == 0)
                std::this_thread::yield();
            thread.SetPriority(4);
        });
        thread.Run([](void* argument) -> void* {
            while (!static_cast<std::atomic<bool>*>(argument)->load())
                ThreadSleep(0.0001);
            return nullptr;
        }, &release);
        changer.join();
        release = true;
        thread.WaitForExit();
        int policy = 0;
        sched_param parameters = {};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        const int granted = std::clamp(35, sched_get_priority_min(policy), sched_get_priority_max(policy));
        EXPECT_EQ(thread.GetPriority(), thread.GetOSPriority() == granted ? 4 : Thread::PriorityForOSPriority(thread.GetOSPriority(), 4)) << round;
    }
}

TEST(Thread, SleepIntervalHasMicrosecondResolution)
{
    const timespec oneAndHalf = ThreadSleepInterval(1.5);
    EXPECT_EQ(oneAndHalf.tv_sec, 1);
    EXPECT_EQ(oneAndHalf.tv_nsec, 500000000);
    const timespec tiny = ThreadSleepInterval(0.0000004);
    EXPECT_EQ(tiny.tv_sec, 0);
    EXPECT_EQ(tiny.tv_nsec, 0);
    EXPECT_EQ(ThreadSleepInterval(0.000001).tv_nsec, 1000);
}

TEST(Thread, SleepIntervalIsValidJustBelowAWholeSecond)
{
    // Long sleeps a hair below a whole second must still name a valid interval (nanosleep
    // refuses a negative or a full second of nanoseconds and then does not sleep at all).
    struct Case { double seconds; time_t sec; long nsec; };
    for (const Case& c : std::vector<Case>{ { 31.999999, 31, 999999000 }, { 32.999998, 32, 999998000 },
                                            { 32.9999995, 32, 999999000 }, { 1000.999999, 1000, 999999000 },
                                            { 33554435.5, 33554435, 500000000 }, { 2.25, 2, 250000000 } })
    {
        const timespec interval = ThreadSleepInterval(c.seconds);
        EXPECT_EQ(interval.tv_sec, c.sec) << c.seconds;
        EXPECT_NEAR(static_cast<double>(interval.tv_nsec), static_cast<double>(c.nsec), 1000.0) << c.seconds;
        EXPECT_GE(interval.tv_nsec, 0) << c.seconds;
        EXPECT_LT(interval.tv_nsec, 1000000000) << c.seconds;
    }
}

TEST(Thread, SleepIntervalOfNoTimeOrEndlessTimeIsValid)
{
    // A computed wait that came out negative or not a number means no wait; one too long
    // for the clock waits as long as it can.
    struct Case { double seconds; time_t sec; long nsec; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const time_t longest = std::numeric_limits<time_t>::max();
    for (const Case& c : std::vector<Case>{ { nan, 0, 0 }, { -nan, 0, 0 }, { -0.5, 0, 0 }, { -3.25, 0, 0 }, { -inf, 0, 0 },
                                            { -0.0, 0, 0 }, { inf, longest, 0 }, { 1e300, longest, 0 } })
    {
        const timespec interval = ThreadSleepInterval(c.seconds);
        EXPECT_EQ(interval.tv_sec, c.sec) << c.seconds;
        EXPECT_EQ(interval.tv_nsec, c.nsec) << c.seconds;
    }
}

TEST(Thread, MainThreadIsTheLoadingThread)
{
    EXPECT_TRUE(IsMainThread());
    bool mainOnOther = true;
    Thread thread;
    thread.Run([](void* result) -> void* {
        *static_cast<bool*>(result) = IsMainThread();
        return nullptr;
    }, &mainOnOther);
    thread.WaitForExit();
    EXPECT_FALSE(mainOnOther);
}

// Engine start-up records the main thread again while other threads may be
// asking (every log entry asks).
TEST(Thread, MainThreadCanBeRecordedAgainWhileOtherThreadsAsk)
{
    std::atomic<bool> stop{false};
    std::atomic<int> otherSawMain{0};
    std::thread asker([&] {
        while (!stop.load())
            otherSawMain += IsMainThread() ? 1 : 0;
    });
    for (int i = 0; i < 1000; ++i)
        SetCurrentThreadAsMainThread();
    stop = true;
    asker.join();
    EXPECT_EQ(otherSawMain.load(), 0);
    EXPECT_TRUE(IsMainThread());
}

namespace
{
std::vector<std::string> s_Logged;
int32_t CaptureHook(int32_t, const char* format, va_list args)
{
    char buffer[256];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    s_Logged.push_back(buffer);
    return 0;
}
} // namespace

// Nobody can join a thread that tried to join itself: it is detached, so it
// frees what it holds when it ends, and a later wait has nothing to join.
TEST(Thread, SelfJoinIsLoggedAndDetachesTheThread)
{
    // It sees no order between the detached thread's end and the wait below.
    if (kThreadSanitizerBuild)
        GTEST_SKIP() << "ThreadSanitizer cannot order the end of a detached thread";
    struct Seen
    {
        Thread thread;
        std::atomic<int> detachState{-1};
        std::atomic<pid_t> task{0};
    } seen;
    s_Logged.clear();
    SetConsolePrintHook(&CaptureHook);
    seen.thread.SetName("Selfish");
    seen.thread.Run([](void* data) -> void* {
        Seen& seen = *static_cast<Seen*>(data);
        seen.thread.WaitForExit(false);
        pthread_attr_t attributes;
        int detachState = -1;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0)
        {
            pthread_attr_getdetachstate(&attributes, &detachState);
            pthread_attr_destroy(&attributes);
        }
        seen.detachState = detachState;
        seen.task = gettid();
        return nullptr;
    }, &seen);
    while (seen.task == 0)
        ThreadSleep(0.0001);
    // Its task is gone once the thread has ended, joined or not.
    const std::string task = "/proc/self/task/" + std::to_string(seen.task.load());
    while (access(task.c_str(), F_OK) == 0)
        ThreadSleep(0.0001);
    SetConsolePrintHook(nullptr);
    EXPECT_EQ(seen.detachState, PTHREAD_CREATE_DETACHED) << "the thread is left unjoined for good";
    ASSERT_EQ(s_Logged.size(), 1u);
    EXPECT_EQ(s_Logged[0], "***Thread 'Selfish' tried to join itself!***\n");
    EXPECT_EQ(seen.thread.GetThreadId(), pthread_t{});
    seen.thread.WaitForExit();
    EXPECT_EQ(s_Logged.size(), 1u);
}

// Static slots are destroyed at exit while other threads may still run and use
// them; a key created after that must not share the destroyed slot's values.
TEST(ThreadLocalSlot, KeepsItsValuesAfterItsDestructor)
{
    alignas(ThreadLocalSlot) unsigned char storage[sizeof(ThreadLocalSlot)];
    ThreadLocalSlot* slot = new (storage) ThreadLocalSlot();
    slot->SetValue(0x1234);
    slot->~ThreadLocalSlot();
    const Groundlib_TLS_Key later = Groundlib_TLS_Alloc();
    pthread_setspecific(static_cast<pthread_key_t>(later), reinterpret_cast<void*>(0x5678));
    EXPECT_EQ(slot->GetValue(), 0x1234);
    std::thread([&] { EXPECT_EQ(slot->GetValue(), 0); }).join();
    Groundlib_TLS_Free(later);
}
