// The light texture the forward loop's draws sample: a spot or point light
// without a cookie of its own takes the loop's default (the render settings'
// spot cookie, the built-in attenuation texture), in the base pass as the main
// light and in the additive pass as an additional light.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/Texture2D.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/lighting/tests/LightSetupTestLights.h"
#include "rendering/camera/loops/BuiltinRenderLoopHooks.h"
#include "rendering/camera/loops/depth/tests/PassDrawFixture.h"
#include "rendering/camera/loops/forward/ForwardShaderRenderLoop.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/context/culling/ObjectLightLists.h"

namespace
{
    // The job's pass context, handed to a callback node that runs before the first draw.
    GlobalShaderState* s_PassContext = nullptr;

    // What "_LightTexture0" holds in the job's pass context; texture -1 when it was never set.
    struct BoundLightTexture
    {
        // The pass kind of the recording draw, kept even when no texture is found, so the test can
        // tell base draws from additive ones.
        int32_t passKind = -1;
        int64_t texture = -1;
        int32_t dimension = -1;
    };
    // Looks the property up by name in the pass context and copies its TexEnv out of the raw value
    // data. With no context, or no such property, the texture stays -1. That differs from 0, the
    // ID of a property that is present but has no texture, so a case that expects 0 fails if the
    // property was never set.
    BoundLightTexture LightTexture0(int32_t passKind)
    {
        BoundLightTexture bound;
        bound.passKind = passKind;
        const int32_t offset =
            s_PassContext != nullptr ? s_PassContext->GetPropertyOffset(FastPropertyName("_LightTexture0"), kShaderPropertyTexture) : -1;
        if (offset < 0)
            return bound;
        TexEnv env;
        // The value data is addressed by byte offset, so the TexEnv is copied out and nothing is
        // assumed about the alignment of the bytes.
        std::memcpy(&env, s_PassContext->GetValueData() + offset, sizeof env);
        bound.texture = env.texture;
        bound.dimension = env.dimension;
        return bound;
    }

    class ForwardLoopLightTextureTest : public PassDrawTest
    {
    protected:
        void SetUp() override
        {
            // The base fixture comes up first because the code below reads its m_Device. TearDown
            // takes it down last for the same reason.
            PassDrawTest::SetUp();
            m_SavedHooks = GetBuiltinRenderLoopHooks();
            GetBuiltinRenderLoopHooks().executeCameraEvent = nullptr;
            CreateBuiltinTextures();
            // The object system would keep them for the whole run: remember them to destroy them.
            m_Builtins = { GetHaloTexture(), GetAttenuationTexture() };
            // Several dimensions may share one texture, and the halo or attenuation texture may
            // turn up again below. The set keeps one entry per pointer, so TearDown destroys each
            // texture once.
            for (int32_t dimension = 2; dimension <= 6; ++dimension)
                m_Builtins.insert(GetDefaultTextureObjectForDimension(dimension));
            for (const BuiltinTextureValue& value : m_Device.GetTransformState().builtins.textures)
                m_Builtins.insert(Texture::FindByTextureID(TextureID(value.texture)));
            // A lookup that finds no texture leaves a null in the set, which must not reach the
            // destroy loop in TearDown.
            m_Builtins.erase(nullptr);

            // Only remembers the installed settings. m_Settings is not installed here: each case
            // of the test puts either it or null in the slot.
            m_SavedSettings = ManagerContextTryGet(ManagerContext::kRenderSettings);
            m_Settings = static_cast<RenderSettings*>(Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                                           MemLabelId::BaseObject, kCreateObjectDefault));
            m_SpotCookie = static_cast<Texture2D*>(
                Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            ASSERT_TRUE(m_SpotCookie->InitWithGraphicsFormat(4, 4, 8, 0, 1, 1, nullptr, 2));
            // The settings name the cookie by instance ID and hold no pointer to it, so the
            // texture has to exist for as long as a loop may resolve that ID.
            m_Settings->m_SpotCookie = m_SpotCookie->GetInstanceID();
        }
        void TearDown() override
        {
            // The slot gets its old settings back before m_Settings is destroyed, so the manager
            // context is not left pointing at a dead object.
            SetManagerInContext(ManagerContext::kRenderSettings, m_SavedSettings);
            Object::DestroyAndUnregister(m_Settings);
            Object::DestroyAndUnregister(m_SpotCookie);
            for (Texture* texture : m_Builtins)
                Object::DestroyAndUnregister(texture);
            ResetBuiltinTextures();
            GetBuiltinRenderLoopHooks() = m_SavedHooks;
            // The context belongs to a loop that has finished. Clearing the pointer makes a later
            // LightTexture0 return -1 instead of reading through it.
            s_PassContext = nullptr;
            PassDrawTest::TearDown();
        }

