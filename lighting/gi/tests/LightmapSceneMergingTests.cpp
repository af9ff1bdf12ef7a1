// Lightmaps of additively loaded scenes merge into the active scene's
// settings and leave them again on unload, through the scene callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "assets/loading/PreloadManager.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/LoadedObjects.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/textures/SceneLightingRegistry.h"
#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/LightmapSceneHooks.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/LightmapSettingsScripting.h"
#include "lighting/gi/tests/LightmapTestObjects.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/BuildSettings.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/renderers/Renderer.h"
#include "sdk/tests/TempFolder.h"

namespace
{
struct SceneMappingShape
{
    int32_t systems;
    int32_t probeSets;
};

// Each system alone in its own atlas.
void FillMapping(EnlightenSceneMapping& mapping, SceneMappingShape shape)
{
    for (int32_t i = 0; i < shape.systems; ++i)
    {
        mapping.m_Systems.push_back({ 0, 0, i, 0, 0, Hash128(), Hash128() });
        mapping.m_SystemAtlases.push_back({ 64, Hash128(), i });
    }
    for (int32_t i = 0; i < shape.probeSets; ++i)
        mapping.m_Probesets.push_back(Hash128());
}

class LightmapSceneMergingTest : public LightmapObjectsTest
{
protected:
    LoadedObjects Loaded(std::initializer_list<Object*> objects)
    {
        LoadedObjects loaded;
        for (Object* object : objects)
            loaded.instanceIDs.push_back(object->GetInstanceID());
        ResolveLoadedObjects(loaded);
        return loaded;
    }
};

TEST_F(LightmapSceneMergingTest, IndexWordsShiftAtAndAboveTheThresholdAndKeepReservedValues)
{
    const LightmapIndexShift down = MakeLightmapIndexShift(-2, 5);
    const LightmapIndexShift up = MakeLightmapIndexShift(3, 0);
    struct Case
    {
        uint32_t word;
        LightmapIndexShift baked, realtime;
        uint32_t expected;
    };
    const Case cases[] = {
        { LightmapIndexWord(0, 1), up, up, LightmapIndexWord(3, 4) },
        { LightmapIndexWord(0xFFFF, 0xFFFE), up, up, LightmapIndexWord(0xFFFF, 0xFFFE) },
        { LightmapIndexWord(4, 5), down, down, LightmapIndexWord(4, 3) },
        { LightmapIndexWord(7, 0xFFFD), down, kNoLightmapIndexShift, LightmapIndexWord(5, 0xFFFD) },
        { LightmapIndexWord(0xFFFC, 2), up, kNoLightmapIndexShift, LightmapIndexWord(0xFFFF, 2) },
        // Thresholds at the reserved values and past the 16-bit range move nothing.
        { LightmapIndexWord(0xFFFD, 0xFFFD), MakeLightmapIndexShift(1, 0xFFFD), MakeLightmapIndexShift(1, 0xFFFE), LightmapIndexWord(0xFFFE, 0xFFFD) },
        { LightmapIndexWord(0xFFFE, 0xFFFF), MakeLightmapIndexShift(1, 0xFFFE), MakeLightmapIndexShift(1, 0x10000), LightmapIndexWord(0xFFFE, 0xFFFF) },
        { LightmapIndexWord(9, 0), MakeLightmapIndexShift(-9, 0x10000), MakeLightmapIndexShift(-1, 0), LightmapIndexWord(9, 0xFFFF) },
        // Pushed past the 16-bit range: none, never round to a small index of another scene.
        { LightmapIndexWord(0xFFFC, 0xFFF0), MakeLightmapIndexShift(5, 0), MakeLightmapIndexShift(0x20, 0), LightmapIndexWord(0xFFFF, 0xFFFF) },
        { LightmapIndexWord(9, 0xFFFD), MakeLightmapIndexShift(0xFFFD, 0), MakeLightmapIndexShift(0x7FFFFFFF, 0), LightmapIndexWord(0xFFFF, 0xFFFF) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShiftLightmapIndexWord(c.word, c.baked, c.realtime), c.expected) << std::hex << c.word;
}

TEST_F(LightmapSceneMergingTest, AnAdditiveLoadIntoAnEmptySceneAdoptsItsModeAndADifferingModeWarns)
{
    LightmapSettings& empty = NewLightmapSettings(0, 1);
    MakeCurrent(&empty);
    LightmapSettings& nonDirectional = NewLightmapSettings(2, 0);
    LoadedObjects first = Loaded({ &nonDirectional });
    OnLightmapsSceneLoaded(2, first, 1);
    EXPECT_EQ(empty.GetLightmapsMode(), 0);
    EXPECT_EQ(empty.GetLightmaps().size(), 2u);
    EXPECT_FALSE(m_Log.Contains("different lightmaps mode"));

    LightmapSettings& directional = NewLightmapSettings(1, 1);
    LoadedObjects second = Loaded({ &directional });
    OnLightmapsSceneLoaded(3, second, 5);
    EXPECT_TRUE(m_Log.Contains("The loaded level has a different lightmaps mode than the current one. Current: Non-Directional. "
                               "Loaded: Directional. Will use: Non-Directional."));
    EXPECT_EQ(empty.GetLightmapsMode(), 0);
    EXPECT_EQ(empty.GetLightmaps().size(), 3u);

    // A scene whose settings are the current ones merges nothing.
    LoadedObjects same = Loaded({ &empty });
    OnLightmapsSceneLoaded(4, same, 1);
    EXPECT_EQ(empty.GetLightmaps().size(), 3u);
}


// Only mode 1 draws directional lightmaps: another non-zero mode named
// "Directional" made a warning say the two modes were the same.
TEST_F(LightmapSceneMergingTest, TheModeWarningNamesModesThatAreNeitherDirectionalNorNonDirectionalByNumber)
{
    struct Case
    {
        int32_t current, loaded;
        const char* expected;
    };
    const Case cases[] = {
        { 2, 1, "Current: Unknown (2). Loaded: Directional. Will use: Unknown (2)." },
        { 1, 7, "Current: Directional. Loaded: Unknown (7). Will use: Directional." },
        { 0, -1, "Current: Non-Directional. Loaded: Unknown (-1). Will use: Non-Directional." },
    };
    int32_t scene = 10;
    for (const Case& c : cases)
    {
        LightmapSettings& current = NewLightmapSettings(1, c.current);
        MakeCurrent(&current);
        LightmapSettings& loaded = NewLightmapSettings(1, c.loaded);
        LoadedObjects objects = Loaded({ &loaded });
        OnLightmapsSceneLoaded(++scene, objects, 1);
        EXPECT_TRUE(m_Log.Contains(c.expected)) << c.expected;
        EXPECT_EQ(current.GetLightmapsMode(), c.current);
    }
}
TEST_F(LightmapSceneMergingTest, ScenesPastTheLightmapLimitLeaveTheirRenderersPointingAtNoLightmap)
{
    LightmapSettings& current = NewLightmapSettings(65530);
    MakeCurrent(&current);
    LightmapSettings& loaded = NewLightmapSettings(10);
    Renderer& renderer = NewRenderer(LightmapIndexWord(1, 0xFFFF));
    // Loaded indices the shift carries onto the reserved values and past them.
    const uint16_t farIndices[] = { 3, 4, 5, 6, 9 };
    std::vector<Renderer*> far;
    for (uint16_t index : farIndices)
        far.push_back(&NewRenderer(LightmapIndexWord(index, 0xFFFF)));
    LoadedObjects objects = Loaded({ &loaded, &renderer, far[0], far[1], far[2], far[3], far[4] });
    OnLightmapsSceneLoaded(2, objects, 1);

    EXPECT_TRUE(m_Log.Contains("Can't append 10 lightmaps, since that would exceed the 65533 lightmaps limit. "));
    EXPECT_EQ(current.GetLightmaps().size(), 65530u);
    EXPECT_EQ(GetLightmapIndexWord(renderer), LightmapIndexWord(0xFFFF, 0xFFFF));
    EXPECT_EQ(current.GetRenderData().GetBakedLightmap(renderer.GetLightmapIndex(0)), nullptr);
    for (size_t i = 0; i < far.size(); ++i)
    {
        const int32_t index = int32_t(GetLightmapIndexWord(*far[i]) & 0xFFFFu);
        EXPECT_GE(index, 65530) << "loaded index " << farIndices[i];
        EXPECT_EQ(current.GetRenderData().GetBakedLightmap(index), nullptr) << "loaded index " << farIndices[i];
    }
}

TEST_F(LightmapSceneMergingTest, ARefusedScenesRenderersNeverNameTheLightmapsOfASceneLoadedAfterAnUnload)
{
    // Scene 1: 65,530 lightmaps and two atlases; scene 2 fits with 2 more; scene 3's 3 do not.
    LightmapSettings& current = NewLightmapSettings(65530);
    FillMapping(current.GetEnlightenSceneMapping(), { 2, 0 });
    current.RegisterSingleScene(1);
    MakeCurrent(&current);
    LightmapSettings& fitting = NewLightmapSettings(2);
    LoadedObjects second = Loaded({ &fitting });
    OnLightmapsSceneLoaded(2, second, 1);
    ASSERT_EQ(current.GetLightmaps().size(), 65532u);

    LightmapSettings& refused = NewLightmapSettings(3);
    FillMapping(refused.GetEnlightenSceneMapping(), { 1, 0 });
    std::vector<Renderer*> renderersOfRefused;
    for (uint32_t baked : { 0u, 1u, 2u })
        renderersOfRefused.push_back(&NewRenderer(LightmapIndexWord(baked, 0)));
    Renderer& unlit = NewRenderer(LightmapIndexWord(0xFFFF, 0xFFFF));
    LoadedObjects third = Loaded({ &refused, renderersOfRefused[0], renderersOfRefused[1], renderersOfRefused[2], &unlit });
    OnLightmapsSceneLoaded(3, third, 1);
    EXPECT_TRUE(m_Log.Contains("Can't append 3 lightmaps, since that would exceed the 65533 lightmaps limit. "));
    EXPECT_EQ(current.GetLightmaps().size(), 65532u);

    // Scene 1 goes, so scene 2's lightmaps move to the front; scene 4's follow them.
    OnLightmapsSceneUnloading(1);
    LightmapSettings& later = NewLightmapSettings(3);
    LoadedObjects fourth = Loaded({ &later });
    OnLightmapsSceneLoaded(4, fourth, 1);
    const int32_t rangeOfLater = current.FindSceneRange(4);
    ASSERT_NE(rangeOfLater, -1);
    const SceneRange lightmapsOfLater = current.GetLightmapSceneRanges()[rangeOfLater];
    ASSERT_EQ(lightmapsOfLater.first, 2);

    for (size_t i = 0; i < renderersOfRefused.size(); ++i)
    {
        const uint32_t word = GetLightmapIndexWord(*renderersOfRefused[i]);
        const int32_t baked = int32_t(word & 0xFFFFu);
        EXPECT_FALSE(baked >= lightmapsOfLater.first && baked < lightmapsOfLater.first + lightmapsOfLater.count)
            << "renderer " << i << " of the refused scene draws lightmap " << baked - lightmapsOfLater.first << " of scene 4";
        EXPECT_EQ(baked, 0xFFFF) << "renderer " << i;
        // Its realtime GI mapping was merged: that half still follows the merged atlases.
        EXPECT_EQ(word >> 16, 0u) << "renderer " << i << ": moved past scene 1's two atlases, then back";
    }
    EXPECT_EQ(GetLightmapIndexWord(unlit), LightmapIndexWord(0xFFFF, 0xFFFF));
}

// Stored indices are outside input: one past its own scene's tables names no
// lightmap there, and must not come to name another scene's once that one is
// appended behind.
TEST_F(LightmapSceneMergingTest, LoadedIndicesPastTheirScenesTablesNameNoLightmapOfALaterScene)
{
    // Scene 1: 2 lightmaps, 1 atlas.
    LightmapSettings& current = NewLightmapSettings(2);
    FillMapping(current.GetEnlightenSceneMapping(), { 1, 0 });
    current.RegisterSingleScene(1);
    MakeCurrent(&current);

    // Scene 2: 1 lightmap, 1 atlas. Scene 3: 1 lightmap and no realtime GI at all.
    // Scene 5: no lightmaps and no realtime GI, so its renderers' indices name nothing.
    LightmapSettings& withGI = NewLightmapSettings(1);
    FillMapping(withGI.GetEnlightenSceneMapping(), { 1, 0 });
    LightmapSettings& withoutGI = NewLightmapSettings(1);
    LightmapSettings& unbaked = NewLightmapSettings(0);
    const struct
    {
        LightmapSettings* settings;
        int32_t scene;
        uint32_t loadedWord;
        uint32_t mergedWord;
    } cases[] = {
        { &withGI, 2, LightmapIndexWord(0, 0), LightmapIndexWord(2, 1) },
        { &withGI, 2, LightmapIndexWord(3, 0), LightmapIndexWord(0xFFFF, 1) },
        { &withGI, 2, LightmapIndexWord(0, 4), LightmapIndexWord(2, 0xFFFF) },
        { &withGI, 2, LightmapIndexWord(1, 0xFFFE), LightmapIndexWord(0xFFFF, 0xFFFE) },
        { &withoutGI, 3, LightmapIndexWord(0, 0), LightmapIndexWord(3, 0xFFFF) },
        { &withoutGI, 3, LightmapIndexWord(0xFFFE, 1), LightmapIndexWord(0xFFFE, 0xFFFF) },
        { &unbaked, 5, LightmapIndexWord(0, 0), LightmapIndexWord(0xFFFF, 0xFFFF) },
        { &unbaked, 5, LightmapIndexWord(1, 0xFFFE), LightmapIndexWord(0xFFFF, 0xFFFE) },
    };
    std::vector<Renderer*> renderers;
    for (int32_t scene : { 2, 3, 5 })
    {
        LoadedObjects objects;
        for (const auto& c : cases)
        {
            if (c.scene != scene)
                continue;
            renderers.push_back(&NewRenderer(c.loadedWord));
            objects.instanceIDs.push_back(renderers.back()->GetInstanceID());
            objects.instanceIDs.push_back(c.settings->GetInstanceID());
        }
        ResolveLoadedObjects(objects);
        OnLightmapsSceneLoaded(scene, objects, 1);
    }
    ASSERT_EQ(current.GetLightmaps().size(), 4u);
    ASSERT_EQ(current.GetEnlightenSceneMapping().m_SystemAtlases.size(), 2u);

    // Scene 4 appends 3 lightmaps and 3 atlases behind: none of them may be named above.
    LightmapSettings& later = NewLightmapSettings(3);
    FillMapping(later.GetEnlightenSceneMapping(), { 3, 0 });
    LoadedObjects fourth = Loaded({ &later });
    OnLightmapsSceneLoaded(4, fourth, 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(GetLightmapIndexWord(*renderers[i]), cases[i].mergedWord) << "case " << i << std::hex << ", loaded word " << cases[i].loadedWord;
}

// A downloaded scene may come without lightmap settings: its renderers' stored
// indices then name nothing of its own, and must not name the merged lightmaps.
TEST_F(LightmapSceneMergingTest, RenderersOfASceneWithoutLightmapSettingsNameNoMergedLightmap)
{
    LightmapSettings& current = NewLightmapSettings(2);
    FillMapping(current.GetEnlightenSceneMapping(), { 1, 0 });
    current.RegisterSingleScene(1);
    MakeCurrent(&current);
    const struct
    {
        uint32_t loadedWord;
        uint32_t mergedWord;
    } cases[] = {
        { LightmapIndexWord(0, 0), LightmapIndexWord(0xFFFF, 0xFFFF) },
        { LightmapIndexWord(1, 0xFFFE), LightmapIndexWord(0xFFFF, 0xFFFE) },
        { LightmapIndexWord(0xFFFE, 0xFFFF), LightmapIndexWord(0xFFFE, 0xFFFF) },
    };
    std::vector<Renderer*> renderers;
    LoadedObjects objects;
    for (const auto& c : cases)
    {
        renderers.push_back(&NewRenderer(c.loadedWord));
        objects.instanceIDs.push_back(renderers.back()->GetInstanceID());
    }
    ResolveLoadedObjects(objects);
    OnLightmapsSceneLoaded(2, objects, 1);
    EXPECT_EQ(current.GetLightmaps().size(), 2u);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(GetLightmapIndexWord(*renderers[i]), cases[i].mergedWord) << "case " << i;
}

TEST_F(LightmapSceneMergingTest, LoadedObjectsAnEarlierCallbackDestroyedAreSkipped)
{
    LightmapSettings& current = NewLightmapSettings(2);
    MakeCurrent(&current);
    LightmapSettings& loaded = NewLightmapSettings(1);
    Renderer& gone = NewRenderer(LightmapIndexWord(0, 0xFFFF));
    Renderer& kept = NewRenderer(LightmapIndexWord(0, 0xFFFF));
    LoadedObjects objects = Loaded({ &gone, &loaded, &kept });
    const int32_t goneID = gone.GetInstanceID();
    // As a scene-load callback ahead of this one may do: the pointer in the list is freed.
    Object::DestroyByInstanceID(goneID);

    OnLightmapsSceneLoaded(2, objects, 1);
    EXPECT_EQ(GetLightmapIndexWord(kept), LightmapIndexWord(2, 0xFFFF));
    EXPECT_EQ(current.GetLightmaps().size(), 3u);
    EXPECT_EQ(std::count(objects.instanceIDs.begin(), objects.instanceIDs.end(), goneID), 0);
    EXPECT_EQ(objects.objects.size(), objects.instanceIDs.size());
}

std::vector<std::pair<LightmapIndexShift, LightmapIndexShift>>& ExtensionShifts()
{
    static std::vector<std::pair<LightmapIndexShift, LightmapIndexShift>> shifts;
    return shifts;
}

TEST_F(LightmapSceneMergingTest, AnUnloadShiftsLiveRenderersAndHandsTheShiftToTheCullingExtension)
{
    for (bool extension : { false, true })
    {
        SCOPED_TRACE(extension ? "with a culling extension" : "without one");
        ExtensionShifts().clear();
        void (*record)(LightmapIndexShift, LightmapIndexShift) = [](LightmapIndexShift b, LightmapIndexShift r) { ExtensionShifts().push_back({ b, r }); };
        GetLightmapSceneHooks().shiftCullingExtensionIndices = extension ? record : nullptr;
        LogCapture log;
        ClearLogMessageOnce();
        LightmapSettings& current = NewLightmapSettings(3);
        current.RegisterSingleScene(1);
        MakeCurrent(&current);
        LightmapSettings& loaded = NewLightmapSettings(2);
        Renderer& live = NewRenderer(LightmapIndexWord(0, 0xFFFF));
        Renderer& asset = NewRenderer(LightmapIndexWord(4, 0xFFFF));
        Object::SetIsPersistent(asset, true);
        LoadedObjects objects = Loaded({ &loaded, &live });
        OnLightmapsSceneLoaded(2, objects, 1);
        EXPECT_EQ(GetLightmapIndexWord(live), LightmapIndexWord(3, 0xFFFF));

        // Scene 1's three lightmaps go: the rest move down by three.
        OnLightmapsSceneUnloading(1);
        EXPECT_EQ(GetLightmapIndexWord(live), LightmapIndexWord(0, 0xFFFF));
        EXPECT_EQ(GetLightmapIndexWord(asset), LightmapIndexWord(4, 0xFFFF)) << "persistent renderers are assets, not scene objects";
        Object::SetIsPersistent(asset, false);
        const std::vector<std::pair<LightmapIndexShift, LightmapIndexShift>> handed{ { MakeLightmapIndexShift(-3, 3), kNoLightmapIndexShift } };
        EXPECT_EQ(ExtensionShifts(), extension ? handed : decltype(handed){});
        EXPECT_EQ(log.Contains("no camera-culling extension module"), !extension);
    }
}

// A renderer can outlive its scene's unload: moved into another scene first, or
// its scene merged into another. The lightmaps and atlases it named are gone,
// so it names none, never those of a scene behind it or of one loaded later.
TEST_F(LightmapSceneMergingTest, ARendererOutlivingItsScenesUnloadNamesNoLightmapOfAnotherScene)
{
    LightmapSettings& current = NewLightmapSettings(3);
    current.RegisterSingleScene(1);
    MakeCurrent(&current);
    // Scenes 2, 3 and 4: two lightmaps and one system atlas each.
    std::vector<Renderer*> survivors;
    for (int32_t scene : { 2, 3, 4 })
    {
        LightmapSettings& loaded = NewLightmapSettings(2);
        FillMapping(loaded.GetEnlightenSceneMapping(), { 1, 0 });
        survivors.push_back(&NewRenderer(LightmapIndexWord(1, 0)));
        LoadedObjects objects = Loaded({ &loaded, survivors.back() });
        OnLightmapsSceneLoaded(scene, objects, 1);
    }
    ASSERT_EQ(GetLightmapIndexWord(*survivors[0]), LightmapIndexWord(4, 0));
    ASSERT_EQ(GetLightmapIndexWord(*survivors[2]), LightmapIndexWord(8, 2));

    // A scene in the middle: the one behind moves down, the survivor names nothing.
    OnLightmapsSceneUnloading(2);
    EXPECT_EQ(GetLightmapIndexWord(*survivors[0]), LightmapIndexWord(0xFFFF, 0xFFFF));
    EXPECT_EQ(GetLightmapIndexWord(*survivors[1]), LightmapIndexWord(4, 0));
    EXPECT_EQ(GetLightmapIndexWord(*survivors[2]), LightmapIndexWord(6, 1));

    // The last scene: nobody behind it moves, and its survivor does not name
    // the lightmaps and atlas that a scene loaded next gets at the same places.
    OnLightmapsSceneUnloading(4);
    EXPECT_EQ(GetLightmapIndexWord(*survivors[1]), LightmapIndexWord(4, 0));
    EXPECT_EQ(GetLightmapIndexWord(*survivors[2]), LightmapIndexWord(0xFFFF, 0xFFFF));
    LightmapSettings& next = NewLightmapSettings(2);
    FillMapping(next.GetEnlightenSceneMapping(), { 1, 0 });
    Renderer& nextRenderer = NewRenderer(LightmapIndexWord(0, 0));
    LoadedObjects objects = Loaded({ &next, &nextRenderer });
    OnLightmapsSceneLoaded(5, objects, 1);
    EXPECT_EQ(GetLightmapIndexWord(nextRenderer), LightmapIndexWord(5, 1));
    EXPECT_EQ(GetLightmapIndexWord(*survivors[2]), LightmapIndexWord(0xFFFF, 0xFFFF));
}

TEST_F(LightmapSceneMergingTest, ALoadedScenesRenderSettingsAreRegisteredWithItsLightmapSettings)
{
    LightmapSettings& current = NewLightmapSettings(0);
    MakeCurrent(&current);
    LightmapSettings& loaded = NewLightmapSettings(1);
    RenderSettings& renderSettings = New<RenderSettings>();
    LoadedObjects objects = Loaded({ &loaded, &renderSettings });
    OnLightmapsSceneLoaded(7, objects, 1);
    EXPECT_EQ(GetSceneLightingRegistry().FindRenderSettings(7), &renderSettings);
}

TEST_F(LightmapSceneMergingTest, TheLightProbeStoreFollowsLoadsAndUnloads)
{
    UseRecordingProbeStore();
    LightmapSettings& single = NewLightmapSettings(1);
    Object& singleProbes = New<LightingSettings>();
    single.SetLightProbes(&singleProbes);
    MakeCurrent(&single);
    LoadedObjects first = Loaded({ &single });
    OnLightmapsSceneLoaded(1, first, 0);

    LightmapSettings& additive = NewLightmapSettings(1);
    Object& additiveProbes = New<LightingSettings>();
    additive.SetLightProbes(&additiveProbes);
    LoadedObjects second = Loaded({ &additive });
    OnLightmapsSceneLoaded(2, second, 1);
    LoadedObjects none;
    OnLightmapsSceneLoaded(3, none, 1);
    EXPECT_EQ(ProbeStoreCalls(), (std::vector<std::string>{ "clear", "add " + std::to_string(singleProbes.GetInstanceID()),
                                                            "add " + std::to_string(additiveProbes.GetInstanceID()) }));

    // With no scene left loaded the unload empties the store.
    ProbeStoreCalls().clear();
    OnLightmapsSceneUnloading(2);
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{ "clear" });
    EXPECT_EQ(GetSceneLightProbes(2), nullptr);
    EXPECT_EQ(GetSceneLightProbes(1), &singleProbes);
}

// Adding probes to the store tells scripts they need a new tetrahedralization;
// one may destroy the probes it hears of before the load records them.
TEST_F(LightmapSceneMergingTest, ProbesAScriptDestroysAsTheyAreAddedAreNotTouchedAgain)
{
    UseRecordingProbeStore();
    GetLightmapSceneHooks().addLightProbes = [](Object& probes) {
        ProbeStoreCalls().push_back("add");
        Object::DestroyAndUnregister(&probes);
    };
    LightmapSettings& current = NewLightmapSettings(1);
    MakeCurrent(&current);
    LightmapSettings& loaded = NewLightmapSettings(1);
    loaded.SetLightProbes(&New<LightingSettings>());
    LoadedObjects objects = Loaded({ &loaded });

    OnLightmapsSceneLoaded(2, objects, 1);
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{ "add" });
    EXPECT_EQ(GetSceneLightProbes(2), nullptr);
}

TEST_F(LightmapSceneMergingTest, AnUnloadWithoutCurrentSettingsStillForgetsTheSceneAndItsProbes)
{
    UseRecordingProbeStore();
    MakeCurrent(nullptr);
    LightmapSettings& loaded = NewLightmapSettings(1);
    Object& probes = New<LightingSettings>();
    loaded.SetLightProbes(&probes);
    LoadedObjects objects = Loaded({ &loaded });
    OnLightmapsSceneLoaded(2, objects, 1);
    ASSERT_EQ(GetSceneLightingRegistry().FindLightmapSettings(2), &loaded);

    ProbeStoreCalls().clear();
    OnLightmapsSceneUnloading(2);
    EXPECT_EQ(GetSceneLightingRegistry().FindLightmapSettings(2), nullptr) << "the entry would outlive the scene's settings";
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{ "clear" }) << "no scene is left loaded";
}

