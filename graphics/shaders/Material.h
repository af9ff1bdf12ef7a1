#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "objects/types/EditorExtension.h"
#include "scripting/playerloop/BuildTextureStackReference.h"

class Shader;
class SharedMaterialData;

// A shader paired with the values its passes read. The saved layer (saved
// properties, keyword lists, queue, flags) lives here and is what is stored;
// the built layer is a counted SharedMaterialData shared copy-on-write with
// drawing code.
class Material : public NamedObject
{
    VISTREL_CLASS(Material, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit Material(MemLabelId label);
    ~Material() override;

    int32_t GetShaderInstanceID() const { return m_Shader; }
    void SetShaderInstanceID(int32_t instanceID) { m_Shader = instanceID; }
    // The shader, when the id names one in memory.
    Shader* GetShaderIfLoaded() const;

    ZerozaPropertySheet& GetSavedProperties() { return m_SavedProperties; }
    const ZerozaPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    AlignedVector<core::string>& GetValidKeywords() { return m_ValidKeywords; }
    AlignedVector<core::string>& GetInvalidKeywords() { return m_InvalidKeywords; }
    AlignedVector<BuildTextureStackReference>& GetBuildTextureStacks() { return m_BuildTextureStacks; }

    int32_t GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int32_t queue) { m_CustomRenderQueue = queue; }
    uint32_t GetLightmapFlags() const { return m_LightmapFlags; }
    void SetLightmapFlags(uint32_t flags) { m_LightmapFlags = flags; }
    bool GetEnableInstancingVariants() const { return m_EnableInstancingVariants; }
    void SetEnableInstancingVariants(bool enable);
    bool GetDoubleSidedGI() const { return m_DoubleSidedGI; }
    void SetDoubleSidedGI(bool doubleSided) { m_DoubleSidedGI = doubleSided; }

    // The built layer; null until first needed.
    SharedMaterialData* GetSharedMaterialData() const { return m_SharedMaterialData; }
    // Creates the built layer when absent and makes this material its only
    // holder, so it may be written; other holders keep their snapshot.
    SharedMaterialData& UnshareMaterialData();
    // Set by every change of the built layer; the SRP batcher clears them.
    bool GetTexturesChanged() const { return m_TexturesChanged; }
    bool GetValuesChanged() const { return m_ValuesChanged; }
    void SetChangeMarks() { m_TexturesChanged = m_ValuesChanged = true; }

    // Enables or disables the passes whose LightMode tag is the given value id.
    void SetShaderPassEnabled(int32_t lightModeValueId, bool enabled);
    // Saves every property the shader declares that the saved maps lack.
    void EnsureSavedPropertiesComplete();

private:
    template<class TransferFunction>
    void TransferTagsAndDisabledPasses(TransferFunction& transfer);
    // Older particle materials disabled "ALWAYS" where "GRABPASS" was meant.
    void FixParticleGrabPass();

    int32_t m_Shader = 0;
    int32_t m_CustomRenderQueue = -1;
    ZerozaPropertySheet m_SavedProperties;
    AlignedVector<core::string> m_ValidKeywords;
    AlignedVector<core::string> m_InvalidKeywords;
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    uint32_t m_LightmapFlags = 4;
    bool m_TexturesChanged = true;
    bool m_ValuesChanged = true;
    SharedMaterialData* m_SharedMaterialData = nullptr;
    AlignedVector<BuildTextureStackReference> m_BuildTextureStacks;
};
