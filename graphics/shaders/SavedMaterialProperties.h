#pragma once

#include <cstdint>
#include <map>

#include "core/math/ColorRGBA.h"
#include "core/math/Vector3f.h"
#include "files/serialization/SerializeTraits.h"
#include "graphics/shaders/FastPropertyName.h"

class ShaderPropertySheet;

// The saved state of one texture property.
struct ZerozaTexEnv
{
    DECLARE_SERIALIZE(ZerozaTexEnv)

    Vector2f m_Scale{1.0f, 1.0f};
    Vector2f m_Offset{0.0f, 0.0f};
    // Instance id of the texture; 0 = none.
    int32_t m_Texture = 0;
};

// The property values a material's author set, by name. Values for names the
// current shader does not declare are kept; colours and colour floats stay in
// gamma space (only the built sheet is linear). Maps are ordered by name index.
class ZerozaPropertySheet
{
public:
    DECLARE_SERIALIZE(ZerozaPropertySheet)

    // Writes every saved value the sheet holds with the same type.
    void ApplyTo(ShaderPropertySheet& sheet) const;
    // Saves every property of the shader's default sheet that is missing here;
    // true when anything was added.
    bool AddMissingFromDefaults(const ShaderPropertySheet& defaults);
    // Adds the entries of `other` whose names are missing here, map by map.
    void AddMissingFrom(const ZerozaPropertySheet& other);

    std::map<FastPropertyName, ZerozaTexEnv> m_TexEnvs;
    std::map<FastPropertyName, float> m_Floats;
    std::map<FastPropertyName, int32_t> m_Ints;
    std::map<FastPropertyName, ColorRGBA> m_Colors;
};
