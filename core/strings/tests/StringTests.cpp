/*
 * Covers a string that keeps its text in one of three places: inside the object up to 24
 * characters, in a heap block under its memory label, or in a caller's buffer that it only
 * borrows. Tests move texts between these states and check the contents, the capacity and who
 * holds the characters afterwards. Shared rules run through them: a borrowed buffer is not written
 * to, a source may lie inside the string being changed, positions and counts are clamped to the
 * text, and a size that wraps ends the process.
 */
#include "core/strings/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "core/memory/tests/MemoryTestSupport.h"

using core::string;
using core::string_ref;

namespace
{
// Exactly as many characters as fit inside the object, so one more forces a move to the heap.
const char kText24[] = "abcdefghijklmnopqrstuvwx";

bool IsInPlace(const string& s)
{
    // In-place text lies within the bytes of the object itself, so comparing addresses tells it
    // from heap and borrowed text without asking the string.
    const char* object = reinterpret_cast<const char*>(&s);
    return s.data() >= object && s.data() < object + sizeof(s);
}
} // namespace

TEST(String, TwentyFourCharactersStayInPlaceWithZeroLengthByte)
{
    string s(kText24);
    EXPECT_TRUE(IsInPlace(s));
    EXPECT_EQ(s.size(), 24u);
    EXPECT_EQ(s.capacity(), 24u);
    // Even with no capacity left, the byte after the last character must read as the terminator.
    EXPECT_EQ(s.c_str()[24], '\0');
    EXPECT_EQ(s.get_memory_label(), MemLabelId::TempAlloc);
}

TEST(String, GrowthFromFullInPlaceDependsOnOperation)
{
    string pushed(kText24);
    pushed.PushBack('y');
    EXPECT_FALSE(IsInPlace(pushed));
    // PushBack doubles the new length, (24 + 1) * 2 = 50, while Append below doubles the old
    // capacity, 24 * 2 = 48, which already covers the 25 characters.
    EXPECT_EQ(pushed.capacity(), 50u);
    EXPECT_EQ(pushed, string_ref("abcdefghijklmnopqrstuvwxy"));

    string appended(kText24);
    appended.Append("y", 1);
    EXPECT_EQ(appended.capacity(), 48u);
    EXPECT_EQ(appended, "abcdefghijklmnopqrstuvwxy");
}

TEST(String, HeapStringStaysOnHeapWhenShortened)
{
    string s(string_ref("a long text that does not fit in place"));
    const size_t capacity = s.capacity();
    // The block is kept for reuse: a short text does not bring the string back in place, so the
    // capacity stays what it was.
    s = "x";
    EXPECT_FALSE(IsInPlace(s));
    EXPECT_EQ(s.capacity(), capacity);
    EXPECT_EQ(s, "x");
}

TEST(String, BorrowedTextIsSharedUntilFirstChange)
{
    char buffer[] = "borrowed text";
    string a;
    a.AssignExternal(buffer, 8);
    string b(MemLabelId::String);
    // Assigning from a borrowing string passes the borrow on, even under another label: both now
    // point at the same 8 characters.
    b.Assign(a);
    EXPECT_TRUE(a.is_borrowed());
    EXPECT_TRUE(b.is_borrowed());
    EXPECT_EQ(a.data(), buffer);
    EXPECT_EQ(b.data(), buffer);

    // Growing b must first give it a copy of its own; written in place, the '!' would replace the
    // space after "borrowed" in the caller's buffer.
    b.PushBack('!');
    EXPECT_FALSE(b.is_borrowed());
    EXPECT_EQ(b, "borrowed!");
    EXPECT_EQ(a.data(), buffer);
    EXPECT_STREQ(buffer, "borrowed text");

    // Making a long borrowed text owned copies all of it.
    const char* longText = "a borrowed text longer than twenty-four";
    string c;
    c.AssignExternal(longText, std::strlen(longText));
    // Asking for a writable pointer already makes the text owned, before anything is written
    // through it. The 39 characters exceed the in-place 24, so the copy needs a heap block.
    c.MutableDataAt(0)[0] = 'A';
    EXPECT_EQ(c, "A borrowed text longer than twenty-four");
    EXPECT_GE(c.capacity(), c.size());
    EXPECT_EQ(longText[0], 'a');
}

