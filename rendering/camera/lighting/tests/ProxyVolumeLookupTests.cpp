/*
 * Checks when light probe proxy volumes are switched on for a frame, which volume a renderer or
 * object gets, and how the parameter array is copied. The fixture replaces the engine's hooks and
 * its graphics settings object, then restores both. The hooks answer from a small scene state that
 * each test can change. Lookups depend on the enabled flag that BeginProxyVolumeFrame stores in
 * the array, so that call has to come before them.
 */
#include <gtest/gtest.h>


#include "graphics/device/GraphicsCaps.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/lighting/ProxyVolumeLookup.h"

namespace
{
    // Volumes on game objects 10 (index 0) and 20 (index 1).
    struct SceneState
    {
        int32_t probes = 1;
        bool supported = true;
    };
    // Kept at namespace scope because the hooks are lambdas without captures and could not reach a
    // member of the fixture.
    SceneState s_Scene;

    class ProxyVolumeLookupTest : public ::testing::Test
    {
    protected:
        // The old hooks and settings pointer are saved in the initialiser list, before the body
        // overwrites them.
        ProxyVolumeLookupTest()
            : m_SavedHooks(GetProxyVolumeHooks()), m_SavedSettings(GetManagerContext().managers[ManagerContext::kGraphicsSettings])
        {
            m_Settings = static_cast<GraphicsSettings*>(Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(),
                                                                              0, MemLabelId::BaseObject, kCreateObjectDefault));
            GetManagerContext().managers[ManagerContext::kGraphicsSettings] = m_Settings;
            ProxyVolumeHooks& hooks = GetProxyVolumeHooks();
            hooks.lightProbeCount = [] { return s_Scene.probes; };
            hooks.isProxyVolumeSupported = [] { return s_Scene.supported; };
            // Any id other than 10 and 20 gives -1, meaning that the object has no volume.
            hooks.findVolumeIndex = [](int32_t id) { return id == 10 ? 0 : id == 20 ? 1 : -1; };
            // The state outlives a single test, so it is reset here to one probe and a supporting
            // device.
            s_Scene = SceneState();
        }
        ~ProxyVolumeLookupTest() override
        {
            GetProxyVolumeHooks() = m_SavedHooks;
            // The manager slot gets its old pointer back before the test's settings object is
            // destroyed, so it never refers to a dead object.
            GetManagerContext().managers[ManagerContext::kGraphicsSettings] = m_SavedSettings;
            Object::DestroyAndUnregister(m_Settings);
        }
        // Writes the tier the device is using now; a change to another tier would not affect the
        // result.
        void SetTierEnabled(bool enabled) { m_Settings->GetTierSettings(GetGraphicsCaps().activeTier).enableLPPV = enabled; }

        ProxyVolumeHooks m_SavedHooks;
        Object* m_SavedSettings;
        GraphicsSettings* m_Settings;
    };
}

TEST_F(ProxyVolumeLookupTest, VolumesNeedProbesDeviceSupportAndTheTier)
{
    // The first row meets all three conditions, and each later row breaks exactly one of them.
    // More probes do not make up for a missing condition.
    const struct
    {
        int32_t probes;
        bool supported, tier, enabled;
    } cases[] = {
        { 1, true, true, true },
        { 0, true, true, false },
        { 3, false, true, false },
        { 3, true, false, false },
    };
    for (const auto& c : cases)
    {
        s_Scene.probes = c.probes;
        s_Scene.supported = c.supported;
        SetTierEnabled(c.tier);
        ProxyVolumeParamsArray array(MemLabelId::TempAlloc);
        // A leftover record, to show that starting a frame empties the array whether or not
        // volumes end up enabled.
        array.params.emplace_back();
        BeginProxyVolumeFrame(array);
        EXPECT_TRUE(array.params.empty());
        EXPECT_EQ(array.enabled, c.enabled) << c.probes << c.supported << c.tier;
        // Disabled, every lookup is -1, even for the proxy-volume usage.
        EXPECT_EQ(GetRendererProxyVolumeIndex(array, 2, 10, 0), c.enabled ? 0 : -1);
        EXPECT_EQ(GetProxyVolumeIndexForObject(array, 20), c.enabled ? 1 : -1);
    }
}

TEST_F(ProxyVolumeLookupTest, RenderersUseTheirOwnVolumeThenTheOverride)
{
    SetTierEnabled(true);
    ProxyVolumeParamsArray array(MemLabelId::TempAlloc);
    BeginProxyVolumeFrame(array);
    const struct
    {
        // Only usage 2 looks for a volume. The renderer's own object comes first, so 10 with
        // override 20 gives 0; object 30 has no volume and falls back to override 20, which gives
        // 1. An override of 0, or one without a volume such as 40, gives -1.
        int32_t usage, gameObject, override, expected;
    } cases[] = {
        { 2, 10, 20, 0 }, { 2, 30, 20, 1 }, { 2, 30, 0, -1 }, { 2, 30, 40, -1 }, { 1, 10, 20, -1 }, { 0, 10, 0, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetRendererProxyVolumeIndex(array, c.usage, c.gameObject, c.override), c.expected) << c.usage << " " << c.gameObject;
    EXPECT_EQ(GetProxyVolumeIndexForObject(array, 30), -1);
}

TEST_F(ProxyVolumeLookupTest, CopiesEveryRecordAndTheEnabledByte)
{
    ProxyVolumeParamsArray source(MemLabelId::TempAlloc), destination(MemLabelId::TempAlloc);
    source.enabled = true;
    // Each record carries values built from its index, so a swapped, repeated or skipped record
    // would show up in the comparison.
    for (uint32_t i = 0; i < 3; ++i)
    {
        ProxyVolumeParams& params = source.params.emplace_back();
        params.volumeTexture = i + 1;
        params.boxExtents = Vector3f(float(i), 0, 0);
        params.worldToObject.SetTranslate(Vector3f(float(i), 1, 2));
        params.flags[1] = uint8_t(i);
    }
    // The destination starts longer than the source, so the copy has to shrink it from 7 records
    // to 3 and not just overwrite the first ones.
    destination.params.resize_initialized(7, ProxyVolumeParams());
    CopyProxyVolumeParams(destination, source);
    // Stops the test on a wrong size, since the loop below indexes three records.
    ASSERT_EQ(destination.params.size(), 3u);
    EXPECT_TRUE(destination.enabled);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(destination.params[i].volumeTexture, i + 1);
        EXPECT_EQ(destination.params[i].boxExtents.x, float(i));
        EXPECT_EQ(destination.params[i].worldToObject.GetPosition(), Vector3f(float(i), 1, 2));
        EXPECT_EQ(destination.params[i].flags[1], i);
    }
}

TEST_F(ProxyVolumeLookupTest, WithoutALightingSourceVolumesAreOff)
{
    SetTierEnabled(true);
    // Default hooks stand for an engine with no lighting source. The fixture's destructor puts the
    // saved hooks back.
    GetProxyVolumeHooks() = ProxyVolumeHooks();
    ProxyVolumeParamsArray array(MemLabelId::TempAlloc);
    // Set beforehand so that the false below must come from the call. The tier is enabled as well,
    // which leaves the absent hooks as the reason.
    array.enabled = true;
    BeginProxyVolumeFrame(array);
    EXPECT_FALSE(array.enabled);
}
