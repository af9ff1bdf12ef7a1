#pragma once

#include <cstdint>
#include <vector>

#include "graphics/shaders/LocalKeywordState.h"

// The set bits of a local keyword state, ascending.
inline std::vector<uint16_t> SetBits(const LocalKeywordState& state)
{
    std::vector<uint16_t> bits;
    LocalKeywordState::BitIterator it(state);
    for (uint16_t i = it.Next(); i != kInvalidLocalKeyword; i = it.Next())
        bits.push_back(i);
    return bits;
}