TEST(String, ChangesOfNothingNeverWriteIntoABorrowedText)
{
    // A borrow of length 0 or more inside a caller's buffer; each change adds or
    // removes nothing, so the caller's bytes must stay as they were.
    const struct
    {
        const char* name;
        void (*change)(string&);
    } changes[] = {
        { "append(0, c)", [](string& s) { s.append(0, 'x'); } },
        { "Append(p, 0)", [](string& s) { s.Append("x", 0); } },
        { "Erase(0, 0)", [](string& s) { s.Erase(0, 0); } },
        { "Replace(0, 0, p, 0)", [](string& s) { s.Replace(0, 0, "x", 0); } },
    };
    for (const auto& change : changes)
        for (size_t length : { 0u, 3u })
        {
            // The borrow starts at the first e. At length 0, a terminator written after the text
            // would land on that e and cut the buffer to "k".
            char buffer[] = "keep";
            string s;
            s.AssignExternal(buffer + 1, length);
            change.change(s);
            EXPECT_STREQ(buffer, "keep") << change.name << " on a borrow of " << length;
            EXPECT_EQ(s, string_ref(buffer + 1, length)) << change.name;
        }
}

TEST(String, SelfAliasingSourcesGiveExpectedText)
{
    struct Case
    {
        const char* start;
        void (*operation)(string&);
        const char* expected;
    };
    // The sources are pointers into the string being changed, so they must be read before their
    // characters are moved, overwritten or freed. In the first Replace, "def" at 3 goes in for the
    // b, giving a + def + cdef, although the tail holding it has to move 2 places. The
    // 20-character append reaches 40 and the last Replace 43, so both leave the in-place buffer
    // while still reading from it.
    const Case cases[] = {
        {"hello world", [](string& s) { s.AssignChars(s.data() + 6, 5); }, "world"},
        {"abc", [](string& s) { s.Append(s.data(), s.size()); }, "abcabc"},
        {"0123456789abcdefghij", [](string& s) { s.Append(s.data(), s.size()); }, "0123456789abcdefghij0123456789abcdefghij"},
        {"0123456789abcdefghijklmnopqrstuv", [](string& s) { s.Append(s.data() + 2, 30); }, "0123456789abcdefghijklmnopqrstuv23456789abcdefghijklmnopqrstuv"},
        // Replace with a source before, inside and straddling the replaced range.
        {"abcdef", [](string& s) { s.Replace(1, 1, s.data() + 3, 3); }, "adefcdef"},
        {"abcdef", [](string& s) { s.Replace(0, 2, s.data() + 1, 4); }, "bcdecdef"},
        {"abcdef", [](string& s) { s.Replace(1, 3, s.data(), 2); }, "aabef"},
        {"0123456789", [](string& s) { s.Replace(2, 2, s.data() + 1, 9); }, "01123456789456789"},
        {"0123456789012345678901", [](string& s) { s.Replace(0, 1, s.data(), 22); }, "0123456789012345678901123456789012345678901"},
    };
    for (const Case& c : cases)
    {
        string s(c.start);
        c.operation(s);
        EXPECT_EQ(s, c.expected) << c.start;
    }
}

TEST(String, AppendingFromTheBorrowedBufferPastTheWindowKeepsEveryCharacter)
{
    // The string borrows a window of a larger text; the appended view starts in
    // the window and runs on past its end, where only the borrowed buffer holds it.
    static const char kText[] = "key=value;a long enough remainder to leave the in-place buffer behind";
    struct Case
    {
        size_t windowLength;
        size_t sourceStart;
        size_t sourceLength;
    };
    // Taking ownership copies only the window, so a source pointer that was shifted into the new
    // storage would run past what was copied. With a window of 9, the 6 characters from 4 are
    // "value;", and the ';' exists only in the caller's buffer.
    const Case cases[] = {
        { 3, 1, 4 },   // stays in place
        { 9, 4, 6 },   // stays in place
        { 30, 20, 30 }, // moves to the heap
        { 9, 0, 40 },  // the whole window and beyond
    };
    for (const Case& c : cases)
    {
        string s;
        s.AssignExternal(kText, c.windowLength);
        s.Append(kText + c.sourceStart, c.sourceLength);
        const std::string expected = std::string(kText, c.windowLength) + std::string(kText + c.sourceStart, c.sourceLength);
        EXPECT_EQ(std::string(s.data(), s.size()), expected) << c.windowLength << " " << c.sourceStart << " " << c.sourceLength;
        EXPECT_FALSE(s.is_borrowed());
    }
}

