// URLs (deep links, web page URLs of activities) and UUID texts from outside.
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/foundation/NSUUID.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    if (const auto url = NSURL::URLWithString(text)) {
        url->scheme();
        url->isEqual(url.get());
    }
    if (const auto uuid = NSUUID::initWithUUIDString(text)) {
        // A parsed UUID writes back as a text that parses to the same UUID.
        const auto again = NSUUID::initWithUUIDString(uuid->UUIDString());
        if (!again || !again->isEqual(uuid.get()))
            __builtin_trap();
    }
    return 0;
}
