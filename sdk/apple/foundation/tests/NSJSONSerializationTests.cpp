/*
 * Checks that JSON text parses into PlistValue trees and that trees write back as text, through
 * two helpers that convert between strings and data. A null error together with a value of the
 * expected shape means success; a null value or empty text means refusal. Numbers are compared bit
 * for bit, some against strtod and some against hexadecimal constants, so neither reference is
 * relied on alone. Nesting is probed at the limit of 512 containers, one past it and far beyond
 * it, for the reader and the writer.
 */
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/NSString.h"
#include "sdk/tests/TempFolder.h"

#include "cmake/fuzz/SourceFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Takes a std::string so that cases with a NUL byte inside arrive at their full length. Without an
// error pointer the caller learns of a refusal only from the null result.
PlistValue parse(const std::string& text, NSErrorPtr* error = nullptr)
{
    return NSJSONSerialization::JSONObjectWithData(dataUsingEncoding(text), NSJSONReadingMutableContainers, error);
}

// A refused object comes back as an empty string, which is what the refusal tests look for.
std::string write(const PlistValue& object, NSJSONWritingOptions options = 0, NSErrorPtr* error = nullptr)
{
    return stringWithData(NSJSONSerialization::dataWithJSONObject(object, options, error));
}

TEST(NSJSONSerialization, ReadsValuesWithTheirTypeCodes)
{
    NSErrorPtr error;
    const PlistValue message = parse(
        R"({"enable":true,"count":5,"ratio":1.5,"big":18446744073709551615,"neg":-3,"name":"\u00e9t\u00e9","list":[null,{}]})",
        &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(message.isDictionary());
    // Whole-list equality checks two things: no key is lost, and the keys keep the order of the
    // text.
    EXPECT_EQ(message.allKeys(), (std::vector<std::string>{"enable", "count", "ratio", "big", "neg", "name", "list"}));
    // The code records how a number was written: 'c' for a boolean, 'q' for an integer that fits a
    // signed 64-bit type, 'Q' for one that only fits unsigned, 'd' for a real.
    // 18446744073709551615 is 2^64 - 1, so it has to be 'Q'.
    EXPECT_STREQ(message.objectForKey("enable")->objCType(), "c");
    EXPECT_TRUE(message.objectForKey("enable")->boolValue());
    EXPECT_STREQ(message.objectForKey("count")->objCType(), "q");
    EXPECT_STREQ(message.objectForKey("ratio")->objCType(), "d");
    EXPECT_STREQ(message.objectForKey("big")->objCType(), "Q");
    EXPECT_EQ(message.objectForKey("big")->unsignedLongLongValue(), std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(message.objectForKey("neg")->intValue(), -3);
    EXPECT_EQ(message.objectForKey("name")->stringValue(), "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(message.objectForKey("list")->objectAtIndex(0).isNull());
}

TEST(NSJSONSerialization, WritesInInsertionOrderAndRoundTrips)
{
    NSMutableDictionary object = PlistValue::dictionary();
    object.setObject("setFGVideo", "method");
    // The literals true and 0 must pick different number types, or the output below could not hold
    // both true and 0.
    object.setObject(true, "enable");
    object.setObject(0, "backgroundEffect");
    object.setObject(-2.5, "scale");
    object.setObject("quote\" and \\", "text");
    object.setObject("\xC3\xA9 \xF0\x9F\x98\x80", "\xE2\x82\xAC");
    EXPECT_EQ(write(object), R"({"method":"setFGVideo","enable":true,"backgroundEffect":0,"scale":-2.5,)"
                             R"("text":"quote\" and \\",)"
                             "\"\xE2\x82\xAC\":\"\xC3\xA9 \xF0\x9F\x98\x80\"}");

    // Only the presence of a line break is checked, which leaves the layout free to change;
    // parsing the text again shows that the content survived.
    const std::string pretty = write(object, NSJSONWritingPrettyPrinted);
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    const PlistValue back = parse(pretty);
    EXPECT_EQ(back, object);
    // Checked apart from equality, so the test does not depend on whether == tells true from the
    // number 1.
    EXPECT_STREQ(back.objectForKey("enable")->objCType(), "c");
}

// Booleans share the char type code: only a char of 0 or 1 is written as one.
TEST(NSJSONSerialization, WritesCharNumbersOtherThanZeroOrOneAsIntegers)
{
    // A char made by hand with the value 1 is the same as true, while an unsigned char ('C') of 1
    // stays the number 1.
    const struct {
        PlistValue value;
        const char* json;
    } cases[] = {
        {true, "[true]"},
        {false, "[false]"},
        {PlistValue::numberWithType('c', 1), "[true]"},
        {PlistValue::numberWithType('c', 5), "[5]"},
        {PlistValue::numberWithType('c', -1), "[-1]"},
        {PlistValue::numberWithType('C', 1), "[1]"},
    };
    // The value sits in an array because the writer refuses a bare number at the top level.
    for (const auto& c : cases)
        EXPECT_EQ(write(PlistValue(PlistValue::Array{c.value})), c.json) << c.json;
}

// A float is written as the float it is, not as the double that holds it.
TEST(NSJSONSerialization, WritesFloatsWithTheDigitsOfAFloat)
{
    // Widened to a double, 0.1f is 0.10000000149011612. The writer must therefore remember that
    // the value came from a float and print the shortest digits that identify the float, here 0.1.
    // The last two rows hold real doubles and show that the shortening is not applied to them.
    const struct {
        PlistValue value;
        const char* json;
    } cases[] = {
        {0.1f, "[0.1]"},
        {29.97f, "[29.97]"},
        {-1.5f, "[-1.5]"},
        {3.4028235e38f, "[3.4028235e38]"},
        {0.1, "[0.1]"},
        {double(0.1f), "[0.10000000149011612]"},  // a double keeps every digit
    };
    for (const auto& c : cases) {
        const std::string json = write(PlistValue(PlistValue::Array{c.value}));
        EXPECT_EQ(json, c.json) << c.json;
        // The short digits lose nothing: read as a double and narrowed to float, they give the
        // same float again.
        EXPECT_EQ(parse(json).objectAtIndex(0).floatValue(), c.value.floatValue()) << c.json;
    }
}

TEST(NSJSONSerialization, RefusesMalformedInputWithAnError)
{
    // Rows with a NUL pass their length explicitly. Built from the bare literal, the string would
    // stop at the NUL and become a valid {} or [1], so the row would test nothing.
    const std::string bad[] = {
        "",
        "5",                 // fragment
        "\"text\"",          // fragment
        "null",              // fragment
        "{",
        "{\"a\":1,}",
        "{} trailing",
        "[\"\xC3\x28\"]",    // invalid UTF-8
        std::string(100000, '['),
        "\xEF{}",           // a part of a byte-order mark
        "\xEF\xBB{}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        std::string("{}\0{", 4), // a NUL byte does not end the data
        std::string("[1]\0", 4),
        "[1e400]",           // beyond a double
        "[-1e309]",
        "[NaN]",             // JSON has no NaN or infinities
        "[Infinity]",
        "[-Infinity]",
    };
    for (const std::string& text : bad) {
        NSErrorPtr error;
        // The messages are cut to 20 characters because one input is 100000 brackets long.
        EXPECT_TRUE(parse(text, &error).isNull()) << text.substr(0, 20);
        // An assertion rather than an expectation, since the next lines dereference the error.
        ASSERT_NE(error, nullptr) << text.substr(0, 20);
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    // A null error pointer is allowed.
    EXPECT_TRUE(parse("{").isNull());
}

// An escaped surrogate must pair: alone it names no character and the string
// could be neither kept as UTF-8 nor written back.
TEST(NSJSONSerialization, RefusesEscapedSurrogatesThatPairWithNothing)
{
    const char* const lone[] = {
        R"(["\udc00"])",         R"(["a\uDFFFb"])",        R"({"\udc00":1})", R"(["\udc00\ud800"])",
        R"(["\ud800"])",         R"(["\ud800\u0041"])",    R"(["x\\\udc00"])",
    };
    for (const char* json : lone) {
        NSErrorPtr error;
        EXPECT_TRUE(parse(json, &error).isNull()) << json;
        EXPECT_NE(error, nullptr) << json;
    }

    const struct {
        const char* json;
        const char* text;
    } paired[] = {
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
        {R"(["\uDBFF\uDFFF"])", "\xF4\x8F\xBF\xBF"},
        {R"(["\\udc00"])", "\\udc00"},
        {"[\"\xED\x9F\xBF\"]", "\xED\x9F\xBF"}, // U+D7FF, just below the surrogates
    };
    for (const auto& c : paired) {
        NSErrorPtr error;
        const PlistValue array = parse(c.json, &error);
        ASSERT_EQ(error, nullptr) << c.json;
        EXPECT_EQ(array.objectAtIndex(0).stringValue(), c.text) << c.json;
        // Writing the array again shows that the decoded string is valid UTF-8, as the writer
        // refuses strings that are not.
        EXPECT_FALSE(write(array).empty()) << c.json;
    }
}

TEST(NSJSONSerialization, AcceptsAWholeByteOrderMark)
{
    // The mark counts only as all three bytes and only once; a part of it or a second one is among
    // the malformed inputs above.
    NSErrorPtr error;
    const PlistValue object = parse("\xEF\xBB\xBF{\"a\":1}", &error);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(object.objectForKey("a")->intValue(), 1);
}

// Every number reads as the correctly rounded double strtod gives, the same on every run.
TEST(NSJSONSerialization, ReadsNumbersAsStrtodDoes)
{
    // 400 zeros after the point put this near 1.8e-401, far below the smallest double, so it must
    // read as zero without the long digit run upsetting the conversion.
    const std::string longFraction = "0." + std::string(400, '0') + "18446744073709551612";
    // This is 1e300 and a half, scaled by 1e-280, so it reads as about 1e20 although 301 digits
    // stand before the point.
    const std::string manyDigits = "1" + std::string(300, '0') + ".5e-280";
    const std::string reals[] = {
        "0e100", "0E225", "0.000e50", "-0e5", "0.0", "-0.0", longFraction, "-" + longFraction, manyDigits,
        "1.5", "0.1", "3.141592653589793238462643383279", "2.2250738585072011e-308", "4.9e-324", "2.4e-324",
        "1e-400", "1.7976931348623157e308", "9007199254740993.0", "1e23",
        "123456789012345678901234567890", "-18446744073709551616", "18446744073709551616", "1E+2", "5e-1",
        "0.30000000000000004", "179769313486231580793728971405301e276",
    };
    for (const std::string& number : reals) {
        const double expected = std::strtod(number.c_str(), nullptr);
        // The second pass shows up a result that depends on what an earlier parse left behind.
        for (int run = 0; run < 2; ++run) {
            NSErrorPtr error;
            const PlistValue array = parse("[" + number + "]", &error);
            ASSERT_EQ(error, nullptr) << number.substr(0, 40);
            const PlistValue& value = array.objectAtIndex(0);
            // All of these are doubles, even the whole ones: 1E+2 because it has an exponent,
            // 18446744073709551616 because it is 2^64, one more than 'Q' can hold.
            EXPECT_STREQ(value.objCType(), "d") << number.substr(0, 40);
            const double read = value.doubleValue();
            // The bytes are compared because == calls 0.0 and -0.0 equal, and the sign of a
            // negative zero has to survive.
            EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << number.substr(0, 40) << " read as " << read;
        }
    }

    // -0 without a point or exponent is an integer and loses its sign, unlike -0.0 above.
    // 9223372036854775808 is 2^63, so it becomes 'Q', and longLongValue shows the same bits as the
    // lowest signed value. 9007199254740993 is 2^53 + 1, which no double holds, so it fails if
    // integers pass through a double.
    const struct {
        const char* text;
        const char* type;
        long long value;
    } integers[] = {
        {"0", "q", 0}, {"-0", "q", 0}, {"-9223372036854775808", "q", std::numeric_limits<long long>::min()},
        {"9223372036854775807", "q", std::numeric_limits<long long>::max()},
        {"9223372036854775808", "Q", std::numeric_limits<long long>::min()}, {"9007199254740993", "q", 9007199254740993LL},
    };
    for (const auto& integer : integers) {
        const PlistValue array = parse(std::string("[") + integer.text + "]");
        EXPECT_STREQ(array.objectAtIndex(0).objCType(), integer.type) << integer.text;
        EXPECT_EQ(array.objectAtIndex(0).longLongValue(), integer.value) << integer.text;
    }
}

// The exact decimal value of half the smallest subnormal: a tie, so it rounds to
// even (zero), and any digit more rounds it up.
const std::string kHalfOfSmallestSubnormal =
    "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081"
    "799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449"
    "105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279"
    "558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454"
    "020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766"
    "678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373"
    "280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667"
    "994968324049705821028513185451396213837722826145437693412532098591327667236328125";

// NaN stands for a refusal. The reader accepts no spelling of NaN, so it cannot be mistaken for a
// number that was read.
double readOne(const std::string& number, NSErrorPtr* error)
{
    const PlistValue array = parse("[" + number + "]", error);
    return array.isArray() ? array.objectAtIndex(0).doubleValue() : std::nan("");
}

// Stricter than ==: it tells 0.0 from -0.0.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Known doubles against their published decimal forms, so a conversion that
// rounds wrongly fails here whatever strtod answers.
TEST(NSJSONSerialization, ReadsPublishedDecimalFormsAsTheirDoubles)
{
    // Hexadecimal constants spell out the bits, so the expected values need no decimal conversion
    // of their own. Doubles just above 2^53 are 2 apart: 9007199254740993 lies midway between 2^53
    // and 2^53 + 2 and goes to the even 2^53, but a single 1 far behind the point breaks the tie
    // upwards. The smallest subnormal gets the same treatment: exactly half of it gives zero, and
    // one further digit gives the subnormal.
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"0.1", 0x1.999999999999ap-4},
        {"0.30000000000000004", 0x1.3333333333334p-2},
        {"1e23", 0x1.52d02c7e14af6p+76},
        {"5e-324", 0x0.0000000000001p-1022},
        {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
        {"2.2250738585072014e-308", 0x1p-1022},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
        {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
        {"-1.7976931348623157e308", -0x1.fffffffffffffp+1023},
        {"8.98846567431158e307", 0x1p+1023},
        {"9007199254740993.0", 0x1p+53},             // halfway: to the even neighbour below
        {"9007199254740995.0", 0x1.0000000000002p+53}, // halfway: to the even neighbour above
        {"9007199254740993.0000000000000000001", 0x1.0000000000001p+53},
        {kHalfOfSmallestSubnormal + "e-324", 0.0},
        {kHalfOfSmallestSubnormal + "1e-324", 0x0.0000000000001p-1022},
        {"2.4703282292062327e-324", 0.0},
        {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
        {"-0.0", -0.0},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        const double read = readOne(c.text, &error);
        ASSERT_EQ(error, nullptr) << c.text.substr(0, 40);
        EXPECT_TRUE(sameBits(read, c.value)) << c.text.substr(0, 40) << " read as " << read;
    }
}

// Numbers whose value is a double, though their text alone would overflow one:
// a zero significand with any exponent, or many digits brought down by one.
TEST(NSJSONSerialization, ReadsNumbersWhoseTextLooksTooLarge)
{
    // The largest double is about 1.8e308. A 1 with 309 zeros is 1e309 and past it, yet with e-300
    // the value is just 1e9, so the range can be judged only after digits and exponent are
    // combined. A zero significand stays zero whatever the exponent, even one too long for an
    // integer type, and keeps its sign.
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"0e400", 0.0},
        {"0E225", 0.0},
        {"-0e999999", -0.0},
        {"0.000e+309", 0.0},
        {"0e99999999999999999999", 0.0},
        {"1" + std::string(309, '0') + "e-300", 1e9},
        {"1" + std::string(400, '0') + ".5e-395", 1e5},
        {"-1" + std::string(320, '0') + "e-320", -1.0},
        {"0.01e310", 1e308},
    };
    for (const auto& c : cases) {
        // A string of the same digits beside it is left as it is.
        NSErrorPtr error;
        const PlistValue array = parse("[" + c.text + ",\"" + c.text + "\"]", &error);
        // The message may dereference the error because gtest evaluates it only when the check
        // fails, which is when an error is set.
        ASSERT_EQ(error, nullptr) << c.text.substr(0, 40) << ": " << error->localizedDescription();
        EXPECT_STREQ(array.objectAtIndex(0).objCType(), "d") << c.text.substr(0, 40);
        const double read = array.objectAtIndex(0).doubleValue();
        EXPECT_TRUE(sameBits(read, c.value)) << c.text.substr(0, 40) << " read as " << read;
        EXPECT_EQ(array.objectAtIndex(1).stringValue(), c.text);
    }

    // Escaped quotes and backslashes do not end a string early.
    const struct {
        // In the second row the string is one backslash, and the quote after it does close the
        // string. A scan that takes that quote as escaped would run on into the number. The row
        // without a first value uses the number's spelling as a key, which must stay untouched
        // while the value reads as zero.
        const char* json;
        const char* first;
    } strings[] = {
        {R"(["\"0e400", 0e400])", "\"0e400"},
        {R"(["\\", 0e400])", "\\"},
        {R"(["a\\\"0e400\\", 0e400])", "a\\\"0e400\\"},
        {R"({"0e400":0e400})", nullptr},
    };
    for (const auto& c : strings) {
        NSErrorPtr error;
        const PlistValue object = parse(c.json, &error);
        ASSERT_EQ(error, nullptr) << c.json;
        if (!c.first) {
            EXPECT_EQ(object.allKeys(), std::vector<std::string>{"0e400"});
            continue;
        }
        EXPECT_EQ(object.objectAtIndex(0).stringValue(), c.first) << c.json;
        EXPECT_EQ(object.objectAtIndex(1).doubleValue(), 0.0) << c.json;
    }

    // Beyond a double, however written, is still refused.
    for (const std::string& text : {std::string("1e309"), std::string("10e308"), "1" + std::string(309, '0'), "1" + std::string(400, '0') + "e-90",
                                    std::string("-1e99999999999999999999")}) {
        NSErrorPtr error;
        // A 1 with 400 zeros and e-90 is 1e310, so here the negative exponent does not bring the
        // value back into range.
        EXPECT_TRUE(std::isnan(readOne(text, &error))) << text.substr(0, 40);
        EXPECT_NE(error, nullptr) << text.substr(0, 40);
    }
}

