#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/managers/GameManager.h"

class Object;
class Shader;

// Which shader serves a built-in rendering feature. Mode 0 disables the
// feature, mode 1 uses the built-in shader.
struct BuiltinShaderSettings
{
    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t shader = 0; // instance id of a Shader
    int32_t mode = 1;
};

// The rendering choices of one graphics tier.
struct TierGraphicsSettings
{
    static const char* GetTypeString() { return "TierGraphicsSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t renderingPath = 0;
    int32_t hdrMode = 0;
    int32_t realtimeGICPUUsage = 0;
    bool useCascadedShadowMaps = false;
    bool prefer32BitShadowMaps = false;
    bool enableLPPV = false;
    bool useHDR = false;
};

// The built-in shader defines of one shader platform: 64 bits per tier.
struct PlatformShaderDefines
{
    static const char* GetTypeString() { return "PlatformShaderDefines"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t shaderPlatform = 0;
    uint32_t defines[3][2] = {};
};

// Where the settings reach subsystems above this one; an empty slot is skipped and logged.
struct GraphicsSettingsHooks
{
    // Recomputes every light's final colour.
    void (*recalculateLights)(bool useLinearIntensity) = nullptr;
    // Warms a shader-variant collection up; false when the id does not resolve.
    bool (*warmUpCollection)(int32_t instanceID) = nullptr;
    // The render pipeline's default material of a kind (7: 2D), 0 when none.
    int32_t (*renderPipelineDefaultMaterial)(int32_t kind) = nullptr;
};
GraphicsSettingsHooks& GetGraphicsSettingsHooks();

// The project-wide graphics configuration, global manager slot 6.
class GraphicsSettings : public GlobalGameManager
{
    VISTREL_CLASS(GraphicsSettings, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kTierCount = 3;
    static constexpr int32_t kVersion = 14;

    enum BuiltinShaderType
    {
        kDeferredShading,
        kDeferredReflections,
        kLegacyDeferredLighting,
        kScreenSpaceShadows,
        kDepthNormals,
        kMotionVectors,
        kLightHalo,
        kLensFlare,
    };

    explicit GraphicsSettings(MemLabelId label);
    ~GraphicsSettings() override;

    void Reset() override;

    const BuiltinShaderSettings& GetBuiltinShaderSettings(int32_t type) const;
    // The shader of a built-in type that is not disabled; null when it is or its shader does not resolve.
    Shader* GetEnabledBuiltinShader(int32_t type) const;
    // Tiers outside 0..2 use the nearest row.
    const TierGraphicsSettings& GetTierSettings(int32_t tier) const;
    TierGraphicsSettings& GetTierSettings(int32_t tier);

    void SelectPlatformShaderDefines();
    bool HasShaderDefine(int32_t tier, int32_t define) const;
    const PlatformShaderDefines& GetCurrentPlatformDefines() const { return m_CurrentPlatformDefines; }

    void SchedulePreloadedShaderWarmup();
    // Warms collections up from the preload position within the time budget.
    void WarmupPreloadedShaders();
    int32_t GetPreloadPosition() const { return m_PreloadPosition; }

    int32_t GetDefaultSpriteMaterialID(bool none) const;

    void SetLightsUseLinearIntensity(bool use);
    void SetLightsUseColorTemperature(bool use);
    bool GetLightsUseLinearIntensity() const { return m_LightsUseLinearIntensity; }
    bool GetLightsUseColorTemperature() const { return m_LightsUseColorTemperature; }

    void RegisterRenderPipeline(const char* name, const Object* settings);
    void UnregisterRenderPipeline(const char* name);
    Object* GetSettingsForRenderPipeline(const char* name) const;
    int32_t GetRenderPipelineCount() const;

    BuiltinShaderSettings m_Deferred;
    BuiltinShaderSettings m_DeferredReflections;
    BuiltinShaderSettings m_ScreenSpaceShadows;
    BuiltinShaderSettings m_LegacyDeferred;
    BuiltinShaderSettings m_MotionVectors;
    BuiltinShaderSettings m_DepthNormals;
    BuiltinShaderSettings m_LightHalo;
    BuiltinShaderSettings m_LensFlare;
    int32_t m_VideoShadersIncludeMode = 2;
    dynamic_array<int32_t> m_AlwaysIncludedShaders;
    dynamic_array<int32_t> m_PreloadedShaders;
    int32_t m_SpritesDefaultMaterial = 0;
    int32_t m_CustomRenderPipeline = 0;
    TierGraphicsSettings m_TierSettings[kTierCount];
    dynamic_array<PlatformShaderDefines> m_ShaderDefinesPerShaderCompiler;
    int32_t m_PreloadShadersBatchTimeLimit = -1; // ms per frame; negative: all at once
    int32_t m_TransparencySortMode = 0;
    Vector3f m_TransparencySortAxis{ 0, 0, 1 };
    uint32_t m_DefaultRenderingLayerMask = 1;
    bool m_LogWhenShaderIsCompiled = false;
    // Written only by the constructor and the reset: false in this player.
    bool m_LightFlag = false;
    bool m_CustomRenderTextureFlag = false;

private:
    template<class TransferFunction>
    void TransferRenderPipelineSettings(TransferFunction& transfer);
    void RecalculateLights();
    void StoreRenderPipeline(const char* name, int32_t instanceID);
    void ClearRenderPipelines();

    OpenHashTable<openhash::NameKeys> m_SRPDefaultSettings;
    PlatformShaderDefines m_CurrentPlatformDefines;
    int32_t m_PreloadPosition = 0;
    bool m_LightsUseLinearIntensity = false;
    bool m_LightsUseColorTemperature = false;
};

// Null before the global managers exist.
GraphicsSettings* GetGraphicsSettingsIfExists();
GraphicsSettings& GetGraphicsSettings();

// The quality level's render pipeline asset when it resolves, else the settings' own.
int32_t GetActiveRenderPipelineAssetID(const GraphicsSettings& settings);

// Start-up's graphics step: the device's shader defines, then the warm-up.
void ApplyGraphicsSettingsAtGraphicsStart();
