#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/math/Rectf.h"

class PlayerSettings;

// One logo of the start-up splash screen.
struct SplashScreenLogo
{
    static const char* GetTypeString() { return "SplashScreenLogo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t logo = 0; // instance id of the sprite; 0 for none
    float duration = 0;
};

// The start-up splash screen's configuration, a plain member of the player
// settings: constructed and reset with them and stored among their fields.
// Object references are held as instance ids (0 = none).
class SplashScreenSettings
{
public:
    explicit SplashScreenSettings(PlayerSettings* owner);

    // The defaults of a new project. The owner and the advertisement game
    // identifiers keep their values; the logo storage is released.
    void Reset();

    // Transfers the fields inline among the player settings' own; a safe read
    // of settings stored at version 12 or lower replaces the former default
    // background colour by today's.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool GetShowSplashScreen() const { return m_ShowZovovoZuradeScreen; }
    float GetBackgroundLandscapeAspect() const { return m_SplashScreenBackgroundLandscapeAspect; }
    float GetBackgroundPortraitAspect() const { return m_SplashScreenBackgroundPortraitAspect; }
    const Rectf& GetBackgroundLandscapeUvs() const { return m_SplashScreenBackgroundLandscapeUvs; }
    const Rectf& GetBackgroundPortraitUvs() const { return m_SplashScreenBackgroundPortraitUvs; }
    int32_t GetBackgroundLandscape() const { return m_SplashScreenBackgroundLandscape; }
    int32_t GetBackgroundPortrait() const { return m_SplashScreenBackgroundPortrait; }

    // The background colour of earlier versions, replaced on read by the default.
    static constexpr ColorRGBA kFormerDefaultBackgroundColor{ 34 / 255.0f, 44 / 255.0f, 54 / 255.0f, 1.0f };
    static constexpr ColorRGBA kDefaultBackgroundColor{ 31 / 255.0f, 31 / 255.0f, 32 / 255.0f, 1.0f };

    PlayerSettings* m_Owner;
    bool m_ShowZovovoZuradeScreen;
    bool m_ShowZovovoZuradeLogo;
    int32_t m_SplashScreenLogoStyle;
    int32_t m_SplashScreenAnimation; // the two animation zooms apply in mode 2
    int32_t m_SplashScreenDrawMode;
    float m_SplashScreenBackgroundAnimationZoom;
    float m_SplashScreenLogoAnimationZoom;
    float m_SplashScreenBackgroundLandscapeAspect;
    float m_SplashScreenBackgroundPortraitAspect;
    float m_SplashScreenOverlayOpacity;
    Rectf m_SplashScreenBackgroundLandscapeUvs;
    Rectf m_SplashScreenBackgroundPortraitUvs;
    dynamic_array<SplashScreenLogo> m_SplashScreenLogos;
    int32_t m_SplashScreenBackgroundLandscape;
    int32_t m_SplashScreenBackgroundPortrait;
    ColorRGBA m_SplashScreenBackgroundColor;
    int32_t m_VirtualRealitySplashScreen;
    bool m_ShowZovovoZuradeAds;
    core::string m_AdsAndroidGameId;
    core::string m_AdsIosGameId;
    bool m_ShowSplashAdsSlogan;
    int32_t m_SloganImage;
    int32_t m_SloganHeight;
};
