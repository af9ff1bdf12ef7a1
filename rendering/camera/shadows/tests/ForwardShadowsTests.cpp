// The forward loop's shadows against hand values: the shadow parameters of a
// shadowed draw, which lights get receivers, and which lights are found in the
// camera's cache and which are culled, with lights and caches made by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/lighting/ForwardLightList.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/camera/shadows/CachedShadowMap.h"
#include "rendering/camera/shadows/ForwardShadowHooks.h"
#include "rendering/camera/shadows/ForwardShadows.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/GraphicsSettings.h"

namespace
{
// Compares component by component, so a failure shows which one differs, with `what` naming the
// shader value. EXPECT_FLOAT_EQ allows 4 units in the last place and takes two equal infinities as
// equal, which the rows expecting inf rely on; NaN equals nothing, so a NaN result fails.
void ExpectVector(const Vector4f& actual, const Vector4f& expected, const char* what)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << what;
    EXPECT_FLOAT_EQ(actual.w, expected.w) << what;
}

// Makes a binding that counts as having a texture because its id is nonzero; no texture object
// stands behind it. Width and height go into texelSize[2] and [3] while [0] and [1] stay zero, so
// shadow offsets must be worked out from the size.
TextureBinding Map(float width, float height)
{
    TextureBinding binding{};
    binding.texture = 7;
    binding.texelSize[2] = width;
    binding.texelSize[3] = height;
    return binding;
}
}

TEST(ForwardShadowMapParams, ShadowDataFadeAndPointProjectionAgainstHandValues)
{
    // One context serves all the rows: the checks read the builtins, not the keywords or other
    // state gathered here.
    GlobalShaderState context(MemLabelId::TempJobAlloc);
    Matrix4x4f worldToShadow;
    // Three different translations make the matrix recognisable: Get(1, 3), row 1 of the
    // translation column, must come back as 2.
    worldToShadow.SetTranslate(Vector3f(1, 2, 3));
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        ShadowMapParamsInput input;
        Vector4f shadowData;
        Vector4f projection; // point lights only
    };
    // Shadow data by hand: x = 1 - 0.75 = 0.25 and y = 100 / 50 = 2. The fade covers a fifth of
    // the shadow distance, 50 / 5 = 10, and ends at 40, so z = 1 / 10. With w = -3 the fade is -3
    // + 0.1 * 30 = 0 at 30 and -3 + 0.1 * 40 = 1 at 40.
    ShadowMapParamsInput directional;
    directional.strength = 0.75f;
    directional.cameraFar = 100;
    directional.shadowDistance = 50;
    directional.fadeDistance = 40; // start 30: z = 0.1, w = -3
    // Copied from the directional input, so the same fade numbers hold and the light type adds the
    // position and projection vectors on top.
    ShadowMapParamsInput point = directional;
    point.lightType = kCulledLightPoint;
    point.lightPosition = Vector3f(4, 5, 6);
    point.range = 5; // far 5.05, near max(0.2, min(0.05, 0.1)) = 0.2
    point.nearPlane = 0.2f;
    point.bias = 0.04f;
    ShadowMapParamsInput noFade = directional;
    noFade.fadeDistance = 0;
    // A degenerate cull's sphere radius: no number is no positive distance either.
    ShadowMapParamsInput unknownFade = directional;
    // NaN fails ordered comparisons, so a test written as "fadeDistance <= 0" would let it through
    // into the fade terms. The row expects the same vector as a zero fade distance.
    unknownFade.fadeDistance = std::numeric_limits<float>::quiet_NaN();
    // In the two rows without a fade, y is expected to be infinite although the input's
    // shadowDistance is still 50. For the point row, x = 5.05 / (0.2 - 5.05), about -1.041, and y
    // = 5.05 * 0.2 / (0.2 - 5.05), about -0.208; z is the bias.
    const Case cases[] = {
        { "directional", directional, Vector4f(0.25f, 2, 0.1f, -3), Vector4f() },
        { "point", point, Vector4f(0.25f, 2, 0.1f, -3), Vector4f(5.05f / (0.2f - 5.05f), 5.05f * 0.2f / (0.2f - 5.05f), 0.04f, 0.97f) },
        { "no fade distance", noFade, Vector4f(0.25f, inf, 0, 1), Vector4f() },
        { "a fade distance that is no number", unknownFade, Vector4f(0.25f, inf, 0, 1), Vector4f() },
    };
    for (const Case& c : cases)
    {
        // Fresh values for each row, so a vector that a row fails to write cannot pass on what the
        // row before left there.
        BuiltinShaderParamValues builtins;
        ASSERT_TRUE(SetupShadowMapParams(c.input, Map(512, 256), worldToShadow, builtins, context)) << c.name;
        EXPECT_EQ(builtins.matrices[6].Get(1, 3), 2) << c.name << ": zeroza_WorldToShadow0";
        ExpectVector(builtins.vectors[52], c.shadowData, "_LightShadowData");
        ExpectVector(builtins.vectors[45], c.shadowData, "zeroza_LightmapFade");
        // Half a texel of the 512 by 256 map: 0.5 / 512 = 1 / 1024 and 0.5 / 256 = 1 / 512. The
        // first offset has both signs negative and the last both positive, so the corners lie
        // around the sample point.
        ExpectVector(builtins.vectors[48], Vector4f(-1.0f / 1024, -1.0f / 512, 0, 0), "_ShadowOffsets0");
        ExpectVector(builtins.vectors[51], Vector4f(1.0f / 1024, 1.0f / 512, 0, 0), "_ShadowOffsets3");
        if (c.input.lightType == kCulledLightPoint)
        {
            // The w here is 1 / range = 1 / 5 = 0.2. It equals the near plane of this row by
            // coincidence, so changing one of the two inputs must not change both expectations.
            ExpectVector(builtins.vectors[42], Vector4f(4, 5, 6, 0.2f), "_LightPositionRange");
            ExpectVector(builtins.vectors[43], c.projection, "_LightProjectionParams");
        }
    }
    // The nines are a marker that no valid result of these inputs gives, so a write before the
    // texture check would show.
    BuiltinShaderParamValues untouched;
    untouched.vectors[52] = Vector4f(9, 9, 9, 9);
    EXPECT_FALSE(SetupShadowMapParams(directional, TextureBinding{}, worldToShadow, untouched, context)) << "a binding without a texture";
    ExpectVector(untouched.vectors[52], Vector4f(9, 9, 9, 9), "nothing written without a texture");
}

