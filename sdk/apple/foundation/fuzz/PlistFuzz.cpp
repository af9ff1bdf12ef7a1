// Property-list files from outside (Settings bundles, Info.plist): read, and
// write back what was read. A list written is read back as it was: a write
// that reports success must not lose or change a value.
#include <cstddef>

#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/foundation/fuzz/InMemoryFile.h"
#include "sdk/apple/foundation/fuzz/QuietLog.h"
#include "sdk/apple/foundation/fuzz/SameValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InMemoryFile file(bytes, size);
    if (!file.ok())
        return 0;
    const PlistValue dictionary = PlistValue::dictionaryWithContentsOfFile(file.path());
    if (dictionary.isDictionary()) {
        if (ftruncate(file.fd(), 0) != 0)
            return 0;
        if (dictionary.writeToFile(file.path(), false) && !SameValue(PlistValue::dictionaryWithContentsOfFile(file.path()), dictionary, true))
            __builtin_trap();
    }
    return 0;
}
