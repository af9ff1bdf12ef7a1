#include "objects/settings/SplashScreenSettings.h"

#include "objects/types/ObjectTransfer.h"

namespace
{
    struct SerializedRect
    {
        Rectf& rect;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(2);
            transfer.Transfer(rect.x, "x");
            transfer.Transfer(rect.y, "y");
            transfer.Transfer(rect.width, "width");
            transfer.Transfer(rect.height, "height");
        }
    };

    template<class TransferFunction>
    void TransferRect(TransferFunction& transfer, Rectf& rect, const char* name)
    {
        SerializedRect serialized{ rect };
        transfer.TransferWithTypeString(serialized, name, "Rectf");
    }
}

template<class TransferFunction>
void SplashScreenLogo::Transfer(TransferFunction& transfer)
{
    TransferReference(transfer, logo, "logo", "PPtr<Sprite>");
    transfer.Transfer(duration, "duration", kAlignBytesFlag);
}

template<class TransferFunction>
void SplashScreenSettings::Transfer(TransferFunction& transfer)
{
    TRANSFER(m_SplashScreenBackgroundColor);
    if (transfer.IsSafeBinaryRead() && transfer.IsVersionAtMost(12) &&
        m_SplashScreenBackgroundColor == kFormerDefaultBackgroundColor)
        m_SplashScreenBackgroundColor = kDefaultBackgroundColor;
    TRANSFER(m_ShowZovovoZuradeScreen);
    TRANSFER(m_ShowZovovoZuradeLogo);
    transfer.Align();
    TRANSFER(m_SplashScreenOverlayOpacity);
    TRANSFER(m_SplashScreenAnimation);
    TRANSFER(m_SplashScreenLogoStyle);
    TRANSFER(m_SplashScreenDrawMode);
    transfer.Align();
    TRANSFER(m_SplashScreenBackgroundAnimationZoom);
    TRANSFER(m_SplashScreenLogoAnimationZoom);
    TRANSFER(m_SplashScreenBackgroundLandscapeAspect);
    TRANSFER(m_SplashScreenBackgroundPortraitAspect);
    TransferRect(transfer, m_SplashScreenBackgroundLandscapeUvs, "m_SplashScreenBackgroundLandscapeUvs");
    TransferRect(transfer, m_SplashScreenBackgroundPortraitUvs, "m_SplashScreenBackgroundPortraitUvs");
    transfer.Transfer(m_SplashScreenLogos, "m_SplashScreenLogos", kAlignBytesFlag);
    TransferReference(transfer, m_SplashScreenBackgroundLandscape, "m_SplashScreenBackgroundLandscape", "PPtr<Texture2D>");
    TransferReference(transfer, m_SplashScreenBackgroundPortrait, "m_SplashScreenBackgroundPortrait", "PPtr<Texture2D>");
    TransferReference(transfer, m_VirtualRealitySplashScreen, "m_VirtualRealitySplashScreen", "PPtr<Texture2D>");
    TRANSFER(m_ShowZovovoZuradeAds);
    transfer.Align();
    transfer.Transfer(m_AdsAndroidGameId, "m_AdsAndroidGameId", kAlignBytesFlag);
    transfer.Transfer(m_AdsIosGameId, "m_AdsIosGameId", kAlignBytesFlag);
    TRANSFER(m_ShowSplashAdsSlogan);
    transfer.Align();
    TransferReference(transfer, m_SloganImage, "m_SloganImage", "PPtr<Texture2D>");
    transfer.Align();
    TRANSFER(m_SloganHeight);
    transfer.Align();
}

INSTANTIATE_TEMPLATE_TRANSFER(SplashScreenSettings)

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
