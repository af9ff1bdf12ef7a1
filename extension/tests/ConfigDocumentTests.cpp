#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <locale>
#include <string>

#include "extension/material/ConfigDocument.h"
#include "sdk/tests/HeapWatch.h"
#include "extension/material/MaterialController.h"

namespace
{
TEST(ConfigDocumentTest, ReadsTheMembersOfAnObjectByTheirExactNames)
{
    const ConfigNode root = parseDocument(R"({
  "name": "a, b: c d",
  "count": 42,
  "big": 9999999999,
  "small": -9999999999,
  "ratio": 0.75,
  "on": true,
  "quoted": "true",
  "one": 1,
  "number": "12",
  "twice": 1,
  "twice": 2,
  "list": [ {"id": 3}, {"id": 4} ]
})");
    EXPECT_EQ(root.kind, ConfigNode::kObject);
    EXPECT_EQ(getString(root, "", "name", true), "a, b: c d") << "commas, colons and spaces stay inside strings";
    EXPECT_EQ(getString(root, "", "name", false), "\"a, b: c d\"");
    EXPECT_EQ(getInt(root, -1, "count"), 42);
    EXPECT_EQ(getInt(root, -1, "Count"), -1) << "case matters";
    EXPECT_EQ(getInt(root, 0, "big"), 2147483647);
    EXPECT_EQ(getInt(root, 0, "small"), -2147483647 - 1);
    EXPECT_EQ(getWide(root, 0, "big"), 9999999999) << "a 64-bit reading";
    EXPECT_EQ(getWide(parseDocument(R"({"huge":99999999999999999999})"), 0, "huge"), INT64_MAX) << "past it, the nearest limit";
    EXPECT_FLOAT_EQ(getFloat(root, "ratio", 0), 0.75f);
    EXPECT_TRUE(getBool(root, false, "on"));
    EXPECT_FALSE(getBool(root, true, "quoted"));
    EXPECT_FALSE(getBool(root, true, "one"));
    EXPECT_TRUE(getBool(root, true, "missing"));
    EXPECT_EQ(getInt(root, -1, "number"), 0) << "a quoted number reads as 0";
    EXPECT_EQ(getInt(root, 0, "twice"), 1) << "the first wins";
    const ConfigNode* list = findMember(root, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, ConfigNode::kArray);
    ASSERT_EQ(list->children.size(), 2u);
    EXPECT_EQ(getInt(list->child(1), 0, "id"), 4);
}

// A number beyond float range reads as the nearest finite limit, as integers
// take theirs: an infinity would leave the material's commands as null.
TEST(ConfigDocumentTest, FloatsBeyondTheirRangeReadAsTheNearestFiniteLimit)
{
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        {"1e300", FLT_MAX},
        {"-1e300", -FLT_MAX},
        {"1e400", FLT_MAX},
        {"-1e400", -FLT_MAX},
        {"3e38", 3e38f},
        {"1e-300", 0.0f},
    };
    for (const auto& c : cases)
    {
        const ConfigNode root = parseDocument(std::string("{\"scale\":") + c.text + "}");
        EXPECT_EQ(getFloat(root, "scale", -1), c.expected) << c.text;
    }
}

// Punctuation of a locale a host may make global: a decimal comma and dots
// grouping thousands.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The material files write numbers with a dot whatever locale the host process
// runs under.
TEST(ConfigDocumentTest, NumbersReadTheSameUnderAHostsGlobalLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    const ConfigNode root = parseDocument(R"({"scale":0.5,"speed":1.25e2,"count":1.5,"color":-1})");
    const float scale = getFloat(root, "scale", -1);
    const float speed = getFloat(root, "speed", -1);
    const int32_t count = getInt(root, -1, "count");
    const int32_t color = getInt(root, 0, "color");
    std::locale::global(previous);
    EXPECT_FLOAT_EQ(scale, 0.5f);
    EXPECT_FLOAT_EQ(speed, 125.0f);
    EXPECT_EQ(count, 1) << "reading stops at the dot";
    EXPECT_EQ(color, -1);
}

