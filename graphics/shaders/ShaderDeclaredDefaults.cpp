#include "graphics/shaders/ShaderDeclaredDefaults.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The sheet type a declared type fills; -1 for types that add nothing.
int32_t SheetTypeOf(int32_t declaredType)
{
    switch (declaredType)
    {
    case kDeclaredColor:
    case kDeclaredVector:
        return kShaderPropertyVector;
    case kDeclaredFloat:
    case kDeclaredRange:
        return kShaderPropertyFloat;
    case kDeclaredTexture:
        return kShaderPropertyTexture;
    case kDeclaredInt:
        return kShaderPropertyInt;
    default:
        return -1;
    }
}

uint32_t ColorFlagOf(const SerializedProperty& property)
{
    const bool gamma = (property.m_Flags & kGammaFlag) != 0;
    switch (property.m_Type)
    {
    case kDeclaredColor:
        return ColorFlag((property.m_Flags & kNotColorFlag) == 0 || gamma);
    case kDeclaredVector:
    case kDeclaredFloat:
    case kDeclaredRange:
        return ColorFlag(gamma);
    default:
        return 0;
    }
}

// One property of the sheet. Setting a name again writes over its value and
// only ever adds the colour mark, so the last declaration's value under every
// declaration's mark is what setting them in turn leaves.
struct DeclaredProperty
{
    FastPropertyName name;
    int32_t sheetType;
    const SerializedProperty* last;
    // Where the last declaration stands in the declared list.
    size_t lastAt;
    uint32_t colorFlags;
};

// A texture added with a companion that is also a declared vector.
struct SharedCompanions
{
    size_t entry;
    TextureNameSet names;
    DeclaredTextureDefault texture;
};
} // namespace