// A host may set a locale whose decimal point is ','; JSON's point is '.' still,
// on reading and on writing.
TEST(NSJSONSerialization, ReadsAndWritesTheDecimalPointWhateverTheLocale)
{
    // The locale is built on the spot, so the test does not depend on which ones the machine has
    // installed.
    TempFolder folder;
    {
        std::ofstream source(folder.path("comma.src"));
        source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    }
    // The source defines only LC_NUMERIC; -c makes localedef write its output in spite of warnings
    // about the rest.
    const std::string make = "localedef -c -i '" + folder.path("comma.src") + "' -f UTF-8 '" + folder.path("comma") + "' >/dev/null 2>&1";
    std::system(make.c_str());
    // The command's exit status is not consulted. The compiled file being there is what decides
    // between running and skipping.
    if (!std::ifstream(folder.path("comma/LC_NUMERIC")))
        GTEST_SKIP() << "localedef cannot build a comma-decimal locale here";
    // glibc searches LOCPATH when it loads a locale, so it must be set before newlocale, and it is
    // cleared right after so that later lookups are not affected.
    setenv("LOCPATH", folder.path().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // glibc's newlocale drops the list it splits LOCPATH into without freeing it.
    __lsan_disable();
#endif
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "comma", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
    ASSERT_NE(comma, static_cast<locale_t>(nullptr));
    // uselocale switches the calling thread only, so other threads keep their locale.
    const locale_t previous = uselocale(comma);
    // Proves that the comma locale is in force: strtod stops at the '.' and returns 1. Otherwise
    // the cases below could pass without testing anything.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale reads ',' as the point";

    const struct {
        const char* json;
        double value;
    } cases[] = {{"[1.5]", 1.5}, {"[-2.25e1]", -22.5}, {"[0.1]", 0.1}, {"[0e400]", 0.0}, {"[1e-1]", 0.1}};
    for (const auto& c : cases) {
        NSErrorPtr error;
        const PlistValue array = parse(c.json, &error);
        EXPECT_EQ(error, nullptr) << c.json;
        // A refused parse is compared as -1.0, which no row expects, so it fails with the row's
        // text instead of indexing a null value.
        EXPECT_EQ(array.isArray() ? array.objectAtIndex(0).doubleValue() : -1.0, c.value) << c.json;
    }
    // One double and one float, since the writer picks their digits differently.
    EXPECT_EQ(write(PlistValue(PlistValue::Array{PlistValue(1.5), PlistValue(0.25f)})), "[1.5,0.25]");
    // The old locale goes back first, because freeing a locale that is still in use is undefined.
    uselocale(previous);
    freelocale(comma);
}

TEST(NSJSONSerialization, ReadsTheReproducersOfNumberFaults)
{
    for (const char* name : {"json_long_fraction_segv.json", "json_zero_mantissa_big_exponent.json"}) {
        const std::string text = ReadSourceFile(std::string("sdk/apple/foundation/fuzz/repro/foundation_json_fuzz/") + name);
        // Also guards the next line: on an empty text, size() - 2 would wrap around.
        ASSERT_FALSE(text.empty()) << name;
        // Drops the first and last characters, the brackets of a one-element array, so strtod
        // starts at the number.
        const std::string number = text.substr(1, text.size() - 2);
        NSErrorPtr error;
        const PlistValue array = parse(text, &error);
        ASSERT_EQ(error, nullptr) << name;
        EXPECT_EQ(array.objectAtIndex(0).doubleValue(), std::strtod(number.c_str(), nullptr)) << name;
    }
}

TEST(NSJSONSerialization, NestsUpTo512Containers)
{
    // Even levels are arrays and odd ones objects, closed from the innermost out: nested(3) is
    // [{"k":[0]}]. The limit must count both kinds together.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += i % 2 ? "{\"k\":" : "[";
        text += "0";
        for (int i = depth - 1; i >= 0; --i)
            text += i % 2 ? "}" : "]";
        return text;
    };
    NSErrorPtr error;
    EXPECT_TRUE(parse(nested(512), &error).isArray());
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(parse(nested(513), &error).isNull());
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("nesting too deep"), std::string::npos);
    // A million levels is refused without exhausting the stack.
    EXPECT_TRUE(parse(std::string(1000000, '[') + std::string(1000000, ']')).isNull());

    // The writer holds to the same bound, so what it writes reads back: an
    // innermost empty container once went one level past it.
    const auto emptyArrays = [](int depth) {
        // The innermost empty array counts as the first level, so the loop runs depth - 1 times
        // and emptyArrays(3) writes as [[[]]].
        PlistValue value = PlistValue::array();
        for (int i = 1; i < depth; ++i) {
            PlistValue outer = PlistValue::array();
            outer.addObject(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    const std::string written = write(emptyArrays(512));
    EXPECT_EQ(written, std::string(512, '[') + std::string(512, ']'));
    EXPECT_TRUE(parse(written).isArray());
    // Both layouts are tried, so the limit must hold whichever one the caller asks for.
    for (const NSJSONWritingOptions options : {NSJSONWritingOptions(0), NSJSONWritingPrettyPrinted}) {
        NSErrorPtr writeError;
        EXPECT_TRUE(write(emptyArrays(513), options, &writeError).empty());
        EXPECT_NE(writeError, nullptr);
    }
    EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(emptyArrays(513)));
}

// A million levels of arrays, objects or both, closed or not, is refused as too
// deep without exhausting the stack in reading, building or freeing.
TEST(NSJSONSerialization, RefusesAMillionLevelsOfAnyContainers)
{
    constexpr int kLevels = 1000000;
    // Levels alternate between the two openers. With closed false, the closing loop ends before
    // its first step.
    const auto nested = [](const char* open, const char* openOther, const char* close, const char* closeOther,
                           bool closed) {
        std::string text;
        for (int i = 0; i < kLevels; ++i)
            text += i % 2 ? openOther : open;
        text += "0";
        for (int i = kLevels - 1; closed && i >= 0; --i)
            text += i % 2 ? closeOther : close;
        return text;
    };
    // Besides pure arrays and pure objects, the rows include an empty key and an element ahead of
    // the nested container. The last two never close.
    const std::string documents[] = {
        nested("[", "[", "]", "]", true),
        nested("{\"k\":", "{\"k\":", "}", "}", true),
        nested("[", "{\"\":", "]", "}", true),
        nested("{\"a\":", "[1,", "}", "]", true),
        nested("[", "[", "]", "]", false),
        nested("{\"k\":", "[", "}", "]", false),
    };
    for (const std::string& text : documents) {
        NSErrorPtr error;
        EXPECT_TRUE(parse(text, &error).isNull()) << text.substr(0, 12);
        ASSERT_NE(error, nullptr) << text.substr(0, 12);
        // Unclosed text is malformed as well, yet the message must name the depth: the reader has
        // to stop at the limit, not go on to the end of the input.
        EXPECT_NE(error->localizedDescription().find("nesting too deep"), std::string::npos) << text.substr(0, 12);
    }
}

TEST(NSJSONSerialization, RepeatedKeysKeepTheirFirstPlaceAndTheLastValue)
{
    // The second "a" replaces the value 1 with 3 but does not move the key behind "b".
    const PlistValue object = parse(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(object.allKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(object.objectForKey("a")->intValue(), 3);

    // Many keys read in linear time.
    std::string many = "{";
    // Looking through all earlier keys for each new one would take about 20 billion comparisons
    // for 200000 keys, which would make this test crawl.
    for (int i = 0; i < 200000; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    EXPECT_EQ(parse(many + "}").count(), 200000u);
}

TEST(NSJSONSerialization, RefusesObjectsJSONCannotHold)
{
    NSMutableArray nan = PlistValue::array();
    nan.addObject(std::numeric_limits<double>::quiet_NaN());
    NSMutableArray data = PlistValue::array();
    data.addObject(NSData{1, 2});
    PlistValue deep = PlistValue::array();
    // 1000 wrappings around an empty array make 1001 levels, well past the 512 the writer allows.
    for (int i = 0; i < 1000; ++i) {
        PlistValue outer = PlistValue::array();
        outer.addObject(std::move(deep));
        deep = std::move(outer);
    }

    // The bare number and the bare string are refused because the top level must be a container.
    std::vector<PlistValue> objects = {nan, data, PlistValue(5), PlistValue("text"), deep};
    // Strings the platform could not encode: a stray continuation byte, a cut
    // sequence, an encoded surrogate, an overlong slash.
    for (const char* bytes : {"a\x80", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        // Each bad string is tried as an element, as a key and as a value, so a writer that checks
        // just one of these places fails.
        NSMutableArray inArray = PlistValue::array();
        inArray.addObject(bytes);
        NSMutableDictionary asKey = PlistValue::dictionary();
        asKey.setObject(1, bytes);
        NSMutableDictionary asValue = PlistValue::dictionary();
        asValue.setObject(bytes, "text");
        objects.insert(objects.end(), {inArray, asKey, asValue});
    }
    for (const PlistValue& object : objects) {
        for (const NSJSONWritingOptions options : {NSJSONWritingOptions(0), NSJSONWritingPrettyPrinted}) {
            NSErrorPtr error;
            EXPECT_TRUE(write(object, options, &error).empty());
            EXPECT_NE(error, nullptr);
        }
        // The validity check must agree with the writer, or a caller who asks first would still
        // have the write refused.
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(object));
    }
    // The counterpart to the refusals: a check that always said no would fail here.
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(PlistValue::array()));
}

} // namespace