TEST(String, ReplaceGrowthAndGap)
{
    string s("abc");
    // A null source opens a gap of 2 characters whose contents are not to be relied on, so the
    // test fills both before comparing.
    s.Replace(1, 0, nullptr, 2);
    EXPECT_EQ(s.size(), 5u);
    s.MutableDataAt(1)[0] = 'X';
    s.MutableDataAt(2)[0] = 'Y';
    EXPECT_EQ(s, "aXYbc");

    // A borrowed string gets exactly the new length.
    const char* text = "0123456789012345678901234";
    string borrowed;
    borrowed.AssignExternal(text, 25);
    borrowed.Replace(25, 0, "ab", 2);
    EXPECT_EQ(borrowed.capacity(), 27u);

    // In place (capacity 24) growing to 30 doubles.
    string inPlace("0123456789");
    // Here it is the new length that is doubled: 10 + 20 = 30, and 30 * 2 = 60.
    inPlace.Replace(10, 0, "abcdefghijklmnopqrst", 20);
    EXPECT_EQ(inPlace.capacity(), 60u);
}

TEST(String, MoveAssignOwnershipFollowsLabels)
{
    string source(string_ref("a heap text with more than 24 characters"), MemLabelId::String);
    const char* block = source.data();

    string sameLabel(MemLabelId::String);
    // With equal labels the heap block itself changes hands, and the source falls back to an empty
    // in-place text so that the two do not share it.
    sameLabel.MoveAssign(source);
    EXPECT_EQ(sameLabel.data(), block);
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(IsInPlace(source));

    string otherLabel(MemLabelId::Default);
    // The block belongs to the String label, so a string under Default copies the characters into
    // storage of its own; the source is emptied all the same.
    otherLabel.MoveAssign(sameLabel);
    EXPECT_NE(otherLabel.data(), block);
    EXPECT_EQ(otherLabel, "a heap text with more than 24 characters");
    EXPECT_EQ(otherLabel.get_memory_label(), MemLabelId::Default);
    EXPECT_TRUE(sameLabel.empty());
}

TEST(String, SwapKeepsEachLabel)
{
    string inPlace("short", MemLabelId::String);
    string heap(string_ref("a heap text with more than 24 characters"), MemLabelId::Default);
    // Only the texts trade places. One side is in place and the other on the heap under a
    // different label, so each text has to end up in storage that fits the label of its new
    // holder.
    Swap(inPlace, heap);
    EXPECT_EQ(inPlace, "a heap text with more than 24 characters");
    EXPECT_EQ(heap, "short");
    EXPECT_EQ(inPlace.get_memory_label(), MemLabelId::String);
    EXPECT_EQ(heap.get_memory_label(), MemLabelId::Default);

    string a("one"), b("two");
    Swap(a, b);
    EXPECT_EQ(a, "two");
    EXPECT_EQ(b, "one");
}

TEST(String, Comparisons)
{
    // A nonzero second argument ignores case: c against D is then less, while the exact comparison
    // finds 'a' above 'A'.
    EXPECT_LT(string("abc").Compare("ABD", 1), 0);
    EXPECT_GT(string("abc").Compare("ABD", 0), 0);
    EXPECT_EQ(string("ab").Compare("abc"), -1);
    EXPECT_EQ(string("abc").Compare("abc"), 0);

    EXPECT_EQ(string("abc").CompareCString("abc"), 0);
    EXPECT_EQ(string("ABC").CompareCString("abc", 1), 0);
    // When the C string is longer, the result is its first unmatched character negated, here -99,
    // and not the -1 that Compare gives.
    EXPECT_EQ(string("ab").CompareCString("abc"), -'c');
    // The string's own length counts, so the embedded zero does not end it, and it ranks above
    // "a".
    EXPECT_EQ(string(string_ref("a\0b", 3)).CompareCString("a"), 1);
    EXPECT_GT(string("b").CompareCString("a"), 0);

    EXPECT_TRUE(string("ab").Less("abc"));
    EXPECT_TRUE(string("\x80").Less(string_ref("\x81")));
    EXPECT_FALSE(string("b").Less("abc"));
}

