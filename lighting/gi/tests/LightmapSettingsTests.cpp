// The lightmap settings manager: its copy-on-write render data, the lightmap
// texture tables, and the scene operations that merge and cut lightmaps.
#include <gtest/gtest.h>

#include <thread>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/SceneLightingRegistry.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureHDRDecode.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/tests/LightmapTestObjects.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"

namespace
{
// Exercises LightmapSettings objects on a stub graphics device. Lightmaps are held as instance
// ids, and the render data block derived from them carries the texture ids that drawing reads.
// That block is reference counted: a change made while somebody else holds it goes to a new copy,
// and an unshared block is edited in place. The later tests follow the per-scene ranges that allow
// one scene's lightmaps to be appended, removed or handed to other settings, and the registry that
// maps a scene handle to its lighting objects.
class LightmapSettingsTest : public LightmapObjectsTest
{
protected:
    // The device must stay declared before the scope that refers to it: members are built in this
    // order and destroyed in reverse, so the scope ends while the device still exists.
    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_DeviceScope{ m_Device };
};

TEST_F(LightmapSettingsTest, TheBakedTableHoldsEachLightmapsTexturesOrBlack)
{
    LightmapSettings& empty = New<LightmapSettings>();
    empty.AwakeFromLoad(0);
    EXPECT_EQ(empty.GetRenderData().bakedCount, 0);
    EXPECT_FALSE(empty.GetRenderData().hasShadowMask);
    EXPECT_EQ(empty.GetLightmapDecodeValues(), GetTextureHDRDecodeValues(0, false));

    Texture2D& colour = New<Texture2D>();
    colour.SetUsageMode(2);
    Texture2D& mask = New<Texture2D>();
    ASSERT_NE(colour.GetTextureID(), 0);
    dynamic_array<LightmapData> lightmaps;
    lightmaps.push_back({ colour.GetInstanceID(), 0, mask.GetInstanceID() });
    lightmaps.push_back({ 0, 0, 0 });
    // Neither outer id leads to a texture: the first belongs to no object made here, and the last
    // names a LightmapSettings, an object of the wrong type. Both slots must fall back to black,
    // while the valid directional texture between them is kept.
    lightmaps.push_back({ 987654, colour.GetInstanceID(), empty.GetInstanceID() });
    LightmapSettings& settings = New<LightmapSettings>();
    settings.SetLightmaps(lightmaps);

    const LightmapRenderData& data = settings.GetRenderData();
    ASSERT_EQ(data.bakedCount, 3);
    const TextureID black = GetBlackTextureID();
    struct Row { TextureID lightmap, dir, shadowMask; };
    const Row expected[] = {
        { colour.GetTextureID(), black, mask.GetTextureID() },
        { black, black, black },
        { black, colour.GetTextureID(), black },
    };
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(data.GetBakedLightmap(i)->color, expected[i].lightmap) << i;
        EXPECT_EQ(data.GetBakedLightmap(i)->directional, expected[i].dir) << i;
        EXPECT_EQ(data.GetBakedLightmap(i)->shadowMask, expected[i].shadowMask) << i;
    }
    EXPECT_TRUE(data.hasShadowMask);
    // The 2 is the usage mode set on the first lightmap's colour texture. The empty settings above
    // had no lightmap to take it from and used 0.
    EXPECT_EQ(settings.GetLightmapDecodeValues(), GetTextureHDRDecodeValues(2, false));
    // An index past the table (a scene whose lightmaps could not be appended) reads as no lightmap.
    for (int32_t index : { -1, 3, 0xFFFD })
        EXPECT_EQ(data.GetBakedLightmap(index), nullptr) << index;
    EXPECT_EQ(data.GetRealtimeLightmap(0), nullptr);
}

