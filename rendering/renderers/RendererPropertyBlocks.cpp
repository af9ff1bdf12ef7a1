// A renderer's own property block and its per-material blocks.

#include <algorithm>

#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/renderers/Renderer.h"

void Renderer::SetCustomPropertiesForRenderer(ShaderPropertySheet* sheet)
{
    SetCustomProperties(sheet);
}

ShaderPropertySheet& Renderer::GetOrCreateCustomProperties()
{
    return MakeUniquePropertySheet(m_CustomProperties, MemLabelIdentifier::Shader);
}

// The sheet is copied into the slot, so later changes to the caller's sheet do not show here. With
// three materials and no blocks yet, the array first grows to three null slots; index 1 then gets
// its copy, while index 3 is ignored.
void Renderer::SetCustomPropertiesForMaterial(int32_t index, ShaderPropertySheet* sheet)
{
    if (sheet == nullptr)
    {
        ClearCustomPropertiesForMaterial(index);
        return;
    }
    if (m_PerMaterialCustomProperties.size() < m_Materials.size())
        m_PerMaterialCustomProperties.resize_initialized(m_Materials.size(), nullptr);
    if (index < 0 || static_cast<size_t>(index) >= m_PerMaterialCustomProperties.size())
        return;
    ShaderPropertySheet*& slot = m_PerMaterialCustomProperties[index];
    // Equal content hashes count as equal content, which saves the copy.
    if (slot != nullptr && slot->GetContentHash() == sheet->GetContentHash())
        return;
    MakeUniquePropertySheet(slot, GetMemoryLabel()).CopyProperties(*sheet);
}

ShaderPropertySheet* Renderer::GetCustomPropertiesForMaterial(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_PerMaterialCustomProperties.size())
        return nullptr;
    return m_PerMaterialCustomProperties[index];
}

void Renderer::ClearCustomPropertiesForMaterial(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_PerMaterialCustomProperties.size())
        return;
    ShaderPropertySheet*& slot = m_PerMaterialCustomProperties[index];
    if (slot != nullptr)
    {
        slot->Release();
        slot = nullptr;
    }
    // Once the last block is gone the array itself is freed, so a renderer without blocks keeps no
    // row of null slots.
    for (ShaderPropertySheet* sheet : m_PerMaterialCustomProperties)
    {
        if (sheet != nullptr)
            return;
    }
    m_PerMaterialCustomProperties.clear_dealloc();
}

bool Renderer::HasPropertyBlock() const
{
    if (m_CustomProperties != nullptr)
        return true;
    // A replaced material array may leave blocks beyond its slots; no node uses them.
    const size_t slots = std::min(m_PerMaterialCustomProperties.size(), m_Materials.size());
    // With four blocks but two materials, just slots 0 and 1 are looked at.
    for (size_t i = 0; i < slots; ++i)
    {
        if (m_PerMaterialCustomProperties[i] != nullptr)
            return true;
    }
    return false;
}

void Renderer::ReleaseAllCustomProperties()
{
    ReleaseCustomProperties();
    // Must come before the array is freed: clearing an array of plain pointers would not release
    // the sheets they point to.
    TrimPerMaterialProperties(0);
    m_PerMaterialCustomProperties.clear_dealloc();
}

void Renderer::DropReusedTextureIdsFromBlocks()
{
    DropReusedTextureIdsFrom(m_CustomProperties, MemLabelIdentifier::Renderer);
    // The loop variable refers to the array's own pointer, so a change made to it lands in the
    // array and not in a copy.
    for (ShaderPropertySheet*& slot : m_PerMaterialCustomProperties)
        DropReusedTextureIdsFrom(slot, GetMemoryLabel());
}
