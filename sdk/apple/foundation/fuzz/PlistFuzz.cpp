// Property-list files from outside (Settings bundles, Info.plist): read, and
// write back what was read. A list written is read back as it was: a write
// that reports success must not lose or change a value.
#include <cmath>
#include <cstddef>

#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/foundation/fuzz/InMemoryFile.h"
#include "sdk/apple/foundation/fuzz/QuietLog.h"

namespace {
// As operator==, but in order and with a NaN the same as a NaN: both survive a
// write unchanged.
bool Same(const PlistValue& a, const PlistValue& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case PlistValue::Kind::Number:
        return (std::isnan(a.doubleValue()) && std::isnan(b.doubleValue())) || a == b;
    case PlistValue::Kind::Array:
        if (a.count() != b.count())
            return false;
        for (std::size_t i = 0; i < a.count(); ++i)
            if (!Same(a.objectAtIndex(i), b.objectAtIndex(i)))
                return false;
        return true;
    case PlistValue::Kind::Dictionary: {
        const PlistValue::Dictionary& x = a.dictionaryValue();
        const PlistValue::Dictionary& y = b.dictionaryValue();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].first != y[i].first || !Same(x[i].second, y[i].second))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InMemoryFile file(bytes, size);
    if (!file.ok())
        return 0;
    const PlistValue dictionary = PlistValue::dictionaryWithContentsOfFile(file.path());
    if (dictionary.isDictionary()) {
        if (ftruncate(file.fd(), 0) != 0)
            return 0;
        if (dictionary.writeToFile(file.path(), false) && !Same(PlistValue::dictionaryWithContentsOfFile(file.path()), dictionary))
            __builtin_trap();
    }
    return 0;
}
