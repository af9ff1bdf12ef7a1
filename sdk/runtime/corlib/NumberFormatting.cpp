/*
 * Formats integers and floating-point values as text under .NET style format strings.
 * ParseStandard first decides whether the format is a standard letter with a precision or a custom
 * pattern. Apart from the integer forms that are written straight from the value, the value then
 * becomes a Number, a string of decimal digits with a scale, which StandardText or CustomFormat
 * rounds and lays out. Rounding has to come before any digit is written, because a carry can
 * lengthen the integer part.
 */
#include "sdk/runtime/corlib/NumberFormatting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "sdk/runtime/Exception.h"

namespace rt {
namespace {

[[noreturn]] void ThrowBadFormat() {
  Throw(CreateException(System::FormatException::StaticClass(), "Format specifier was invalid."));
}

// A number as decimal digits: value = 0.digits x 10^scale. `digits` has no leading or
// trailing zeros and is empty for zero.
struct Number {
  // 1230 is held as "123" with scale 4, and 0.05 as "5" with scale -1.
  std::string digits;
  int scale = 0;
  bool negative = false;
  bool isFloat = false;  // floating-point zero keeps its sign ("-0")
};

void Normalize(Number& n) {
  size_t first = n.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    n.digits.clear();
    n.scale = 0;
    return;
  }
  n.digits.erase(0, first);
  // Each leading zero dropped moves the point one place: "0.05" arrives as "005" with scale 1 and
  // leaves as "5" with scale -1. Trailing zeros carry no value, so dropping them leaves the scale
  // alone.
  n.scale -= static_cast<int>(first);
  n.digits.erase(n.digits.find_last_not_of('0') + 1);
}

Number FromMagnitude(uint64_t magnitude, bool negative) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  Number n{std::string(buffer, end), static_cast<int>(end - buffer), negative, false};
  Normalize(n);
  return n;
}

// Reads std::to_chars output of a non-negative value: "ddd[.ddd][e(+|-)dd]".
Number FromChars(std::string_view text, bool negative) {
  Number n{{}, 0, negative, true};
  int exponent = 0;
  size_t e = text.find('e');
  if (e != std::string_view::npos) {
    // std::from_chars accepts a minus but not a plus, so a '+' is stepped over by hand.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    text = text.substr(0, e);
  }
  size_t point = text.find('.');
  // The scale counts the digits before the point, moved by the exponent: "1.25e+03" gives 1 + 3 =
  // 4, and 0.125 x 10^4 is 1250.
  n.scale = static_cast<int>(point == std::string_view::npos ? text.size() : point) + exponent;
  for (char c : text) {
    if (c != '.') n.digits.push_back(c);
  }
  Normalize(n);
  return n;
}

enum class Digits { kShortest, kSignificant, kDecimals };

// The exact binary value rounded to the requested digits (ties to even), as the class library does.
Number FromFloatingPoint(double value, bool isSingle, Digits mode, int count) {
  // Fixed notation of the largest double has 309 integer digits.
  std::vector<char> text(static_cast<size_t>(count) + 350);
  char* buffer = text.data();
  char* end = buffer + text.size();
  // The text is made from the magnitude, so FromChars meets no minus. The sign is taken with
  // signbit below, which also sees the one on -0.0.
  double magnitude = std::fabs(value);
  std::to_chars_result result;
  auto convert = [&](auto v) {
    switch (mode) {
      case Digits::kShortest: return std::to_chars(buffer, end, v, std::chars_format::scientific);
      // In scientific form the precision counts digits after the point, and one more stands before
      // it: 7 significant digits ask for 6.
      case Digits::kSignificant: return std::to_chars(buffer, end, v, std::chars_format::scientific, count - 1);
      case Digits::kDecimals: return std::to_chars(buffer, end, v, std::chars_format::fixed, count);
    }
    return std::to_chars_result{buffer, std::errc::invalid_argument};
  };
  // A single is narrowed back first, so that its shortest digits are those of a float: 0.1f gives
  // 0.1, not the longer digits of its double value.
  result = isSingle ? convert(static_cast<float>(magnitude)) : convert(magnitude);
  return FromChars(std::string_view(buffer, result.ptr), std::signbit(value));
}

