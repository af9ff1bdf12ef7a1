/*
 * Feeds a list of steps, some of which throw, through one FirstThrow, then checks that all of them
 * ran and that Rethrow() brings out the earliest error, or nothing when no step threw.
 */
#include "core/utilities/FirstThrow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    // Each entry is a step: empty runs cleanly, text throws that text.
    struct FirstThrowCase
    {
        std::vector<std::string> steps;
        // Null means no step throws, so Rethrow() must return quietly.
        const char* expected;
    };

    class FirstThrowRuns : public ::testing::TestWithParam<FirstThrowCase>
    {
    };
}

TEST_P(FirstThrowRuns, EveryStepRunsAndTheFirstThrowComesOut)
{
    const FirstThrowCase& c = GetParam();
    FirstThrow first;
    size_t ran = 0;
    for (const std::string& step : c.steps)
        first.Run([&ran, &step] {
            ++ran;
            if (!step.empty())
                throw std::runtime_error(step);
        });
    // Holds only if Run() keeps a step's throw from escaping: for "a", "b", "c" the count still
    // reaches 3.
    EXPECT_EQ(ran, c.steps.size());
    if (c.expected == nullptr)
    {
        EXPECT_NO_THROW(first.Rethrow());
        return;
    }
    try
    {
        first.Rethrow();
        // Reached only when Rethrow() returns normally.
        ADD_FAILURE() << "nothing was thrown";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstThrow, FirstThrowRuns,
    ::testing::Values(FirstThrowCase{{}, nullptr}, FirstThrowCase{{"", "", ""}, nullptr},
        FirstThrowCase{{"", "a", ""}, "a"}, FirstThrowCase{{"a", "b", "c"}, "a"},
        FirstThrowCase{{"", "", "c"}, "c"}));
