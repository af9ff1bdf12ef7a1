#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <string>

// Runs `check` in a child process whose allocator refuses blocks above
// `megabytes`, so a test meets a refused allocation without the memory it
// names; passes when `check` returns true. The cap is one of AddressSanitizer's
// options, so other builds skip.
inline void ExpectInChildRefusingBlocksAbove(int megabytes, const std::function<bool()>& check)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string saved = inherited != nullptr ? inherited : "";
    const std::string capped =
        saved + ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(megabytes);
    setenv("ASAN_OPTIONS", capped.c_str(), 1);
    EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
#else
    (void)megabytes;
    (void)check;
    GTEST_SKIP() << "the allocation cap comes from AddressSanitizer's options";
#endif
}
