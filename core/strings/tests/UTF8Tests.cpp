#include "core/strings/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint16_t> ToUTF16(const std::string& bytes)
{
    std::vector<uint16_t> units(bytes.size() + 1);
    size_t count = 0;
    EXPECT_TRUE(ConvertUTF8ToUTF16(bytes.data(), bytes.size(), units.data(), count));
    EXPECT_LE(count, bytes.size());
    units.resize(count);
    return units;
}

std::string ToUTF8(const std::vector<uint16_t>& units)
{
    std::string bytes(3 * units.size() + 1, '\0');
    size_t count = 0;
    EXPECT_TRUE(ConvertUTF16ToUTF8(units.data(), units.size(), bytes.data(), count));
    bytes.resize(count);
    return bytes;
}
} // namespace

TEST(UTF8, RoundTripsEveryLength)
{
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, e-acute, euro, U+1F600
    EXPECT_EQ(ToUTF16(text), (std::vector<uint16_t>{0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(ToUTF8({0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}), text);
}

TEST(UTF8, MalformedUTF16BecomesReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case
    {
        std::vector<uint16_t> units;
        std::string expected;
    };
    const Case cases[] = {
        {{0xD800, 0x0041}, replacement + "A"},                 // the unit after an unpaired high surrogate is kept
        {{0xD800, 0xD83D, 0xDE00}, replacement + "\xF0\x9F\x98\x80"}, // even when it starts a pair
        {{0xD800}, replacement},
        {{0xDC00}, replacement},
        {{0x0041, 0xDC00, 0x0042}, "A" + replacement + "B"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUTF8(c.units), c.expected);
}

TEST(UTF8, MalformedUTF8PassesThroughWithoutReadingPastTheEnd)
{
    struct Case
    {
        std::string bytes;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"\xA9", {0xA9}},                          // stray continuation byte stands for itself
        {"\xFF", {0xFF}},
        {"a\xE2\x82", {0x61, 0xFFFD}},             // cut-off sequence
        {"\xF0", {0xFFFD}},
        {"\xF7\xBF\xBF\xBF", {0xFFFD}},            // above U+10FFFF: no UTF-16 form
        {"\xF4\x90\x80\x80" "a", {0xFFFD, 0x61}}, // U+110000, the first one past the last
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},    // U+10FFFF, the last one, still a pair
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUTF16(c.bytes), c.expected);

    // A stray byte encodes again as two bytes.
    EXPECT_EQ(ToUTF8(ToUTF16("\xA9")), "\xC2\xA9");
}

// The well-known decoder stress cases: boundaries stay exact, every bad sequence
// becomes one U+FFFD, and the byte that cuts a sequence short is kept.
TEST(UTF8, DecoderStressCases)
{
    struct Case
    {
        std::string bytes;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        // First and last code point of each length, and around the surrogates.
        {"\xC2\x80", {0x80}},
        {"\xDF\xBF", {0x7FF}},
        {"\xE0\xA0\x80", {0x800}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xED\x9F\xBF", {0xD7FF}},
        {"\xEE\x80\x80", {0xE000}},
        {"\xEF\xBF\xBD", {0xFFFD}},
        {"\xEF\xBF\xBE", {0xFFFE}},                  // a noncharacter is still well formed
        // A lead byte followed by something other than a continuation byte.
        {"\xC3" "A", {0xFFFD, 0x41}},
        {"\xC0 ", {0xFFFD, 0x20}},
        {"\xE0 ", {0xFFFD, 0x20}},
        {"\xF0 ", {0xFFFD, 0x20}},
        {"\xE2\x82\"", {0xFFFD, 0x22}},
        {"\xF0\x9F\x98/", {0xFFFD, 0x2F}},
        {"\xC3\xC3\xA9", {0xFFFD, 0xE9}},               // a lead cut short by the next lead
        {std::string("\xE2\0", 2), {0xFFFD, 0x00}},
        // Cut off by the end, the trailing byte announcing more than remain.
        {"\xE2" "a", {0xFFFD, 0x61}},
        {"a\xC3", {0x61, 0xFFFD}},
        {"\xC0\xE0\x80\xF0\x80\x80\xDF\xEF\xBF\xF7\xBF\xBF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        // Overlong forms of "/" and of NUL, and the largest overlong of each length.
        {"\xC0\xAF", {0xFFFD}},
        {"\xE0\x80\xAF", {0xFFFD}},
        {"\xF0\x80\x80\xAF", {0xFFFD}},
        {"\xC0\x80", {0xFFFD}},
        {"\xE0\x80\x80", {0xFFFD}},
        {"\xF0\x80\x80\x80", {0xFFFD}},
        {"\xC1\xBF", {0xFFFD}},
        {"\xE0\x9F\xBF", {0xFFFD}},
        {"\xF0\x8F\xBF\xBF", {0xFFFD}},
        // Surrogates encoded on their own and as a pair.
        {"\xED\xA0\x80", {0xFFFD}},
        {"\xED\xBF\xBF", {0xFFFD}},
        {"\xED\xA0\x80\xED\xB0\x80", {0xFFFD, 0xFFFD}},
        // Stray bytes keep standing for themselves.
        {"\x80\xBF", {0x80, 0xBF}},
        {"\xFE\xFE\xFF\xFF", {0xFE, 0xFE, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUTF16(c.bytes), c.expected) << testing::PrintToString(c.bytes);

    // The one-code-point decoder stops at the byte that cut the sequence short.
    const std::string cut = "\xC3" "A";
    const char* cursor = cut.data();
    EXPECT_EQ(UTF8DecodeNext(cursor, cut.data() + cut.size()), kUnicodeReplacementCharacter);
    EXPECT_EQ(cursor, cut.data() + 1);
}

TEST(UTF8, StringAndArrayForms)
{
    core::string text("h\xC3\xA9llo", MemLabelId::String);
    dynamic_array<uint16_t> units(MemLabelId::Default);
    units.push_back(7);
    ASSERT_TRUE(ConvertUTF8ToUTF16Array(text, units));
    EXPECT_EQ(units.size(), 5u);
    EXPECT_EQ(units.capacity(), 6u);
    EXPECT_EQ(units[1], 0xE9);

    core::string out(MemLabelId::Default);
    out.AssignExternal("borrowed", 8);
    ASSERT_TRUE(ConvertUTF16ToUTF8String(units.data(), units.size(), out));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(out.is_borrowed());
    EXPECT_EQ(out.get_memory_label(), MemLabelId::Default);

    core::string appended;
    UTF8AppendCodePoint(0x1F600, appended);
    EXPECT_EQ(appended, "\xF0\x9F\x98\x80");
    const char* cursor = appended.data();
    EXPECT_EQ(UTF8DecodeNext(cursor, appended.data() + appended.size()), 0x1F600u);
    EXPECT_EQ(cursor, appended.data() + 4);
}
