/*
 * Checks the command line parser and the queries answered from it, along with the boot
 * configuration and stack trace settings they touch. Arguments go in through the fixture, which
 * holds the pointers while free functions are asked for flags, values and run modes. That state is
 * shared by the whole process, so teardown resets it between tests. The last test also counts heap
 * bytes around a single query.
 */
#include "core/config/BootConfig.h"
#include "core/config/CommandLine.h"
#include "sdk/tests/HeapWatch.h"
#include "core/log/StackTracePolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Keeps the argument vector alive, as the player does, for one test.
    class CommandLine : public ::testing::Test
    {
    protected:
        void Parse(std::vector<const char*> arguments)
        {
            m_Arguments = std::move(arguments);
            // Slot 0 holds the program's path as in a real argv, so Parse({}) still passes a count
            // of 1.
            m_Arguments.insert(m_Arguments.begin(), "/path/to/host");
            ParseCommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data());
        }
        void TearDown() override
        {
            // Runs while m_Arguments still exists, so the parser is given an empty line before the
            // pointers go away.
            ParseCommandLine(0, nullptr);
            OverrideStackTraceLogTypeAll(-1);
            // Indexed by log type. Type 3 alone differs, the same pattern StackTraceOptions
            // expects after a value that changes nothing.
            const StackTraceLogType defaults[] = { StackTraceLogType_ScriptOnly, StackTraceLogType_ScriptOnly, StackTraceLogType_ScriptOnly,
                                                   StackTraceLogType_None, StackTraceLogType_ScriptOnly, StackTraceLogType_ScriptOnly };
            for (int32_t type = 0; type < 6; ++type)
                SetStackTraceLogType(type, defaults[type]);
        }

        std::vector<std::string> Values(const char* name)
        {
            std::vector<std::string> result;
            for (const core::string& value : GetValuesForArgument(name))
                result.emplace_back(value.c_str(), value.size());
            return result;
        }

    private:
        std::vector<const char*> m_Arguments;
    };
}

TEST_F(CommandLine, BeforeParsingEverythingIsAbsent)
{
    // Parsed explicitly as empty, because another test may have run earlier in this process.
    ParseCommandLine(0, nullptr);
    EXPECT_FALSE(HasCommandLineFlag("batchmode"));
    EXPECT_TRUE(GetValuesForArgument("logFile").empty());
    EXPECT_TRUE(GetFirstValueForArgument("logFile").empty());
    EXPECT_EQ(GetFirstValueForArgument("logFile").get_memory_label(), MemLabelIdentifier::TempAlloc);
    EXPECT_TRUE(IsInteractiveRun());
    EXPECT_FALSE(IsHeadless());
}

TEST_F(CommandLine, OptionNamesMatchWithOneOrTwoDashesIgnoringAsciiCase)
{
    struct Case { const char* argument; bool matches; };
    // The whole name must follow one or two dashes: with three, a dash is left in front of the
    // name. In the last case a two-byte UTF-8 letter stands where the a would be, and must not be
    // folded to it.
    for (const Case& c : std::vector<Case>{
             { "-batchmode", true }, { "--batchmode", true }, { "-BatchMode", true }, { "---batchmode", false },
             { "/batchmode", false }, { "batchmode", false }, { "-batchmodes", false }, { "-batch", false },
             { "-", false }, { "--", false }, { "", false }, { "-b\xc3\xa4tchmode", false } })
    {
        Parse({ c.argument });
        EXPECT_EQ(HasCommandLineFlag("batchmode"), c.matches) << "'" << c.argument << "'";
    }
}

TEST_F(CommandLine, ValuesRunFromTheFirstOccurrenceToTheNextOption)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::vector<std::string> values;
    };
    // A dash starts a new option only before something like a letter: -5 and a lone dash stay
    // values, while a dash before a non-ASCII byte ends the list. An empty argument ends it too,
    // and a repeated option adds nothing to its first occurrence.
    const std::vector<Case> cases = {
        { { "-logFile", "a", "b", "-x", "c" }, { "a", "b" } },
        { { "-v", "-5", "-x" }, { "-5" } },
        { { "-v", "-", "x" }, { "-", "x" } },
        { { "-v" }, {} },
        { { "-v", "a", "-v", "b" }, { "a" } },
        { { "-v", "a", "", "b" }, { "a" } },
        { { "-v", "a", "-\xc3\xa9" }, { "a" } },
        { { "a", "-V", "b" }, { "b" } },
        { { "-w", "a" }, {} },
    };
    for (const Case& c : cases)
    {
        Parse(c.arguments);
        // Only the first case asks for logFile. The others ask for v, so the one holding just -w
        // expects no values.
        const char* name = c.arguments.size() > 0 && std::string(c.arguments[0]) == "-logFile" ? "logFile" : "v";
        EXPECT_EQ(Values(name), c.values) << "case starting " << (c.arguments.empty() ? "" : c.arguments[0]);
    }
    Parse({ "-logFile", "out.txt", "more" });
    EXPECT_STREQ(GetFirstValueForArgument("LOGFILE").c_str(), "out.txt");
}

