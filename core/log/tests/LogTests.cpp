#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/log/StackTracePolicy.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"

namespace
{
struct Printed
{
    int32_t kind;
    std::string text;
};
std::vector<Printed> s_Printed;
int32_t s_HookResult = 0;

int32_t CaptureHook(int32_t kind, const char* format, va_list args)
{
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    s_Printed.push_back({kind, buffer});
    return s_HookResult;
}

// Captures console output and restores the policies the tests change.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Printed.clear();
        s_HookResult = 0;
        SetConsolePrintHook(&CaptureHook);
    }
    void TearDown() override
    {
        SetConsolePrintHook(nullptr);
        SetLogStackTraceProvider(nullptr);
        OverrideStackTraceLogTypeAll(-1);
        const StackTraceLogType defaults[] = {StackTraceLogType_ScriptOnly, StackTraceLogType_ScriptOnly, StackTraceLogType_ScriptOnly,
                                              StackTraceLogType_None, StackTraceLogType_ScriptOnly};
        for (int32_t type = 0; type < 5; ++type)
            SetStackTraceLogType(type, defaults[type]);
    }

    static void Log(const char* message, int32_t mode, const char* stackTrace = "", const char* file = "", int32_t line = 0)
    {
        LogEntry entry;
        entry.message = message;
        entry.mode = mode;
        entry.stackTrace = stackTrace;
        entry.file = file;
        entry.line = line;
        LogMessage(entry);
    }
};

LogStackTraceLocation ManagedTrace(core::string_ref, core::string& stripped, core::string& trace, const core::string& file, int32_t line,
                                   int32_t, int32_t, int32_t, bool)
{
    stripped = "Stripped.Frame()";
    trace = "\nManaged.Frame () [0x0]\n";
    return {true, line + 1, core::string(core::string_ref(file), MemLabelId::TempAlloc)};
}
} // namespace

TEST_F(LogTest, MessageTextAndConsoleKinds)
{
    struct Case
    {
        const char* message;
        int32_t mode;
        int32_t kind;
        const char* printed;
    };
    const Case cases[] = {
        {"x", kLogError, 0, "x\n"},
        {"warned\n", kLogScriptingWarning, 2, "warned\n"},
        {"", kLogMessage, 3, "\n"},
        {"asserted", kLogAssert, 1, "asserted\n"},
        {"compile warning", kLogCompileWarning, 0, "compile warning\n"},
    };
    for (const Case& c : cases)
    {
        s_Printed.clear();
        Log(c.message, c.mode);
        ASSERT_EQ(s_Printed.size(), 1u) << c.message;
        EXPECT_EQ(s_Printed[0].kind, c.kind) << c.message;
        EXPECT_EQ(s_Printed[0].text, c.printed);
    }
}

TEST_F(LogTest, StackTracePolicies)
{
    // Policy none replaces a caller's trace.
    Log("no trace", kLogError | kLogNoStackTrace, "caller trace");
    EXPECT_EQ(s_Printed.back().text, "no trace\n");

    // Full: the unsupported note, and file and line are cleared.
    OverrideStackTraceLogType(LogType_Error, StackTraceLogType_Full);
    Log("full", kLogError | kLogFileLineInMessage, "", "Assets/A.cs", 12);
    EXPECT_EQ(s_Printed.back().text, "full\nStacktrace is not supported on this platform.\n\n");

    // Script only, through the provider: one leading line feed is removed; file and line follow.
    SetLogStackTraceProvider(&ManagedTrace);
    Log("managed", kLogScriptingWarning | kLogFileLineInMessage, "", "Assets/B.cs", 7);
    EXPECT_EQ(s_Printed.back().text, "managed\nManaged.Frame () [0x0]\n\n(Filename: Assets/B.cs Line: 8)\n\n");
    Log("binding", kLogScriptingWarning | kLogFileLineInMessage, "", "Runtime/Export/Debug.bindings.h", 7);
    EXPECT_EQ(s_Printed.back().text, "binding\nManaged.Frame () [0x0]\n\n");

    // An entry that already has its traces is printed as it is.
    Log("ready", kLogError | kLogHasStackTraces, "\n\nready.trace");
    EXPECT_EQ(s_Printed.back().text, "ready\n\nready.trace\n\n");
}