// Keeps the first `position` digits, rounding half away from zero on the digits.
void Round(Number& n, int position) {
  int count = static_cast<int>(n.digits.size());
  int i = std::clamp(position, 0, count);
  // The clamp tells a real cut from one outside the digits. A negative position fails the first
  // test, so 0.004 cut to one decimal just vanishes. Otherwise nines are skipped leftwards to find
  // the digit that takes the carry: "1296" cut to 3 becomes "13".
  if (i == position && i < count && n.digits[static_cast<size_t>(i)] >= '5') {
    while (i > 0 && n.digits[static_cast<size_t>(i) - 1] == '9') --i;
    if (i > 0) {
      ++n.digits[static_cast<size_t>(i) - 1];
    } else {
      // All kept digits were nines, or none were kept: 9.96 to one decimal, "996" with scale 1,
      // becomes "1" with scale 2, which is 10.
      ++n.scale;
      n.digits = "1";
      i = 1;
    }
  }
  n.digits.resize(static_cast<size_t>(i));
  while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back();
  if (n.digits.empty()) {
    n.scale = 0;
    // An integer zero has no sign, but a floating-point one does: -0.001 under "F2" prints
    // "-0.00".
    if (!n.isFloat) n.negative = false;
  }
}

// Answering '0' outside the stored digits gives back the trimmed trailing zeros, and also the
// zeros just after the point when the index is negative.
char DigitAt(const Number& n, int index) {
  return index >= 0 && index < static_cast<int>(n.digits.size()) ? n.digits[static_cast<size_t>(index)] : '0';
}

void AppendGrouped(std::string& out, std::string_view integer) {
  for (size_t i = 0; i < integer.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: "1234567" gets one before the 2
    // and one before the 5.
    if (i > 0 && (integer.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(integer[i]);
  }
}

void AppendFixed(std::string& out, const Number& n, int decimals, bool grouped) {
  std::string integer;
  for (int i = 0; i < n.scale; ++i) integer.push_back(DigitAt(n, i));
  if (integer.empty()) integer = "0";
  if (grouped) {
    AppendGrouped(out, integer);
  } else {
    out.append(integer);
  }
  if (decimals <= 0) return;
  out.push_back('.');
  // The first decimal sits at index `scale`. For 0.05 that is -1, so DigitAt answers '0' and then
  // '5'.
  for (int i = 0; i < decimals; ++i) out.push_back(DigitAt(n, n.scale + i));
}

void AppendExponent(std::string& out, int exponent, char symbol, int minDigits, bool plusSign) {
  out.push_back(symbol);
  if (exponent < 0) {
    out.push_back('-');
  } else if (plusSign) {
    out.push_back('+');
  }
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < minDigits) out.append(static_cast<size_t>(minDigits) - digits.size(), '0');
  out.append(digits);
}

void AppendGeneral(std::string& out, const Number& n, int maxDigits, char exponentSymbol) {
  int position = n.scale;
  // 0.0001 has scale -3 and is still written out in full; 0.00001 has scale -4 and becomes
  // "1E-05".
  bool scientific = position > maxDigits || position < -3;
  if (scientific) position = 1;
  int d = 0;
  if (position > 0) {
    for (; position > 0; --position) out.push_back(DigitAt(n, d++));
  } else {
    out.push_back('0');
  }
  if (d < static_cast<int>(n.digits.size()) || position < 0) {
    out.push_back('.');
    for (; position < 0; ++position) out.push_back('0');
    while (d < static_cast<int>(n.digits.size())) out.push_back(n.digits[static_cast<size_t>(d++)]);
  }
  // The scale assumes a point before the first digit, while this form has one digit before the
  // point, hence the minus one.
  if (scientific) AppendExponent(out, n.digits.empty() ? 0 : n.scale - 1, exponentSymbol, 2, true);
}

// A standard format: one ASCII letter and a precision of up to three digits.
struct Standard {
  char letter = 0;  // 0: a custom format
  int precision = -1;
};

Standard ParseStandard(std::string_view format) {
  if (format.empty()) return {'G', -1};
  char c = format[0];
  // Whatever does not fit a letter and at most three digits is a custom pattern, not an error:
  // "F2" is standard, while "F1000" and "#,0" are custom. An empty format counted as "G" above.
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) || format.size() > 4) return {};
  int precision = -1;
  if (format.size() > 1) {
    precision = 0;
    for (char d : format.substr(1)) {
      if (d < '0' || d > '9') return {};
      precision = precision * 10 + (d - '0');
    }
  }
  return {c, precision};
}