// The cube map of a point light whose far plane overflows is rendered with the
// far plane at infinity; the shader must decode it with the same limit, not with
// terms that are no number or infinite.
TEST(ForwardShadowMapParams, PointProjectionOfAnOverflowingRangeTakesTheFarPlaneAtInfinity)
{
    GlobalShaderState context(MemLabelId::TempJobAlloc);
    Matrix4x4f worldToShadow;
    worldToShadow.SetIdentity();
    // Each row overflows at a different step. An infinite range makes far / (near - far) inf /
    // -inf, which is NaN. 3.39e38 * 1.01 is past the largest float, about 3.4028e38. 1e38 * 1.01
    // is still finite, but multiplied by the near plane 10 it is not.
    const struct
    {
        const char* name;
        float range, nearPlane;
    } cases[] = {
        { "infinite range", INFINITY, 0.2f },
        { "range whose far plane overflows", 3.39e38f, 0.5f },
        { "far times near overflows", 1e38f, 10 },
    };
    for (const auto& c : cases)
    {
        ShadowMapParamsInput input;
        input.lightType = kCulledLightPoint;
        input.range = c.range;
        input.nearPlane = c.nearPlane;
        input.bias = 0.04f;
        BuiltinShaderParamValues builtins;
        ASSERT_TRUE(SetupShadowMapParams(input, Map(512, 512), worldToShadow, builtins, context)) << c.name;
        // As far grows, far / (near - far) tends to -1 and far * near / (near - far) to -near, so
        // a near plane of 0.2 gives -0.2. The near planes used here are all above the 0.1 cap on
        // the range-based one, so they come through unchanged.
        EXPECT_FLOAT_EQ(builtins.vectors[43].x, -1) << c.name;
        EXPECT_FLOAT_EQ(builtins.vectors[43].y, -c.nearPlane) << c.name;
        EXPECT_FLOAT_EQ(builtins.vectors[43].z, 0.04f) << c.name;
    }
}

namespace
{
// Lights, receivers and a recording cache and caster culling.
class ForwardShadowsTest : public ::testing::Test
{
protected:
    // The hooks are lambdas without captures, so they reach the running fixture through s_Test,
    // which is set before they are installed. The old hooks are saved first, then reset to
    // defaults so that only those set here differ from them.
    void SetUp() override
    {
        ClearLogMessageOnce();
        s_Test = this;
        m_Saved = GetForwardShadowHooks();
        ForwardShadowHooks& hooks = GetForwardShadowHooks();
        hooks = ForwardShadowHooks();
        // Logs the lookup before answering, so a miss leaves a trace too. The cache argument is
        // ignored; a hit depends on the id alone.
        hooks.findShadowMap = [](void*, int32_t id) -> CachedShadowMap* {
            s_Test->events.push_back("find " + std::to_string(id));
            return id == s_Test->cachedLight ? &s_Test->cached : nullptr;
        };
        // Null means no casters. The fixture's own address serves as the nonnull culling result
        // and is just compared with null. The logged x range shows which receivers the culling was
        // given, which tells a main light's culling from that of its own entry.
        hooks.prepareShadowCasters = [](CullResults&, const ActiveLight& light, const MinMaxAABB& receivers) -> void* {
            s_Test->events.push_back("cull " + std::to_string(light.instanceID) + " from x " + Text(receivers.m_Min.x) + " to " +
                                     Text(receivers.m_Max.x));
            return light.instanceID == s_Test->casterlessLight || receivers.m_Min.x > s_Test->castersUpToX ? nullptr : s_Test;
        };
        // An opaque token, not real cull results: the caster hook leaves its CullResults argument
        // unread. A hook that reads it would be reading the fixture's memory.
        shadows.view.cullResults = reinterpret_cast<CullResults*>(this);
        shadows.view.shadowMapCache = this;
        shadows.view.shadowDistance = 50;
        // The plane's value at a point is 50 - z, so a receiver around z 5 gives about 45 and lies
        // within the range. Lights are judged by their depth under worldToCamera, which stays the
        // identity here, so a distant light needs a negative z.
        shadows.view.culling.shadowDistancePlane = Vector4f(0, 0, -1, 50); // camera at the origin looking down +z
        // A translation of 9 along z marks the cached map's matrix, so a test can see that it was
        // copied into an entry.
        cached.data.worldToShadow[0].SetTranslate(Vector3f(0, 0, 9));
    }
    // The hooks are global, so they are put back here, which also runs when a fatal assertion ends
    // a test body early.
    void TearDown() override
    {
        GetForwardShadowHooks() = m_Saved;
        s_Test = nullptr;
    }
    // %g drops trailing zeros, so the events read "-0.51" where std::to_string would give
    // "-0.510000".
    static std::string Text(float v)
    {
        char text[32];
        snprintf(text, sizeof(text), "%g", v);
        return text;
    }

