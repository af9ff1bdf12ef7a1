/*
 * Exercises the property-list value type from plain numbers up to whole files: type codes and
 * conversions, equality, array and dictionary edits, reading and writing, and behaviour at extreme
 * depth and size. Most tests walk a local table of cases, building a value, applying one operation
 * and comparing the result with figures written in the table. File tests share a pattern: each
 * owns a temporary folder, writes through writeToFile and reads back with
 * dictionaryWithContentsOfFile, so both directions are checked together. Tests that change process
 * or thread state, such as the log capture or the locale, put it back before the objects it refers
 * to go away.
 */
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/PlistInputCheck.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <limits>
#include <locale.h>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The type code comes from the C++ type handed to the constructor, while numberWithType names it
// outright. An unknown code such as '?' falls back to the signed 64-bit "q".
TEST(PlistValue, NumbersKeepTheirTypeCodes)
{
    struct Case {
        PlistValue value;
        const char* type;
        // The same number read as a 64-bit integer; reals are cut toward zero, so 2.75 gives 2.
        long long asInteger;
    };
    const Case cases[] = {
        {PlistValue(true), "c", 1},
        {PlistValue(7), "i", 7},
        {PlistValue(7u), "I", 7},
        {PlistValue(-7L), "q", -7},
        {PlistValue(7ULL), "Q", 7},
        {PlistValue(2.75), "d", 2},
        {PlistValue(2.5f), "f", 2},
        {PlistValue::numberWithType('s', -3), "s", -3},
        {PlistValue::numberWithType('C', 200), "C", 200},
        {PlistValue::numberWithType('?', 5), "q", 5},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value.objCType(), c.type);
        EXPECT_EQ(c.value.longLongValue(), c.asInteger) << c.type;
    }
    // A value that is not a number answers with an empty code rather than a null pointer;
    // EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(PlistValue("text").objCType(), "");
}

// A number made for a narrow type code holds what a value of that C type holds,
// as the platform's numberWithChar: and friends take their argument; a char of
// 300 read back as 300 and an unsigned char of -1 as 2^64 - 1.
TEST(PlistValue, NumbersOfNarrowTypeCodesHoldTheirTypesValues)
{
    // The given number is first reduced to the width of its code and only then read back. With
    // 'c', 300 is 256 + 44 and leaves 44, while 255 becomes -1 and, widened with its sign, reads
    // as 2^64 - 1 when asked for unsigned. With 'f', 16777217 is 2^24 + 1, which a float cannot
    // hold, so it rounds to 16777216.
    const struct {
        char type;
        long long given;
        long long asSigned;
        unsigned long long asUnsigned;
    } cases[] = {
        {'c', 300, 44, 44},
        {'c', 255, -1, ~0ull},
        {'C', -1, 255, 255},
        {'C', 256, 0, 0},
        {'s', 40000, -25536, static_cast<unsigned long long>(-25536)},
        {'S', -1, 65535, 65535},
        {'S', 65536 + 7, 7, 7},
        {'i', (1LL << 32) + 5, 5, 5},
        {'I', -1, 4294967295LL, 4294967295ull},
        {'q', 1LL << 40, 1LL << 40, 1ull << 40},
        {'L', -2, -2, 18446744073709551614ull},
        {'f', 16777217, 16777216, 16777216},
    };
    for (const auto& c : cases) {
        const PlistValue number = PlistValue::numberWithType(c.type, c.given);
        // Narrowing must not change the code itself: the value still reports the type it was made
        // with.
        EXPECT_EQ(number.objCType()[0], c.type);
        EXPECT_EQ(number.longLongValue(), c.asSigned) << c.type << " " << c.given;
        EXPECT_EQ(number.unsignedLongLongValue(), c.asUnsigned) << c.type << " " << c.given;
    }
}

