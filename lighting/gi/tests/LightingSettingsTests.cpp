// The lighting settings asset: defaults, its stored form, clamping of stored
// scales, and the built-in default instance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lighting/gi/LightingSettings.h"
#include "lighting/gi/tests/LightmapTestObjects.h"
#include "objects/types/GarbageCollector.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// An independent description of the stored layout. The order of the Transfer calls and the
// alignment flags decide the bytes, so both must stay in step with LightingSettings. The default
// of each setting differs from what Reset gives (bounce 2 against 1, workflow 0 against 1), so a
// field that is skipped while reading shows up.
struct StoredLightingSettings
{
    template<class T> void Transfer(T& t)
    {
        t.SetVersion(version);
        t.Transfer(name, "m_Name", kHideInEditorMask);
        t.Transfer(workflow, "m_GIWorkflowMode");
        t.Transfer(baked, "m_EnableBakedLightmaps");
        t.Transfer(realtime, "m_EnableRealtimeLightmaps");
        // The flag pads after the three bools, so the float that follows starts on an aligned
        // offset.
        t.Transfer(realtimeEnvironment, "m_RealtimeEnvironmentLighting", kAlignBytesFlag);
        t.Transfer(bounce, "m_BounceScale");
        // When this is off, the field is missing from both the bytes and the type tree, as in data
        // written without it.
        if (storeAlbedo)
            t.Transfer(albedo, "m_AlbedoBoost");
        t.Transfer(indirect, "m_IndirectOutputScale");
        t.Transfer(shadowmask, "m_UsingShadowmask", kAlignBytesFlag);
    }
    int version = 4;
    core::string name{ "Lighting" };
    int32_t workflow = 0;
    bool baked = false, realtime = true, realtimeEnvironment = false;
    float bounce = 2.0f, albedo = 3.0f, indirect = 4.0f;
    bool shadowmask = false;
    bool storeAlbedo = true;
};

class LightingSettingsTest : public LightmapObjectsTest
{
};

TEST_F(LightingSettingsTest, TheWrittenFormIsTheStoredLayout)
{
    StoredLightingSettings stored;
    TypeTree storedTree;
    // One call yields the bytes and fills storedTree, so the two describe the same layout.
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightingSettings", storedTree);
    LightingSettings& settings = New<LightingSettings>();
    ASSERT_TRUE(ReadObject(bytes, settings));
    EXPECT_EQ(ExpectTreeMatchesStored(settings, storedTree).Node(0).m_Version, 4);
    const dynamic_array<uint8_t> written = WriteObject(settings);
    // Reading and writing back must reproduce the input exactly. This catches a wrong field order
    // or missing padding that comparing values alone could miss.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_STREQ(settings.GetName(), "Lighting");
    EXPECT_EQ(settings.m_GIWorkflowMode, 0);
    EXPECT_TRUE(settings.GetEnableRealtimeLightmaps());
    EXPECT_FALSE(settings.GetRealtimeEnvironmentLighting());
    EXPECT_EQ(settings.m_AlbedoBoost, 3.0f);
    EXPECT_FALSE(settings.m_UsingShadowmask);

    // The object still holds the stored values here, so each expectation below needs Reset to
    // change its field.
    settings.Reset();
    EXPECT_EQ(settings.m_GIWorkflowMode, 1);
    EXPECT_TRUE(settings.m_EnableBakedLightmaps);
    EXPECT_FALSE(settings.m_EnableRealtimeLightmaps);
    EXPECT_TRUE(settings.m_RealtimeEnvironmentLighting);
    EXPECT_EQ(settings.m_BounceScale, 1.0f);
    EXPECT_EQ(settings.m_AlbedoBoost, 1.0f);
    EXPECT_EQ(settings.m_IndirectOutputScale, 1.0f);
    EXPECT_TRUE(settings.m_UsingShadowmask);
}

