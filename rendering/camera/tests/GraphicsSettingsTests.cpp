/*
 * Exercises GraphicsSettings through gtest: reset, stored field order and streaming, light
 * options, shader define lookup, the render pipeline registry and the warm-up of preloaded
 * shaders. The fixture puts a fresh object into the manager context and records calls to the light
 * hook, so a test can act on the settings and then count what they triggered. Hooks, manager slot
 * and the list of first-scene callbacks are process-wide, so whatever a test changes there is put
 * back afterwards. The fixture destroys the objects it has on its list, so an object that is
 * destroyed elsewhere has to be created without it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/utilities/GlobalCallbacks.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "objects/managers/GlobalManagerLoading.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/tests/StoredObjects.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/GraphicsSettings.h"
#include "scripting/playerloop/PlayerLoopSteps.h"

namespace
{
    // Settings made through the class's factory, installed in slot 6 while the test runs.
    class GraphicsSettingsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The whole hook struct is saved, so a test may replace further hooks, such as
            // warmUpCollection, without restoring them itself.
            m_SavedHooks = GetGraphicsSettingsHooks();
            m_SavedSlot = GetManagerContext().managers[ManagerContext::kGraphicsSettings];
            settings = NewSettings();
            GetManagerContext().managers[ManagerContext::kGraphicsSettings] = settings;
            s_Recalculations.clear();
            // Installed after NewSettings, so calls made while the object is being created are not
            // recorded. The lambda captures nothing and can reach the record only because it is
            // static.
            GetGraphicsSettingsHooks().recalculateLights = [](bool linear) { s_Recalculations.push_back(linear); };
        }
        void TearDown() override
        {
            // The slot gets its old pointer back before the objects die, so it never points to a
            // destroyed one. The hooks go back last and are still the test's own during the
            // destruction.
            GetManagerContext().managers[ManagerContext::kGraphicsSettings] = m_SavedSlot;
            for (Object* object : m_Made)
                Object::DestroyAndUnregister(object);
            GetGraphicsSettingsHooks() = m_SavedHooks;
        }
        // Hands over an object that NewSettings did not make. From then on TearDown destroys it,
        // so the test must not.
        void Track(Object* object) { m_Made.push_back(object); }
        // Creates through the type's factory rather than a constructor and lists the result for
        // TearDown. The static_cast holds because the type info passed in is that of
        // GraphicsSettings.
        GraphicsSettings* NewSettings()
        {
            Object* object = Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0,
                                                  MemLabelId::BaseObject, kCreateObjectDefault);
            m_Made.push_back(object);
            return static_cast<GraphicsSettings*>(object);
        }

        GraphicsSettings* settings = nullptr;
        // One entry for each hook call, in call order, holding the argument. Being static it
        // outlives a single test, hence the clear in SetUp.
        static std::vector<bool> s_Recalculations;

    private:
        GraphicsSettingsHooks m_SavedHooks;
        Object* m_SavedSlot = nullptr;
        std::vector<Object*> m_Made;
    };
    std::vector<bool> GraphicsSettingsTest::s_Recalculations;

    // Lists the direct fields in tree order. The root is node 0, its direct fields have level 1,
    // and members nested inside them sit deeper and are left out.
    std::vector<std::string> TopLevelFields(GraphicsSettings& settings)
    {
        TypeTree tree;
        BuildObjectTree(settings, tree);
        std::vector<std::string> names;
        for (size_t i = 0; i < tree.NodeCount(); ++i)
        {
            if (tree.Node(i).m_Level == 1)
                names.push_back(tree.FieldName(i));
        }
        return names;
    }
}

TEST_F(GraphicsSettingsTest, ResetRestoresItsFieldsAndKeepsTheProjectWideOnes)
{
    // The pair is shader, then mode. Reset has to turn mode 0 back into 1 and yet keep shader 11,
    // so it may not replace the struct as a whole.
    settings->m_DepthNormals = { 11, 0 };
    settings->m_PreloadedShaders.push_back(5);
    settings->m_PreloadShadersBatchTimeLimit = 7;
    settings->GetTierSettings(1).renderingPath = 3;
    settings->m_TransparencySortAxis = Vector3f(1, 0, 0);
    settings->m_LogWhenShaderIsCompiled = true;
    // This value and the three after it must survive Reset; those above, apart from the shader
    // reference, must not.
    settings->m_AlwaysIncludedShaders.push_back(9);
    settings->m_VideoShadersIncludeMode = 0;
    settings->m_DefaultRenderingLayerMask = 6;
    settings->m_SpritesDefaultMaterial = 4;
    settings->Reset();

    EXPECT_EQ(settings->m_DepthNormals.mode, 1);
    EXPECT_EQ(settings->m_DepthNormals.shader, 11);
    EXPECT_TRUE(settings->m_PreloadedShaders.empty());
    EXPECT_EQ(settings->m_PreloadShadersBatchTimeLimit, -1);
    EXPECT_EQ(settings->GetTierSettings(1).renderingPath, 0);
    EXPECT_EQ(settings->m_TransparencySortAxis.z, 1.0f);
    EXPECT_FALSE(settings->m_LogWhenShaderIsCompiled);
    EXPECT_EQ(settings->m_AlwaysIncludedShaders.size(), 1u);
    EXPECT_EQ(settings->m_VideoShadersIncludeMode, 0);
    EXPECT_EQ(settings->m_DefaultRenderingLayerMask, 6u);
    EXPECT_EQ(settings->m_SpritesDefaultMaterial, 4);
}

TEST_F(GraphicsSettingsTest, BuiltinShaderTypesMapToTheirSettings)
{
    // The index in this array is the type number. It differs from the stored order: type 2 is
    // m_LegacyDeferred and type 3 m_ScreenSpaceShadows, while the stream has these two the other
    // way round.
    const BuiltinShaderSettings* const expected[] = {
        &settings->m_Deferred,     &settings->m_DeferredReflections, &settings->m_LegacyDeferred, &settings->m_ScreenSpaceShadows,
        &settings->m_DepthNormals, &settings->m_MotionVectors,       &settings->m_LightHalo,      &settings->m_LensFlare,
    };
    for (int32_t type = 0; type < 8; ++type)
        EXPECT_EQ(&settings->GetBuiltinShaderSettings(type), expected[type]) << type;
    // Types outside 0 to 7 fall back to the first entry. Comparing addresses also proves that the
    // member itself is returned and not a copy.
    EXPECT_EQ(&settings->GetBuiltinShaderSettings(8), &settings->m_Deferred);
    EXPECT_EQ(&settings->GetBuiltinShaderSettings(-1), &settings->m_Deferred);
}

TEST_F(GraphicsSettingsTest, StoredFieldsFollowTheSerializedOrder)
{
    // The order is part of the stored format: moving a field in the transfer code changes the
    // layout and fails here.
    const std::vector<std::string> expected = {
        "m_Deferred", "m_DeferredReflections", "m_ScreenSpaceShadows", "m_LegacyDeferred", "m_DepthNormals",
        "m_MotionVectors", "m_LightHalo", "m_LensFlare", "m_VideoShadersIncludeMode", "m_AlwaysIncludedShaders",
        "m_PreloadedShaders", "m_PreloadShadersBatchTimeLimit", "m_SpritesDefaultMaterial", "m_CustomRenderPipeline",
        "m_TransparencySortMode", "m_TransparencySortAxis", "m_TierSettings_Tier1", "m_TierSettings_Tier2",
        "m_TierSettings_Tier3", "m_ShaderDefinesPerShaderCompiler", "m_LightsUseLinearIntensity",
        "m_LightsUseColorTemperature", "m_DefaultRenderingLayerMask", "m_LogWhenShaderIsCompiled", "m_SRPDefaultSettings",
    };
    EXPECT_EQ(TopLevelFields(*settings), expected);

    TypeTree tree;
    BuildObjectTree(*settings, tree);
    EXPECT_EQ(tree.Node(0).m_Version, GraphicsSettings::kVersion);
    const std::vector<std::string> lines = DescribeTree(tree);
    // One space per level below the root.
    for (const char* line : { "  m_Mode:int", "  m_Shader:PPtr<Shader>", "   data:PPtr<ShaderVariantCollection>",
                              " m_SRPDefaultSettings:map", "   data:pair", "    first:string", "    second:PPtr<Object>",
                              "    defines_Tier3:fixed_bitset", "  prefer32BitShadowMaps:bool" })
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_F(GraphicsSettingsTest, EveryFieldComesBackFromAStreamedRoundTrip)
{
    settings->m_LensFlare = { 21, 0 };
    settings->m_PreloadedShaders = { 31, 32 };
    settings->m_AlwaysIncludedShaders = { 41 };
    settings->m_CustomRenderPipeline = 51;
    // The third number is realtimeGICPUUsage, which is read back as 1 below.
    settings->GetTierSettings(2) = { 3, 2, 1, true, false, true, true };
    PlatformShaderDefines defines;
    defines.shaderPlatform = 14;
    defines.defines[1][1] = 0x2;
    settings->m_ShaderDefinesPerShaderCompiler.push_back(defines);
    settings->SetLightsUseColorTemperature(true);
    // Highest and lowest bit together: a stream that narrowed the mask, or passed it through a
    // float, would lose one of them.
    settings->m_DefaultRenderingLayerMask = 0x80000001u;
    settings->m_TransparencySortAxis = Vector3f(0.5f, 0.25f, 0);
    // The registry entry is stored as a reference to an object, so this one has to stay alive
    // until the lookup on the object read back. TearDown destroys it later.
    GraphicsSettings* pipelineSettings = NewSettings();
    settings->RegisterRenderPipeline("UniversalPipeline", pipelineSettings);

    // Reading into a second object makes sure that no value is simply left over from the writer.
    GraphicsSettings* read = NewSettings();
    ASSERT_TRUE(ReadObject(WriteObject(*settings), *read));
    EXPECT_EQ(read->m_LensFlare.shader, 21);
    EXPECT_EQ(read->m_LensFlare.mode, 0);
    EXPECT_EQ(read->m_PreloadedShaders.size(), 2u);
    EXPECT_EQ(read->m_AlwaysIncludedShaders[0], 41);
    EXPECT_EQ(read->m_CustomRenderPipeline, 51);
    EXPECT_TRUE(read->GetTierSettings(2).useHDR);
    EXPECT_EQ(read->GetTierSettings(2).realtimeGICPUUsage, 1);
    // Asserted rather than expected, because the next line indexes the first element.
    ASSERT_EQ(read->m_ShaderDefinesPerShaderCompiler.size(), 1u);
    EXPECT_EQ(read->m_ShaderDefinesPerShaderCompiler[0].defines[1][1], 0x2u);
    EXPECT_TRUE(read->GetLightsUseColorTemperature());
    EXPECT_EQ(read->m_DefaultRenderingLayerMask, 0x80000001u);
    EXPECT_EQ(read->m_TransparencySortAxis.y, 0.25f);
    EXPECT_EQ(read->GetSettingsForRenderPipeline("UniversalPipeline"), pipelineSettings);
    EXPECT_EQ(read->GetRenderPipelineCount(), 1);
}

TEST_F(GraphicsSettingsTest, LoadsFromTheGlobalManagersFileAtItsSlot)
{
    const std::string path = TempPath("globalgamemanagers");
    // Not made with NewSettings: WriteAndDestroy ends this object's life, and TearDown would
    // destroy it a second time.
    auto* stored = static_cast<GraphicsSettings*>(Object::CreateOfType(
        GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    stored->m_DepthNormals.mode = 0;
    stored->GetTierSettings(2).hdrMode = 2;
    stored->m_PreloadShadersBatchTimeLimit = 5;
    stored->m_LogWhenShaderIsCompiled = true;
    stored->m_TransparencySortMode = 3;
    // The object is written under its slot number plus one, so slot 6 becomes 7, while the loader
    // below is given the plain slot number.
    WriteAndDestroy({ { stored, path, ManagerContext::kGraphicsSettings + 1 } });

    Object* loaded = LoadManagerFromFile(path.c_str(), ManagerContext::kGraphicsSettings);
    ASSERT_NE(loaded, nullptr);
    // Tracked before the type check, so the object is destroyed even if that assertion ends the
    // test.
    Track(loaded);
    auto* read = dynamic_cast<GraphicsSettings*>(loaded);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_DepthNormals.mode, 0);
    // Never set on the stored object, so this is the value a new object starts with.
    EXPECT_EQ(read->m_MotionVectors.mode, 1);
    EXPECT_EQ(read->GetTierSettings(2).hdrMode, 2);
    EXPECT_EQ(read->m_PreloadShadersBatchTimeLimit, 5);
    EXPECT_TRUE(read->m_LogWhenShaderIsCompiled);
    EXPECT_EQ(read->m_TransparencySortMode, 3);
}

namespace
{
    // An older stream: a few fields, no "m_LogWhenShaderIsCompiled".
    struct StoredWithoutShaderLog
    {
        // True differs from the false that new settings hold, so reading it counts as a change.
        // The colour temperature flag equals the current value and does not.
        bool m_LightsUseLinearIntensity = true;
        bool m_LightsUseColorTemperature = false;
        uint32_t m_DefaultRenderingLayerMask = 5;
        static const char* GetTypeString() { return "GraphicsSettings"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            TRANSFER(m_LightsUseLinearIntensity);
            TRANSFER(m_LightsUseColorTemperature);
            // The two bools leave the stream off a four-byte boundary; the padding brings the mask
            // back onto one, and the type tree has to describe the same layout.
            transfer.Align();
            TRANSFER(m_DefaultRenderingLayerMask);
        }
    };
}

TEST_F(GraphicsSettingsTest, AStreamWithoutTheShaderLogFlagKeepsFalseAndRecomputesChangedLights)
{
    StoredWithoutShaderLog stored;
    TypeTree tree;
    // The bytes come with the tree that describes them, which lets the reader match fields by name
    // and leave alone those the stream lacks.
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "GraphicsSettings", tree);
    settings->m_VideoShadersIncludeMode = 1;
    GraphicsSettings* pipeline = NewSettings();
    settings->RegisterRenderPipeline("Kept", pipeline);
    ASSERT_TRUE(SafeReadObject(bytes, tree, *settings));
    // The registry is one of the fields the stream lacks, and reading must not empty it.
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Kept"), pipeline);
    EXPECT_FALSE(settings->m_LogWhenShaderIsCompiled);
    EXPECT_EQ(settings->m_DefaultRenderingLayerMask, 5u);
    EXPECT_EQ(settings->m_VideoShadersIncludeMode, 1); // missing fields keep their values
    EXPECT_TRUE(settings->GetLightsUseLinearIntensity());
    // Exactly one call, although the stream holds both light flags, since only the linear one
    // changed.
    EXPECT_EQ(s_Recalculations, std::vector<bool>{ true });
}

TEST_F(GraphicsSettingsTest, LightOptionsRecomputeTheLightsOnlyWhenTheyChange)
{
    // Both options start out false, so these two calls set what is already held.
    settings->SetLightsUseLinearIntensity(false);
    settings->SetLightsUseColorTemperature(false);
    EXPECT_TRUE(s_Recalculations.empty());
    settings->SetLightsUseLinearIntensity(true);
    settings->SetLightsUseColorTemperature(true);
    // The repeat changes nothing: three calls with true leave two entries.
    settings->SetLightsUseColorTemperature(true);
    EXPECT_EQ(s_Recalculations, (std::vector<bool>{ true, true }));
}

namespace
{
    // A stub whose renderer type is Metal, which is all the platform selection needs here.
    class MetalDevice : public StubGfxDevice
    {
    public:
        MetalDevice() { m_Renderer = kGfxRendererMetal; }
    };

    constexpr uint32_t kMetalShaderPlatform = 14;
}

TEST_F(GraphicsSettingsTest, TheDeviceSelectsItsPlatformsDefines)
{
    // An entry of another platform comes first. Define 33 of tier 1 is set in it as well, so that
    // case alone could not tell a wrong choice; define 31 of tier 0, set only in the Metal
    // entries, does.
    PlatformShaderDefines other;
    other.shaderPlatform = 4;
    other.defines[1][1] = 0xFFFFFFFFu;
    PlatformShaderDefines metal;
    metal.shaderPlatform = kMetalShaderPlatform;
    // Indexed by tier, then by 32-bit word: 33 / 32 = 1 gives the word and 33 % 32 = 1 the bit.
    // Define 31 is bit 31 of word 0.
    metal.defines[1][1] = 1u << 1; // define 33
    metal.defines[0][0] = 1u << 31;
    PlatformShaderDefines laterMetal = metal;
    // The only difference from the entry before it, so define 0 of tier 2 shows which of the two
    // was picked.
    laterMetal.defines[2][0] = 1;
    settings->m_ShaderDefinesPerShaderCompiler = { other, metal, laterMetal };

    // No device: nothing is selected and every define answers false.
    settings->SelectPlatformShaderDefines();
    EXPECT_FALSE(settings->HasShaderDefine(1, 33));

    MetalDevice device;
    // Declared after the device and therefore destroyed before it, so the device is alive as long
    // as it is current.
    CurrentGfxDeviceScope current(device);
    // Selected again, because the earlier selection was made without a device and found nothing.
    settings->SelectPlatformShaderDefines();
    struct Case
    {
        int32_t tier, define;
        bool expected;
    };
    // Define 1 has the same bit number as 33 but lies in word 0, so the word index counts. Tiers 3
    // and -1 and defines 64 and -31 are out of range and must answer false; 64 would need a third
    // word.
    const Case cases[] = {
        { 1, 33, true }, { 1, 1, false }, { 0, 33, false }, { 0, 31, true },
        { 2, 0, false }, // the first matching entry wins
        { 3, 33, false }, { -1, 33, false }, { 1, 64, false }, { 1, -31, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings->HasShaderDefine(c.tier, c.define), c.expected) << c.tier << " " << c.define;
}

TEST_F(GraphicsSettingsTest, RenderPipelineRegistryByExactName)
{
    GraphicsSettings* first = NewSettings();
    GraphicsSettings* second = NewSettings();
    // Registering null adds no entry, not even an empty one.
    settings->RegisterRenderPipeline("Pipeline", nullptr);
    EXPECT_EQ(settings->GetRenderPipelineCount(), 0);

    settings->RegisterRenderPipeline("Pipeline", first);
    // The same name again replaces the object and leaves the count at 1.
    settings->RegisterRenderPipeline("Pipeline", second);
    EXPECT_EQ(settings->GetRenderPipelineCount(), 1);
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Pipeline"), second);
    // Neither a different case nor a mere prefix matches.
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("pipeline"), nullptr);
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Pipelin"), nullptr);

    // Enough names to grow the table past its first bucket count.
    for (int i = 0; i < 100; ++i)
        settings->RegisterRenderPipeline(("Extra" + std::to_string(i)).c_str(), first);
    // "Pipeline" plus 100 extras. The string behind each name is gone after its statement, so
    // later lookups work only if the registry keeps its own copy.
    EXPECT_EQ(settings->GetRenderPipelineCount(), 101);
    // Removes the 50 even numbers, which leaves 101 - 50 = 51. The odd ones must still be found
    // between the gaps.
    for (int i = 0; i < 100; i += 2)
        settings->UnregisterRenderPipeline(("Extra" + std::to_string(i)).c_str());
    settings->UnregisterRenderPipeline("Absent");
    EXPECT_EQ(settings->GetRenderPipelineCount(), 51);
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Extra2"), nullptr);
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Extra3"), first);
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Pipeline"), second);
}

TEST_F(GraphicsSettingsTest, ALookupOfADestroyedSettingsObjectGivesNull)
{
    // Created directly because the test destroys it itself; on the fixture's list it would be
    // destroyed twice.
    GraphicsSettings* gone = static_cast<GraphicsSettings*>(Object::CreateOfType(
        GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    settings->RegisterRenderPipeline("Gone", gone);
    Object::DestroyAndUnregister(gone);
    // The name was never unregistered, so the entry must hold something that can tell a dead
    // object, not a bare pointer.
    EXPECT_EQ(settings->GetSettingsForRenderPipeline("Gone"), nullptr);
}

namespace
{
    std::vector<int32_t> s_Warmed;
    int32_t s_WarmupMilliseconds = 0;

    // Stands in for the real warm-up: notes the id, then sleeps to use up the frame's budget. The
    // sleep lasts at least the time asked for, never less.
    bool RecordWarmup(int32_t id)
    {
        s_Warmed.push_back(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(s_WarmupMilliseconds));
        return true;
    }

    constexpr PlayerLoopStep kWarmupStep = kPlayerLoopStep_PostLateUpdate_GraphicsWarmupPreloadedShaders;
}

TEST_F(GraphicsSettingsTest, WarmupBudgetsSpreadTheCollectionsOverFrames)
{
    struct Case
    {
        int32_t limit;
        int32_t sleepMs;
        int32_t minFrames, maxFrames; // frames with warm-ups until all are done
    };
    // 4 collections of 3 ms each: a 5 ms budget needs at least 2 frames, at most one per collection.
    const Case cases[] = { { 0, 3, 1, 1 }, { 5, 3, 2, 4 } };
    for (const Case& c : cases)
    {
        // A new object for each case, so no progress carries over from the case before.
        GraphicsSettings* local = NewSettings();
        GetManagerContext().managers[ManagerContext::kGraphicsSettings] = local;
        // The 0 is an empty reference. It has to be skipped without reaching the hook, so the
        // record below has four ids.
        local->m_PreloadedShaders = { 71, 0, 72, 73, 74 };
        local->m_PreloadShadersBatchTimeLimit = c.limit;
        GetGraphicsSettingsHooks().warmUpCollection = &RecordWarmup;
        s_Warmed.clear();
        s_WarmupMilliseconds = c.sleepMs;

        local->SchedulePreloadedShaderWarmup();
        int32_t frames = 0;
        // The step clears its own entry when it is done, which ends the loop. The cap of 10 keeps
        // a step that never does so from hanging the test.
        while (PlayerLoopStepFunctions[kWarmupStep] != nullptr && frames < 10)
        {
            const size_t before = s_Warmed.size();
            PlayerLoopStepFunctions[kWarmupStep]();
            ++frames;
            // Each frame must warm at least one collection, however small the budget. The step
            // also has to clear itself in the frame of the last one, as an extra idle frame would
            // fail here.
            EXPECT_GT(s_Warmed.size(), before) << "limit " << c.limit << " frame " << frames;
        }
        EXPECT_EQ(s_Warmed, (std::vector<int32_t>{ 71, 72, 73, 74 })) << c.limit;
        EXPECT_GE(frames, c.minFrames) << c.limit;
        EXPECT_LE(frames, c.maxFrames) << c.limit;
        EXPECT_EQ(PlayerLoopStepFunctions[kWarmupStep], nullptr);
    }
}

TEST_F(GraphicsSettingsTest, ANegativeBudgetWarmsEverythingBeforeTheFirstSceneLoads)
{
    // The time limit is left at its initial negative value, which selects the path before the
    // first scene instead of the loop step.
    settings->m_PreloadedShaders = { 81, 82, 83 };
    GetGraphicsSettingsHooks().warmUpCollection = &RecordWarmup;
    s_Warmed.clear();
    s_WarmupMilliseconds = 0;
    CallbackArray<>& beforeFirstScene = GetGlobalCallbacks().beforeFirstSceneLoad;
    // The process-wide list is put back: the next run must see the warm-up registered anew.
    const CallbackArray<> saved = beforeFirstScene;
    // Other code may have callbacks in the list already, so only the growth is checked. Scheduling
    // twice must add one.
    const uint32_t registered = beforeFirstScene.size();
    settings->SchedulePreloadedShaderWarmup();
    settings->SchedulePreloadedShaderWarmup();
    EXPECT_EQ(beforeFirstScene.size(), registered + 1);
    EXPECT_EQ(PlayerLoopStepFunctions[kWarmupStep], nullptr);

    beforeFirstScene.Invoke();
    EXPECT_EQ(s_Warmed, (std::vector<int32_t>{ 81, 82, 83 }));
    // One past the last index: the whole list has been worked through.
    EXPECT_EQ(settings->GetPreloadPosition(), 3);
    beforeFirstScene = saved;
}
