/*
 * Hashes a name's bytes with XXH3-128 and copies the result into a Hash128 or, byte for byte, a
 * GUID, so equal names give equal identities.
 */
#include "tools/vistrel-pack/NameHashes.h"

#include <xxhash.h>

#include <cstring>

#include "core/utilities/GUID.h"
#include "core/utilities/Hash128.h"

Hash128 HashOfName(const std::string& name)
{
    const XXH128_hash_t hash = XXH3_128bits(name.data(), name.size());
    Hash128 out;
    out.u64[0] = hash.low64;
    out.u64[1] = hash.high64;
    return out;
}

GUID GUIDOfName(const std::string& name)
{
    const Hash128 hash = HashOfName(name);
    GUID guid;
    std::memcpy(guid.data, hash.bytes, sizeof(guid.data));
    return guid;
}
