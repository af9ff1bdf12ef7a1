#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/StringBuilder.h"
#include "sdk/runtime/tests/TestClasses.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"
#include "sdk/tests/HeapWatch.h"

namespace {

TEST(Strings, ConvertUtf8WithReplacementAndSurrogatePairs) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},    // outside the basic plane: a surrogate pair
      {"a\xFF" "b", u"a\uFFFD" u"b"},          // an invalid byte
      {"\xE2\x82", u"\uFFFD"},                 // a truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // an overlong encoding
      // One U+FFFD per maximal subpart, as the Unicode standard's examples decode.
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},   // an overlong three-byte form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       u"a\uFFFD\uFFFD\uFFFD" u"b\uFFFD" u"c\uFFFD\uFFFD" u"d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" u"A"},
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" u"A"},
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" u"A\uFFFD\uFFFD" u"B"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", u"\uFFFD\uFFFD\uFFFD\uFFFD" u"A"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},  // the highest values still decode
      // Long ASCII runs around wide characters and a truncated tail.
      {"0123456789abcdef\xC3\xA9" "01234567\xF0\x9F\x98\x80" "0123456789\xE2\x82",
       u"0123456789abcdef\u00E9" u"01234567\U0001F600" u"0123456789\uFFFD"},
  };
  for (const Case& c : cases) {
    System::String* string = brelt_string_new_len(c.utf8.data(), static_cast<uint32_t>(c.utf8.size()));
    EXPECT_EQ(std::u16string(string->View()), c.utf16) << c.utf8;
    EXPECT_EQ(brelt_string_length(string), static_cast<int32_t>(c.utf16.size()));
  }
  EXPECT_EQ(rt::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(rt::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Strings, NewLenReadsOnlyTheGivenBytes) {
  const char text[] = {'a', 'b', 'c', 'd'};  // not terminated
  EXPECT_EQ(brelt_string_new_len(text, 3)->ToUtf8(), "abc");
  EXPECT_EQ(brelt_string_new_wrapper(nullptr), nullptr);
  EXPECT_EQ(brelt_string_new_len(nullptr, 0)->Length(), 0);
}

// Makes strings the heap has no room for and exits, saying whether each was null.
[[noreturn]] void MakeStringsPastTheHeap() {
  // 24 MiB of text is 48 MiB of UTF-16, past the limit; non-ASCII text widens through a second path.
  const std::string ascii(size_t{24} << 20, 'a');
  const std::string wide = std::string(size_t{24} << 20, 'b') + "\xC3\xA9";
  const struct {
    const char* name;
    System::String* made;
  } cases[] = {
      {"wrapper", brelt_string_new_wrapper(ascii.c_str())},
      {"len", brelt_string_new_len(ascii.data(), static_cast<uint32_t>(ascii.size()))},
      {"len of wide text", brelt_string_new_len(wide.data(), static_cast<uint32_t>(wide.size()))},
  };
  bool allNull = true;
  for (const auto& c : cases) {
    if (c.made) std::fprintf(stderr, "%s made a string\n", c.name);
    allNull = allNull && !c.made;
  }
  // Small strings are still made.
  std::fprintf(stderr, allNull && brelt_string_new_len("fits", 4)->ToUtf8() == "fits" ? "all refused\n" : "\n");
  std::exit(0);
}

// Engine callers cannot unwind a managed exception: a string the heap has no
// room for is answered with null. The heap limit holds in the child only.
TEST(StringsDeathTest, AStringTheHeapCannotHoldIsNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("GC_MAXIMUM_HEAP_SIZE", "48000000", 1);
  EXPECT_EXIT(MakeStringsPastTheHeap(), ::testing::ExitedWithCode(0), "all refused");
  unsetenv("GC_MAXIMUM_HEAP_SIZE");
}

// A long string's operations take only managed memory: a native copy of it that the
// allocator refuses would end the process, where the heap's refusal is an exception.
TEST(StringsDeathTest, LongTextIsFoldedReplacedAndSplitWithoutANativeCopy) {
  ExpectInChildRefusingBlocksAbove(16, [] {
    constexpr int32_t kLength = 1 << 23;  // 16 MB of text, a comma every eighth unit
    System::String* text = System::String::Allocate(kLength);
    for (int32_t i = 0; i < kLength; ++i) text->MutableChars()[i] = i % 8 == 7 ? u',' : static_cast<char16_t>(u'a' + i % 2);
    const struct {
      const char* what;
      std::function<bool()> run;
    } kCases[] = {
        {"ToUpperInvariant", [&] { return text->ToUpperInvariant()->View().substr(0, 8) == u"ABABABA,"; }},
        {"ToLowerInvariant",
         [&] { return text->ToUpperInvariant()->ToLowerInvariant()->View().substr(0, 8) == u"abababa,"; }},
        {"Replace",
         [&] {
           System::String* replaced = text->Replace(System::String::FromUtf8("b"), System::String::FromUtf8("c"));
           return replaced->Length() == kLength && replaced->View().substr(0, 8) == u"acacaca,";
         }},
        {"Split",
         [&] {
           rt::Array<System::String*> parts = text->Split(u',');
           return parts.Length() == kLength / 8 + 1 && parts[0]->View() == u"abababa" && parts[kLength / 8]->Length() == 0;
         }},
    };
    bool all = true;
    for (const auto& test : kCases) {
      bool made = false;
      System::Object* cell = nullptr;
      rt::CatchInto(&cell, [&] { made = test.run(); });
      if (!made) std::fprintf(stderr, "%s failed\n", test.what);
      all = all && made;
    }
    return all;
  });
}

TEST(Strings, OrdinalOperations) {
  System::String* hello = System::String::FromUtf8("hello world");
  EXPECT_EQ(hello->IndexOf(System::String::FromUtf8("world")), 6);
  EXPECT_EQ(hello->Substring(6, 5)->ToUtf8(), "world");
  EXPECT_TRUE(hello->Equals(System::String::FromUtf8("hello world")));
  EXPECT_EQ(hello->GetHashCode(), System::String::FromUtf8("hello world")->GetHashCode());
  EXPECT_EQ(System::String::Concat(nullptr, hello), hello);
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { hello->Substring(8, 5); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentOutOfRangeException::StaticClass());
}

// Text that matches the needle for most of its length at every start: a search that
// tries each start in turn does the product of the lengths (days here).
TEST(Strings, SearchesAreLinearOnNearMisses) {
  constexpr int32_t kTextLength = 1 << 21;
  constexpr int32_t kNeedleLength = 1 << 20;
  System::String* text = System::String::Allocate(kTextLength);
  std::fill_n(text->MutableChars(), kTextLength, u'a');
  System::String* needle = System::String::Allocate(kNeedleLength);
  std::fill_n(needle->MutableChars(), kNeedleLength, u'a');
  needle->MutableChars()[kNeedleLength - 1] = u'b';
  System::String* hit = System::String::Concat(text, System::String::FromUtf8("b"));
  const int32_t hitAt = kTextLength - kNeedleLength + 1;
  EXPECT_EQ(text->IndexOf(needle), -1);
  EXPECT_EQ(hit->IndexOf(needle), hitAt);
  EXPECT_EQ(text->Replace(needle, System::String::FromUtf8("x"))->Length(), kTextLength);
  System::String* replaced = hit->Replace(needle, System::String::FromUtf8("x"));
  ASSERT_EQ(replaced->Length(), hitAt + 1);
  EXPECT_EQ(replaced->Chars()[hitAt], u'x');
  EXPECT_EQ(replaced->Chars()[hitAt - 1], u'a');
}

// Matches found by the search: overlapping candidates, a match at either end, a needle
// longer than the text, surrogate units compared as they are.
TEST(Strings, IndexOfAndReplaceFindEveryMatch) {
  auto str = [](const char* text) { return System::String::FromUtf8(text); };
  const struct {
    const char* text;
    const char* needle;
    int32_t index;
    const char* replaced;  // each match by "#"
  } kCases[] = {
      {"aabaabaaab", "aaab", 6, "aabaab#"},
      {"abababc", "ababc", 2, "ab#"},
      {"abcabc", "abc", 0, "##"},
      {"aaaa", "aa", 0, "##"},
      {"aaa", "aa", 0, "#a"},
      {"xyz", "xyzw", -1, "xyz"},
      {"xyz", "z", 2, "xy#"},
      {"", "a", -1, ""},
      {"abc", "", 0, nullptr},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", "\xF0\x9F\x98\x81", 2, "\xF0\x9F\x98\x80#"},
      {"abcabd", "abd", 3, "abc#"},
      // Needles long enough for the table.
      {"abcdefghijklmnopqrstuvwxyz0123456abcdefghijklmnopqrstuvwxyz01234567",
       "abcdefghijklmnopqrstuvwxyz01234567", 33, "abcdefghijklmnopqrstuvwxyz0123456#"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 43, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa#"},
      {"abababababababababababababababababababababababababababababababababab",
       "abababababababababababababababababab", 0, "#abababababababababababababababab"},
      {"abababababababababababababababababababababababababababababababababac",
       "ababababababababababababababababac", 34, "ababababababababababababababababab#"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(str(c.text)->IndexOf(str(c.needle)), c.index) << c.text << " / " << c.needle;
    if (c.replaced) {
      EXPECT_EQ(str(c.text)->Replace(str(c.needle), str("#"))->ToUtf8(), c.replaced) << c.text;
    }
  }
}

// A bad Substring names the argument that is wrong: the start when it lies outside the
// string, the length when the start is fine but the text is too short for it.
TEST(Strings, SubstringNamesTheArgumentOutOfRange) {
  System::String* hello = System::String::FromUtf8("hello");
  struct Case {
    int32_t start;
    int32_t length;
    const char* param;
  };
  const Case cases[] = {
      {-1, 2, "startIndex"}, {6, 0, "startIndex"}, {INT32_MAX, 1, "startIndex"},
      {1, -1, "length"},     {3, 3, "length"},     {5, 1, "length"},
  };
  for (const Case& c : cases) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { hello->Substring(c.start, c.length); })) << c.start << "," << c.length;
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetClass(), System::ArgumentOutOfRangeException::StaticClass());
    System::String* param = static_cast<System::ArgumentException*>(cell)->get_ParamName();
    EXPECT_EQ(param ? param->ToUtf8() : "", c.param) << c.start << "," << c.length;
  }
  EXPECT_EQ(hello->Substring(5, 0)->Length(), 0);
}

