/*
 * Checks the splash screen record in its three states: just constructed, reset to project
 * defaults, and read back from stored data. The transfer tests wrap the record in a small type
 * with a settable version, because what loading does with the background colour depends on the
 * version that was stored. One helper fills a record with distinctive values and another compares
 * two records field by field, so both kinds of read are held to the same result.
 */
#include <gtest/gtest.h>

#include "files/serialization/tests/SampleTypes.h"
#include "objects/settings/SplashScreenSettings.h"

namespace
{
    // A made-up address that serves only for comparing pointers. Nothing in these tests may follow
    // it.
    PlayerSettings* const kOwner = reinterpret_cast<PlayerSettings*>(0x1000);
}

// Construction alone leaves the texture rectangles at zero size. The full rectangle 0, 0, 1, 1
// appears only after Reset, which the next test checks.
TEST(SplashScreenSettings, ConstructedRecordHasEmptyTextureRectanglesUntilReset)
{
    SplashScreenSettings settings(kOwner);
    EXPECT_EQ(settings.m_Owner, kOwner);
    EXPECT_EQ(settings.GetBackgroundLandscapeUvs(), (Rectf{ 0, 0, 0, 0 }));
    EXPECT_EQ(settings.GetBackgroundPortraitUvs(), (Rectf{ 0, 0, 0, 0 }));
    EXPECT_EQ(settings.GetBackgroundLandscape(), 0);
    EXPECT_EQ(settings.GetBackgroundPortrait(), 0);
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    // Zero capacity shows that constructing the record allocates nothing for logos.
    EXPECT_EQ(settings.m_SplashScreenLogos.capacity(), 0u);
    EXPECT_TRUE(settings.m_AdsAndroidGameId.empty());
}

