#include "core/strings/StringUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
template<typename Array>
std::vector<std::string> Texts(const Array& parts)
{
    std::vector<std::string> result;
    for (const auto& part : parts)
        result.emplace_back(part.begin(), part.end());
    return result;
}
} // namespace

TEST(StringUtilities, ComparisonsAndSearches)
{
    EXPECT_TRUE(BeginsWith("FooBar", "Foo"));
    EXPECT_FALSE(BeginsWith("FooBar", "foo"));
    EXPECT_TRUE(BeginsWithCaseInsensitive("FooBar", "foo"));
    EXPECT_FALSE(BeginsWith("Fo", "Foo"));
    EXPECT_FALSE(EndsWith("abc", 3, "xabc", 4));
    EXPECT_TRUE(EndsWith("abc", 3, "bc", 2));
    EXPECT_TRUE(EndsWithCaseInsensitive("file.PNG", 8, ".png", 4));
    EXPECT_LT(CompareCaseInsensitive("abc", "ABD"), 0);
    EXPECT_EQ(CompareCaseInsensitive("abc", "ABC"), 0);
    EXPECT_GT(CompareCStrings("\xff", "a"), 0);
    EXPECT_EQ(CompareCaseInsensitiveN("abcX", "ABCy", 3), 0);
    EXPECT_LT(CompareCaseInsensitiveN("ab", "abc", 5), 0);

    const char* text = "abcdef";
    EXPECT_EQ(FindInBoundedText(text, "cd", 3), nullptr);
    EXPECT_EQ(FindInBoundedText(text, "cd", 4), text + 2);
    EXPECT_EQ(FindInBoundedText(text, "", 0), text);
    EXPECT_EQ(FindInBoundedText(text, "abcdefg", 100), nullptr);
    // The text's end comes before the bound: nothing past its terminator is read.
    EXPECT_EQ(FindInBoundedText("ab\0cd", "cd", 5), nullptr);
}

// Text that matches the needle for most of its length at every start: a search
// trying each start in turn does the product of the lengths (hours here).
TEST(StringUtilities, BoundedSearchIsLinearOnNearMisses)
{
    const std::string text(size_t{8} << 20, 'a');
    std::string needle(size_t{4} << 20, 'a');
    needle.back() = 'b';
    EXPECT_EQ(FindInBoundedText(text.c_str(), needle.c_str(), text.size()), nullptr);
    const std::string hit = text + "b";
    const size_t at = text.size() - needle.size() + 1;
    EXPECT_EQ(FindInBoundedText(hit.c_str(), needle.c_str(), hit.size()), hit.c_str() + at);
    // The bound ends one byte before the only match.
    EXPECT_EQ(FindInBoundedText(hit.c_str(), needle.c_str(), hit.size() - 1), nullptr);
}

TEST(StringUtilities, URLSchemes)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"abc://x", true}, {"a://", true}, {"C:/path", false}, {"1abc://x", false}, {"a:/", false}, {"://x", false}, {"http:", false}};
    for (const Case& c : cases)
        EXPECT_EQ(HasURLScheme(c.text), c.expected) << c.text;
}

