#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/log/StackTracePolicy.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/tests/SettingsTransferHelpers.h"

namespace
{
    // Puts settings into slot 0 for the scope of a test.
    class ScopedPlayerSettings
    {
    public:
        explicit ScopedPlayerSettings(PlayerSettings* settings) : m_Saved(ManagerContextTryGet(ManagerContext::kPlayerSettings))
        {
            SetManagerInContext(ManagerContext::kPlayerSettings, settings);
        }
        ~ScopedPlayerSettings() { SetManagerInContext(ManagerContext::kPlayerSettings, m_Saved); }

    private:
        Object* m_Saved;
    };

    std::vector<std::string> FieldNamesAtLevel(const TypeTree& tree, int level)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < tree.NodeCount(); ++i)
        {
            if (tree.Node(i).m_Level == level)
                names.push_back(tree.FieldName(i));
        }
        return names;
    }

    // Maps every instance id to itself plus 1000.
    struct ShiftIDs : GenerateIDFunctor
    {
        std::set<int32_t> seen;
        int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
        {
            seen.insert(instanceID);
            return instanceID == 0 ? 0 : instanceID + 1000;
        }
    };
}

TEST(PlayerSettings, SplashFieldsAreStoredInlineBetweenTheCursorAndTheTrackingLossScreen)
{
    PlayerSettings settings(MemLabelId::Default);
    TypeTree tree;
    BuildObjectTree(settings, tree);
    const std::vector<std::string> names = FieldNamesAtLevel(tree, 1);

    const auto hotspot = std::find(names.begin(), names.end(), "cursorHotspot");
    const auto tracking = std::find(names.begin(), names.end(), "m_HolographicTrackingLossScreen");
    ASSERT_NE(hotspot, names.end());
    ASSERT_NE(tracking, names.end());
    const std::vector<std::string> between(hotspot + 1, tracking);
    const std::vector<std::string> expected = {
        "m_SplashScreenBackgroundColor", "m_ShowZovovoZuradeScreen", "m_ShowZovovoZuradeLogo",
        "m_SplashScreenOverlayOpacity", "m_SplashScreenAnimation", "m_SplashScreenLogoStyle", "m_SplashScreenDrawMode",
        "m_SplashScreenBackgroundAnimationZoom", "m_SplashScreenLogoAnimationZoom",
        "m_SplashScreenBackgroundLandscapeAspect", "m_SplashScreenBackgroundPortraitAspect",
        "m_SplashScreenBackgroundLandscapeUvs", "m_SplashScreenBackgroundPortraitUvs", "m_SplashScreenLogos",
        "m_SplashScreenBackgroundLandscape", "m_SplashScreenBackgroundPortrait", "m_VirtualRealitySplashScreen",
        "m_ShowZovovoZuradeAds", "m_AdsAndroidGameId", "m_AdsIosGameId", "m_ShowSplashAdsSlogan", "m_SloganImage",
        "m_SloganHeight",
    };
    EXPECT_EQ(between, expected);
    for (const char* read : { "m_ActiveColorSpace", "activeInputHandler", "metalFramebufferOnly", "m_ColorGamuts",
                              "autoStreaming", "useAnimationStreaming", "bundleVersion", "productGUID" })
        EXPECT_NE(std::find(names.begin(), names.end(), read), names.end()) << read;
}

