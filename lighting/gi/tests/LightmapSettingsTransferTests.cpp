// The lightmap settings' serialized form (with the realtime GI mapping it
// embeds): the stored layout, round trips, and the rules for older data.
#include <gtest/gtest.h>

#include <functional>

#include "files/serialization/Hash128Serialization.h"
#include "files/serialization/RemapPPtrTransfer.h"
#include "lighting/gi/tests/LightmapTestObjects.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Builds serialized lightmap settings from plain mirror structs and reads them into real
// LightmapSettings objects. StoreLayout turns a mirror into bytes and a type tree; the bytes then
// go through ReadObject, which gets no tree, or through SafeReadObject, which gets the stored one.
// Writing the object again must give the same bytes and a matching tree. Changing the version
// numbers in the mirrors produces older data, whose conversion is checked after the read. The last
// test replaces the object references in loaded settings and checks that the renderer lookup
// follows.
Hash128 HashOf(uint8_t seed)
{
    Hash128 hash;
    // Seeds that differ give hashes that differ from the first byte on: seed 10 fills the bytes
    // with 10 to 25, and seed 20 with 20 to 35. A hash read into the wrong field is therefore
    // noticed.
    for (uint8_t i = 0; i < 16; ++i)
        hash.bytes[i] = uint8_t(seed + i);
    return hash;
}

// The documented layout, written independently of the engine's classes.
struct StoredRenderer
{
    static const char* GetTypeString() { return "EnlightenRendererInformation"; }
    template<class T> void Transfer(T& t)
    {
        // The mirror keeps a reference as a bare instance id, but it is stored under its pointer
        // type name, which the type tree comparison needs.
        TransferReference(t, renderer, "renderer", "PPtr<Object>");
        t.Transfer(st, "dynamicLightmapSTInSystem");
        t.Transfer(systemId, "systemId");
        t.Transfer(instanceHash, "instanceHash");
    }
    int32_t renderer = 0;
    Vector4f st;
    int32_t systemId = 0;
    Hash128 instanceHash;
};

// A system owns a run of the mapping's renderer list, given by a start index and a size. An index
// of 2 with a size of 1 means the third renderer alone.
struct StoredSystem
{
    static const char* GetTypeString() { return "EnlightenSystemInformation"; }
    template<class T> void Transfer(T& t)
    {
        t.Transfer(rendererIndex, "rendererIndex");
        t.Transfer(rendererSize, "rendererSize");
        t.Transfer(atlasIndex, "atlasIndex");
        t.Transfer(atlasOffsetX, "atlasOffsetX");
        t.Transfer(atlasOffsetY, "atlasOffsetY");
        t.Transfer(inputSystemHash, "inputSystemHash");
        t.Transfer(radiositySystemHash, "radiositySystemHash");
    }
    uint32_t rendererIndex = 0, rendererSize = 0;
    int32_t atlasIndex = 0, atlasOffsetX = 0, atlasOffsetY = 0;
    Hash128 inputSystemHash, radiositySystemHash;
};

struct StoredAtlas
{
    static const char* GetTypeString() { return "EnlightenSystemAtlasInformation"; }
    template<class T> void Transfer(T& t)
    {
        t.Transfer(atlasSize, "atlasSize");
        t.Transfer(atlasHash, "atlasHash");
        t.Transfer(firstSystemId, "firstSystemId");
    }
    int32_t atlasSize = 0;
    Hash128 atlasHash;
    int32_t firstSystemId = 0;
};

// The short member names x and y are local to this mirror; the names passed to Transfer are the
// ones that count in the stored form.
struct StoredTerrain
{
    static const char* GetTypeString() { return "EnlightenTerrainChunksInformation"; }
    template<class T> void Transfer(T& t)
    {
        t.Transfer(firstSystemId, "firstSystemId");
        t.Transfer(x, "numChunksInX");
        t.Transfer(y, "numChunksInY");
    }
    int32_t firstSystemId = 0, x = 0, y = 0;
};

