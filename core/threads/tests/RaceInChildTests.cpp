#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "core/threads/ThreadSanitizerSupport.h"

namespace
{
volatile int g_Unguarded = 0;

// Two writes with nothing ordering them: a data race on every run.
void RaceOnce()
{
    std::thread writer([] { g_Unguarded = 1; });
    g_Unguarded = 2;
    writer.join();
}

bool DidNotExitCleanly(int status)
{
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}
} // namespace

// A child that leaves with _Exit skips the sanitizer's report at exit, and a
// death test that matches no output sees only the exit code.
TEST(RaceInChildDeathTest, EndsTheChildUnderThreadSanitizer)
{
    if (!kThreadSanitizerBuild)
        GTEST_SKIP() << "only ThreadSanitizer sees the race";
    EXPECT_EXIT(
        {
            RaceOnce();
            std::_Exit(0);
        },
        DidNotExitCleanly, "");
}