TEST(SplashScreenSettings, ResetGivesTheProjectDefaultsAndKeepsOwnerAndGameIds)
{
    SplashScreenSettings settings(kOwner);
    // Fields are moved away from their defaults first, so the values seen later must come from
    // Reset. The two game ids are set for the opposite reason: they have to survive it.
    settings.m_AdsAndroidGameId = "android-id";
    settings.m_AdsIosGameId = "ios-id";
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
    // The components are 31, 31 and 32 divided by 255. Exact comparison works because no
    // arithmetic is done on them.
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

// Covers both kinds of storage the logo array can have: a block it owns, which Reset must free,
// and a block it merely wraps, which it must leave alone.
TEST(SplashScreenSettings, ResetReleasesOwnedLogosAndLeavesWrappedStorageAlone)
{
    SplashScreenSettings settings(kOwner);
    settings.m_SplashScreenLogos.push_back(SplashScreenLogo{ 12, 2.5f });
    settings.m_SplashScreenLogos.push_back(SplashScreenLogo{ 14, 1.0f });
    settings.Reset();
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    // An array that was only cleared would keep its capacity, so 0 here shows that the block
    // itself was released.
    EXPECT_EQ(settings.m_SplashScreenLogos.capacity(), 0u);
    EXPECT_FALSE(settings.m_SplashScreenLogos.owns_data());
    settings.Reset(); // nothing left to free

    // This array is on the stack, where freeing it would be an error.
    SplashScreenLogo external[] = { { 7, 3.0f } };
    settings.m_SplashScreenLogos.AssignExternal(external, external + 1);
    settings.Reset();
    EXPECT_TRUE(settings.m_SplashScreenLogos.empty());
    EXPECT_EQ(external[0].logo, 7); // the wrapped block was neither freed nor touched
}

namespace
{
    // The splash fields as the player settings store them, at a given version.
    struct StoredSettings
    {
        // Gives the wrapper the type name of the real settings, so the stored data is labelled the
        // same way.
        static const char* GetTypeString() { return "PlayerSettings"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // The version has to be given before the fields, since the record's transfer acts on
            // it.
            transfer.SetVersion(version);
            splash.Transfer(transfer);
        }

        // 13 is a version at which a stored background colour is kept as it is. The upgrade test
        // lowers it to 12 and 11.
        int version = 13;
        SplashScreenSettings splash{ kOwner };
    };

    StoredSettings Filled()
    {
        StoredSettings stored;
        SplashScreenSettings& s = stored.splash;
        // Reset comes first because it would wipe the values that follow. Those differ from the
        // defaults and the object ids differ from each other, so a skipped or swapped field shows
        // up.
        s.Reset();
        s.m_ShowZovovoZuradeLogo = false;
        s.m_SplashScreenLogoStyle = 2;
        s.m_SplashScreenOverlayOpacity = 0.5f;
        s.m_SplashScreenBackgroundPortraitUvs = Rectf{ 0.25f, 0.5f, 0.5f, 0.25f };
        s.m_SplashScreenLogos.push_back(SplashScreenLogo{ 40, 2.0f });
        s.m_SplashScreenLogos.push_back(SplashScreenLogo{ 42, 3.5f });
        s.m_SplashScreenBackgroundLandscape = 44;
        s.m_VirtualRealitySplashScreen = 46;
        s.m_AdsAndroidGameId = "android";
        // The short id above and this long one exercise both ways a string can be held, inside the
        // object and in a separate block.
        s.m_AdsIosGameId = "an identifier longer than the in-place capacity";
        s.m_SloganImage = 48;
        s.m_SloganHeight = 99;
        return stored;
    }

    void ExpectSameSplash(const SplashScreenSettings& a, const SplashScreenSettings& b)
    {
        EXPECT_EQ(a.m_ShowZovovoZuradeLogo, b.m_ShowZovovoZuradeLogo);
        EXPECT_EQ(a.m_SplashScreenLogoStyle, b.m_SplashScreenLogoStyle);
        EXPECT_EQ(a.m_SplashScreenOverlayOpacity, b.m_SplashScreenOverlayOpacity);
        EXPECT_EQ(a.m_SplashScreenBackgroundColor, b.m_SplashScreenBackgroundColor);
        EXPECT_EQ(a.GetBackgroundLandscapeUvs(), b.GetBackgroundLandscapeUvs());
        EXPECT_EQ(a.GetBackgroundPortraitUvs(), b.GetBackgroundPortraitUvs());
        // Guards the loop, which indexes both arrays by the size of the first.
        ASSERT_EQ(a.m_SplashScreenLogos.size(), b.m_SplashScreenLogos.size());
        for (size_t i = 0; i < a.m_SplashScreenLogos.size(); ++i)
        {
            EXPECT_EQ(a.m_SplashScreenLogos[i].logo, b.m_SplashScreenLogos[i].logo);
            EXPECT_EQ(a.m_SplashScreenLogos[i].duration, b.m_SplashScreenLogos[i].duration);
        }
        EXPECT_EQ(a.GetBackgroundLandscape(), b.GetBackgroundLandscape());
        EXPECT_EQ(a.m_VirtualRealitySplashScreen, b.m_VirtualRealitySplashScreen);
        EXPECT_STREQ(a.m_AdsAndroidGameId.c_str(), b.m_AdsAndroidGameId.c_str());
        EXPECT_STREQ(a.m_AdsIosGameId.c_str(), b.m_AdsIosGameId.c_str());
        EXPECT_EQ(a.m_SloganImage, b.m_SloganImage);
        EXPECT_EQ(a.m_SloganHeight, b.m_SloganHeight);
    }
}

// The same bytes go through two readers. The streamed one relies on fields coming in exactly the
// order written, while the checked one is also given the type tree of the written object.
TEST(SplashScreenSettingsTransfer, RoundTripsThroughTheStreamedAndCheckedReads)
{
    StoredSettings original = Filled();
    const dynamic_array<uint8_t> bytes = sample::Write(original);

    StoredSettings streamed;
    MemoryCacheReader cacher(bytes.data(), bytes.size());
    StreamedBinaryRead read;
    read.BeginReading(cacher, 0, bytes.size());
    streamed.Transfer(read);
    EXPECT_FALSE(read.HasError());
    // Reading must end exactly at the last byte. Any other position means that writing and reading
    // disagree about a field, even if the values happen to look right.
    EXPECT_EQ(read.EndReading(), bytes.size());
    ExpectSameSplash(original.splash, streamed.splash);

    TypeTree tree;
    sample::BuildTree(original, tree);
    StoredSettings checked;
    ASSERT_TRUE(sample::SafeRead(bytes, tree, checked));
    ExpectSameSplash(original.splash, checked.splash);
}

TEST(SplashScreenSettingsTransfer, OldSettingsWithTheFormerDefaultColourGetTodaysDefault)
{
    const ColorRGBA custom(0.5f, 0.25f, 0.125f, 1.0f);
    // Versions 11 and 12 swap the former default colour for the new one but keep a custom colour.
    // From version 13 the former default stays, as it can then only be a deliberate choice.
    struct Case
    {
        int version;
        ColorRGBA stored;
        ColorRGBA expected;
    } cases[] = {
        { 12, SplashScreenSettings::kFormerDefaultBackgroundColor, SplashScreenSettings::kDefaultBackgroundColor },
        { 11, SplashScreenSettings::kFormerDefaultBackgroundColor, SplashScreenSettings::kDefaultBackgroundColor },
        { 12, custom, custom },
        { 13, SplashScreenSettings::kFormerDefaultBackgroundColor, SplashScreenSettings::kFormerDefaultBackgroundColor },
    };
    for (const Case& c : cases)
    {
        StoredSettings stored = Filled();
        // Set before both the write and the tree, so that the two describe the same old version.
        stored.version = c.version;
        stored.splash.m_SplashScreenBackgroundColor = c.stored;
        const dynamic_array<uint8_t> bytes = sample::Write(stored);
        TypeTree tree;
        sample::BuildTree(stored, tree);
        // This object keeps its own version of 13, so the upgrade must be triggered by the stored
        // version and not by the reader's.
        StoredSettings loaded;
        ASSERT_TRUE(sample::SafeRead(bytes, tree, loaded));
        EXPECT_EQ(loaded.splash.m_SplashScreenBackgroundColor, c.expected) << "version " << c.version;
    }
}
