#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// Indexed by a float's exponent byte: low 16 bits the half pattern of the smallest magnitude
// with that exponent shifted left by one (one extra bit for rounding), bits 16-20 the right
// shift for the 23-bit mantissa.
extern const std::array<uint32_t, 256> FloatToHalfTable;

inline uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    const uint32_t entry = FloatToHalfTable[exponent];
    const uint32_t m = entry | (mantissa >> (entry >> 16));
    if (exponent == 0xFFu && mantissa != 0)
        return static_cast<uint16_t>(sign | ((m >> 1) & 0x7FFFu) | 0x100u);
    // Rounds the kept extra bit half up.
    return static_cast<uint16_t>(sign | (((m & 0xFFFFu) + 1u) >> 1));
}
