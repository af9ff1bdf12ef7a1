// The value formatters of FormatWithPlaceholders.

#include <double-conversion/double-conversion.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/strings/FormatWithPlaceholders.h"
#include "core/strings/NumberParsing.h"

namespace
{
// First precision that is refused: "D999999" still pads, "D1000000" appends nothing. The general
// form needs no such limit, since from precision 20 up it writes plain digits without padding.
constexpr int32_t kPaddedDigitsLimit = 1000000;

// A parsed format specifier: "X8" becomes {'X', true, 8}. Letter '\0' stands for a null or empty
// specifier.
struct Specifier
{
    char letter;
    bool hasPrecision;
    int32_t precision;
};

Specifier ParseSpecifier(const core::string_ref* text)
{
    if (text == nullptr || text->empty())
        return {'\0', false, 0};
    const bool hasPrecision = text->size() > 1;
    // A precision past 32 bits stays too large instead of wrapping onto a small one.
    return {(*text)[0], hasPrecision, hasPrecision ? StringToIntClamped(text->substr(1)) : 0};
}

// Keeps a missing precision apart from an explicit zero: for a fixed integer, "F" falls back to 2
// digits while "F0" asks for none.
int32_t PrecisionOr(const Specifier& specifier, int32_t fallback)
{
    return specifier.hasPrecision ? specifier.precision : fallback;
}

// Digits of the magnitude, least significant first.
size_t ReverseDigits(uint64_t value, char* digits)
{
    size_t count = 0;
    // The body runs before the test so that zero still yields one digit, "0".
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return count;
}

// Pads with leading zeros up to minimumDigits and never shortens: 42 with a minimum of 5 gives
// "00042". The caller writes any sign first, so the zeros follow it.
void WriteDecimal(core::string& output, uint64_t magnitude, int32_t minimumDigits)
{
    // The largest 64-bit value has exactly 20 digits.
    char digits[20];
    const size_t count = ReverseDigits(magnitude, digits);
    if (minimumDigits > 0 && static_cast<size_t>(minimumDigits) > count)
        output.append(static_cast<size_t>(minimumDigits) - count, '0');
    std::reverse(digits, digits + count);
    output.Append(digits, count);
}

// Prints whole bytes, so the digit count is even before padding: 0x100 needs two bytes and gives
// "0100". With a minimum of 8, 0x1F uses one byte and gets six zeros, "0000001F".
void WriteHexInteger(core::string& output, uint64_t value, size_t maximumBytes, int32_t minimumDigits, bool upperCase)
{
    const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t bytes = 1;
    for (size_t i = 1; i < maximumBytes; ++i)
    {
        // Shifting the whole value rather than testing one byte keeps zero bytes in the middle:
        // 0x10000 counts as three bytes.
        if ((value >> (8 * i)) != 0)
            bytes = i + 1;
    }
    if (minimumDigits > 0 && static_cast<size_t>(minimumDigits) > 2 * bytes)
        output.append(static_cast<size_t>(minimumDigits) - 2 * bytes, '0');
    for (size_t i = bytes; i-- > 0;)
    {
        const unsigned byte = static_cast<unsigned>(value >> (8 * i)) & 0xFF;
        output.PushBack(alphabet[byte >> 4]);
        output.PushBack(alphabet[byte & 0xF]);
    }
}

void WriteFixedInteger(core::string& output, uint64_t magnitude, int32_t zeros)
{
    WriteDecimal(output, magnitude, 0);
    if (zeros > 0)
    {
        output.PushBack('.');
        output.append(static_cast<size_t>(zeros), '0');
    }
}

// Works on the decimal digits alone, without floating point, so large 64-bit values lose nothing
// before rounding. The exponent is the digit count minus one and thus never negative, which is why
// '+' is fixed.
void WriteExponentialInteger(core::string& output, int32_t precision, int32_t exponentDigits, bool upperCase, uint64_t magnitude)
{
    precision = std::max(precision, 0);
    char digits[21];
    size_t count = ReverseDigits(magnitude, digits);
    std::reverse(digits, digits + count);
    int32_t exponent = static_cast<int32_t>(count) - 1;
    const size_t kept = static_cast<size_t>(precision) + 1;
    if (count > kept)
    {
        // Round half up at the first dropped digit, carrying through nines.
        if (digits[kept] >= '5')
        {
            // Traced with 9996 and precision 2: the dropped 6 rounds up, the three kept nines turn
            // to zeros, i reaches 0, and the leading digit becomes 1 with exponent 4. With three
            // exponent digits that prints "1.00e+004".
            size_t i = kept;
            while (i > 0 && digits[i - 1] == '9')
                digits[--i] = '0';
            if (i == 0)
            {
                digits[0] = '1';
                ++exponent;
            }
            else
            {
                ++digits[i - 1];
            }
        }
        count = kept;
    }
    output.PushBack(digits[0]);
    if (precision >= 1)
    {
        output.PushBack('.');
        output.Append(digits + 1, count - 1);
        // Fewer digits than asked for are filled with zeros: 5 with precision 2 becomes "5.00".
        if (count <= static_cast<size_t>(precision))
            output.append(kept - count, '0');
    }
    output.PushBack(upperCase ? 'E' : 'e');
    output.PushBack('+');
    WriteDecimal(output, static_cast<uint64_t>(exponent), exponentDigits);
}

// Formats an integer; `bits` is what the hexadecimal forms print.
void FormatInteger(core::string& output, const Specifier& specifier, bool negative, uint64_t magnitude, uint64_t bits,
                   size_t bytes, int32_t generalPrecision)
{
    const char letter = specifier.letter;
    // Digits padded from a precision of data: a million or more would ask for a
    // block of them, refused as the float conversions past their digits are.
    if (letter != '\0' && std::strchr("DdEeFfXx", letter) != nullptr && PrecisionOr(specifier, 0) >= kPaddedDigitsLimit)
        return;
    // Called by the decimal branches only; the hexadecimal ones print the two's complement bits,
    // which already carry the sign.
    const auto sign = [&] {
        if (negative)
            output.PushBack('-');
    };
    switch (letter)
    {
    case '\0':
        sign();
        WriteDecimal(output, magnitude, 0);
        return;
    case 'D':
    case 'd':
        sign();
        WriteDecimal(output, magnitude, PrecisionOr(specifier, 0));
        return;
    case 'E':
    case 'e':
        sign();
        WriteExponentialInteger(output, PrecisionOr(specifier, 6), 3, letter == 'E', magnitude);
        return;
    case 'F':
    case 'f':
        sign();
        WriteFixedInteger(output, magnitude, PrecisionOr(specifier, 2));
        return;
    case 'X':
    case 'x':
        WriteHexInteger(output, bits, bytes, PrecisionOr(specifier, 0), letter == 'X');
        return;
    // Pads to 16 digits whatever the width of the type, and ignores a given precision.
    case 'P':
    case 'p':
        WriteHexInteger(output, bits, bytes, 16, letter == 'P');
        return;
    default:
        break;
    }
    // General: exponential only above 10 to the power of the precision (exact).
    const int32_t precision = PrecisionOr(specifier, generalPrecision);
    // Reached by 'G', 'g' and letters not handled above. Negative values stay in plain digits.
    // "G2" prints 100 as "100", since it does not exceed 10 squared, but 101 as "1.01E+02".
    bool exponential = false;
    if (!negative)
    {
        // Ten to a negative power lies below 1, so every magnitude except zero exceeds it.
        if (precision < 0)
            exponential = magnitude >= 1;
        else if (precision < 20)
        {
            // Precision is at most 19 here, and 10 to the 19th still fits in 64 bits. From 20 up
            // the power exceeds every 64-bit value, so the plain form is right without a test.
            uint64_t power = 1;
            for (int32_t i = 0; i < precision; ++i)
                power *= 10;
            exponential = magnitude > power;
        }
    }
    if (exponential)
    {
        WriteExponentialInteger(output, precision, 2, letter == 'G', magnitude);
        return;
    }
    sign();
    WriteDecimal(output, magnitude, 0);
}

uint64_t ReadSlot(const uint64_t* slot)
{
    return *slot;
}
} // namespace

