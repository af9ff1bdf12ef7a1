// Number conversions of property-list values: strings as the platform reads
// them, and reals and integers of every bit pattern, through every getter.
// A string's double is the C locale's reading of the same bytes.
#include "sdk/apple/foundation/PlistValue.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void convertEveryWay(const PlistValue& value)
{
    value.intValue();
    value.unsignedIntValue();
    value.integerValue();
    value.longLongValue();
    value.unsignedLongLongValue();
    value.doubleValue();
    value.floatValue();
    value.boolValue();
    value.objCType();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const PlistValue string(text);
    convertEveryWay(string);
    const double read = string.doubleValue();
    const double expected = std::strtod(text.c_str(), nullptr);
    if (std::memcmp(&read, &expected, sizeof read) != 0)
        __builtin_trap();
    if (size >= 8) {
        double real = 0;
        long long integer = 0;
        std::memcpy(&real, bytes, 8);
        std::memcpy(&integer, bytes, 8);
        convertEveryWay(PlistValue(real));
        convertEveryWay(PlistValue(static_cast<float>(real)));
        convertEveryWay(PlistValue(integer));
        convertEveryWay(PlistValue(static_cast<unsigned long long>(integer)));
        for (char type : {'c', 'C', 's', 'S', 'i', 'I', 'l', 'L', 'q', 'Q', 'f', 'd', '?'})
            convertEveryWay(PlistValue::numberWithType(type, integer));
        if (!(PlistValue(integer) == PlistValue(integer)))
            __builtin_trap();
    }
    return 0;
}
