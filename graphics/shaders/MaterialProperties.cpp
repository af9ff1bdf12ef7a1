// Reading and writing a material's property values: each write updates the
// saved entry of that name (when the shader declared it, or made while the
// error shader stands in for a shader not loaded) and the built sheet.
#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/MaterialBuiltData.h"
#include "graphics/shaders/SerializedProperties.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"
#include "objects/types/ObjectLog.h"

namespace
{
// Article and kind, as the missing-property messages name them.
constexpr const char* kFloatKind = "a float or range";
constexpr const char* kIntKind = "an int";
constexpr const char* kColorKind = "a color";
constexpr const char* kMatrixKind = "a matrix";
constexpr const char* kTextureKind = "a texture";

// The flags whose lookup is cached by GetFirstPropertyNameIdByAttribute, each in a field of its
// own.
constexpr uint32_t kCachedAttributeFlags[] = {128, 256};

// The saved entry of that name; made when `make` is set and there is none.
template<class Map>
typename Map::mapped_type* SavedEntry(Map& map, FastPropertyName name, bool make)
{
    // Looked up with find first, because map[name] would insert an entry even when make is false.
    auto found = map.find(name);
    if (found != map.end())
        return &found->second;
    return make ? &map[name] : nullptr;
}

// Called after the build: a build for a shader loaded since the last one adds
// the saved entries a write must update.
template<class Map, class Value>
void UpdateSaved(Map& map, FastPropertyName name, const Value& value, bool make)
{
    if (auto* entry = SavedEntry(map, name, make))
        *entry = value;
}

// Just the texture's own name is filled in; the other three slots keep default names.
TextureNameSet NamesOf(FastPropertyName name)
{
    return TextureNameSet{name, FastPropertyName(), FastPropertyName(), FastPropertyName()};
}

int32_t InstanceIdOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Returned by address from GetMatrix for a missing property, so it must live as long as the
// program.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

// The common start of the value setters. The build comes before the unsharing, since it may change
// the block, and the reference returned is to this material's writable sheet. Use it at once: a
// later build or unshare may put another block in its place.
ShaderPropertySheet& Material::BeginPropertyWrite(bool textureWrite)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    SharedMaterialData& data = WritableSharedData();
    (textureWrite ? m_TexturesChanged : m_ValuesChanged) = true;
    return data.properties;
}

// The pattern of the scalar setters: write the sheet, update the saved entry, then let
// UpdateStateDirtyForProperty judge whether the pass state depends on the name. BeginPropertyWrite
// must come first, as its build can add the saved entry that UpdateSaved looks for.
void Material::SetFloat(FastPropertyName name, float value)
{
    BeginPropertyWrite(false).SetFloat(name, 0, value);
    UpdateSaved(m_SavedProperties.m_Floats, name, value, WritesMakeSavedEntries());
    UpdateStateDirtyForProperty(name);
}

void Material::SetInt(FastPropertyName name, int32_t value)
{
    BeginPropertyWrite(false).SetInt(name, value, 0);
    UpdateSaved(m_SavedProperties.m_Ints, name, value, WritesMakeSavedEntries());
    UpdateStateDirtyForProperty(name);
}

void Material::SetColor(FastPropertyName name, const ColorRGBA& value)
{
    // Passes the address of r as the start of four floats, so the colour is stored as a vector
    // property; GetColor reads it back under that type.
    BeginPropertyWrite(false).SetVector(name, &value.r, 0);
    UpdateSaved(m_SavedProperties.m_Colors, name, value, WritesMakeSavedEntries());
    UpdateStateDirtyForProperty(name);
}

void Material::SetVector(FastPropertyName name, const Vector4f& value)
{
    BeginPropertyWrite(false).SetVector(name, &value.x, 0);
    UpdateStateDirtyForProperty(name);
}

// Goes to the sheet alone; no entry of m_SavedProperties is updated, unlike in SetFloat, SetInt
// and SetColor.
void Material::SetMatrix(FastPropertyName name, const Matrix4x4f& value)
{
    BeginPropertyWrite(false).SetMatrix(name, value, 0);
    UpdateStateDirtyForProperty(name);
}