    // Makes a light that casts visible shadows by default; tests turn that off on the returned
    // reference. The lights live in a deque because emplace_back there leaves references valid,
    // and both the tests and the shadow entries keep the addresses of earlier lights.
    ActiveLight& Light(int32_t id, int32_t type, Vector3f position = Vector3f(), float range = 10)
    {
        ActiveLight& light = m_Lights.emplace_back();
        light.instanceID = id;
        light.type = type;
        light.shadowType = 1;
        light.shadowsVisible = 1;
        light.position = position;
        light.range = range;
        return light;
    }

    // Receives an object at x (z 5) lit by `main` and the pixel lights.
    void Receive(float x, const ActiveLight* main, std::vector<const ActiveLight*> pixel = {}, bool receives = true)
    {
        // The box has half extents of 0.5, so an object at x covers x - 0.5 to x + 0.5. The bounds
        // that the tests expect follow from this.
        RenderNode node;
        node.renderData.worldAABB = AABB(Vector3f(x, 0, 5), Vector3f(0.5f, 0.5f, 0.5f));
        node.nodeFlagsLow = uint16_t(RendererFlags::kReceiveShadows.Set(0, receives ? 1 : 0));
        // The list is a header followed by its light pointers in one block, so the block is sized
        // for the count first. It dies with this call: the section may keep the light pointers,
        // but not the list.
        std::vector<uint8_t> bytes(ForwardLightList::SizeFor(int32_t(pixel.size())));
        ForwardLightList& list = *reinterpret_cast<ForwardLightList*>(bytes.data());
        // Gives the header its default values before the count and the main light are filled in;
        // the pointers behind it are written last.
        list = ForwardLightList();
        list.mainLight = main;
        list.pixelLightCount = int32_t(pixel.size());
        for (size_t i = 0; i < pixel.size(); ++i)
            list.GetLights()[i] = pixel[i];
        CollectShadowReceiver(shadows, node, list, true);
    }

    // Lists the main light and then the other entries in the order they were added, so one string
    // comparison checks presence, order and duplicates together.
    std::string Entries() const
    {
        std::string text = shadows.main.light != nullptr ? "main " + std::to_string(shadows.main.light->instanceID) : "no main";
        for (const ShadowedLightEntry& entry : shadows.others)
            text += ", " + std::to_string(entry.light->instanceID);
        return text;
    }

    static inline ForwardShadowsTest* s_Test = nullptr;
    ForwardShadowSection shadows;
    std::vector<std::string> events;
    CachedShadowMap cached;
    // No light in these tests has the id -1, so by default nothing is found in the cache and no
    // light lacks casters.
    int32_t cachedLight = -1;
    int32_t casterlessLight = -1;
    // No start is greater than infinity, so the limit is off until a test lowers it.
    float castersUpToX = std::numeric_limits<float>::infinity(); // no casters for receivers that start beyond

private:
    ForwardShadowHooks m_Saved;
    std::deque<ActiveLight> m_Lights;
};
}

TEST_F(ForwardShadowsTest, TheFirstShadowedMainLightIsTheMainOneAndOtherLightsGetEntries)
{
    // The ids follow the order of creation, and the entry strings below are made of them.
    const ActiveLight& sun = Light(1, kCulledLightDirectional);
    const ActiveLight& moon = Light(2, kCulledLightDirectional);
    // The camera looks down -z: depth 40 - range 5 = 35 is within the shadow distance 50, 70 - 5 is not.
    const ActiveLight& nearSpot = Light(3, kCulledLightSpot, Vector3f(0, 0, -40), 5);
    const ActiveLight& farSpot = Light(4, kCulledLightSpot, Vector3f(0, 0, -70), 5);
    ActiveLight& area = Light(5, kCulledLightRectangle);
    ActiveLight& unshadowed = Light(6, kCulledLightPoint);
    unshadowed.shadowType = 0;
    (void)area;

    Receive(-3, nullptr, {}, false); // receives no shadows
    Receive(0, &sun);
    Receive(1, &moon);      // another main light: its own entry
    // The sun is already the main light, so this object widens its bounds instead of adding an
    // entry. Collecting additional lights is still off, so the four pixel lights add nothing.
    Receive(2, &sun, { &nearSpot, &farSpot, &area, &unshadowed });
    EXPECT_EQ(Entries(), "main 1, 2") << "pixel lights only when additional-light shadows are collected";

    shadows.view.collectAdditionalLights = true;
    // Of the four pixel lights only the near spot passes: the far one starts at depth 65, beyond
    // 50, the rectangle light gets no entry, and the last has no shadow type.
    Receive(3, &sun, { &nearSpot, &farSpot, &area, &unshadowed });
    EXPECT_EQ(Entries(), "main 1, 2, 3") << "the near spot light only once, the far one never";
    // The sun's receivers stand at x 0, 2 and 3, which gives -0.5 to 3.5. The object at x -3
    // receives no shadows; had it counted, the minimum would be -3.5.
    EXPECT_FLOAT_EQ(shadows.main.receiverBounds.m_Min.x, -0.5f);
    EXPECT_FLOAT_EQ(shadows.main.receiverBounds.m_Max.x, 3.5f);
}