// Covers reading a value as a kind it was not made as, including text read as a number and a null
// read as zero.
TEST(PlistValue, ConversionsBetweenKinds)
{
    EXPECT_EQ(PlistValue(3.9).intValue(), 3);
    // Going to unsigned wraps modulo 2^32, so -1 becomes the largest 32-bit value.
    EXPECT_EQ(PlistValue(-1).unsignedIntValue(), 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(PlistValue(3).doubleValue(), 3.0);
    EXPECT_EQ(PlistValue("42").intValue(), 42);
    EXPECT_EQ(PlistValue().intValue(), 0);
    // Leading white space, a sign and zeros are skipped before the deciding character.
    for (const char* yes : {"YES", "true", "1", "y", " YES", "\ttrue", "\n y", "-3", "+0007"})
        EXPECT_TRUE(PlistValue(yes).boolValue()) << yes;
    // Text is judged by one character, not by its numeric value: in "0.5" the zero is skipped and
    // the point decides, and in "0x1" the x does, so both are false.
    for (const char* no : {"NO", "false", "0", "", " no", "0.5", "-0", "0x1", " "})
        EXPECT_FALSE(PlistValue(no).boolValue()) << no;
    // A real number, unlike the text "0.5", is true whenever it is not zero.
    EXPECT_TRUE(PlistValue(0.5).boolValue());
    // Numbers are not formatted as text; asking one for its string gives an empty string.
    EXPECT_EQ(PlistValue(5).stringValue(), "");
}

// Text too large for an int reads as the int's end it passed, as the platform's
// strings do, not as whatever the low 32 bits of the number happen to be.
TEST(PlistValue, AStringPastTheIntRangeReadsAsTheEndItPassed)
{
    // 4294967338 is 2^32 + 42, so plain truncation would give a believable 42 instead of INT_MAX.
    // The twenty-digit entry overflows 64 bits as well, so the clamp has to hold there too. The
    // last row shows that reading stops at the first character that is no digit.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"3000000000", INT_MAX},
        {"-3000000000", INT_MIN},
        {"4294967338", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {" -7x", -7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlistValue(c.text).intValue(), c.expected) << c.text;
}

// A host may set a locale whose decimal point is ','; strings still read '.' as the point.
TEST(PlistValue, StringsReadTheDecimalPointWhateverTheLocale)
{
    // Builds a private locale with a decimal comma, because the machine running the test may have
    // none installed.
    TempFolder folder;
    {
        // The inner block closes the stream, so the source is fully on disk before localedef reads
        // it.
        std::ofstream source(folder.path("comma.src"));
        source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    }
    const std::string make = "localedef -c -i '" + folder.path("comma.src") + "' -f UTF-8 '" + folder.path("comma") + "' >/dev/null 2>&1";
    // localedef warns of the categories the source leaves out and still writes the locale.
    std::system(make.c_str());
    // The compiled file is looked for instead of checking the command's exit status, since
    // warnings alone can make that status nonzero. Without the file the test is skipped, not
    // failed.
    if (!std::ifstream(folder.path("comma/LC_NUMERIC")))
        GTEST_SKIP() << "localedef cannot build a comma-decimal locale here";
    // LOCPATH points glibc's locale lookup at the temporary folder; it is needed only while
    // newlocale runs.
    setenv("LOCPATH", folder.path().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // glibc's newlocale drops the list it splits LOCPATH into without freeing it.
    __lsan_disable();
#endif
    // Only the numeric category is taken from the new locale; the rest stay as in the C locale.
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "comma", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
    // Leak tracking resumes straight away, so leaks in the conversions below are still reported.
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
    ASSERT_NE(comma, static_cast<locale_t>(nullptr));
    // uselocale affects the calling thread alone, so other threads keep their decimal point.
    const locale_t previous = uselocale(comma);
    // Proves the comma locale is really in force: strtod stops at the '.' and returns 1. If it
    // returned 1.5, the cases below would pass without testing anything.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale reads ',' as the point";

    const struct {
        const char* text;
        double expected;
    } cases[] = {{"1.5", 1.5}, {"-2.25e1", -22.5}, {" 0.1", 0.1}, {"7", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(PlistValue(c.text).doubleValue(), c.expected) << c.text;
    // The old locale goes back before the new one is freed, because freeing a locale still in use
    // is undefined.
    uselocale(previous);
    freelocale(comma);
}

// Converting a double outside the target's range is undefined in C++, so the limits have to be
// tested before the cast.
TEST(PlistValue, RealsBeyondTheIntegerRangeSaturate)
{
    // 9223372036854775808.0 is 2^63, one past the largest long long, and must clamp; its negative
    // is exactly the smallest one and fits. NaN lies on neither side of the range and reads as 0.
    const struct {
        double real;
        long long expected;
    } cases[] = {
        {1e300, std::numeric_limits<long long>::max()},
        {9223372036854775808.0, std::numeric_limits<long long>::max()},
        {-1e300, std::numeric_limits<long long>::min()},
        {-9223372036854775808.0, std::numeric_limits<long long>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<long long>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-2.75, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlistValue(c.real).longLongValue(), c.expected) << c.real;
}

// Equality looks at the numeric value and ignores the type code, but it does not cross from
// numbers to text.
TEST(PlistValue, NumbersCompareByValueAcrossTypes)
{
    EXPECT_EQ(PlistValue(1), PlistValue(1.0));
    EXPECT_EQ(PlistValue(1), PlistValue(true));
    EXPECT_EQ(PlistValue(5u), PlistValue(5LL));
    // Both hold the same 64 bits, so comparing raw bits would wrongly call them equal; the sign
    // has to be considered.
    EXPECT_FALSE(PlistValue(-1) == PlistValue(~0ULL));
    EXPECT_FALSE(PlistValue(1) == PlistValue("1"));
}

// Follows one array through search, removal and replacement, each step relying on the contents the
// previous one left.
TEST(PlistValue, ArrayOperations)
{
    NSMutableArray array = PlistValue::array();
    for (PlistValue v : {PlistValue("a"), PlistValue(2), PlistValue("a"), PlistValue(3)})
        array.addObject(v);
    // Search uses value equality, so the real 2.0 finds the integer 2.
    EXPECT_EQ(array.indexOfObject(PlistValue(2.0)), 1u);
    EXPECT_EQ(array.indexOfObject(PlistValue("missing")), NSNotFound);

    // Removal takes both "a" entries and leaves 2 and 3, which is why index 1 is the last valid
    // one below.
    array.removeObject(PlistValue("a"));
    EXPECT_EQ(array.count(), 2u);
    EXPECT_FALSE(array.containsObject(PlistValue("a")));

    EXPECT_TRUE(array.replaceObjectAtIndex(1, PlistValue("b")));
    // Index 2 equals the count: replacing there is refused and does not append.
    EXPECT_FALSE(array.replaceObjectAtIndex(2, PlistValue("c")));
    EXPECT_EQ(array.objectAtIndex(1).stringValue(), "b");
    // Reading past the end gives a null value instead of failing.
    EXPECT_TRUE(array.objectAtIndex(9).isNull());
}

// The value to remove may be an element of the array itself, which the
// removal overwrites as it closes the gaps.
TEST(PlistValue, RemovingAnArraysOwnElementRemovesEveryEqualOne)
{
    NSMutableArray array = PlistValue::array();
    for (PlistValue v : {PlistValue("a"), PlistValue(2), PlistValue("a"), PlistValue(3)})
        array.addObject(v);
    // If the argument were re-read after the first gap closes, it could already hold 2, and the
    // second "a" would no longer match and would stay behind.
    array.removeObject(array.objectAtIndex(0));
    EXPECT_EQ(array.count(), 2u);
    EXPECT_FALSE(array.containsObject(PlistValue("a")));
    EXPECT_EQ(array.indexOfObject(PlistValue(3)), 1u);
}

// setObject takes the value first and the key second. Setting a key again replaces its value in
// the place it already had, so "z" stays ahead of "a" with the value 3.
TEST(PlistValue, DictionaryKeepsInsertionOrderAndCopiesDeeply)
{
    NSMutableDictionary dictionary = PlistValue::dictionary();
    dictionary.setObject(1, "z");
    dictionary.setObject(2, "a");
    dictionary.setObject(3, "z");
    EXPECT_EQ(dictionary.allKeys(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(dictionary.objectForKey("z")->intValue(), 3);
    // A missing key gives a null pointer, which keeps it apart from a key whose stored value is
    // null.
    EXPECT_EQ(dictionary.objectForKey("missing"), nullptr);

    // Removing from the copy must leave the original at two entries, so the two may not share
    // changes.
    NSMutableDictionary copy = dictionary.mutableCopy();
    copy.removeObjectForKey("z");
    EXPECT_EQ(dictionary.count(), 2u);
    EXPECT_EQ(copy.count(), 1u);

    // Equality ignores order.
    NSMutableDictionary reordered = PlistValue::dictionary();
    reordered.setObject(2, "a");
    reordered.setObject(3, "z");
    EXPECT_EQ(dictionary, reordered);
}

// Assignment has to secure the child before it destroys the old contents of the target, or it
// would read storage it has just freed.
TEST(PlistValue, AValueTakesOverOneOfItsOwnChildren)
{
    // Unwrapping in place, as reading a nested reply does: the child lives
    // inside the value it replaces, of the same kind or another.
    struct Case {
        const char* name;
        PlistValue child;
    };
    // The dictionary child keeps the outer value's kind, while the string and array children force
    // a change of kind.
    const Case cases[] = {
        {"string", PlistValue("a string long enough to live on the heap, not inline")},
        {"array", PlistValue(PlistValue::Array{PlistValue("deep"), PlistValue(7)})},
        {"dictionary", PlistValue(PlistValue::Dictionary{{"k", PlistValue("v")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSMutableDictionary outer = PlistValue::dictionary();
        outer.setObject(c.child, "inner");
        outer.setObject(1, "other");
        // The second key, "other", must vanish along with the old dictionary; comparing with the
        // untouched child in the table shows that nothing of it remains.
        outer = std::move(*outer.objectForKey("inner"));
        EXPECT_EQ(outer, c.child);

        NSMutableDictionary copied = PlistValue::dictionary();
        copied.setObject(c.child, "inner");
        // Copying takes a different route from moving but faces the same overlap, since the source
        // dies with the old contents.
        copied = *copied.objectForKey("inner");
        EXPECT_EQ(copied, c.child);
    }
}

// One nested tree mixes integers, a flag, a real, bytes with a leading zero, non-ASCII text and an
// empty container, then makes a trip through a file.
TEST(PlistValue, PropertyListFileRoundTrip)
{
    TempFolder folder;
    NSMutableDictionary nested = PlistValue::dictionary();
    nested.setObject(-12345678901LL, "negative");
    nested.setObject(true, "flag");
    nested.setObject(0.25, "real");
    nested.setObject(NSData{0, 1, 255}, "data");
    NSMutableArray list = PlistValue::array();
    list.addObject("é");
    list.addObject(PlistValue::dictionary());
    nested.setObject(list, "list");
    NSMutableDictionary root = PlistValue::dictionary();
    root.setObject(nested, "nested");

    // The second argument asks for an atomic write, which replaces the file in one go.
    ASSERT_TRUE(root.writeToFile(folder.path("a.plist"), true));
    const PlistValue read = PlistValue::dictionaryWithContentsOfFile(folder.path("a.plist"));
    EXPECT_EQ(read, root);
    // Comparing whole trees cannot tell true from 1, since numbers compare by value, so the type
    // codes are checked on their own.
    const PlistValue* flag = read.objectForKey("nested")->objectForKey("flag");
    EXPECT_STREQ(flag->objCType(), "c");
    EXPECT_STREQ(read.objectForKey("nested")->objectForKey("negative")->objCType(), "q");
}

// libplist writes its integers signed: an unsigned number above the signed range
// was written negative, and a file holding one read back negative.
TEST(PlistValue, IntegersOfTheWholeRangeSurviveAFile)
{
    // The table straddles 2^63, where signed and unsigned readings part. Each row is checked as
    // written text, as an unsigned integer and as a double, because a wrong sign can hide in one
    // form and show in another.
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr unsigned long long kUnsignedMax = std::numeric_limits<unsigned long long>::max();
    const struct {
        PlistValue value;
        const char* text;
        // The double nearest to the number: the largest unsigned value, 2^64 - 1, rounds up to
        // 2^64 here.
        double real;
    } cases[] = {
        {PlistValue(kMin), "<integer>-9223372036854775808</integer>", -9223372036854775808.0},
        {PlistValue(-1LL), "<integer>-1</integer>", -1.0},
        {PlistValue(kMax), "<integer>9223372036854775807</integer>", 9223372036854775807.0},
        {PlistValue(static_cast<unsigned long long>(kMax)), "<integer>9223372036854775807</integer>",
         9223372036854775807.0},
        {PlistValue(static_cast<unsigned long long>(kMax) + 1), "<integer>9223372036854775808</integer>",
         9223372036854775808.0},
        {PlistValue(kUnsignedMax), "<integer>18446744073709551615</integer>", 18446744073709551615.0},
        {PlistValue::numberWithType('L', -2), "<integer>18446744073709551614</integer>", 18446744073709551614.0},
    };
    TempFolder folder;
    const std::string path = folder.path("integers.plist");
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        NSMutableDictionary root = PlistValue::dictionary();
        root.setObject(entry.value, "n");
        ASSERT_TRUE(root.writeToFile(path, false));
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Looking at the raw XML catches a writer and a reader that make the same mistake and so
        // cancel each other out.
        EXPECT_NE(text.find(entry.text), std::string::npos) << text;
        const PlistValue read = PlistValue::dictionaryWithContentsOfFile(path);
        // Stops before the pointer is dereferenced if the key did not come back.
        ASSERT_TRUE(read.objectForKey("n"));
        const PlistValue& number = *read.objectForKey("n");
        EXPECT_EQ(number, entry.value);
        EXPECT_EQ(number.unsignedLongLongValue(), entry.value.unsignedLongLongValue());
        EXPECT_EQ(number.doubleValue(), entry.real);
    }
}

// Reading reports failure as a null value, writing as false; neither throws in these cases.
TEST(PlistValue, PropertyListFileErrors)
{
    TempFolder folder;
    EXPECT_TRUE(PlistValue::dictionaryWithContentsOfFile(folder.path("missing.plist")).isNull());

    // The stream is a temporary, so it is closed at the end of the statement and the text is on
    // disk before the read.
    std::ofstream(folder.path("garbage.plist")) << "not a property list";
    EXPECT_TRUE(PlistValue::dictionaryWithContentsOfFile(folder.path("garbage.plist")).isNull());

    // The file is a valid property list, but its root is an array, and the dictionary reader
    // accepts only a dictionary there.
    NSMutableArray array = PlistValue::array();
    array.addObject(1);
    ASSERT_TRUE(array.writeToFile(folder.path("array.plist"), false));
    EXPECT_TRUE(PlistValue::dictionaryWithContentsOfFile(folder.path("array.plist")).isNull());

    // Property lists have no null.
    NSMutableDictionary withNull = PlistValue::dictionary();
    withNull.setObject(PlistValue(), "nothing");
    EXPECT_FALSE(withNull.writeToFile(folder.path("null.plist"), true));
}

// XML cannot hold a NUL and libplist takes C strings: written, such a value came
// back cut at the NUL, so a file says what it was never told.
TEST(PlistValue, ValuesAFileCannotHoldAreRefusedAndTheFileIsKept)
{
    // The explicit length keeps the NUL and what follows it; built from the bare literal, the
    // string would end after "one".
    const std::string nul("one\0two", 7);
    NSMutableArray nested = PlistValue::array();
    nested.addObject("fine");
    nested.addObject(nul);
    NSMutableArray withNull = PlistValue::array();
    withNull.addObject(1);
    withNull.addObject(PlistValue());
    // The loop runs up to and including the limit, which makes one key too many: 65537 when the
    // limit is 65536.
    PlistValue::Dictionary manyKeys;
    for (std::size_t key = 0; key <= kMaxPlistXmlDictionaryKeys; ++key)
        manyKeys.emplace_back(std::to_string(key), true);
    // Under the root dictionary, one container more than a file is read with.
    PlistValue tooDeep = PlistValue::array();
    // Starting from one array, the loop wraps it kMaxPlistDepth - 1 times. With a limit of 256
    // that gives 256 arrays, and the root dictionary makes 257 levels.
    for (int level = 1; level < kMaxPlistDepth; ++level) {
        PlistValue outer = PlistValue::array();
        outer.addObject(std::move(tooDeep));
        tooDeep = std::move(outer);
    }
    const struct {
        const char* name;
        std::string key;
        PlistValue value;
        // Text the log must contain, so a refusal for some other reason does not pass.
        const char* fault;
    } cases[] = {
        {"string with a NUL", "text", nul, "a string with a NUL character"},
        {"string with a NUL in an array", "list", nested, "a string with a NUL character"},
        {"key with a NUL", std::string("slot\0a", 6), "value", "a key with a NUL character"},
        {"null in an array", "list", withNull, "a null value"},
        {"dictionary of more keys than a file is read with", "many", PlistValue(std::move(manyKeys)), "more than 65536 keys"},
        {"containers nested deeper than a file is read with", "deep", tooDeep, "nested deeper than 256 levels"},
    };
    TempFolder folder;
    const std::string path = folder.path("kept.plist");
    // Known contents put in place before each attempt; finding them again afterwards shows that
    // the refused write did not touch the file.
    NSMutableDictionary before = PlistValue::dictionary();
    before.setObject("before", "text");
    for (const auto& entry : cases) {
        // Without the temporary file of an atomic write, opening the target already truncates it,
        // so the value has to be checked before anything is opened.
        for (const bool atomically : {true, false}) {
            ASSERT_TRUE(before.writeToFile(path, false));
            NSMutableDictionary root = PlistValue::dictionary();
            // A valid entry comes first, so a writer that emitted entries as it went would already
            // have produced output on reaching the bad one.
            root.setObject("kept", "other");
            root.setObject(entry.value, entry.key);
            std::string logged;
            // The capture holds a reference to the local string, so the previous one is restored
            // before that string goes out of scope.
            const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
            EXPECT_FALSE(root.writeToFile(path, atomically)) << entry.name;
            NSLogSetCapture(previous);
            EXPECT_NE(logged.find(entry.fault), std::string::npos) << entry.name << ": " << logged;
            EXPECT_EQ(PlistValue::dictionaryWithContentsOfFile(path), before) << entry.name << ": the file is left as it was";
        }
    }
    // Exactly one directory entry may remain, the kept file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";

    // As deep as a file is read with: written and read back.
    NSMutableDictionary deepest = PlistValue::dictionary();
    // Taking the inner array strips one level: 255 arrays under the root make 256, the deepest
    // nesting still allowed.
    deepest.setObject(tooDeep.objectAtIndex(0), "deep");
    ASSERT_TRUE(deepest.writeToFile(path, true));
    EXPECT_EQ(PlistValue::dictionaryWithContentsOfFile(path), deepest);
}


// Atomic writes went through one temporary name per process: two threads writing
// one file at once truncated each other's temporary and one rename found it gone.
TEST(PlistValue, ThreadsWritingOneFileAtomicallyAllSucceed)
{
    TempFolder folder;
    const std::string path = folder.path("shared.plist");
    // Four threads with 200 writes each give 800 replacements of one path, enough for them to
    // overlap often.
    constexpr int kThreads = 4;
    constexpr int kWrites = 200;
    // Atomic because every writer may add to it; the writers only count, and the check is made
    // after joining.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kThreads; ++writer)
        writers.emplace_back([&, writer] {
            NSMutableDictionary root = PlistValue::dictionary();
            // Each thread writes text of its own length, 1000 to 1003 characters, from a value
            // that no other thread touches.
            root.setObject(std::string(1000 + writer, 'x'), "text");
            for (int write = 0; write < kWrites; ++write)
                if (!root.writeToFile(path, true))
                    ++failures;
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    // Whichever writer came last, the file must parse as a whole document.
    const PlistValue read = PlistValue::dictionaryWithContentsOfFile(path);
    ASSERT_TRUE(read.objectForKey("text"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";
}

} // namespace

namespace {

// Values are built in code to any depth: copying, comparing, writing and freeing
// one must not recurse once per level.
TEST(PlistValue, ValuesNestedAHundredThousandDeepAreCopiedComparedWrittenAndFreed)
{
    // Deep enough that one stack frame per level would be likely to exhaust a thread's stack.
    constexpr int kLevels = 100000;
    for (const bool inDictionaries : {false, true}) {
        SCOPED_TRACE(inDictionaries ? "dictionaries" : "arrays");
        // Builds from the inside out, moving the chain so far into a new container at each level.
        // Copying it instead would make the work grow with the square of the depth.
        const auto nest = [&](PlistValue value) {
            for (int level = 0; level < kLevels; ++level) {
                PlistValue outer = inDictionaries ? PlistValue::dictionary() : PlistValue::array();
                if (inDictionaries)
                    outer.setObject(std::move(value), "k");
                else
                    outer.addObject(std::move(value));
                value = std::move(outer);
            }
            return value;
        };
        PlistValue deep = nest(PlistValue(1));
        PlistValue copy = deep;
        // The values differ nowhere, so the comparison has to walk down to the innermost number.
        EXPECT_TRUE(copy == deep);
        PlistValue other = nest(PlistValue(2));
        EXPECT_FALSE(other == deep) << "the innermost values differ";
        // Assigning over the earlier copy also frees its whole chain while the new one is put in
        // place.
        copy = other;
        EXPECT_TRUE(copy == other);

        NSMutableDictionary root = PlistValue::dictionary();
        root.setObject(std::move(deep), "deep");
        std::string fault;
        // The depth check must refuse such a value without recursing itself; the reason comes back
        // through the string argument.
        EXPECT_FALSE(root.canBeWritten(fault));
        EXPECT_NE(fault.find("nested deeper"), std::string::npos) << fault;
    }
}

// Dictionaries read from outside may hold tens of thousands of keys: filling,
// searching, replacing and comparing them must not take time growing with the
// square of their number. The alarm is generous; a search from the first entry
// on takes minutes at this size, one by key well under a second.
TEST(PlistValueDeathTest, DictionariesOfVeryManyKeysAreFilledAndSearchedByKey)
{
    // In this style the child process starts the test program anew instead of only forking, so the
    // alarm and the exit stay out of the main test process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 131072 keys; a scan from the front would need about 8.6 billion comparisons to fill one
    // dictionary.
    constexpr int kKeys = 1 << 17;
    EXPECT_EXIT(
        {
            ::alarm(60);
            NSMutableDictionary forward = PlistValue::dictionary();
            NSMutableDictionary backward = PlistValue::dictionary();
            for (int key = 0; key < kKeys; ++key) {
                forward.setObject(key, "key" + std::to_string(key));
                // Keys go in from last to first with a placeholder of -1. The next loop replaces
                // each value but not its place, so this dictionary still begins with the highest
                // key while holding the same entries as the other.
                backward.setObject(-1, "key" + std::to_string(kKeys - 1 - key));
            }
            for (int key = 0; key < kKeys; ++key)
                backward.setObject(key, "key" + std::to_string(key));
            int found = 0;
            for (int key = 0; key < kKeys; ++key) {
                // Counts a key only if it is present and holds its own number, so a wrong hit is
                // noticed as well as a miss.
                const PlistValue* value = forward.objectForKey("key" + std::to_string(key));
                found += value && value->intValue() == key;
            }
            const bool same = forward == backward;
            const bool ordered = forward.dictionaryValue().back().first == "key" + std::to_string(kKeys - 1) &&
                                 backward.dictionaryValue().front().first == "key" + std::to_string(kKeys - 1);
            std::exit(found == kKeys && same && ordered && backward.count() == NSUInteger(kKeys) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each change leaves lookups, the listed order and the count as a search of the
// entries would find them, repeated keys of a built dictionary included: the
// first one answers and removal takes them all.
TEST(PlistValue, LookupsFollowEveryChangeOfTheEntries)
{
    using Step = std::function<void(NSMutableDictionary&)>;
    // The helpers return steps that run later, after the helper's own arguments are gone, so the
    // lambdas capture by value.
    const auto set = [](const char* key, int value) { return Step([=](NSMutableDictionary& d) { d.setObject(value, key); }); };
    const auto remove = [](const char* key) { return Step([=](NSMutableDictionary& d) { d.removeObjectForKey(key); }); };
    // Assigning a ready-made entry list is how repeated keys get in; setObject would replace the
    // existing entry instead.
    const auto assign = [](PlistValue::Dictionary entries) {
        return Step([=](NSMutableDictionary& d) { d = PlistValue(entries); });
    };
    // Traced through one case: removing "a" leaves b=2, c=4, b=5; setting "c" and "b" changes c to
    // 6 and only the first b to 7; setting "a" then appends it at the end.
    const PlistValue::Dictionary repeated{{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}};
    const struct {
        const char* name;
        std::vector<Step> steps;
        // The expected entries in order, repeated keys included; the count and the lookup answers
        // are derived from this list.
        std::vector<std::pair<std::string, int>> listed;
    } cases[] = {
        {"set new keys", {set("a", 1), set("b", 2), set("c", 3)}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"replace keeps the place", {set("a", 1), set("b", 2), set("a", 9)}, {{"a", 9}, {"b", 2}}},
        {"remove the first", {set("a", 1), set("b", 2), set("c", 3), remove("a")}, {{"b", 2}, {"c", 3}}},
        {"remove the middle then set it again", {set("a", 1), set("b", 2), set("c", 3), remove("b"), set("b", 7), set("c", 8)},
         {{"a", 1}, {"c", 8}, {"b", 7}}},
        {"remove the last", {set("a", 1), set("b", 2), remove("b"), set("a", 5)}, {{"a", 5}}},
        {"remove a missing key", {set("a", 1), remove("z")}, {{"a", 1}}},
        {"remove everything", {set("a", 1), set("b", 2), remove("a"), remove("b"), set("c", 3)}, {{"c", 3}}},
        {"repeated keys: the first answers", {assign(repeated), set("b", 8)}, {{"a", 1}, {"b", 8}, {"a", 3}, {"c", 4}, {"b", 5}}},
        {"repeated keys: removal takes them all", {assign(repeated), remove("a")}, {{"b", 2}, {"c", 4}, {"b", 5}}},
        {"repeated keys: after a removal", {assign(repeated), remove("a"), set("c", 6), set("b", 7), set("a", 9)},
         {{"b", 7}, {"c", 6}, {"b", 5}, {"a", 9}}},
        {"repeated keys: the second removed first", {assign(repeated), remove("b"), set("a", 6), set("c", 7)},
         {{"a", 6}, {"a", 3}, {"c", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSMutableDictionary dictionary = PlistValue::dictionary();
        for (const Step& step : c.steps)
            step(dictionary);
        // Copies and moved-to values answer the same.
        const NSMutableDictionary copied = dictionary;
        // The target starts out as an array, so the move also has to change its kind. What is
        // moved is a temporary copy, which leaves the other two dictionaries intact for the
        // checks.
        NSMutableDictionary moved = PlistValue::array();
        moved = NSMutableDictionary(copied);
        for (const NSMutableDictionary* d : {&std::as_const(dictionary), &copied, &std::as_const(moved)}) {
            std::vector<std::pair<std::string, int>> listed;
            for (const auto& [key, value] : d->dictionaryValue())
                listed.emplace_back(key, value.intValue());
            EXPECT_EQ(listed, c.listed);
            EXPECT_EQ(d->count(), c.listed.size());
            for (const auto& [key, value] : c.listed) {
                // With a repeated key the expected answer is its first listed value: for b=8 and a
                // later b=5, both rounds must find 8.
                const auto first = std::find_if(c.listed.begin(), c.listed.end(), [&](const auto& e) { return e.first == key; });
                const PlistValue* found = d->objectForKey(key);
                ASSERT_NE(found, nullptr) << key;
                EXPECT_EQ(found->intValue(), first->second) << key;
            }
            // Tries the key names the steps use and requires those missing from the final list to
            // be gone, which exposes a lookup still pointing at a removed entry.
            for (const char* gone : {"z", "a", "b", "c"}) {
                if (std::none_of(c.listed.begin(), c.listed.end(), [&](const auto& e) { return e.first == gone; })) {
                    EXPECT_EQ(d->objectForKey(gone), nullptr) << gone;
                }
            }
        }
    }
}

} // namespace
