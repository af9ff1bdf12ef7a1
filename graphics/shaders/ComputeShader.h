#pragma once
// A compute shader asset: its stored platform variants, the one chosen for the
// running device, and the run-time state built from it (kernels with their
// bindings and compiled variants by keywords, constant buffers, parameter
// values, local keywords). Dispatching is in ComputeShaderDispatch.cpp.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/FastPropertyName.h"
#include "objects/types/EditorExtension.h"

class GlobalShaderState;
class LocalKeywordSpace;
class LocalKeywordState;
class ShaderPropertySheet;
struct ComputeKernelRuntime;
struct ComputeKernelVariant;
struct ComputeParameterValue;
struct ComputeRuntimeConstantBuffer;
struct ComputeShaderPlatformVariant;

// Stands for the running device's renderer in platform-variant lookups.
constexpr int32_t kComputeRendererOfDevice = 28;

class ComputeShader : public NamedObject
{
    VISTREL_CLASS(ComputeShader, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit ComputeShader(MemLabelId label);
    ~ComputeShader() override;

    void AwakeFromLoad(int32_t mode) override;
    void CleanupBeforeDestroy() override;

    void BuildRuntimeState();
    void ReleaseRuntimeState();
    // The first variant of the renderer (28: the device's), else a new empty one.
    ComputeShaderPlatformVariant* FindOrAddPlatformVariant(int32_t renderer, int32_t level);
    const dynamic_array<ComputeShaderPlatformVariant>& GetPlatformVariants() const { return m_Variants; }
    dynamic_array<ComputeShaderPlatformVariant>& GetPlatformVariants() { return m_Variants; }
    const ComputeShaderPlatformVariant* GetSelectedVariant() const { return m_Selected; }

    // -1 with "Kernel '%s' not found" when no kernel has the name.
    int32_t FindKernel(FastPropertyName name) const;
    int32_t GetKernelCount() const;
    bool GetKernelThreadGroupSizes(uint32_t kernel, uint32_t sizes[3]);
    bool IsSupported(uint32_t kernel);
    // -1 without a variant or slot of that name; the index is not checked.
    int32_t GetKernelTextureDimension(uint32_t kernel, FastPropertyName name);

    bool EnableKeyword(core::string_ref name);
    bool DisableKeyword(core::string_ref name);
    void SetLocalKeyword(uint16_t index, bool on);
    const LocalKeywordSpace& GetKeywordSpace() const { return *m_KeywordSpace; }
    void UpdateGlobalKeywordMap(const dynamic_array<core::string>& globalNames);
    const LocalKeywordState& GetEnabledKeywords() const { return *m_EnabledKeywords; }

    // A raw value for every kernel's constant-buffer parameter of that name.
    void SetParameterData(FastPropertyName name, size_t length, const void* bytes);
    bool SetKernelTextureParam(uint32_t kernel, FastPropertyName name, TextureID texture, int32_t dimension, int32_t mip, bool notRandomWrite);
    bool SetKernelParam(uint32_t kernel, FastPropertyName name, GfxBufferID buffer);
    void SetConstantBufferParam(FastPropertyName name, int32_t bufferHandle, int32_t offset, int32_t size);

    // `state` null: the global shader state. The index is not checked.
    ComputeKernelVariant* GetKernelVariant(uint32_t kernel, const GlobalShaderState* state);
    LocalKeywordState GetEffectiveKeywords(uint32_t kernel, const GlobalShaderState& state) const;

    // Checks and binds everything a dispatch needs on the calling thread's
    // device; null (logged) when the kernel cannot run.
    ComputeKernelVariant* PrepareDispatch(uint32_t kernel, const GlobalShaderState* state);
    bool CheckAllPropertiesSet(uint32_t kernel, const ComputeKernelVariant& variant);
    bool Dispatch(uint32_t kernel, int32_t x, int32_t y, int32_t z, const GlobalShaderState* state);
    bool DispatchIndirect(uint32_t kernel, GfxBufferID arguments, uint32_t offset, const GlobalShaderState* state);

private:
    ComputeKernelVariant* CreateKernelVariant(uint32_t kernel, const LocalKeywordState& effective);
    void BuildKernelVariant(uint32_t kernel, ComputeKernelVariant& variant);
    void ResolveBindings(uint32_t kernel, ComputeKernelVariant& variant, const GlobalShaderState& state);
    bool ResolveOutputs(uint32_t kernel, ComputeKernelVariant& variant, const GlobalShaderState& state);
    void FillConstantBuffers(ComputeKernelVariant& variant, const GlobalShaderState& state, uint32_t& changed);
    void FillParameter(const ComputeRuntimeConstantBuffer& buffer, uint32_t item, uint8_t* destination, const GlobalShaderState& state);
    const char* KernelName(uint32_t kernel) const;

    dynamic_array<ComputeShaderPlatformVariant> m_Variants;
    ComputeShaderPlatformVariant* m_Selected = nullptr;
    dynamic_array<ComputeParameterValue*> m_ParameterValues;
    dynamic_array<ComputeRuntimeConstantBuffer*> m_ConstantBuffers;
    dynamic_array<ComputeKernelRuntime*> m_Kernels;
    LocalKeywordSpace* m_KeywordSpace;
    LocalKeywordState* m_EnabledKeywords;
    ShaderPropertySheet* m_OwnSheet;
};

// Brings every live compute shader's global keyword map up to date; the
// compute half of the global keyword remap.
void RemapComputeShaderKeywords(const dynamic_array<core::string>& globalNames);