TEST_F(LightmapSettingsTest, ADestroyedLightmapWhoseIdWentToAnotherTextureDrawsBlack)
{
    Texture2D& colour = New<Texture2D>();
    Texture2D& dir = New<Texture2D>();
    // Created directly and not through New, because the test destroys this texture itself halfway
    // through.
    auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    const TextureID goneId = gone->GetTextureID();
    dynamic_array<LightmapData> lightmaps;
    lightmaps.push_back({ colour.GetInstanceID(), dir.GetInstanceID(), 0 });
    lightmaps.push_back({ gone->GetInstanceID(), 0, 0 });
    LightmapSettings& settings = New<LightmapSettings>();
    settings.SetLightmaps(lightmaps);
    MakeCurrent(&settings);

    Object::DestroyAndUnregister(gone);
    // Graphics texture ids are reused, so the id stored in the table now belongs to an unrelated
    // texture. The table therefore has to notice that the lightmap object is gone; checking that
    // the id is in use would not be enough.
    Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
    ASSERT_NE(taker, nullptr) << "the destroyed lightmap's id came back";
    // Taken twice: the second finds the table current.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        HeldLightmapData held = AcquireLightmapData();
        ASSERT_EQ(held.snapshot.bakedCount, 2);
        EXPECT_EQ(held.snapshot.Baked(1).color, GetBlackTextureID()) << "the texture that took the id would be drawn";
        EXPECT_EQ(held.snapshot.Baked(0).color, colour.GetTextureID());
        EXPECT_EQ(held.snapshot.Baked(0).directional, dir.GetTextureID());
        // Each acquire needs its own release, so the second pass starts with a new one and does
        // not read the first pass's snapshot.
        ReleaseLightmapData(held);
    }
    Object::DestroyAndUnregister(taker);
}

TEST_F(LightmapSettingsTest, AHolderKeepsItsSnapshotWhileTheSettingsChange)
{
    LightmapSettings& settings = NewLightmapSettings(2);
    // From here the block has a second holder, so the first change below has to move the settings
    // to a copy. The held block must go on showing 2 lightmaps, a bounce scale of 1 and no
    // realtime lightmaps.
    LightmapRenderData* held = settings.AcquireRenderData();
    settings.AppendLightmaps(5, Lightmaps(3));
    settings.GetGISettingsForWrite().m_BounceScale = 4.0f;
    const LightmapEntry realtime[] = { { 1, 2, 3 } };
    settings.SetRealtimeLightmapTextures(realtime, 1);

    EXPECT_EQ(held->bakedCount, 2);
    EXPECT_EQ(held->giSettings.m_BounceScale, 1.0f);
    EXPECT_EQ(held->realtimeCount, 0);
    EXPECT_EQ(settings.GetRenderData().bakedCount, 5);
    EXPECT_EQ(settings.GetRenderData().GetRealtimeLightmap(0)->directional, 2);
    // Holders release from any thread; the last one frees the block.
    RetainLightmapRenderData(*held);
    // Two references are open, one from the acquire and one from the retain, and the settings
    // already use another block. One release runs on the thread and the other after the join, so
    // exactly one of them is the last.
    std::thread other([held] { ReleaseLightmapRenderData(held); });
    other.join();
    ReleaseLightmapRenderData(held);

    // An unshared block is changed in place.
    const LightmapRenderData* before = &settings.GetRenderData();
    settings.SetLightmapsMode(0);
    EXPECT_EQ(&settings.GetRenderData(), before);
}

TEST_F(LightmapSettingsTest, TheCurrentGISettingsAreWrittenInAPrivateCopy)
{
    LightmapSettings& settings = New<LightmapSettings>();
    MakeCurrent(&settings);
    const GISettings& defaults = settings.GetRenderData().giSettings;
    EXPECT_EQ(defaults.m_UpdateTimeBudget, 8);
    EXPECT_EQ(defaults.m_SolverScale, 1.0f);
    EXPECT_EQ(defaults.m_BounceScale, 1.0f);
    EXPECT_EQ(defaults.m_AlbedoBoost, 1.0f);
    EXPECT_EQ(defaults.m_IndirectOutputScale, 1.0f);
    EXPECT_EQ(defaults.m_EnvironmentLightingMode, 0u);
    EXPECT_TRUE(defaults.m_EnableBakedLightmaps);
    EXPECT_FALSE(defaults.m_EnableRealtimeLightmaps);

    LightmapRenderData* shared = settings.AcquireRenderData();
    // The pointer is fetched after the acquire, so it leads into the new copy. The reference named
    // defaults still points at the old block, which lives only as long as shared holds it; new
    // values have to be read through GetRenderData again.
    GISettings* written = GetGISettings();
    written->m_AlbedoBoost = 3.0f;
    written->m_UpdateTimeBudget = 2;
    EXPECT_EQ(shared->giSettings.m_AlbedoBoost, 1.0f);
    EXPECT_EQ(settings.GetRenderData().giSettings.m_AlbedoBoost, 3.0f);
    ReleaseLightmapRenderData(shared);

    // A reset brings the GI settings back and leaves the lightmaps.
    settings.SetLightmaps(Lightmaps(2));
    settings.Reset();
    EXPECT_EQ(settings.GetRenderData().giSettings.m_AlbedoBoost, 1.0f);
    EXPECT_EQ(settings.GetRenderData().giSettings.m_UpdateTimeBudget, 8);
    EXPECT_EQ(settings.GetLightmaps().size(), 2u);
}

