#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/cache/CacheEntryInfo.h"

// Reads a fuzzed entry information record. A record that is accepted must be
// the one its own contents write back, byte for byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CacheEntryInfo info;
    if (!ParseCacheEntryInfo(data, size, info))
        return 0;
    std::vector<uint8_t> written;
    SerializeCacheEntryInfo(info, written);
    if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
