#include <gtest/gtest.h>

#include "objects/settings/BuildSettings.h"
#include "objects/settings/tests/SettingsTransferHelpers.h"

namespace
{
    void WithScenes(BuildSettings& settings)
    {
        for (const char* path : { "Assets/Scenes/Main.zeroza", "Assets/Levels/Arena.zeroza", "Menu", "Assets/v1.2/Main" })
            settings.scenes.emplace_back(path, MemLabelId::String);
    }
}

TEST(BuildSettings, ScenesAreFoundByPathOrName)
{
    BuildSettings settings(MemLabelId::Default);
    WithScenes(settings);
    const struct
    {
        const char* nameOrPath;
        int32_t index;
    } cases[] = {
        { "Assets/Scenes/Main.zeroza", 0 },
        { "Main", 0 },        // the first scene of that name wins
        { "Assets/v1.2/Main", 3 },
        { "Arena", 1 },
        { "Menu", 2 },
        { "Arena.zeroza", -1 }, // neither a path nor a name
        { "", -1 },
        { "Missing", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings.GetSceneIndex(c.nameOrPath), c.index) << c.nameOrPath;

    EXPECT_STREQ(settings.GetScenePath("Arena").c_str(), "Assets/Levels/Arena.zeroza");
    EXPECT_STREQ(settings.GetScenePath("Missing").c_str(), "");
    EXPECT_STREQ(settings.GetSceneNameAt(3).c_str(), "Main");
    EXPECT_STREQ(settings.GetScenePathAt(4).c_str(), "");
    EXPECT_STREQ(settings.GetScenePathAt(-1).c_str(), "");
}

TEST(BuildSettings, RoundTripsScenesTagsAndFlags)
{
    BuildSettings source(MemLabelId::Default);
    WithScenes(source);
    source.buildTags.emplace_back("nightly", MemLabelId::String);
    source.enabledVRDevices.emplace_back("None", MemLabelId::String);
    source.buildGUID.data[0] = 0x12345678u;
    source.buildGUID.data[3] = 0x9ABCDEF0u;
    source.isDebugBuild = true;
    source.hasSoftShadows = false;
    source.m_Version = "2.4.1";

    BuildSettings streamed(MemLabelId::Default);
    BuildSettings checked(MemLabelId::Default);
    ReadBackBothWays(source, streamed, checked);
    for (const BuildSettings* read : { &streamed, &checked })
    {
        EXPECT_EQ(read->GetSceneCount(), 4);
        EXPECT_EQ(read->GetSceneIndex("Arena"), 1);
        ASSERT_EQ(read->buildTags.size(), 1u);
        EXPECT_STREQ(read->buildTags[0].c_str(), "nightly");
        EXPECT_STREQ(read->enabledVRDevices[0].c_str(), "None");
        EXPECT_TRUE(read->buildGUID == source.buildGUID);
        EXPECT_TRUE(read->isDebugBuild);
        EXPECT_FALSE(read->hasSoftShadows);
        EXPECT_TRUE(read->hasShadows);
        EXPECT_STREQ(read->m_Version.c_str(), "2.4.1");
    }
}