TEST_F(LogTest, PolicyOverridesAndModeFlags)
{
    OverrideStackTraceLogTypeAll(2);
    SetStackTraceLogType(LogType_Error, StackTraceLogType_None);
    EXPECT_EQ(GetStackTraceLogType(LogType_Error), StackTraceLogType_Full);
    OverrideStackTraceLogTypeAll(-1);
    EXPECT_EQ(GetStackTraceLogType(LogType_Error), StackTraceLogType_Full);
    SetStackTraceLogType(LogType_Error, StackTraceLogType_None);
    EXPECT_EQ(GetStackTraceLogType(LogType_Error), StackTraceLogType_None);

    EXPECT_EQ(LogTypeToModeFlags(3, 1), 0x40400);
    EXPECT_EQ(LogTypeToModeFlags(7, 0), 0x200000);
    EXPECT_EQ(LogTypeFromModeFlags(0x20001), LogType_Exception);
    EXPECT_EQ(LogTypeFromModeFlags(0x1000), LogType_Warning);
    EXPECT_EQ(LogTypeFromModeFlags(0x10), LogType_Error);
    EXPECT_EQ(LogTypeFromModeFlags(0), LogType_Log);
}

namespace
{
int s_CallbackCalls = 0;
int32_t s_CallbackType = -1;

void NestingCallback(const LogEntry& entry, int32_t type, bool isMainThread)
{
    ++s_CallbackCalls;
    s_CallbackType = type;
    EXPECT_TRUE(isMainThread);
    if (std::string(entry.message) == "outer")
    {
        LogEntry nested;
        nested.message = "nested";
        nested.mode = kLogMessage;
        LogMessage(nested);
    }
}

int32_t NestingHook(int32_t kind, const char* format, va_list args)
{
    CaptureHook(kind, format, args);
    if (s_Printed.back().text == "nested\n")
    {
        LogEntry deeper;
        deeper.message = "second level";
        deeper.mode = kLogMessage;
        LogMessage(deeper);
    }
    return 0;
}
} // namespace

TEST_F(LogTest, CallbacksSeeOnlyTopLevelEntriesAndDeepNestingIsDropped)
{
    s_CallbackCalls = 0;
    GetGlobalCallbacks().log.Register(&NestingCallback);
    SetConsolePrintHook(&NestingHook);
    Log("outer", kLogScriptingWarning | kLogNoStackTrace);
    GetGlobalCallbacks().log.Unregister(&NestingCallback);

    EXPECT_EQ(s_CallbackCalls, 1);
    EXPECT_EQ(s_CallbackType, LogType_Warning);
    std::vector<std::string> texts;
    for (const Printed& printed : s_Printed)
        texts.push_back(printed.text);
    // "nested" is logged by the callback (depth 2) and printed; "second level",
    // logged while printing it, would be depth 3 and is dropped.
    EXPECT_EQ(texts, (std::vector<std::string>{"nested\n", "outer\n"}));

    LogEntry unforwarded;
    unforwarded.message = "quiet";
    unforwarded.forward = false;
    GetGlobalCallbacks().log.Register(&NestingCallback);
    LogMessage(unforwarded);
    GetGlobalCallbacks().log.Unregister(&NestingCallback);
    EXPECT_EQ(s_CallbackCalls, 1);
}

namespace
{
int s_ProviderCalls = 0;

// A stack-trace provider that logs while it extracts (the managed runtime may
// report its own trouble that way). Gives up after many calls so that endless
// recursion shows as a failure rather than a stack overflow.
LogStackTraceLocation LoggingTrace(core::string_ref, core::string&, core::string& trace, const core::string& file, int32_t line,
                                   int32_t, int32_t, int32_t, bool)
{
    if (++s_ProviderCalls < 100)
    {
        LogEntry inner;
        inner.message = "from provider";
        inner.mode = kLogError;
        LogMessage(inner);
    }
    trace = "Provider.Frame ()";
    return {true, line, core::string(core::string_ref(file), MemLabelId::TempAlloc)};
}
} // namespace

TEST_F(LogTest, ProviderThatLogsIsCutByTheNestingLimit)
{
    s_ProviderCalls = 0;
    SetLogStackTraceProvider(&LoggingTrace);
    Log("outer", kLogError);

    EXPECT_EQ(s_ProviderCalls, 2);
    std::vector<std::string> texts;
    for (const Printed& printed : s_Printed)
        texts.push_back(printed.text);
    // The message logged by the second extraction is two deep and dropped.
    EXPECT_EQ(texts, (std::vector<std::string>{"from provider\nProvider.Frame ()\n\n", "outer\nProvider.Frame ()\n\n"}));
}