        BuiltinRenderLoopHooks m_SavedHooks;
        std::set<Texture*> m_Builtins;
        Object* m_SavedSettings = nullptr;
        RenderSettings* m_Settings = nullptr;
        Texture2D* m_SpotCookie = nullptr;
    };
}

// Each case runs the whole loop for one object under one light. A draw callback records the
// texture bound at that moment, and the records of the lit pass are then compared with the
// expected ID.
TEST_F(ForwardLoopLightTextureTest, LightsWithoutACookieDrawWithTheLoopsDefaultTextures)
{
    // The enumerators index expectedIDs, so both must keep the same order: kOwnCookie is 2, and
    // expectedIDs[2] is kOwnCookieID.
    enum Expected
    {
        kSettingsSpotCookie,
        kAttenuation,
        kOwnCookie,
        kUnbound,
    };
    // No texture is created for this ID. The test only checks that the number given in the light's
    // cookie parameters arrives at the draw.
    constexpr TextureID kOwnCookieID = 4242;
    const struct Case
    {
        const char* name;
        bool additivePass; // the light lights the object in its own additive pass, else as the base pass's main light
        int32_t type;
        bool ownCookie;
        bool renderSettings;
        Expected expected;
    } cases[] = {
        { "base pass, spot", false, kLightSetupSpot, false, true, kSettingsSpotCookie },
        { "base pass, point", false, kLightSetupPoint, false, true, kAttenuation },
        { "additive pass, spot", true, kLightSetupSpot, false, true, kSettingsSpotCookie },
        { "additive pass, point", true, kLightSetupPoint, false, true, kAttenuation },
        { "additive pass, spot with its own cookie", true, kLightSetupSpot, true, true, kOwnCookie },
        { "base pass, spot, no render settings", false, kLightSetupSpot, false, false, kUnbound },
        { "additive pass, spot, no render settings", true, kLightSetupSpot, false, false, kUnbound },
        { "additive pass, point, no render settings", true, kLightSetupPoint, false, false, kAttenuation },
    };
    const TextureID expectedIDs[] = { m_SpotCookie->GetTextureID(), GetAttenuationTexture()->GetTextureID(), kOwnCookieID, 0 };
    // An ID of 0 would equal the one for kUnbound, and a default texture that was never bound
    // would then pass as the right one.
    ASSERT_NE(expectedIDs[kSettingsSpotCookie], 0);
    ASSERT_NE(expectedIDs[kAttenuation], 0);

    SerializedPass base = NormalPass("Base", { { "LightMode", "ForwardBase" } });
    SerializedPass add = NormalPass("Add", { { "LightMode", "ForwardAdd" } });
    // The order matters: index 0 has no additive pass and serves the main light cases, index 1 has
    // both passes and serves the additive ones. The node and object indices follow it.
    Material* materials[] = { &MaterialFor(RunnableShader(Named("BaseOnly", { SubShaderOf({ base }) }))),
                              &MaterialFor(RunnableShader(Named("BaseAndAdd", { SubShaderOf({ base, add }) }))) };
    // One node per shader; each case draws one of them. Passes draw with kind 1 (base) and 2 (add).
    static std::vector<BoundLightTexture> s_Draws;
    for (Material* material : materials)
    {
        RenderNode& node = m_Nodes[AddNode({ material }, -5.0f)];
        // The lambda captures nothing, so it reports through the static s_Draws and reads the
        // context from s_PassContext.
        node.drawCallbacks[0] = [](const RenderNode&, void* device) {
            s_Draws.push_back(LightTexture0(static_cast<PassDrawDevice*>(device)->kind));
        };
    }
    RenderLoopCallbackNode capture;
    // Queue 1000 comes before the objects' queue 2000, so the context is captured by the time the
    // first draw callback reads it.
    capture.queue = 1000;
    capture.kind = 2;
    capture.render = [](const RenderLoopCallbackNode&, void* passContext) { s_PassContext = static_cast<GlobalShaderState*>(passContext); };
    RenderLoopContext& context = CameraContext();
    m_Scene.callbacks = &capture;
    m_Scene.callbackCount = 1;

    for (const Case& c : cases)
    {
        // Installed anew for each case, since the cases differ in whether the loop finds render
        // settings at all.
        SetManagerInContext(ManagerContext::kRenderSettings, c.renderSettings ? m_Settings : nullptr);
        TestLightSource source;
        LightSetupData& light = source.Add(c.type, Vector3f(0, 0, -4), 10, ColorRGBA(1, 1, 1, 1));
        light.hasCookie = c.ownCookie;
        LightCullingResults lights;
        ActiveLight active = source.Activate(light);
        active.cullingMask = -1;
        active.hasCookie = c.ownCookie;
        // Filled in for the cases without a cookie too. Were hasCookie ignored, those cases would
        // draw with 4242 and fail.
        active.cookieParams.texture = kOwnCookieID;
        active.cookieParams.dimension = 2;
        lights.activeLights.push_back(active);
        // Without a main light, the one light in the list is left to the additive pass.
        lights.hasMainLight = !c.additivePass;
        // Node n owns the entries from lightOffsets[n] up to lightOffsets[n + 1]. The offsets
        // become 0, 1, 2, so node 1 owns entry 1 alone, and both entries name light 0. The closing
        // offset is needed to end the last node's range.
        PerObjectLists lists; // both nodes under the one light
        for (uint32_t node = 0; node < 2; ++node)
        {
            lists.lightOffsets.push_back(node);
            lists.lightEntries.push_back({ 0, 1.0f });
        }
        lists.lightOffsets.push_back(2);
        m_Scene.lights = &lights;
        m_Scene.perObjectLists = &lists;

        dynamic_array<RenderObjectData> objects = Objects();
        dynamic_array<RenderObjectData> drawn(MemLabelId::TempJobAlloc);
        // Only the object whose shader fits the case is drawn, so the other node adds no records.
        drawn.push_back(objects[c.additivePass ? 1 : 0]);
        drawn[0].renderQueue = 2000;
        ForwardLoopOptions options;
        options.opaque = true;
        s_Draws.clear();
        s_PassContext = nullptr;
        DoForwardRenderLoop(context, drawn, options);

        // The lights and lists are locals of this iteration, so the scene lets go of them before
        // they are destroyed.
        m_Scene.lights = nullptr;
        m_Scene.perObjectLists = nullptr;
        // The light data came from the test's light source, so the culling results drop their
        // pointer to it before they are destroyed.
        lights.activeLights[0].light = nullptr;

        const int32_t litPass = c.additivePass ? 2 : 1;
        int32_t litDraws = 0;
        for (const BoundLightTexture& bound : s_Draws)
        {
            // The shader with both passes may also draw its base pass, whose texture says nothing
            // about the additive light, so records of the other kind are skipped.
            if (bound.passKind != litPass)
                continue;
            ++litDraws;
            EXPECT_EQ(bound.texture, int64_t(expectedIDs[c.expected])) << c.name;
            // An unbound property has no texture whose dimension could be checked. The other cases
            // expect 2, the same value the own cookie is given above.
            if (c.expected != kUnbound)
            {
                EXPECT_EQ(bound.dimension, 2) << c.name;
            }
        }
        // Without this count, a pass that never drew would leave the loop above with nothing to
        // check, and the case would pass.
        EXPECT_EQ(litDraws, 1) << c.name;
    }
    // The callback node is a local of the test while m_Scene belongs to the fixture, so the
    // pointer is cleared before the node goes out of scope.
    m_Scene.callbacks = nullptr;
    m_Scene.callbackCount = 0;
}
