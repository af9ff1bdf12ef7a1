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
        {"\xC0\xAF", {0x2F}},                      // overlong form decodes as written
        {"\xED\xA0\x80", {0xD800}},                // encoded surrogate passes through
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
