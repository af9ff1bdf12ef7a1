#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "platform/ios/tests/EmbeddedPlayerProcess.h"

// A child that ends well while one of its threads is still reporting a race must
// not look like a pass: the report takes a while to write, and the end comes first.
namespace
{
#if defined(__SANITIZE_THREAD__)
// Only ever written: not volatile, an optimized build drops the racing stores.
volatile int s_Shared = 0;
std::atomic<bool> s_Go{false};

[[noreturn]] void FinishWhileAThreadRaces()
{
    std::thread racer([] {
        // Relaxed: the racing write must not be ordered after the main thread's.
        while (!s_Go.load(std::memory_order_relaxed))
        {
        }
        s_Shared = 2;
    });
    racer.detach();
    s_Shared = 1;
    s_Go.store(true, std::memory_order_relaxed);
    Finish("ended", "ended");
}
#endif

TEST(EmbeddedPlayerProcess, AChildEndingWhileAThreadReportsARaceFails)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FinishWhileAThreadRaces(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                "data race");
#else
    GTEST_SKIP() << "only a thread-sanitized build reports races";
#endif
}
}  // namespace
