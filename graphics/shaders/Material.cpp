// The material object: shader assignment, building the property sheet from the
// shader's defaults and the saved values, copy-on-write of the built layer,
// pass-state refresh and the checksum.
#include "graphics/shaders/Material.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/Crc32.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/MaterialBuiltData.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderDeclaredDefaults.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/Texture.h"
#include "objects/gameobjects/LiveObjects.h"

namespace
{
std::unordered_set<int32_t> NameIndicesOfType(const ShaderPropertySheet& sheet, int32_t type)
{
    std::unordered_set<int32_t> names;
    for (int32_t index = sheet.GetTypeBegin(type); index < sheet.GetTypeEnd(type); ++index)
        names.insert(sheet.GetPropertyName(index).index);
    return names;
}

// Adds the shader's fixed textures the sheet lacks, in one pass: a shader may
// list thousands, and adding each through a search of the sheet took seconds
// for every material. The names the sheet holds afterwards, with their textures,
// in the shader's order; those there is no room for are left out with one error.
// Without a shader of its own the material's sheet takes none of them.
std::vector<std::pair<FastPropertyName, int32_t>> AddFixedTextures(ShaderPropertySheet& sheet, const Shader& shader, bool sheetTakesThem)
{
    const std::map<core::string, int32_t>& fixed = shader.GetNonModifiableTextures();
    std::vector<std::pair<FastPropertyName, int32_t>> held;
    held.reserve(fixed.size());
    if (!sheetTakesThem)
    {
        for (const auto& [text, textureId] : fixed)
            held.emplace_back(FastPropertyName(text.c_str()), textureId);
        return held;
    }
    std::unordered_set<int32_t> textures = NameIndicesOfType(sheet, kShaderPropertyTexture);
    std::vector<FastPropertyName> names;
    names.reserve(fixed.size());
    size_t missing = 0;
    for (const auto& entry : fixed)
    {
        names.emplace_back(entry.first.c_str());
        missing += textures.count(names.back().index) == 0 ? 1 : 0;
    }
    // Room for the missing ones at once: growing by each one copied the sheet each time.
    const size_t mostBytes = ShaderPropertySheet::kMaxValueBytes;
    const size_t eachBytes = size_t(GetShaderPropertyElementSize(kShaderPropertyTexture)) + 3 * sizeof(Vector4f);
    sheet.Reserve(sheet.GetPropertyCount() + std::min(4 * missing, mostBytes / 4));
    sheet.ReserveValueBytes(std::min(sheet.GetValueDataSize() + eachBytes * missing, mostBytes));
    std::unordered_set<int32_t> vectors = NameIndicesOfType(sheet, kShaderPropertyVector);
    size_t leftOut = 0;
    size_t at = 0;
    for (const auto& entry : fixed)
    {
        const FastPropertyName name = names[at++];
        if (textures.count(name.index) == 0)
        {
            if (leftOut != 0)
            {
                ++leftOut;
                continue;
            }
            TextureNameSet set{name, FastPropertyName(), FastPropertyName(), FastPropertyName()};
            ShaderPropertySheet::FormCompanionNames(set);
            const FastPropertyName companions[] = {set.scaleOffsetName, set.texelSizeName, set.hdrDecodeName};
            uint32_t flags = kShaderPropertyAppendWithoutLookup;
            if (std::none_of(std::begin(companions), std::end(companions), [&](FastPropertyName c) { return vectors.count(c.index) != 0; }))
                flags |= kShaderPropertyCompanionsAbsent;
            if (sheet.AddTextureWithDefaults(set, nullptr, flags) < 0)
            {
                ++leftOut;
                continue;
            }
            textures.insert(name.index);
            for (const FastPropertyName companion : companions)
                vectors.insert(companion.index);
        }
        held.emplace_back(name, entry.second);
    }
    if (leftOut != 0)
        LogFormat(kLogError, "Shader '%s': %zu of its fixed textures do not fit into a material's property sheet and are left out.",
                  shader.GetName(), leftOut);
    return held;
}

// Arrays are never saved, so a rebuild takes them from the sheet it replaces;
// a name the new sheet already has keeps the new sheet's value.
void CopyMissingArrays(const ShaderPropertySheet& from, ShaderPropertySheet& to)
{
    for (const int32_t type : {kShaderPropertyFloat, kShaderPropertyVector, kShaderPropertyMatrix})
        for (int32_t index = from.GetTypeBegin(type); index < from.GetTypeEnd(type); ++index)
        {
            const uint32_t descriptor = from.GetDescriptor(index);
            const int32_t count = ShaderPropertyDescriptor::ArraySize(descriptor);
            const FastPropertyName name = from.GetPropertyName(index);
            if (count > 1 && to.FindPropertyIndex(name, type) < 0)
                to.SetArray(name, type, from.GetValueData() + ShaderPropertyDescriptor::Offset(descriptor), count, 0);
        }
}

// Single values and buffer bindings of `from` under names its shader's
// defaults lack: what was written while the material was built for that
// shader, which no saved entry holds. They overwrite `to` as those writes would have.
void CopyWrittenValues(const ShaderPropertySheet& from, const ShaderPropertySheet& fromDefaults, ShaderPropertySheet& to)
{
    for (const int32_t type :
         {kShaderPropertyFloat, kShaderPropertyInt, kShaderPropertyVector, kShaderPropertyMatrix, kShaderPropertyConstantBuffer, kShaderPropertyBuffer})
        for (int32_t index = from.GetTypeBegin(type); index < from.GetTypeEnd(type); ++index)
        {
            const uint32_t descriptor = from.GetDescriptor(index);
            const FastPropertyName name = from.GetPropertyName(index);
            if (ShaderPropertyDescriptor::ArraySize(descriptor) > 1 || fromDefaults.FindPropertyIndex(name, type) >= 0)
                continue;
            // A texture's scale and offset go only where `to` has that texture.
            if ((descriptor & ShaderPropertyDescriptor::kCompanion) != 0 && to.FindPropertyIndex(name, type) < 0)
                continue;
            const uint8_t* value = from.GetValueData() + ShaderPropertyDescriptor::Offset(descriptor);
            if (type == kShaderPropertyFloat)
                to.SetFloat(name, 0, from.GetFloatAt(index));
            else if (type == kShaderPropertyInt)
            {
                int32_t number = 0;
                std::memcpy(&number, value, sizeof(number));
                to.SetInt(name, number, 0);
            }
            else if (type == kShaderPropertyVector)
            {
                const Vector4f vector = from.GetVectorAt(index);
                to.SetVector(name, &vector.x, 0);
            }
            else if (type == kShaderPropertyConstantBuffer)
            {
                int32_t binding[3] = {}; // handle, offset, size
                std::memcpy(binding, value, sizeof(binding));
                to.SetConstantBuffer(name, binding[0], binding[1], binding[2], 0);
            }
            else if (type == kShaderPropertyBuffer)
            {
                int32_t handle = 0;
                std::memcpy(&handle, value, sizeof(handle));
                to.SetBuffer(name, handle, 0);
            }
            else
            {
                Matrix4x4f matrix;
                std::memcpy(matrix.m_Data, value, sizeof(matrix.m_Data));
                to.SetMatrix(name, matrix, 0);
            }
        }
}

// Only what is registered: looking a shader of a bundle not read yet up in its
// file again on every property call or readiness check would cost each time.
// Safe on jobs (the lock is free on the main thread).
bool IsShaderInMemory(int32_t id)
{
    const Object* object = FindLiveObject(id);
    return object != nullptr && object->Is<Shader>();
}
} // namespace