struct StoredMapping
{
    static const char* GetTypeString() { return "EnlightenSceneMapping"; }
    template<class T> void Transfer(T& t)
    {
        // The order of these calls is the order of the data. ReadObject has no tree to match names
        // with, so swapping two arrays here would send their bytes to the wrong members.
        t.Transfer(renderers, "m_Renderers", kAlignBytesFlag);
        t.Transfer(systems, "m_Systems", kAlignBytesFlag);
        t.Transfer(probesets, "m_Probesets", kAlignBytesFlag);
        t.Transfer(atlases, "m_SystemAtlases", kAlignBytesFlag);
        t.Transfer(terrains, "m_TerrainChunks", kAlignBytesFlag);
    }
    dynamic_array<StoredRenderer> renderers;
    dynamic_array<StoredSystem> systems;
    dynamic_array<Hash128> probesets;
    dynamic_array<StoredAtlas> atlases;
    dynamic_array<StoredTerrain> terrains;
};

// The type tree describes arrays by a default element, so the stored element
// version is one for all of them.
struct StoredLightmap
{
    // Being static, the version applies to all elements at once and outlives a test. A test that
    // changes it has to set it back to 2, or later tests would store the old layout.
    static inline int version = 2;
    static const char* GetTypeString() { return "LightmapData"; }
    template<class T> void Transfer(T& t)
    {
        t.SetVersion(version);
        TransferReference(t, lightmap, "m_Lightmap", "PPtr<Texture2D>");
        // Version 1 has two references for each lightmap: the second is stored under another name,
        // and the shadow mask is left out.
        if (version >= 2)
        {
            TransferReference(t, dir, "m_DirLightmap", "PPtr<Texture2D>");
            TransferReference(t, shadowMask, "m_ShadowMask", "PPtr<Texture2D>");
        }
        else
            TransferReference(t, dir, "m_IndirectLightmap", "PPtr<Texture2D>");
    }
    int32_t lightmap = 0, dir = 0, shadowMask = 0;
};

// The default values differ from those of new settings, which have scales of 1, environment mode
// 0, baked lightmaps on and realtime ones off. A field that a read skips therefore shows up as a
// wrong value.
struct StoredGISettings
{
    static const char* GetTypeString() { return "GISettings"; }
    template<class T> void Transfer(T& t)
    {
        t.SetVersion(version);
        t.Transfer(bounce, "m_BounceScale");
        t.Transfer(indirect, "m_IndirectOutputScale");
        t.Transfer(albedo, "m_AlbedoBoost");
        t.Transfer(environmentMode, "m_EnvironmentLightingMode");
        t.Transfer(baked, "m_EnableBakedLightmaps");
        t.Transfer(realtime, "m_EnableRealtimeLightmaps");
        // This field is stored only on request, so that old data can be made both with and without
        // it.
        if (storeDynamicEnvironment)
            t.Transfer(dynamicEnvironment, "m_DynamicEnv");
    }
    int version = 2;
    float bounce = 2.0f, indirect = 3.0f, albedo = 4.0f;
    uint32_t environmentMode = 1;
    bool baked = false, realtime = true;
    bool storeDynamicEnvironment = false, dynamicEnvironment = true;
};

struct StoredLightmapSettings
{
    // The settings, their GI settings and the lightmap elements each carry a version of their own,
    // so one of them can be made older while the others stay current.
    template<class T> void Transfer(T& t)
    {
        t.SetVersion(version);
        t.Transfer(mapping, "m_EnlightenSceneMapping");
        TransferReference(t, lightProbes, "m_LightProbes", "PPtr<LightProbes>");
        t.Transfer(lightmaps, "m_Lightmaps", kAlignBytesFlag);
        t.Transfer(mode, "m_LightmapsMode", kAlignBytesFlag);
        t.Transfer(gi, "m_GISettings", kAlignBytesFlag);
        TransferReference(t, lightingSettings, "m_LightingSettings", "PPtr<LightingSettings>");
    }
    int version = 12;
    StoredMapping mapping;
    int32_t lightProbes = 0;
    dynamic_array<StoredLightmap> lightmaps;
    // New settings start in mode 1, so reading back a 0 proves that the stored mode arrived.
    int32_t mode = 0;
    StoredGISettings gi;
    int32_t lightingSettings = 0;
};

