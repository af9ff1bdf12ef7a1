#include "graphics/shaders/Material.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderDeclaredDefaults.h"
#include "graphics/shaders/SharedMaterialData.h"

VISTREL_IMPLEMENT_CLASS(Material, 21, {});

Material::Material(MemLabelId label)
    : NamedObject(label), m_ValidKeywords(label), m_InvalidKeywords(label), m_BuildTextureStacks(MemLabelId::DynamicArray)
{
}

Material::~Material()
{
    if (m_SharedMaterialData != nullptr)
        m_SharedMaterialData->Release();
}

Shader* Material::GetShaderIfLoaded() const
{
    return dynamic_instanceID_cast<Shader>(m_Shader);
}

SharedMaterialData& Material::UnshareMaterialData()
{
    if (m_SharedMaterialData == nullptr)
        m_SharedMaterialData = VISTREL_NEW(SharedMaterialData, MemLabelId::Material)(MemLabelId::Material);
    else
        SharedMaterialData::Unshare(m_SharedMaterialData);
    return *m_SharedMaterialData;
}

void Material::SetEnableInstancingVariants(bool enable)
{
    if (enable == m_EnableInstancingVariants)
        return;
    m_EnableInstancingVariants = enable;
    UnshareMaterialData().SetFlag(SharedMaterialData::kInstancingVariants, enable);
    SetChangeMarks();
}

void Material::SetShaderPassEnabled(int32_t lightModeValueId, bool enabled)
{
    dynamic_array<int32_t>& disabled = UnshareMaterialData().disabledPasses;
    SetChangeMarks();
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
            disabled[i] = disabled[disabled.size() - 1];
            disabled.pop_back();
        }
    }
    else if (std::find(disabled.begin(), disabled.end(), lightModeValueId) == disabled.end())
        disabled.push_back(lightModeValueId);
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