TEST_F(LogTest, HookResultDecidesOnStandardOutput)
{
    testing::internal::CaptureStdout();
    s_HookResult = 0;
    PrintToConsole("consumed %d\n", 1);
    s_HookResult = 1;
    PrintToConsole("passed %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "passed 2\n");
    EXPECT_EQ(s_Printed.size(), 2u);
    EXPECT_EQ(s_Printed[0].kind, kConsoleKindPlain);
}

TEST_F(LogTest, LongTextIsPrintedInPieces)
{
    // Any negative maximum stands for the default, not for no limit.
    const std::string line(2500, 'a');
    for (const int32_t maximum : {-1, -2, INT32_MIN})
    {
        s_Printed.clear();
        PrintLongTextToConsole(line.c_str(), maximum);
        std::vector<size_t> sizes;
        for (const Printed& printed : s_Printed)
            sizes.push_back(printed.text.size());
        EXPECT_EQ(sizes, (std::vector<size_t>{1024u, 1024u, 455u})) << maximum;
    }

    s_Printed.clear();
    PrintLongTextToConsole("\r\nfirst\r\n\r\nsecond\nthird", 4);
    std::vector<std::string> texts;
    for (const Printed& printed : s_Printed)
        texts.push_back(printed.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"firs\n", "t\n", "seco\n", "nd\n", "thir\n", "d\n"}));
}

TEST_F(LogTest, LongTextPiecesNeverEndInsideACharacter)
{
    // A cut that would split a character ends its piece before the character;
    // a piece shorter than the character keeps the cut.
    struct Case
    {
        const char* text;
        int32_t maximum;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"abc\xC3\xA9" "def", 4, {"abc\n", "\xC3\xA9" "de\n", "f\n"}},
        {"abcd\xC3\xA9", 4, {"abcd\n", "\xC3\xA9\n"}},
        {"ab\xE2\x82\xAC" "cd", 4, {"ab\n", "\xE2\x82\xAC" "c\n", "d\n"}},
        {"a\xF0\x9F\x98\x80" "b", 4, {"a\n", "\xF0\x9F\x98\x80\n", "b\n"}},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, {"\xF0\x9F\x98\x80\n", "\xF0\x9F\x98\x80\n"}},
        {"\xC3\xA9", 1, {"\xC3\n", "\xA9\n"}},
    };
    for (const Case& c : cases)
    {
        s_Printed.clear();
        PrintLongTextToConsole(c.text, c.maximum);
        std::vector<std::string> texts;
        for (const Printed& printed : s_Printed)
            texts.push_back(printed.text);
        EXPECT_EQ(texts, c.pieces) << c.text;
    }

    s_Printed.clear();
    const std::string line = std::string(1022, 'a') + "\xC3\xA9" + std::string(10, 'b');
    PrintLongTextToConsole(line.c_str());
    ASSERT_EQ(s_Printed.size(), 2u);
    EXPECT_EQ(s_Printed[0].text, std::string(1022, 'a') + "\n");
    EXPECT_EQ(s_Printed[1].text, "\xC3\xA9" + std::string(10, 'b') + "\n");
}

TEST_F(LogTest, OpenConsoleFileIsUnsupported)
{
    OpenConsoleFile();
    EXPECT_EQ(s_Printed.back().text, "Opening Console File is not supported on this platform.\n");
    EXPECT_EQ(s_Printed.back().kind, 0);
}

namespace
{
int32_t StderrHook(int32_t, const char* format, va_list args)
{
    std::vfprintf(stderr, format, args);
    return 0;
}
} // namespace

TEST(LogDeathTest, FatalEntryPrintsThenRaisesTrap)
{
    EXPECT_EXIT(
        {
            SetConsolePrintHook(&StderrHook);
            LogFormat(kLogError | kLogFatal, "fatal %s", "condition");
        },
        testing::KilledBySignal(SIGTRAP), "^fatal condition\n$");
}

namespace
{
// Prints to stderr; the first print logs a message, whose print logs a fatal
// one a third level deep.
int32_t FatalThirdLevelHook(int32_t kind, const char* format, va_list args)
{
    static int prints = 0;
    StderrHook(kind, format, args);
    if (++prints == 1)
        LogFormat(kLogError, "second level");
    else if (prints == 2)
        LogFormat(kLogError | kLogFatal, "third level");
    return 0;
}
} // namespace

// Too deep to be printed, a fatal entry still stops the process: its callers
// go on only after the trap is handled.
TEST(LogDeathTest, FatalEntryTooDeepToPrintStillRaisesTrap)
{
    EXPECT_EXIT(
        {
            SetConsolePrintHook(&FatalThirdLevelHook);
            LogFormat(kLogError, "outer");
            std::exit(0);
        },
        testing::KilledBySignal(SIGTRAP), "^outer\nsecond level\n$");
}

