// The LOD group manager with records the tests add: record building, level
// selection per camera (distances, width and range fades, animated fades,
// culling), camera state life, the fade word, and renderers' LOD info.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/renderers/LODFadeTags.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/tests/TestRenderer.h"

namespace
{
    // Camera states are kept per id, so the tests that use this one id speak to the same state in
    // all requests to a manager.
    constexpr int32_t kCamera = 77;

    // An orthographic camera sees every group at relative distance 2 x size / bias.
    LODParameters Orthographic(float size)
    {
        LODParameters parameters;
        parameters.isOrthographic = 1;
        parameters.orthoSize = size;
        return parameters;
    }

    // Fills a record directly, without going through UpdateGroupRecord, so a case can choose
    // distances and fades that no set of heights would give. The culling distance becomes the
    // largest level distance. A fade is either a width in distance units or one of the tag values
    // below, and there should be one for each distance.
    uint32_t AddRecord(LODGroupManager& manager, std::initializer_list<float> distances, std::initializer_list<float> fades)
    {
        const uint32_t index = manager.AddGroupRecord();
        LODGroupRecord& record = manager.GetRecord(index);
        record.levelCount = static_cast<uint32_t>(distances.size());
        uint32_t i = 0;
        for (float distance : distances)
        {
            record.levelDistances[i++] = distance;
            record.cullingDistance = std::max(record.cullingDistance, distance);
        }
        i = 0;
        for (float fade : fades)
            record.levelFades[i++] = fade;
        return index;
    }

    // Tags are stored in the same float array as fade widths and are recognised by their bits, so
    // they must reach the record unchanged.
    const float kAnimated = LODFadeTags::FromBits(LODFadeTags::kAnimated);
    const float kAnimatedAfterAnimated = LODFadeTags::FromBits(LODFadeTags::kAnimatedAfterAnimated);
    const float kRange = LODFadeTags::FromBits(LODFadeTags::kFadeByRange);
}

