#pragma once

#include <cstdint>
#include <cstring>

// A level's fade setting is a float whose negative-zero-based bit patterns
// tag the fade kinds that carry no distance.
namespace LODFadeTags
{
    constexpr uint32_t kFadeByRange = 0x80000000u;
    constexpr uint32_t kAnimated = 0x80000001u;
    // Animated, and the level before it is animated too.
    constexpr uint32_t kAnimatedAfterAnimated = 0x80000003u;

    inline uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    inline float FromBits(uint32_t bits)
    {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    inline bool IsAnimated(float value)
    {
        const uint32_t bits = Bits(value);
        return bits == kAnimated || bits == kAnimatedAfterAnimated;
    }
}
