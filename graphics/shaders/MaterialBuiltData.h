/*
 * Property writes pass two checks here: a missing, unbuilt or shaderless block is built first,
 * then WritableSharedData hands out the block in place only at a reference count of 1.
 */
#pragma once
// Checks every property write makes, inline for the material's own sources.

#include "graphics/shaders/Material.h"
#include "graphics/shaders/SharedMaterialData.h"

inline bool Material::NeedsBuild() const
{
    return m_SharedMaterialData == nullptr || !m_SharedMaterialData->HasFlag(SharedMaterialData::kBuilt) ||
           m_SharedMaterialData->shader == nullptr || (m_Shader != 0 && IsBuiltForAbsentShader());
}

inline SharedMaterialData& Material::WritableSharedData()
{
    if (m_SharedMaterialData != nullptr && m_SharedMaterialData->GetReferenceCount() == 1)
        return *m_SharedMaterialData;
    return UnshareMaterialData();
}