TEST_F(ForwardShadowsTest, CachedMapsAreReusedAndTheOthersCulledOverTheirWidenedReceivers)
{
    const ActiveLight& sun = Light(1, kCulledLightDirectional);
    const ActiveLight& lamp = Light(2, kCulledLightDirectional);
    const ActiveLight& torch = Light(3, kCulledLightDirectional);
    Receive(0, &sun);
    Receive(1, &lamp);
    Receive(2, &torch);
    // Light 2 is found in the cache and so needs no culling; light 1 is culled but gets no
    // casters; light 3 takes the ordinary way.
    cachedLight = 2;
    casterlessLight = 1;
    PrepareForwardShadows(shadows);
    // The main light comes first, then the entries in order, each looked up before it is culled.
    // The bounds are widened by 0.01 on both sides: the sun's -0.5 to 0.5 becomes -0.51 to 0.51,
    // and the torch's 1.5 to 2.5 becomes 1.49 to 2.51.
    EXPECT_EQ(events, (std::vector<std::string>{ "find 1", "cull 1 from x -0.51 to 0.51", "find 2", "find 3", "cull 3 from x 1.49 to 2.51" }));
    EXPECT_EQ(shadows.main.light, nullptr) << "a main light without casters leaves the loop without one";
    EXPECT_EQ(shadows.others[0].cached, &cached);
    EXPECT_EQ(shadows.others[0].worldToShadow.Get(2, 3), 9) << "the cached map's first matrix";
    EXPECT_NE(shadows.others[1].casterCulling, nullptr);
}

TEST_F(ForwardShadowsTest, ALightMadeMainAfterItGotAnEntryIsCulledOnlyAsTheMainLight)
{
    // With no shadow type this light cannot become the main shadowed light, which leaves that
    // place open while its object is collected.
    ActiveLight& dim = Light(1, kCulledLightDirectional);
    dim.shadowType = 0;
    const ActiveLight& sun = Light(2, kCulledLightDirectional);
    shadows.view.collectAdditionalLights = true;
    Receive(0, &dim, { &sun }); // no main shadowed light yet: the sun's shadows go into an entry
    Receive(1, &sun);           // then the sun is an object's main light
    // The entry made for object 0 stays when the sun becomes the main light, so the sun is listed
    // twice, each time with its own receivers.
    ASSERT_EQ(Entries(), "main 2, 2");
    PrepareForwardShadows(shadows);
    // The main light's bounds hold object 1 alone, 0.5 to 1.5 before widening; the receivers of
    // the sun's other entry are not merged into them.
    EXPECT_EQ(events, (std::vector<std::string>{ "find 2", "cull 2 from x 0.49 to 1.51" }))
        << "the main light's own entry would cull, and then render, its casters a second time";
    EXPECT_EQ(shadows.others[0].casterCulling, nullptr);
}

TEST_F(ForwardShadowsTest, AMainLightDroppedForLackOfCastersStillCullsItsOwnEntry)
{
    ActiveLight& dim = Light(1, kCulledLightDirectional);
    dim.shadowType = 0;
    const ActiveLight& sun = Light(2, kCulledLightDirectional);
    shadows.view.collectAdditionalLights = true;
    Receive(0, &dim, { &sun }); // object 0 takes the sun as an additional light
    Receive(1, &sun);           // object 1 as its main light
    ASSERT_EQ(Entries(), "main 2, 2");
    // The main culling starts at x 0.49, beyond 0, and finds nothing; the entry's starts at -0.51
    // and succeeds.
    castersUpToX = 0; // casters only over object 0: the main culling over object 1 finds none
    PrepareForwardShadows(shadows);
    EXPECT_EQ(shadows.main.light, nullptr);
    // The sun is looked up and culled a second time for its entry. Whether the entry can be
    // skipped is known only after the main culling has given its result, so the main light must be
    // prepared first.
    EXPECT_EQ(events, (std::vector<std::string>{ "find 2", "cull 2 from x 0.49 to 1.51", "find 2", "cull 2 from x -0.51 to 0.51" }));
    EXPECT_NE(shadows.others[0].casterCulling, nullptr) << "object 0's draw reads the sun's entry now that there is no main light";
}

