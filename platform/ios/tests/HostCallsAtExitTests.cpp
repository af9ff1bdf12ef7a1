#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ios/HostCallsAtExit.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"

// The host's frame callbacks against an ending process. The exit's mark stays for
// the process, so every case runs in a child.

namespace
{
using namespace std::chrono_literals;

enum class CallUnderWay
{
    kEndingInTime,     // on another thread, returning within the exit's wait
    kOutlastingWait,   // on another thread, returning only after the exit gave up
    kOnExitingThread,  // the exit comes from inside the callback
    kThrownBefore,     // on another thread, which threw out of it before the exit
};

std::string Describe(bool waitedFor, bool cameBack, bool atOnce, bool laterCallMade)
{
    return "waited for:" + std::to_string(waitedFor) + " came back:" + std::to_string(cameBack) +
           " at once:" + std::to_string(atOnce) + " later call made:" + std::to_string(laterCallMade);
}

[[noreturn]] void EndTheProcessDuring(CallUnderWay call, const std::string& expected)
{
    std::atomic<bool> inside{false}, release{false}, cameBack{false};
    const auto callback = [&] {
        inside = true;
        while (!release)
            std::this_thread::yield();
    };
    if (call == CallUnderWay::kOnExitingThread)
        BeginHostCall();
    else if (call == CallUnderWay::kThrownBefore)
        std::thread([&] {
            try
            {
                CallHostUnlessExiting([]() { throw std::runtime_error("host callback failed"); });
            }
            catch (const std::runtime_error&)
            {
            }
            cameBack = true;
        }).join();
    else
        std::thread([&] {
            CallHostUnlessExiting(callback);
            cameBack = true;
        }).detach();
    while ((call == CallUnderWay::kEndingInTime || call == CallUnderWay::kOutlastingWait) && !inside)
        std::this_thread::yield();
    if (call == CallUnderWay::kEndingInTime)
        std::thread([&] {
            std::this_thread::sleep_for(100ms);
            release = true;
        }).detach();
    const auto start = std::chrono::steady_clock::now();
    const bool waited = EndHostCallsForExit(call == CallUnderWay::kOutlastingWait ? 200ms : 5000ms);
    const bool atOnce = std::chrono::steady_clock::now() - start < 1s;
    release = true;
    std::this_thread::sleep_for(300ms);
    bool laterCallMade = false;
    CallHostUnlessExiting([&] { laterCallMade = true; });
    Finish(Describe(waited, cameBack, atOnce, laterCallMade), expected);
}

// A callback that ends in time is waited for and its thread goes on; one that
// outlasts the wait is given up on and its thread never returns to the player;
// an exit from inside a callback does not wait for itself, nor one for a callback
// that threw before it. No callback starts after.
TEST(HostCallsAtExit, TheExitWaitsForACallbackUnderWayOnlyAsLongAsItShould)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        CallUnderWay call;
        bool waitedFor, cameBack;
        const char* name;
    } cases[] = {
        {CallUnderWay::kEndingInTime, true, true, "a callback that ends within the wait"},
        {CallUnderWay::kOutlastingWait, false, false, "a callback that outlasts the wait"},
        {CallUnderWay::kOnExitingThread, true, false, "an exit from inside a callback"},
        {CallUnderWay::kThrownBefore, true, true, "a callback that threw before the exit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(EndTheProcessDuring(c.call, Describe(c.waitedFor, c.cameBack, true, false)),
                    ::testing::ExitedWithCode(0), "");
    }
}
}  // namespace