// Lengths past 2 GiB are borrowed and never read: only the common prefix is compared.
TEST(String, CompareOfLengthsFarApartKeepsTheSign)
{
    const char text[] = "ab";
    struct Case
    {
        size_t left;
        size_t right;
        int sign;
    };
    // A length difference cut to 32 bits would mislead here: 2^32 becomes 0, 2^31 becomes
    // negative, and -(2^31 + 1) becomes positive. The sign has to come from comparing the lengths,
    // not from narrowing their difference.
    const Case cases[] = {
        {size_t{1} << 32, 0, 1},       {0, size_t{1} << 32, -1},      {size_t{1} << 31, 0, 1},
        {0, (size_t{1} << 31) + 1, -1}, {(size_t{1} << 32) + 2, 2, 1}, {2, 1, 1},
        {1, 2, -1},                     {2, 2, 0},
    };
    for (const Case& c : cases)
    {
        string left;
        left.AssignExternal(text, c.left);
        const int result = left.Compare(string_ref(text, c.right));
        // Reduces the result to -1, 0 or 1, as only its sign is under test.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " " << c.right;
    }
    string two("ab");
    EXPECT_EQ(two.Compare(string_ref(text, 3)), -1);
}

TEST(String, FindLastNotOfAndFind)
{
    EXPECT_EQ(string("abccc").FindLastNotOf('c'), 1);
    // The second argument is the index to search backwards from, so only the a at 0 is looked at.
    EXPECT_EQ(string("abccc").FindLastNotOf('c', 0), 0);
    EXPECT_EQ(string("ccc").FindLastNotOf('c'), -1);
    EXPECT_EQ(string("").FindLastNotOf('c'), -1);

    // The arguments after the needle are the start and the needle's length. From 2, the match at 1
    // is skipped and the one at 4 found; an empty needle matches right at the start position.
    EXPECT_EQ(core::Find("abcabc", "bc", 2, 2), 4);
    EXPECT_EQ(core::Find("abc", "x", 0, 1), -1);
    EXPECT_EQ(core::Find("abc", "", 2, 0), 2);
}

// Text that matches the needle for most of its length at every start: a search
// trying each start in turn does the product of the lengths (days here).
TEST(String, FindIsLinearOnNearMisses)
{
    // The needle differs from the text only in its last character, so a plain search would compare
    // about 2^22 characters at each of about 2^22 starts.
    const std::string text(size_t{8} << 20, 'a');
    std::string needle(size_t{4} << 20, 'a');
    needle.back() = 'b';
    EXPECT_EQ(core::Find(std::string_view(text), needle.data(), 0, needle.size()), -1);
    EXPECT_EQ(core::string_ref(std::string_view(text)).find(std::string_view(needle)), core::string_ref::npos);
    const std::string hit = text + "b";
    // The one b ends the text, so the match must end there too: 2^23 + 1 - 2^22 = 4194305.
    EXPECT_EQ(core::Find(std::string_view(hit), needle.data(), 0, needle.size()), static_cast<ptrdiff_t>(text.size() - needle.size() + 1));
}