TEST_F(ForwardShadowsTest, ADrawTakesTheShadowOfItsLightOnlyWithAMap)
{
    const ActiveLight& sun = Light(1, kCulledLightDirectional);
    // In front of the identity camera depth grows towards -z, so this light has depth -10 and is
    // well within the shadow distance. It gets an entry, and the refusal below comes from the
    // missing map.
    const ActiveLight& spot = Light(2, kCulledLightSpot, Vector3f(0, 0, 10), 5);
    const ActiveLight& other = Light(3, kCulledLightDirectional);
    shadows.view.collectAdditionalLights = true;
    Receive(0, &sun, { &spot });
    // Set by hand, since neither preparation nor the render phase runs here. Only the main light
    // gets a map.
    shadows.main.shadowTexture = Map(64, 64);
    GlobalShaderState context(MemLabelId::TempJobAlloc);
    BuiltinShaderParamValues builtins;
    EXPECT_TRUE(SetupDrawShadows(shadows, sun, builtins, context));
    EXPECT_FALSE(SetupDrawShadows(shadows, spot, builtins, context)) << "its entry has no map yet";
    EXPECT_FALSE(SetupDrawShadows(shadows, other, builtins, context)) << "no entry";
}

TEST(ForwardShadowSection, OnlyTheOpaquePartOfALitPathWithShadowsOnDrawsShadows)
{
    const ForwardShadowHooks saved = GetForwardShadowHooks();
    // Static so that the lambda can read it without a capture; the loop switches it for each row.
    static bool enabled = true;
    GetForwardShadowHooks().shadowsEnabled = [] { return enabled; };
    // The manager is created before the camera and destroyed after it, at the end of the test.
    CreateCameraManager();
    Camera& camera = MakeSceneCamera();
    RenderLoopScene scene;
    scene.referenceCount = 1000; // owned by the test
    RenderLoopContext* context = CreateRenderLoopContext(camera, &scene, nullptr);
    // The results live on this stack frame and the context just points at them, so the pointer is
    // cleared again before the context is released.
    CullResults results;
    context->cullResults = &results;
    struct Case
    {
        const char* name;
        bool opaque;
        int32_t renderingPath;
        float shadowDistance;
        bool shadowsEnabled;
        bool made;
    };
    // Each row after the first changes one condition of the first, so a section that is made or
    // refused wrongly points to that condition.
    const Case cases[] = {
        { "opaque forward", true, 1, 50, true, true },
        { "transparent", false, 1, 50, true, false },
        { "vertex-lit path", true, 0, 50, true, false },
        { "no shadow distance", true, 1, 0, true, false },
        { "shadows off", true, 1, 50, false, false },
    };
    for (const Case& c : cases)
    {
        results.renderingPath = c.renderingPath;
        results.shadowDistance = c.shadowDistance;
        enabled = c.shadowsEnabled;
        ForwardShadowSection* shadows = CreateForwardShadows(*context, c.opaque);
        EXPECT_EQ(shadows != nullptr, c.made) << c.name;
        if (shadows != nullptr)
        {
            EXPECT_EQ(shadows->view.shadowDistance, 50) << c.name;
            EXPECT_EQ(shadows->view.camera, &camera) << c.name;
        }
        // Runs for the refused rows too, so destroying null must do nothing.
        DestroyForwardShadows(shadows);
    }
    context->cullResults = nullptr;
    ReleaseRenderLoopContext(context);
    DestroyCamera(camera);
    DestroyCameraManager();
    GetForwardShadowHooks() = saved;
}

TEST(ForwardShadowSection, ReceiversAndTheFadeFollowTheShadowRecordOfTheCull)
{
    const ForwardShadowHooks saved = GetForwardShadowHooks();
    GetForwardShadowHooks().shadowsEnabled = [] { return true; };
    CreateCameraManager();
    Camera& camera = MakeSceneCamera();
    RenderLoopScene scene;
    scene.referenceCount = 1000; // owned by the test
    RenderLoopContext* context = CreateRenderLoopContext(camera, &scene, nullptr);
    CullResults results;
    results.shadowDistance = 50;
    // At the origin looking down +z, far plane at 100 facing the camera.
    results.parameters.viewDirection = Vector3f(0, 0, 1);
    results.parameters.farClipPlane = 100;
    // The plane's value is 100 - z: zero at the far clip distance and positive on the camera's
    // side, in line with farClipPlane above.
    results.parameters.planes[5] = Vector4f(0, 0, -1, 100);
    results.parameters.lod.fieldOfView = 60;
    context->cullResults = &results;
    // Within the shadow distance along the view, but off to the side of the
    // stable-fit sphere (centre z 13.3, radius 36.7).
    RenderNode side;
    // The box's nearest x is 44.5, more than the sphere's radius of 36.7 away from its axis, so
    // the sphere leaves it out. Its z of 10 is far inside the 50 of the distance plane, so the
    // plane lets it in.
    side.renderData.worldAABB = AABB(Vector3f(45, 0, 10), Vector3f(0.5f, 0.5f, 0.5f));
    side.nodeFlagsLow = uint16_t(RendererFlags::kReceiveShadows.Set(0, 1));
    struct Case
    {
        const char* name;
        bool sphere;
        bool receives;
    };
    const Case cases[] = {
        { "close fit: the plane", false, true },
        { "stable fit: the sphere", true, false },
    };
    for (const Case& c : cases)
    {
        // Filled before the section is made, because CreateForwardShadows gets the record through
        // the context's cull results. Everything else stays the same between the rows, so a
        // different answer comes from the sphere flag.
        SetupShadowCullingData(results.parameters, results.shadowDistance, c.sphere, results.shadowCulling);
        ForwardShadowSection* shadows = CreateForwardShadows(*context, true);
        ASSERT_NE(shadows, nullptr) << c.name;
        EXPECT_EQ(NodeTakesForwardShadows(*shadows, side), c.receives) << c.name;
        EXPECT_EQ(shadows->view.culling.sphericalShadowCulling, c.sphere ? 1 : 0) << c.name << ": what the fade is centred on";
        EXPECT_FLOAT_EQ(shadows->view.culling.shadowSphere.radius, results.shadowCulling.shadowSphere.radius) << c.name;
        DestroyForwardShadows(shadows);
    }
    context->cullResults = nullptr;
    ReleaseRenderLoopContext(context);
    DestroyCamera(camera);
    DestroyCameraManager();
    GetForwardShadowHooks() = saved;
}