void FormatValueInt32(core::string& output, const core::string_ref* specifier, const uint64_t* slot)
{
    // Only the low 32 bits of the slot count; the upper half may hold anything.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(ReadSlot(slot)));
    // Widened and negated as unsigned, so the lowest value gives 2147483648 without signed
    // overflow.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    // The cast to 32 bits before widening keeps -1 at "FFFFFFFF" in hexadecimal. The general
    // precision of 10 exceeds what a 32-bit value can reach, so an exponent appears only when a
    // smaller precision is given.
    FormatInteger(output, ParseSpecifier(specifier), value < 0, magnitude, static_cast<uint32_t>(value), 4, 10);
}

void FormatValueUInt32(core::string& output, const core::string_ref* specifier, const uint64_t* slot)
{
    const uint32_t value = static_cast<uint32_t>(ReadSlot(slot));
    FormatInteger(output, ParseSpecifier(specifier), false, value, value, 4, 10);
}

void FormatValueUInt64(core::string& output, const core::string_ref* specifier, const uint64_t* slot)
{
    const uint64_t value = ReadSlot(slot);
    FormatInteger(output, ParseSpecifier(specifier), false, value, value, 8, 20);
}

namespace
{
using double_conversion::DoubleToStringConverter;
using double_conversion::StringBuilder;

constexpr int kMaxFixedDigitsAfterPoint = 60;
constexpr double kMaxFixedMagnitude = 1e60;
constexpr int kMaxExponentialDigits = 120;

// The two converters differ only in the exponent letter. The positive-sign flag matters to
// AppendExponential, which looks for '+' to find the digits it pads. As function statics they are
// built on first use.
const DoubleToStringConverter& Converter(bool upperCase)
{
    static const DoubleToStringConverter lower(DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, "Infinity", "NaN", 'e', -6, 21, 6, 0);
    static const DoubleToStringConverter upper(DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, "Infinity", "NaN", 'E', -6, 21, 6, 0);
    return upperCase ? upper : lower;
}

// A precision below 0 asks for no digits after the point.
void AppendFixed(core::string& output, double value, int32_t digits)
{
    digits = std::max(digits, 0);
    // Past these limits nothing is appended. Infinity and NaN skip the magnitude test, so the
    // converter can write their names.
    if (digits > kMaxFixedDigitsAfterPoint || (std::isfinite(value) && std::fabs(value) >= kMaxFixedMagnitude))
        return;
    // Covers a sign, 60 digits before the point, the point, 60 digits after it and a terminator.
    char buffer[kMaxFixedDigitsAfterPoint + 64 + 2];
    StringBuilder builder(buffer, sizeof(buffer));
    if (Converter(false).ToFixed(value, digits, &builder))
        output.append(core::string_ref(buffer, static_cast<size_t>(builder.position())));
}

// Pads the digits after an exponent's '+' to `width`. A precision below 0 asks
// for the fewest digits that give the value back (the converter's -1).
void AppendExponential(core::string& output, double value, int32_t digits, bool upperCase, int32_t width)
{
    digits = std::max(digits, -1);
    if (digits > kMaxExponentialDigits)
        return;
    char buffer[kMaxExponentialDigits + 32];
    StringBuilder builder(buffer, sizeof(buffer));
    if (!Converter(upperCase).ToExponential(value, digits, &builder))
        return;
    const core::string_ref text(buffer, static_cast<size_t>(builder.position()));
    const size_t plus = text.find('+');
    // Negative exponents, "Infinity" and "NaN" contain no '+' and are appended without padding.
    if (plus == core::string_ref::npos)
    {
        output.append(text);
        return;
    }
    output.append(text.substr(0, plus + 1));
    const core::string_ref exponent = text.substr(plus + 1);
    // With width 3, "1.23e+3" becomes "1.23e+003"; an exponent already that long is left alone.
    if (static_cast<size_t>(width) > exponent.size())
        output.append(static_cast<size_t>(width) - exponent.size(), '0');
    output.append(exponent);
}
} // namespace