// Levels written by the test and loaded through the scene manager, whose
// callbacks the engine's start-up registered.
class LightmapSceneLoadingTest : public LightmapSceneMergingTest
{
protected:
    void SetUp() override
    {
        LightmapSceneMergingTest::SetUp();
        FillManagerContextTypes(GetManagerContext());
        BuildSettings& build = New<BuildSettings>();
        for (const char* path : { "Assets/A.scene", "Assets/B.scene" })
            build.scenes.push_back(core::string(path));
        SetManagerInContext(ManagerContext::kBuildSettings, &build);
        Scenes().SetPlayerDataFolder(m_Folder.path().c_str());
        Scenes().SetPreloadManager(&m_Preload);
    }
    void TearDown() override
    {
        m_Preload.Stop();
        Scenes().UnloadAllScenes(true);
        Scenes().Reset();
        Scenes().SetPreloadManager(nullptr);
        // Scene objects that are not roots outlive the unload: the loaded settings and renderers.
        for (const TypeInfo* type : { &Renderer::GetTypeInfo(), &LightmapSettings::GetTypeInfo(), &LightingSettings::GetTypeInfo() })
        {
            dynamic_array<Object*> loaded;
            Object::FindObjectsOfType(*type, loaded, false);
            for (Object* object : loaded)
            {
                if (object != GetDefaultLightingSettings())
                    Object::DestroyAndUnregister(object);
            }
        }
        LightmapSceneMergingTest::TearDown();
    }
    static RuntimeSceneManager& Scenes() { return GetRuntimeSceneManager(); }