TEST(StringUtilities, SplitSkipsEmptyPartsAndHonoursTheLimit)
{
    struct Case
    {
        const char* text;
        size_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {",a,,b,", 0, {"a", "b"}},
        {"a,b,c", 2, {"a", "b,c"}},
        {"a,b,c", 0, {"a", "b", "c"}},
        {"a,b,c", 1, {"a,b,c"}},
        {",,a,b", 2, {"a", "b"}},
        {"", 0, {}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<core::string_ref> views;
        SplitToViews(c.text, ',', views, c.limit);
        EXPECT_EQ(Texts(views), c.expected) << c.text;
        dynamic_array<core::string> strings(MemLabelId::String);
        SplitToStrings(c.text, ',', strings, c.limit);
        EXPECT_EQ(Texts(strings), c.expected) << c.text;
        for (const core::string& part : strings)
            EXPECT_EQ(part.get_memory_label(), MemLabelId::String);
    }
}

TEST(StringUtilities, TrimConcatJoin)
{
    EXPECT_EQ(TrimChars("  x  ", " "), core::string_ref("x"));
    const core::string_ref blank = TrimChars("   ", " ");
    EXPECT_TRUE(blank.empty());
    EXPECT_EQ(blank.data(), nullptr);
    EXPECT_EQ(TrimChars(" x ", "").size(), 3u);
    EXPECT_EQ(TrimChars("\t-x-\n", "\t\n-"), core::string_ref("x"));

    core::string out(MemLabelId::String);
    ConcatWithSeparator("", "/", "b", out);
    EXPECT_EQ(out, "b");
    ConcatWithSeparator("a", "/", "b", out);
    EXPECT_EQ(out, "a/b");
    EXPECT_EQ(out.get_memory_label(), MemLabelId::String);

    dynamic_array<core::string> parts{core::string("a"), core::string("b"), core::string("c")};
    EXPECT_EQ(JoinStrings(parts, ", "), "a, b, c");
    EXPECT_EQ(JoinStrings(dynamic_array<core::string>(), ", "), "");
}

TEST(StringUtilities, ReplaceAll)
{
    struct Case
    {
        const char* text;
        const char* from;
        const char* to;
        size_t start;
        const char* expected;
    };
    const Case cases[] = {
        {"aXbXc", "X", "YY", 0, "aYYbYYc"},
        {"aXbXc", "X", "YY", 2, "aXbYYc"},
        {"aXbXc", "X", "Z", 0, "aZbZc"},
        {"aaaa", "aa", "b", 0, "bb"},
        {"abab", "ab", "abab", 0, "abababab"},
        {"abc", "", "x", 0, "abc"},
        {"abc", "b", "", 0, "ac"},
        {"xx", "xx", "yy", 0, "yy"},
    };
    for (const Case& c : cases)
    {
        core::string text(c.text, MemLabelId::String);
        ReplaceAll(text, c.from, c.to, c.start);
        EXPECT_EQ(text, c.expected) << c.text << " " << c.from;
        EXPECT_EQ(text.get_memory_label(), MemLabelId::String);
    }
    // A borrowed text is copied before it is changed in place.
    const char* literal = "aXb";
    core::string borrowed;
    borrowed.AssignExternal(literal, 3);
    ReplaceAll(borrowed, "X", "Z", 0);
    EXPECT_EQ(borrowed, "aZb");
    EXPECT_STREQ(literal, "aXb");
}

// What to find and what to put in its place may be views into the text itself:
// they are taken as they stood before the first replacement.
TEST(StringUtilities, ReplaceAllWithViewsIntoTheText)
{
    struct Case
    {
        const char* text;
        size_t fromAt, fromLength;
        size_t toAt, toLength;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdab", 0, 2, 2, 2, "cdcdcd"},
        {"babab", 1, 2, 0, 2, "bbaba"},
        {"aXbX", 1, 1, 0, 1, "aaba"},
        {"xyxyzz", 0, 2, 4, 1, "zzzz"},
    };
    for (const Case& c : cases)
    {
        core::string text(c.text, MemLabelId::String);
        const core::string_ref view(text);
        ReplaceAll(text, view.substr(c.fromAt, c.fromLength), view.substr(c.toAt, c.toLength));
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(StringUtilities, HexAndTruncatedCopy)
{
    uint8_t bytes[2];
    HexToBytes("0aFf", 2, bytes);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(BytesToHexString(bytes, 2), "0aff");

    char destination[4];
    EXPECT_EQ(CopyStringTruncated(destination, "abcdefghij", 4, 10), 3u);
    EXPECT_STREQ(destination, "abc");
    EXPECT_EQ(CopyStringTruncated(destination, "ab", 4, 2), 2u);
    EXPECT_STREQ(destination, "ab");
}