TEST_F(CommandLine, CachedFlags)
{
    Parse({ "--HEADLESS" });
    EXPECT_TRUE(IsHeadless());
    EXPECT_FALSE(IsBatchMode());

    // Neither argument is the headless option, yet the pair together counts as headless.
    Parse({ "-batchmode", "-nographics" });
    EXPECT_TRUE(IsHeadless());
    EXPECT_TRUE(IsNoGraphics());
    EXPECT_FALSE(IsInteractiveRun());

    Parse({ "-runNativeTests" });
    EXPECT_TRUE(IsTestRun());
    EXPECT_FALSE(IsInteractiveRun());

    // Each parse starts the flags over: the test run seen just above must be gone.
    Parse({ "-automated" });
    EXPECT_FALSE(IsInteractiveRun());
    EXPECT_FALSE(IsTestRun());

    Parse({});
    EXPECT_TRUE(IsInteractiveRun());
    // Set without any argument, batch mode still ends interactivity, but by itself skips neither
    // graphics setup nor shader loading.
    SetBatchMode(true);
    EXPECT_TRUE(IsBatchMode());
    EXPECT_FALSE(IsInteractiveRun());
    EXPECT_FALSE(IsGraphicsSetUpSkipped());
    EXPECT_FALSE(IsLoadingShaderSkipped());
}

TEST_F(CommandLine, HeadlessKeyOfTheBootConfigurationCounts)
{
    Parse({});
    // The key has no value, so its presence is enough. No parse follows, so the answer has to
    // reflect the configuration at the time of the call.
    GetBootConfigData().Append("headless", nullptr);
    EXPECT_TRUE(IsHeadless());
    GetBootConfigData().Clear();
    EXPECT_FALSE(IsHeadless());
}

TEST_F(CommandLine, StackTraceOptions)
{
    Parse({ "-stackTraceLogType", "full" });
    for (int type = 0; type < 5; ++type)
        EXPECT_EQ(GetStackTraceLogType(type), type == 3 ? 0 : 1) << "lower-case value changes nothing";

    Parse({ "-stackTraceLogType", "Full" });
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(GetStackTraceLogType(type), 2);

    // None first lowers every type to 0, then the forced names lift types 0 and 2 back to 2. The
    // lower-case name and Trace raise no further type.
    Parse({ "-stackTraceLogType", "None", "-forceFullStacktrace", "Error", "Warning", "error", "Trace" });
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(GetStackTraceLogType(type), type == 0 || type == 2 ? 2 : 0) << "log type " << type;
}

// Scripts may ask for one value every frame: the answer must not cost room or
// copies for every argument the process was started with.
TEST_F(CommandLine, OneValueCostsLittleHoweverManyArgumentsThereAre)
{
    constexpr size_t kArguments = 50000;
    std::vector<const char*> arguments = { "-logFile", "out.txt", "-many" };
    // Repeats one pointer, so the vector is cheap to fill, yet a string copy of each value would
    // need its own heap block.
    arguments.insert(arguments.end(), kArguments, "a value long enough to be kept on the heap");
    Parse(arguments);
    struct Case { const char* name; bool all; size_t values; const char* first; };
    // The option many is asked only for its first value, arguments[3], since returning all 50000
    // would rightly exceed the limit.
    for (const Case& c : std::vector<Case>{
             { "logFile", false, 1, "out.txt" }, { "absent", false, 0, "" }, { "many", false, 1, arguments[3] },
             { "logFile", true, 1, "out.txt" }, { "absent", true, 0, "" } })
    {
        SCOPED_TRACE(std::string(c.name) + (c.all ? " (all values)" : " (first value)"));
        // Watching starts after parsing and the trace message, so their allocations stay out of
        // the total.
        if (!HeapWatch::Start())
            GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
        size_t count = 0;
        std::string first;
        if (c.all)
        {
            const dynamic_array<core::string> values = GetValuesForArgument(c.name);
            count = values.size();
            first = count != 0 ? values[0].c_str() : "";
        }
        else
        {
            const core::string value = GetFirstValueForArgument(c.name);
            count = value.empty() ? 0 : 1;
            // This copy is made while still watching, but one short string fits well under the
            // limit.
            first = value.c_str();
        }
        // Against room for every argument: 50000 strings.
        EXPECT_LT(HeapWatch::Stop(), 4096u);
        EXPECT_EQ(count, c.values);
        EXPECT_EQ(first, c.first);
    }
}
