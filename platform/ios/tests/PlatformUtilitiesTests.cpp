/*
 * Checks two process-wide behaviours: what a managed unhandled exception does on the main thread
 * and off it, and how much of a long console line reaches the system log.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "core/log/Console.h"
#include "platform/ios/PlatformUtilities.h"
#include "sdk/apple/foundation/NSLog.h"

namespace
{
TEST(PlatformUtilities, AManagedUnhandledExceptionStopsTheProcessOnlyFromTheMainThread)
{
    const core::string name("NullReferenceException", MemLabelId::String);
    const core::string message("Object reference not set", MemLabelId::String);
    const core::string stack("Mover.Update ()", MemLabelId::String);

    // Starts at -1 so that the 0 expected below can only come from the handler returning on the
    // worker thread.
    int32_t result = -1;
    std::thread([&] { result = HandleNativeUnhandledException(name, message, stack); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetNativeUnhandledException(), nullptr);

    // The fatal call runs in a child process, so the signal ends the child and not the test run.
    EXPECT_EXIT(HandleNativeUnhandledException(name, message, stack), ::testing::KilledBySignal(SIGILL), "");
}

TEST(PlatformUtilities, TheSystemLogGetsLongEngineLinesWholeOrCutBetweenCharacters)
{
    std::string captured;
    const NSLogCapture previous = NSLogSetCapture([&](const std::string& message) { captured = message; });
    InstallPlatformLogHookUnlessDebugged();

    // Lines of two-byte characters, as a script's or a file's text makes them;
    // past the engine's formatting limit a line ends before the character it would split.
    const struct
    {
        int characters;
        size_t keptBytes;
    } cases[] = {{2500, 5000}, {5500, 10238}};
    for (const auto& c : cases)
    {
        std::string line;
        for (int i = 0; i < c.characters; ++i)
            line += "\xC3\xA9";
        captured.clear();
        ConsolePrintf(kConsoleKindPlain, "%s", line.c_str());
        EXPECT_EQ(captured.size(), c.keptBytes) << c.characters;
        // Compared as a bool so that a failure does not print kilobytes of text.
        EXPECT_TRUE(captured == line.substr(0, c.keptBytes)) << c.characters;
    }
    SetConsolePrintHook(nullptr);
    // The capture lambda refers to a local string, so it must be replaced before the test returns.
    NSLogSetCapture(previous);
}
}  // namespace