TEST(String, EraseResizeAndConcatenation)
{
    string s("hello world");
    s.Erase(5, 6);
    EXPECT_EQ(s, "hello");
    s.Resize(7, '!');
    EXPECT_EQ(s, "hello!!");

    const char* text = "borrowed";
    string borrowed;
    borrowed.AssignExternal(text, 8);
    // Dropping the front of a borrowed text must not shift characters inside the caller's buffer,
    // which the second check looks at.
    borrowed.Erase(0, 2);
    EXPECT_EQ(borrowed, "rrowed");
    EXPECT_STREQ(text, "borrowed");

    string left("left", MemLabelId::String);
    string joined = left + string_ref("-right");
    EXPECT_EQ(joined, "left-right");
    EXPECT_EQ(joined.get_memory_label(), MemLabelId::String);
    // The result takes the label of the string operand, also when that operand stands on the
    // right.
    string prefixed = "pre-" + left;
    EXPECT_EQ(prefixed, "pre-left");
    EXPECT_EQ(prefixed.get_memory_label(), MemLabelId::String);
    EXPECT_EQ(core::ConcatCString(left, " and a text long enough for the heap"), "left and a text long enough for the heap");
}

TEST(String, EraseClampsItsRangeToTheText)
{
    struct Case
    {
        const char* text;
        size_t position;
        size_t count;
        const char* expected;
    };
    // Adding npos to 5 would wrap to 4, so the count has to be compared with what remains after
    // the position. The position needs its check first: 11 - 12 would wrap to a huge remainder.
    const Case cases[] = {
        { "hello world", 5, string::npos, "hello" },
        { "hello world", 5, 100, "hello" },
        { "hello world", 11, 3, "hello world" },
        { "hello world", 12, 1, "hello world" },
        { "hello world", 100, string::npos, "hello world" },
        { "a text long enough to live on the heap", 40, 2, "a text long enough to live on the heap" },
    };
    for (const Case& c : cases)
    {
        string s(c.text);
        s.erase(c.position, c.count);
        EXPECT_EQ(s, c.expected) << c.text << " erase(" << c.position << ", " << c.count << ")";
    }
}

// Every member taking a position stops at the end of the text: a position past
// it changes nothing and finds nothing, and npos as a count means "to the end".
TEST(String, PositionsPastTheEndNeverRunOffTheText)
{
    const std::string longText = "a text long enough to live on the heap";
    struct Case
    {
        const char* what;
        std::string text;
        // Every case hands back a std::string, so changed texts and found indexes can share one
        // table and one comparison.
        std::function<std::string(string&)> run;
        std::string expected;
    };
    const auto text = [](string& s) { return std::string(s.c_str(), s.size()); };
    const auto at = [](size_t index) { return index == string::npos ? std::string("npos") : std::to_string(index); };
    // Where std::string would throw for a position past the end, as in insert, replace, erase and
    // substr, these calls leave the text alone or return an empty one. The end itself is still a
    // valid position: inserting at 3 in "abc" appends, and an empty needle is found at 3 but not
    // at 4.
    const Case cases[] = {
        {"replace to npos", "abcdef", [&](string& s) { s.replace(2, string::npos, "X"); return text(s); }, "abX"},
        {"replace past the count", "abcdef", [&](string& s) { s.replace(4, 10, "XYZ"); return text(s); }, "abcdXYZ"},
        {"replace at the end", "abc", [&](string& s) { s.replace(3, string::npos, "X"); return text(s); }, "abcX"},
        {"replace past the end", "abc", [&](string& s) { s.replace(10, 1, "X"); return text(s); }, "abc"},
        {"replace heap to npos", longText, [&](string& s) { s.replace(7, string::npos, "gone"); return text(s); }, "a text gone"},
        {"insert at the end", "abc", [&](string& s) { s.insert(3, "X"); return text(s); }, "abcX"},
        {"insert past the end", "abc", [&](string& s) { s.insert(10, "X"); return text(s); }, "abc"},
        {"insert heap past the end", longText, [&](string& s) { s.insert(100, "X"); return text(s); }, longText},
        {"erase past the end", "abc", [&](string& s) { s.erase(10, 1); return text(s); }, "abc"},
        {"substr past the end", "abc", [&](string& s) { string part = s.substr(10, 2); return text(part); }, ""},
        {"substr to npos", "abcdef", [&](string& s) { string tail = s.substr(4); return text(tail); }, "ef"},
        {"find text past the end", "abcabc", [&](string& s) { return at(s.find("abc", 10)); }, "npos"},
        {"find empty at the end", "abc", [&](string& s) { return at(s.find("", 3)); }, "3"},
        {"find empty past the end", "abc", [&](string& s) { return at(s.find("", 4)); }, "npos"},
        {"find char past the end", "abc", [&](string& s) { return at(s.find('a', 10)); }, "npos"},
        {"rfind from past the end", "abca", [&](string& s) { return at(s.rfind('a', 100)); }, "3"},
        {"last not of past the end", "abcc", [&](string& s) { return std::to_string(s.FindLastNotOf('c', 100)); }, "1"},
    };
    for (const Case& c : cases)
    {
        // Built from pointer and length, so the heap cases start with an owned copy and the
        // table's text stays unchanged.
        string s(string_ref(c.text.data(), c.text.size()));
        EXPECT_EQ(c.run(s), c.expected) << c.what << " on " << c.text;
    }
}

