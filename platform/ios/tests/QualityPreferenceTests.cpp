#include <gtest/gtest.h>

#include "objects/settings/QualitySettings.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "platform/ios/PlayerPreferences.h"
#include "platform/ios/QualityPreferenceSlot.h"
#include "sdk/apple/foundation/NSPathUtilities.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/tests/TempFolder.h"

namespace
{
// An empty preference file of its own; only the preference slot takes part.
class QualityPreferenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NSSetHomeDirectory(folder.path());
        NSUserDefaults::resetStandardUserDefaults();
        saved = GetQualitySettingsHooks();
        GetQualitySettingsHooks() = QualitySettingsHooks{};
        FillQualityPreferenceSlot();
        dynamic_array<QualityLevel> levels;
        for (const char* name : {"Low", "Medium", "High"})
            levels.emplace_back().name = name;
        quality.SetLevels(levels);
    }
    void TearDown() override
    {
        GetQualitySettingsHooks() = saved;
        NSUserDefaults::resetStandardUserDefaults();
    }

    TempFolder folder;
    QualitySettings quality{MemLabelId::Default};
    QualitySettingsHooks saved;
};
}  // namespace

TEST_F(QualityPreferenceTest, TheChosenLevelIsStoredAsThePlayersPreference)
{
    const struct
    {
        int32_t index;
        int32_t stored;
    } cases[] = {{2, 2}, {0, 0}, {9, 2}, {-3, 0}, {1, 1}};
    for (const auto& c : cases)
    {
        quality.SetCurrentIndex(c.index, false);
        EXPECT_EQ(PlayerPrefsGetInt(QualitySettings::kQualityPreferenceKey, -1), c.stored) << c.index;
    }
}

// A tool that starts the engine without the player (the data packer) must not
// write the player's preference file.
TEST(QualityPreferenceSlot, StartingTheEngineWithoutThePlayerLeavesItEmpty)
{
    ExecuteInitializeCallbacks();
    EXPECT_EQ(GetQualitySettingsHooks().setIntPreference, nullptr);
}