    // A level with lightmap settings and renderers carrying these index words;
    // the objects written go again.
    void WriteLevel(int32_t buildIndex, int32_t lightmaps, SceneMappingShape mapping, const std::vector<uint32_t>& words)
    {
        const size_t ownedBefore = m_Objects.size();
        PersistentManager writer;
        const std::string path = Scenes().GetLevelPath(buildIndex).c_str();
        LightmapSettings& settings = NewLightmapSettings(lightmaps);
        FillMapping(settings.GetEnlightenSceneMapping(), mapping);
        // Any object stands in for the scene's light probes.
        Object& probes = New<LightingSettings>();
        settings.SetLightProbes(&probes);
        std::vector<Object*> objects{ &settings, &probes };
        for (uint32_t word : words)
        {
            objects.push_back(&NewRenderer(word));
        }
        for (size_t i = 0; i < objects.size(); ++i)
            writer.MakeObjectPersistent(*objects[i], path.c_str(), int64_t(i + 1));
        ASSERT_TRUE(writer.WriteFile(path.c_str()));
        for (Object* object : objects)
        {
            Object::SetIsPersistent(*object, false);
            Object::DestroyAndUnregister(object);
        }
        m_Objects.resize(ownedBefore);
    }
    // Loads the level; `renderers` gets the renderers it brought, in load order.
    int32_t Load(int32_t buildIndex, LoadSceneMode mode, std::vector<Renderer*>& renderers)
    {
        std::set<Object*> before;
        for (Object* renderer : AllRenderers())
            before.insert(renderer);
        LoadSceneOperation* operation = Scenes().LoadSceneAsync("", buildIndex, { mode, 0 }, false);
        if (operation == nullptr)
            return 0;
        m_Preload.WaitForAllAsyncOperationsToComplete();
        const int32_t handle = operation->GetSceneHandle();
        operation->Release();
        for (Object* renderer : AllRenderers())
        {
            if (before.count(renderer) == 0)
                renderers.push_back(static_cast<Renderer*>(renderer));
        }
        return handle;
    }
    static dynamic_array<Object*> AllRenderers()
    {
        dynamic_array<Object*> all;
        Object::FindObjectsOfType(Renderer::GetTypeInfo(), all, true);
        return all;
    }
    static std::vector<uint32_t> WordsOf(const std::vector<Renderer*>& renderers)
    {
        std::vector<uint32_t> words;
        for (Renderer* renderer : renderers)
            words.push_back(GetLightmapIndexWord(*renderer));
        return words;
    }

