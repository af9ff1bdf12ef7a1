// The camera's sky: which material it takes, six-sided and mesh skies drawn
// pass by pass with the built-in cube and sphere, the sun values, and the
// device matrices given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/math/DrawTransformType.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/tests/RunnableShaderPasses.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/ProjectionHelpers.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/camera/settings/RenderSettingsHooks.h"
#include "rendering/camera/sky/Skybox.h"
#include "rendering/camera/sky/SkyboxMeshes.h"
#include "rendering/camera/sky/SkyboxRenderer.h"
#include "rendering/camera/sky/tests/SkyRecordingDevice.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
// Static because the probe hook set in SetUp is a lambda that captures nothing.
int32_t s_ProbeDepth = 0;
// Built-in vector indices of the vertex lights.
constexpr int32_t kVectorLightColor0 = 0;
// Eight lights follow one another in both arrays: colours take 0 to 7, positions 8 to 15.
constexpr int32_t kVectorLightPosition0 = 8;
constexpr int32_t kVectorVertexLightParams = 32;

// Replaces the scene's render settings and the sky and settings hooks, which are shared by the
// whole program, and puts the old ones back in TearDown so that later tests do not see these.
class SkyboxTest : public RunnableMaterialTest
{
protected:
    void SetUp() override
    {
        RunnableMaterialTest::SetUp();
        // A message already logged once by an earlier test would otherwise stay silent in the test
        // that counts it.
        ClearLogMessageOnce();
        // Both hook sets are copied whole before a member is replaced, so TearDown can restore
        // them by plain assignment.
        m_SavedHooks = GetSkyboxHooks();
        m_SavedSettingsHooks = GetRenderSettingsHooks();
        m_SavedSettings = ManagerContextTryGet(ManagerContext::kRenderSettings);
        m_Settings = static_cast<RenderSettings*>(Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                                        MemLabelId::BaseObject, kCreateObjectDefault));
        SetManagerInContext(ManagerContext::kRenderSettings, m_Settings);
        s_ProbeDepth = 0;
        // A reference, so the assignments below change the hooks the sky code itself reads.
        SkyboxHooks& hooks = GetSkyboxHooks();
        hooks.reflectionProbeRenderDepth = [] { return s_ProbeDepth; };
        // The object passed in is ignored. These fixed values are what the sun test looks for in
        // built-in vectors 34 and 35.
        hooks.readSun = [](Object&, Vector4f& direction, ColorRGBA& color) {
            direction = Vector4f(0, -1, 0, 0);
            color = ColorRGBA(2, 3, 4, 1);
            return true;
        };
        // Reads s_Sun at the time of the call, so a test can change the sun between two renders;
        // null means there is none.
        GetRenderSettingsHooks().findBrightestDirectionalLight = [](uint64_t) -> Object* { return s_Sun; };
        s_Sun = nullptr;
    }
    void TearDown() override
    {
        // The context gets its old settings back before the test's own are destroyed, so it does
        // not keep a pointer to a dead object.
        SetManagerInContext(ManagerContext::kRenderSettings, m_SavedSettings);
        Object::DestroyAndUnregister(m_Settings);
        GetSkyboxHooks() = m_SavedHooks;
        GetRenderSettingsHooks() = m_SavedSettingsHooks;
        // The sky's buffers are this device's.
        ReleaseSkyboxMeshes();
        RunnableMaterialTest::TearDown();
    }
    Material& SkyMaterial(int32_t passCount, const char* name = "Sky") { return RunnableMaterial(name, passCount); }
    // Returns the calls of this one render, as the list is cleared first. The drawn matrices and
    // winding are not reset: if nothing is drawn they still hold the values of the draw before.
    std::vector<std::string> Render(Material& material, Camera& camera)
    {
        m_Device.calls.clear();
        RenderSkybox(&material, camera);
        return m_Device.calls;
    }

    static Object* s_Sun;
    SkyRecordingDevice m_Device;
    // Has to follow m_Device, so that the scope ends before the device is destroyed.
    CurrentGfxDeviceScope m_Scope{ m_Device };
    RenderSettings* m_Settings = nullptr;