// The standard formats shared by integers and floating point; `maxDigits` is G's limit.
std::string StandardText(Number n, char letter, int precision, int maxDigits) {
  std::string out;
  char upper = static_cast<char>(letter & ~0x20);
  auto sign = [&] {
    if (n.negative) out.push_back('-');
  };
  switch (upper) {
    case 'F':
    case 'N':
      if (precision < 0) precision = 2;
      // The cut is counted from the first digit, so the integer digits are added to the decimals:
      // 123.456 under "F2" keeps 3 + 2 digits.
      Round(n, n.scale + precision);
      sign();
      AppendFixed(out, n, precision, upper == 'N');
      return out;
    case 'E':
      if (precision < 0) precision = 6;
      Round(n, precision + 1);
      sign();
      out.push_back(DigitAt(n, 0));
      if (precision > 0) {
        out.push_back('.');
        for (int i = 1; i <= precision; ++i) out.push_back(DigitAt(n, i));
      }
      AppendExponent(out, n.digits.empty() ? 0 : n.scale - 1, letter, 3, true);
      return out;
    case 'G':
      Round(n, maxDigits);
      sign();
      // 'G' and 'E' lie two letters apart, so this turns 'G' into 'E' and 'g' into 'e', keeping
      // the case of the format.
      AppendGeneral(out, n, maxDigits, static_cast<char>(letter - ('G' - 'E')));
      return out;
    case 'P':
      if (precision < 0) precision = 2;
      // Multiplying by 100 only moves the point: 0.125 goes from scale 0 to 2 and prints "12.50
      // %".
      if (!n.digits.empty()) n.scale += 2;
      Round(n, n.scale + precision);
      sign();
      AppendFixed(out, n, precision, true);
      out.append(" %");
      return out;
    case 'C': {
      if (precision < 0) precision = 2;
      Round(n, n.scale + precision);
      // Brackets stand in for the minus sign: -1.5 prints as "(¤1.50)".
      if (n.negative) out.push_back('(');
      out.append("\u00a4");
      AppendFixed(out, n, precision, true);
      if (n.negative) out.push_back(')');
      return out;
    }
    default:
      ThrowBadFormat();
  }
}

// ---- custom formats ------------------------------------------------------------

// The sections of a custom format, split at ';' outside quotes and escapes.
std::vector<std::string_view> Sections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (c == ';' && sections.size() < 2) {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last section is added even when empty, so there is always at least one. At most two splits
  // are made; a further ';' stays in the third section as literal text.
  sections.push_back(format.substr(start));
  return sections;
}

// What a first pass over a section finds out before any digit is written. "#,##0.0#" gives 4
// integer places with at least 1 digit, 2 decimal places with at least 1 digit, and grouping.
struct CustomLayout {
  int integerPlaceholders = 0;
  int minIntegerDigits = 0;
  int decimalPlaceholders = 0;
  int minDecimalDigits = 0;
  bool grouping = false;
  int scaleShift = 0;  // powers of ten from '%', '‰' and scaling commas
  bool scientific = false;
};

bool IsPlaceholder(char c) { return c == '0' || c == '#'; }