TEST(LODFadeWord, PacksTheFadeAndWhichOfTwoFadingLevelsTheRendererIsIn)
{
    struct Case
    {
        uint8_t renderer, active;
        float fade;
        uint32_t word;
    };
    // The low 16 bits are the fade x 65535, cut to a whole number: 0.25 gives 16383.75, stored as
    // 16383. Above them stands 3 for a renderer in the higher of two active levels and 2 for one
    // in the lower. A renderer in both levels needs no fade and gets 0, as do three active levels
    // or none. The clamps keep a two-level fade off 0, 0.5 and 1, while 0.6 passes unchanged.
    const Case cases[] = {
        { 0b0010, 0b0011, 0.25f, 3u << 16 | 16383 },
        { 0b0001, 0b0011, 0.25f, 2u << 16 | 16383 },
        { 0b0011, 0b0011, 0.25f, 0 },
        { 0b0100, 0b0100, 0.0f, 0 },
        { 0b0100, 0b0100, 1.0f, 1u << 16 | 65535 },
        { 0b0001, 0b0011, 0.0f, 2u << 16 | 65 },    // clamped up to 0.001
        { 0b0001, 0b0011, 0.5f, 2u << 16 | 32701 }, // clamped down to 0.499
        { 0b0001, 0b0011, 0.6f, 2u << 16 | 39321 },
        { 0b0001, 0b0011, 1.0f, 2u << 16 | 65469 }, // clamped down to 0.999
        { 0b0001, 0b0111, 0.5f, 0 },
        { 0b0001, 0, 0.5f, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackLODFade(c.renderer, c.active, c.fade), c.word) << int(c.renderer) << " " << int(c.active) << " " << c.fade;
}

TEST(LODSelection, LevelsFadesAndCullingForOneRequest)
{
    struct Case
    {
        const char* what;
        float orthoSize;
        int32_t maximumLOD;
        std::initializer_list<float> distances, fades;
        uint8_t mask;
        float fade;
        float worldSize = 0;
    };
    // The relative distance is twice the size at bias 1. Size 4.5 gives 9, which lies in the zone
    // from 8 to 10 of a width of 2: (10 - 9) / 2 = 0.5. Size 7.5 gives 15, halfway through the
    // second level's range from 10 to 20. With world size 2 the first level's range starts at 2,
    // so size 3 gives 6, halfway from 2 to 10. Where the range is empty or not a number, the fade
    // must be 0.
    const Case cases[] = {
        { "nearest level", 1, 0, { 10, 20 }, { 0, 0 }, 0b01, 0 },
        { "second level", 6, 0, { 10, 20 }, { 0, 0 }, 0b10, 0 },
        { "beyond the last level", 11, 0, { 10, 20 }, { 0, 0 }, 0, 0 },
        { "width fade inside the zone", 4.5f, 0, { 10, 20 }, { 2, 0 }, 0b11, 0.5f },
        { "width fade outside the zone", 3, 0, { 10, 20 }, { 2, 0 }, 0b01, 0 },
        { "range fade of the second level", 7.5f, 0, { 10, 20 }, { kRange, kRange }, 0b10, 0.5f },
        { "range fade of the first level from the world size", 3, 0, { 10, 20 }, { kRange, kRange }, 0b01, 0.5f, 2 },
        // A first level as high as the screen: its range from the world size is empty.
        { "range fade of a first level with no range", 2, 0, { 10, 20 }, { kRange, kRange }, 0b01, 0, 10 },
        // Levels as high as nothing lie at infinity: the range between two of them is no number.
        { "range fade between two levels at infinity", 1, 1, { INFINITY, INFINITY }, { kRange, kRange }, 0b10, 0 },
        { "maximum level skips the first", 1, 1, { 10, 20 }, { 0, 0 }, 0b10, 0 },
        { "maximum level at the level count culls", 1, 2, { 10, 20 }, { 0, 0 }, 0, 0 },
        { "negative maximum level shows the nearest", 1, -1, { 10, 20 }, { 0, 0 }, 0b01, 0 },
        { "negative maximum level, second level", 6, -3, { 10, 20 }, { 0, 0 }, 0b10, 0 },
    };
    for (const Case& c : cases)
    {
        // A new manager for each case keeps the camera state of one case from influencing the
        // next.
        LODGroupManager manager(5);
        manager.SetMaximumLODLevel(c.maximumLOD);
        const uint32_t index = AddRecord(manager, c.distances, c.fades);
        manager.GetRecord(index).worldSize = c.worldSize;
        const LODCameraResult result = manager.ComputeCameraLODsAt(kCamera, Orthographic(c.orthoSize), 0.1f, 1.0);
        // The count is 2 because record 0 is reserved and the added group comes after it. The
        // assertion stops the test before the arrays are indexed with a wrong size.
        ASSERT_EQ(result.recordCount, 2u) << c.what;
        EXPECT_EQ(result.activeMasks[0], 0) << c.what;
        EXPECT_EQ(result.activeMasks[index], c.mask) << c.what;
        EXPECT_NEAR(result.fadeValues[index], c.fade, 1e-6f) << c.what;
    }
}

TEST(LODSelection, PerspectiveDistanceAndBiasAgainstOrthographic)
{
    LODGroupManager manager(5);
    const uint32_t index = AddRecord(manager, { 10, 20 }, { 0, 0 });
    // The cameras below stand on the z axis, so the distance is simply 8 - z.
    manager.GetRecord(index).worldReferencePoint = Vector3f(0, 0, 8);
    LODParameters perspective;
    perspective.fieldOfView = 90; // 2 tan 45° = 2: relative distance = 2 x distance
    struct Case
    {
        Vector3f camera;
        float bias;
        uint8_t mask;
    };
    // With a bias of 2, the distance of 24 becomes 12 and falls back inside the second level,
    // which ends at 20. The three unusable biases must all give the result of bias 1, 16, and so
    // the second level.
    const Case cases[] = {
        { { 0, 0, 4 }, 1, 0b01 },  // distance 4: 8
        { { 0, 0, 0 }, 1, 0b10 },  // distance 8: 16
        { { 0, 0, -4 }, 1, 0 },    // distance 12: 24, culled
        { { 0, 0, -4 }, 2, 0b10 }, // bias halves it: 12
        // A bias no settings file should hold counts as 1.
        { { 0, 0, 0 }, 0, 0b10 },
        { { 0, 0, 0 }, NAN, 0b10 },
        { { 0, 0, 0 }, -1, 0b10 },
    };
    double now = 1.0;
    for (const Case& c : cases)
    {
        perspective.cameraPosition = c.camera;
        manager.SetLODBias(c.bias);
        // Time moves on before each request, so that it counts as a new one and not as a repeat
        // within the same instant.
        now += 1.0;
        EXPECT_EQ(manager.ComputeCameraLODsAt(kCamera, perspective, 0.1f, now).activeMasks[index], c.mask) << c.camera.z << " " << c.bias;
    }
    // Orthographic: the camera position does not matter.
    manager.SetLODBias(1);
    // Size 6 gives 12, the second level, however far the camera is from the reference point at z =
    // 8.
    for (float z : { -100.0f, 0.0f, 100.0f })
    {
        LODParameters parameters = Orthographic(6);
        parameters.cameraPosition = Vector3f(0, 0, z);
        now += 1.0;
        EXPECT_EQ(manager.ComputeCameraLODsAt(kCamera, parameters, 0.1f, now).activeMasks[index], 0b10) << z;
    }
}

TEST(LODSelection, AnimatedFadeAdvancesByDeltaOverCrossFadeTimeOncePerInstant)
{
    LODGroupManager manager(5);
    const uint32_t index = AddRecord(manager, { 10, 20 }, { kAnimated, kAnimatedAfterAnimated });
    double now = 1.0;
    // The time step is always 0.1, handed over separately from the clock. Each new instant
    // therefore moves a running fade by 0.1 / 0.5 = 0.2.
    auto request = [&](float orthoSize, double at) { return manager.ComputeCameraLODsAt(kCamera, Orthographic(orthoSize), 0.1f, at); };

    // Far: level 1; then closer: level 0 fades in from level 1 over 0.5 s of delta time.
    EXPECT_EQ(request(6, now).activeMasks[index], 0b10);
    struct Step
    {
        uint8_t mask;
        float fade;
    };
    // The request that notices the level change only starts the fade, so the first value is 0 and
    // not 0.2. Four more steps reach 0.8, and the one that would reach 1 ends the fade: level 0 is
    // left alone in the mask and the value returns to 0.
    const Step steps[] = { { 0b11, 0.0f }, { 0b11, 0.2f }, { 0b11, 0.4f }, { 0b11, 0.6f }, { 0b11, 0.8f }, { 0b01, 0.0f } };
    for (const Step& step : steps)
    {
        now += 0.1;
        const LODCameraResult result = request(1, now);
        EXPECT_EQ(result.activeMasks[index], step.mask) << now;
        EXPECT_NEAR(result.fadeValues[index], step.fade, 1e-5f) << now;
    }
    // Going back out: level 1 (animated after animated) fades level 0 out from 1 downwards.
    now += 0.1;
    LODCameraResult result = request(6, now);
    EXPECT_EQ(result.activeMasks[index], 0b11);
    EXPECT_EQ(result.fadeValues[index], 1.0f);
    // Half a millisecond later still counts as the same instant. Without that rule, asking twice
    // in one frame would make the fade run at double speed.
    const double same = now + 0.0005;
    result = request(6, same);
    EXPECT_EQ(result.fadeValues[index], 1.0f) << "a second request in the same instant does not advance";
    // The repeat did not use up any of the fade, so the next real step goes from 1 to 0.8.
    result = request(6, now + 0.1);
    EXPECT_NEAR(result.fadeValues[index], 0.8f, 1e-5f);
}

TEST(LODSelection, AnimatedLastLevelFadesOutToCulled)
{
    LODGroupManager manager(5);
    const uint32_t index = AddRecord(manager, { 10, 20 }, { kAnimated, kAnimatedAfterAnimated });
    double now = 1.0;
    EXPECT_EQ(manager.ComputeCameraLODsAt(kCamera, Orthographic(6), 0.25f, now).activeMasks[index], 0b10);
    // The culled state has the bit after the last level, bit 2 for two levels, so that it can be
    // one side of a cross-fade like a level.
    const uint8_t culled = 1u << 2;
    struct Step
    {
        uint8_t mask;
        float fade;
    };
    // A step of 0.25 is half of the cross-fade time, so the fade takes the values 1 and 0.5 and
    // then ends. Afterwards the mask keeps the culled bit instead of becoming 0 as it does for
    // groups without animation, and further requests leave it so.
    const Step steps[] = { { culled | 0b10, 1.0f }, { culled | 0b10, 0.5f }, { culled, 0.0f }, { culled, 0.0f } };
    for (const Step& step : steps)
    {
        now += 0.25;
        // Size 50 gives 100, far beyond the last level's 20.
        const LODCameraResult result = manager.ComputeCameraLODsAt(kCamera, Orthographic(50), 0.25f, now);
        EXPECT_EQ(result.activeMasks[index], step.mask) << now;
        EXPECT_NEAR(result.fadeValues[index], step.fade, 1e-5f) << now;
    }
}

TEST(LODGroupRecords, RebuildingDerivesDistancesFadesAndTheCullingDistance)
{
    struct Case
    {
        const char* what;
        int32_t fadeMode;
        bool animated;
        std::vector<float> fades;
    };
    // Heights 0.5, 0.25, 0.1 with size 2: distances 4, 8, 20.
    const Case cases[] = {
        { "no fade", LODGroupData::kFadeNone, false, { 0, 0, 0 } },
        // Width 0.5: d - s / (h + 0.5 (h_prev - h)); level 0: 4 - 2 / 0.75.
        { "width cross-fade", LODGroupData::kFadeCrossFade, false, { 4 - 2 / 0.75f, 8 - 2 / 0.375f, 20 - 2 / 0.175f } },
        { "animated cross-fade", LODGroupData::kFadeCrossFade, true, { kAnimated, kAnimatedAfterAnimated, kAnimatedAfterAnimated } },
        // Every level but the last fades by range; the last cross-fades to culled.
        { "range fade", LODGroupData::kFadeByLevelRange, false, { kRange, kRange, 20 - 2 / 0.175f } },
    };
    for (const Case& c : cases)
    {
        LODGroupManager manager(5);
        LODGroupData group;
        group.size = 1;
        group.fadeMode = c.fadeMode;
        group.animateCrossFading = c.animated;
        for (float height : { 0.5f, 0.25f, 0.1f })
        {
            LODGroupData::Level& level = group.levels.emplace_back();
            level.screenRelativeHeight = height;
            level.fadeTransitionWidth = 0.5f;
        }
        const uint32_t index = manager.AddGroupRecord();
        manager.UpdateGroupRecord(index, group, Vector3f(1, 2, 3), 2.0f);
        const LODGroupRecord& record = manager.GetRecord(index);
        EXPECT_EQ(record.levelCount, 3u) << c.what;
        EXPECT_EQ(record.cullingDistance, 20.0f) << c.what;
        EXPECT_EQ(record.worldSize, 2.0f);
        // The record keeps a pointer to the group and not a copy, so the group has to outlive any
        // use of it through the record.
        EXPECT_EQ(record.group, &group);
        const float distances[] = { 4, 8, 20 };
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(record.levelDistances[i], distances[i], 1e-5f) << c.what << i;
            // Distances compare as numbers, tags by their bit patterns.
            if (LODFadeTags::Bits(c.fades[i]) < LODFadeTags::kFadeByRange)
            {
                EXPECT_NEAR(record.levelFades[i], c.fades[i], 1e-5f) << c.what << i;
            }
            else
            {
                EXPECT_EQ(LODFadeTags::Bits(record.levelFades[i]), LODFadeTags::Bits(c.fades[i])) << c.what << i;
            }
        }
    }
}