// Trim takes off every character the class library counts as white space at either end,
// the rarer space separators included, and nothing else.
TEST(Strings, TrimTakesOffEveryKindOfWhiteSpace) {
  const struct {
    char16_t c;
    bool white;
  } cases[] = {
      {u' ', true},      {u'\t', true},     {u'\r', true},     {u'\u0085', true}, {u'\u00a0', true},
      {u'\u1680', true}, {u'\u2000', true}, {u'\u200a', true}, {u'\u2028', true}, {u'\u2029', true},
      {u'\u202f', true}, {u'\u205f', true}, {u'\u3000', true}, {u'\u200b', false}, {u'\ufeff', false},
      {u'x', false},
  };
  for (const auto& c : cases) {
    std::u16string text = std::u16string(1, c.c) + u"a" + std::u16string(1, c.c);
    System::String* trimmed = System::String::FromUtf16(text)->Trim();
    EXPECT_EQ(trimmed->Length(), c.white ? 1 : 3) << std::hex << static_cast<int>(c.c);
  }
}

TEST(Strings, TextOperations) {
  auto str = [](const char* text) { return System::String::FromUtf8(text); };
  EXPECT_EQ(str("  padded\t\n")->Trim()->ToUtf8(), "padded");
  EXPECT_EQ(str("   ")->Trim()->Length(), 0);
  EXPECT_EQ(str("a.b..c")->Replace(str("."), str("::"))->ToUtf8(), "a::b::::c");
  EXPECT_EQ(str("a.b")->Replace(str("."), nullptr)->ToUtf8(), "ab");
  EXPECT_EQ(str("MiXed \xC3\x89")->ToLowerInvariant()->ToUtf8(), "mixed \xC3\x89");
  EXPECT_EQ(str("MiXed")->ToUpperInvariant()->ToUtf8(), "MIXED");
  EXPECT_TRUE(str("Assets/file.png")->StartsWith(str("Assets/")));
  EXPECT_TRUE(str("Assets/file.png")->EndsWith(str(".png")));
  EXPECT_EQ(System::String::Compare(str("abc"), str("ABD"), true), -1);
  EXPECT_EQ(System::String::Compare(str("abc"), str("ABC"), true), 0);
  EXPECT_EQ(System::String::Compare(str("abc"), str("ABC"), false), 1);
  EXPECT_EQ(System::String::Compare(nullptr, str(""), false), -1);

  rt::Array<System::String*> parts = str("a,,b,")->Split(u',');
  ASSERT_EQ(parts.Length(), 4);
  EXPECT_EQ(parts[0]->ToUtf8(), "a");
  EXPECT_EQ(parts[1]->Length(), 0);
  EXPECT_EQ(parts[2]->ToUtf8(), "b");
  EXPECT_EQ(parts[3]->Length(), 0);

  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { str("x")->Replace(str(""), str("y")); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { str("x")->StartsWith(nullptr); }));
  EXPECT_EQ(cell->GetClass(), System::ArgumentNullException::StaticClass());
}