void FormatValueFloat(core::string& output, const core::string_ref* specifier, const uint64_t* slot)
{
    // The float occupies the slot's first four bytes; copying them avoids reading the integer slot
    // through a float pointer.
    float single;
    std::memcpy(&single, slot, sizeof(single));
    const double value = single;
    const Specifier parsed = ParseSpecifier(specifier);
    switch (parsed.letter)
    {
    case 'E':
    case 'e':
        AppendExponential(output, value, PrecisionOr(parsed, 6), parsed.letter == 'E', 3);
        return;
    case 'F':
    case 'f':
        AppendFixed(output, value, PrecisionOr(parsed, 2));
        return;
    default:
        break;
    }
    const int32_t precision = PrecisionOr(parsed, 7);
    // Compares the signed value, so negative numbers always take the fixed form below. NaN also
    // goes there because the comparison is false, while positive infinity takes the exponential
    // path.
    if (std::pow(10.0, precision) < value)
    {
        AppendExponential(output, value, precision, parsed.letter == 'G', 2);
        return;
    }
    // Fixed with precision - 1 digits, trailing fraction zeros (and a bare point) removed.
    const size_t start = output.size();
    // Tested before subtracting: the lowest precision minus one would overflow.
    AppendFixed(output, value, precision > 0 ? precision - 1 : 0);
    // Looks only at what this call appended, since the output may already hold text with a point
    // of its own. Without a point the zeros are significant: "G1" prints 10 as "10", which
    // trimming would turn into "1".
    const core::string_ref text = core::string_ref(output).substr(start);
    if (text.find('.') == core::string_ref::npos)
        return;
    // The point found above stops the loop at the latest, so it cannot run into earlier text. By
    // default 0.5 goes from "0.500000" to "0.5", and 3 goes from "3.000000" through "3." to "3".
    size_t end = output.size();
    while (output[end - 1] == '0')
        --end;
    if (output[end - 1] == '.')
        --end;
    output.ResizeUninitialized(end);
}

// Tests the lowest byte only, so the slot's other bytes do not matter. The specifier is ignored,
// as in the text formatters below.
void FormatValueBool(core::string& output, const core::string_ref*, const uint64_t* slot)
{
    output.append((ReadSlot(slot) & 0xFF) != 0 ? core::string_ref("True") : core::string_ref("False"));
}

// The slot holds the pointer itself, not the characters; a null pointer appends nothing.
void FormatValueCString(core::string& output, const core::string_ref*, const uint64_t* slot)
{
    const char* text;
    std::memcpy(&text, slot, sizeof(text));
    if (text != nullptr)
        output.append(core::string_ref(text));
}

// The slot holds the address of a string object, which is dereferenced without a null check: it
// must point to an object that is still alive during the call. The same holds for
// FormatValueStringRef.
void FormatValueString(core::string& output, const core::string_ref*, const uint64_t* slot)
{
    const core::basic_string* text;
    std::memcpy(&text, slot, sizeof(text));
    output.append(*text);
}

void FormatValueStringRef(core::string& output, const core::string_ref*, const uint64_t* slot)
{
    const core::string_ref* text;
    std::memcpy(&text, slot, sizeof(text));
    output.append(*text);
}