// Two systems in two atlases, three renderers (one listed twice), a probe set and a terrain grid.
StoredLightmapSettings FullStoredSettings()
{
    StoredLightmapSettings stored;
    stored.mapping.renderers.push_back({ 51, Vector4f(0.5f, 0.5f, 0, 0.5f), 0, HashOf(1) });
    stored.mapping.renderers.push_back({ 52, Vector4f(1, 1, 0, 0), 0, HashOf(2) });
    stored.mapping.renderers.push_back({ 51, Vector4f(1, 1, 0, 0), 1, HashOf(3) });
    // The first system takes renderers 0 and 1 in atlas 0, and the second takes renderer 2 in
    // atlas 1. These runs agree with the system ids in the renderer entries above, and the atlases
    // below name systems 0 and 1 as their first.
    stored.mapping.systems.push_back({ 0, 2, 0, 4, 8, HashOf(10), HashOf(20) });
    stored.mapping.systems.push_back({ 2, 1, 1, 0, 0, HashOf(11), HashOf(21) });
    stored.mapping.probesets.push_back(HashOf(30));
    stored.mapping.atlases.push_back({ 256, HashOf(40), 0 });
    stored.mapping.atlases.push_back({ 128, HashOf(41), 1 });
    stored.mapping.terrains.push_back({ 1, 1, 1 });
    stored.lightProbes = 61;
    stored.lightmaps.push_back({ 71, 72, 73 });
    stored.lightmaps.push_back({ 74, 0, 0 });
    stored.lightingSettings = 81;
    return stored;
}

class LightmapSettingsTransferTest : public LightmapObjectsTest
{
protected:
    // Reads the stored form with the checked read.
    LightmapSettings& ReadChecked(StoredLightmapSettings& stored)
    {
        // The tree describes the layout that was really stored, including old versions and field
        // names, and the checked read needs it to match older data to today's members.
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightmapSettings", tree);
        LightmapSettings& settings = New<LightmapSettings>();
        // An ASSERT cannot be used here, because it returns without a value and this function has
        // to return a reference.
        EXPECT_TRUE(SafeReadObject(bytes, tree, settings));
        return settings;
    }
};

TEST_F(LightmapSettingsTransferTest, TheWrittenFormIsTheStoredLayoutAndReadsBackWhole)
{
    StoredLightmapSettings stored = FullStoredSettings();
    TypeTree storedTree;
    const dynamic_array<uint8_t> storedBytes = StoreLayout(stored, "LightmapSettings", storedTree);

    LightmapSettings& settings = New<LightmapSettings>();
    // The direct read is possible because the mirror's default versions describe the current
    // layout. Older data has to go through the checked read.
    ASSERT_TRUE(ReadObject(storedBytes, settings));
    const TypeTree tree = ExpectTreeMatchesStored(settings, storedTree);
    EXPECT_EQ(tree.Node(0).m_Version, 12);
    const dynamic_array<uint8_t> written = WriteObject(settings);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(storedBytes.begin(), storedBytes.end()));

    LightmapSettings& checked = New<LightmapSettings>();
    ASSERT_TRUE(SafeReadObject(storedBytes, storedTree, checked));
    // Both ways of reading must give the same object, so one set of expectations serves the two.
    for (LightmapSettings* copy : { &settings, &checked })
    {
        EnlightenSceneMapping& mapping = copy->GetEnlightenSceneMapping();
        ASSERT_EQ(mapping.m_Renderers.size(), 3u);
        EXPECT_EQ(mapping.m_Systems[1].atlasIndex, 1);
        EXPECT_EQ(mapping.m_SystemAtlases[0].atlasSize, 256);
        EXPECT_EQ(mapping.m_TerrainChunks[0].firstSystemId, 1);
        // The renderer lookup is rebuilt by the read: the first entry of renderer 51 wins.
        ASSERT_NE(mapping.FindRendererInformation(51), nullptr);
        // Renderer 51 is listed at index 0 with system 0 and again at index 2 with system 1, so a
        // lookup that let later entries overwrite earlier ones would answer 1.
        EXPECT_EQ(mapping.FindRendererInformation(51)->systemId, 0);
        // The hash is found in two steps: renderer 52 leads to system 0, and that system's input
        // hash was stored as HashOf(10).
        EXPECT_TRUE(mapping.GetInputSystemHashForRenderer(52) == HashOf(10));
        ASSERT_EQ(copy->GetLightmaps().size(), 2u);
        EXPECT_EQ(copy->GetLightmaps()[0].m_ShadowMask, 73);
        EXPECT_EQ(copy->GetLightmapsMode(), 0);
        EXPECT_EQ(copy->GetLightingSettingsID(), 81);
        const GISettings& gi = copy->GetRenderData().giSettings;
        EXPECT_EQ(gi.m_BounceScale, 2.0f);
        EXPECT_EQ(gi.m_IndirectOutputScale, 3.0f);
        EXPECT_EQ(gi.m_AlbedoBoost, 4.0f);
        EXPECT_EQ(gi.m_EnvironmentLightingMode, 1u);
        EXPECT_FALSE(gi.m_EnableBakedLightmaps);
        EXPECT_TRUE(gi.m_EnableRealtimeLightmaps);
        EXPECT_EQ(gi.m_UpdateTimeBudget, 8) << "not serialized";
    }
}

