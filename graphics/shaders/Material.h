#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/String.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/SavedMaterialProperties.h"
#include "objects/types/EditorExtension.h"
#include "scripting/playerloop/BuildTextureStackReference.h"

class GlobalShaderState;
class LocalKeywordSpace;
class LocalKeywordState;
class Matrix4x4f;
class RenderTexture;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
class Texture;
struct ColorRGBA;
struct PassProgramSelection;
struct ShaderPass;

// A shader paired with the values its passes read. The saved layer (saved
// properties, keyword lists, queue, flags) lives here and is what is stored;
// the built layer is a counted SharedMaterialData shared copy-on-write with
// drawing code.
class Material : public NamedObject
{
    VISTREL_CLASS(Material, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kNameCacheUnset = static_cast<int32_t>(0xdeadbeef);
    static constexpr uint32_t kBuiltinHideFlags = 61;

    explicit Material(MemLabelId label);
    ~Material() override;

    // Object protocol.
    void Reset() override;
    void AwakeFromLoad(int32_t mode) override;
    void CleanupBeforeDestroy() override;
    int64_t GetRuntimeMemorySize() const override;

    // Shader. GetShader falls back to the error shader when the id resolves to nothing.
    Shader* GetShader() const;
    void SetShader(Shader* shader);
    void SetShaderById(int32_t shaderId);
    int32_t GetShaderId() const { return m_Shader; }
    // Stores the id without rebuilding: loaders and per-renderer instances.
    void SetShaderInstanceID(int32_t instanceID) { m_Shader = instanceID; }
    // The shader, when the id names one in memory.
    Shader* GetShaderIfLoaded() const;
    // No shader, an unresolvable one, or one drawing with the error shader's runtime shader.
    bool HasNoSupportedShader() const;

    ZerozaPropertySheet& GetSavedProperties() { return m_SavedProperties; }
    const ZerozaPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    AlignedVector<core::string>& GetValidKeywords();
    const AlignedVector<core::string>& GetValidKeywords() const;
    AlignedVector<core::string>& GetInvalidKeywords();
    const AlignedVector<core::string>& GetInvalidKeywords() const;
    AlignedVector<BuildTextureStackReference>& GetBuildTextureStacks() { return m_BuildTextureStacks; }

    // Built data.
    // The built layer; null until first needed.
    SharedMaterialData* GetSharedMaterialData() const { return m_SharedMaterialData; }
    // Creates the built layer when absent and makes this material its only
    // holder, so it may be written; other holders keep their snapshot.
    SharedMaterialData& UnshareMaterialData();
    // Builds the property sheet from the shader's defaults and the saved values.
    void EnsurePropertiesBuilt();
    // Built and refreshed, with one reference for the caller.
    SharedMaterialData* AcquireSharedMaterialData();
    // The same without rebuilding; null when the data is not ready (acquiring would change it).
    SharedMaterialData* TryAcquireSharedMaterialData();
    bool IsSharedMaterialDataReady() const;
    void ClearProperties();
    // Recomputes pass state, state hash and keyword hash for the shader.
    void RefreshPassState(Shader* shader);
    // Marks the pass state dirty when the property feeds render state.
    void UpdateStateDirtyForProperty(FastPropertyName name);
    uint32_t ComputeCRC() const;
    // Instance ids of the shader and the saved textures, for the unused-asset collector.
    void MarkReferences(dynamic_array<int32_t>& out) const;
    // Set by every change of the built layer; the SRP batcher clears them.
    bool GetTexturesChanged() const { return m_TexturesChanged; }
    bool GetValuesChanged() const { return m_ValuesChanged; }
    void SetChangeMarks() { m_TexturesChanged = m_ValuesChanged = true; }

    // Property writes (MaterialProperties.cpp). Writes never fail.
    void SetFloat(FastPropertyName name, float value);
    void SetInt(FastPropertyName name, int32_t value);
    void SetColor(FastPropertyName name, const ColorRGBA& value);
    void SetVector(FastPropertyName name, const Vector4f& value);
    void SetMatrix(FastPropertyName name, const Matrix4x4f& value);
    void SetFloatArray(FastPropertyName name, const float* values, int32_t count);
    void SetVectorArray(FastPropertyName name, const Vector4f* values, int32_t count);
    void SetMatrixArray(FastPropertyName name, const Matrix4x4f* values, int32_t count);
    void SetTexture(FastPropertyName name, Texture* texture);
    void SetRenderTexture(FastPropertyName name, RenderTexture* texture, int32_t subElement);
    void SetTextureScaleAndOffset(FastPropertyName name, const Vector2f& scale, const Vector2f& offset);
    void SetTextureScale(FastPropertyName name, const Vector2f& scale);
    void SetTextureOffset(FastPropertyName name, const Vector2f& offset);
    void SetBuffer(FastPropertyName name, int32_t bufferHandle);
    void SetConstantBuffer(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size);

    // Property reads: a name the sheet lacks logs (unless there is no
    // supported shader) and answers the fallback.
    float GetFloat(FastPropertyName name);
    int32_t GetInt(FastPropertyName name);
    ColorRGBA GetColor(FastPropertyName name);
    // The sheet's 16 floats, column-major; the identity when missing.
    const float* GetMatrix(FastPropertyName name);
    Texture* GetTexture(FastPropertyName name);
    Vector4f GetTextureScaleAndOffset(FastPropertyName name);
    bool HasProperty(FastPropertyName name);
    // The first declared property whose flags share a bit with `flag`; -1 when none.
    int32_t GetFirstPropertyNameIdByAttribute(uint32_t flag);
    // Ascending name-index order.
    void GetTexturePropertyNameIDs(dynamic_array<int32_t>& out) const;
    void GetTexturePropertyNames(dynamic_array<core::string>& out) const;

    // Keywords (MaterialKeywords.cpp).
    void EnableKeyword(core::string_ref name);
    void DisableKeyword(core::string_ref name);
    bool IsKeywordEnabled(core::string_ref name) const;
    void EnableLocalKeyword(uint16_t index) { SetLocalKeyword(index, true); }
    void DisableLocalKeyword(uint16_t index) { SetLocalKeyword(index, false); }
    void SetLocalKeyword(uint16_t index, bool enabled);
    bool IsLocalKeywordEnabled(uint16_t index) const;
    void SetShaderKeywords(const dynamic_array<core::string>& names);
    // The valid names, then the invalid ones.
    dynamic_array<core::string> GetShaderKeywords() const;
    void SetKeywordState(const LocalKeywordState& state);
    core::string GetShaderKeywordsString() const;
    // Moves keyword names between the valid and invalid lists for the current shader.
    void ValidateKeywords();

    // Queue, tags, passes and flags (MaterialSettings.cpp).
    int32_t GetRenderQueue() const;
    int32_t GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int32_t queue) { m_CustomRenderQueue = queue; }
    // An empty value removes the override.
    void SetOverrideTag(core::string_ref tag, core::string_ref value);
    void SetOverrideTagById(int32_t tagId, int32_t valueId);
    core::string GetTag(core::string_ref tag, bool currentSubShaderOnly, core::string_ref defaultValue) const;
    int32_t FindTagValueId(int32_t tagId, bool currentSubShaderOnly) const;
    // Enables or disables the passes whose LightMode tag is the given value id.
    void SetShaderPassEnabled(int32_t lightModeValueId, bool enabled);
    bool GetShaderPassEnabled(int32_t lightModeValueId) const;
    uint32_t GetLightmapFlags() const { return m_LightmapFlags; }
    void SetLightmapFlags(uint32_t flags) { m_LightmapFlags = flags; }
    bool GetEnableInstancingVariants() const { return m_EnableInstancingVariants; }
    void SetEnableInstancingVariants(bool enable);
    bool GetDoubleSidedGI() const { return m_DoubleSidedGI; }
    void SetDoubleSidedGI(bool doubleSided) { m_DoubleSidedGI = doubleSided; }
    // The other's saved values and whole built sheet, then its settings; the shader stays.
    void CopyPropertiesFromMaterial(Material& other);

