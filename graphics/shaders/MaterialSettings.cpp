// A material's render queue, override tags, pass enabling, lighting flags and
// the copy of another material's properties.
#include <algorithm>

#include "graphics/shaders/Material.h"
#include "graphics/shaders/MaterialBuiltData.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"

namespace
{
// The queue of a runtime shader nobody configured.
constexpr int32_t kDefaultRenderQueue = 2000;

// Empty text becomes id 0 without reaching the registry. SetOverrideTagById takes a value id of 0
// as removal, so an override set to empty text is taken away.
int32_t TagId(core::string_ref text)
{
    return text.empty() ? 0 : ShaderTagNameToID(text.data(), static_cast<int32_t>(text.size()));
}
} // namespace

int32_t Material::GetRenderQueue() const
{
    // Zero is a valid custom queue; only a negative value defers to the shader.
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    const Shader* shader = GetShader();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr ? runtime->queue : kDefaultRenderQueue;
}

void Material::SetOverrideTag(core::string_ref tag, core::string_ref value)
{
    SetOverrideTagById(TagId(tag), TagId(value));
}

void Material::SetOverrideTagById(int32_t tagId, int32_t valueId)
{
    SharedMaterialData& data = UnshareAndMark();
    if (valueId > 0)
        data.SetOverrideTag(tagId, valueId);
    else
        data.RemoveOverrideTag(tagId);
}

// An override wins over the shader's own tags, but only with a value id above 0: an empty value
// read from storage is held as id 0 and lets the shader's tag show through. The result is 0 when
// nothing is found, which GetTag turns into its default.
int32_t Material::FindTagValueId(int32_t tagId, bool currentSubShaderOnly) const
{
    if (m_SharedMaterialData != nullptr)
    {
        const SharedMaterialData::OverrideTag* pair = m_SharedMaterialData->FindOverrideTag(tagId);
        if (pair != nullptr && pair->second > 0)
            return pair->second;
    }
    const Shader* shader = GetShaderIfLoaded();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->subShaders.empty())
        return 0;
    if (currentSubShaderOnly)
        return runtime->subShaders[runtime->activeSubShader]->tags.ValueOf(tagId);
    // Subshaders are tried in order and the first that has the tag decides, whatever its value.
    for (const SubShader* subShader : runtime->subShaders)
    {
        const auto& tags = subShader->tags.tags;
        const size_t found = FindSortedTag(tags, tagId);
        if (found != tags.size())
            return tags[found].second;
    }
    return 0;
}

core::string Material::GetTag(core::string_ref tag, bool currentSubShaderOnly, core::string_ref defaultValue) const
{
    const int32_t valueId = FindTagValueId(TagId(tag), currentSubShaderOnly);
    if (valueId < 1)
        return core::string(defaultValue.data(), defaultValue.size());
    return ShaderTagIDToName(valueId);
}

// The list holds the disabled passes, so a pass counts as enabled until it is added, also while
// there is no shared data.
void Material::SetShaderPassEnabled(int32_t lightModeValueId, bool enabled)
{
    dynamic_array<int32_t>& disabled = UnshareAndMark().disabledPasses;
    if (enabled)
    {
        // Each removal moves the last element into the gap.
        for (size_t i = 0; i < disabled.size();)
        {
            if (disabled[i] != lightModeValueId)
            {
                ++i;
                continue;
            }
            // The index stays put so that the moved element is tested too. Enabling 5 in {5, 7, 5}
            // gives {5, 7}, then {7}; a list read from storage can hold such repeats.
            disabled[i] = disabled[disabled.size() - 1];
            disabled.pop_back();
        }
    }
    else if (std::find(disabled.begin(), disabled.end(), lightModeValueId) == disabled.end())
        disabled.push_back(lightModeValueId);
}

bool Material::GetShaderPassEnabled(int32_t lightModeValueId) const
{
    if (m_SharedMaterialData == nullptr)
        return true;
    const dynamic_array<int32_t>& disabled = m_SharedMaterialData->disabledPasses;
    return std::find(disabled.begin(), disabled.end(), lightModeValueId) == disabled.end();
}

void Material::SetEnableInstancingVariants(bool enable)
{
    // An unchanged value returns before UnshareAndMark; otherwise the member and the shared flag
    // are written together.
    if (enable == m_EnableInstancingVariants)
        return;
    m_EnableInstancingVariants = enable;
    UnshareAndMark().SetFlag(SharedMaterialData::kInstancingVariants, enable);
}

void Material::CopyPropertiesFromMaterial(Material& other)
{
    if (&other != this)
        m_SavedProperties = other.m_SavedProperties;
    UnshareAndMark();
    if (other.NeedsBuild())
        other.EnsurePropertiesBuilt();
    // Building the other may have replaced this material's data when both are one object.
    SharedMaterialData& data = UnshareMaterialData();
    // Skipped when both materials refer to the same data, as in a copy onto itself, where there is
    // nothing to copy.
    if (other.m_SharedMaterialData != nullptr && other.m_SharedMaterialData != &data)
        data.properties.CopyProperties(other.m_SharedMaterialData->properties);
    // The write path in Transfer skips EnsureSavedPropertiesComplete once this flag is set, so the
    // material is then stored with the saved properties it holds.
    data.SetFlag(SharedMaterialData::kBuilt, true);
    CopySettingsFrom(other);
}
