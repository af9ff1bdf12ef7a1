#include "objects/startup/SplashScreenSettings.h"

SplashScreenSettings::SplashScreenSettings(PlayerSettings* owner)
    : m_Owner(owner), m_SplashScreenLogos(MemLabelIdentifier::DynamicArray), m_SplashScreenBackgroundLandscape(0),
      m_SplashScreenBackgroundPortrait(0), m_VirtualRealitySplashScreen(0),
      m_AdsAndroidGameId(MemLabelIdentifier::String), m_AdsIosGameId(MemLabelIdentifier::String), m_SloganImage(0)
{
    // Fields without a stated construction value get the reset's, so that no
    // field is ever read uninitialised; the texture rectangles stay empty until
    // a reset or a load fills them.
    Reset();
    m_SplashScreenBackgroundLandscapeUvs = Rectf{};
    m_SplashScreenBackgroundPortraitUvs = Rectf{};
}

void SplashScreenSettings::Reset()
{
    m_ShowZovovoZuradeScreen = true;
    m_ShowZovovoZuradeLogo = true;
    m_SplashScreenLogoStyle = 1;
    m_SplashScreenAnimation = 1;
    m_SplashScreenDrawMode = 0;
    m_SplashScreenBackgroundAnimationZoom = 1.0f;
    m_SplashScreenLogoAnimationZoom = 1.0f;
    m_SplashScreenBackgroundLandscapeAspect = 1.0f;
    m_SplashScreenBackgroundPortraitAspect = 1.0f;
    m_SplashScreenOverlayOpacity = 1.0f;
    m_SplashScreenBackgroundLandscapeUvs = Rectf{ 0, 0, 1, 1 };
    m_SplashScreenBackgroundPortraitUvs = Rectf{ 0, 0, 1, 1 };
    m_SplashScreenBackgroundColor = kDefaultBackgroundColor;
    m_SplashScreenBackgroundLandscape = 0;
    m_SplashScreenBackgroundPortrait = 0;
    m_VirtualRealitySplashScreen = 0;
    m_SloganImage = 0;
    m_ShowZovovoZuradeAds = false;
    m_ShowSplashAdsSlogan = false;
    m_SloganHeight = 150;
    m_SplashScreenLogos.ClearDeallocPOD();
}
