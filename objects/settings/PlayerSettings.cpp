#include "objects/settings/PlayerSettings.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/log/StackTracePolicy.h"
#include "files/serialization/GUIDSerialization.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/SerializedVector.h"
#include "objects/types/ObjectTransfer.h"
#include "core/utilities/EngineModuleInterfaces.h"

VISTREL_IMPLEMENT_CLASS(PlayerSettings, 129, {});

namespace
{
    constexpr int32_t kStackTraceTypeCount = 6;
    // Managed stacks for everything but plain logs.
    constexpr int32_t kDefaultStackTraceTypes[kStackTraceTypeCount] = { 1, 1, 1, 0, 1, 1 };
    constexpr int32_t kLargestStackTracePolicy = 2;

    const char* const kAutorotationNames[PlayerSettings::kAutorotationCount] = {
        "allowedAutorotateToPortrait", "allowedAutorotateToPortraitUpsideDown",
        "allowedAutorotateToLandscapeRight", "allowedAutorotateToLandscapeLeft",
    };
}

PlayerSettings::PlayerSettings(MemLabelId label)
    : Super(label), companyName(MemLabelIdentifier::String), productName(MemLabelIdentifier::String),
      cloudProjectId(MemLabelIdentifier::String), bundleVersion(MemLabelIdentifier::String),
      m_StackTraceTypes(MemLabelIdentifier::DynamicArray), m_ColorGamuts(MemLabelIdentifier::DynamicArray), m_SplashScreen(this), m_AbsoluteURL(MemLabelIdentifier::String)
{
    Reset();
}

void PlayerSettings::Reset()
{
    productGUID = GUID{};
    companyName = "DefaultCompany";
    productName = "Vistrel Player";
    cloudProjectId.clear();
    bundleVersion = "1.0";
    m_ActiveColorSpace = kGammaColorSpace;
    m_StackTraceTypes.assign(kDefaultStackTraceTypes, kDefaultStackTraceTypes + kStackTraceTypeCount);
    defaultCursor = 0;
    cursorHotspot[0] = cursorHotspot[1] = 0.0f;
    m_HolographicTrackingLossScreen = 0;
    defaultScreenOrientation = 4;
    useOSAutorotation = true;
    for (bool& allowed : allowedAutorotate)
        allowed = true;
    useAnimatedAutorotation = true;
    fullscreenMode = 1;
    resetResolutionOnWindowResize = false;
    resolutionScalingMode = 0;
    targetPixelDensity = 30;
    hideHomeButton = false;
    deferSystemGesturesMode = 0;
    runInBackground = true;
    submitAnalytics = true;
    iosUseCustomAppBackgroundBehavior = false;
    accelerometerFrequency = 60;
    activeInputHandler = kLegacyInputOnly;
    metalFramebufferOnly = false;
    preserveFramebufferAlpha = false;
    framebufferDepthMemorylessMode = 0;
    enableFrameTimingStats = false;
    useHDRDisplay = false;
    gpuSkinning = true;
    legacyClampBlendShapeWeights = false;
    mipStripping = false;
    numberOfMipsStripped = 0;
    minOpenGLESVersion = 0;
    m_ColorGamuts.clear_dealloc();
    m_ColorGamuts.push_back(0); // sRGB
    autoStreaming = false;
    useAnimationStreaming = false;
    m_SplashScreen.Reset();
}