// Arrays likewise live in the sheet only. The element type is given by the constant, and count is
// in elements of that type, not in floats.
void Material::SetFloatArray(FastPropertyName name, const float* values, int32_t count)
{
    BeginPropertyWrite(false).SetArray(name, kShaderPropertyFloat, values, count, 0);
    UpdateStateDirtyForProperty(name);
}

void Material::SetVectorArray(FastPropertyName name, const Vector4f* values, int32_t count)
{
    BeginPropertyWrite(false).SetArray(name, kShaderPropertyVector, values, count, 0);
    UpdateStateDirtyForProperty(name);
}

void Material::SetMatrixArray(FastPropertyName name, const Matrix4x4f* values, int32_t count)
{
    BeginPropertyWrite(false).SetArray(name, kShaderPropertyMatrix, values, count, 0);
    UpdateStateDirtyForProperty(name);
}

// Returns the sheet to write, or null when the shader is not loaded or has no runtime form. The
// saved entry gets the texture's instance id in both cases, if there is an entry or one may be
// made.
ShaderPropertySheet* Material::BeginTextureWrite(FastPropertyName name, int32_t textureId)
{
    // Without a shader of its own the material only records the texture.
    const Shader* shader = GetShaderIfLoaded();
    // BeginPropertyWrite runs before the saved entry is looked up, because its build may add that
    // entry. Without a sheet, m_TexturesChanged is not set either.
    ShaderPropertySheet* sheet = shader != nullptr && shader->GetRuntimeShader() != nullptr ? &BeginPropertyWrite(true) : nullptr;
    if (ZerozaTexEnv* saved = SavedEntry(m_SavedProperties.m_TexEnvs, name, WritesMakeSavedEntries()))
        saved->m_Texture = textureId;
    return sheet;
}

// A null texture is saved as id 0, which GetTexture reads as no texture.
void Material::SetTexture(FastPropertyName name, Texture* texture)
{
    if (ShaderPropertySheet* sheet = BeginTextureWrite(name, InstanceIdOf(texture)))
    {
        TextureNameSet names = NamesOf(name);
        sheet->SetTexture(names, texture);
    }
    UpdateStateDirtyForProperty(name);
}

void Material::SetRenderTexture(FastPropertyName name, RenderTexture* texture, int32_t subElement)
{
    if (ShaderPropertySheet* sheet = BeginTextureWrite(name, InstanceIdOf(texture)))
    {
        TextureNameSet names = NamesOf(name);
        sheet->SetRenderTexture(names, texture, subElement);
    }
    UpdateStateDirtyForProperty(name);
}

void Material::SetTextureScaleAndOffset(FastPropertyName name, const Vector2f& scale, const Vector2f& offset)
{
    // Marked as a value change, not a texture change: the texture bound under the name stays the
    // same and only its scale and offset numbers differ.
    ShaderPropertySheet& sheet = BeginPropertyWrite(false);
    if (ZerozaTexEnv* saved = SavedEntry(m_SavedProperties.m_TexEnvs, name, WritesMakeSavedEntries()))
    {
        saved->m_Scale = scale;
        saved->m_Offset = offset;
    }
    TextureNameSet names = NamesOf(name);
    const float scaleValues[2] = {scale.x, scale.y};
    const float offsetValues[2] = {offset.x, offset.y};
    sheet.SetTextureScaleOffset(names, scaleValues, offsetValues);
    UpdateStateDirtyForProperty(name);
}

// Scale and offset are stored together, so the current pair is read first and its offset, in z and
// w, is written back unchanged. For a texture the material lacks, that read gives offset 0, 0 and
// may log the missing property.
void Material::SetTextureScale(FastPropertyName name, const Vector2f& scale)
{
    const Vector4f current = GetTextureScaleAndOffset(name);
    SetTextureScaleAndOffset(name, scale, Vector2f{current.z, current.w});
}

// The mirror of SetTextureScale: the scale in x and y is kept and the offset replaced.
void Material::SetTextureOffset(FastPropertyName name, const Vector2f& offset)
{
    const Vector4f current = GetTextureScaleAndOffset(name);
    SetTextureScaleAndOffset(name, Vector2f{current.x, current.y}, offset);
}