TEST(ConfigDocumentTest, TextsItDoesNotUnderstandReadAsMissingMembers)
{
    const struct
    {
        const char* name;
        std::string text;
        int32_t expected;  // of the member "a", fallback -1
    } cases[] = {
        {"empty object", "{}", -1},
        {"lone colon", "{:,\"a\":1}", 1},
        {"plain", "{\"a\":1}", 1},
        {"nothing", "", -1},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(getInt(parseDocument(entry.text), -1, "a"), entry.expected) << entry.name;
}

// A file cut short in a copy has no closing bracket, and one may carry a byte
// after it: an object's text ends at the bracket matching its first, or with
// none at the end, so no member loses a character that is not a bracket.
TEST(ConfigDocumentTest, AnObjectCutShortOrFollowedByBytesKeepsItsMembersWhole)
{
    const struct
    {
        const char* name;
        std::string text;
        int32_t a;         // fallback -1
        const char* s;     // fallback "-"
        int32_t nestedA;   // of the object "v", fallback -1
    } cases[] = {
        {"cut after the last number", R"({"s":"x","v":{"a":2},"a":12)", 12, "x", 2},
        {"cut inside a nested object", R"({"s":"x","a":12,"v":{"a":2)", 12, "x", 2},
        {"cut after the last string", R"({"a":12,"v":{"a":2},"s":"xy")", 12, "xy", 2},
        {"a byte after the bracket", R"({"a":12,"v":{"a":2},"s":"xy"}z)", 12, "xy", 2},
        {"a NUL after the bracket", std::string(R"({"a":12,"v":{"a":2},"s":"xy"})") + '\0', 12, "xy", 2},
        {"a bracket in the last string", R"({"a":12,"v":{"a":2},"s":"x}")", 12, "x}", 2},
        {"whole", R"({"a":12,"v":{"a":2},"s":"xy"})", 12, "xy", 2},
    };
    for (const auto& entry : cases)
    {
        const ConfigNode root = parseDocument(entry.text);
        EXPECT_EQ(getInt(root, -1, "a"), entry.a) << entry.name;
        EXPECT_EQ(getString(root, "-", "s", true), entry.s) << entry.name;
        const ConfigNode* nested = findMember(root, "v");
        EXPECT_EQ(nested != nullptr ? getInt(*nested, -1, "a") : -1, entry.nestedA) << entry.name;
    }
    // A list cut short keeps its last element whole.
    const ConfigNode list = parseDocument(R"({"l":[1,2,34)");
    const ConfigNode* l = findMember(list, "l");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->children.size(), 3u);
    EXPECT_EQ(l->child(2).text, "34");
}

// Editors indent with tabs and end lines with a carriage return before (or
// instead of) the line feed: outside strings these are spaces, inside they stay.
TEST(ConfigDocumentTest, TabsAndCarriageReturnsOutsideStringsAreSpaces)
{
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = {
        {"leading tab", "\t{\"a\":1,\"b\":true,\"s\":\"x\"}"},
        {"leading carriage return", "\r{\"a\":1,\"b\":true,\"s\":\"x\"}"},
        {"carriage-return line ends", "{\r\n\"a\":1,\r\n\"b\":true,\r\n\"s\":\"x\"\r\n}\r\n"},
        {"carriage returns alone", "{\r\"a\":1,\r\"b\":true,\r\"s\":\"x\"\r}"},
        {"tab indents around every part", "{\n\t\"a\"\t:\t1\t,\n\t\"b\" :\ttrue\t,\n\t\"s\":\t\"x\"\n}"},
    };
    for (const auto& entry : cases)
    {
        const ConfigNode root = parseDocument(entry.text);
        EXPECT_EQ(getInt(root, -1, "a"), 1) << entry.name;
        EXPECT_TRUE(getBool(root, false, "b")) << entry.name;
        EXPECT_EQ(getString(root, "", "s", true), "x") << entry.name;
    }
    EXPECT_EQ(getString(parseDocument("{\"s\":\"a\tb\r\nc\"}"), "", "s", true), "a\tb\r\nc") << "a string keeps its own";
}