TEST_F(LightmapSettingsTest, AppendingStopsAtTheLightmapLimit)
{
    struct Case
    {
        int32_t existing, appended;
        bool accepted;
    };
    // The limit itself is still allowed: 65530 + 3 = 65533 is accepted, and 65531 + 3 = 65534 is
    // refused. Appending nothing adds no scene range and logs no message.
    const Case cases[] = {
        { 4, 0, false },
        { 65530, 3, true },
        { 65531, 3, false },
    };
    for (const Case& c : cases)
    {
        LightmapSettings& settings = NewLightmapSettings(c.existing);
        // The log is shared by the rows, so it is emptied to keep an earlier refusal from counting
        // for this one.
        m_Log.Clear();
        settings.AppendLightmaps(9, Lightmaps(c.appended, 5000));
        // A refused append is dropped whole. With 65531 lightmaps and 3 more, none of the 3 is
        // added, although two would still have fitted.
        const size_t expectedCount = size_t(c.existing + (c.accepted ? c.appended : 0));
        EXPECT_EQ(settings.GetLightmaps().size(), expectedCount) << c.existing;
        EXPECT_EQ(settings.GetRenderData().bakedCount, int32_t(expectedCount)) << c.existing;
        EXPECT_EQ(settings.GetLightmapSceneRanges().size(), c.accepted ? 1u : 0u) << c.existing;
        const bool refused = c.appended > 0 && !c.accepted;
        EXPECT_EQ(m_Log.Contains("Can't append 3 lightmaps, since that would exceed the 65533 lightmaps limit. "), refused) << c.existing;
    }
}

TEST_F(LightmapSettingsTest, RemovingAScenesLightmapsShiftsOnlyTheLightmapsBehindIt)
{
    LightmapSettings& settings = New<LightmapSettings>();
    // The three appends give scene 1 the indices 0 to 1, scene 2 the indices 2 to 4 and scene 3
    // the index 5.
    settings.AppendLightmaps(1, Lightmaps(2, 100));
    settings.AppendLightmaps(2, Lightmaps(3, 200));
    settings.AppendLightmaps(3, Lightmaps(1, 300));

    EXPECT_EQ(settings.RemoveLightmapsOfScene(7), kNoLightmapIndexShift);
    // Taking out scene 1's two lightmaps moves the indices from 2 upwards down by 2. Scene 2 then
    // starts at 0, and scene 3 moves from 5 to 3. Renderers that store lightmap indices need this
    // threshold and delta to stay on their own lightmaps.
    const LightmapIndexShift shift = settings.RemoveLightmapsOfScene(1);
    EXPECT_EQ(LightmapIndexShiftDelta(shift), -2);
    EXPECT_EQ(LightmapIndexShiftThreshold(shift), 2u);
    ASSERT_EQ(settings.GetLightmaps().size(), 4u);
    EXPECT_EQ(settings.GetLightmaps()[0].m_Lightmap, 200);
    EXPECT_EQ(settings.GetLightmapSceneRanges()[1].first, 3);
    EXPECT_EQ(settings.GetRenderData().bakedCount, 4);

    EXPECT_EQ(settings.RemoveLightmapsOfScene(3), kNoLightmapIndexShift) << "the last range shifts nobody";
    EXPECT_EQ(settings.GetLightmaps().size(), 3u);
}