private:
    SkyboxHooks m_SavedHooks;
    RenderSettingsHooks m_SavedSettingsHooks;
    Object* m_SavedSettings = nullptr;
};
Object* SkyboxTest::s_Sun = nullptr;
}

// The camera's own material counts when three things hold: there is a Skybox component, it is
// enabled and it has a material. The last three cases below and the first differ in which of them
// is absent.
TEST_F(SkyboxTest, TheCameraTakesItsEnabledSkyboxsMaterialElseTheScenes)
{
    Material& scene = SkyMaterial(1, "Scene");
    Material& own = SkyMaterial(1, "Own");
    // The settings refer to the material by instance ID; 0, set near the end of the test, means no
    // material.
    m_Settings->m_SkyboxMaterial = scene.GetInstanceID();
    struct Case
    {
        const char* name;
        bool component, enabled, material;
        Material* expected;
    };
    const Case cases[] = {
        { "no component", false, true, true, &scene },
        { "enabled with material", true, true, true, &own },
        { "disabled", true, false, true, &scene },
        { "without material", true, true, false, &scene },
    };
    for (const Case& c : cases)
    {
        // A new camera for each case, since a Skybox appended for one case would still be there in
        // the next.
        Camera& camera = MakeSceneCamera();
        if (c.component)
        {
            Skybox* skybox = NewObject<Skybox>();
            camera.GetGameObjectPtr()->AppendComponent(*skybox);
            skybox->SetMaterial(c.material ? &own : nullptr);
            skybox->SetEnabled(c.enabled);
        }
        EXPECT_EQ(GetCameraSkyboxMaterial(camera), c.expected) << c.name;
        // Camera::GetSkyboxMaterial is checked next and has to agree with the direct call, so the
        // hook between the two must be in place.
        ASSERT_NE(GetCameraRenderHooks().skyboxMaterial, nullptr);
        EXPECT_EQ(camera.GetSkyboxMaterial(), c.expected) << c.name << " through the camera";
        DestroyCamera(camera);
    }
    // With neither a component nor a scene material left to fall back on, the answer is null.
    m_Settings->m_SkyboxMaterial = 0;
    Camera& bare = MakeDetachedCamera();
    EXPECT_EQ(GetCameraSkyboxMaterial(bare), nullptr);
    DestroyCamera(bare);
}

// With exactly six passes, pass n draws the six vertices of face n, starting at 6 * n: pass 2
// gives "draw 12+6". With another count the whole sphere is drawn again for each pass.
TEST_F(SkyboxTest, SixPassesDrawOneFaceEachOtherCountsDrawTheSkyMesh)
{
    Camera& camera = MakeDetachedCamera();
    struct Case
    {
        // 5 lies right next to 6 and still has to give the sphere, so "several passes" is not
        // enough to select the cube.
        int32_t passes;
        std::vector<std::string> expected;
    };
    // The expected size comes from the builder itself, so refining the sphere further does not
    // break this test.
    dynamic_array<Vector3f> sphere;
    BuildSkyboxSphereTriangles(sphere);
    const std::string sky = "draw 0+" + std::to_string(sphere.size());
    const Case cases[] = {
        { 6, { "SetPass", "draw 0+6", "SetPass", "draw 6+6", "SetPass", "draw 12+6", "SetPass", "draw 18+6", "SetPass", "draw 24+6", "SetPass",
               "draw 30+6" } },
        { 1, { "SetPass", sky } },
        { 5, { "SetPass", sky, "SetPass", sky, "SetPass", sky, "SetPass", sky, "SetPass", sky } },
    };
    for (const Case& c : cases)
    {
        Material& material = SkyMaterial(c.passes, FormatToString("Sky%d", c.passes).c_str());
        // The shader test and the calls recorded below must agree on which skies are six-sided.
        EXPECT_EQ(IsSixSidedSkyShader(*material.GetShader()), c.passes == 6);
        EXPECT_EQ(Render(material, camera), c.expected) << c.passes << " passes";
    }
    DestroyCamera(camera);
}