TEST(String, WorksWithStandardAlgorithmsAndContainers)
{
    string s("dcba");
    // Sorting writes through the iterators straight into the string's characters, so they must be
    // contiguous or random access and the length must stay fixed.
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, "abcd");
    std::string copy(s.begin(), s.end());
    EXPECT_EQ(copy, "abcd");

    std::map<string, int> byName;
    byName[string("b")] = 2;
    byName[string("a")] = 1;
    EXPECT_EQ(byName.begin()->second, 1);
    // The hash must agree with that of std::string_view for the same characters.
    EXPECT_EQ(std::hash<string>{}(string("x")), std::hash<std::string_view>{}("x"));
}

// The block for the largest capacity would need one byte more than a size can
// hold: without the check it wraps to a block of nothing (a heap string's
// reallocation to 0 frees it) while the string believes it holds that capacity.
// A length that would wrap past the largest size stops the same way, whether
// the text has room for a short sum or must grow.
TEST(StringDeathTest, AdditionsWhoseLengthWrapsStopAsASizeOverflow)
{
    // Static storage lets the lambdas below use the array without capturing it, which they need in
    // order to convert to plain function pointers.
    static const char source[] = "xyz";
    struct Case
    {
        const char* name;
        void (*add)(core::string& text);
    };
    // Starting from "abc", 3 + (SIZE_MAX - 1) wraps to 1 and the Replace sum, 2 + (SIZE_MAX - 1),
    // wraps to 0. Both fit in the 200 characters reserved below, so a check made only when growing
    // would miss them.
    const Case cases[] = {
        {"append of a count", [](core::string& text) { text.append(SIZE_MAX - 1, 'x'); }},
        {"append of a text", [](core::string& text) { text.append(source, SIZE_MAX - 1); }},
        {"replace", [](core::string& text) { text.Replace(0, 1, source, SIZE_MAX - 1); }},
    };
    for (const Case& c : cases)
        for (const char* start : {"abc", "a text long enough to live on the heap, with room to spare"})
        {
            EXPECT_DEATH(
                {
                    RouteConsoleToStandardError();
                    core::string text(MemLabelId::String);
                    text.AssignChars(start, std::strlen(start));
                    text.Reserve(200);
                    c.add(text);
                },
                "Overflow in memory allocator\\.")
                << c.name << " to " << start;
        }
}

TEST(StringDeathTest, LargestCapacityStopsAsASizeOverflow)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool borrowed;
    };
    // One case for each place a text can live, as Reserve has to leave each of them in a different
    // way.
    const Case cases[] = {
        {"in place", "short", false},
        {"heap", "a text long enough to live on the heap", false},
        {"borrowed", "borrowed", true},
    };
    for (const Case& c : cases)
    {
        // The statement runs in a child process and the pattern is matched against its standard
        // error, so the console output has to be routed there before the string is touched.
        EXPECT_DEATH(
            {
                RouteConsoleToStandardError();
                core::string text(MemLabelId::String);
                if (c.borrowed)
                    text.AssignExternal(c.text, std::strlen(c.text));
                else
                    text.AssignChars(c.text, std::strlen(c.text));
                text.Reserve(SIZE_MAX);
                text.Resize(4096, 'x');
            },
            "Overflow in memory allocator\\.")
            << c.name;
    }
}