// The common end of both buffer setters. They do not go through BeginPropertyWrite, so the change
// marks are set here.
void Material::FinishBufferWrite(FastPropertyName name)
{
    UnshareMaterialData().hasBufferProperty = 1;
    UpdateStateDirtyForProperty(name);
    SetChangeMarks();
}

// Only the handle is stored in the sheet; no saved entry is made for a buffer.
void Material::SetBuffer(FastPropertyName name, int32_t bufferHandle)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    UnshareMaterialData().properties.SetBuffer(name, bufferHandle, 0);
    FinishBufferWrite(name);
}

void Material::SetConstantBuffer(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    // The sheet checks the device and warns when it cannot bind the range.
    UnshareMaterialData().properties.SetConstantBuffer(name, bufferHandle, offset, size, 0);
    FinishBufferWrite(name);
}

// Reads the shader through GetShaderIfLoaded, so reporting a missing property does not load one;
// the message then shows an empty shader name.
void Material::LogMissingProperty(FastPropertyName name, const char* kind) const
{
    const Shader* shader = GetShaderIfLoaded();
    const std::string message = std::string("Material '") + GetName() + "' with Shader '" + (shader != nullptr ? shader->GetName() : "") +
                                "' doesn't have " + kind + " property '" + name.GetName() + "'";
    LogWithContext(message.c_str(), kLogError, *this);
}

// Builds if needed and returns the property's index in the sheet, or -1. An index of 0 or more
// also proves that m_SharedMaterialData is not null, which the getters rely on when they use it
// unchecked.
int32_t Material::FindReadableProperty(FastPropertyName name, int32_t type, const char* kind)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    const int32_t index = m_SharedMaterialData != nullptr ? m_SharedMaterialData->properties.FindPropertyIndex(name, type) : -1;
    // Silent when the material has no supported shader, where a missing property says nothing
    // about the name asked for.
    if (index < 0 && !HasNoSupportedShader())
        LogMissingProperty(name, kind);
    return index;
}

// A missing property reads as 0, so the result alone cannot tell it from a stored 0; HasProperty
// can.
float Material::GetFloat(FastPropertyName name)
{
    const int32_t index = FindReadableProperty(name, kShaderPropertyFloat, kFloatKind);
    return index >= 0 ? m_SharedMaterialData->properties.GetFloatAt(index) : 0.0f;
}

int32_t Material::GetInt(FastPropertyName name)
{
    const int32_t index = FindReadableProperty(name, kShaderPropertyInt, kIntKind);
    if (index < 0)
        return 0;
    const ShaderPropertySheet& sheet = m_SharedMaterialData->properties;
    int32_t value = 0;
    // Copies the stored bytes as they are. Reading them as a float and converting would give
    // another number, since an int's bits are not a float of the same value.
    std::memcpy(&value, sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index)), sizeof(value));
    return value;
}

ColorRGBA Material::GetColor(FastPropertyName name)
{
    const int32_t index = FindReadableProperty(name, kShaderPropertyVector, kColorKind);
    if (index < 0)
        return ColorRGBA(0, 0, 0, 0);
    const Vector4f value = m_SharedMaterialData->properties.GetVectorAt(index);
    return ColorRGBA(value.x, value.y, value.z, value.w);
}

// The pointer leads into the sheet's value data, not to a copy, so use it before the next write or
// build on this material. A missing property gives the identity matrix.
const float* Material::GetMatrix(FastPropertyName name)
{
    const int32_t index = FindReadableProperty(name, kShaderPropertyMatrix, kMatrixKind);
    if (index < 0)
        return kIdentity;
    const ShaderPropertySheet& sheet = m_SharedMaterialData->properties;
    return reinterpret_cast<const float*>(sheet.GetValueData() + ShaderPropertyDescriptor::Offset(sheet.GetDescriptor(index)));
}

