#include "sdk/apple/foundation/JSONNumber.h"

#include "sdk/apple/foundation/CLocaleNumber.h"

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
