/*
 * Reads decimal numbers from a view by scanning characters, with no need for a terminator. The
 * integer functions share ParseInteger, which reports magnitude, sign and whether 32 bits were
 * exceeded, and differ in how they apply the sign and narrow the result. StringToFloat scans for
 * itself and accumulates in double, narrowing once at the end.
 */
#include "core/strings/NumberParsing.h"

#include <limits>

namespace
{
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct ParsedInteger
{
    uint64_t magnitude;
    bool negative;
    // The magnitude passed 32 bits at some digit (64 bits may have wrapped since).
    bool beyond32Bits;
};

ParsedInteger ParseInteger(core::string_ref text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i]))
        ++i;
    bool negative = false;
    // The sign is consumed whichever it is, and only one is: "+-5" has no digits after the sign
    // and gives 0.
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t value = 0;
    bool beyond32Bits = false;
    for (; i < n && IsDigit(text[i]); ++i)
    {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // The flag must stick, because the value can wrap to something small: 18446744073709551617
        // ends as 1.
        beyond32Bits = beyond32Bits || value > UINT32_MAX;
    }
    return {value, negative, beyond32Bits};
}

uint64_t Signed(ParsedInteger parsed)
{
    // Unsigned negation wraps without undefined behaviour; 5 becomes 2^64 - 5, which narrows to
    // -5.
    return parsed.negative ? 0 - parsed.magnitude : parsed.magnitude;
}

uint64_t Unsigned(ParsedInteger parsed)
{
    return parsed.negative ? 0 : parsed.magnitude;
}
} // namespace

int32_t StringToInt(core::string_ref text)
{
    return static_cast<int32_t>(Signed(ParseInteger(text)));
}

int32_t StringToIntClamped(core::string_ref text)
{
    const ParsedInteger parsed = ParseInteger(text);
    // The negative side reaches one further: a magnitude of 2147483648 is exactly INT32_MIN, and
    // only larger ones are clamped.
    if (parsed.negative)
        return parsed.beyond32Bits || parsed.magnitude > uint64_t{1} << 31 ? INT32_MIN : static_cast<int32_t>(Signed(parsed));
    return parsed.beyond32Bits || parsed.magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(parsed.magnitude);
}

uint32_t StringToUInt32(core::string_ref text)
{
    return static_cast<uint32_t>(Unsigned(ParseInteger(text)));
}

int64_t StringToInt64(core::string_ref text)
{
    return static_cast<int64_t>(Signed(ParseInteger(text)));
}

uint64_t StringToUInt64(core::string_ref text)
{
    return Unsigned(ParseInteger(text));
}

float StringToFloat(core::string_ref text, size_t* consumed)
{
    size_t i = 0;
    const size_t n = text.size();
    double sign = 1.0;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        sign = text[i++] == '-' ? -1.0 : 1.0;
    double value = 0.0;
    for (; i < n && IsDigit(text[i]); ++i)
        value = value * 10.0 + (text[i] - '0');
    if (i < n && text[i] == '.')
    {
        ++i;
        double weight = 0.1;
        for (; i < n && IsDigit(text[i]); ++i, weight *= 0.1)
            value += (text[i] - '0') * weight;
    }
    // "1.5f" reports 3. A lone "-" reports 1 although no digit was read, so a nonzero count does
    // not prove there was a number.
    if (consumed != nullptr)
        *consumed = i;
    // Rounding reaches infinity only from halfway between the largest float and 2^128;
    // below that the value rounds to a float, the largest one included.
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;
    // The value has no sign yet, so one comparison serves both infinities and keeps the cast below
    // away from doubles too large for a float.
    if (value >= kRoundsToInfinity)
        return static_cast<float>(sign) * std::numeric_limits<float>::infinity();
    return static_cast<float>(sign * value);
}
