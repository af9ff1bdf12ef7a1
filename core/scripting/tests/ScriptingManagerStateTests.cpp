#include "core/scripting/ScriptingManagerState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Objects destroyed on loading threads and log entries of any thread ask
// while the scripting runtime starts and shuts down on the main thread.
TEST(ScriptingManagerState, ChangesWhileOtherThreadsAsk)
{
    const bool before = IsScriptingManagerActive();
    std::atomic<bool> stop{false};
    std::atomic<int> seenActive{0};
    std::thread asker([&] {
        while (!stop.load())
            seenActive += IsScriptingManagerActive() ? 1 : 0;
    });
    for (int i = 0; i < 1000; ++i)
        SetScriptingManagerActive(i % 2 == 0);
    SetScriptingManagerActive(true);
    stop = true;
    asker.join();
    EXPECT_TRUE(IsScriptingManagerActive());
    SetScriptingManagerActive(before);
    EXPECT_EQ(IsScriptingManagerActive(), before);
}