    PreloadManager m_Preload;
    // A folder per test: the persistent manager remembers the files it read.
    const TempFolder m_Folder;
};

TEST_F(LightmapSceneLoadingTest, AdditiveScenesAppendAndShiftUnloadingShiftsBackAndTheNextActiveSceneTakesOver)
{
    // A: 3 lightmaps, 2 system atlases. B: 2 lightmaps, 2 atlases.
    WriteLevel(0, 3, { 2, 1 }, { LightmapIndexWord(2, 1) });
    WriteLevel(1, 2, { 2, 0 }, { LightmapIndexWord(0, 1), LightmapIndexWord(0xFFFF, 0xFFFF), LightmapIndexWord(1, 0xFFFE) });

    std::vector<Renderer*> renderersOfA, renderersOfB;
    const int32_t a = Load(0, kLoadSceneSingle, renderersOfA);
    ASSERT_NE(a, 0);
    LightmapSettings& settingsOfA = GetLightmapSettings();
    ASSERT_EQ(settingsOfA.GetLightmapSceneRanges().size(), 1u);

    const int32_t b = Load(1, kLoadSceneAdditive, renderersOfB);
    ASSERT_NE(b, 0);
    EXPECT_EQ(&GetLightmapSettings(), &settingsOfA) << "the active scene's settings own the merged data";
    EXPECT_EQ(settingsOfA.GetLightmaps().size(), 5u);
    EXPECT_EQ(settingsOfA.GetRenderData().bakedCount, 5);
    EXPECT_EQ(settingsOfA.GetEnlightenSceneMapping().m_SystemAtlases.size(), 4u);
    EXPECT_EQ(WordsOf(renderersOfB),
              (std::vector<uint32_t>{ LightmapIndexWord(3, 3), LightmapIndexWord(0xFFFF, 0xFFFF), LightmapIndexWord(4, 0xFFFE) }));
    EXPECT_EQ(WordsOf(renderersOfA), std::vector<uint32_t>{ LightmapIndexWord(2, 1) });
    EXPECT_NE(GetSceneLightingRegistry().FindLightmapSettings(b), nullptr);

    // Unloading A moves B's lightmaps and atlases to the front; the active scene becomes B.
    UseRecordingProbeStore();
    const int32_t probesOfA = GetSceneLightProbes(a)->GetInstanceID();
    ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(a), 0));
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{ "remove " + std::to_string(probesOfA) }) << "B is still loaded";
    EXPECT_EQ(WordsOf(renderersOfB),
              (std::vector<uint32_t>{ LightmapIndexWord(0, 1), LightmapIndexWord(0xFFFF, 0xFFFF), LightmapIndexWord(1, 0xFFFE) }));
    EXPECT_EQ(GetSceneLightingRegistry().FindLightmapSettings(a), nullptr);
    LightmapSettings& settingsOfB = GetLightmapSettings();
    EXPECT_NE(&settingsOfB, &settingsOfA);
    ASSERT_EQ(settingsOfB.GetLightmapSceneRanges().size(), 1u);
    EXPECT_EQ(settingsOfB.GetLightmapSceneRanges()[0].sceneHandle, b);
    EXPECT_EQ(settingsOfB.GetLightmaps().size(), 2u);
    EXPECT_EQ(settingsOfB.GetRenderData().bakedCount, 2);
    EXPECT_EQ(settingsOfB.GetEnlightenSceneMapping().m_SystemAtlases.size(), 2u);
}

