#include "graphics/shaders/ShaderDeclaredDefaults.h"

#include <cstring>

#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"

namespace
{
enum DeclaredType : int32_t
{
    kDeclaredColor = 0,
    kDeclaredVector = 1,
    kDeclaredFloat = 2,
    kDeclaredRange = 3,
    kDeclaredTexture = 4,
    kDeclaredInt = 5,
};
constexpr uint32_t kNotColorFlag = 0x10;
constexpr uint32_t kGammaFlag = 0x20;

uint32_t ColorFlag(bool convert)
{
    return convert ? static_cast<uint32_t>(kShaderPropertyColor) : 0u;
}
} // namespace

void BuildDeclaredDefaultSheet(const dynamic_array<SerializedProperty>& declared, ShaderPropertySheet& sheet)
{
    for (const SerializedProperty& property : declared)
    {
        const FastPropertyName name(property.m_Name.c_str());
        const bool gamma = (property.m_Flags & kGammaFlag) != 0;
        switch (property.m_Type)
        {
        case kDeclaredColor:
            sheet.SetVector(name, property.m_DefValue, ColorFlag((property.m_Flags & kNotColorFlag) == 0 || gamma));
            break;
        case kDeclaredVector:
            sheet.SetVector(name, property.m_DefValue, ColorFlag(gamma));
            break;
        case kDeclaredFloat:
        case kDeclaredRange:
            sheet.SetFloat(name, ColorFlag(gamma), property.m_DefValue[0]);
            break;
        case kDeclaredTexture:
        {
            TextureNameSet names{name, FastPropertyName{}, FastPropertyName{}, FastPropertyName{}};
            // No default name leaves the default texture unnamed.
            DeclaredTextureDefault texture{property.m_DefTexture.m_TexDim, FastPropertyName{}};
            if (!property.m_DefTexture.m_DefaultName.empty())
                texture.defaultTextureName = FastPropertyName(property.m_DefTexture.m_DefaultName.c_str());
            sheet.AddTextureWithDefaults(names, &texture);
            break;
        }
        case kDeclaredInt:
        {
            // The stored float's bits, unconverted.
            int32_t bits = 0;
            std::memcpy(&bits, &property.m_DefValue[0], sizeof(bits));
            sheet.SetInt(name, bits, 0);
            break;
        }
        default:
            break;
        }
    }
}
