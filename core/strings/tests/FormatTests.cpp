/*
 * Runs the text formatters on fixed inputs and compares the result byte for byte, or by length
 * alone where it would be huge. Placeholder formatting comes first, from brace parsing through
 * alignment to integer, float and other values; then the null-terminated text-argument variant,
 * the printf-style functions with their size limits, and the plain number and memory-size
 * converters. Most tests walk a table of cases and stream the input into the failure message. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/strings/FormatToString.h"
#include "core/strings/FormatWithPlaceholders.h"

namespace
{
// Gives gtest a standard string to compare and print. The length comes from the iterator range,
// not from a terminator, so a wrong size shows up as a difference.
std::string Str(const core::string& s)
{
    return std::string(s.begin(), s.end());
}
} // namespace

TEST(FormatWithPlaceholders, BracesAndUnresolvedPlaceholdersAreWrittenBack)
{
    struct Case
    {
        const char* format;
        const char* expected;
    };
    // An index ends at the first non-digit and the rest up to the closing brace is skipped, so
    // "{01x}" reads as index 1 and gives "Worker". Without a leading digit, as in "{x}" or "{-1}",
    // the text is kept.
    const Case cases[] = {
        {"{0}.{1} {2}", "Job.Worker 3"},
        {"{{0}}", "{0}"},
        {"a}b", "a}b"},
        {"{", "{"},
        {"abc{0", "abc{0"},
        {"{5}", "{5}"},
        {"{x}", "{x}"},
        {"{}", "{}"},
        {"{-1}", "{-1}"},
        {"{01x}", "Worker"},
        {"{0{{}", "Job"},
        {"x{0}y{1}z", "xJobyWorkerz"},
        {"", ""},
    };
    // Each row gets the same three arguments, so indexes 0 to 2 resolve and "{5}" names nothing.
    for (const Case& c : cases)
        EXPECT_EQ(Str(FormatWithPlaceholders(c.format, "Job", core::string("Worker"), 3)), c.expected) << c.format;
}

TEST(FormatWithPlaceholders, AlignmentPadsAndNeverCuts)
{
    EXPECT_EQ(Str(FormatWithPlaceholders("{0,5}", 42)), "   42");
    EXPECT_EQ(Str(FormatWithPlaceholders("{0,-5}|", 42)), "42   |");
    EXPECT_EQ(Str(FormatWithPlaceholders("{0,2}", 12345)), "12345");
    // The specifier runs before the padding: 255 becomes "FF", then four spaces fill the width of
    // 6.
    EXPECT_EQ(Str(FormatWithPlaceholders("[{0,6:X}]", 255)), "[    FF]");
}

// A format may come from data: an alignment of a million or more would ask for
// a block of that many spaces, so the placeholder is malformed and written back.
TEST(FormatWithPlaceholders, AlignmentOfAMillionOrMoreIsWrittenBack)
{
    // The last row uses the lowest 32-bit integer, whose magnitude does not fit a signed 32-bit
    // integer, so the limit has to hold without relying on a plain negation.
    for (const char* format : {"{0,1000000}", "{0,-1000000}", "{0,2147483647}", "{0,-2147483648:X}"})
        EXPECT_EQ(Str(FormatWithPlaceholders(format, 42)), format);
    // The largest accepted width on either side: two digits plus 999997 spaces.
    EXPECT_EQ(FormatWithPlaceholders("{0,999999}", 42).size(), 999999u);
    EXPECT_EQ(FormatWithPlaceholders("{0,-999999}", 42).size(), 999999u);
}

// Numbers in a placeholder past 32 bits are out of range, not their low bits:
// such an index names no argument, such a width or precision is too large.
TEST(FormatWithPlaceholders, NumbersPastThirtyTwoBitsAreNotCut)
{
    // Cut to 32 bits, 4294967296 would become index 0 and print 42, and 4294967301 would become
    // width 5. The two longest numbers do the same past 64 bits.
    for (const char* format : {"{4294967296}", "{18446744073709551616}", "{0,4294967301}", "{0,-4294967301}", "{0,18446744073709551621}"})
        EXPECT_EQ(Str(FormatWithPlaceholders(format, 42)), format);
    // Unlike a bad index or width, a precision that is too large consumes the placeholder and
    // appends nothing, so only the brackets remain.
    for (const char* format : {"[{0:D4294967301}]", "[{0:X4294967298}]", "[{0:F4294967298}]"})
        EXPECT_EQ(Str(FormatWithPlaceholders(format, 7)), "[]") << format;
    for (const char* format : {"[{0:F4294967298}]", "[{0:G4294967298}]"})
        EXPECT_EQ(Str(FormatWithPlaceholders(format, 7.0f)), "[]") << format;
}

TEST(FormatWithPlaceholders, IntegerSpecifiers)
{
    struct Case
    {
        const char* format;
        int32_t value;
        const char* expected;
    };
    // Rounding can carry into a new digit: 999 with E0 is 9.99 times ten squared, which rounds to
    // 10 and is written as 1E+003. In the general form 150 with G2 turns exponential, while 100
    // and -150 stay plain.
    const Case cases[] = {
        {"{0:D4}", -7, "-0007"},
        {"{0:X}", 5, "05"},
        {"{0:x4}", 0x1234, "1234"},
        {"{0:x6}", 0x1234, "001234"},
        {"{0:X}", -1, "FFFFFFFF"},
        {"{0:P}", 255, "00000000000000FF"},
        {"{0:F}", 5, "5.00"},
        {"{0:F0}", 5, "5"},
        {"{0:E2}", 12345, "1.23E+004"},
        {"{0:E2}", 12999, "1.30E+004"},
        {"{0:E0}", 999, "1E+003"},
        {"{0:e}", 0, "0.000000e+000"},
        {"{0:E1}", -12345, "-1.2E+004"},
        {"{0:G}", 2000000000, "2000000000"},
        {"{0:G2}", 150, "1.50E+02"},
        {"{0:g2}", 150, "1.50e+02"},
        {"{0:G2}", -150, "-150"},
        {"{0:G2}", 100, "100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(FormatWithPlaceholders(c.format, c.value)), c.expected) << c.format << " " << c.value;

    // Ten hex digits need more than 32 bits; a cut value would print 22334455.
    EXPECT_EQ(Str(FormatWithPlaceholders("{0:X}", uint64_t{0x1122334455})), "1122334455");
    EXPECT_EQ(Str(FormatWithPlaceholders("{0}", uint64_t{18446744073709551615ull})), "18446744073709551615");
    EXPECT_EQ(Str(FormatWithPlaceholders("{0:G}", uint64_t{18446744073709551615ull})), "18446744073709551615");
    // Above the signed 32-bit maximum: read as signed, it would print -294967296.
    EXPECT_EQ(Str(FormatWithPlaceholders("{0}", 4000000000u)), "4000000000");
}

// A precision from data that pads an integer with a million digits or more would
// ask for a block of them: it is refused and appends nothing, as the float
// conversions past their digit limits do.
TEST(FormatWithPlaceholders, IntegerPrecisionOfAMillionDigitsOrMoreAppendsNothing)
{
    for (const char* format : {"[{0:D1000000}]", "[{0:d5000000}]", "[{0:X1000000}]", "[{0:F1000000}]", "[{0:E1000000}]"})
        EXPECT_EQ(Str(FormatWithPlaceholders(format, 7)), "[]") << format;
    EXPECT_EQ(Str(FormatWithPlaceholders("[{0:D1000000}]", uint64_t{7})), "[]");
    // The general form does not pad an integer to its precision, so the same huge number is
    // harmless here.
    EXPECT_EQ(Str(FormatWithPlaceholders("{0:G1000000}", 7)), "7");
    EXPECT_EQ(FormatWithPlaceholders("{0:D999999}", 7).size(), 999999u);
    // 999999 decimals plus the leading "7." make 1000001 characters.
    EXPECT_EQ(FormatWithPlaceholders("{0:F999999}", 7).size(), 1000001u);
}

TEST(FormatWithPlaceholders, FloatSpecifiers)
{
    struct Case
    {
        const char* format;
        float value;
        const char* expected;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // The sign matters in the general form: 1e8 is written with an exponent, -1e8 in plain digits,
    // just as 2.5 and -2.5 differ at the lowest precision. F61 exceeds the digit limit and yields
    // empty text.
    const Case cases[] = {
        {"{0}", 1.5f, "1.5"},
        {"{0}", 100.0f, "100"},
        {"{0}", 1e8f, "1.0000000e+08"},
        {"{0:G}", 1e8f, "1.0000000E+08"},
        {"{0}", -1e8f, "-100000000"},
        {"{0:E}", 0.0f, "0.000000E+000"},
        {"{0:e2}", 0.00125f, "1.25e-3"},
        {"{0:F}", 2.0f, "2.00"},
        {"{0:F3}", -0.5f, "-0.500"},
        {"{0}", infinity, "Infinity"},
        {"{0}", -infinity, "-Infinity"},
        {"{0}", std::nanf(""), "NaN"},
        {"{0:F61}", 1.0f, ""},
        {"{0:F}", 1e30f, "1000000015047466219876688855040.00"},
        // The general form's fixed branch of the lowest precision has no digits after the point.
        {"{0:G-2147483648}", 0.0f, "0"},
        {"{0:G-2147483648}", -2.5f, "-3"},
        // Below 0 an exponential form writes the fewest digits that give the
        // value back, and a fixed one none after the point.
        {"{0:G-2}", 5.0f, "5E+00"},
        {"{0:g-1}", 0.5f, "5e-1"},
        {"{0:G-2147483648}", 2.5f, "2.5E+00"},
        {"{0:E-1}", 1.5f, "1.5E+000"},
        {"{0:e-7}", 0.25f, "2.5e-1"},
        {"{0:F-3}", 2.25f, "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(FormatWithPlaceholders(c.format, c.value)), c.expected) << c.format << " " << c.value;
}

TEST(FormatWithPlaceholders, OtherValueTypes)
{
    const core::string name("name");
    EXPECT_EQ(Str(FormatWithPlaceholders("{0} {1} {2} {3}", true, false, core::string_ref("view"), name)), "True False view name");
    // The cast selects a text argument; a bare nullptr has a type of its own. Null text is written
    // as empty.
    EXPECT_EQ(Str(FormatWithPlaceholders("ALLOC_TEMP_{0}", static_cast<const char*>(nullptr))), "ALLOC_TEMP_");
    EXPECT_EQ(FormatWithPlaceholders("plain").get_memory_label(), MemLabelId::TempAlloc);
}

TEST(FormatWithTextArgs, Expansion)
{
    // The trailing nullptr ends the argument list and is not itself an argument.
    EXPECT_EQ(Str(FormatWithTextArgs("{0}-{1}", "a", "b", nullptr)), "a-b");
    EXPECT_EQ(Str(FormatWithTextArgs("{2}", "a", nullptr)), "{2}");
    // A placeholder without an index is dropped here, and an unclosed one still expands, whereas
    // FormatWithPlaceholders writes both back.
    EXPECT_EQ(Str(FormatWithTextArgs("x{y}z", "a", nullptr)), "xz");
    EXPECT_EQ(Str(FormatWithTextArgs("{0x}!", "a", nullptr)), "a!");
    EXPECT_EQ(Str(FormatWithTextArgs("{0", "a", nullptr)), "a");
    EXPECT_EQ(Str(FormatWithTextArgs("end{", "a", nullptr)), "end");
    EXPECT_EQ(Str(FormatWithTextArgs("{{}}", "a", nullptr)), "{}");
    // With no arguments at all the format comes back unprocessed, so even doubled braces stay
    // doubled.
    const core::string unchanged = FormatWithTextArgs("a{{b}}", nullptr);
    EXPECT_EQ(Str(unchanged), "a{{b}}");
    EXPECT_EQ(unchanged.get_memory_label(), MemLabelId::String);
    EXPECT_EQ(Str(FormatWithTextArgs("{9}{0}", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr)), "90");
}

TEST(FormatToString, PrintfStyleIsBounded)
{
    EXPECT_EQ(Str(FormatToString("%d-%s", 7, "x")), "7-x");
    const std::string huge(20000, 'y');
    EXPECT_EQ(FormatToString("%s", huge.c_str()).size(), 10239u);

    // A cut never leaves part of a character behind; a whole one at the cut stays.
    struct Cut
    {
        size_t asciiBefore;
        const char* character;
        size_t expectedSize;
    };
    // The limit is 10239 bytes: 10236 letters plus a three-byte character fit exactly, while 10237
    // plus three would reach 10240, so the whole character goes.
    const Cut cuts[] = {
        {10237, "\xC3\xA9", 10239},         {10238, "\xC3\xA9", 10238},
        {10236, "\xE2\x82\xAC", 10239},     {10237, "\xE2\x82\xAC", 10237},     {10238, "\xE2\x82\xAC", 10238},
        {10235, "\xF0\x9F\x98\x80", 10239}, {10236, "\xF0\x9F\x98\x80", 10236}, {10237, "\xF0\x9F\x98\x80", 10237},
        {10238, "\xF0\x9F\x98\x80", 10238},
    };
    for (const Cut& c : cuts)
    {
        // The 100 extra letters push each text past the limit, so a cut happens in every row.
        const std::string text = std::string(c.asciiBefore, 'a') + c.character + std::string(100, 'b');
        const core::string cut = FormatToString("%s", text.c_str());
        EXPECT_EQ(cut.size(), c.expectedSize) << c.asciiBefore << " " << std::strlen(c.character);
        EXPECT_EQ(Str(cut), text.substr(0, c.expectedSize));
    }

    char buffer[4];
    // A cut returns the buffer size, 4, not the three characters stored, so the result is not a
    // usable index for the terminator.
    EXPECT_EQ(BoundedSNPrintf(buffer, sizeof(buffer), "%s", "abcdef"), 4);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(BoundedSNPrintf(buffer, sizeof(buffer), "%s", "ab"), 2);
    EXPECT_STREQ(buffer, "ab");
}

TEST(FormatToString, FormatToBufferKeepsWholeCharactersAtTheCut)
{
    // An 8-byte buffer keeps 7 bytes; what a cut keeps of each character.
    struct Case
    {
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"short", "short"},
        {"exactly", "exactly"},
        {"abcdef\xC3\xA9", "abcdef"},
        {"abcde\xC3\xA9xyz", "abcde\xC3\xA9"},
        {"abcde\xE2\x82\xAC", "abcde"},
        {"abcd\xE2\x82\xAC", "abcd\xE2\x82\xAC"},
        {"abcdef\xE2\x82\xAC", "abcdef"},
        {"abc\xF0\x9F\x98\x80z", "abc\xF0\x9F\x98\x80"},
        {"abcd\xF0\x9F\x98\x80", "abcd"},
        {"abcdef\xF0\x9F\x98\x80", "abcdef"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
    {
        char buffer[8];
        const size_t length = FormatToBuffer(buffer, sizeof(buffer), "%s", c.text);
        EXPECT_STREQ(buffer, c.kept) << c.text;
        // The returned length counts the bytes kept after the cut, unlike the result of
        // BoundedSNPrintf.
        EXPECT_EQ(length, std::strlen(c.kept)) << c.text;
    }

    // One byte has room for the terminator alone; the initial 'x' proves that it gets written.
    char one[1] = {'x'};
    EXPECT_EQ(FormatToBuffer(one, sizeof(one), "%s", "\xC3\xA9"), 0u);
    EXPECT_STREQ(one, "");
    char untouched[1] = {'x'};
    // With size 0 not even a terminator may be written.
    EXPECT_EQ(FormatToBuffer(untouched, 0, "%s", "abc"), 0u);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(FormatToString, NumbersAndMemorySizes)
{
    EXPECT_EQ(Str(IntToString(-5)), "-5");
    EXPECT_EQ(Str(UnsignedIntToString(4000000000u)), "4000000000");
    EXPECT_EQ(Str(Int64ToString(-9000000000)), "-9000000000");
    EXPECT_EQ(Str(UInt64ToString(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(Str(DoubleToString(0.5)), "0.500000");

    struct Case
    {
        int64_t bytes;
        const char* expected;
    };
    // Each unit takes over at half its size: 512 bytes is already 0.5 KB. One byte below 512 MB
    // still rounds to "512.0 MB", and the next byte switches to GB with two decimals.
    const Case cases[] = {
        {-1, "Unknown"},
        {511, "511 B"},
        {512, "0.5 KB"},
        {1536, "1.5 KB"},
        {524288, "0.5 MB"},
        {536870911, "512.0 MB"},
        {536870912, "0.50 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(FormatMemorySize(c.bytes)), c.expected) << c.bytes;
}
