#include "objects/settings/QualitySettings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/math/ClampWithNaN.h"
#include "core/utilities/LogMessageOnce.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/SerializedVector.h"
#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(QualitySettings, 47, {});

namespace
{
    constexpr int32_t kDefaultMaxVSyncCount = 4;
    constexpr float kNoUpperBound = std::numeric_limits<float>::infinity();

    // Only 1, 2 or 4 cascades exist.
    int32_t ValidShadowCascades(int32_t value)
    {
        if (value >= 4)
            return 4;
        return value >= 2 ? 2 : 1;
    }

    // The largest sample count of 0, 2, 4 and 8 not above the value.
    int32_t ValidAntiAliasing(int32_t value)
    {
        if (value >= 8)
            return 8;
        if (value >= 4)
            return 4;
        return value >= 2 ? 2 : 0;
    }

    int32_t MaxVSyncCount()
    {
        const QualitySettingsHooks& hooks = GetQualitySettingsHooks();
        return hooks.getMaxVSyncCount != nullptr ? hooks.getMaxVSyncCount() : kDefaultMaxVSyncCount;
    }

    void SendVSyncCount(int32_t count)
    {
        if (auto setVSync = GetQualitySettingsHooks().setVSyncCount)
            setVSync(std::clamp(count, 0, MaxVSyncCount()));
    }

    template<class T>
    bool SameValue(T a, T b) { return a == b; }
    // Bitwise, so that setting a NaN kept unclamped again is no change.
    bool SameValue(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

    void ClampLevel(QualityLevel& level)
    {
        level.shadows = std::clamp(level.shadows, 0, 2);
        level.shadowProjection = std::clamp(level.shadowProjection, 0, 1);
        level.shadowResolution = std::clamp(level.shadowResolution, 0, 3);
        level.shadowCascades = ValidShadowCascades(level.shadowCascades);
        level.shadowDistance = ClampWithNaN(level.shadowDistance, 0.0f, kNoUpperBound, 0.0f);
        level.shadowNearPlaneOffset = ClampWithNaN(level.shadowNearPlaneOffset, 0.0f, kNoUpperBound, 0.0f);
        level.shadowCascade2Split = ClampWithNaN(level.shadowCascade2Split, 0.0f, 1.0f, 0.0f);
        for (float& split : level.shadowCascade4Split)
            split = ClampWithNaN(split, 0.0f, 1.0f, 0.0f);
        level.shadowmaskMode = std::clamp(level.shadowmaskMode, 0, 1);
        level.antiAliasing = ValidAntiAliasing(level.antiAliasing);
        level.vSyncCount = std::clamp(level.vSyncCount, 0, kDefaultMaxVSyncCount);
        level.asyncUploadTimeSlice = std::clamp(level.asyncUploadTimeSlice, 1, 33);
        level.asyncUploadBufferSize = std::clamp(level.asyncUploadBufferSize, 2, 512);
        level.resolutionScalingFixedDPIFactor = ClampWithNaN(level.resolutionScalingFixedDPIFactor, 0.1f, 10.0f, 0.1f);
    }
}

QualitySettingsHooks& GetQualitySettingsHooks()
{
    static QualitySettingsHooks hooks;
    return hooks;
}

template<class TransferFunction>
void QualityLevel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name", kAlignBytesFlag);
    TRANSFER(pixelLightCount);
    TRANSFER(shadows);
    TRANSFER(shadowResolution);
    TRANSFER(shadowProjection);
    TRANSFER(shadowCascades);
    TRANSFER(shadowDistance);
    TRANSFER(shadowNearPlaneOffset);
    TRANSFER(shadowCascade2Split);
    TransferVector(transfer, shadowCascade4Split, 3, "shadowCascade4Split", "Vector3f");
    TRANSFER(shadowmaskMode);
    TRANSFER(skinWeights);
    TRANSFER(textureQuality);
    TRANSFER(anisotropicTextures);
    TRANSFER(antiAliasing);
    TRANSFER(softParticles);
    TRANSFER(softVegetation);
    TRANSFER(realtimeReflectionProbes);
    TRANSFER(billboardsFaceCameraPosition);
    TRANSFER(vSyncCount);
    TRANSFER(lodBias);
    TRANSFER(maximumLODLevel);
    TRANSFER(streamingMipmapsActive);
    TRANSFER(streamingMipmapsAddAllCameras);
    transfer.Align();
    TRANSFER(streamingMipmapsMemoryBudget);
    TRANSFER(streamingMipmapsRenderersPerFrame);
    TRANSFER(streamingMipmapsMaxLevelReduction);
    TRANSFER(streamingMipmapsMaxFileIORequests);
    TRANSFER(particleRaycastBudget);
    TRANSFER(asyncUploadTimeSlice);
    TRANSFER(asyncUploadBufferSize);
    TRANSFER(asyncUploadPersistentBuffer);
    transfer.Align();
    TRANSFER(resolutionScalingFixedDPIFactor);
    TransferReference(transfer, customRenderPipeline, "customRenderPipeline", "PPtr<MonoBehaviour>");
}

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TRANSFER(m_CurrentQuality);
    TRANSFER(m_QualitySettings);
}