namespace
{
// The render phase over a main light whose casters were culled, a light
// found in the cache and one more culled light, with a recording shadow renderer.
class ForwardShadowMapsTest : public RenderTextureTest
{
protected:
    void SetUp() override
    {
        s_Test = this;
        ClearLogMessageOnce();
        m_SavedHooks = GetForwardShadowHooks();
        ForwardShadowHooks& hooks = GetForwardShadowHooks();
        hooks = ForwardShadowHooks();
        // The caster pointer carries the light's id as a number and is not dereferenced. The id
        // also becomes the x translation of the matrix, so a test can tell which render filled
        // which entry.
        hooks.renderShadowMap = [](void* casters, GlobalShaderState&, CachedShadowMap& out) {
            const int32_t id = int32_t(reinterpret_cast<intptr_t>(casters));
            s_Test->events.push_back("render " + std::to_string(id));
            out.shadowMap = &s_Test->NewTexture(256, 128);
            out.data.worldToShadow[0].SetTranslate(Vector3f(float(id), 0, 0));
            return true;
        };
        // The mask has its own size and is remembered in the fixture, so the store hook can tell a
        // mask from a shadow map by its address.
        hooks.renderScreenSpaceShadows = [](Camera&, const ActiveLight& light, const CachedShadowMap&, int32_t, int32_t, GlobalShaderState&) {
            s_Test->events.push_back("mask " + std::to_string(light.instanceID));
            s_Test->mask = &s_Test->NewTexture(320, 180);
            return s_Test->mask;
        };
        hooks.storeShadowMap = [](void*, const CachedShadowMap& map, int32_t id) {
            s_Test->events.push_back("store " + std::to_string(id) + (map.shadowMap == s_Test->mask ? " mask" : " map"));
        };
        m_Settings = static_cast<GraphicsSettings*>(Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0,
                                                                          MemLabelId::BaseObject, kCreateObjectDefault));
        // The manager slot is global: the old settings are kept and put back in TearDown.
        m_SavedSettings = GetManagerContext().managers[ManagerContext::kGraphicsSettings];
        GetManagerContext().managers[ManagerContext::kGraphicsSettings] = m_Settings;
        CreateCameraManager();
        m_Camera = &MakeSceneCamera();

        // Lights 1 and 2 are directional and light 3 is a point light, so a single run covers both
        // a light that can get a screen-space mask and one that cannot.
        for (int32_t id : { 1, 2, 3 })
        {
            ActiveLight& light = m_Lights[id - 1];
            light.instanceID = id;
            light.type = id == 3 ? kCulledLightPoint : kCulledLightDirectional;
            light.shadowType = 1;
        }
        cached.shadowMap = &NewTexture(64, 64);
        shadows.view.camera = m_Camera;
        shadows.view.shadowMapCache = this;
        shadows.view.shadowDistance = 40;
        shadows.view.culling.cameraPosition = Vector3f(1, 2, 3);
        shadows.main.light = &m_Lights[0];
        // The number 1 cast to a pointer: nonnull, so the light counts as culled, and read back as
        // the id by the render hook.
        shadows.main.casterCulling = reinterpret_cast<void*>(intptr_t(1));
        ShadowedLightEntry& fromCache = shadows.others.emplace_back();
        fromCache.light = &m_Lights[1];
        fromCache.cached = &cached;
        // This second emplace_back may move the array's storage, so fromCache must not be used
        // from here on. The tests rely on the order: others[0] is the cached light, others[1] the
        // culled one.
        ShadowedLightEntry& culled = shadows.others.emplace_back();
        culled.light = &m_Lights[2];
        culled.casterCulling = reinterpret_cast<void*>(intptr_t(3));
    }
    // Undoes SetUp from the end: the camera goes before its manager, and the old settings return
    // to the slot before the test's own are destroyed, so the slot does not point at a dead
    // object.
    void TearDown() override
    {
        DestroyCamera(*m_Camera);
        DestroyCameraManager();
        GetManagerContext().managers[ManagerContext::kGraphicsSettings] = m_SavedSettings;
        Object::DestroyAndUnregister(m_Settings);
        GetForwardShadowHooks() = m_SavedHooks;
        s_Test = nullptr;
    }
    // Settings are kept per graphics tier, so the switch is set on the tier that the device
    // capabilities name as active.
    void UseCascades(bool on) { m_Settings->GetTierSettings(GetGraphicsCaps().activeTier).useCascadedShadowMaps = on; }

    static inline ForwardShadowMapsTest* s_Test = nullptr;
    ForwardShadowSection shadows;
    std::vector<std::string> events;
    CachedShadowMap cached;
    RenderTexture* mask = nullptr;

private:
    ForwardShadowHooks m_SavedHooks;
    GraphicsSettings* m_Settings = nullptr;
    Object* m_SavedSettings = nullptr;
    Camera* m_Camera = nullptr;
    ActiveLight m_Lights[3];
};
}