TEST(PlayerSettings, RoundTripsThroughTheStreamedAndTypeCheckedReads)
{
    PlayerSettings source(MemLabelId::Default);
    source.m_ActiveColorSpace = PlayerSettings::kLinearColorSpace;
    source.activeInputHandler = PlayerSettings::kBothInputSystems;
    source.productName = "a product name longer than any in-place string";
    source.allowedAutorotate[PlayerSettings::kAutorotatePortraitUpsideDown] = false;
    source.framebufferDepthMemorylessMode = 2;
    source.m_ColorGamuts.push_back(3);
    source.productGUID.data[2] = 0xABCDEF01u;
    source.GetSplashScreenSettings().m_SplashScreenLogos.push_back(SplashScreenLogo{ 12, 2.0f });
    source.GetSplashScreenSettings().m_SloganHeight = 77;
    source.SetAbsoluteURL("app://opened");

    PlayerSettings streamed(MemLabelId::Default);
    PlayerSettings checked(MemLabelId::Default);
    ReadBackBothWays(source, streamed, checked);

    for (const PlayerSettings* read : { &streamed, &checked })
    {
        EXPECT_EQ(read->GetColorSpace(), 1);
        EXPECT_EQ(read->activeInputHandler, 2);
        EXPECT_STREQ(read->productName.c_str(), source.productName.c_str());
        EXPECT_FALSE(read->GetAutorotationSetting(PlayerSettings::kAutorotatePortraitUpsideDown));
        EXPECT_EQ(read->framebufferDepthMemorylessMode, 2);
        ASSERT_EQ(read->m_ColorGamuts.size(), 2u);
        EXPECT_EQ(read->m_ColorGamuts[1], 3u);
        EXPECT_TRUE(read->productGUID == source.productGUID);
        ASSERT_EQ(read->GetSplashScreenSettings().m_SplashScreenLogos.size(), 1u);
        EXPECT_EQ(read->GetSplashScreenSettings().m_SplashScreenLogos[0].logo, 12);
        EXPECT_EQ(read->GetSplashScreenSettings().m_SloganHeight, 77);
        EXPECT_TRUE(read->GetAbsoluteURL().empty()); // the URL belongs to the run, not to the settings
        EXPECT_EQ(read->GetSplashScreenSettings().m_Owner, read);
    }
}

namespace
{
    // The player settings as an older version stored them: only the splash colour.
    struct StoredPlayerSettings
    {
        int version;
        ColorRGBA m_SplashScreenBackgroundColor;
        static const char* GetTypeString() { return "PlayerSettings"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(version);
            TRANSFER(m_SplashScreenBackgroundColor);
        }
    };
}

TEST(PlayerSettings, CheckedReadOfOldSettingsReplacesOnlyTheFormerDefaultBackground)
{
    const ColorRGBA former = SplashScreenSettings::kFormerDefaultBackgroundColor;
    const ColorRGBA other{ 0.5f, 0.25f, 0.125f, 1.0f };
    const struct
    {
        int version;
        ColorRGBA stored;
        ColorRGBA expected;
    } cases[] = {
        { 12, former, SplashScreenSettings::kDefaultBackgroundColor },
        { 5, former, SplashScreenSettings::kDefaultBackgroundColor },
        { 12, other, other },
        { 13, former, former },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        StoredPlayerSettings stored{ c.version, c.stored };
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "PlayerSettings", tree);
        PlayerSettings settings(MemLabelId::Default);
        ASSERT_TRUE(SafeReadObject(bytes, tree, settings));
        EXPECT_EQ(settings.GetSplashScreenSettings().m_SplashScreenBackgroundColor, c.expected);
    }
}

TEST(PlayerSettings, RemapPassVisitsEverySplashReference)
{
    PlayerSettings settings(MemLabelId::Default);
    SplashScreenSettings& splash = settings.GetSplashScreenSettings();
    splash.m_SplashScreenLogos.push_back(SplashScreenLogo{ 2, 1.0f });
    splash.m_SplashScreenLogos.push_back(SplashScreenLogo{ 4, 1.0f });
    splash.m_SplashScreenBackgroundLandscape = 6;
    splash.m_SplashScreenBackgroundPortrait = 8;
    splash.m_VirtualRealitySplashScreen = 10;
    splash.m_SloganImage = 12;

    ShiftIDs shift;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&shift);
    settings.TransferRemapPPtr(remap);

    for (int32_t id : { 2, 4, 6, 8, 10, 12 })
        EXPECT_TRUE(shift.seen.count(id)) << id;
    EXPECT_EQ(splash.m_SplashScreenLogos[1].logo, 1004);
    EXPECT_EQ(splash.GetBackgroundPortrait(), 1008);
    EXPECT_EQ(splash.m_SloganImage, 1012);
}

