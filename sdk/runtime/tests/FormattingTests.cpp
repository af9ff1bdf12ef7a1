#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Formatting.h"
#include "sdk/runtime/corlib/NumberFormatting.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/StringBuilder.h"
#include "sdk/runtime/tests/TestClasses.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

namespace FormattingTests {

// Answers its format and whether a provider came along, so tests see what composite formatting passed.
class Probe final : public System::Object {
  RT_CLASS(Probe, System::Object)

 public:
  System::String* ToString(System::String* format, System::Object* provider) {
    std::string text = "<" + (format ? format->ToUtf8() : std::string("null")) + (provider ? "+p" : "") + ">";
    return System::String::FromUtf8(text);
  }
};

// Has only the plain ToString: a format string must be ignored.
class Plain final : public System::Object {
  RT_CLASS(Plain, System::Object)

 public:
  System::String* ToString() override { return System::String::FromUtf8("plain"); }
};

}  // namespace FormattingTests

RT_REFLECT(FormattingTests::Probe) {
  b.Describe("Tests", "FormatProbe", Tests::gTestImage, rt::kTypePublic);
  b.Implements<System::IFormattable>();
}

RT_REFLECT(FormattingTests::Plain) { b.Describe("Tests", "FormatPlain", Tests::gTestImage, rt::kTypePublic); }