namespace
{
std::atomic<int32_t> s_SteadyCalls{0};
std::atomic<int32_t> s_ChurningCalls{0};
const char s_Steady[] = "steady";
const char s_Churning[] = "churning";

// A torn or shifted entry shows as a call with the other entry's user data.
void SteadyCall(const void* userData, const LogEntry&, int32_t, bool)
{
    EXPECT_EQ(userData, s_Steady);
    s_SteadyCalls.fetch_add(1);
}

void ChurningCall(const void* userData, const LogEntry&, int32_t, bool)
{
    EXPECT_EQ(userData, s_Churning);
    s_ChurningCalls.fetch_add(1);
}
} // namespace

// Worker threads log while the main thread keeps removing and adding a
// callback placed before a steady one: every message must reach the steady
// callback exactly once with its own user data, however the firings overlap,
// and the removed slots are compacted once the last firing ends.
TEST_F(LogTest, CallbacksFiredFromSeveralThreadsSurviveRemovalOnTheMainThread)
{
    SilenceConsole();
    constexpr int32_t kThreads = 4;
    constexpr int32_t kMessagesPerThread = 2000;
    s_SteadyCalls = 0;
    s_ChurningCalls = 0;
    LogCallbacks& callbacks = GetGlobalCallbacks().log;
    const uint32_t sizeBefore = callbacks.size();
    callbacks.Register(&ChurningCall, s_Churning);
    callbacks.Register(&SteadyCall, s_Steady);

    std::atomic<int32_t> running{kThreads};
    std::vector<std::thread> loggers;
    for (int32_t t = 0; t < kThreads; ++t)
    {
        loggers.emplace_back([&] {
            LogEntry entry;
            entry.message = "threaded";
            entry.mode = kLogMessage;
            for (int32_t i = 0; i < kMessagesPerThread; ++i)
                DispatchLogMessage(entry);
            running.fetch_sub(1);
        });
    }
    // Slots removed while firings overlap are kept until none runs, so the
    // churn stays below the array's capacity.
    for (int32_t churn = 0; churn < 100 && running.load() > 0; ++churn)
    {
        callbacks.Unregister(&ChurningCall, s_Churning);
        callbacks.Register(&ChurningCall, s_Churning);
        std::this_thread::yield();
    }
    for (std::thread& logger : loggers)
        logger.join();
    callbacks.Unregister(&ChurningCall, s_Churning);
    callbacks.Unregister(&SteadyCall, s_Steady);

    EXPECT_EQ(s_SteadyCalls.load(), kThreads * kMessagesPerThread);
    EXPECT_EQ(callbacks.size(), sizeBefore);
}

// Tests capture the log of job workers: entries arrive from several threads at once.
TEST_F(LogTest, LogCaptureKeepsEveryEntryFromSeveralThreads)
{
    SilenceConsole();
    constexpr int32_t kThreads = 4;
    constexpr int32_t kMessagesPerThread = 2000;
    LogCapture log;
    std::vector<std::thread> loggers;
    for (int32_t t = 0; t < kThreads; ++t)
    {
        loggers.emplace_back([] {
            LogEntry entry;
            entry.message = "from a worker";
            entry.mode = kLogMessage;
            for (int32_t i = 0; i < kMessagesPerThread; ++i)
                DispatchLogMessage(entry);
        });
    }
    for (std::thread& logger : loggers)
        logger.join();
    EXPECT_EQ(log.Count("from a worker"), kThreads * kMessagesPerThread);
}

// Player settings load their policies on a loading thread while others log.
TEST_F(LogTest, PoliciesChangeWhileOtherThreadsLog)
{
    SilenceConsole();
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        while (!stop.load())
            Log("threaded", kLogError, "Frame ()\n");
    });
    for (int32_t round = 0; round < 200; ++round)
    {
        for (int32_t type = 0; type < 5; ++type)
            SetStackTraceLogType(type, round % 2 == 0 ? StackTraceLogType_Full : StackTraceLogType_None);
        OverrideStackTraceLogType(0, round % 3 == 0 ? -1 : StackTraceLogType_Full);
    }
    stop = true;
    logger.join();
    OverrideStackTraceLogType(0, -1);
    SetStackTraceLogType(0, StackTraceLogType_None);
    EXPECT_EQ(GetStackTraceLogType(0), StackTraceLogType_None);
}