// Text past the string limit is refused before it is built: a script must not make the
// runtime take gigabytes for a result it then throws away.
TEST(Strings, ResultsPastTheLengthLimitAreRefusedBeforeBeingBuilt) {
  auto repeated = [](char16_t c, size_t count) { return System::String::FromUtf16(std::u16string(count, c)); };
  System::String* as = repeated(u'a', 1u << 16);
  System::String* wide = repeated(u'b', 1u << 15);  // 2^16 matches of it make 2^31 units
  const struct {
    const char* what;
    std::function<void()> run;
    rt::Class* exception;
  } kCases[] = {
      {"Replace", [&] { as->Replace(repeated(u'a', 1), wide); }, System::OverflowException::StaticClass()},
      {"Append repeated",
       [] { rt::New<System::Text::StringBuilder>(System::String::FromUtf8("x"))->Append(u'y', INT32_MAX); },
       System::ArgumentOutOfRangeException::StaticClass()},
  };
  for (const auto& test : kCases) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, test.run)) << test.what;
    EXPECT_EQ(brelt_object_get_class(cell), test.exception) << test.what;
  }
  // Under the limit both still work.
  EXPECT_EQ(as->Replace(repeated(u'a', 1), repeated(u'b', 2))->Length(), 1 << 17);
  EXPECT_EQ(rt::New<System::Text::StringBuilder>(System::String::FromUtf8("x"))->Append(u'y', 3)->ToString()->ToUtf8(),
            "xyyy");
}