VISTREL_IMPLEMENT_CLASS(Material, 21, { .initialize = &Material::InitializeClass, .cleanup = &Material::CleanupClass });

Material::Material(MemLabelId label)
    : NamedObject(label), m_ValidKeywords(label), m_InvalidKeywords(label), m_InvalidKeywordChanges(label), m_BuildTextureStacks(MemLabelId::DynamicArray)
{
}

Material::~Material()
{
    LocalKeywordSpace::Release(m_ValidKeywordsSpace);
    if (m_SharedMaterialData != nullptr)
        m_SharedMaterialData->Release();
}

Shader* Material::GetShaderIfLoaded() const
{
    return m_Shader != 0 ? dynamic_instanceID_cast<Shader>(m_Shader) : nullptr;
}

Shader* Material::GetShader() const
{
    Shader* shader = GetShaderIfLoaded();
    return shader != nullptr ? shader : Shader::GetErrorShader();
}

bool Material::HasNoSupportedShader() const
{
    const Shader* shader = GetShaderIfLoaded();
    return shader == nullptr || !shader->IsSupported();
}

void Material::SetShader(Shader* shader)
{
    SetShaderById(shader != nullptr ? shader->GetInstanceID() : 0);
}

void Material::SetShaderById(int32_t shaderId)
{
    m_Shader = shaderId;
    ApplyShaderChange();
}

