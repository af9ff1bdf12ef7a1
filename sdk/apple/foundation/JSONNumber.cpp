#include "sdk/apple/foundation/JSONNumber.h"

#include "sdk/apple/foundation/CLocaleNumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool isInteger(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == '.' || text[i] == 'e' || text[i] == 'E')
            return false;
    return true;
}

} // namespace

bool ReadJSONNumber(const char* text, std::size_t length, PlistValue& out)
{
    const char* end = text + length;
    if (isInteger(text, length)) {
        long long signedValue = 0;
        if (std::from_chars(text, end, signedValue).ec == std::errc()) {
            out = PlistValue(signedValue);
            return true;
        }
        unsigned long long unsignedValue = 0;
        if (text[0] != '-' && std::from_chars(text, end, unsignedValue).ec == std::errc()) {
            out = PlistValue(unsignedValue);
            return true;
        }
    }
    const double value = ReadCLocaleDouble(std::string(text, length).c_str());
    if (!std::isfinite(value))
        return false;
    out = PlistValue(value);
    return true;
}
