/*
 * Fixes the rules for turning text into numbers, with tables of texts and expected values. The
 * plain integer parsers wrap on overflow, the clamped one stops at the ends of its range, and the
 * float parser rounds to the nearest float and can report how many characters it used. Text that
 * holds no number gives 0, not an error.
 */
#include "core/strings/NumberParsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(NumberParsing, IntegersSkipSpaceTakeOneSignAndWrap)
{
    struct Case
    {
        const char* text;
        int32_t expected;
    };
    // 4294967297 is 2^32 + 1, so only the 1 survives in 32 bits. The expected value of the long
    // run of nines is built from its upper digits and its last nine, in 64-bit arithmetic that
    // wraps as the parser must, then cut to 32 bits.
    const Case cases[] = {
        {"  -42abc", -42}, {"+", 0}, {"", 0}, {" \t\n", 0}, {"4294967297", 1}, {"--5", 0}, {"+17", 17}, {"\v\f\r9", 9}, {"x1", 0},
        {"99999999999999999999999999", static_cast<int32_t>(static_cast<uint64_t>(99999999999999999ull) * 1000000000ull + 999999999ull)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToInt(c.text), c.expected) << c.text;

    // The unsigned parser takes no minus sign, so it stops before any digit.
    EXPECT_EQ(StringToUInt32("-5"), 0u);
    EXPECT_EQ(StringToUInt32("4294967295"), 4294967295u);
    EXPECT_EQ(StringToInt64("-9000000000"), -9000000000);
    EXPECT_EQ(StringToUInt64("18446744073709551615"), 18446744073709551615ull);
    // A view stops at its length, not at a NUL.
    EXPECT_EQ(StringToInt(core::string_ref("123", 2)), 12);
}

TEST(NumberParsing, ClampedIntegersStopAtTheEndsOfTheRange)
{
    struct Case
    {
        const char* text;
        int32_t expected;
    };
    // The last long values are 2^64 and -(2^64 + 1): a 64-bit sum that wrapped would turn them
    // into 0 and -1, both inside the range, so overflow has to be noticed while the digits are
    // read.
    const Case cases[] = {
        {" -42abc", -42}, {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"4294967296", INT32_MAX}, {"4294967297", INT32_MAX},
        {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"-4294967297", INT32_MIN},
        {"18446744073709551616", INT32_MAX}, {"-18446744073709551617", INT32_MIN}, {"x", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToIntClamped(c.text), c.expected) << c.text;
}

TEST(NumberParsing, FloatsHaveNoExponentAndReportConsumedCharacters)
{
    struct Case
    {
        const char* text;
        float expected;
        size_t consumed;
    };
    // Unlike the integer parsers, this one skips no leading space: " 1" uses 0 characters. In
    // 2.5e3 it stops at the e, after 3.
    const Case cases[] = {
        {"-.5", -0.5f, 3}, {"2.5e3", 2.5f, 3}, {"12", 12.0f, 2}, {" 1", 0.0f, 0}, {"+3.25x", 3.25f, 5}, {"", 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no case expects, so a parser that leaves it unwritten fails.
        size_t consumed = 99;
        EXPECT_EQ(StringToFloat(c.text, &consumed), c.expected) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    const std::string huge(400, '9');
    EXPECT_TRUE(std::isinf(StringToFloat(huge.c_str())));
    EXPECT_LT(StringToFloat(("-" + huge).c_str()), 0.0f);
}

// Values just past the largest float still round to it; only from halfway to the
// next power of two (2^128) on is the rounded value infinite.
TEST(NumberParsing, FloatsAtTheTopOfTheRangeRoundToTheLargestFloat)
{
    const float largest = std::numeric_limits<float>::max();
    struct Case
    {
        const char* text;
        float expected;
    };
    // The halfway point is 2^128 - 2^103, about 3.402823568e38: 3.40282356e38 lies below it and
    // rounds down to the largest float, 3.4028236e38 lies above it and becomes infinite.
    const Case cases[] = {
        {"340282346638528859811704183484516925440", largest},
        {"340282350000000000000000000000000000000", largest},
        {"-340282350000000000000000000000000000000", -largest},
        {"340282356000000000000000000000000000000", largest},
        {"340282360000000000000000000000000000000", std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToFloat(c.text), c.expected) << c.text;
}