TEST_F(LightmapSceneLoadingTest, UnloadingTheLastLoadedSceneShiftsNobody)
{
    WriteLevel(0, 3, { 1, 0 }, { LightmapIndexWord(2, 0) });
    WriteLevel(1, 2, { 1, 0 }, { LightmapIndexWord(1, 0) });

    std::vector<Renderer*> renderersOfA, renderersOfB;
    ASSERT_NE(Load(0, kLoadSceneSingle, renderersOfA), 0);
    const int32_t b = Load(1, kLoadSceneAdditive, renderersOfB);
    EXPECT_EQ(WordsOf(renderersOfB), std::vector<uint32_t>{ LightmapIndexWord(4, 1) });

    ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(b), 0));
    EXPECT_EQ(WordsOf(renderersOfA), std::vector<uint32_t>{ LightmapIndexWord(2, 0) });
    EXPECT_EQ(GetLightmapSettings().GetLightmaps().size(), 3u);
    EXPECT_EQ(GetLightmapSettings().GetEnlightenSceneMapping().m_Systems.size(), 1u);
}
}

// A script that makes another scene's probes the active settings' ones empties
// the store: each unload may then take out only what its scene added since.
// Removing probes from the store tells scripts the probes need a new
// tetrahedralization; one that replaces the scene's light probes as it hears
// empties the record of what each scene added while the unload still walks it.
TEST_F(LightmapSceneLoadingTest, AScriptReplacingTheProbesAsAnUnloadRemovesThemLeavesOnlyItsOwn)
{
    WriteLevel(0, 1, { 0, 0 }, {});
    WriteLevel(1, 1, { 0, 0 }, {});
    std::vector<Renderer*> renderers;
    const int32_t a = Load(0, kLoadSceneSingle, renderers);
    const int32_t b = Load(1, kLoadSceneAdditive, renderers);
    // Keeps a scene loaded while the others go, so that their unloads remove rather than clear.
    const int32_t c = Load(1, kLoadSceneAdditive, renderers);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(c, 0);
    Object* probesOfA = GetSceneLightProbes(a);
    Object* probesOfB = GetSceneLightProbes(b);
    ASSERT_NE(probesOfA, nullptr);
    ASSERT_NE(probesOfB, nullptr);

    UseRecordingProbeStore();
    static Object* s_Replacement = nullptr;
    s_Replacement = probesOfA;
    GetLightmapSceneHooks().removeLightProbes = [](Object& probes) {
        ProbeStoreCalls().push_back("remove " + std::to_string(probes.GetInstanceID()));
        if (Object* replacement = std::exchange(s_Replacement, nullptr))
            SetLightProbesFromScripts(replacement);
    };
    ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(b), 0));
    EXPECT_EQ(ProbeStoreCalls(), (std::vector<std::string>{ "remove " + std::to_string(probesOfB->GetInstanceID()), "clear",
                                                            "add " + std::to_string(probesOfA->GetInstanceID()) }));

    // What the script put in leaves with the active scene it went in for, once.
    ProbeStoreCalls().clear();
    ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(a), 0));
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{ "remove " + std::to_string(probesOfA->GetInstanceID()) });
}

