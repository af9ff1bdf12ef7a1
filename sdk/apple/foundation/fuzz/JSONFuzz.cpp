// JSON messages from the host: parse, and write back what parsed.
#include "sdk/apple/foundation/NSJSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    NSErrorPtr error;
    const PlistValue object = NSJSONSerialization::JSONObjectWithData(NSData(bytes, bytes + size), 0, &error);
    if (!error)
        NSJSONSerialization::dataWithJSONObject(object, NSJSONWritingPrettyPrinted, &error);
    return 0;
}
