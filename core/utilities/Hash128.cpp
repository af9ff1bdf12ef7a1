/*
 * Builds 128-bit hashes from raw bytes or hexadecimal text, and turns them back into text or a
 * 64-bit table hash.
 */
#include "core/utilities/Hash128.h"

#include <cstring>

#include "core/strings/StringUtilities.h"

namespace
{
    uint8_t HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    }
}

void Reset(Hash128& hash)
{
    hash.u64[0] = 0;
    hash.u64[1] = 0;
}

uint64_t HashOfHash128(const Hash128& hash)
{
    // Equal halves cancel out, so every such value hashes to 0.
    return hash.u64[0] ^ hash.u64[1];
}

void Hash128FromBytes(Hash128& hash, const void* bytes, size_t count)
{
    // Clearing first supplies the zero tail: a count of 3 leaves bytes 3 to 15 at 0.
    Reset(hash);
    std::memcpy(hash.bytes, bytes, count < 16 ? count : 16);
}

core::string Hash128ToString(const Hash128& hash, MemLabelId label)
{
    char text[32];
    BytesToHex(hash.bytes, 16, text);
    return core::string(text, sizeof(text), label);
}

Hash128 StringToHash128(core::string_ref text)
{
    Hash128 hash;
    // Halving rounds down: 7 characters give 3 bytes, and 40 would give 20 but stop at 16.
    const size_t count = text.size() / 2 < 16 ? text.size() / 2 : 16;
    for (size_t i = 0; i < count; ++i)
        hash.bytes[i] = static_cast<uint8_t>(16 * HexValue(text[2 * i]) + HexValue(text[2 * i + 1]));
    return hash;
}
