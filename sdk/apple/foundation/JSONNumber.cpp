#include "sdk/apple/foundation/JSONNumber.h"

#include "sdk/apple/foundation/CLocaleNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

bool isInteger(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == '.' || text[i] == 'e' || text[i] == 'E')
            return false;
    return true;
}

// The end of the JSON number starting at `begin`, or null if none starts there.
const char* numberEnd(const char* begin, const char* end)
{
    const auto digits = [end](const char* at) {
        while (at != end && *at >= '0' && *at <= '9')
            ++at;
        return at;
    };
    const char* at = begin;
    if (at != end && *at == '-')
        ++at;
    if (at == end || *at < '0' || *at > '9')
        return nullptr;
    at = *at == '0' ? at + 1 : digits(at);
    if (at != end && *at == '.') {
        const char* fraction = digits(at + 1);
        if (fraction == at + 1)
            return nullptr;
        at = fraction;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        const char* exponent = digits(at);
        if (exponent == at)
            return nullptr;
        at = exponent;
    }
    return at;
}

} // namespace

bool ReadJSONNumber(const char* text, std::size_t length, JSONNumber& out)
{
    out = JSONNumber();
    const char* end = text + length;
    if (length > 0 && isInteger(text, length)) {
        if (std::from_chars(text, end, out.signedValue).ec == std::errc())
            return true;
        if (text[0] != '-' && std::from_chars(text, end, out.unsignedValue).ec == std::errc()) {
            out.kind = JSONNumber::Kind::Unsigned;
            return true;
        }
    }
    out.kind = JSONNumber::Kind::Real;
    out.realValue = ReadCLocaleDouble(std::string(text, length).c_str());
    return std::isfinite(out.realValue);
}

bool StandInForLargeLookingNumbers(const char* text, std::size_t length, std::string& copy)
{
    copy.clear();
    const char* const end = text + length;
    bool inString = false;
    for (const char* at = text; at != end;) {
        const char c = *at;
        if (inString) {
            at += c == '\\' && at + 1 != end ? 2 : 1;
            inString = c != '"';
            continue;
        }
        if (c == '"' || (c != '-' && (c < '0' || c > '9'))) {
            inString = c == '"';
            ++at;
            continue;
        }
        const char* last = at;
        while (last != end && (*last == '-' || *last == '+' || *last == '.' || *last == 'e' || *last == 'E' ||
                               (*last >= '0' && *last <= '9')))
            ++last;
        // Only a whole valid number: anything else the parser must see as written.
        const char* const number = numberEnd(at, last);
        const std::size_t size = static_cast<std::size_t>(last - at);
        if (number == last) {
            const char* const digits = at + (c == '-');
            const char* integerEnd = digits;
            while (integerEnd != last && *integerEnd >= '0' && *integerEnd <= '9')
                ++integerEnd;
            const char* const e = std::find_if(digits, last, [](char x) { return x == 'e' || x == 'E'; });
            const bool positiveExponent = e != last && e[1] != '-';
            JSONNumber value;
            if ((positiveExponent || integerEnd - digits > 300) && ReadJSONNumber(at, size, value)) {
                if (copy.empty())
                    copy.assign(text, length);
                const std::size_t place = static_cast<std::size_t>(at - text);
                copy.replace(place, size, size, '0');
                copy[place + 1] = '.';
            }
        }
        at = last;
    }
    return !copy.empty();
}