TEST_F(LightingSettingsTest, BothReadsClampTheStoredScales)
{
    // NaN compares false with every number, so a clamp can let it through depending on how its
    // comparisons are written. The last row requires the lower bound: 0, 1 and 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float bounce, albedo, indirect;
        float expectedBounce, expectedAlbedo, expectedIndirect;
    };
    // The ranges are 0 to 10 for bounce, 1 to 10 for albedo and 0 to 5 for indirect. In the first
    // row 12.5 becomes 10, 0.5 becomes 1 and 7 becomes 5; the third row shows that limits
    // themselves pass unchanged.
    const Case cases[] = {
        { 12.5f, 0.5f, 7.0f, 10.0f, 1.0f, 5.0f },
        { -1.0f, 11.0f, -0.5f, 0.0f, 10.0f, 0.0f },
        { 10.0f, 1.0f, 5.0f, 10.0f, 1.0f, 5.0f },
        { nan, nan, nan, 0.0f, 1.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        StoredLightingSettings stored;
        stored.bounce = c.bounce, stored.albedo = c.albedo, stored.indirect = c.indirect;
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightingSettings", tree);
        // The same bytes go through both read paths, the plain one and the one guided by the type
        // tree, because each has to clamp.
        LightingSettings& streamed = New<LightingSettings>();
        ASSERT_TRUE(ReadObject(bytes, streamed));
        LightingSettings& checked = New<LightingSettings>();
        ASSERT_TRUE(SafeReadObject(bytes, tree, checked));
        for (LightingSettings* settings : { &streamed, &checked })
        {
            EXPECT_EQ(settings->m_BounceScale, c.expectedBounce) << c.bounce;
            EXPECT_EQ(settings->m_AlbedoBoost, c.expectedAlbedo) << c.albedo;
            EXPECT_EQ(settings->m_IndirectOutputScale, c.expectedIndirect) << c.indirect;
        }
    }
}

TEST_F(LightingSettingsTest, TheCheckedReadKeepsAScaleTheDataLacks)
{
    StoredLightingSettings stored;
    // Without this field the later bytes move up, so the read needs the type tree to find them.
    stored.storeAlbedo = false;
    stored.version = 2;
    TypeTree tree;
    const dynamic_array<uint8_t> bytes = StoreLayout(stored, "LightingSettings", tree);
    LightingSettings& fresh = New<LightingSettings>();
    ASSERT_TRUE(SafeReadObject(bytes, tree, fresh));
    // 1.0 is the object's own default, not the 3.0 held by the stored struct, which was never
    // written.
    EXPECT_EQ(fresh.m_AlbedoBoost, 1.0f);
    EXPECT_EQ(fresh.m_BounceScale, 2.0f);

    LightingSettings& edited = New<LightingSettings>();
    // A value that is neither the default nor out of range, so it shows that the current value is
    // kept rather than reset or clamped.
    edited.m_AlbedoBoost = 6.0f;
    ASSERT_TRUE(SafeReadObject(bytes, tree, edited));
    EXPECT_EQ(edited.m_AlbedoBoost, 6.0f);
}

// Collects the reported IDs instead of marking objects, so a test can compare the exact list of
// roots.
struct RecordingCollector : GarbageCollector
{
    void MarkReferenced(int32_t instanceID) override { marked.push_back(instanceID); }
    std::vector<int32_t> marked;
};

TEST_F(LightingSettingsTest, TheDefaultInstanceStandsInForUnsetOrUnresolvableSettings)
{
    LightingSettings* builtin = GetDefaultLightingSettings();
    ASSERT_NE(builtin, nullptr) << "created when the object model started";
    EXPECT_EQ(builtin->GetHideFlags(), 61u);

    LightmapSettings& current = New<LightmapSettings>();
    MakeCurrent(&current);
    EXPECT_EQ(GetLightingSettingsOrDefault(), builtin);
    // Assumes that no live object has this ID. The reference is set but resolves to nothing, which
    // must behave like an unset one.
    current.SetLightingSettingsID(987654);
    EXPECT_EQ(GetLightingSettingsOrDefault(), builtin) << "an unresolvable reference";
    LightingSettings& own = New<LightingSettings>();
    current.SetLightingSettingsID(own.GetInstanceID());
    EXPECT_EQ(GetLightingSettingsOrDefault(), &own);

    // An unused-asset unload keeps the current scene's lighting settings.
    RecordingCollector collector;
    GetGlobalCallbacks().markGarbageCollectorRoots.Invoke(&collector);
    // Exact equality also shows that the built-in instance is not reported as a root.
    EXPECT_EQ(collector.marked, std::vector<int32_t>{ own.GetInstanceID() });
    // With ID 0 the default still stands in for the settings, yet nothing may be marked.
    current.SetLightingSettingsID(0);
    collector.marked.clear();
    GetGlobalCallbacks().markGarbageCollectorRoots.Invoke(&collector);
    EXPECT_TRUE(collector.marked.empty());
}

TEST_F(LightingSettingsTest, WithoutTheDefaultInstanceUnsetSettingsReadAsNone)
{
    DestroyDefaultLightingSettings();
    LightmapSettings& current = New<LightmapSettings>();
    MakeCurrent(&current);
    EXPECT_EQ(GetLightingSettingsOrDefault(), nullptr);
    // The instance and the root callback are shared with other tests, so both are put back. The
    // check before this is an EXPECT, so a failure there does not skip the restoring.
    CreateDefaultLightingSettings();
    GetGlobalCallbacks().markGarbageCollectorRoots.Register(&MarkLightingSettingsInUse);
    EXPECT_NE(GetLightingSettingsOrDefault(), nullptr);
}
}
