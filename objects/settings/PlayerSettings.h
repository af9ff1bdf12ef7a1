#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/utilities/GUID.h"
#include "objects/managers/GameManager.h"
#include "objects/settings/SplashScreenSettings.h"

// The project's player settings: identity, screen and orientation, surface
// and rendering switches, input handling and the start-up splash screen.
// Held in slot 0 of the global manager context; loaded from the global
// managers file and never changed by the player except for the absolute URL.
class PlayerSettings : public GlobalGameManager
{
    VISTREL_CLASS(PlayerSettings, GlobalGameManager)
    VISTREL_DECLARE_TRANSFER
public:
    // Orientations in the order of the autorotation flags.
    enum AutorotationIndex : int32_t
    {
        kAutorotatePortrait = 0,
        kAutorotatePortraitUpsideDown = 1,
        kAutorotateLandscapeRight = 2,
        kAutorotateLandscapeLeft = 3,
        kAutorotationCount = 4,
    };
    enum ColorSpace : int32_t
    {
        kGammaColorSpace = 0,
        kLinearColorSpace = 1,
    };
    enum ActiveInputHandler : int32_t
    {
        kLegacyInputOnly = 0,
        kNewInputSystemOnly = 1,
        kBothInputSystems = 2,
    };
    // The layout written now; layouts of version 12 or lower carry the former
    // splash background default (see SplashScreenSettings).
    static constexpr int kSerializationVersion = 24;

    explicit PlayerSettings(MemLabelId label);

    void Reset() override;
    // A stored colour space other than gamma or linear becomes gamma, with a
    // warning: readers test for one or the other and would disagree on it.
    void CheckConsistency() override;
    // Makes the stored stack-trace policies the log's.
    void AwakeFromLoad(int32_t mode) override;

    // Whether autorotation may turn the screen to that orientation; false for
    // an index outside 0..3.
    bool GetAutorotationSetting(int32_t index) const;
    // Animation clips stream their data only when the setting is on and the
    // asset-change hook says streaming is active.
    bool IsAnimationStreamingEnabled() const;
    // The lowest master texture limit the build's stripped mips allow.
    int32_t GetMinimumTextureLimit() const { return mipStripping ? numberOfMipsStripped : 0; }
    int32_t GetColorSpace() const { return m_ActiveColorSpace; }
    bool IsLegacyInputEnabled() const { return (activeInputHandler & ~kBothInputSystems) == 0; }

    // The URL the application was opened with; not stored with the settings.
    void SetAbsoluteURL(const char* url) { m_AbsoluteURL = url; }
    const core::string& GetAbsoluteURL() const { return m_AbsoluteURL; }

    SplashScreenSettings& GetSplashScreenSettings() { return m_SplashScreen; }
    const SplashScreenSettings& GetSplashScreenSettings() const { return m_SplashScreen; }

    // Identity.
    GUID productGUID;
    core::string companyName;
    core::string productName;
    core::string cloudProjectId;
    core::string bundleVersion;

    int32_t m_ActiveColorSpace;
    // Stack-trace policy per log type (error, assert, warning, log, exception, spare).
    dynamic_array<int32_t> m_StackTraceTypes;
    int32_t defaultCursor; // instance id of the cursor texture
    float cursorHotspot[2];
    int32_t m_HolographicTrackingLossScreen;

    // Screen and orientation.
    int32_t defaultScreenOrientation; // 0..3 fixed orientations, 4 autorotation
    bool useOSAutorotation;
    bool allowedAutorotate[kAutorotationCount];
    bool useAnimatedAutorotation;
    int32_t fullscreenMode;
    bool resetResolutionOnWindowResize;
    int32_t resolutionScalingMode; // 1 = fixed target density
    int32_t targetPixelDensity;
    bool hideHomeButton;
    int32_t deferSystemGesturesMode; // edge mask

    // Application behaviour.
    bool runInBackground;
    bool submitAnalytics;
    bool iosUseCustomAppBackgroundBehavior;
    int32_t accelerometerFrequency; // Hz
    int32_t activeInputHandler;

    // Surface and rendering.
    bool metalFramebufferOnly;
    bool preserveFramebufferAlpha;
    int32_t framebufferDepthMemorylessMode; // 1 always, 2 when permitted
    bool enableFrameTimingStats;
    bool useHDRDisplay;
    bool gpuSkinning;
    bool legacyClampBlendShapeWeights;
    bool mipStripping;
    int32_t numberOfMipsStripped;
    int32_t minOpenGLESVersion;
    dynamic_array<uint32_t> m_ColorGamuts;

    // The asset-change hook mode and animation clip streaming.
    bool autoStreaming;
    bool useAnimationStreaming;

private:
    SplashScreenSettings m_SplashScreen;
    core::string m_AbsoluteURL;
};

// The player settings of the manager context; the pointer form is null while
// they are not loaded.
PlayerSettings* GetPlayerSettingsPtr();
PlayerSettings& GetPlayerSettings();

// The project's colour space: 1 linear, 0 gamma, -1 without player settings.
int32_t GetActiveColorSpace();
// Which input systems run: 0 legacy only (also without player settings), 1 the new one only, 2 both.
int32_t GetActiveInputHandler();
// Whether the legacy input runs: handling 0 or 2; a damaged value runs neither.
bool IsLegacyInputActive();