// A text effect may hold a quote, written escaped: it ends no string, and the
// string keeps its spaces and its escapes as written.
TEST(ConfigDocumentTest, AnEscapedQuoteEndsNoString)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;  // the string member "s"
    } cases[] = {
        {"one escaped quote", R"({"s":"say \"hi","a":1,"v":{"a":2}})", R"(say \"hi)"},
        {"spaces and separators after it", R"({"s":"a \" b, c: d","a":1,"v":{"a":2}})", R"(a \" b, c: d)"},
        {"in a nested object", R"({"v":{"s":"\"","a":2},"a":1,"s":"x \" y"})", R"(x \" y)"},
        {"an escaped backslash before the closing quote", R"({"s":"a\\","a":1,"v":{"a":2}})", R"(a\\)"},
    };
    for (const auto& entry : cases)
    {
        const ConfigNode root = parseDocument(entry.text);
        EXPECT_EQ(getString(root, "", "s", true), entry.expected) << entry.name;
        EXPECT_EQ(getInt(root, -1, "a"), 1) << entry.name;
        const ConfigNode* nested = findMember(root, "v");
        EXPECT_EQ(nested != nullptr ? getInt(*nested, -1, "a") : -1, 2) << entry.name;
    }
}

// A file written by hand may end a folder path with a lone backslash, as Windows
// paths do: read as an escape it would leave the rest of the file inside that
// string. Such a file is read with backslashes meaning nothing, as it was written.
TEST(ConfigDocumentTest, ALoneBackslashBeforeAClosingQuoteLosesNoMembers)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;  // the string member "s"
    } cases[] = {
        {"a folder path", R"({"s":"C:\clips\","a":1,"v":{"a":2}})", R"(C:\clips\)"},
        {"in a nested object", R"({"v":{"s":"x\","a":2},"a":1,"s":"y"})", "y"},
        {"spaces around the members", "{ \"s\" : \"d\\\" ,\n  \"a\" : 1 ,\n  \"v\" : { \"a\" : 2 } }", R"(d\)"},
        {"the last member", R"({"a":1,"v":{"a":2},"s":"end\"})", R"(end\)"},
    };
    for (const auto& entry : cases)
    {
        const ConfigNode root = parseDocument(entry.text);
        EXPECT_EQ(getString(root, "", "s", true), entry.expected) << entry.name;
        EXPECT_EQ(getInt(root, -1, "a"), 1) << entry.name;
        const ConfigNode* nested = findMember(root, "v");
        EXPECT_EQ(nested != nullptr ? getInt(*nested, -1, "a") : -1, 2) << entry.name;
    }
}
// A text effect or a path may hold brackets: inside a string they open and close nothing.
TEST(ConfigDocumentTest, BracketsInsideStringsLeaveTheRestOfTheObjectWhole)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;  // the string member "s"
    } cases[] = {
        {"an opening brace", R"({"s":"{","a":1,"v":{"a":2}})", "{"},
        {"a closing brace", R"({"s":"}","a":1,"v":{"a":2}})", "}"},
        {"brackets", R"({"s":"[x","a":1,"v":{"a":2}})", "[x"},
        {"braces in a nested object", R"({"v":{"s":"a{b","a":2},"a":1,"s":"}]"})", "}]"},
        {"braces in an array element", R"({"l":["{",{"a":3}],"a":1,"v":{"a":2},"s":"ok"})", "ok"},
    };
    for (const auto& entry : cases)
    {
        const ConfigNode root = parseDocument(entry.text);
        EXPECT_EQ(getString(root, "", "s", true), entry.expected) << entry.name;
        EXPECT_EQ(getInt(root, -1, "a"), 1) << entry.name;
        const ConfigNode* nested = findMember(root, "v");
        EXPECT_EQ(nested != nullptr ? getInt(*nested, -1, "a") : -1, 2) << entry.name;
    }
}

// Editors may save a file with a UTF-8 byte-order mark before its text: it is no part of the document.
TEST(ConfigDocumentTest, AByteOrderMarkBeforeTheTextIsSkipped)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;  // the string member "s"
    } cases[] = {
        {"a mark before the object", "\xEF\xBB\xBF{\"s\":\"x\"}", "x"},
        {"a mark before a line end", "\xEF\xBB\xBF\r\n{\"s\":\"x\"}", "x"},
        {"a mark inside a string stays", "{\"s\":\"\xEF\xBB\xBFx\"}", "\xEF\xBB\xBFx"},
        {"a mark after the first character is text", "\n\xEF\xBB\xBF{\"s\":\"x\"}", ""},
        {"a mark alone", "\xEF\xBB\xBF", ""},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(getString(parseDocument(entry.text), "", "s", true), entry.expected) << entry.name;
}

