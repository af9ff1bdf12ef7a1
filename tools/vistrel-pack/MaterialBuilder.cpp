/*
 * Fills an engine material from its description, checking each value against what the shader
 * declares. `FillMaterial` attaches the shader and its defaults, then looks up every described
 * property with `FindDeclared` and passes it to `SetValue`, which uses `KindOf` to reject a value
 * of the wrong shape before storing it. Keywords come last. The first problem ends the work with a
 * message that starts with its place in the description.
 */
#include "tools/vistrel-pack/MaterialBuilder.h"

#include "core/math/ColorRGBA.h"
#include "core/math/Vector3f.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/Shader.h"
#include "graphics/textures/Texture.h"
#include "tools/vistrel-pack/SceneDescription.h"

namespace
{
    // Matches the exact name, case included, and gives null when the shader declares no such
    // property.
    const SerializedProperty* FindDeclared(const Shader& shader, const std::string& name)
    {
        for (const SerializedProperty& property : shader.GetPropertyInfo())
        {
            if (name == property.m_Name.c_str())
                return &property;
        }
        return nullptr;
    }

    // The kind of value each declared type takes, and its name for messages.
    MaterialValue::Kind KindOf(int32_t type, const char*& expected)
    {
        switch (type)
        {
            case ShaderPropertyDescription::kColor:
            case ShaderPropertyDescription::kVector:
                expected = "4 numbers";
                return MaterialValue::kFour;
            case ShaderPropertyDescription::kTexture:
                expected = "{ \"texture\", \"scale\", \"offset\" }";
                return MaterialValue::kTexture;
            // Integers land here with the other plain numbers; `SetValue` adds the check for a
            // whole value.
            default:
                expected = "a number";
                return MaterialValue::kNumber;
        }
    }

    bool SetValue(Material& material, const SerializedProperty& declared, const MaterialValue& value, const TextureFinder& findTexture,
                  const std::string& place, std::string& error)
    {
        const FastPropertyName name(declared.m_Name.c_str());
        const char* expected = "";
        // Checked first, so that each case below reads only the fields its kind fills. A single
        // number given for a colour stops here with "takes 4 numbers".
        if (KindOf(declared.m_Type, expected) != value.kind)
        {
            error = place + ": the shader's property takes " + expected;
            return false;
        }
        switch (declared.m_Type)
        {
            // The stored form keeps vectors with the colours.
            case ShaderPropertyDescription::kColor:
            case ShaderPropertyDescription::kVector:
                material.SetColor(name, ColorRGBA(value.numbers[0], value.numbers[1], value.numbers[2], value.numbers[3]));
                return true;
            case ShaderPropertyDescription::kInt:
                // The cast below would silently drop a fraction, turning 2.5 into 2, so the value
                // is tested before it.
                if (!IsWholeInt32(value.number))
                {
                    error = place + ": expected a whole number that fits 32 bits";
                    return false;
                }
                material.SetInt(name, static_cast<int32_t>(value.number));
                return true;
            case ShaderPropertyDescription::kTexture:
            {
                // An empty name means no texture: null is stored, and the scale and offset still
                // apply. Only a name that is given but not found is an error.
                Texture* texture = value.texture.empty() ? nullptr : findTexture(value.texture);
                if (texture == nullptr && !value.texture.empty())
                {
                    error = place + ".texture: no texture is named '" + value.texture + "'";
                    return false;
                }
                material.SetTexture(name, texture);
                material.SetTextureScaleAndOffset(name, Vector2f(value.scale[0], value.scale[1]), Vector2f(value.offset[0], value.offset[1]));
                return true;
            }
            default:
                material.SetFloat(name, value.numbers[0]);
                return true;
        }
    }
}

// On false the material may be half filled, with its name, shader and earlier properties already
// set, so the caller should not use it.
bool FillMaterial(Material& material, const MaterialDescription& described, Shader& shader, const TextureFinder& findTexture, std::string& error)
{
    material.SetName(described.name.c_str());
    // Must come before the defaults are filled in, as they are the ones this shader declares.
    material.SetShader(&shader);
    // The packed shader has no runtime form: its declared defaults fill the saved values.
    material.EnsureSavedPropertiesComplete();
    // A property the description leaves out keeps the default set above.
    for (const auto& [name, value] : described.properties)
    {
        const std::string place = described.place + ".properties." + name;
        const SerializedProperty* declared = FindDeclared(shader, name);
        if (declared == nullptr)
        {
            error = place + ": the shader '" + described.shader + "' has no such property";
            return false;
        }
        if (!SetValue(material, *declared, value, findTexture, place, error))
            return false;
    }
    for (size_t i = 0; i < described.keywords.size(); ++i)
    {
        const std::string& keyword = described.keywords[i];
        // Looked up before enabling, so a misspelt keyword is reported with its index: the third
        // one fails at `.keywords[2]`.
        if (shader.GetKeywordSpace().FindKeyword(core::string_ref(keyword.c_str())) == kInvalidLocalKeyword)
        {
            error = described.place + ".keywords[" + std::to_string(i) + "]: the shader '" + described.shader + "' has no keyword '" + keyword + "'";
            return false;
        }
        material.EnableKeyword(core::string_ref(keyword.c_str()));
    }
    return true;
}