TEST_F(LightmapSettingsTransferTest, AnyNonzeroEnvironmentModeIsWrittenAsOne)
{
    LightmapSettings& settings = New<LightmapSettings>();
    // The 7 comes back as 1, so callers cannot count on a larger value surviving a save.
    settings.GetGISettingsForWrite().m_EnvironmentLightingMode = 7;
    LightmapSettings& reread = New<LightmapSettings>();
    ASSERT_TRUE(ReadObject(WriteObject(settings), reread));
    EXPECT_EQ(reread.GetRenderData().giSettings.m_EnvironmentLightingMode, 1u);
}

TEST_F(LightmapSettingsTransferTest, ReadRulesForOlderData)
{
    // Each row edits default stored settings, which hold mode 0, baked off, realtime on and
    // environment mode 1. An expected value that differs from these, and from the row's own edit,
    // is the work of a conversion rule.
    struct Case
    {
        const char* name;
        std::function<void(StoredLightmapSettings&)> store;
        int32_t mode;
        bool baked, realtime;
        uint32_t environmentMode;
    };
    // The rules add up: version 1 data also gets the directional mode that version 3 data gets, so
    // its stored 0 reads as 1. In the two rows with old GI settings the stored environment mode
    // has no effect: a stored 1 reads as 0 when the dynamic flag is missing, and a stored 0 reads
    // as 1 when the flag is false.
    const Case cases[] = {
        { "current data keeps a mode of 2", [](StoredLightmapSettings& s) { s.mode = 2; }, 2, false, true, 1 },
        { "version 8 turns mode 2 into 1", [](StoredLightmapSettings& s) { s.version = 8, s.mode = 2; }, 1, false, true, 1 },
        { "version 3 is directional", [](StoredLightmapSettings& s) { s.version = 3, s.mode = 0; }, 1, false, true, 1 },
        { "version 1 switches baked on and realtime off", [](StoredLightmapSettings& s) { s.version = 1; }, 1, true, false, 1 },
        { "old GI settings without a dynamic environment read mode 0",
          [](StoredLightmapSettings& s) { s.gi.version = 1; }, 0, false, true, 0 },
        { "old GI settings with a static environment read mode 1",
          [](StoredLightmapSettings& s) { s.gi.version = 1, s.gi.environmentMode = 0, s.gi.storeDynamicEnvironment = true,
                                          s.gi.dynamicEnvironment = false; }, 0, false, true, 1 },
    };
    for (const Case& c : cases)
    {
        // A new mirror for each row keeps one row's edits out of the next.
        StoredLightmapSettings stored;
        c.store(stored);
        LightmapSettings& settings = ReadChecked(stored);
        const GISettings& gi = settings.GetRenderData().giSettings;
        EXPECT_EQ(settings.GetLightmapsMode(), c.mode) << c.name;
        EXPECT_EQ(gi.m_EnableBakedLightmaps, c.baked) << c.name;
        EXPECT_EQ(gi.m_EnableRealtimeLightmaps, c.realtime) << c.name;
        EXPECT_EQ(gi.m_EnvironmentLightingMode, c.environmentMode) << c.name;
    }
}

