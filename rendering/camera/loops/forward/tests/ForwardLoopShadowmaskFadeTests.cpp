// With the distance shadowmask, real-time shadows hand over to the baked mask
// near the end of the shadow range: the fade the loop gives each node's light
// list lifts the baked occlusion of its lights there and nearer.

#include <gtest/gtest.h>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/context/culling/ObjectLightLists.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
    using ForwardLoopShadowmaskFadeTest = PassDrawTest;

    // The state of the usingShadowmask hook: kEmpty leaves it null, and the other two install a
    // function that returns false or true.
    enum class Slot
    {
        kEmpty,
        kNoShadowmask,
        kShadowmask,
    };
}

// The camera at the origin; the cull's shadows reach 50, so the fade runs from
// 40 to 50, or from 20 to 30 inside a stable-fit sphere of radius 30. The main
// light's baked occlusion is 0: its colour in the base draw is the fade.
TEST_F(ForwardLoopShadowmaskFadeTest, TheBakedOcclusionFadesInOverTheEndOfTheShadowRange)
{
    struct Case
    {
        const char* name;
        // With 1 the occlusion depends on the distance. With 0 the baked value holds at every
        // distance, so the light is dark even at 45.
        int32_t shadowmaskMode;
        Slot slot;
        float shadowDistance;
        float sphereRadius; // 0: the shadow distance plane ends the range
        float distance;
        uint32_t lightProbeUsage;
        float expected;
    };
    // The fade is the distance left to the end of the range over the length of the fade, clamped
    // to 0 and 1. At 45 that is (50 - 45) / (50 - 40) = 0.5, and in the sphere at 25 it is (30 -
    // 25) / (30 - 20) = 0.5. At 5 it would be 4.5 and is held at 1, and at 70 it is negative and
    // held at 0. The last case expects 1 although it has no fade, so the sheet's occlusion of 0
    // must not darken that light.
    const Case cases[] = {
        { "well inside the shadow range", 1, Slot::kShadowmask, 50, 0, 5, 1, 1 },
        { "half way through the fade", 1, Slot::kShadowmask, 50, 0, 45, 1, 0.5f },
        { "at the end of the range", 1, Slot::kShadowmask, 50, 0, 50, 1, 0 },
        { "beyond the shadow range", 1, Slot::kShadowmask, 50, 0, 70, 1, 0 },
        { "half way through the sphere's fade", 1, Slot::kShadowmask, 50, 30, 25, 1, 0.5f },
        { "plain shadowmask", 0, Slot::kShadowmask, 50, 0, 45, 1, 0 },
        { "lighting without shadowmasks", 1, Slot::kNoShadowmask, 50, 0, 45, 1, 0 },
        { "no shadow range", 1, Slot::kShadowmask, 0, 0, 5, 1, 0 },
        { "the lighting settings not installed", 1, Slot::kEmpty, 50, 0, 45, 1, 0 },
        { "a proxy volume's own occlusion", 0, Slot::kShadowmask, 50, 0, 70, 2, 1 },
    };

    Object* savedQuality = ManagerContextTryGet(ManagerContext::kQualitySettings);
    // A local object installed as the manager, so the previous settings are put back at the end,
    // before it is destroyed.
    QualitySettings quality(MemLabelId::Default);
    SetManagerInContext(ManagerContext::kQualitySettings, &quality);

    TestLightSource source;
    LightCullingResults lights;
    ActiveLight active = source.Activate(source.Add(kLightSetupDirectional, Vector3f(0, 0, 0), 10, ColorRGBA(1, 1, 1, 1)));
    active.cullingMask = -1;
    // The light takes its baked occlusion from channel 0, which the property sheet below sets to
    // 0.
    active.bakingOutput.occlusionMaskChannel = 0;
    lights.activeLights.push_back(active);
    lights.hasMainLight = 1;
    PerObjectLists lists;
    lists.lightOffsets = { 0, 1 };
    lists.lightEntries.push_back({ 0, 1.0f });

    // The renderer supplies its probe values: baked occlusion 0 on every channel.
    ShaderPropertySheet* block = m_Blocks.emplace_back(VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader));
    FastPropertyName occlusion;
    occlusion.index = static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | 47); // "zeroza_ProbesOcclusion"
    const float none[4] = { 0, 0, 0, 0 };
    block->SetVector(occlusion, none, 0);
    // Computed after the vector is set, so that the hash covers the sheet's final content.
    block->ComputeHash();

    Material& base = MaterialFor(RunnableShader(Named("Lit", { SubShaderOf({ NormalPass("Base", { { "LightMode", "ForwardBase" } }) }) })));
    static float s_Drawn;
    RenderNode& node = m_Nodes[AddNode({ &base })];
    // The light is white, so the red component of its colour alone gives the factor that the loop
    // applied.
    node.drawCallbacks[0] = [](const RenderNode&, void* device) {
        s_Drawn = static_cast<GfxDevice*>(device)->GetTransformState().builtins.vectors[kPerDrawLightColor0].x;
    };
    node.lightProbeKind = 5;
    node.propertySheets = block;

    GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
    RenderLoopContext& context = CameraContext();
    CullResults results;
    context.cullResults = &results;
    context.cameraPosition = Vector3f(0, 0, 0);
    for (const Case& c : cases)
    {
        quality.SetShadowmaskMode(c.shadowmaskMode);
        GetBuiltinRenderLoopHooks().usingShadowmask = c.slot == Slot::kEmpty        ? nullptr
                                                      : c.slot == Slot::kShadowmask ? [] { return true; }
                                                                                    : [] { return false; };
        results.shadowDistance = c.shadowDistance;
        // A radius of 0 switches the sphere off, and the shadow distance then ends the range. The
        // sphere is centred on the camera, so distances to its centre equal distances to the
        // camera.
        results.shadowCulling.sphericalShadowCulling = c.sphereRadius > 0 ? 1 : 0;
        results.shadowCulling.shadowSphere = BoundingSphere{ Vector3f(0, 0, 0), c.sphereRadius };
        // With the camera at the origin, the centre of the node's bounds lies exactly c.distance
        // away from it.
        m_Nodes[0].renderData.worldAABB.m_Center = Vector3f(0, 0, -c.distance);
        m_Nodes[0].renderData.flags = RendererFlags::kLightProbeUsage.Set(0, c.lightProbeUsage);
        // Runs after the node's bounds and flags have changed, and the lights and lists are
        // attached afterwards.
        Scene();
        m_Scene.lights = &lights;
        m_Scene.perObjectLists = &lists;
        // A message that is logged once would stay silent after the first case that raised it.
        // Clearing the record lets each case start afresh, and the capture begins before its first
        // frame.
        ClearLogMessageOnce();
        LogCapture log;
        // The second frame shows that the fade stays the same and that the message about the empty
        // hook is not repeated.
        for (int frame = 0; frame < 2; ++frame)
        {
            // No case expects a negative value, so a frame in which the node does not draw fails
            // the comparison instead of passing with the value of the frame before.
            s_Drawn = -1;
            ForwardLoopOptions options;
            options.opaque = true;
            dynamic_array<RenderObjectData> objects = Objects();
            DoForwardRenderLoop(context, objects, options);
            EXPECT_NEAR(s_Drawn, c.expected, 1e-5f) << c.name << ", frame " << frame;
        }
        // Counted after both frames: an empty hook gives one message in total, and an installed
        // one gives none, whatever it returns.
        EXPECT_EQ(log.Count("the lighting settings' shadowmask switch is not available yet"), c.slot == Slot::kEmpty ? 1 : 0) << c.name;
    }
    // The cull results are a local of the test, so the context drops them along with the scene's
    // pointers before they go out of scope.
    context.cullResults = nullptr;
    m_Scene.lights = nullptr;
    m_Scene.perObjectLists = nullptr;
    for (ActiveLight& light : lights.activeLights)
        light.light = nullptr;
    SetManagerInContext(ManagerContext::kQualitySettings, savedQuality);
}