// Eight levels take bits 0 to 7, so the culled state of an animated fade would need bit 8, which
// an 8-bit mask does not have. The last level must then give up its fade to culled and log a
// warning.
TEST(LODGroupRecords, AnEighthAnimatedLevelWithRenderersWarnsAndStops)
{
    LODGroupManager manager(5);
    LODGroupData group;
    group.fadeMode = LODGroupData::kFadeCrossFade;
    group.animateCrossFading = true;
    for (int32_t i = 0; i < 8; ++i)
    {
        LODGroupData::Level& level = group.levels.emplace_back();
        level.screenRelativeHeight = 1.0f / float(i + 1);
        level.rendererIDs.push_back(i + 1);
    }
    // The capture has to exist before the update, which is the call that logs.
    LogCapture log;
    const uint32_t index = manager.AddGroupRecord();
    manager.UpdateGroupRecord(index, group, Vector3f(0, 0, 0), 1.0f);
    EXPECT_TRUE(log.Contains("Cross-fading from LOD7 to Culled is disabled."));
    // The rest of the record is still built: the last height is 1 / 8, so a world size of 1 gives
    // a culling distance of 8.
    EXPECT_EQ(manager.GetRecord(index).cullingDistance, 8.0f);
}

TEST(LODCameraStates, GrowWithNewGroupsAndExpireAfterTheCrossFadeTime)
{
    LODGroupManager manager(5);
    AddRecord(manager, { 10 }, { 0 });
    EXPECT_EQ(manager.ComputeCameraLODsAt(1, Orthographic(1), 0.1f, 10.0).recordCount, 2u);
    manager.ComputeCameraLODsAt(2, Orthographic(1), 0.1f, 10.4);
    const uint32_t added = AddRecord(manager, { 10 }, { 0 });
    // Camera 1 already has a state made for two records. It must grow to three, and the new group
    // must get its level at once: 2 is within 10.
    const LODCameraResult result = manager.ComputeCameraLODsAt(1, Orthographic(1), 0.1f, 10.45);
    EXPECT_EQ(result.recordCount, 3u);
    EXPECT_EQ(result.activeMasks[added], 1);

    // At 10.8 the states are 0.35 and 0.4 old, both under the cross-fade time of 0.5. At 10.91
    // camera 1 is 0.46 old and stays, while camera 2 is 0.51 old and goes.
    manager.RemoveExpiredCameraStatesAt(10.8);
    EXPECT_EQ(manager.GetCameraStateCount(), 2);
    manager.RemoveExpiredCameraStatesAt(10.91);
    EXPECT_EQ(manager.GetCameraStateCount(), 1) << "camera 2 was last asked at 10.4";
    manager.RemoveCameraState(1);
    EXPECT_EQ(manager.GetCameraStateCount(), 0);
}