// A script that replaces the probes as a loaded scene's go in empties the
// store: the scene's own addition went with that, so its unload removes nothing.
TEST_F(LightmapSceneLoadingTest, AScriptReplacingTheProbesAsALoadAddsThemLeavesTheSceneNothingToRemove)
{
    WriteLevel(0, 1, { 0, 0 }, {});
    WriteLevel(1, 1, { 0, 0 }, {});
    std::vector<Renderer*> renderers;
    const int32_t a = Load(0, kLoadSceneSingle, renderers);
    // Keeps a scene loaded while B goes, so that its unload removes rather than clears.
    const int32_t c = Load(0, kLoadSceneAdditive, renderers);
    ASSERT_NE(a, 0);
    ASSERT_NE(c, 0);
    Object* probesOfA = GetSceneLightProbes(a);
    ASSERT_NE(probesOfA, nullptr);

    UseRecordingProbeStore();
    static Object* s_Replacement = nullptr;
    s_Replacement = probesOfA;
    GetLightmapSceneHooks().addLightProbes = [](Object& probes) {
        ProbeStoreCalls().push_back("add " + std::to_string(probes.GetInstanceID()));
        if (Object* replacement = std::exchange(s_Replacement, nullptr))
            SetLightProbesFromScripts(replacement);
    };
    const int32_t b = Load(1, kLoadSceneAdditive, renderers);
    ASSERT_NE(b, 0);
    Object* probesOfB = GetSceneLightProbes(b);
    ASSERT_NE(probesOfB, nullptr);
    ASSERT_EQ(ProbeStoreCalls(), (std::vector<std::string>{ "add " + std::to_string(probesOfB->GetInstanceID()), "clear",
                                                            "add " + std::to_string(probesOfA->GetInstanceID()) }));

    ProbeStoreCalls().clear();
    ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(b), 0));
    EXPECT_EQ(ProbeStoreCalls(), std::vector<std::string>{}) << "B's probes left the store with the script's clear";
}