namespace {

using System::String;
using Value = std::variant<int32_t, int64_t, uint64_t, int8_t, float, double>;

std::string Text(const Value& value, const char* format) {
  return std::visit(
      [&](auto v) -> std::string {
        using T = decltype(v);
        if constexpr (std::is_floating_point_v<T>) {
          return rt::FormatFloatingPoint(v, std::is_same_v<T, float>, format);
        } else if constexpr (std::is_signed_v<T>) {
          return rt::FormatInteger(v, sizeof(T), format);
        } else {
          return rt::FormatUnsigned(v, format);
        }
      },
      value);
}

// The class of the exception the body raised, or null.
rt::Class* Raised(auto&& body) {
  System::Object* cell = nullptr;
  rt::CatchInto(&cell, body);
  return cell ? cell->GetClass() : nullptr;
}

std::string Message(auto&& body) {
  System::Object* cell = nullptr;
  rt::CatchInto(&cell, body);
  return cell ? static_cast<System::Exception*>(cell)->get_Message()->ToUtf8() : std::string();
}

String* S(const char* text) { return String::FromUtf8(text); }

// Expected texts are the class library's documented output under the invariant culture.
TEST(NumberFormats, StandardFormatsGiveTheClassLibraryText) {
  struct Case {
    Value value;
    const char* format;
    const char* expected;
  } cases[] = {
      // Integers: decimal, hexadecimal in the type's width, and the general forms.
      {int32_t{1234}, "D", "1234"},
      {int32_t{-1234}, "D6", "-001234"},
      {int32_t{255}, "X", "FF"},
      {int32_t{255}, "x4", "00ff"},
      {int32_t{-1}, "X", "FFFFFFFF"},
      {int8_t{-1}, "x", "ff"},
      {int64_t{-1}, "X", "FFFFFFFFFFFFFFFF"},
      {uint64_t{18446744073709551615u}, "D", "18446744073709551615"},
      {int64_t{std::numeric_limits<int64_t>::min()}, "", "-9223372036854775808"},
      {int32_t{-42}, "G", "-42"},
      {int32_t{12345}, "G3", "1.23E+04"},
      {int32_t{1234}, "F1", "1234.0"},
      {int32_t{1234}, "N1", "1,234.0"},
      {int32_t{12345}, "E2", "1.23E+004"},
      {int32_t{125}, "E1", "1.3E+002"},  // integer digits round half away from zero
      {int32_t{1}, "P", "100.00 %"},
      {int32_t{0}, "N0", "0"},
      // Floating point with a precision.
      {1234.567, "F", "1234.57"},
      {-1234.56, "F4", "-1234.5600"},
      {1234.567, "N", "1,234.57"},
      {-1234.56, "N3", "-1,234.560"},
      {1234567.891, "N0", "1,234,568"},
      {1052.0329112756, "E", "1.052033E+003"},
      {-1052.0329112756, "e2", "-1.05e+003"},
      {123.4546, "G4", "123.5"},
      {-0.39678, "P1", "-39.7 %"},
      {123.456, "C", "\u00a4123.46"},
      {-123.456, "C", "(\u00a4123.46)"},
      {-0.001, "F2", "-0.00"},  // floating point keeps the sign of what rounds to zero
      {3.14159f, "F2", "3.14"},
      // Floating point without a precision: the shortest text that reads back the same,
      // in exponent form past 9 (single) or 17 (double) integer digits or below 1E-04.
      {0.1f, "", "0.1"},
      {1.0f / 3.0f, "G", "0.33333334"},
      {1234567.0f, "", "1234567"},
      {1e8f, "", "100000000"},
      {1e9f, "", "1E+09"},
      {std::numeric_limits<float>::max(), "", "3.4028235E+38"},
      {1e16, "", "10000000000000000"},
      {1e17, "", "1E+17"},
      {-60.0, "", "-60"},
      {0.0001, "", "0.0001"},
      {0.00001, "", "1E-05"},
      {-1.234567890e-25, "G", "-1.23456789E-25"},
      {std::numeric_limits<double>::max(), "R", "1.7976931348623157E+308"},
      {123456789.12345678, "R", "123456789.12345678"},
      {-0.0, "", "-0"},
      {std::nan(""), "F2", "NaN"},
      {std::numeric_limits<double>::infinity(), "", "Infinity"},
      {-std::numeric_limits<float>::infinity(), "E", "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value, c.format), c.expected) << c.format << " #" << (&c - cases);
}

TEST(NumberFormats, CustomFormatsPlaceDigitsSeparatorsAndSections) {
  struct Case {
    Value value;
    const char* format;
    const char* expected;
  } cases[] = {
      {int32_t{123}, "00000", "00123"},
      {1.2, "0.00", "1.20"},
      {1.2, "#.##", "1.2"},
      {int32_t{0}, "#", ""},
      {0.0, "0.0", "0.0"},
      {int32_t{1234567890}, "#,#", "1,234,567,890"},
      {int32_t{1234567890}, "#,##0,,", "1,235"},  // each comma before the end divides by 1000
      {0.3697, "%#0.00", "%36.97"},
      {int32_t{123456}, "[##-##-##]", "[12-34-56]"},
      {int64_t{1234567890}, "(###) ###-####", "(123) 456-7890"},
      {int32_t{86000}, "0.###E+0", "8.6E+4"},
      {1503.92311, "0.0##e+00", "1.504e+03"},
      {1.8901385E-16, "0.0e+00", "1.9e-16"},
      {int32_t{-42}, "0.0", "-42.0"},
      {int32_t{1234}, "##;(##)", "1234"},
      {int32_t{-1234}, "##;(##)", "(1234)"},
      {0.0, "#,##0.00;(#,##0.00);**Zero**", "**Zero**"},
      {0.001, "0.0;-0.0;zero", "zero"},  // rounds to zero in its own section
      {int32_t{5}, "'#'0\\%", "#5%"},
      // No digit placeholder before the point: the integer digits still come, before it.
      {123.45, ".00", "123.45"},
      {int32_t{-42}, ".0", "-42.0"},
      {int32_t{1234567}, "[.##]", "[1234567]"},
      {0.5, ".0", ".5"},
      // A mantissa that rounds up to the next power of ten moves the exponent, not the point.
      {int32_t{999}, "0.0E+0", "1.0E+3"},
      {-9.96, "0.0e-00", "-1.0e01"},
      {int32_t{99}, "#E+0", "1E+2"},
      {int32_t{999}, ".0E+0", ".1E+4"},
      {0.0009996, "0.0#E0", "1.0E-3"},
      // Only the first point is the number's; a quoted or escaped one is text.
      {123.45, "0..00", "123.45"},
      {123.45, ".0.0", "123.45"},
      {int32_t{123}, "#.##.", "123"},
      {1.5, "0.0'.'\\.", "1.5.."},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value, c.format), c.expected) << c.format;
}

TEST(NumberFormats, FormatsThatDoNotApplyRaiseFormatException) {
  for (auto&& body : {+[] { rt::FormatFloatingPoint(1.5, false, "D"); },
                      +[] { rt::FormatFloatingPoint(1.5, false, "X"); },
                      +[] { rt::FormatInteger(15, 4, "R"); },
                      +[] { rt::FormatInteger(15, 4, "Z2"); }}) {
    EXPECT_EQ(Raised(body), System::FormatException::StaticClass());
  }
}

TEST(CompositeFormatting, FillsItemsWithAlignmentAndFormats) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"{0}", "3.14159"},
      {"[{0,-8:F2}]", "[3.14    ]"},
      {"[{0,8:F2}]", "[    3.14]"},
      {"[{0 , -5}]", "[3.14159]"},  // a width smaller than the text never cuts it
      {"[{1,4}|{1,-4}]", "[  42|42  ]"},
      {"{{{1}}}", "{42}"},
      {"{2}{0:E1}", "True3.1E+000"},
      {"{1:X4} {1:D5}", "002A 00042"},
      {"[{3}] [{3,3}]", "[] [   ]"},  // null is empty text, padded like any other
      {"{4:F2}/{4:whatever}", "<F2+p>/<whatever+p>"},
      {"{4}", "<null+p>"},
      {"{5:F2}", "plain"},
      {"{6}{7}", "x-3"},
      {"{0:}", "3.14159"},  // an empty item format is the default
  };
  System::Object* provider = System::Globalization::CultureInfo::get_InvariantCulture();
  auto args = rt::Array<System::Object*>::New(8);
  args[0] = rt::Box(3.14159);
  args[1] = rt::Box(int32_t{42});
  args[2] = rt::Box(true);
  args[3] = nullptr;
  args[4] = rt::New<FormattingTests::Probe>();
  args[5] = rt::New<FormattingTests::Plain>();
  args[6] = rt::Box(u'x');
  args[7] = rt::Box(int16_t{-3});
  for (const Case& c : cases) {
    EXPECT_EQ(String::Format(provider, S(c.format), args)->ToUtf8(), c.expected) << c.format;
  }
  // The short forms fill the same items.
  EXPECT_EQ(String::Format(S("{0}-{1}-{2}"), rt::Box(1), rt::Box(2.5f), S("z"))->ToUtf8(), "1-2.5-z");
}

