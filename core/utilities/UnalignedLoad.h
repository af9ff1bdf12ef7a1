#pragma once

#include <cstdint>
#include <cstring>

// Reads little-endian words at any address, as the published hash functions do.
inline uint64_t LoadUnaligned64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

inline uint32_t LoadUnaligned32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}