// Length of an exponent marker at `i` ("E0", "e+00", "E-0"), or 0 when there is none.
size_t ExponentLength(std::string_view s, size_t i) {
  if (s[i] != 'E' && s[i] != 'e') return 0;
  size_t j = i + 1;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t zeros = j;
  while (j < s.size() && s[j] == '0') ++j;
  return j > zeros ? j - i : 0;
}

CustomLayout Analyze(std::string_view s) {
  CustomLayout layout;
  bool afterPoint = false;
  int firstZero = -1;
  int pendingCommas = 0;  // commas since the last placeholder of the integer part
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    // Tested before the placeholders, or the zeros of "E+00" would count as digits of the number.
    if (size_t length = ExponentLength(s, i)) {
      layout.scientific = true;
      i += length - 1;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (IsPlaceholder(c)) {
      if (afterPoint) {
        ++layout.decimalPlaceholders;
        if (c == '0') layout.minDecimalDigits = layout.decimalPlaceholders;
      } else {
        // A comma means grouping only when a digit place follows it. Commas left pending at the
        // point, or at the end, divide by a thousand each: "0,," shows 1234567 as "1".
        if (pendingCommas > 0 && layout.integerPlaceholders > 0) layout.grouping = true;
        pendingCommas = 0;
        if (c == '0' && firstZero < 0) firstZero = layout.integerPlaceholders;
        ++layout.integerPlaceholders;
      }
    } else if (c == ',' && !afterPoint) {
      ++pendingCommas;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      if (layout.integerPlaceholders > 0) layout.scaleShift -= 3 * pendingCommas;
      pendingCommas = 0;
    } else if (c == '%') {
      layout.scaleShift += 2;
    } else if (std::string_view(s.substr(i)).starts_with("\u2030")) {
      layout.scaleShift += 3;
      // The sign takes three bytes in UTF-8; the loop itself steps over the third.
      i += 2;
    }
  }
  if (!afterPoint && layout.integerPlaceholders > 0) layout.scaleShift -= 3 * pendingCommas;
  // From the first '0' on, every integer place must show a digit: "#0#" needs two.
  layout.minIntegerDigits = firstZero < 0 ? 0 : layout.integerPlaceholders - firstZero;
  return layout;
}