TEST(CompositeFormatting, MalformedFormatsAndMissingArgumentsRaise) {
  const std::string kBadFormat = "Input string was not in a correct format.";
  const std::string kBadIndex =
      "Index (zero based) must be greater than or equal to zero and less than the size of the argument list.";
  struct Case {
    const char* format;
    const std::string& message;
  } cases[] = {
      {"{", kBadFormat},     {"}", kBadFormat},     {"a { b", kBadFormat}, {"{0", kBadFormat},
      {"{x}", kBadFormat},   {"{-1}", kBadFormat},  {"{0,}", kBadFormat},  {"{0,x}", kBadFormat},
      {"{0:{}", kBadFormat}, {"{0}}", kBadFormat},  {"{2}", kBadIndex},    {"{0}{9}", kBadIndex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message([&] { String::Format(S(c.format), rt::Box(1), rt::Box(2)); }), c.message) << c.format;
  }
  EXPECT_EQ(Raised([] { String::Format(nullptr, rt::Box(1)); }), System::ArgumentNullException::StaticClass());
  EXPECT_EQ(Raised([] { String::Format(S("{0}"), rt::Array<System::Object*>()); }),
            System::ArgumentNullException::StaticClass());
}

// An item that would take the text past the string limit is refused before it is appended:
// a short format repeating a long argument must not grow the text without bound.
TEST(CompositeFormatting, ItemsPastTheLengthLimitAreRefusedBeforeBeingAppended) {
  // Stands for an argument near the limit without its gigabytes: only its length is read.
  String* huge = S("abcd");
  const int32_t offset =
      brelt_field_get_offset(brelt_class_get_field_from_name(String::StaticClass(), "m_stringLength"));
  *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(huge) + offset) = INT32_MAX - 4;
  const char* const kFormats[] = {
      "12345{0}",  // literal text before it
      "{1}{0}",    // an item before it
      "{1}{0,3}",  // padded, though the text is already wider
  };
  for (const char* format : kFormats) {
    EXPECT_EQ(Raised([&] { String::Format(S(format), huge, S("12345")); }), System::OverflowException::StaticClass())
        << format;
    EXPECT_EQ(Raised([&] { rt::New<System::Text::StringBuilder>()->AppendFormat(S(format), huge, S("12345")); }),
              System::OverflowException::StaticClass())
        << format;
  }
}

