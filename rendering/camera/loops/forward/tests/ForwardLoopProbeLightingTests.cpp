// The harmonics a forward base draw receives: the scene's ambient probe, or
// the probes the node's fill sampled, plus the lights folded into them.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/context/culling/ObjectLightLists.h"

namespace
{
    // Seven vectors of four floats carry the 27 coefficients: one vector per channel for the
    // constant and linear terms, one per channel for the next four, and a last one with the
    // remaining coefficient of each channel. The 28th float is 1 in both cases.
    constexpr int kSHVectors = 7;

    // Active render settings whose ambient probe is `coefficients` (27 floats).
    class AmbientProbeScope
    {
    public:
        // Swaps in a resource finder that finds nothing before the settings are created, then
        // fills and installs them. The old finder and settings are kept for the destructor, so
        // scopes must end in the reverse order of their creation.
        explicit AmbientProbeScope(const float (&coefficients)[27])
        {
            m_SavedFinder = GetBuiltinResourceFinder();
            SetBuiltinResourceFinder([](const TypeInfo&, core::string_ref) -> Object* { return nullptr; });
            m_SavedSlot = ManagerContextTryGet(ManagerContext::kRenderSettings);
            m_Settings = static_cast<RenderSettings*>(Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                                           MemLabelId::BaseObject, kCreateObjectDefault));
            m_Settings->m_AmbientMode = RenderSettings::kAmbientCustom;
            for (int i = 0; i < 27; ++i)
                m_Settings->m_AmbientProbe.sh[i] = coefficients[i];
            // Runs after the mode and coefficients are in place and before the settings are
            // installed, so the loop meets a probe that is already updated.
            m_Settings->UpdateAmbientProbe();
            SetManagerInContext(ManagerContext::kRenderSettings, m_Settings);
        }
        ~AmbientProbeScope()
        {
            // The old settings go back in the slot before the scope's own are destroyed, so the
            // slot does not point at a dead object.
            SetManagerInContext(ManagerContext::kRenderSettings, m_SavedSlot);
            Object::DestroyAndUnregister(m_Settings);
            SetBuiltinResourceFinder(m_SavedFinder);
        }
        // A copy would destroy the same settings a second time and restore the globals twice.
        AmbientProbeScope(const AmbientProbeScope&) = delete;
        AmbientProbeScope& operator=(const AmbientProbeScope&) = delete;

    private:
        RenderSettings* m_Settings = nullptr;
        Object* m_SavedSlot = nullptr;
        BuiltinResourceFinder m_SavedFinder = nullptr;
    };

    using ForwardLoopProbeLightingTest = PassDrawTest;
}

