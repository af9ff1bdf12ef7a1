#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/AlignedVector.h"

// The default texture of a texture property.
struct SerializedTextureProperty
{
    DECLARE_SERIALIZE(SerializedTextureProperty)

    core::string m_DefaultName;
    int32_t m_TexDim = 1;
};

// One property a material of the shader can set, with its default value.
struct SerializedProperty
{
    DECLARE_SERIALIZE(SerializedProperty)

    core::string m_Name;
    core::string m_Description;
    AlignedVector<core::string> m_Attributes;
    // 0 colour, 1 vector, 2 float, 3 range, 4 texture, 5 int (the bits of m_DefValue[0]).
    int32_t m_Type = 0;
    uint32_t m_Flags = 0;
    float m_DefValue[4] = {0, 0, 0, 0};
    SerializedTextureProperty m_DefTexture;
};

// The property list of a shader's parsed form, in stored order.
struct SerializedProperties
{
    DECLARE_SERIALIZE(SerializedProperties)

    AlignedVector<SerializedProperty> m_Props;
};