// Long formatted text is built in managed memory only: a native copy the allocator
// refuses would end the process, where the heap's refusal is an exception.
TEST(CompositeFormatting, LongTextIsBuiltWithoutANativeCopy) {
  ExpectInChildRefusingBlocksAbove(16, [] {
    std::string format;
    for (int i = 0; i < 9; ++i) format += "{0,1000000}";  // 18 MB of UTF-16
    const struct {
      const char* what;
      std::function<String*()> run;
    } kCases[] = {
        {"String.Format", [&] { return String::Format(S(format.c_str()), S("x")); }},
        {"AppendFormat",
         [&] { return rt::New<System::Text::StringBuilder>()->AppendFormat(S(format.c_str()), S("x"))->ToString(); }},
    };
    bool all = true;
    for (const auto& test : kCases) {
      String* text = nullptr;
      System::Object* cell = nullptr;
      rt::CatchInto(&cell, [&] { text = test.run(); });
      const bool made = text && text->Length() == 9000000 && text->Chars()[999999] == u'x' && text->Chars()[0] == u' ';
      if (!made) std::fprintf(stderr, "%s failed\n", test.what);
      all = all && made;
    }
    return all;
  });
}

TEST(CompositeFormatting, BoxedValuesAndEnumsShowTheirValueText) {
  EXPECT_EQ(rt::Box(int32_t{-7})->ToString()->ToUtf8(), "-7");
  EXPECT_EQ(rt::Box(0.1f)->ToString()->ToUtf8(), "0.1");
  EXPECT_EQ(rt::Box(false)->ToString()->ToUtf8(), "False");
  EXPECT_EQ(rt::Box(Tests::Mode{2})->ToString()->ToUtf8(), "2");
  // Enum constants have no names here, so "G" and "F" show the number too.
  EXPECT_EQ(String::Format(S("{0:X}|{0:D}|{0:F}|{0:g}"), rt::Box(Tests::Mode{10}))->ToUtf8(), "0000000A|10|10|10");
  EXPECT_EQ(Raised([] { String::Format(S("{0:D3}"), rt::Box(Tests::Mode{10})); }),
            System::FormatException::StaticClass());
}

TEST(StringBuilder, AppendsTextNumbersAndFormatsAndGrows) {
  auto* builder = rt::New<System::Text::StringBuilder>(2);
  builder->Append(S("x="))->Append(int32_t{-5})->Append(u',')->Append(2.5)->Append(u'.', 3);
  builder->Append(static_cast<System::Object*>(nullptr))->Append(static_cast<String*>(nullptr));
  builder->Append(rt::Box(true))->AppendLine()->AppendFormat(S("[{0,4:F1}]"), rt::Box(1.375f));
  EXPECT_EQ(builder->ToString()->ToUtf8(), "x=-5,2.5...True\n[ 1.4]");
  EXPECT_GE(builder->get_Capacity(), builder->get_Length());

  builder->set_Length(3);
  EXPECT_EQ(builder->ToString()->ToUtf8(), "x=-");
  builder->set_Length(5);
  EXPECT_EQ(builder->ToString()->View(), std::u16string_view(u"x=-\0\0", 5));
  builder->Clear()->AppendLine(S("a"))->Append(int64_t{1} << 40);
  EXPECT_EQ(builder->ToString()->ToUtf8(), "a\n1099511627776");
  EXPECT_EQ(Raised([&] { builder->set_Length(-1); }), System::ArgumentOutOfRangeException::StaticClass());
  EXPECT_EQ(Raised([&] { builder->AppendFormat(S("{1}"), rt::Box(1)); }), System::FormatException::StaticClass());
  EXPECT_EQ(builder->ToString()->ToUtf8(), "a\n1099511627776");  // a failed append adds nothing
}

}  // namespace