TEST_F(ForwardShadowMapsTest, CulledLightsAreRenderedAndStoredCachedOnesReusedAndTheDirectionalMapBecomesAMask)
{
    // Both rounds use the same section with nothing released in between. The second again expects
    // "render 1" and "render 3", so rendering must leave the caster culling in the entries.
    for (bool cascades : { true, false })
    {
        SCOPED_TRACE(cascades ? "cascaded shadow maps" : "no cascades");
        UseCascades(cascades);
        events.clear();
        // Cleared so that the store hook does not compare against the mask of the round before.
        mask = nullptr;
        Matrix4x4f view;
        view.SetTranslate(Vector3f(7, 0, 0));
        m_Device.SetViewMatrix(view);
        GlobalShaderState context(MemLabelId::TempJobAlloc);
        RenderForwardShadowMaps(shadows, m_Device, context, 0);

        // The mask is drawn before the store, so the cache receives the mask and not the map it
        // was made from. Light 3 is a point light and keeps its own map in both rounds; light 2 is
        // missing because its map came from the cache.
        const std::vector<std::string> expected = cascades
            ? std::vector<std::string>{ "render 1", "mask 1", "store 1 mask", "render 3", "store 3 map" }
            : std::vector<std::string>{ "render 1", "store 1 map", "render 3", "store 3 map" };
        EXPECT_EQ(events, expected);
        EXPECT_EQ(shadows.flags & kForwardShadowsToDraw, kForwardShadowsToDraw);
        EXPECT_EQ(shadows.fadeDistance, 40) << "no shadow sphere: the shadow distance";
        if (cascades)
        {
            EXPECT_EQ(shadows.main.shadowTexture.texture, mask->GetTextureID()) << "the mask replaces the map";
        }
        // The translation of 1 comes from rendering light 1. It must hold with cascades too, where
        // the mask replaces the texture but not the matrix.
        EXPECT_EQ(shadows.main.worldToShadow.Get(0, 3), 1);
        EXPECT_EQ(shadows.others[0].shadowTexture.texture, cached.shadowMap->GetTextureID()) << "the cached map, neither rendered nor stored";
        EXPECT_EQ(shadows.others[1].worldToShadow.Get(0, 3), 3);
        EXPECT_EQ(shadows.others[1].shadowTexture.texelSize[2], 256);
        // No shadow sphere is set, so the x of 1 is that of the camera position (1, 2, 3) given in
        // SetUp.
        const Vector4f fade = m_Device.GetTransformState().builtins.vectors[62];
        EXPECT_EQ(fade.x, 1);
        EXPECT_EQ(fade.w, 0);
        EXPECT_EQ(m_Device.GetViewMatrix()->Get(0, 3), 7) << "the view is put back";
        const ShaderKeywordSet& keywords = context.GetKeywords();
        EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsScreen) || keywords.IsEnabled(kKeywordShadowsDepth) ||
                     keywords.IsEnabled(kKeywordShadowsCube))
            << "the render phase leaves the shadow keywords off";
    }
}