// Non-ASCII text that widens past the length limit is refused before any UTF-16 copy
// of it is made. Its bytes are untouched mapped pages: reading them takes no memory.
TEST(Strings, WideTextPastTheLengthLimitIsRefusedBeforeItsCopy) {
  const size_t bytes = (size_t{1} << 31) + 4096;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::memcpy(mapped, "\xC3\xA9", 2);  // one unit, then 2^31 + 4094 zero units
  const std::string_view text(static_cast<const char*>(mapped), bytes);
  const int64_t heapBefore = rt::HeapBytes();
  const bool watching = HeapWatch::Start();
  System::Object* cell = nullptr;
  const bool made = rt::CatchInto(&cell, [&] { System::String::FromUtf8(text); });
  System::String* fromEngine = brelt_string_new_len(text.data(), static_cast<uint32_t>(bytes));
  const size_t copied = HeapWatch::Stop();
  munmap(mapped, bytes);
  EXPECT_FALSE(made);
  EXPECT_EQ(brelt_object_get_class(cell), System::OverflowException::StaticClass());
  EXPECT_EQ(fromEngine, nullptr);
  if (watching) {
    EXPECT_LT(copied, size_t{1} << 20);
  }
  EXPECT_LT(rt::HeapBytes() - heapBefore, int64_t{1} << 30);
}

// Two strings join straight into the result: no copy of it is built on the way, and a
// result past the length limit is refused before anything is allocated for it.
TEST(Strings, ConcatBuildsNothingButTheResult) {
  // Stands for a string near the limit without its gigabytes: only its length is read.
  auto claiming = [](int32_t length) {
    System::String* text = System::String::FromUtf8("abcd");
    const int32_t offset =
        brelt_field_get_offset(brelt_class_get_field_from_name(System::String::StaticClass(), "m_stringLength"));
    *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(text) + offset) = length;
    return text;
  };
  System::String* big = System::String::FromUtf16(std::u16string(1u << 20, u'a'));
  System::String* tail = System::String::FromUtf8("bc");
  const bool watching = HeapWatch::Start();
  System::String* joined = System::String::Concat(big, tail);
  const size_t copied = HeapWatch::Stop();
  // The collector's heap is not malloc's: any byte the sanitizer saw is a copy.
  if (watching) {
    ASSERT_EQ(copied, 0u);
  }
  ASSERT_EQ(joined->Length(), (1 << 20) + 2);
  EXPECT_EQ(joined->Chars()[0], u'a');
  EXPECT_EQ(joined->View().substr(1u << 20), u"bc");
  EXPECT_EQ(joined->Chars()[joined->Length()], u'\0');

  const struct {
    int32_t a;
    int32_t b;
  } kPastTheLimit[] = {{INT32_MAX, 1}, {1 << 30, 1 << 30}, {1, INT32_MAX}, {INT32_MAX, INT32_MAX}};
  for (const auto& c : kPastTheLimit) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { System::String::Concat(claiming(c.a), claiming(c.b)); }))
        << c.a << "+" << c.b;
    EXPECT_EQ(brelt_object_get_class(cell), System::OverflowException::StaticClass()) << c.a << "+" << c.b;
  }
}