    // Passes (MaterialPasses.cpp). Applies pass `passIndex` of subshader
    // `subShaderIndex` of the material's shader (the error shader when it has
    // none) for a draw; indices must exist. The result of pass application.
    int32_t SetPass(int32_t passIndex, const GlobalShaderState& globalState, int32_t subShaderIndex);
    int32_t SetPassOfShader(Shader* shader, int32_t passIndex, const GlobalShaderState& globalState, int32_t subShaderIndex);
    // Rebuilds and refreshes the shared data as needed, then applies `pass`;
    // `output` receives the selected variants when given.
    int32_t ApplyPass(ShaderPass& pass, const GlobalShaderState& globalState, Shader* shader, int32_t subShaderIndex, int32_t passIndex,
                      PassProgramSelection* output);
    // Queries over the active subshader.
    int32_t GetPassCount() const;
    // The whole stored name: it may hold zero bytes.
    core::string_ref GetPassName(int32_t index) const;
    // Names compare with ASCII a-z upper-cased; -1 when none matches.
    int32_t FindPass(core::string_ref name) const;

    // Creation, instancing and builtin materials (MaterialCreation.cpp).
    static Material* NewMaterialObject(MemLabelId label);
    static Material* CreateMaterial(Shader& shader, uint32_t hideFlags);
    static Material* CreateMaterialCopy(Material& source, uint32_t hideFlags);
    // Keywords, flags, queue, override tags and disabled passes of `source`.
    void CopySettingsFrom(Material& source);
    // The per-renderer copy of `source` (the default material when null).
    static Material* InstantiateForRenderer(Material* source, const Object& renderer, uint32_t quiet);
    int32_t GetOwnerRenderer() const { return m_OwnerRenderer; }
    static Material* GetDefaultMaterial();
    static Material* GetBuiltinDefaultMaterial();
    static Material* GetDefaultParticleMaterial();
    static Material* GetDefaultLineMaterial();
    static Material* GetStencilWriteMaterial();
    static Material* GetMissingMaterial();
    static void InitializeClass();
    static void CleanupClass();
    static void CreateMissingMaterial();
    // Materials drawing with a shader that goes away switch to the error shader.
    static void OnShaderDestroyed(Shader& shader);
    static void ReleaseAllConstantBuffers();
    // Keeps the saved properties complete for a write of an unbuilt material.
    void EnsureSavedPropertiesComplete();

private:
    template<class TransferFunction>
    void TransferTagsAndDisabledPasses(TransferFunction& transfer);
    // Older particle materials disabled "ALWAYS" where "GRABPASS" was meant.
    void FixParticleGrabPass();

