// JSON messages from the host: parse, and write back what parsed. What is
// written reads back as the same value.
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/fuzz/SameValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    NSErrorPtr error;
    const PlistValue object = NSJSONSerialization::JSONObjectWithData(NSData(bytes, bytes + size), 0, &error);
    if (error)
        return 0;
    const NSData written = NSJSONSerialization::dataWithJSONObject(object, NSJSONWritingPrettyPrinted, &error);
    if (error)
        return 0;
    const PlistValue again = NSJSONSerialization::JSONObjectWithData(written, 0, &error);
    if (error || !SameValue(object, again, true))
        __builtin_trap();
    return 0;
}