SharedMaterialData& Material::UnshareMaterialData()
{
    if (m_SharedMaterialData == nullptr)
        m_SharedMaterialData = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(MemLabelId::Material);
    else if (m_SharedMaterialData->GetReferenceCount() != 1)
    {
        // The copy starts without a constant buffer; the old data keeps its own
        // for the nodes still drawing with it, and the last of them gives it back.
        SharedMaterialData::Unshare(m_SharedMaterialData);
    }
    return *m_SharedMaterialData;
}

SharedMaterialData& Material::UnshareAndMark()
{
    SharedMaterialData& data = UnshareMaterialData();
    SetChangeMarks();
    return data;
}

void Material::ReleaseConstantBuffer()
{
    if (m_SharedMaterialData != nullptr)
        m_SharedMaterialData->ReleaseConstantBuffer();
}

void Material::RebindSharedShader(Shader* shader)
{
    // The rebound state no longer holds the names the last change left.
    SettleValidKeywords();
    SharedMaterialData& data = UnshareAndMark();
    if (data.shader == shader)
        return;
    if (shader != nullptr)
        data.keywordState.Rebind(&shader->GetKeywordSpace());
    data.shader = shader;
    data.SetFlag(SharedMaterialData::kPassStateDirty, true);
}

void Material::Reset()
{
    Super::Reset();
    Shader* kept = GetShaderIfLoaded();
    SharedMaterialData& data = UnshareAndMark();
    data.properties.Clear(false);
    data.SetFlag(SharedMaterialData::kBuilt, false);
    m_SavedProperties = ZerozaPropertySheet();
    RebindSharedShader(kept);
    m_Shader = kept != nullptr ? kept->GetInstanceID() : 0;
    m_EnableInstancingVariants = false;
    m_DoubleSidedGI = false;
    m_LightmapFlags = 4;
    if (kept == nullptr && Shader::GetErrorShader() == nullptr)
        return;
    ApplyShaderChange();
}

void Material::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    RebindSharedShader(GetShaderIfLoaded());
    ValidateKeywords();
    SharedMaterialData& data = UnshareAndMark();
    data.properties.Clear(false);
    data.SetFlag(SharedMaterialData::kBuilt, false);
    data.SetFlag(SharedMaterialData::kInstancingVariants, m_EnableInstancingVariants);
    EnsurePropertiesBuilt();
}

void Material::CleanupBeforeDestroy()
{
    Super::CleanupBeforeDestroy();
    if (m_SharedMaterialData == nullptr)
        return;
    SettleValidKeywords();
    m_SharedMaterialData->SetFlag(SharedMaterialData::kBuilt, false);
    m_SharedMaterialData->Release();
    m_SharedMaterialData = nullptr;
}

int64_t Material::GetRuntimeMemorySize() const
{
    int64_t size = Super::GetRuntimeMemorySize();
    if (m_SharedMaterialData != nullptr && m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt))
    {
        const ShaderPropertySheet& sheet = m_SharedMaterialData->properties;
        // Names and descriptors, one word each per property.
        size += static_cast<int64_t>(sheet.GetValueDataSize()) + 4 * 2 * sheet.GetPropertyCount() + 200;
    }
    return size;
}

void Material::ApplyShaderChange()
{
    m_CustomRenderQueue = -1;
    SetOverrideTag("RenderType", "");
    RebindSharedShader(GetShaderIfLoaded());
    ValidateKeywords();
    EnsurePropertiesBuilt();
}

bool Material::IsBuiltForAbsentShader() const
{
    // A shader of a bundle read after the material: the id names it only once it is loaded.
    return m_SharedMaterialData->shader->GetInstanceID() != m_Shader && IsShaderInMemory(m_Shader);
}

bool Material::WritesMakeSavedEntries() const
{
    const SharedMaterialData* data = m_SharedMaterialData;
    return m_Shader != 0 && (data == nullptr || !data->HasFlag(SharedMaterialData::kBuilt) || data->shader == nullptr ||
                             data->shader->GetInstanceID() != m_Shader);
}

