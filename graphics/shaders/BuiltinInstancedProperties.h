#pragma once
// The engine-supplied per-instance properties that instancing buffers can
// declare, and the names instanced and indirect draws set.

#include <cstdint>

#include "graphics/shaders/FastPropertyName.h"

constexpr int32_t kBuiltinInstancedPropertyCount = 18;

struct BuiltinInstancedProperty
{
    FastPropertyName baseName;
    // How shaders declare it inside instancing buffers.
    FastPropertyName arrayName;
    // Low byte: the float count; bit 8 on the sprite, spherical-harmonics and occlusion records.
    uint16_t valueDescription;
    // The consecutive properties, from this one, that may be written as one
    // block; 0 when this record does not head a group.
    uint8_t groupSize;
    const char* shaderType;

    int32_t FloatCount() const { return valueDescription & 0xFF; }
};

// Indexed by the builtin's number; names resolved on first use.
const BuiltinInstancedProperty* GetBuiltinInstancedProperties();

// The chunk offset of an instanced draw.
extern FastPropertyName g_BaseInstanceIDName;
// The argument buffer of an indirect draw, and the index of the command drawn.
extern FastPropertyName g_IndirectDrawArgsName;
extern FastPropertyName g_BaseCommandIDName;