TEST_F(LightmapSettingsTransferTest, OldLightmapDataReadsItsIndirectLightmapAsTheDirectionalOne)
{
    StoredLightmapSettings stored;
    stored.lightmaps.push_back({ 5, 6, 0 });
    StoredLightmap::version = 1;
    LightmapSettings& settings = ReadChecked(stored);
    // Set back straight after the read and before the first ASSERT, which could leave the test
    // early with the old version still in force.
    StoredLightmap::version = 2;
    ASSERT_EQ(settings.GetLightmaps().size(), 1u);
    EXPECT_EQ(settings.GetLightmaps()[0].m_Lightmap, 5);
    EXPECT_EQ(settings.GetLightmaps()[0].m_DirLightmap, 6);
    // Version 1 data has no shadow mask to read, so the member must end up as 0, meaning no
    // texture.
    EXPECT_EQ(settings.GetLightmaps()[0].m_ShadowMask, 0);
}

TEST_F(LightmapSettingsTransferTest, AReadGivesAHolderOfTheOldBlockNoChange)
{
    StoredLightmapSettings stored = FullStoredSettings();
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightmapSettings", tree);
    LightmapSettings& settings = New<LightmapSettings>();
    // The block is taken before the read, while it still has the values of new settings: mode 1
    // and a bounce scale of 1. The stored data has mode 0 and a bounce scale of 2, so a read that
    // wrote into the shared block would show in both.
    LightmapRenderData* held = settings.AcquireRenderData();
    ASSERT_TRUE(ReadObject(bytes, settings));
    EXPECT_EQ(held->m_LightmapsMode, 1);
    EXPECT_EQ(held->giSettings.m_BounceScale, 1.0f);
    EXPECT_NE(held, &settings.GetRenderData());
    ReleaseLightmapRenderData(held);
}
}

namespace
{
// Records the references a remap visits and answers each with id + 1000.
struct ShiftingRemap : GenerateIDFunctor
{
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
    {
        visited.push_back(instanceID);
        // The shift keeps old and new ids apart: no id in the stored data is as high as 1000, so
        // an id above that must have been remapped.
        return instanceID + 1000;
    }
    std::vector<int32_t> visited;
};

TEST_F(LightmapSettingsTransferTest, TheRemapVisitsEveryReferenceInOrderAndKeepsTheRendererLookupCurrent)
{
    StoredLightmapSettings stored = FullStoredSettings();
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightmapSettings", tree);
    LightmapSettings& settings = New<LightmapSettings>();
    ASSERT_TRUE(ReadObject(bytes, settings));

    ShiftingRemap functor;
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&functor);
    settings.TransferRemapPPtr(remap);
    // The order follows the stored layout: the three renderers, the light probes, three references
    // for each of the two lightmaps, and the lighting settings. A renderer listed twice is visited
    // twice, and empty references are passed to the functor as 0.
    EXPECT_EQ(functor.visited, (std::vector<int32_t>{ 51, 52, 51, 61, 71, 72, 73, 74, 0, 0, 81 }));
    const EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
    // The lookup is keyed by renderer id, so the remap has to rebuild it. With the old keys left
    // in place, 51 would still be found and 1052 would not.
    EXPECT_EQ(mapping.FindRendererInformation(51), nullptr);
    ASSERT_NE(mapping.FindRendererInformation(1052), nullptr);
    EXPECT_EQ(mapping.FindRendererInformation(1052)->systemId, 0);
    EXPECT_EQ(settings.GetLightingSettingsID(), 1081);
}
}