    // Unshares and sets both change marks.
    SharedMaterialData& UnshareAndMark();
    // Gives the shared data `shader`, with a keyword state of its space, when it holds another.
    void RebindSharedShader(Shader* shader);
    void ApplyShaderChange();
    bool NeedsBuild() const;
    // Built with the error shader while its own shader was not loaded, and that shader is in memory now
    // (a probe of the registered objects, never a load from files).
    bool IsBuiltForAbsentShader() const;
    // Built, with its pass state refreshed; the current shared data.
    SharedMaterialData& PrepareForDraw();
    // Not built for its own shader after the build a write makes: the error shader stands in for
    // one not loaded, and declares none of the material's names. A write then makes the saved
    // entry of its name, so the value is saved and that shader's build takes it.
    bool WritesMakeSavedEntries() const;
    // UnshareMaterialData with the sole-holder case inline.
    SharedMaterialData& WritableSharedData();
    // Build when needed, unshare, set the mark; the sheet to write.
    ShaderPropertySheet& BeginPropertyWrite(bool textureWrite);
    // Records the texture in the saved entry; the sheet to bind it in, null without a usable shader.
    ShaderPropertySheet* BeginTextureWrite(FastPropertyName name, int32_t textureId);
    void FinishBufferWrite(FastPropertyName name);
    // Build when needed; the index of the property of that type, else logs with `kind`.
    int32_t FindReadableProperty(FastPropertyName name, int32_t type, const char* kind);
    void LogMissingProperty(FastPropertyName name, const char* kind) const;
    // Leaves the valid list to be rebuilt from the state when next read.
    void SyncValidKeywordsFromState();
    // Rebuilds the valid list a change left; first thing wherever the list is read or the state changes otherwise.
    void SettleValidKeywords() const;
    // False when the shared state's bits were numbered by a space its shader has
    // since replaced (read again) or grown: they may name other keywords.
    bool HasCurrentKeywordState() const;
    // A state that is not current is made again from the valid names.
    void FollowKeywordSpace();
    void ApplyKeywordState(const LocalKeywordState& state, bool skipWhenEqual);
    void SetKeywordByName(core::string_ref name, bool enabled);
    // Applies the queued changes of unknown names to the sorted list.
    void SettleInvalidKeywords() const;
    void ReleaseConstantBuffer();
    // The SRP batcher is active, the shader compatible and a change mark set.
    bool NeedsSRPBatcherUpdate() const;

    int32_t m_Shader = 0;
    int32_t m_CustomRenderQueue = -1;
    int32_t m_OwnerRenderer = 0;
    ZerozaPropertySheet m_SavedProperties;
    int32_t m_Flag128NameCache = kNameCacheUnset;
    int32_t m_Flag256NameCache = kNameCacheUnset;
    // Sorted; rebuilt from the state on the next read after known keywords
    // change one call at a time, since each rebuild sorted and copied every name.
    mutable AlignedVector<core::string> m_ValidKeywords;
    // Until then: the space naming the state's bits at the last change (held, so
    // a shader read again or destroyed leaves it) and its keyword count then.
    mutable const LocalKeywordSpace* m_ValidKeywordsSpace = nullptr;
    mutable uint32_t m_ValidKeywordsCount = 0;
    // Sorted; unknown names a script enables or disables one at a time queue in
    // m_InvalidKeywordChanges until the list is next read, since inserting each
    // into the sorted list moved every later name.
    mutable AlignedVector<core::string> m_InvalidKeywords;
    struct InvalidKeywordChange
    {
        core::string name;
        bool enabled;
    };
    mutable dynamic_array<InvalidKeywordChange> m_InvalidKeywordChanges;
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    uint32_t m_LightmapFlags = 4;
    bool m_TexturesChanged = true;
    bool m_ValuesChanged = true;
    SharedMaterialData* m_SharedMaterialData = nullptr;
    AlignedVector<BuildTextureStackReference> m_BuildTextureStacks;
};

// The managed render pipeline's default materials (kind 0 default, 1 particle,
// 2 line); it fills the slot when it lands. Empty: no pipeline, null.
using RenderPipelineDefaultMaterialHook = Material* (*)(int32_t kind);
void SetRenderPipelineDefaultMaterialHook(RenderPipelineDefaultMaterialHook hook);
Material* GetRenderPipelineDefaultMaterial(int32_t kind);