std::string CustomText(Number n, std::string_view s, bool signed_) {
  CustomLayout layout = Analyze(s);
  if (!n.digits.empty()) n.scale += layout.scaleShift;
  int exponent = 0;
  if (layout.scientific && !n.digits.empty()) {
    // The exponent is chosen so that the integer digits fill the integer places: 1234 under
    // "0.00E+00" gets exponent 3 and scale 1, and prints "1.23E+03".
    exponent = n.scale - layout.integerPlaceholders;
    n.scale = layout.integerPlaceholders;
  }
  Round(n, n.scale + layout.decimalPlaceholders);
  if (layout.scientific && n.digits.empty()) exponent = 0;
  // A carry past the last integer placeholder (9.96 to 10.0) moves the exponent instead.
  if (layout.scientific && n.scale > layout.integerPlaceholders) {
    exponent += n.scale - layout.integerPlaceholders;
    n.scale = layout.integerPlaceholders;
  }

  std::string integer;
  for (int i = 0; i < n.scale; ++i) integer.push_back(DigitAt(n, i));
  if (static_cast<int>(integer.size()) < layout.minIntegerDigits) {
    integer.insert(0, static_cast<size_t>(layout.minIntegerDigits) - integer.size(), '0');
  }
  // Only trailing zeros beyond the required places are trimmed: 1.5 under "0.0##" starts as "500"
  // and ends as "5".
  std::string decimals;
  for (int i = 0; i < layout.decimalPlaceholders; ++i) decimals.push_back(DigitAt(n, n.scale + i));
  while (static_cast<int>(decimals.size()) > layout.minDecimalDigits && decimals.back() == '0') decimals.pop_back();

  std::string out;
  // Tested after rounding, so -0.001 under "0.0" prints "0.0" without a sign, unlike under "F1".
  if (signed_ && n.negative && !n.digits.empty()) out.push_back('-');
  // The first place also writes the digits that exceed the pattern: 12345 under "##-##" has one
  // extra and prints "123-45". With too few digits this is negative, and the leading places write
  // nothing.
  int extra = static_cast<int>(integer.size()) - layout.integerPlaceholders;
  auto emitInteger = [&](int from, int to) {
    for (int j = std::max(from, 0); j < to; ++j) {
      out.push_back(integer[static_cast<size_t>(j)]);
      int right = static_cast<int>(integer.size()) - 1 - j;
      if (layout.grouping && right > 0 && right % 3 == 0) out.push_back(',');
    }
  };
  int integerSeen = 0;
  int decimalSeen = 0;
  bool afterPoint = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (size_t length = ExponentLength(s, i)) {
      char signMode = s[i + 1] == '+' || s[i + 1] == '-' ? s[i + 1] : '-';
      // What remains of the marker after its letter and optional sign is the minimum digit count:
      // 2 for "E+00", 1 for "E0".
      size_t zeros = length - 1 - (signMode == s[i + 1] ? 1 : 0);
      out.push_back(c);
      if (exponent < 0) {
        out.push_back('-');
      } else if (signMode == '+') {
        out.push_back('+');
      }
      std::string text = std::to_string(std::abs(exponent));
      if (text.size() < zeros) out.append(zeros - text.size(), '0');
      out.append(text);
      i += length - 1;
    } else if (c == '\'' || c == '"') {
      // A quote that is never closed takes the rest of the section as literal text.
      size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) close = s.size();
      out.append(s.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '\\') {
      if (++i < s.size()) out.push_back(s[i]);
    } else if (IsPlaceholder(c) && !afterPoint) {
      int k = integerSeen++;
      emitInteger(k == 0 ? 0 : k + extra, k + extra + 1);
    } else if (IsPlaceholder(c)) {
      if (decimalSeen < static_cast<int>(decimals.size())) out.push_back(decimals[static_cast<size_t>(decimalSeen)]);
      ++decimalSeen;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      // No digit placeholder came before the point: the integer digits go here.
      if (integerSeen == 0) emitInteger(0, static_cast<int>(integer.size()));
      // The point goes when no decimals are left: 2 under "0.##" prints "2".
      if (!decimals.empty()) out.push_back('.');
    } else if (c != ',' && c != '.') {  // a repeated point is dropped, as the class library does
      out.push_back(c);
    }
  }
  return out;
}

// Picks the section for the number: negative values take the second, zero the third.
std::string CustomFormat(const Number& n, std::string_view format) {
  std::vector<std::string_view> sections = Sections(format);
  if (sections.size() == 1) return CustomText(n, sections[0], true);
  // An empty second section falls back to the first, which then writes the minus itself. With a
  // filled one the pattern shows the sign: -5 under "0;(0)" prints "(5)".
  bool useNegative = n.negative && !n.digits.empty() && !sections[1].empty();
  std::string_view section = useNegative ? sections[1] : sections[0];
  Number rounded = n;
  rounded.negative = useNegative ? false : n.negative;
  if (sections.size() == 3 && !sections[2].empty()) {
    // A value that rounds to zero under its own section takes the zero section.
    Number probe = rounded;
    CustomLayout layout = Analyze(section);
    if (!probe.digits.empty()) probe.scale += layout.scientific ? 0 : layout.scaleShift;
    if (!layout.scientific) Round(probe, probe.scale + layout.decimalPlaceholders);
    // 0.001 under "0.00;;zero" loses its digits in the probe and prints "zero".
    if (probe.digits.empty()) return CustomText(Number{}, sections[2], false);
  }
  return CustomText(rounded, section, !useNegative);
}