TEST(ConfigDocumentTest, EscapedQuotesStayUndecoded)
{
    const ConfigNode root = parseDocument(R"({"s":"say \"hi\"","n":5})");
    EXPECT_EQ(getString(root, "", "s", true), R"(say \"hi\")");
    EXPECT_EQ(getInt(root, 0, "n"), 5);
}

TEST(ConfigDocumentTest, NestingBeyondTheCapReadsAsAValue)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\":";
    deep += "1";
    deep += std::string(100000, '}');
    const ConfigNode root = parseDocument(deep);
    const ConfigNode* node = &root;
    int depth = 0;
    while (const ConfigNode* next = findMember(*node, "a"))
    {
        node = next;
        ++depth;
    }
    EXPECT_EQ(depth, kMaxConfigDepth);
    EXPECT_EQ(node->kind, ConfigNode::kValue);
}

// Parsing must not hold several copies of a deep file on every level on the way down.
TEST(ConfigDocumentTest, ParsingADeepFileHoldsLittleMoreThanTheTextsItKeeps)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    constexpr size_t kPayload = 1 << 18;
    std::string deep;
    for (int i = 0; i < kMaxConfigDepth; ++i)
        deep += "{\"a\":";
    deep += "\"" + std::string(kPayload, 'x') + "\"";
    deep += std::string(kMaxConfigDepth, '}');
    HeapWatch::Start();
    int64_t kept = 0;
    {
        const ConfigNode root = parseDocument(deep);
        kept = HeapWatch::Held();
        EXPECT_EQ(root.kind, ConfigNode::kObject);
    }
    HeapWatch::Stop();
    EXPECT_LT(HeapWatch::Peak(), kept + int64_t(8 * kPayload));
}

// A material file is outside input: nested to the cap, a file the size limit
// lets through must not cost its size once per level while it is read and held.
TEST(ConfigDocumentTest, ADeepFileCostsAboutItsSizeNotItsSizePerLevel)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    constexpr size_t kPayload = 1 << 20;
    std::string deep;
    for (int i = 0; i < kMaxConfigDepth; ++i)
        deep += "{ \"a\" : ";
    deep += "\"" + std::string(kPayload, 'x') + "\"";
    deep += std::string(kMaxConfigDepth, '}');
    HeapWatch::Start();
    const ConfigNode root = parseDocument(deep);
    HeapWatch::Stop();
    // Against once per level: 64 times the payload.
    EXPECT_LT(HeapWatch::Held(), int64_t(4 * kPayload)) << "held after the read";
    EXPECT_LT(HeapWatch::Peak(), int64_t(4 * kPayload)) << "held at the peak of the read";
    const ConfigNode* node = &root;
    for (int i = 0; i < kMaxConfigDepth - 1; ++i)
        node = findMember(*node, "a");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(getString(*node, "", "a", true), std::string(kPayload, 'x')) << "the innermost value reads whole";
}

// A material file is outside input: one of many tiny members at the size limit
// the controller reads must not cost a node's size for every two of its bytes.
TEST(ConfigDocumentTest, AFileOfManyTinyMembersCostsAboutItsSize)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    const struct
    {
        const char* name;
        const char* open;
        const char* member;
        const char* close;
    } cases[] = {
        {"numbers", "{\"first\":7,\"list\":[", "1,", "1]}"},
        {"empty objects", "{\"first\":7,\"scene\":{\"views\":[", "{},", "{}]}}"},
        {"members", "{\"first\":7,", "\"a\":1,", "\"z\":2}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t size = size_t(MaterialController::kMaxConfigFileBytes);
        std::string text = c.open;
        while (text.size() + std::strlen(c.member) + std::strlen(c.close) <= size)
            text += c.member;
        text += c.close;
        HeapWatch::Start();
        {
            const ConfigNode root = parseDocument(text);
            EXPECT_EQ(getInt(root, 0, "first"), 7) << "the members before the budget read as before";
            EXPECT_LE(root.ownedNodes->size(), size_t(kMaxConfigNodes));
        }
        HeapWatch::Stop();
        // Against about 60 times its size with a node for every member.
        EXPECT_LT(HeapWatch::Peak(), int64_t(8 * size)) << "held at the peak of the read";
    }
}
}  // namespace
