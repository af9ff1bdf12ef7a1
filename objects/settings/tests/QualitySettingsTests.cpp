/*
 * Checks that quality settings store only values they accept and tell the graphics subsystems only
 * about changes that matter. The fixture swaps the global hook table for lambdas that write to a
 * per-test log, so a test drives one settings object and then reads both its current level and the
 * log. SetUp has to copy the old table before clearing it, and TearDown puts it back, because the
 * table is shared by the whole process. Later tests cover switching levels, repairing loaded data
 * and the serialized layout. Counts in the log accumulate within a test, so the order of the calls
 * is part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
    // Records what applying a level told the subsystems.
    struct AppliedLog
    {
        int textureApplies = 0;
        // -1 marks that no texture apply has happened yet.
        int lastTextureLimit = -1;
        int screenRecreations = 0;
        std::vector<int32_t> vSyncCounts;
        std::vector<std::pair<std::string, int32_t>> preferences;
    };
    // The hook lambdas capture nothing, so they find the running test's log through this pointer.
    // It is valid only between SetUp and TearDown.
    AppliedLog* g_Log = nullptr;

    class QualitySettingsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Log = &log;
            // Takes a copy, which has to happen before the table is overwritten through the
            // reference below.
            saved = GetQualitySettingsHooks();
            QualitySettingsHooks& hooks = GetQualitySettingsHooks();
            // Starts from a default table, so no hook installed earlier stays active beside the
            // ones set here.
            hooks = QualitySettingsHooks{};
            hooks.applyTextureSettings = [](int32_t, int32_t limit) {
                ++g_Log->textureApplies;
                g_Log->lastTextureLimit = limit;
            };
            hooks.recreateScreenBuffers = [] { ++g_Log->screenRecreations; };
            hooks.setVSyncCount = [](int32_t count) { g_Log->vSyncCounts.push_back(count); };
            // A maximum of 2 is below the 3 that level "High" asks for, which makes the clamp
            // visible in the log.
            hooks.getMaxVSyncCount = [] { return 2; };
            hooks.setIntPreference = [](const char* key, int32_t value) { g_Log->preferences.emplace_back(key, value); };
        }
        void TearDown() override
        {
            // The lambdas leave the table before the pointer they use is cleared.
            GetQualitySettingsHooks() = saved;
            g_Log = nullptr;
        }

        // Three levels "Low", "Medium", "High"; the current one is "Low".
        void UseThreeLevels()
        {
            dynamic_array<QualityLevel> levels;
            for (const char* name : { "Low", "Medium", "High" })
                levels.emplace_back().name = name;
            // The values are picked so that a switch between any two levels changes the
            // anti-aliasing, while "Low" and "Medium" keep the same default v-sync count. A move
            // between those two can therefore show one change without the other.
            levels[1].antiAliasing = 4;
            levels[2].antiAliasing = 8;
            levels[2].vSyncCount = 3;
            quality.SetLevels(levels);
        }

        QualitySettings quality{ MemLabelId::Default };
        // Each test gets a new fixture object, so the counts start from zero every time.
        AppliedLog log;
        QualitySettingsHooks saved;
    };
}

// Each row sends one value through a setter and compares the field it lands in. Cascade counts
// settle on 1, 2 or 4, so 3 goes down to 2 rather than being kept. The pixel light count of 100
// comes back unchanged, which shows that not every setter has a low ceiling.
TEST_F(QualitySettingsTest, ClampingSettersStoreOnlyValuesInRange)
{
    const struct
    {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so setters taking int and
        // setters taking float fit one table. The integers used are small enough for a float to
        // hold exactly.
        void (*set)(QualitySettings&, float);
        float (*get)(const QualityLevel&);
        float value;
        float stored;
    } cases[] = {
        { "cascades 3", [](QualitySettings& q, float v) { q.SetShadowCascades(int(v)); }, [](const QualityLevel& l) { return float(l.shadowCascades); }, 3, 2 },
        { "cascades 0", [](QualitySettings& q, float v) { q.SetShadowCascades(int(v)); }, [](const QualityLevel& l) { return float(l.shadowCascades); }, 0, 1 },
        { "cascades 9", [](QualitySettings& q, float v) { q.SetShadowCascades(int(v)); }, [](const QualityLevel& l) { return float(l.shadowCascades); }, 9, 4 },
        { "shadows -1", [](QualitySettings& q, float v) { q.SetShadows(int(v)); }, [](const QualityLevel& l) { return float(l.shadows); }, -1, 0 },
        { "resolution 7", [](QualitySettings& q, float v) { q.SetShadowResolution(int(v)); }, [](const QualityLevel& l) { return float(l.shadowResolution); }, 7, 3 },
        { "distance -5", [](QualitySettings& q, float v) { q.SetShadowDistance(v); }, [](const QualityLevel& l) { return l.shadowDistance; }, -5, 0 },
        { "2-split 1.5", [](QualitySettings& q, float v) { q.SetShadowCascade2Split(v); }, [](const QualityLevel& l) { return l.shadowCascade2Split; }, 1.5f, 1 },
        { "time slice 0", [](QualitySettings& q, float v) { q.SetAsyncUploadTimeSlice(int(v)); }, [](const QualityLevel& l) { return float(l.asyncUploadTimeSlice); }, 0, 1 },
        { "time slice 100", [](QualitySettings& q, float v) { q.SetAsyncUploadTimeSlice(int(v)); }, [](const QualityLevel& l) { return float(l.asyncUploadTimeSlice); }, 100, 33 },
        { "buffer 1", [](QualitySettings& q, float v) { q.SetAsyncUploadBufferSize(int(v)); }, [](const QualityLevel& l) { return float(l.asyncUploadBufferSize); }, 1, 2 },
        { "buffer 4096", [](QualitySettings& q, float v) { q.SetAsyncUploadBufferSize(int(v)); }, [](const QualityLevel& l) { return float(l.asyncUploadBufferSize); }, 4096, 512 },
        { "dpi 0", [](QualitySettings& q, float v) { q.SetResolutionScalingFixedDPIFactor(v); }, [](const QualityLevel& l) { return l.resolutionScalingFixedDPIFactor; }, 0, 0.1f },
        { "dpi 20", [](QualitySettings& q, float v) { q.SetResolutionScalingFixedDPIFactor(v); }, [](const QualityLevel& l) { return l.resolutionScalingFixedDPIFactor; }, 20, 10 },
        { "pixel lights 100", [](QualitySettings& q, float v) { q.SetPixelLightCount(int(v)); }, [](const QualityLevel& l) { return float(l.pixelLightCount); }, 100, 100 },
    };
    for (const auto& c : cases)
    {
        // All rows share one object without a reset. That works because each row reads only the
        // field it has just set.
        c.set(quality, c.value);
        EXPECT_EQ(c.get(quality.GetCurrent()), c.stored) << c.what;
    }
    EXPECT_EQ(log.textureApplies, 0); // plain stores apply nothing

    // Each split is clamped to 0..1 on its own: -1 becomes 0, 0.5 stays and 2 becomes 1.
    const float split[3] = { -1.0f, 0.5f, 2.0f };
    quality.SetShadowCascade4Split(split);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[0], 0.0f);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[1], 0.5f);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[2], 1.0f);
}

// The cascade splits, distance and near-plane offset go on to the shadow
// matrices, where a NaN makes NaN view and projection matrices.
TEST_F(QualitySettingsTest, NaNClampsToTheLowestValueWhenSetOrLoaded)
{
    // Every ordered comparison with NaN is false, so a clamp that only asks "below the minimum?"
    // and "above the maximum?" would let it through. The equality checks below would catch that,
    // since NaN equals nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        // A pointer to the member lets one row test both routes: the setter, and a level whose
        // field was written directly as loading would do.
        float QualityLevel::*field;
        void (*set)(QualitySettings&, float);
        float lowest;
    } cases[] = {
        { "distance", &QualityLevel::shadowDistance, [](QualitySettings& q, float v) { q.SetShadowDistance(v); }, 0 },
        { "near-plane offset", &QualityLevel::shadowNearPlaneOffset, [](QualitySettings& q, float v) { q.SetShadowNearPlaneOffset(v); }, 0 },
        { "2-split", &QualityLevel::shadowCascade2Split, [](QualitySettings& q, float v) { q.SetShadowCascade2Split(v); }, 0 },
        { "dpi", &QualityLevel::resolutionScalingFixedDPIFactor, [](QualitySettings& q, float v) { q.SetResolutionScalingFixedDPIFactor(v); }, 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Drops the level that the previous row loaded, so each row starts from the same state.
        quality.Reset();
        c.set(quality, nan);
        EXPECT_EQ(quality.GetCurrent().*c.field, c.lowest);

        dynamic_array<QualityLevel> loaded;
        // Writing the field directly goes round the setter, so the repair has to come from the
        // load path that follows.
        loaded.emplace_back().*c.field = nan;
        quality.SetLevels(loaded);
        quality.CheckConsistency();
        EXPECT_EQ(quality.GetCurrent().*c.field, c.lowest);
    }

    quality.Reset();
    // NaN on both sides of a good value shows that each element is judged alone: the result is 0,
    // 0.5, 0, not three zeros.
    const float split[3] = { nan, 0.5f, nan };
    quality.SetShadowCascade4Split(split);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[0], 0.0f);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[1], 0.5f);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[2], 0.0f);

    dynamic_array<QualityLevel> loaded;
    std::copy(split, split + 3, loaded.emplace_back().shadowCascade4Split);
    quality.SetLevels(loaded);
    quality.CheckConsistency();
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[0], 0.0f);
    EXPECT_EQ(quality.GetCurrent().shadowCascade4Split[2], 0.0f);
}

// Follows one running count of texture applies. The first bias of 2 counts, while its repeat and
// the unchanged skin weights do not, which gives 1.
TEST_F(QualitySettingsTest, OnlyChangedValuesOfApplyingSettersReachTheSubsystems)
{
    quality.SetLODBias(2.0f);
    quality.SetLODBias(2.0f);
    quality.SetSkinWeights(quality.GetCurrent().skinWeights);
    EXPECT_EQ(log.textureApplies, 1);

    quality.SetAnisotropicFiltering(2);
    // The bias is 2 already, so the second argument is what makes this a change. With the
    // anisotropic filtering before it the count goes from 1 to 3, and the repeat adds nothing.
    quality.SetLODSettings(2.0f, 1);
    quality.SetLODSettings(2.0f, 1);
    EXPECT_EQ(log.textureApplies, 3);

    // A NaN is kept as it is, and setting the same NaN again is no change.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN differs from itself under !=, so a plain comparison would apply again on every call.
    // Here the first NaN bias and the first NaN budget count, taking 3 to 5, and the three other
    // calls find the same values already stored.
    quality.SetLODBias(nan);
    quality.SetLODBias(nan);
    quality.SetLODSettings(nan, 1);
    quality.SetStreamingMipmapsMemoryBudget(nan);
    quality.SetStreamingMipmapsMemoryBudget(nan);
    EXPECT_EQ(log.textureApplies, 5);

    // Settings that are only checked never apply.
    quality.SetAntiAliasing(3);
    quality.SetStreamingMipmapsMaxFileIORequests(7);
    EXPECT_EQ(log.textureApplies, 5);
    EXPECT_EQ(quality.GetCurrent().antiAliasing, 2); // the check keeps sample counts of 0, 2, 4 or 8
}

// With mip stripping on, the limit is the larger of the requested value and the number of stripped
// mips: 1 becomes 2, while 3 stays 3. The texture hook has to receive the raised value too, not
// the requested one.
TEST_F(QualitySettingsTest, MasterTextureLimitIsRaisedToTheStrippedMips)
{
    PlayerSettings player(MemLabelId::Default);
    player.mipStripping = true;
    player.numberOfMipsStripped = 2;
    // The player settings live on this test's stack, so the earlier manager must be back in the
    // context before the function ends. The checks in between are EXPECT, which carries on after a
    // failure and so still reaches that last line.
    Object* saved = ManagerContextTryGet(ManagerContext::kPlayerSettings);
    SetManagerInContext(ManagerContext::kPlayerSettings, &player);
    quality.SetMasterTextureLimit(1);
    EXPECT_EQ(quality.GetCurrent().textureQuality, 2);
    EXPECT_EQ(log.lastTextureLimit, 2);
    quality.SetMasterTextureLimit(3);
    EXPECT_EQ(quality.GetCurrent().textureQuality, 3);
    SetManagerInContext(ManagerContext::kPlayerSettings, saved);
}

TEST_F(QualitySettingsTest, SetCurrentIndexClampsRemembersAndAppliesExpensiveChanges)
{
    UseThreeLevels();
    // Index 7 is past the end and becomes 2. The step from "Low" to "High" changes both
    // anti-aliasing and v-sync, so one expensive switch has to reach every hook once.
    quality.SetCurrentIndex(7, true);
    EXPECT_EQ(quality.GetCurrentIndex(), 2);
    // Stops the test if nothing was recorded, since the next lines index the first entry.
    ASSERT_EQ(log.preferences.size(), 1u);
    EXPECT_EQ(log.preferences[0].first, "ZerozaGraphicsQuality");
    EXPECT_EQ(log.preferences[0].second, 2);
    EXPECT_EQ(log.screenRecreations, 1);
    EXPECT_EQ(log.vSyncCounts, std::vector<int32_t>{ 2 }); // 3 clamped to the device's maximum
    EXPECT_EQ(log.textureApplies, 1);

    quality.SetCurrentIndex(-4, false); // cheap switch: no buffers, no v-sync
    EXPECT_EQ(quality.GetCurrentIndex(), 0);
    EXPECT_EQ(log.screenRecreations, 1);
    EXPECT_EQ(log.vSyncCounts.size(), 1u);

    quality.SetCurrentIndex(1, true); // anti-aliasing changed, v-sync the same
    EXPECT_EQ(log.screenRecreations, 2);
    EXPECT_EQ(log.vSyncCounts.size(), 1u);
}

// No subsystem remakes the screen's buffers: an anti-aliasing change says so,
// once, and the rest of the switch still happens.
TEST_F(QualitySettingsTest, AnAntiAliasingChangeNobodyTakesIsReportedOnce)
{
    UseThreeLevels();
    // SetUp installed this hook, so taking it out stands for a program without a screen subsystem.
    // TearDown restores the whole table afterwards.
    GetQualitySettingsHooks().recreateScreenBuffers = nullptr;
    // The record of messages already reported outlives a single test, so an earlier report would
    // otherwise hide the one expected here.
    ClearLogMessageOnce();
    // The rows form a chain, each starting at the level the last one left: 0 to 1, 1 to 2, 2 to 0
    // and 0 to 2. Anti-aliasing differs at every step, yet only the first expensive one reports.
    const struct
    {
        int32_t index;
        bool applyExpensive;
        int32_t reports;
    } cases[] = {
        { 1, false, 0 }, // a cheap switch remakes nothing anyway
        { 2, true, 1 },
        { 0, true, 0 },
        { 2, true, 0 },
    };
    for (const auto& c : cases)
    {
        // A new capture for each row makes the count belong to that switch alone.
        LogCapture capture;
        quality.SetCurrentIndex(c.index, c.applyExpensive);
        EXPECT_EQ(capture.Count("recreateScreenBuffers is not available"), c.reports) << c.index;
        EXPECT_EQ(quality.GetCurrentIndex(), c.index);
    }
    // All four switches apply textures, the cheap one included. V-sync skips the cheap row, then
    // gets 3 clamped to 2, the default 1 of "Low", and 2 again.
    EXPECT_EQ(log.textureApplies, 4);
    EXPECT_EQ(log.vSyncCounts, (std::vector<int32_t>{ 2, 1, 2 }));
    // Forgets the report, so later tests in the same process can see the message again.
    ClearLogMessageOnce();
}

// An unchanged count is sent only when forced, which logs the default 1. Then 0 is a change, and
// -3 after it still counts as one but reaches the device as 0.
TEST_F(QualitySettingsTest, VSyncCountReachesTheDeviceWhenChangedOrForced)
{
    quality.SetVSyncCount(quality.GetCurrent().vSyncCount, false);
    EXPECT_TRUE(log.vSyncCounts.empty());
    quality.SetVSyncCount(quality.GetCurrent().vSyncCount, true);
    quality.SetVSyncCount(0, false);
    quality.SetVSyncCount(-3, false);
    EXPECT_EQ(log.vSyncCounts, (std::vector<int32_t>{ 1, 0, 0 }));
}

TEST_F(QualitySettingsTest, ConsistencyCheckRepairsLoadedLevels)
{
    // An empty list has no level to be current, so the check has to supply one.
    quality.SetLevels(dynamic_array<QualityLevel>());
    quality.CheckConsistency();
    ASSERT_EQ(quality.GetLevelCount(), 1);
    EXPECT_STREQ(quality.GetLevel(0).name.c_str(), "Default");

    dynamic_array<QualityLevel> levels;
    // The reference stays valid because the array does not grow again before it is handed over.
    QualityLevel& broken = levels.emplace_back();
    broken.shadowCascades = 3;
    broken.antiAliasing = 16;
    broken.asyncUploadBufferSize = 0;
    broken.shadowDistance = -1.0f;
    quality.SetLevels(levels);
    quality.SetCurrentIndex(0, false);
    // The repair follows the same limits as the setters: 3 cascades become 2, 16 samples become 8,
    // a buffer of 0 becomes 2 and a distance of -1 becomes 0.
    quality.CheckConsistency();
    EXPECT_EQ(quality.GetCurrent().shadowCascades, 2);
    EXPECT_EQ(quality.GetCurrent().antiAliasing, 8);
    EXPECT_EQ(quality.GetCurrent().asyncUploadBufferSize, 2);
    EXPECT_EQ(quality.GetCurrentShadowDistance(), 0.0f);
}

TEST_F(QualitySettingsTest, NamesAndPipelineAssetsPerLevel)
{
    UseThreeLevels();
    dynamic_array<QualityLevel> levels;
    // Copies the levels out, changes one and sets the whole list again, so the names have to
    // survive the replacement.
    for (int i = 0; i < 3; ++i)
        levels.push_back(quality.GetLevel(i));
    levels[1].customRenderPipeline = 42;
    quality.SetLevels(levels);

    const dynamic_array<core::string> names = quality.GetQualitySettingsNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[2].c_str(), "High");
    EXPECT_EQ(quality.GetRenderPipelineAssetAt(1), 42);
    // Indices just before the first level and just after the last give 0 instead of reading
    // outside the list.
    EXPECT_EQ(quality.GetRenderPipelineAssetAt(-1), 0);
    EXPECT_EQ(quality.GetRenderPipelineAssetAt(3), 0);
}

TEST_F(QualitySettingsTest, LevelsRoundTripInTheirFieldOrder)
{
    UseThreeLevels();
    // The setters write to the current level, so the distance and splits below land on "Medium".
    // The values read back then also prove that the index was stored.
    quality.SetCurrentIndex(1, false);
    quality.SetShadowDistance(40.0f);
    const float split[3] = { 0.1f, 0.2f, 0.3f };
    quality.SetShadowCascade4Split(split);

    const dynamic_array<uint8_t> bytes = WriteObject(quality);
    QualitySettings read(MemLabelId::Default);
    ASSERT_TRUE(ReadObject(bytes, read));
    EXPECT_EQ(read.GetCurrentIndex(), 1);
    ASSERT_EQ(read.GetLevelCount(), 3);
    EXPECT_STREQ(read.GetLevel(2).name.c_str(), "High");
    EXPECT_EQ(read.GetCurrentShadowDistance(), 40.0f);
    EXPECT_EQ(read.GetCurrent().shadowCascade4Split[2], 0.3f);
    EXPECT_EQ(read.GetCurrent().antiAliasing, 4);

    TypeTree tree;
    BuildObjectTree(quality, tree);
    std::vector<std::string> levelFields;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        // The root has level 0, so the fields of one quality level sit at 4. Parts of a field,
        // such as the characters of the name, lie deeper and are not counted.
        if (tree.Node(i).m_Level == 4) // Base / m_QualitySettings / Array / data / field
            levelFields.push_back(tree.FieldName(i));
    }
    // The count and four fixed positions pin the stored layout. Adding, removing or moving a field
    // shifts at least the count or one of the names around it, and data written earlier depends on
    // that order.
    ASSERT_EQ(levelFields.size(), 34u);
    EXPECT_EQ(levelFields.front(), "name");
    EXPECT_EQ(levelFields[9], "shadowCascade4Split");
    EXPECT_EQ(levelFields[19], "vSyncCount");
    EXPECT_EQ(levelFields.back(), "customRenderPipeline");
}
