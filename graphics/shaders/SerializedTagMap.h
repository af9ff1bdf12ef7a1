#pragma once

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "files/serialization/SerializeTraits.h"

// Subshader or pass tags as (name id, value id) pairs of the shader tag
// registry, sorted by name id; stored as a map of tag name to tag value.
struct SerializedTagMap
{
    DECLARE_SERIALIZE(SerializedTagMap)

    // Inserts in sorted position, or overwrites the value of a present name.
    void Set(int32_t nameId, int32_t valueId);

    dynamic_array<std::pair<int32_t, int32_t>> tags;
};
