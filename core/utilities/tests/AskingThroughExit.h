#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

// Ends a child process while a thread goes on calling `ask` as the static
// objects are destroyed: threads still running at exit may do that, and the
// exit must stay clean.
inline void ExpectCleanExitWhileAThreadAsks(void (*ask)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> asking{false};
            std::thread([ask] {
                for (;;)
                {
                    ask();
                    asking.store(true);
                }
            }).detach();
            while (!asking.load())
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