TEST_F(ForwardShadowMapsTest, MapsNoCacheTakesGoBackToThePoolAtTheRelease)
{
    UseCascades(false);
    // Takes real buffers from the pool in place of the fixture's textures, so the pool's counts
    // show who still holds a map.
    GetForwardShadowHooks().renderShadowMap = [](void*, GlobalShaderState&, CachedShadowMap& out) {
        out.shadowMap = GetRenderBufferManager()->GetTempBuffer2D(256, 256, 92, 0, 0, 0, 0, 1, 0);
        return out.shadowMap != nullptr;
    };
    // The fixture's store hook records an event and keeps nothing, but once it has been called the
    // map counts as the cache's. That is why two maps stay taken in the first row.
    const auto store = GetForwardShadowHooks().storeShadowMap;
    struct Case
    {
        const char* name;
        bool storeHook;
        bool cache;
        size_t lentAfterRelease; // the two rendered maps, while a cache holds them
    };
    const Case cases[] = {
        { "camera cache", true, true, 2 },
        { "no store hook", false, true, 0 },
        { "no cache on the camera", true, false, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new pool for each row, so the counts start at zero.
        RenderBufferManager::Create();
        RenderBufferManager& pool = *GetRenderBufferManager();
        GetForwardShadowHooks().storeShadowMap = c.storeHook ? store : nullptr;
        shadows.view.shadowMapCache = c.cache ? this : nullptr;
        // Both lights are marked as culled again after the release of the row before, so every row
        // renders exactly two maps.
        shadows.main.casterCulling = reinterpret_cast<void*>(intptr_t(1));
        shadows.others[1].casterCulling = reinterpret_cast<void*>(intptr_t(3));
        GlobalShaderState context(MemLabelId::TempJobAlloc);
        RenderForwardShadowMaps(shadows, m_Device, context, 0);
        EXPECT_EQ(pool.GetTakenTextureCount(), 2u) << "both maps live through the render jobs";
        EXPECT_NE(shadows.others[1].shadowTexture.texture, 0);
        ReleaseForwardShadows(shadows);
        EXPECT_EQ(pool.GetTakenTextureCount(), c.lentAfterRelease);
        // The two counts add up to the two rendered maps: 2 taken and 0 free with a cache, 0 and 2
        // without. A map released twice or lost would break the sum.
        EXPECT_EQ(pool.GetFreeTextureCount(), 2 - c.lentAfterRelease);
        EXPECT_EQ(shadows.others[0].release, 0) << "a cached map stays the cache's";
        RenderBufferManager::Destroy();
    }
}

// The mask renderer gives the rendered map back to the pool, with or without a
// mask: the loop then draws with, stores and releases the mask alone, and with
// no mask (screen-space shadows disabled) the light draws unshadowed. Two
// directional lights of one size show it: the second light's map is the first's,
// handed out again.
TEST_F(ForwardShadowMapsTest, TheMaskRendererTakesTheMapAndTheMaskOrNothingTakesItsPlace)
{
    UseCascades(true);
    // Takes the place of the point light in others[1], because only a directional light's map goes
    // through the mask renderer.
    ActiveLight secondSun;
    secondSun.instanceID = 3;
    secondSun.type = kCulledLightDirectional;
    secondSun.shadowType = 1;
    static bool masks = true;
    static std::vector<RenderTexture*> stored;
    ForwardShadowHooks& hooks = GetForwardShadowHooks();
    hooks.renderShadowMap = [](void*, GlobalShaderState&, CachedShadowMap& out) {
        out.shadowMap = GetRenderBufferManager()->GetTempBuffer2D(256, 256, 92, 0, 0, 0, 0, 1, 0);
        return out.shadowMap != nullptr;
    };
    // The mask is taken while the map is still lent, and the map is then given back in both cases.
    // The caller must not use the map after this call, even when it gets null.
    hooks.renderScreenSpaceShadows = [](Camera&, const ActiveLight&, const CachedShadowMap& map, int32_t, int32_t, GlobalShaderState&) {
        RenderBufferManager& pool = *GetRenderBufferManager();
        RenderTexture* mask = masks ? pool.GetTempBuffer2D(320, 180, 0, 8, 0, 0, 0, 1, 0) : nullptr;
        pool.ReleaseTempBuffer(map.shadowMap);
        return mask;
    };
    hooks.storeShadowMap = [](void*, const CachedShadowMap& map, int32_t) { stored.push_back(map.shadowMap); };
    struct Case
    {
        const char* name;
        bool masks;
        bool cache;
    };
    const Case cases[] = {
        { "masks, camera cache", true, true },
        { "masks, no cache", true, false },
        { "screen-space shadows disabled, camera cache", false, true },
        { "screen-space shadows disabled, no cache", false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderBufferManager::Create();
        RenderBufferManager& pool = *GetRenderBufferManager();
        masks = c.masks;
        stored.clear();
        shadows.view.shadowMapCache = c.cache ? this : nullptr;
        shadows.main.casterCulling = reinterpret_cast<void*>(intptr_t(1));
        ShadowedLightEntry& second = shadows.others[1];
        // Reset completely, since the entry may still hold a texture id or a texture to release
        // from the row before, whose pool is gone.
        second = ShadowedLightEntry();
        second.light = &secondSun;
        second.casterCulling = reinterpret_cast<void*>(intptr_t(3));
        GlobalShaderState context(MemLabelId::TempJobAlloc);
        RenderForwardShadowMaps(shadows, m_Device, context, 0);

        // With masks the two masks are taken and the map is back. Without them nothing is taken,
        // as the renderer gave the map back and made nothing in its place.
        EXPECT_EQ(pool.GetTakenTextureCount(), c.masks ? 2u : 0u) << "the masks live through the render jobs, the maps do not";
        for (const ShadowedLightEntry* entry : { &shadows.main, &second })
        {
            EXPECT_EQ(entry->shadowTexture.texture != 0, c.masks) << "light " << entry->light->instanceID << ": a map back in the pool";
            // The section releases a texture itself only if it has one and no cache took it: a
            // mask without a cache. Setting it with a cache as well would release the mask twice.
            EXPECT_EQ(entry->releasedTexture != nullptr, c.masks && !c.cache) << "light " << entry->light->instanceID;
        }
        if (c.masks)
        {
            EXPECT_NE(shadows.main.shadowTexture.texture, second.shadowTexture.texture) << "each light its own mask";
        }
        // The store runs for both lights even when the masks are off; the records then carry a
        // null map.
        EXPECT_EQ(stored.size(), c.cache ? 2u : 0u);
        for (RenderTexture* map : stored)
            EXPECT_EQ(map != nullptr, c.masks) << "the cache takes the mask, or a record without a map";
        ReleaseForwardShadows(shadows);
        // After the section's release the test gives back what the cache took. Without a cache
        // this list is empty, and the section's release has already returned the masks.
        for (RenderTexture* map : stored)
            pool.ReleaseTempBuffer(map); // as the camera clears its cache
        EXPECT_EQ(pool.GetTakenTextureCount(), 0u);
        // The first light's map is back in the pool before the second light asks for one of the
        // same size, so a single map serves both. The masks are lent at the same time and need two
        // textures: 1 + 2 = 3, or just the map when masks are off.
        EXPECT_EQ(pool.GetFreeTextureCount(), c.masks ? 3u : 1u) << "one map, handed out twice, and the two masks";
        RenderBufferManager::Destroy();
    }
}