TEST_F(SkyboxTest, TheSkyIsDrawnAroundTheCameraWithAnInfiniteProjectionAndTheMatricesComeBack)
{
    Camera& camera = MakeSceneCamera(Vector3f(1, 2, 3));
    // A far plane of 100 leads to the sky scale of 1000 checked below, ten times as much.
    camera.SetFar(100.0f);
    camera.SetNear(0.5f);
    Matrix4x4f before;
    // A shift by 7 marks both device matrices, so they can be told from the sky's own when they
    // come back.
    before.SetTranslate(Vector3f(7, 7, 7));
    m_Device.SetWorldMatrix(before);
    m_Device.SetProjectionMatrix(before);

    Render(SkyMaterial(1), camera);
    const Matrix4x4f& world = m_Device.drawnWorld;
    EXPECT_FLOAT_EQ(world.Get(0, 0), 1000.0f);
    EXPECT_FLOAT_EQ(world.Get(2, 2), 1000.0f);
    // The camera's position (1, 2, 3) is the centre of the sky, which is why moving the camera
    // brings no part of the sky nearer.
    EXPECT_FLOAT_EQ(world.Get(0, 3), 1.0f);
    EXPECT_FLOAT_EQ(world.Get(2, 3), 3.0f);
    const Matrix4x4f& projection = m_Device.drawnProjection;
    // For a point at distance d ahead, these entries give a clip z of d - 0.01 and a w of d, so
    // depth is 1 - 0.01 / d. It comes close to 1 with growing distance but does not pass it, so
    // there is no far plane to clip the sky.
    EXPECT_FLOAT_EQ(projection.Get(2, 2), -1.0f);
    EXPECT_FLOAT_EQ(projection.Get(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(projection.Get(2, 3), -0.01f);
    // The horizontal scale is still the camera's, so the sky keeps the field of view of the scene.
    EXPECT_FLOAT_EQ(projection.Get(0, 0), camera.GetProjectionMatrix().Get(0, 0));
    // Asked of the device now, not of the copies taken during the draw: the marks set above must
    // be back.
    EXPECT_FLOAT_EQ(m_Device.GetWorldMatrix()->Get(0, 3), 7.0f);
    EXPECT_FLOAT_EQ(m_Device.GetProjectionMatrix()->Get(0, 3), 7.0f);
    DestroyCamera(camera);
}

// A reflection camera clips at its mirror plane through an oblique projection:
// its sky still lies between the near and far depths wherever the camera sees.
TEST_F(SkyboxTest, AnObliqueNearPlaneLeavesEveryVisibleSkyDirectionWithinTheDepthRange)
{
    Camera& camera = MakeDetachedCamera();
    camera.SetFar(100.0f);
    const Vector4f planes[] = { Vector4f(0, 1, 0, 2), Vector4f(0, -1, 0, 2), Vector4f(0.3f, 0.8f, 0.2f, 1) };
    // Camera-space directions at the view's centre, corners and edge midpoints.
    const Vector3f directions[] = { Vector3f(0, 0, -1),       Vector3f(0.5f, 0.4f, -1), Vector3f(-0.5f, 0.4f, -1), Vector3f(0.5f, -0.4f, -1),
                                    Vector3f(-0.5f, -0.4f, -1), Vector3f(0, 0.5f, -1),   Vector3f(0, -0.5f, -1),  Vector3f(0.5f, 0, -1) };
    for (const Vector4f& plane : planes)
    {
        // Without the reset, the second plane's matrix would be built on the first plane's oblique
        // one.
        camera.ResetProjectionMatrix();
        camera.SetProjectionMatrix(camera.CalculateObliqueMatrix(plane));
        // Guards the premise: with a plain projection the depth checks below would pass without
        // showing anything about oblique ones.
        ASSERT_TRUE(IsObliqueProjectionMatrix(camera.GetProjectionMatrix()));
        Render(SkyMaterial(1), camera);
        const Matrix4x4f& projection = m_Device.drawnProjection;
        // The directions are already in camera space, so the sky's scale is applied by hand and
        // the view matrix and the translation are left out.
        const float scale = m_Device.drawnWorld.Get(0, 0);
        for (const Vector3f& d : directions)
        {
            float clip[4];
            // One row of the matrix times (d * scale, 1): the last column is added unscaled
            // because w is 1.
            for (int row = 0; row < 4; ++row)
                clip[row] = projection.Get(row, 0) * d.x * scale + projection.Get(row, 1) * d.y * scale + projection.Get(row, 2) * d.z * scale
                            + projection.Get(row, 3);
            ASSERT_GT(clip[3], 0.0f);
            // The same as depth between -1 and 1, written without a division. It holds as a test
            // because w was found positive just before.
            EXPECT_LE(std::fabs(clip[2]), clip[3]) << "plane (" << plane.x << ", " << plane.y << ", " << plane.z << ", " << plane.w
                                                   << ") direction (" << d.x << ", " << d.y << ")";
        }
    }
    DestroyCamera(camera);
}

// The camera's planes are not clamped: however far they lie, the sky's cube
// corners reach clip space as finite values, inside the depth range (past the
// sky's own near plane) and where their directions point.
TEST_F(SkyboxTest, AnyFarPlaneGivesTheSkyFiniteClipCoordinatesInItsDirections)
{
    Camera& camera = MakeSceneCamera(Vector3f(5, -3, 2));
    const float usual = camera.GetNear();
    // Used as a far plane below, where multiplying it by anything above 1 leaves the float range.
    const float largest = std::numeric_limits<float>::max();
    const struct
    {
        float nearPlane;
        // The values sit around the point where a tenfold scale stops fitting: 3.4e37 becomes
        // 3.4e38, just below the largest float of about 3.4028e38, while 1e38 would become
        // infinite.
        float farPlane;
    } planes[] = {
        { usual, 100.0f }, { usual, 1e30f }, { usual, 3.4e37f }, { usual, 1e38f }, { usual, largest },
        { usual, std::numeric_limits<float>::infinity() }, { 1e33f, 1e36f }, { 1e35f, largest },
    };
    for (const auto [nearPlane, farPlane] : planes)
    {
        SCOPED_TRACE(testing::Message() << "near " << nearPlane);
        camera.SetNear(nearPlane);
        camera.SetFar(farPlane);
        // Gives the device this camera's view, which drawnView then hands to the corner
        // calculations below.
        m_Device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        Render(SkyMaterial(1), camera);
        Matrix4x4f toClip = m_Device.drawnProjection;
        // Multiplied on the right in this order, so a corner goes through world, then view, then
        // projection.
        toClip.MultiplyInPlace(m_Device.drawnView).MultiplyInPlace(m_Device.drawnWorld);
        const Matrix4x4f& projection = m_Device.drawnProjection;
        int inView = 0;
        for (float x : { -1.0f, 1.0f })
            for (float y : { -1.0f, 1.0f })
                for (float z : { -1.0f, 1.0f })
                {
                    // Corners behind the camera have no place on the screen.
                    const Vector3f inCamera = m_Device.drawnView.MultiplyVector3(Vector3f(x, y, z));
                    // The camera looks along negative z, so a corner with z of 0 or more is beside
                    // or behind it.
                    if (inCamera.z >= 0)
                        continue;
                    ++inView;
                    float clip[4];
                    for (int row = 0; row < 4; ++row)
                        clip[row] = toClip.Get(row, 0) * x + toClip.Get(row, 1) * y + toClip.Get(row, 2) * z + toClip.Get(row, 3);
                    // Checked before the comparisons, so that a corner that became infinite or not
                    // a number is reported as such, with its far plane.
                    ASSERT_TRUE(std::isfinite(clip[0]) && std::isfinite(clip[1]) && std::isfinite(clip[2]) && std::isfinite(clip[3]))
                        << "far " << farPlane << " corner (" << x << ", " << y << ", " << z << ")";
                    ASSERT_GT(clip[3], 0.0f) << "far " << farPlane;
                    EXPECT_LE(std::fabs(clip[2]), clip[3]) << "far " << farPlane;
                    // The expected place on screen comes from the direction alone. The camera
                    // stands at the sky's centre, so there is no offset, and the scale cancels
                    // when x is divided by w.
                    EXPECT_NEAR(clip[0] / clip[3], (projection.Get(0, 0) * inCamera.x + projection.Get(0, 2) * inCamera.z) / -inCamera.z, 1e-5f)
                        << "far " << farPlane;
                    EXPECT_NEAR(clip[1] / clip[3], (projection.Get(1, 1) * inCamera.y + projection.Get(1, 2) * inCamera.z) / -inCamera.z, 1e-5f)
                        << "far " << farPlane;
                }
        // Half of the eight corners lie ahead. Without this count, a view that put them all behind
        // would skip every check and still pass.
        EXPECT_EQ(inView, 4);
    }
    DestroyCamera(camera);
}

// An object drawn before with an odd negative scale leaves the winding
// flipped: both sky kinds are drawn with their own, unflipped winding.
TEST_F(SkyboxTest, TheSkyDoesNotInheritTheWindingOfTheObjectDrawnBefore)
{
    Camera& camera = MakeDetachedCamera();
    for (int32_t passes : { 1, 6 })
    {
        Material& material = SkyMaterial(passes, FormatToString("Sky%d", passes).c_str());
        Matrix4x4f mirrored;
        mirrored.SetScale(Vector3f(-1, 1, 1));
        // The mirrored type makes the device flip its front face, as the assertion after it
        // confirms.
        m_Device.SetWorldMatrixAndType(mirrored, kDrawTransformMirrored, nullptr);
        ASSERT_TRUE(m_Device.flipped);
        // Set to true beforehand, so that a render without any draw cannot pass for an unflipped
        // one.
        m_Device.drawnFlipped = true;
        Render(material, camera);
        EXPECT_FALSE(m_Device.drawnFlipped) << passes << " passes";
    }
    DestroyCamera(camera);
}

TEST_F(SkyboxTest, TheSunLightsTheSkyExceptWhileAProbeRenders)
{
    Camera& camera = MakeDetachedCamera();
    GameObject& sunObject = MakeGameObject("Sun");
    struct Case
    {
        const char* name;
        bool sun;
        int32_t probeDepth;
        // While a probe renders the colour turns black but the direction stays the sun's; with no
        // sun the position becomes (0, 0, -1, 0) instead.
        Vector4f position, color;
    };
    const Case cases[] = {
        { "sun", true, 0, Vector4f(0, -1, 0, 0), Vector4f(2, 3, 4, 1) },
        { "sun while a probe renders", true, 1, Vector4f(0, -1, 0, 0), Vector4f(0, 0, 0, 0) },
        { "no sun", false, 0, Vector4f(0, 0, -1, 0), Vector4f(0, 0, 0, 0) },
    };
    for (const Case& c : cases)
    {
        // A plain game object will do as the sun, because the readSun hook does not look at it.
        s_Sun = c.sun ? &sunObject : nullptr;
        s_ProbeDepth = c.probeDepth;
        Render(SkyMaterial(1, c.name), camera);
        const Vector4f position = m_Device.Builtin(34), color = m_Device.Builtin(35);
        // Compared as lists of floats, so that a failure prints all four components.
        EXPECT_EQ(std::vector<float>({ position.x, position.y, position.z, position.w }),
                  std::vector<float>({ c.position.x, c.position.y, c.position.z, c.position.w }))
            << c.name;
        EXPECT_EQ(std::vector<float>({ color.x, color.y, color.z, color.w }), std::vector<float>({ c.color.x, c.color.y, c.color.z, c.color.w }))
            << c.name;
    }
    DestroyGameObjectTree(sunObject);
    DestroyCamera(camera);
}

TEST_F(SkyboxTest, TheSkyIsNotLitByTheVertexLightsOfTheLastObject)
{
    Camera& camera = MakeDetachedCamera();
    GlobalShaderState& global = *GetGlobalShaderState();
    ShaderKeywordSet& keywords = global.GetKeywords();
    // What a forward base pass with vertex lights leaves behind.
    BuiltinShaderParamValues& builtins = m_Device.GetTransformState().builtins;
    // None of these leftovers equals the value expected after the render, so an entry the sky does
    // not reset shows up.
    for (int32_t i = 0; i < 8; ++i)
    {
        builtins.vectors[kVectorLightColor0 + i] = Vector4f(1, 2, 3, 1);
        builtins.vectors[kVectorLightPosition0 + i] = Vector4f(5, 6, 7, 1);
    }
    builtins.vectors[kVectorVertexLightParams] = Vector4f(8, 0, 1, 0);
    // The keyword set is global and outlives a draw, so the sky has to turn these off itself.
    keywords.Enable(kKeywordPoint);
    keywords.Enable(kKeywordShadowsScreen);

    Render(SkyMaterial(1), camera);
    // Reset does not mean all zero: colours become (0, 0, 0, 0), but positions and the parameters
    // below become (0, 0, 1, 0).
    for (int32_t i = 0; i < 8; ++i)
    {
        const Vector4f color = m_Device.Builtin(kVectorLightColor0 + i), position = m_Device.Builtin(kVectorLightPosition0 + i);
        EXPECT_EQ(std::vector<float>({ color.x, color.y, color.z, color.w }), std::vector<float>({ 0, 0, 0, 0 })) << "light " << i;
        EXPECT_EQ(std::vector<float>({ position.x, position.y, position.z, position.w }), std::vector<float>({ 0, 0, 1, 0 })) << "light " << i;
    }
    const Vector4f params = m_Device.Builtin(kVectorVertexLightParams);
    EXPECT_EQ(std::vector<float>({ params.x, params.y, params.z, params.w }), std::vector<float>({ 0, 0, 1, 0 }));
    EXPECT_FALSE(keywords.IsEnabled(kKeywordPoint));
    EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsScreen));
    DestroyCamera(camera);
}