TEST(LODCameraStates, EachCameraKeepsItsOwnStateAndExpiresByItsLastRequest)
{
    // A request of camera `id` at `at`, or with id 0 a sweep at `at` that must leave `left` states.
    struct Step
    {
        int32_t id;
        double at;
        int32_t left;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // A state goes once its last request is more than 0.5 old, whatever the order of ids. After a
    // clock jumps back from 20 to 5, the age counts from 5. A state stamped NaN goes at the first
    // sweep. In the last case the repeat at 1.0005 does not renew the stamp: at 1.5002 the age is
    // 0.5002 from 1.0, but would be 0.4997 from the repeat.
    const Case cases[] = {
        { "cameras asked in any id order", { { 9, 1.0, 0 }, { 3, 1.0, 0 }, { 6, 1.2, 0 }, { 0, 1.4, 3 }, { 0, 1.61, 1 }, { 0, 1.71, 0 } } },
        { "a sweep that drops nothing, then one that drops", { { 4, 1.0, 0 }, { 0, 1.1, 1 }, { 5, 1.3, 0 }, { 0, 1.4, 2 }, { 0, 1.51, 1 } } },
        { "a clock that went back", { { 2, 20.0, 0 }, { 0, 20.2, 1 }, { 2, 5.0, 0 }, { 0, 5.4, 1 }, { 0, 5.6, 0 } } },
        { "a camera asked again after a sweep", { { 1, 1.0, 0 }, { 2, 1.0, 0 }, { 0, 1.3, 2 }, { 1, 1.4, 0 }, { 0, 1.7, 1 }, { 0, 1.95, 0 } } },
        { "a request at a time of NaN", { { 3, 1.0, 0 }, { 4, std::nan(""), 0 }, { 0, 1.1, 1 }, { 0, 1.6, 0 } } },
        { "a request at the same instant as the last", { { 8, 1.0, 0 }, { 8, 1.0005, 0 }, { 0, 1.4999, 1 }, { 0, 1.5002, 0 } } },
    };
    for (const Case& c : cases)
    {
        LODGroupManager manager(5);
        // The group ends at 0.5. Size 0.1 gives 0.2, which shows its level, and size 1 gives 2,
        // which culls it, so a mix-up between camera states would show in the mask.
        const uint32_t index = AddRecord(manager, { 0.5f }, { 0 });
        for (const Step& step : c.steps)
        {
            if (step.id != 0)
            {
                // Each camera sees the group at its own size: the larger ids see it culled.
                const LODCameraResult result = manager.ComputeCameraLODsAt(step.id, Orthographic(step.id < 5 ? 0.1f : 1.0f), 0.1f, step.at);
                EXPECT_EQ(result.activeMasks[index], step.id < 5 ? 1 : 0) << c.name << ": camera " << step.id;
                continue;
            }
            manager.RemoveExpiredCameraStatesAt(step.at);
            EXPECT_EQ(manager.GetCameraStateCount(), step.left) << c.name << ": sweep at " << step.at;
        }
    }
}

TEST(LODGroupManagerSetup, TheMainManagerTakesTheQualityLevelsLODSettings)
{
    LODGroupManager* manager = GetLODGroupManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(LODGroupManager::GetManagerCount(), 1u);
    EXPECT_EQ(manager->GetRecordCount(), 1u) << "only the reserved record";
    // Asserted, because the next line calls through this pointer.
    ASSERT_NE(GetQualitySettingsHooks().applyLODSettings, nullptr);
    GetQualitySettingsHooks().applyLODSettings(2.5f, 3);
    EXPECT_EQ(manager->GetLODBias(), 2.5f);
    EXPECT_EQ(manager->GetMaximumLODLevel(), 3);
    // The main manager is shared by the whole process, so the bias and maximum level are set to 1
    // and 0 for the tests that follow.
    GetQualitySettingsHooks().applyLODSettings(1.0f, 0);
}

TEST(LODGroupManagerSetup, ARendererInAGroupCarriesItsMaskAndGroupIndexAndLeavesTheListWhenDestroyed)
{
    TestRenderer& renderer = MakeTestRenderer(Vector3f(0, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
    LODGroupData group;
    // The index is written by hand, so no manager record is needed for the renderer to pick it up.
    group.managerRecordIndex = 3;
    for (int32_t level = 0; level < 3; ++level)
    {
        LODGroupData::Level& entry = group.levels.emplace_back();
        // Levels 0 and 2 list the renderer and level 1 lists another id, so the mask must be
        // 0b101, with a gap that a plain range of levels would not have.
        entry.rendererIDs.push_back(level == 1 ? 12345 : renderer.GetInstanceID());
    }
    group.renderers.push_back(&renderer);
    renderer.SetLODGroup(&group);
    // Has to follow SetLODGroup, as it copies the group's index and the renderer's level mask into
    // the scene node.
    renderer.UpdateLODGroupInfo();
    const SceneNode& node = GetSceneRendererRegistry().GetNode(renderer.GetSceneHandle());
    // The group index is compared in the low 28 bits; the top four bits of the flags are left out
    // of the check.
    EXPECT_EQ(node.flags & 0x0FFFFFFFu, 3u);
    EXPECT_EQ(node.cullFlags[2], 0b101);
    // Destroying the renderer must also take it out of the group's list, which would otherwise
    // keep a dangling pointer. The node reference is not used after this.
    DestroyTestRenderer(renderer);
    EXPECT_TRUE(group.renderers.empty());
}