TEST_F(LightmapSceneLoadingTest, AnUnloadTakesOutOnlyTheProbesItsSceneAddedSinceTheStoreWasEmptied)
{
    WriteLevel(0, 1, { 0, 0 }, {});
    WriteLevel(1, 1, { 0, 0 }, {});
    std::vector<Renderer*> renderers;
    const int32_t a = Load(0, kLoadSceneSingle, renderers);
    const int32_t b = Load(1, kLoadSceneAdditive, renderers);
    // Keeps a scene loaded while A and B go, so that their unloads remove rather than clear.
    const int32_t c = Load(0, kLoadSceneAdditive, renderers);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(c, 0);
    Object* probesOfB = GetSceneLightProbes(b);
    ASSERT_NE(probesOfB, nullptr);
    const std::string removeB = "remove " + std::to_string(probesOfB->GetInstanceID());

    UseRecordingProbeStore();
    SetLightProbesFromScripts(probesOfB);
    ASSERT_EQ(ProbeStoreCalls(), (std::vector<std::string>{ "clear", "add " + std::to_string(probesOfB->GetInstanceID()) }));

    const struct
    {
        int32_t scene;
        std::vector<std::string> calls;
    } unloads[] = {
        // B's own addition went with the clear: the active scene's probes stay lit.
        { b, {} },
        // The script put B's probes in for A, the active scene: they leave with A, once.
        { a, { removeB } },
    };
    for (const auto& unload : unloads)
    {
        SCOPED_TRACE(testing::Message() << "unloading scene " << unload.scene);
        ProbeStoreCalls().clear();
        ASSERT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(unload.scene), 0));
        EXPECT_EQ(ProbeStoreCalls(), unload.calls);
    }
}