Texture* Material::GetTexture(FastPropertyName name)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    // The saved entry answers, not the sheet: a texture the shader does not declare is not the material's.
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved == m_SavedProperties.m_TexEnvs.end())
    {
        if (!HasNoSupportedShader())
            LogMissingProperty(name, kTextureKind);
        return nullptr;
    }
    // Id 0 is answered without a lookup. An id that does not resolve to a Texture, such as that of
    // a destroyed one, gives null with no message.
    return saved->second.m_Texture != 0 ? dynamic_instanceID_cast<Texture>(saved->second.m_Texture) : nullptr;
}

// Packs scale in x and y and offset in z and w. The sheet is asked first, then the saved entry;
// where neither has the name, scale 1, 1 and offset 0, 0 leave texture coordinates as they are.
Vector4f Material::GetTextureScaleAndOffset(FastPropertyName name)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    if (m_SharedMaterialData != nullptr && m_SharedMaterialData->properties.FindPropertyIndex(name, kShaderPropertyTexture) >= 0)
    {
        const ShaderPropertySheet& sheet = m_SharedMaterialData->properties;
        // The sheet keeps scale and offset as a vector under the texture's name plus "_ST": for
        // "_MainTex" it looks up "_MainTex_ST". A texture without that vector gets the neutral
        // values.
        const std::string companion = std::string(name.GetName()) + "_ST";
        const int32_t index = sheet.FindPropertyIndex(FastPropertyName(companion.c_str()), kShaderPropertyVector);
        return index >= 0 ? sheet.GetVectorAt(index) : Vector4f{1, 1, 0, 0};
    }
    auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
    {
        const ZerozaTexEnv& env = saved->second;
        return Vector4f{env.m_Scale.x, env.m_Scale.y, env.m_Offset.x, env.m_Offset.y};
    }
    if (!HasNoSupportedShader())
        LogMissingProperty(name, kTextureKind);
    return Vector4f{1, 1, 0, 0};
}

// Compares names alone, so a property of any type counts. FindPropertyIndex needs a type, hence
// the walk over the whole sheet; nothing is logged when the name is absent.
bool Material::HasProperty(FastPropertyName name)
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    if (m_SharedMaterialData == nullptr)
        return false;
    const ShaderPropertySheet& sheet = m_SharedMaterialData->properties;
    for (int32_t index = 0; index < sheet.GetPropertyCount(); ++index)
    {
        if (sheet.GetPropertyName(index) == name)
            return true;
    }
    return false;
}

// Finds the first property, in the shader's order, that has at least one bit of flag set, and
// returns its name's index, or -1 when there is none.
int32_t Material::GetFirstPropertyNameIdByAttribute(uint32_t flag)
{
    // Only a request for exactly 128 or 256 has a cache. A combined mask such as 384 matches
    // neither and walks the properties each time.
    int32_t* cache = flag == kCachedAttributeFlags[0] ? &m_Flag128NameCache : flag == kCachedAttributeFlags[1] ? &m_Flag256NameCache : nullptr;
    if (cache != nullptr && *cache != kNameCacheUnset)
        return *cache;
    int32_t found = -1;
    const Shader* shader = GetShaderIfLoaded();
    if (shader != nullptr)
    {
        for (const SerializedProperty& property : shader->GetPropertyInfo())
        {
            if ((property.m_Flags & flag) != 0)
            {
                found = FastPropertyName(property.m_Name.c_str()).index;
                break;
            }
        }
    }
    // Without its shader loaded there is nothing to remember: the next ask looks again.
    if (cache != nullptr && shader != nullptr)
        *cache = found;
    return found;
}

// Lists the saved texture entries, not the sheet's, and appends to out without clearing it. No
// build is made first, so entries a pending build would add are not included.
void Material::GetTexturePropertyNameIDs(dynamic_array<int32_t>& out) const
{
    for (const auto& [name, env] : m_SavedProperties.m_TexEnvs)
        out.push_back(name.index);
}

// Walks the same map in the same order as GetTexturePropertyNameIDs, so with both lists empty
// beforehand and no change in between, entry i of one matches entry i of the other.
void Material::GetTexturePropertyNames(dynamic_array<core::string>& out) const
{
    for (const auto& [name, env] : m_SavedProperties.m_TexEnvs)
        out.push_back(core::string(name.GetName()));
}
