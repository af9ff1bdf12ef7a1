#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/strings/String.h"

// A 128-bit content hash: 16 bytes, also seen as two 64-bit halves. Its text
// form is 32 lower-case hexadecimal digits, the bytes in memory order.
struct Hash128
{
    union
    {
        uint8_t bytes[16];
        uint64_t u64[2];
    };

    Hash128() : u64{ 0, 0 } {}
    bool operator==(const Hash128& other) const { return u64[0] == other.u64[0] && u64[1] == other.u64[1]; }
};

void Reset(Hash128& hash);
// For hash tables: the XOR of the two halves.
uint64_t HashOfHash128(const Hash128& hash);
// Copies min(count, 16) bytes and zero-fills the rest.
void Hash128FromBytes(Hash128& hash, const void* bytes, size_t count);
core::string Hash128ToString(const Hash128& hash, MemLabelId label = MemLabelIdentifier::String);
// Never fails: invalid digits count as 0, an odd last digit and digits past the 32nd are ignored.
Hash128 StringToHash128(core::string_ref text);