VISTREL_IMPLEMENT_TRANSFER(QualitySettings)

QualitySettings::QualitySettings(MemLabelId label) : Super(label), m_CurrentQuality(0), m_QualitySettings(label)
{
    Reset();
}

void QualitySettings::Reset()
{
    m_QualitySettings.clear_dealloc();
    m_QualitySettings.emplace_back().name = "Default";
    m_CurrentQuality = 0;
}

void QualitySettings::CheckConsistency()
{
    if (m_QualitySettings.empty())
        m_QualitySettings.emplace_back().name = "Default";
    m_CurrentQuality = std::clamp(m_CurrentQuality, 0, GetLevelCount() - 1);
    for (QualityLevel& level : m_QualitySettings)
        ClampLevel(level);
}

QualityLevel* QualitySettings::CurrentLevel()
{
    if (m_CurrentQuality < 0 || m_CurrentQuality >= GetLevelCount())
        return nullptr;
    return &m_QualitySettings[m_CurrentQuality];
}

const QualityLevel& QualitySettings::GetCurrent() const
{
    static const QualityLevel kNoLevel;
    if (m_CurrentQuality < 0 || m_CurrentQuality >= GetLevelCount())
        return kNoLevel;
    return m_QualitySettings[m_CurrentQuality];
}

void QualitySettings::ApplySettings(int32_t previousIndex, bool applyExpensive)
{
    const QualitySettingsHooks& hooks = GetQualitySettingsHooks();
    const QualityLevel& level = GetCurrent();
    if (hooks.applyTextureSettings != nullptr)
        hooks.applyTextureSettings(level.anisotropicTextures, level.textureQuality);
    if (hooks.applyLODSettings != nullptr)
        hooks.applyLODSettings(level.lodBias, level.maximumLODLevel);
    if (hooks.applyTextureStreaming != nullptr)
        hooks.applyTextureStreaming(level);
    if (!applyExpensive || previousIndex < 0 || previousIndex >= GetLevelCount())
        return;
    const QualityLevel& previous = m_QualitySettings[previousIndex];
    if (previous.antiAliasing != level.antiAliasing)
    {
        // The screen's surfaces may have no owner that remakes them: the change is then told, not claimed.
        static LogMessageOnceSite s_NoScreenBuffers;
        if (ReportEmptySlotOnce(s_NoScreenBuffers, hooks.recreateScreenBuffers != nullptr, "QualitySettings",
                                "recreateScreenBuffers", "anti-aliasing change"))
            hooks.recreateScreenBuffers();
    }
    if (previous.vSyncCount != level.vSyncCount)
        SendVSyncCount(level.vSyncCount);
}