// One node under two directional lights: the first is its main light, the
// second (no additive pass) folds into the harmonics, along -z with colour
// (1.7, 0.85, 3.4): coefficients 0, 2 and 6 gain 4/17, -8/17 and 2.5/17 of it.
// The ambient probe holds red 0.2 + 0.1 y, green 0.3, blue 0.4 and red 0.05 in
// the last band; the node's sampled probes red 0.6, green 0.2 x, blue 0.1 xz.
TEST_F(ForwardLoopProbeLightingTest, ABaseDrawReceivesItsProbeLightingPlusTheFoldedLights)
{
    // Nine coefficients per channel, one channel after another: red starts at 0, green at 9 and
    // blue at 18. So ambient[9] is green's constant term and ambient[8] is red's last coefficient.
    float ambient[27] = {};
    ambient[0] = 0.2f;
    ambient[1] = 0.1f;
    ambient[9] = 0.3f;
    ambient[18] = 0.4f;
    ambient[8] = 0.05f;
    const AmbientProbeScope scope(ambient);

    struct Case
    {
        const char* name;
        // Selects the probe source for the node: with 1 the expected values contain the ambient
        // probe, with 4 the node's sampled coefficients and nothing of the ambient.
        uint8_t kind;
        Vector4f expected[kSHVectors];
    };
    // The constant slot holds coefficient 0 minus coefficient 6, and the third slot of the
    // quadratic vectors holds three times coefficient 6. For red in the first case the light adds
    // 1.7 * 4/17 = 0.4 and 1.7 * 2.5/17 = 0.25, which gives 0.2 + 0.4 - 0.25 = 0.35 and 3 * 0.25 =
    // 0.75. The linear z term is 1.7 * -8/17 = -0.8.
    const Case cases[] = {
        { "ambient probe",
          1,
          { { 0, 0.1f, -0.8f, 0.35f },
            { 0, 0, -0.4f, 0.375f },
            { 0, 0, -1.6f, 0.7f },
            { 0, 0, 0.75f, 0 },
            { 0, 0, 0.375f, 0 },
            { 0, 0, 1.5f, 0 },
            { 0.05f, 0, 0, 1 } } },
        { "sampled probes, no ambient",
          4,
          { { 0, 0, -0.8f, 0.75f },
            { 0.2f, 0, -0.4f, 0.075f },
            { 0, 0, -1.6f, 0.3f },
            { 0, 0, 0.75f, 0 },
            { 0, 0, 0.375f, 0 },
            { 0, 0, 1.5f, 0.1f },
            { 0, 0, 0, 1 } } },
    };

    TestLightSource source;
    LightCullingResults lights;
    for (const ColorRGBA& colour : { ColorRGBA(1, 1, 1, 1), ColorRGBA(1.7f, 0.85f, 3.4f, 1) })
    {
        ActiveLight active = source.Activate(source.Add(kLightSetupDirectional, Vector3f(0, 0, 0), 10, colour));
        active.cullingMask = -1;
        lights.activeLights.push_back(active);
    }
    PerObjectLists lists;
    // One node that owns entries 0 and 1. The white light comes first and is the main light, so
    // none of its colour may show up in the expected harmonics.
    lists.lightOffsets = { 0, 2 };
    lists.lightEntries.push_back({ 0, 2.0f });
    lists.lightEntries.push_back({ 1, 1.0f });

    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    static std::vector<Vector4f> s_Drawn;
    RenderNode& node = m_Nodes[AddNode({ &base })];
    // Copies the vectors during the draw, while the device state still holds this draw's values.
    // It relies on the seven vectors lying next to each other from kPerDrawSHAr on.
    node.drawCallbacks[0] = [](const RenderNode&, void* device) {
        const Vector4f* vectors = static_cast<GfxDevice*>(device)->GetTransformState().builtins.vectors;
        s_Drawn.assign(vectors + kPerDrawSHAr, vectors + kPerDrawSHAr + kSHVectors);
    };
    // Filled for both cases. In the ambient case these values must not appear in the result, which
    // shows that the node's kind decides and not the mere presence of samples.
    node.lightProbeSample.coefficients[0] = 0.6f;
    node.lightProbeSample.coefficients[9 + 3] = 0.2f;
    node.lightProbeSample.coefficients[18 + 7] = 0.1f;

    // The hooks are global and this fixture is a plain alias without a teardown of its own, so the
    // test saves and restores them itself.
    const BuiltinRenderLoopHooks saved = GetBuiltinRenderLoopHooks();
    GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
    RenderLoopContext& context = CameraContext();
    for (const Case& c : cases)
    {
        m_Nodes[0].lightProbeKind = c.kind;
        // Called after the node's kind has changed. The lights and lists are attached to m_Scene
        // afterwards, again for each case.
        Scene();
        m_Scene.lights = &lights;
        m_Scene.perObjectLists = &lists;
        s_Drawn.clear();
        ForwardLoopOptions options;
        options.opaque = true;
        dynamic_array<RenderObjectData> objects = Objects();
        DoForwardRenderLoop(context, objects, options);
        // Ends the test if the node did not draw: s_Drawn would be empty and the indexing below
        // would run past its end.
        ASSERT_EQ(s_Drawn.size(), size_t(kSHVectors)) << c.name;
        for (int v = 0; v < kSHVectors; ++v)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(s_Drawn[size_t(v)][k], c.expected[v][k], 1e-5f) << c.name << ", vector " << v << " component " << k;
    }
    GetBuiltinRenderLoopHooks() = saved;
    m_Scene.lights = nullptr;
    m_Scene.perObjectLists = nullptr;
    for (ActiveLight& active : lights.activeLights)
        active.light = nullptr;
}