TEST_F(SkyboxTest, WithoutGeometryBuffersNothingIsDrawnAndThatIsSaidOnce)
{
    LogCapture log;
    // From here on CreateBuffer returns null, so neither the sphere for one pass nor the cube for
    // six can be built.
    m_Device.refuseBuffers = true;
    Camera& camera = MakeDetachedCamera();
    for (int32_t passes : { 1, 6 })
    {
        const std::vector<std::string> calls = Render(SkyMaterial(passes, FormatToString("Bare%d", passes).c_str()), camera);
        // If the number of "SetPass" entries equals the length of the list, nothing else is in it.
        // An empty list passes too, so the passes may or may not be applied.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetPass"), int64_t(calls.size())) << passes << ": no draw";
    }
    // Two renders ran into the missing buffers, one for each sky kind, and together they may log a
    // single message.
    EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                            [](const LogCapture::Entry& entry) { return entry.message == "The sky is not drawn: the device made no buffer for its geometry."; }),
              1);
    DestroyCamera(camera);
}

TEST_F(SkyboxTest, TheStoredFormIsTheBehaviourThenTheMaterialReference)
{
    Material& own = SkyMaterial(1, "Stored");
    Skybox* source = NewObject<Skybox>();
    source->SetMaterial(&own);
    TypeTree tree;
    BuildObjectTree(*source, tree);
    // Leading spaces show the nesting. The order matters as well as the names: the game object and
    // the enabled flag come first and the material reference last.
    EXPECT_EQ(DescribeTree(tree), (std::vector<std::string>{ "Base:Skybox", " m_GameObject:PPtr<GameObject>", "  m_FileID:int",
                                                             "  m_PathID:SInt64", " m_Enabled:UInt8", " m_CustomSkybox:PPtr<Material>",
                                                             "  m_FileID:int", "  m_PathID:SInt64" }));
    Skybox* read = NewObject<Skybox>();
    // Written and read through a second object, so the material found there must come from the
    // stored reference and not from the source.
    ASSERT_TRUE(ReadObject(WriteObject(*source), *read));
    EXPECT_EQ(read->GetMaterial(), &own);
    // Neither component was appended to a game object, so the test destroys them itself.
    Object::DestroyAndUnregister(source);
    Object::DestroyAndUnregister(read);
}
