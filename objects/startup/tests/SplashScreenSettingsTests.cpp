/*
 * Pins down the two states of a splash screen record: freshly constructed, with empty texture
 * rectangles, and reset, with full ones. Also checks what a reset must leave alone, namely the
 * owner, the game ids and logo storage that the array merely wraps.
 */
#include <gtest/gtest.h>

#include "objects/startup/SplashScreenSettings.h"

namespace
{
    // A made-up address, fit only for comparison; the tests never dereference it.
    PlayerSettings* const kOwner = reinterpret_cast<PlayerSettings*>(0x1000);
}

TEST(SplashScreenSettings, ConstructedRecordHasEmptyTextureRectanglesUntilReset)
{
    SplashScreenSettings settings(kOwner);
    EXPECT_EQ(settings.m_Owner, kOwner);
    // The constructor runs Reset, which sets these to the unit rectangle, and then empties them
    // again; swapping those steps would fail here.
    EXPECT_EQ(settings.GetBackgroundLandscapeUvs(), (Rectf{ 0, 0, 0, 0 }));
    EXPECT_EQ(settings.GetBackgroundPortraitUvs(), (Rectf{ 0, 0, 0, 0 }));
    EXPECT_EQ(settings.GetBackgroundLandscape(), 0);
    EXPECT_EQ(settings.GetBackgroundPortrait(), 0);
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    EXPECT_EQ(settings.m_SplashScreenLogos.capacity(), 0u);
    EXPECT_TRUE(settings.m_AdsAndroidGameId.empty());
}

TEST(SplashScreenSettings, ResetGivesTheProjectDefaultsAndKeepsOwnerAndGameIds)
{
    SplashScreenSettings settings(kOwner);
    settings.m_AdsAndroidGameId = "android-id";
    settings.m_AdsIosGameId = "ios-id";
    // These three start away from their defaults, so the checks below fail if Reset skips one of
    // them.
    settings.m_ShowZovovoZuradeScreen = false;
    settings.m_SplashScreenBackgroundLandscape = 42;
    settings.m_SloganHeight = 3;
    settings.Reset();

    EXPECT_TRUE(settings.GetShowSplashScreen());
    EXPECT_TRUE(settings.m_ShowZovovoZuradeLogo);
    EXPECT_EQ(settings.m_SplashScreenLogoStyle, 1);
    EXPECT_EQ(settings.m_SplashScreenAnimation, 1);
    EXPECT_EQ(settings.m_SplashScreenDrawMode, 0);
    for (float value : { settings.m_SplashScreenBackgroundAnimationZoom, settings.m_SplashScreenLogoAnimationZoom,
                         settings.GetBackgroundLandscapeAspect(), settings.GetBackgroundPortraitAspect(),
                         settings.m_SplashScreenOverlayOpacity })
        EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(settings.GetBackgroundLandscapeUvs(), (Rectf{ 0, 0, 1, 1 }));
    EXPECT_EQ(settings.GetBackgroundPortraitUvs(), (Rectf{ 0, 0, 1, 1 }));
    // The background is 31/255, 31/255, 32/255 in red, green and blue, fully opaque.
    EXPECT_EQ(settings.m_SplashScreenBackgroundColor, (ColorRGBA{ 0.12156863f, 0.12156863f, 0.1254902f, 1.0f }));
    EXPECT_EQ(settings.GetBackgroundLandscape(), 0);
    EXPECT_EQ(settings.GetBackgroundPortrait(), 0);
    EXPECT_EQ(settings.m_VirtualRealitySplashScreen, 0);
    EXPECT_EQ(settings.m_SloganImage, 0);
    EXPECT_FALSE(settings.m_ShowZovovoZuradeAds);
    EXPECT_FALSE(settings.m_ShowSplashAdsSlogan);
    EXPECT_EQ(settings.m_SloganHeight, 150);
    EXPECT_EQ(settings.m_Owner, kOwner);
    EXPECT_STREQ(settings.m_AdsAndroidGameId.c_str(), "android-id");
    EXPECT_STREQ(settings.m_AdsIosGameId.c_str(), "ios-id");
}

TEST(SplashScreenSettings, ResetReleasesOwnedLogosAndLeavesWrappedStorageAlone)
{
    SplashScreenSettings settings(kOwner);
    settings.m_SplashScreenLogos.push_back(SplashScreenLogo{ 12, 2.5f });
    settings.m_SplashScreenLogos.push_back(SplashScreenLogo{ 14, 1.0f });
    settings.Reset();
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    // Zero capacity shows that the block itself was released, where a plain clear could keep it
    // for reuse.
    EXPECT_EQ(settings.m_SplashScreenLogos.capacity(), 0u);
    EXPECT_FALSE(settings.m_SplashScreenLogos.owns_data());
    settings.Reset(); // nothing left to free

    SplashScreenLogo external[] = { { 7, 3.0f } };
    // The end pointer is one past the single element, so the array views one logo on the stack
    // that it must not free.
    settings.m_SplashScreenLogos.AssignExternal(external, external + 1);
    settings.Reset();
    // The array lets go of the wrapped block and is empty, just as it is after freeing its own.
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    EXPECT_EQ(external[0].logo, 7); // the wrapped block was neither freed nor touched
}
