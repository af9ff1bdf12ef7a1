#pragma once

#include <cstdint>

// The published six-step 32-bit integer mix, in unsigned 32-bit arithmetic.
inline uint32_t HashInteger32(uint32_t a)
{
    a = (a + 0x7ED55D16u) + (a << 12);
    a = (a ^ 0xC761C23Cu) ^ (a >> 19);
    a = (a + 0x165667B1u) + (a << 5);
    a = (a + 0xD3A2646Cu) ^ (a << 9);
    a = (a + 0xFD7046C5u) + (a << 3);
    a = (a ^ 0xB55A4F09u) ^ (a >> 16);
    return a;
}

// A hash-table hasher for 64-bit keys: the mix of each half, XORed.
inline uint32_t HashUInt64(uint64_t x)
{
    return HashInteger32(static_cast<uint32_t>(x)) ^ HashInteger32(static_cast<uint32_t>(x >> 32));
}