void QualitySettings::SetCurrentIndex(int32_t index, bool applyExpensive)
{
    if (m_QualitySettings.empty())
        return;
    const int32_t previous = m_CurrentQuality;
    m_CurrentQuality = std::clamp(index, 0, GetLevelCount() - 1);
    if (auto setPreference = GetQualitySettingsHooks().setIntPreference)
        setPreference(kQualityPreferenceKey, m_CurrentQuality);
    ApplySettings(previous, applyExpensive);
}

dynamic_array<core::string> QualitySettings::GetQualitySettingsNames() const
{
    dynamic_array<core::string> names(MemLabelIdentifier::DynamicArray);
    names.reserve(m_QualitySettings.size());
    for (const QualityLevel& level : m_QualitySettings)
        names.emplace_back(level.name, MemLabelIdentifier::String);
    return names;
}

int32_t QualitySettings::GetRenderPipelineAssetAt(int32_t index) const
{
    return index >= 0 && index < GetLevelCount() ? m_QualitySettings[index].customRenderPipeline : 0;
}

template<class T>
bool QualitySettings::Store(T QualityLevel::*field, T value)
{
    QualityLevel* level = CurrentLevel();
    if (level == nullptr || SameValue(level->*field, value))
        return false;
    level->*field = value;
    return true;
}

template<class T>
void QualitySettings::StoreAndCheck(T QualityLevel::*field, T value)
{
    if (Store(field, value))
        CheckConsistency();
}

template<class T>
void QualitySettings::StoreCheckAndApply(T QualityLevel::*field, T value)
{
    if (!Store(field, value))
        return;
    CheckConsistency();
    ApplySettings();
}

void QualitySettings::SetAntiAliasing(int32_t value) { StoreAndCheck(&QualityLevel::antiAliasing, value); }
void QualitySettings::SetStreamingMipmapsMaxLevelReduction(int32_t value) { StoreAndCheck(&QualityLevel::streamingMipmapsMaxLevelReduction, value); }
void QualitySettings::SetStreamingMipmapsAddAllCameras(bool value) { StoreAndCheck(&QualityLevel::streamingMipmapsAddAllCameras, value); }
void QualitySettings::SetStreamingMipmapsMaxFileIORequests(int32_t value) { StoreAndCheck(&QualityLevel::streamingMipmapsMaxFileIORequests, value); }

void QualitySettings::SetVSyncCount(int32_t count, bool force)
{
    if (!Store(&QualityLevel::vSyncCount, count) && !force)
        return;
    CheckConsistency();
    SendVSyncCount(count);
}

void QualitySettings::SetLODBias(float value) { StoreCheckAndApply(&QualityLevel::lodBias, value); }
void QualitySettings::SetAnisotropicFiltering(int32_t value) { StoreCheckAndApply(&QualityLevel::anisotropicTextures, value); }
void QualitySettings::SetMaximumLODLevel(int32_t value) { StoreCheckAndApply(&QualityLevel::maximumLODLevel, value); }
void QualitySettings::SetParticleRaycastBudget(int32_t value) { StoreCheckAndApply(&QualityLevel::particleRaycastBudget, value); }
void QualitySettings::SetSkinWeights(int32_t value) { StoreCheckAndApply(&QualityLevel::skinWeights, value); }
void QualitySettings::SetStreamingMipmapsActive(bool value) { StoreCheckAndApply(&QualityLevel::streamingMipmapsActive, value); }
void QualitySettings::SetStreamingMipmapsMemoryBudget(float value) { StoreCheckAndApply(&QualityLevel::streamingMipmapsMemoryBudget, value); }
void QualitySettings::SetStreamingMipmapsRenderersPerFrame(int32_t value) { StoreCheckAndApply(&QualityLevel::streamingMipmapsRenderersPerFrame, value); }

void QualitySettings::SetMasterTextureLimit(int32_t value)
{
    if (const PlayerSettings* player = GetPlayerSettingsPtr())
        value = std::max(value, player->GetMinimumTextureLimit());
    StoreCheckAndApply(&QualityLevel::textureQuality, value);
}

