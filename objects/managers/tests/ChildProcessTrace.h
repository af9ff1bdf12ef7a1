#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Tests of process-wide start-up state run in a child process each and report
// through its exit status: 0 when the recorded trace is as expected, else 1
// after printing both.
[[noreturn]] inline void ExitComparing(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        std::exit(0);
    std::fprintf(stderr, "expected: %s\nactual:   %s\n", expected.c_str(), actual.c_str());
    std::exit(1);
}
