#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "objects/managers/GameManager.h"

// One quality level: the rendering, texture and streaming settings it selects.
struct QualityLevel
{
    static const char* GetTypeString() { return "QualitySetting"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    core::string name{ MemLabelIdentifier::String };
    int32_t pixelLightCount = 4;
    int32_t shadows = 2;          // 0 none, 1 hard only, 2 all
    int32_t shadowResolution = 2; // 0..3
    int32_t shadowProjection = 1; // 0..1
    int32_t shadowCascades = 4;   // 1, 2 or 4
    float shadowDistance = 150.0f;
    float shadowNearPlaneOffset = 3.0f;
    float shadowCascade2Split = 1.0f / 3.0f;
    float shadowCascade4Split[3] = { 0.0667f, 0.2f, 0.4667f };
    int32_t shadowmaskMode = 1; // 0..1
    int32_t skinWeights = 4;    // bones per vertex: 1, 2, 4 or more; 0 none
    int32_t textureQuality = 0;  // the master texture limit
    int32_t anisotropicTextures = 1;
    int32_t antiAliasing = 0; // 0, 2, 4 or 8 samples
    bool softParticles = false;
    bool softVegetation = true;
    bool realtimeReflectionProbes = true;
    bool billboardsFaceCameraPosition = true;
    int32_t vSyncCount = 1;
    float lodBias = 1.0f;
    int32_t maximumLODLevel = 0;
    bool streamingMipmapsActive = false;
    bool streamingMipmapsAddAllCameras = true;
    float streamingMipmapsMemoryBudget = 512.0f; // MB
    int32_t streamingMipmapsRenderersPerFrame = 512;
    int32_t streamingMipmapsMaxLevelReduction = 2;
    int32_t streamingMipmapsMaxFileIORequests = 1024;
    int32_t particleRaycastBudget = 4096;
    int32_t asyncUploadTimeSlice = 2;  // ms, 1..33
    int32_t asyncUploadBufferSize = 16; // MB, 2..512
    bool asyncUploadPersistentBuffer = true;
    float resolutionScalingFixedDPIFactor = 1.0f; // 0.1..10
    int32_t customRenderPipeline = 0;             // instance id of the pipeline asset
};

// Where applying a quality level reaches the subsystems that use it. The
// subsystems install their entry points; an empty slot is skipped.
struct QualitySettingsHooks
{
    void (*applyTextureSettings)(int32_t anisotropicFiltering, int32_t masterTextureLimit) = nullptr;
    void (*applyLODSettings)(float lodBias, int32_t maximumLODLevel) = nullptr;
    void (*applyTextureStreaming)(const QualityLevel& level) = nullptr;
    // Anti-aliasing changed: the screen's buffers are made again.
    void (*recreateScreenBuffers)() = nullptr;
    void (*setVSyncCount)(int32_t count) = nullptr;
    // The device's largest v-sync count; 4 while no device tells.
    int32_t (*getMaxVSyncCount)() = nullptr;
    // Stores an integer player preference.
    void (*setIntPreference)(const char* key, int32_t value) = nullptr;
};
QualitySettingsHooks& GetQualitySettingsHooks();

// The project's quality levels and the current one. Setters change the
// current level; each stores only a value that differs.
class QualitySettings : public GlobalGameManager
{
    VISTREL_CLASS(QualitySettings, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr const char* kQualityPreferenceKey = "ZerozaGraphicsQuality";

    explicit QualitySettings(MemLabelId label);

    // One level named "Default", current.
    void Reset() override;
    // At least one level, the current index in range, every level's values
    // inside the ranges their setters allow.
    void CheckConsistency() override;

    // Pushes the current level to the subsystems. With `applyExpensive` and a
    // previous level, changed anti-aliasing and v-sync counts reach the
    // screen and the device too.
    void ApplySettings(int32_t previousIndex = -1, bool applyExpensive = false);
    // The name the start-up code uses.
    void ApplyCurrentLevel(int32_t previousIndex = -1, bool applyExpensive = false) { ApplySettings(previousIndex, applyExpensive); }
    // Clamps the index to the levels, remembers it as the player's
    // preference and applies the level.
    void SetCurrentIndex(int32_t index, bool applyExpensive);
    int32_t GetCurrentIndex() const { return m_CurrentQuality; }
    int32_t GetLevelCount() const { return static_cast<int32_t>(m_QualitySettings.size()); }

    // The current level; a default level while there is none.
    const QualityLevel& GetCurrent() const;
    const QualityLevel& GetLevel(int32_t index) const { return m_QualitySettings[index]; }
    void SetLevels(const dynamic_array<QualityLevel>& levels) { m_QualitySettings = levels; }
    float GetCurrentShadowDistance() const { return GetCurrent().shadowDistance; }
    // Copies of the level names.
    dynamic_array<core::string> GetQualitySettingsNames() const;
    // The level's render pipeline asset; 0 for an index outside the levels.
    int32_t GetRenderPipelineAssetAt(int32_t index) const;

    // Stored, then checked.
    void SetAntiAliasing(int32_t value);
    void SetStreamingMipmapsMaxLevelReduction(int32_t value);
    void SetStreamingMipmapsAddAllCameras(bool value);
    void SetStreamingMipmapsMaxFileIORequests(int32_t value);
    void SetVSyncCount(int32_t count, bool force);

    // Stored, checked and applied.
    void SetLODBias(float value);
    void SetAnisotropicFiltering(int32_t value);
    // Raised first to the lowest limit the player settings allow.
    void SetMasterTextureLimit(int32_t value);
    void SetMaximumLODLevel(int32_t value);
    void SetParticleRaycastBudget(int32_t value);
    void SetSkinWeights(int32_t value);
    void SetStreamingMipmapsActive(bool value);
    void SetStreamingMipmapsMemoryBudget(float value);
    void SetStreamingMipmapsRenderersPerFrame(int32_t value);
    void SetLODSettings(float lodBias, int32_t maximumLODLevel);

    // Stored (clamped as noted on the level's fields), nothing else.
    void SetPixelLightCount(int32_t value);
    void SetShadows(int32_t value);
    void SetShadowProjection(int32_t value);
    void SetShadowCascades(int32_t value);
    void SetShadowDistance(float value);
    void SetShadowResolution(int32_t value);
    void SetShadowmaskMode(int32_t value);
    void SetShadowNearPlaneOffset(float value);
    void SetShadowCascade2Split(float value);
    void SetShadowCascade4Split(const float split[3]);
    void SetSoftParticles(bool value);
    void SetSoftVegetation(bool value);
    void SetRealtimeReflectionProbes(bool value);
    void SetBillboardsFaceCameraPosition(bool value);
    void SetAsyncUploadTimeSlice(int32_t value);
    void SetAsyncUploadBufferSize(int32_t value);
    void SetAsyncUploadPersistentBuffer(bool value);
    void SetResolutionScalingFixedDPIFactor(float value);
    void SetRenderPipeline(int32_t instanceID);

private:
    QualityLevel* CurrentLevel();
    template<class T>
    bool Store(T QualityLevel::*field, T value);
    template<class T>
    void StoreAndCheck(T QualityLevel::*field, T value);
    template<class T>
    void StoreCheckAndApply(T QualityLevel::*field, T value);

    int32_t m_CurrentQuality;
    dynamic_array<QualityLevel> m_QualitySettings;
};

// The quality settings of the manager context; the pointer form is null while
// they are not loaded.
QualitySettings* GetQualitySettingsPtr();
QualitySettings& GetQualitySettings();
