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

// Exact: signed zeros, subnormals, infinities and NaN payloads keep their values.
inline float HalfToFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1Fu)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // Subnormal half: shift the leading one up to the implicit bit.
        uint32_t e = 113;
        while ((mantissa & 0x400u) == 0)
        {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