std::string IntegerText(uint64_t magnitude, bool negative, uint64_t bits, std::string_view format) {
  Standard standard = ParseStandard(format);
  Number n = FromMagnitude(magnitude, negative);
  if (!standard.letter) return CustomFormat(n, format);
  char upper = static_cast<char>(standard.letter & ~0x20);
  // These forms print the magnitude as it stands, with no rounding; only D pads, so -5 under "D3"
  // gives "-005".
  if (upper == 'D' || (upper == 'G' && standard.precision <= 0)) {
    std::string digits = std::to_string(magnitude);
    if (static_cast<int>(digits.size()) < standard.precision) {
      digits.insert(0, static_cast<size_t>(standard.precision) - digits.size(), '0');
    }
    return negative ? "-" + digits : digits;
  }
  if (upper == 'X') {
    const char* alphabet = standard.letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // The body runs at least once so that zero prints "0".
    do {
      digits.insert(digits.begin(), alphabet[bits & 0xf]);
      bits >>= 4;
    } while (bits);
    if (static_cast<int>(digits.size()) < standard.precision) {
      digits.insert(0, static_cast<size_t>(standard.precision) - digits.size(), '0');
    }
    return digits;
  }
  if (upper == 'R') ThrowBadFormat();
  return StandardText(n, standard.letter, standard.precision, standard.precision);
}

}  // namespace

std::string FormatInteger(int64_t value, int32_t sizeBytes, std::string_view format) {
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude does not fit
  // the signed type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t bits = static_cast<uint64_t>(value);
  // Hexadecimal shows the value at its own width: -1 in one byte is "FF", not sixteen digits.
  // Eight bytes skip the mask, as a shift by 64 is undefined.
  if (sizeBytes < 8) bits &= (uint64_t{1} << (8 * sizeBytes)) - 1;
  return IntegerText(magnitude, value < 0, bits, format);
}

std::string FormatUnsigned(uint64_t value, std::string_view format) {
  return IntegerText(value, false, value, format);
}

std::string FormatFloatingPoint(double value, bool isSingle, std::string_view format) {
  // These values return before the format is read, so even an invalid one raises nothing here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  Standard standard = ParseStandard(format);
  // Custom formats see the digits a "G" of the type's precision would show.
  int customDigits = isSingle ? 7 : 15;
  // Rounding here works on decimal digits already cut to 15 or 7, with halves going up: 2.5 under
  // "0" prints "3", while "F0" rounds the binary value and prints "2".
  if (!standard.letter) return CustomFormat(FromFloatingPoint(value, isSingle, Digits::kSignificant, customDigits), format);
  int precision = standard.precision;
  switch (standard.letter & ~0x20) {
    case 'R':
    case 'G': {
      if (precision > 0 && (standard.letter & ~0x20) == 'G') {
        return StandardText(FromFloatingPoint(value, isSingle, Digits::kSignificant, precision), standard.letter, precision,
                            precision);
      }
      // Exponent form starts past the digits any value of the type needs to read back (9 or 17).
      Number n = FromFloatingPoint(value, isSingle, Digits::kShortest, 0);
      int maxDigits = std::max(static_cast<int>(n.digits.size()), isSingle ? 9 : 17);
      // R is written as G, in its own case. For a double, 1e16 has scale 17 and prints in full,
      // while 1e17 prints "1E+17".
      return StandardText(n, (standard.letter & 0x20) ? 'g' : 'G', -1, maxDigits);
    }
    case 'E':
      if (precision < 0) precision = 6;
      return StandardText(FromFloatingPoint(value, isSingle, Digits::kSignificant, precision + 1), standard.letter,
                          precision, 0);
    case 'F':
    case 'N':
    case 'C':
      if (precision < 0) precision = 2;
      // The digits come back already rounded to `precision`, so the Round in StandardText has
      // nothing left to cut and no value is rounded twice.
      return StandardText(FromFloatingPoint(value, isSingle, Digits::kDecimals, precision), standard.letter, precision, 0);
    case 'P':
      if (precision < 0) precision = 2;
      // Two more decimals are asked for, because the percent form moves the point two places.
      return StandardText(FromFloatingPoint(value, isSingle, Digits::kDecimals, precision + 2), standard.letter,
                          precision, 0);
    default:
      // D and X end here too, being formats for integers only.
      ThrowBadFormat();
  }
}

}  // namespace rt
