// A preferences file from outside loaded as user defaults, its values read
// back through every typed getter.
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/apple/foundation/fuzz/InMemoryFile.h"
#include "sdk/apple/foundation/fuzz/QuietLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InMemoryFile file(bytes, size);
    if (!file.ok())
        return 0;
    const std::string path = file.path();
    PlistValue stored = PlistValue::dictionaryWithContentsOfFile(path);
    NSUserDefaults defaults(path);
    for (const std::string& key : stored.allKeys()) {
        defaults.integerForKey(key);
        defaults.stringForKey(key);
        defaults.objectForKey(key);
    }
    defaults.integerForKey("");
    return 0;
}