TEST(PlayerSettings, ResetRestoresTheSplashDefaults)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.GetSplashScreenSettings().m_SloganHeight = 3;
    settings.GetSplashScreenSettings().m_SplashScreenLogos.push_back(SplashScreenLogo{ 1, 1.0f });
    settings.activeInputHandler = 1;
    settings.Reset();
    EXPECT_EQ(settings.GetSplashScreenSettings().m_SloganHeight, 150);
    EXPECT_TRUE(settings.GetSplashScreenSettings().m_SplashScreenLogos.empty());
    EXPECT_EQ(settings.activeInputHandler, PlayerSettings::kLegacyInputOnly);
}

TEST(PlayerSettings, AutorotationAnswersPerOrientationAndRefusesOtherIndices)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.allowedAutorotate[PlayerSettings::kAutorotateLandscapeRight] = false;
    const struct
    {
        int32_t index;
        bool allowed;
    } cases[] = { { -1, false }, { 0, true }, { 1, true }, { 2, false }, { 3, true }, { 4, false } };
    for (const auto& c : cases)
        EXPECT_EQ(settings.GetAutorotationSetting(c.index), c.allowed) << c.index;
}

TEST(PlayerSettings, LegacyInputWorksForHandlersZeroAndTwo)
{
    PlayerSettings settings(MemLabelId::Default);
    const struct
    {
        int32_t handler;
        bool legacy;
    } cases[] = { { 0, true }, { 1, false }, { 2, true }, { 3, false } };
    for (const auto& c : cases)
    {
        settings.activeInputHandler = c.handler;
        EXPECT_EQ(settings.IsLegacyInputEnabled(), c.legacy) << c.handler;
    }
}

TEST(PlayerSettings, ActiveColorSpaceIsMinusOneUntilSettingsExist)
{
    {
        ScopedPlayerSettings none(nullptr);
        EXPECT_EQ(GetPlayerSettingsPtr(), nullptr);
        EXPECT_EQ(GetActiveColorSpace(), -1);
    }
    PlayerSettings settings(MemLabelId::Default);
    ScopedPlayerSettings installed(&settings);
    EXPECT_EQ(GetActiveColorSpace(), 0);
    settings.m_ActiveColorSpace = PlayerSettings::kLinearColorSpace;
    EXPECT_EQ(GetActiveColorSpace(), 1);
}

TEST(PlayerSettings, AnimationStreamingNeedsTheAssetChangeHook)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.useAnimationStreaming = true;
    EXPECT_FALSE(settings.IsAnimationStreamingEnabled());
}

TEST(PlayerSettings, MinimumTextureLimitFollowsMipStripping)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.numberOfMipsStripped = 2;
    EXPECT_EQ(settings.GetMinimumTextureLimit(), 0);
    settings.mipStripping = true;
    EXPECT_EQ(settings.GetMinimumTextureLimit(), 2);
}

TEST(PlayerSettings, LoadingAppliesTheStoredStackTracePolicies)
{
    int32_t saved[5];
    for (int32_t type = 0; type < 5; ++type)
        saved[type] = GetStackTraceLogType(type);

    PlayerSettings settings(MemLabelId::Default);
    const int32_t stored[] = { 2, 0, 7, 2 }; // a short table with a damaged entry
    settings.m_StackTraceTypes.assign(stored, stored + 4);
    settings.AwakeFromLoad(0);
    EXPECT_EQ(GetStackTraceLogType(0), StackTraceLogType_Full);
    EXPECT_EQ(GetStackTraceLogType(1), StackTraceLogType_None);
    EXPECT_EQ(GetStackTraceLogType(2), saved[2]);
    EXPECT_EQ(GetStackTraceLogType(3), StackTraceLogType_Full);
    EXPECT_EQ(GetStackTraceLogType(4), saved[4]);

    for (int32_t type = 0; type < 5; ++type)
        SetStackTraceLogType(type, static_cast<StackTraceLogType>(saved[type]));
}