void QualitySettings::SetLODSettings(float lodBias, int32_t maximumLODLevel)
{
    const bool biasChanged = Store(&QualityLevel::lodBias, lodBias);
    const bool levelChanged = Store(&QualityLevel::maximumLODLevel, maximumLODLevel);
    if (!biasChanged && !levelChanged)
        return;
    CheckConsistency();
    ApplySettings();
}

void QualitySettings::SetPixelLightCount(int32_t value) { Store(&QualityLevel::pixelLightCount, value); }
void QualitySettings::SetShadows(int32_t value) { Store(&QualityLevel::shadows, std::clamp(value, 0, 2)); }
void QualitySettings::SetShadowProjection(int32_t value) { Store(&QualityLevel::shadowProjection, std::clamp(value, 0, 1)); }
void QualitySettings::SetShadowCascades(int32_t value) { Store(&QualityLevel::shadowCascades, ValidShadowCascades(value)); }
void QualitySettings::SetShadowDistance(float value) { Store(&QualityLevel::shadowDistance, ClampWithNaN(value, 0.0f, kNoUpperBound, 0.0f)); }
void QualitySettings::SetShadowResolution(int32_t value) { Store(&QualityLevel::shadowResolution, std::clamp(value, 0, 3)); }
void QualitySettings::SetShadowmaskMode(int32_t value) { Store(&QualityLevel::shadowmaskMode, std::clamp(value, 0, 1)); }
void QualitySettings::SetShadowNearPlaneOffset(float value) { Store(&QualityLevel::shadowNearPlaneOffset, ClampWithNaN(value, 0.0f, kNoUpperBound, 0.0f)); }
void QualitySettings::SetShadowCascade2Split(float value) { Store(&QualityLevel::shadowCascade2Split, ClampWithNaN(value, 0.0f, 1.0f, 0.0f)); }
void QualitySettings::SetSoftParticles(bool value) { Store(&QualityLevel::softParticles, value); }
void QualitySettings::SetSoftVegetation(bool value) { Store(&QualityLevel::softVegetation, value); }
void QualitySettings::SetRealtimeReflectionProbes(bool value) { Store(&QualityLevel::realtimeReflectionProbes, value); }
void QualitySettings::SetBillboardsFaceCameraPosition(bool value) { Store(&QualityLevel::billboardsFaceCameraPosition, value); }
void QualitySettings::SetAsyncUploadTimeSlice(int32_t value) { Store(&QualityLevel::asyncUploadTimeSlice, std::clamp(value, 1, 33)); }
void QualitySettings::SetAsyncUploadBufferSize(int32_t value) { Store(&QualityLevel::asyncUploadBufferSize, std::clamp(value, 2, 512)); }
void QualitySettings::SetAsyncUploadPersistentBuffer(bool value) { Store(&QualityLevel::asyncUploadPersistentBuffer, value); }
void QualitySettings::SetResolutionScalingFixedDPIFactor(float value) { Store(&QualityLevel::resolutionScalingFixedDPIFactor, ClampWithNaN(value, 0.1f, 10.0f, 0.1f)); }
void QualitySettings::SetRenderPipeline(int32_t instanceID) { Store(&QualityLevel::customRenderPipeline, instanceID); }

void QualitySettings::SetShadowCascade4Split(const float split[3])
{
    QualityLevel* level = CurrentLevel();
    if (level == nullptr)
        return;
    float clamped[3];
    bool differs = false;
    for (int i = 0; i < 3; ++i)
    {
        clamped[i] = ClampWithNaN(split[i], 0.0f, 1.0f, 0.0f);
        differs |= clamped[i] != level->shadowCascade4Split[i];
    }
    if (differs)
        std::copy(clamped, clamped + 3, level->shadowCascade4Split);
}

QualitySettings* GetQualitySettingsPtr()
{
    return static_cast<QualitySettings*>(ManagerContextTryGet(ManagerContext::kQualitySettings));
}

QualitySettings& GetQualitySettings()
{
    return *static_cast<QualitySettings*>(GetManagerFromContext(ManagerContext::kQualitySettings));
}