void Material::EnsurePropertiesBuilt()
{
    Shader* real = GetShaderIfLoaded();
    Shader* shader = real != nullptr ? real : Shader::GetErrorShader();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->defaultProperties == nullptr)
        return;
    // Built earlier with the error shader: the keywords were sorted against that shader,
    // and values written since went only to its sheet.
    ShaderPropertySheet replaced(MemLabelId::TempAlloc);
    const ShaderPropertySheet* replacedDefaults = nullptr;
    if (real != nullptr && m_SharedMaterialData != nullptr && m_SharedMaterialData->shader != nullptr && m_SharedMaterialData->shader != real)
    {
        const RuntimeShader* previous = m_SharedMaterialData->shader->GetRuntimeShader();
        if (m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt) && previous != nullptr && previous->defaultProperties != nullptr)
        {
            replaced.CopyProperties(m_SharedMaterialData->properties);
            replacedDefaults = previous->defaultProperties;
        }
        RebindSharedShader(real);
        ValidateKeywords();
    }
    SharedMaterialData& data = UnshareAndMark();
    ShaderPropertySheet arrays(MemLabelId::TempAlloc);
    CopyMissingArrays(data.properties, arrays);
    data.properties.CopyProperties(*runtime->defaultProperties);
    m_SavedProperties.AddMissingFromDefaults(*runtime->defaultProperties);
    m_SavedProperties.ApplyTo(data.properties);
    if (replacedDefaults != nullptr)
        CopyWrittenValues(replaced, *replacedDefaults, data.properties);
    CopyMissingArrays(arrays, data.properties);
    SettleValidKeywords();
    data.SetShader(shader, true);
    data.SetFlag(SharedMaterialData::kBuilt, true);
    data.owner = GetInstanceID();
    RefreshPassState(real);
    // These textures always win over saved values.
    const bool sheetTakesFixed = real != nullptr && real->GetRuntimeShader() != nullptr;
    for (const auto& [name, textureId] : AddFixedTextures(data.properties, *shader, sheetTakesFixed))
        SetTexture(name, dynamic_instanceID_cast<Texture>(textureId));
    m_Flag128NameCache = kNameCacheUnset;
    m_Flag256NameCache = kNameCacheUnset;
}

void Material::EnsureSavedPropertiesComplete()
{
    const Shader* shader = GetShaderIfLoaded();
    if (shader == nullptr)
        return;
    ShaderPropertySheet defaults(MemLabelId::TempAlloc);
    BuildDeclaredDefaultSheet(shader->GetPropertyInfo(), defaults);
    m_SavedProperties.AddMissingFromDefaults(defaults);
}

SharedMaterialData& Material::PrepareForDraw()
{
    if (NeedsBuild())
        EnsurePropertiesBuilt();
    if (m_SharedMaterialData == nullptr)
        UnshareMaterialData();
    // A saved texture destroyed since building left its id, which may now name another texture.
    if (!m_SharedMaterialData->properties.AreTextureIdsCurrent())
        UnshareAndMark().properties.DropReusedTextureIds();
    // The shader read again since: the pass state follows the rebuilt keyword state.
    FollowKeywordSpace();
    if (m_SharedMaterialData->HasFlag(SharedMaterialData::kPassStateDirty))
    {
        Shader* shader = GetShaderIfLoaded();
        UnshareAndMark();
        RefreshPassState(shader);
    }
    return *m_SharedMaterialData;
}

bool Material::NeedsSRPBatcherUpdate() const
{
    const Shader* shader = m_SharedMaterialData->shader;
    return (m_TexturesChanged || m_ValuesChanged) && IsSRPBatcherActive() && shader != nullptr && shader->IsSRPBatcherCompatible();
}

SharedMaterialData* Material::AcquireSharedMaterialData()
{
    SharedMaterialData& data = PrepareForDraw();
    if (NeedsSRPBatcherUpdate())
    {
        if (m_TexturesChanged)
            data.UpdateSRPBatcherTextures(data.shader->GetBatchingData());
        if (m_ValuesChanged)
            data.UploadSRPBatcherConstants(data.shader->GetBatchingData(), data.shader->GetInstanceID());
        m_TexturesChanged = m_ValuesChanged = false;
    }
    data.Retain();
    return &data;
}

bool Material::IsSharedMaterialDataReady() const
{
    // Ids reused since the sheet's note are what acquiring would drop (and the batcher's table with them);
    // a keyword state of a space its shader replaced is what acquiring makes again.
    // Data built with the error shader is what to draw while the material's shader is not in memory;
    // once it is, the data waits for an acquire on the main thread, which builds it for that shader.
    return m_SharedMaterialData != nullptr && m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt) &&
           !m_SharedMaterialData->HasFlag(SharedMaterialData::kPassStateDirty) && !NeedsSRPBatcherUpdate() &&
           m_SharedMaterialData->properties.AreTextureIdsCurrent() && HasCurrentKeywordState() &&
           (m_Shader == 0 || m_SharedMaterialData->shader == nullptr || !IsBuiltForAbsentShader());
}