TEST(Arrays, ChecksBoundsCovarianceAndLength) {
  auto nodes = rt::Array<Tests::Node*>::New(2);
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { nodes[2]; }));
  EXPECT_EQ(cell->GetClass(), System::IndexOutOfRangeException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { nodes[-1]; }));
  EXPECT_EQ(cell->GetClass(), System::IndexOutOfRangeException::StaticClass());

  // A Node[] seen as object[] refuses a string but takes a Leaf.
  System::Array* asObjects = nodes.get();
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { asObjects->SetReference(0, System::String::FromUtf8("x")); }));
  EXPECT_EQ(cell->GetClass(), System::ArrayTypeMismatchException::StaticClass());
  asObjects->SetReference(1, rt::New<Tests::Leaf>());
  EXPECT_EQ(nodes[1]->GetClass(), Tests::Leaf::StaticClass());

  EXPECT_FALSE(rt::CatchInto(&cell, [] { System::Array::New(rt::ClassOf<uint8_t>(), int64_t{1} << 31); }));
  EXPECT_EQ(cell->GetClass(), System::OverflowException::StaticClass());
  EXPECT_EQ(static_cast<System::Exception*>(cell)->_message->ToUtf8(), "Arithmetic operation resulted in an overflow.");
  EXPECT_EQ(brelt_array_new(rt::ClassOf<uint8_t>(), uintptr_t{1} << 40), nullptr);

  rt::Array<System::Object*> empty;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { empty.Length(); }));
  EXPECT_EQ(cell->GetClass(), System::NullReferenceException::StaticClass());
}

// Lists, dictionaries and digest buffers double as they grow; near the length limit a
// doubled length must neither wrap nor be refused while what is needed still fits.
TEST(Arrays, GrownLengthsStayWithinTheLengthLimit) {
  constexpr int64_t kMax = INT32_MAX;
  const struct {
    int64_t wanted;
    int64_t needed;
    int64_t length;  // -1: OverflowException
  } kCases[] = {
      {8, 5, 8},
      {4, 9, 9},
      {int64_t{1} << 31, (int64_t{1} << 30) + 1, kMax},               // a list of 2^30 elements
      {(int64_t{1} << 31) + 1, (int64_t{1} << 30) + 1, kMax},         // a dictionary's 2n + 1
      {(int64_t{3} << 29) * 2, (int64_t{3} << 29) + 100, kMax},       // a digest buffer fed again
      {kMax * 2, kMax, kMax},
      {kMax * 2 + 1, kMax + 1, -1},
  };
  for (const auto& c : kCases) {
    int32_t length = 0;
    System::Object* cell = nullptr;
    bool made = rt::CatchInto(&cell, [&] { length = rt::GrownLength(c.wanted, c.needed); });
    if (c.length < 0) {
      ASSERT_FALSE(made) << c.needed;
      EXPECT_EQ(cell->GetClass(), System::OverflowException::StaticClass());
    } else {
      ASSERT_TRUE(made) << c.needed;
      EXPECT_EQ(length, c.length) << c.wanted << " for " << c.needed;
    }
  }
}

TEST(Arrays, ArrayClassesAreSharedPerElementAndRank) {
  rt::Class* floats = brelt_array_class_get(rt::ClassOf<float>(), 1);
  EXPECT_EQ(floats, brelt_array_class_get(rt::ClassOf<float>(), 1));
  EXPECT_NE(floats, brelt_array_class_get(rt::ClassOf<float>(), 2));
  EXPECT_STREQ(brelt_class_get_name(brelt_array_class_get(rt::ClassOf<float>(), 2)), "Single[,]");
  EXPECT_EQ(brelt_object_get_class(brelt_array_new(rt::ClassOf<float>(), 1)), floats);
  EXPECT_EQ(brelt_class_get_parent(floats), System::Array::StaticClass());
}

// Past the rank limit the class's name alone would be gigabytes of commas, and
// past INT32_MAX the rank turns negative: such ranks have no class.
TEST(Arrays, RanksOutsideTheLimitHaveNoArrayClass) {
  const struct {
    uint32_t rank;
    size_t nameLength;  // 0: no class
  } kCases[] = {
      {0, 0}, {1, 8}, {rt::kMaxArrayRank, 6 + rt::kMaxArrayRank + 1}, {rt::kMaxArrayRank + 1, 0},
      {1u << 30, 0}, {uint32_t{INT32_MAX} + 1, 0}, {UINT32_MAX, 0},
  };
  for (const auto& test : kCases) {
    rt::Class* klass = brelt_array_class_get(rt::ClassOf<float>(), test.rank);
    if (test.nameLength == 0) {
      EXPECT_EQ(klass, nullptr) << test.rank;
      continue;
    }
    ASSERT_NE(klass, nullptr) << test.rank;
    EXPECT_EQ(std::string(brelt_class_get_name(klass)).size(), test.nameLength) << test.rank;
  }
}

}  // namespace