TEST_F(LightmapSettingsTest, ASingleSceneOwnsAllItsLightmapsAndTheNextActiveSceneTakesThemOver)
{
    LightmapSettings& settings = NewLightmapSettings(3);
    // With a probe set in the realtime mapping, the registration can be checked there as well as
    // in the lightmap ranges.
    settings.GetEnlightenSceneMapping().m_Probesets.push_back(Hash128());
    settings.RegisterSingleScene(4);
    ASSERT_EQ(settings.GetLightmapSceneRanges().size(), 1u);
    EXPECT_EQ(settings.GetLightmapSceneRanges()[0].sceneHandle, 4);
    EXPECT_EQ(settings.GetLightmapSceneRanges()[0].count, 3);
    EXPECT_EQ(settings.GetEnlightenSceneMapping().FindSceneRange(4), 0);
    LightmapSettings& empty = New<LightmapSettings>();
    // Settings without lightmaps get no range at all, not a range with a count of 0.
    empty.RegisterSingleScene(5);
    EXPECT_TRUE(empty.GetLightmapSceneRanges().empty());

    const LightmapEntry realtime[] = { { 7, 8, 9 } };
    settings.SetRealtimeLightmapTextures(realtime, 1);
    settings.SetLightProbes(&empty);
    // The target starts without lightmaps and in mode 0, so what the copy brings over and what it
    // leaves alone can both be seen.
    LightmapSettings& next = NewLightmapSettings(0, 0);
    next.CopyLightmapDataFrom(settings);
    EXPECT_EQ(next.GetLightmaps().size(), 3u);
    EXPECT_EQ(next.GetRenderData().bakedCount, 3);
    EXPECT_EQ(next.GetLightmapSceneRanges()[0].sceneHandle, 4);
    EXPECT_EQ(next.GetEnlightenSceneMapping().FindSceneRange(4), 0);
    EXPECT_EQ(next.GetRenderData().GetRealtimeLightmap(0)->shadowMask, 9);
    EXPECT_EQ(next.GetLightmapsMode(), 0) << "the mode is not copied";
    EXPECT_EQ(next.GetLightProbes(), nullptr) << "nor the light probes";
    // Copying from itself must change nothing. A copy that emptied its target first would lose the
    // lightmaps it was about to read.
    next.CopyLightmapDataFrom(next);
    EXPECT_EQ(next.GetLightmaps().size(), 3u);
}

TEST_F(LightmapSettingsTest, TheRegistryKeepsTheLatestObjectsOfEachScene)
{
    LightmapSettings& first = New<LightmapSettings>();
    LightmapSettings& second = New<LightmapSettings>();
    // The registry is given no probes directly. GetSceneLightProbes finds them through the scene's
    // registered settings, so scene 1 answers with these and scene 2, whose settings have none,
    // with null.
    second.SetLightProbes(&first);
    Object& renderSettings = New<LightingSettings>();
    RegisterSceneLighting(1, &first, &renderSettings);
    RegisterSceneLighting(1, &second, nullptr);
    RegisterSceneLighting(2, &first, nullptr);
    SceneLightingRegistry& registry = GetSceneLightingRegistry();
    EXPECT_EQ(registry.FindLightmapSettings(1), &second);
    EXPECT_EQ(registry.FindRenderSettings(1), &renderSettings) << "a null object keeps the scene's entry";
    EXPECT_EQ(GetSceneLightProbes(1), &first);
    EXPECT_EQ(GetSceneLightProbes(2), nullptr);
    EXPECT_EQ(GetSceneLightProbes(3), nullptr);

    // Removing a scene that was never registered must leave the others as they were.
    UnregisterSceneLighting(3);
    EXPECT_EQ(registry.FindLightmapSettings(2), &first);
    UnregisterSceneLighting(1);
    EXPECT_EQ(registry.FindLightmapSettings(1), nullptr);
    EXPECT_EQ(registry.FindRenderSettings(1), nullptr);
    // Scenes 2 and 4 are registered when the clear runs, and scene 1 is already gone, so the loop
    // covers both kinds.
    RegisterSceneLighting(4, &first, &renderSettings);
    ClearSceneLighting();
    for (int32_t scene : { 1, 2, 4 })
    {
        EXPECT_EQ(registry.FindLightmapSettings(scene), nullptr);
        EXPECT_EQ(registry.FindRenderSettings(scene), nullptr);
    }
}
}