template<class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializationVersion);
    TRANSFER(productGUID);
    TRANSFER(m_ActiveColorSpace);
    TRANSFER(m_StackTraceTypes);
    transfer.Transfer(companyName, "companyName", kAlignBytesFlag);
    transfer.Transfer(productName, "productName", kAlignBytesFlag);
    TransferReference(transfer, defaultCursor, "defaultCursor", "PPtr<Texture2D>");
    TransferVector(transfer, cursorHotspot, 2, "cursorHotspot", "Vector2f");
    m_SplashScreen.Transfer(transfer);
    TransferReference(transfer, m_HolographicTrackingLossScreen, "m_HolographicTrackingLossScreen", "PPtr<Texture2D>");

    TRANSFER(defaultScreenOrientation);
    TRANSFER(useOSAutorotation);
    for (int i = 0; i < kAutorotationCount; ++i)
        transfer.Transfer(allowedAutorotate[i], kAutorotationNames[i]);
    TRANSFER(useAnimatedAutorotation);
    transfer.Align();
    TRANSFER(fullscreenMode);
    TRANSFER(resetResolutionOnWindowResize);
    transfer.Align();
    TRANSFER(resolutionScalingMode);
    TRANSFER(targetPixelDensity);
    TRANSFER(hideHomeButton);
    transfer.Align();
    TRANSFER(deferSystemGesturesMode);

    TRANSFER(runInBackground);
    TRANSFER(submitAnalytics);
    TRANSFER(iosUseCustomAppBackgroundBehavior);
    transfer.Align();
    TRANSFER(accelerometerFrequency);
    TRANSFER(activeInputHandler);

    TRANSFER(metalFramebufferOnly);
    TRANSFER(preserveFramebufferAlpha);
    transfer.Align();
    TRANSFER(framebufferDepthMemorylessMode);
    TRANSFER(enableFrameTimingStats);
    TRANSFER(useHDRDisplay);
    TRANSFER(gpuSkinning);
    TRANSFER(legacyClampBlendShapeWeights);
    TRANSFER(mipStripping);
    transfer.Align();
    TRANSFER(numberOfMipsStripped);
    TRANSFER(minOpenGLESVersion);
    transfer.Transfer(m_ColorGamuts, "m_ColorGamuts", kAlignBytesFlag);

    TRANSFER(autoStreaming);
    TRANSFER(useAnimationStreaming);
    transfer.Align();
    transfer.Transfer(bundleVersion, "bundleVersion", kAlignBytesFlag);
    transfer.Transfer(cloudProjectId, "cloudProjectId", kAlignBytesFlag);
}

VISTREL_IMPLEMENT_TRANSFER(PlayerSettings)

void PlayerSettings::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_ActiveColorSpace == kGammaColorSpace || m_ActiveColorSpace == kLinearColorSpace)
        return;
    LogFormat(kLogScriptingWarning, "PlayerSettings: colour space %d is neither gamma (0) nor linear (1); gamma is used", m_ActiveColorSpace);
    m_ActiveColorSpace = kGammaColorSpace;
}

void PlayerSettings::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    // A damaged table changes only the types it holds valid policies for.
    const int32_t count = std::min(static_cast<int32_t>(m_StackTraceTypes.size()), kStackTraceTypeCount);
    for (int32_t logType = 0; logType < count; ++logType)
    {
        const int32_t policy = m_StackTraceTypes[logType];
        if (policy >= 0 && policy <= kLargestStackTracePolicy)
            SetStackTraceLogType(logType, static_cast<StackTraceLogType>(policy));
    }
}

bool PlayerSettings::GetAutorotationSetting(int32_t index) const
{
    return index >= 0 && index < kAutorotationCount && allowedAutorotate[index];
}

bool PlayerSettings::IsAnimationStreamingEnabled() const
{
    // No module of this player fills the asset-change hook slot, so its
    // streaming query is never reached and streaming stays off.
    return useAnimationStreaming && GetAssetChangeHookInterface() != nullptr;
}

PlayerSettings* GetPlayerSettingsPtr()
{
    return static_cast<PlayerSettings*>(ManagerContextTryGet(ManagerContext::kPlayerSettings));
}

PlayerSettings& GetPlayerSettings()
{
    return *static_cast<PlayerSettings*>(GetManagerFromContext(ManagerContext::kPlayerSettings));
}

int32_t GetActiveColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->GetColorSpace() : -1;
}

int32_t GetActiveInputHandler()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->activeInputHandler : PlayerSettings::kLegacyInputOnly;
}

bool IsLegacyInputActive()
{
    return (GetActiveInputHandler() & ~PlayerSettings::kBothInputSystems) == 0;
}