SharedMaterialData* Material::TryAcquireSharedMaterialData()
{
    if (!IsSharedMaterialDataReady())
        return nullptr;
    m_SharedMaterialData->Retain();
    return m_SharedMaterialData;
}

void Material::ClearProperties()
{
    SharedMaterialData& data = UnshareAndMark();
    data.properties.Clear(false);
    data.SetFlag(SharedMaterialData::kBuilt, false);
}

void Material::UpdateStateDirtyForProperty(FastPropertyName name)
{
    if (m_SharedMaterialData == nullptr || !m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt))
        return;
    // Every write passes here: skip the instance-id lookup while the built shader is the material's own.
    Shader* built = m_SharedMaterialData->shader;
    Shader* shader = built != nullptr && m_Shader != 0 && built->GetInstanceID() == m_Shader ? built : GetShaderIfLoaded();
    if (shader == nullptr)
        return;
    SetChangeMarks();
    // Built with the error shader, and the lookup just loaded the shader from its file: giving the data
    // that shader would keep the error shader's sheet under it. The next use builds for it instead.
    if (built != shader)
        return;
    int32_t passIndex = 0;
    int32_t subShaderIndex = 0;
    bool affectsState = false;
    if (const ShaderPass* caster = shader->GetShadowCasterPass(passIndex, subShaderIndex))
    {
        // Listed in the order the state reads them, not sorted.
        const dynamic_array<int32_t>& names = caster->state.stateProperties;
        affectsState = std::find(names.begin(), names.end(), name.index) != names.end();
    }
    // The other passes' states read names the caster's may lack (a base pass's blend mode).
    if (!affectsState)
    {
        if (const RuntimeShader* runtime = shader->GetRuntimeShader())
            affectsState = std::find(runtime->stateProperties.begin(), runtime->stateProperties.end(), name) != runtime->stateProperties.end();
    }
    if (affectsState)
        WritableSharedData().SetFlag(SharedMaterialData::kPassStateDirty, true);
}

namespace
{
template<class T>
void AddBytes(uint32_t& crc, const T& value)
{
    crc = Crc32Update(crc, &value, sizeof(value));
}
} // namespace

uint32_t Material::ComputeCRC() const
{
    uint32_t crc = Crc32Begin();
    AddBytes(crc, m_Shader);
    AddBytes(crc, m_CustomRenderQueue);
    AddBytes(crc, m_EnableInstancingVariants);
    AddBytes(crc, m_DoubleSidedGI);
    AddBytes(crc, m_LightmapFlags);
    if (m_SharedMaterialData != nullptr)
    {
        const SharedMaterialData& data = *m_SharedMaterialData;
        crc = Crc32Update(crc, data.keywordState.GetWords(), data.keywordState.GetWordCount() * sizeof(uint64_t));
        crc = Crc32Update(crc, data.disabledPasses.data(), data.disabledPasses.size() * sizeof(int32_t));
        for (const SharedMaterialData::OverrideTag& tag : data.overrideTags)
        {
            AddBytes(crc, tag.first);
            AddBytes(crc, tag.second);
        }
    }
    for (const auto& [name, env] : m_SavedProperties.m_TexEnvs)
    {
        AddBytes(crc, name.index);
        AddBytes(crc, env.m_Scale);
        AddBytes(crc, env.m_Offset);
        AddBytes(crc, env.m_Texture);
    }
    for (const auto& [name, value] : m_SavedProperties.m_Ints)
    {
        AddBytes(crc, name.index);
        AddBytes(crc, value);
    }
    for (const auto& [name, value] : m_SavedProperties.m_Floats)
    {
        AddBytes(crc, name.index);
        AddBytes(crc, value);
    }
    for (const auto& [name, color] : m_SavedProperties.m_Colors)
    {
        AddBytes(crc, name.index);
        AddBytes(crc, color);
    }
    return Crc32Finish(crc);
}

void Material::MarkReferences(dynamic_array<int32_t>& out) const
{
    out.push_back(m_Shader);
    for (const auto& [name, env] : m_SavedProperties.m_TexEnvs)
        out.push_back(env.m_Texture);
}