// Each property is set once, where its name is first declared, and added
// without a search of the sheet: a search per declaration made a stored list
// of many properties (or one name declared again and again) take minutes.
void BuildDeclaredDefaultSheet(const dynamic_array<SerializedProperty>& declared, ShaderPropertySheet& sheet)
{
    std::vector<DeclaredProperty> properties;
    std::unordered_map<uint64_t, size_t> byKey;
    for (size_t i = 0; i < declared.size(); ++i)
    {
        const SerializedProperty& property = declared[i];
        const int32_t sheetType = SheetTypeOf(property.m_Type);
        if (sheetType < 0)
            continue;
        const FastPropertyName name(property.m_Name.c_str());
        const uint64_t key = uint64_t(uint32_t(name.index)) << 32 | uint32_t(sheetType);
        const auto [at, added] = byKey.try_emplace(key, properties.size());
        if (added)
            properties.push_back({name, sheetType, &property, i, 0});
        DeclaredProperty& entry = properties[at->second];
        entry.last = &property;
        entry.lastAt = i;
        entry.colorFlags |= ColorFlagOf(property);
    }
    // Grown once: the sheet grows its values to the exact size each time. Every
    // property takes at least 4 bytes, which bounds the count the sheet can hold.
    size_t count = 0, bytes = 0;
    for (const DeclaredProperty& entry : properties)
    {
        const bool texture = entry.sheetType == kShaderPropertyTexture;
        count += texture ? 4 : 1;
        bytes += size_t(GetShaderPropertyElementSize(entry.sheetType)) + (texture ? 3 * 16 : 0);
    }
    const size_t mostBytes = ShaderPropertySheet::kMaxValueBytes;
    sheet.Reserve(sheet.GetPropertyCount() + std::min(count, mostBytes / 4));
    sheet.ReserveValueBytes(std::min(sheet.GetValueDataSize() + bytes, mostBytes));
    // A sheet that holds names already is searched; so are vectors a texture
    // added as its companions, and a texture's companions named as declared vectors.
    const uint32_t append = sheet.GetPropertyCount() == 0 ? uint32_t(kShaderPropertyAppendWithoutLookup) : 0u;
    std::unordered_set<int32_t> companions;
    std::unordered_map<int32_t, size_t> vectors;
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].sheetType == kShaderPropertyVector)
            vectors.emplace(properties[i].name.index, i);
    std::vector<SharedCompanions> shared;
    for (size_t i = 0; i < properties.size(); ++i)
    {
        const DeclaredProperty& entry = properties[i];
        const SerializedProperty& property = *entry.last;
        switch (entry.sheetType)
        {
        case kShaderPropertyVector:
            sheet.SetVector(entry.name, property.m_DefValue, entry.colorFlags | (companions.count(entry.name.index) != 0 ? 0u : append));
            break;
        case kShaderPropertyFloat:
            sheet.SetFloat(entry.name, entry.colorFlags | append, property.m_DefValue[0]);
            break;
        case kShaderPropertyTexture:
        {
            TextureNameSet names{entry.name, FastPropertyName{}, FastPropertyName{}, FastPropertyName{}};
            // No default name leaves the default texture unnamed.
            DeclaredTextureDefault texture{property.m_DefTexture.m_TexDim, FastPropertyName{}};
            if (!property.m_DefTexture.m_DefaultName.empty())
                texture.defaultTextureName = FastPropertyName(property.m_DefTexture.m_DefaultName.c_str());
            // Companion names are kept for good once formed: only for a texture there is room for, as adding it forms them.
            const bool fits = sheet.GetValueDataSize() + size_t(GetShaderPropertyElementSize(kShaderPropertyTexture)) <= mostBytes;
            uint32_t flags = append;
            if (append != 0 && fits)
            {
                ShaderPropertySheet::FormCompanionNames(names);
                if (vectors.count(names.scaleOffsetName.index) == 0 && vectors.count(names.texelSizeName.index) == 0 &&
                    vectors.count(names.hdrDecodeName.index) == 0)
                    flags |= kShaderPropertyCompanionsAbsent;
            }
            const bool addedTexture = sheet.AddTextureWithDefaults(names, &texture, flags) >= 0;
            bool sharesCompanion = false;
            for (FastPropertyName companion : {names.scaleOffsetName, names.texelSizeName, names.hdrDecodeName})
            {
                companions.insert(companion.index);
                sharesCompanion = sharesCompanion || vectors.count(companion.index) != 0;
            }
            if (addedTexture && sharesCompanion)
                shared.push_back({i, names, texture});
            break;
        }
        case kShaderPropertyInt:
        {
            // The stored float's bits, unconverted.
            int32_t bits = 0;
            std::memcpy(&bits, &property.m_DefValue[0], sizeof(bits));
            sheet.SetInt(entry.name, bits, append);
            break;
        }
        default:
            break;
        }
    }
    // Set in turn, a companion that is also a declared vector ends with whichever
    // was declared last: the vector's value or the texture's neutral one.
    for (SharedCompanions& texture : shared)
    {
        const size_t textureLastAt = properties[texture.entry].lastAt;
        bool neutral = false;
        for (FastPropertyName companion : {texture.names.scaleOffsetName, texture.names.texelSizeName, texture.names.hdrDecodeName})
        {
            const auto vector = vectors.find(companion.index);
            // A vector first declared before the texture was written over by it already.
            neutral = neutral || (vector != vectors.end() && vector->second > texture.entry && properties[vector->second].lastAt < textureLastAt);
        }
        if (neutral)
            sheet.AddTextureWithDefaults(texture.names, &texture.texture);
        for (FastPropertyName companion : {texture.names.scaleOffsetName, texture.names.texelSizeName, texture.names.hdrDecodeName})
        {
            const auto vector = vectors.find(companion.index);
            if (vector == vectors.end())
                continue;
            const DeclaredProperty& entry = properties[vector->second];
            if (entry.lastAt > textureLastAt)
                sheet.SetVector(entry.name, entry.last->m_DefValue, entry.colorFlags);
        }
    }
}
