// The managed Camera class against native cameras: receivers, the stored
// properties and their rules, layer cull distances, the camera list, command
// buffers, the culling parameters the managed pipeline culls with and the
// event system's camera rays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/PhysicsModuleInterface.h"
#include "core/utilities/RaycastInterface.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/ScriptableCullingParameters.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using namespace BindingTestTypes;

// The resolved pointer is cast to Function unchecked, so the signature written at each call must
// match the binding's native parameters and return type exactly.
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Camera", member);
}

// Gives each test a scene camera with its managed wrapper on a 64 x 48 screen. The camera manager
// and the graphics caps are global, so what a test changes there has to be undone in TearDown.
class CameraBindingsTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // A manager may already exist when the test starts. Remembering who created it keeps
        // TearDown from destroying one that belongs to somebody else.
        m_OwnsManager = GetCameraManagerPtr() == nullptr;
        if (m_OwnsManager)
            CreateCameraManager();
        m_Camera = &MakeSceneCamera();
        m_Managed = GetOrCreateScriptingWrapper(m_Camera);
    }
    void TearDown() override
    {
        // The camera goes before the manager, so that the manager still exists while the camera is
        // destroyed.
        DestroyCamera(*m_Camera);
        if (m_OwnsManager)
            DestroyCameraManager();
        GetGraphicsCaps() = m_SavedCaps;
        ScriptingTest::TearDown();
    }
    static Self Destroyed() { return DetachedManagedObject(); }
    static Arr Floats(int64_t count) { return rt::Array<float>::New(count).get(); }

    ScreenSizeScope m_Screen{64, 48};
    // Copied when the fixture is constructed, before SetUp or a test body can change the global
    // caps.
    GraphicsCaps m_SavedCaps = GetGraphicsCaps();
    Camera* m_Camera = nullptr;
    Self m_Managed = nullptr;
    bool m_OwnsManager = false;
};
} // namespace

TEST_F(CameraBindingsTest, InstanceMembersRaiseTheBareNullReferenceAndEditorMasksAnswerZeroRegardless)
{
    // Many of these calls pass null for their other arguments as well. The expected
    // NullReferenceException therefore also shows that the receiver is checked before the
    // arguments.
    const std::pair<const char*, std::function<void(Self)>> members[] = {
        {"get_fieldOfView", [](Self s) { Call<float (*)(Self)>("get_fieldOfView")(s); }},
        {"set_depth", [](Self s) { Call<void (*)(Self, float)>("set_depth")(s, 2); }},
        {"get_projectionMatrix_Injected",
         [](Self s) {
             Matrix4x4f m;
             Call<void (*)(Self, Matrix4x4f*)>("get_projectionMatrix_Injected")(s, &m);
         }},
        {"SetLayerCullDistances with a null array", [](Self s) { Call<void (*)(Self, Arr)>("SetLayerCullDistances")(s, nullptr); }},
        {"AddCommandBufferImpl with a null buffer", [](Self s) { Call<void (*)(Self, int32_t, Self)>("AddCommandBufferImpl")(s, 0, nullptr); }},
        {"get_skyboxMaterial", [](Self s) { Call<Self (*)(Self)>("get_skyboxMaterial")(s); }},
        {"set_useJitteredProjectionMatrixForTransparentRendering",
         [](Self s) { Call<void (*)(Self, bool)>("set_useJitteredProjectionMatrixForTransparentRendering")(s, false); }},
        {"SetTargetBuffersMRTImpl_Injected with a null array",
         [](Self s) {
             const ScriptingRenderBuffer depth;
             Call<void (*)(Self, Arr, const ScriptingRenderBuffer*)>("SetTargetBuffersMRTImpl_Injected")(s, nullptr, &depth);
         }},
        {"WorldToScreenPoint_Injected",
         [](Self s) {
             const Vector3f p;
             Vector3f out;
             Call<void (*)(Self, const Vector3f*, int32_t, Vector3f*)>("WorldToScreenPoint_Injected")(s, &p, 2, &out);
         }},
        {"CalculateFrustumCornersInternal_Injected",
         [](Self s) {
             const Rectf viewport{0, 0, 1, 1};
             Call<void (*)(Self, const Rectf*, float, int32_t, Arr)>("CalculateFrustumCornersInternal_Injected")(s, &viewport, 1, 2, nullptr);
         }},
        {"Render", [](Self s) { Call<void (*)(Self)>("Render")(s); }},
        {"get_stereoActiveEye", [](Self s) { Call<int32_t (*)(Self)>("get_stereoActiveEye")(s); }},
        {"GetLocalSpaceAim_Injected",
         [](Self s) {
             Vector3f out;
             Call<void (*)(Self, Vector3f*)>("GetLocalSpaceAim_Injected")(s, &out);
         }},
        {"RenderWithShader", [](Self s) { Call<void (*)(Self, Self, Str)>("RenderWithShader")(s, nullptr, nullptr); }},
        {"RenderToCubemapImpl", [](Self s) { Call<bool (*)(Self, Self, int32_t)>("RenderToCubemapImpl")(s, nullptr, 63); }},
        {"GetCullingParameters_Internal",
         [](Self s) {
             ScriptableCullingParameters parameters{};
             Call<bool (*)(Self, bool, ScriptableCullingParameters*, int32_t)>("GetCullingParameters_Internal")(s, false, &parameters,
                                                                                                               int32_t(sizeof(parameters)));
         }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        // Null and a wrapper without a native object have to be reported alike.
        for (Self missing : {Self(nullptr), Destroyed()})
        {
            const RaisedException raised = CatchManaged([&] { call(missing); });
            EXPECT_EQ(raised.className, "NullReferenceException") << name;
            EXPECT_EQ(raised.message, "") << name;
        }
    }
    // These members differ from the table above: without a camera the getters answer 0 and the
    // setter does nothing, and none of them raises an exception.
    EXPECT_EQ(Call<uint64_t (*)(Self)>("get_sceneCullingMask")(Destroyed()), 0u);
    EXPECT_EQ(Call<uint64_t (*)(Self)>("get_overrideSceneCullingMask")(nullptr), 0u);
    EXPECT_EQ(Call<int32_t (*)(Self)>("GetFilterMode")(Destroyed()), 0);
    Call<void (*)(Self, uint64_t)>("set_overrideSceneCullingMask")(nullptr, 5);
}

TEST_F(CameraBindingsTest, TransparencySortAxisIsNormalisedAndTinyAxesBecomeForward)
{
    struct Case
    {
        Vector3f axis;
        Vector3f stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each part of a unit vector that lies halfway between two axes, about 0.7071.
    const float half = std::sqrt(0.5f);
    // Huge parts square past the float range and infinite ones divide to NaN: the axis keeps their direction.
    const Case cases[] = {{{0, 0, 0}, {0, 0, 1}},          {{0.000001f, 0, 0}, {0, 0, 1}},        {{0, 3, 4}, {0, 0.6f, 0.8f}},
                          {{-2, 0, 0}, {-1, 0, 0}},        {{3e30f, 0, -4e30f}, {0.6f, 0, -0.8f}}, {{inf, 0, 0}, {1, 0, 0}},
                          {{-inf, inf, 5}, {-half, half, 0}}, {{nan, 0, 1}, {0, 0, 1}}};
    for (const Case& c : cases)
    {
        Call<void (*)(Self, const Vector3f*)>("set_transparencySortAxis_Injected")(m_Managed, &c.axis);
        Vector3f read;
        Call<void (*)(Self, Vector3f*)>("get_transparencySortAxis_Injected")(m_Managed, &read);
        EXPECT_NEAR(read.x, c.stored.x, 1e-6f);
        EXPECT_NEAR(read.y, c.stored.y, 1e-6f);
        EXPECT_NEAR(read.z, c.stored.z, 1e-6f);
    }
    // Setting an axis has switched the camera from the shared graphics settings to its own sort
    // settings.
    EXPECT_FALSE(m_Camera->GetParameters().m_UseGraphicsSettingsTransparencySort);
    Call<void (*)(Self, int32_t)>("set_transparencySortMode")(m_Managed, 2);
    // The reset changes which settings are in force and does not erase the stored mode, so the
    // getter still answers 2 afterwards.
    Call<void (*)(Self)>("ResetTransparencySortSettings")(m_Managed);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_transparencySortMode")(m_Managed), 2) << "mode stays readable";
    EXPECT_TRUE(m_Camera->GetParameters().m_UseGraphicsSettingsTransparencySort) << "the defaults are in force again";
}

TEST_F(CameraBindingsTest, DynamicResolutionNeedsTheDevicesSupport)
{
    // The option is set once, before the support changes. The getter combines the stored wish with
    // the device's support at the time of the call, so the answer follows the caps without another
    // set.
    Call<void (*)(Self, bool)>("set_allowDynamicResolution")(m_Managed, true);
    const bool savedSupport = GetGraphicsCaps().hasDynamicResolution;
    for (const bool supported : {false, true})
    {
        GetGraphicsCaps().hasDynamicResolution = supported;
        EXPECT_EQ(Call<bool (*)(Self)>("get_allowDynamicResolution")(m_Managed), supported);
    }
    GetGraphicsCaps().hasDynamicResolution = savedSupport;
}

TEST_F(CameraBindingsTest, PixelSizesAreThoseOfTheRoundedRectangleTheCameraRendersInto)
{
    // A 101 x 51 target split at fractions: the edges fall inside pixels and the
    // sizes come from the rounded edges, not from the fractional width.
    struct Case
    {
        const char* name;
        Rectf viewport;
        int32_t width, height;
    };
    // For the left half the edge at 50.5 rounds to 51, so the left part is 51 wide and the right
    // part takes the other 50: the halves neither overlap nor leave a gap. For the inside case the
    // x edges 30.3 and 80.8 round to 30 and 81, which gives 51, and the y edges 15.3 and 40.8
    // round to 15 and 41, which gives 26.
    const Case cases[] = {
        {"whole", {0, 0, 1, 1}, 101, 51},
        {"left half", {0, 0, 0.5f, 1}, 51, 51},
        {"right half", {0.5f, 0, 0.5f, 1}, 50, 51},
        {"lower half", {0, 0, 1, 0.5f}, 101, 26},
        {"inside", {0.3f, 0.3f, 0.5f, 0.5f}, 51, 26},
    };
    ScreenSizeScope screen{101, 51};
    auto* texture = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    // A width and height are enough for these sizes; the texture's surfaces are not created here.
    texture->SetWidth(101);
    texture->SetHeight(51);
    // Screen and texture have the same size, so both passes share one table. Null selects the
    // screen.
    for (RenderTexture* target : {static_cast<RenderTexture*>(nullptr), texture})
    {
        m_Camera->SetTargetTexture(target);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (target != nullptr ? ", texture" : ", screen"));
            m_Camera->SetNormalizedViewportRect(c.viewport);
            EXPECT_EQ(Call<int32_t (*)(Self)>("get_pixelWidth")(m_Managed), c.width);
            EXPECT_EQ(Call<int32_t (*)(Self)>("get_pixelHeight")(m_Managed), c.height);
            // No scale is in force in this test, so the scaled sizes equal the plain ones.
            EXPECT_EQ(Call<int32_t (*)(Self)>("get_scaledPixelWidth")(m_Managed), c.width);
            EXPECT_EQ(Call<int32_t (*)(Self)>("get_scaledPixelHeight")(m_Managed), c.height);
        }
    }
    // The camera lets go of the texture before it is destroyed, so it is not left with a pointer
    // to a deleted target.
    m_Camera->SetTargetTexture(nullptr);
    Object::DestroyAndUnregister(texture);
}

TEST_F(CameraBindingsTest, ScaledPixelSizesFollowTheDynamicResolutionFactorOnTheScreenAndOnScalingTextures)
{
    // At half scale on a 1001 x 101 target; a texture that does not follow the
    // scale keeps its unscaled sizes.
    struct Case
    {
        const char* name;
        Rectf viewport;
        int32_t width, height;
    };
    // The sizes agree with halving the already rounded pixel size and rounding again. The left
    // half is 500.5, rounded to 501, and half of that is 250.5, which gives 251. Scaling the exact
    // fraction instead, 1001 x 0.25 = 250.25, would round to 250. The lower half goes the same
    // way: 50.5 to 51, then 25.5 to 26.
    const Case cases[] = {
        {"whole", {0, 0, 1, 1}, 501, 51},
        {"left half", {0, 0, 0.5f, 1}, 251, 51},
        {"lower half", {0, 0, 1, 0.5f}, 501, 26},
    };
    ScreenSizeScope screen{1001, 101};
    const bool savedSupport = GetGraphicsCaps().hasDynamicResolution;
    GetGraphicsCaps().hasDynamicResolution = true;
    // The scale factor is held by a global manager, which the fixture does not restore, so the
    // test itself has to set it back to 1.
    GetScalableBufferManager().ResizeBuffers(0.5f, 0.5f);
    auto* texture = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    texture->SetWidth(1001);
    texture->SetHeight(101);
    const auto width = Call<int32_t (*)(Self)>("get_scaledPixelWidth");
    const auto height = Call<int32_t (*)(Self)>("get_scaledPixelHeight");
    struct Target
    {
        const char* name;
        RenderTexture* texture;
        bool scaled;
    };
    // The same texture appears twice, once following the scale and once not, so only that flag can
    // explain the different sizes.
    for (const Target& target : {Target{"screen", nullptr, true}, Target{"scaling texture", texture, true}, Target{"fixed texture", texture, false}})
    {
        m_Camera->SetTargetTexture(target.texture);
        // The flag changes after the texture has become the target, so the camera has to read it
        // at the time of the query.
        texture->SetUseDynamicScale(target.scaled);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + target.name);
            m_Camera->SetNormalizedViewportRect(c.viewport);
            // A target that does not scale is compared with the unscaled getter instead of a
            // second table.
            EXPECT_EQ(width(m_Managed), target.scaled ? c.width : Call<int32_t (*)(Self)>("get_pixelWidth")(m_Managed));
            EXPECT_EQ(height(m_Managed), target.scaled ? c.height : Call<int32_t (*)(Self)>("get_pixelHeight")(m_Managed));
        }
    }
    m_Camera->SetTargetTexture(nullptr);
    Object::DestroyAndUnregister(texture);
    GetScalableBufferManager().ResizeBuffers(1.0f, 1.0f);
    GetGraphicsCaps().hasDynamicResolution = savedSupport;
}

TEST_F(CameraBindingsTest, LayerCullDistancesTakeExactlyThirtyTwoAndComeBackAsANewArray)
{
    const auto set = Call<void (*)(Self, Arr)>("SetLayerCullDistances");
    EXPECT_EQ(CatchManaged([&] { set(m_Managed, nullptr); }).paramName, "d");
    EXPECT_EQ(CatchManaged([&] { set(m_Managed, Floats(31)); }).message, "Array 'd' holds 31 elements, but 32 are needed.");
    // A dead receiver and a short array come together here, and the receiver is the one reported.
    EXPECT_EQ(CatchManaged([&] { set(Destroyed(), Floats(31)); }).className, "NullReferenceException") << "the receiver first";
    // 32 bytes hold no 32 distances: they would be read past the array's end.
    EXPECT_EQ(CatchManaged([&] { set(m_Managed, rt::Array<uint8_t>::New(32).get()); }).message,
              "Array 'd' holds elements of 1 bytes, but elements of 4 bytes are needed.");

    // Longer arrays are accepted as well: of the 40 values the first 32 are used, so the last
    // layer, 31, gets 31.
    Arr distances = Floats(40);
    auto* elements = static_cast<float*>(ScriptingArrayElementPtr(distances, sizeof(float), 0));
    for (int i = 0; i < 40; ++i)
        elements[i] = float(i);
    set(m_Managed, distances);
    EXPECT_EQ(m_Camera->GetParameters().m_LayerCullDistances[31], 31.0f);

    Arr read = Call<Arr (*)(Self)>("GetLayerCullDistances")(m_Managed);
    ASSERT_EQ(ScriptingArrayLength(read), 32u);
    // Writing to the returned array must not reach the camera, whose own value for layer 5 stays
    // 5.
    static_cast<float*>(ScriptingArrayElementPtr(read, sizeof(float), 0))[5] = -1;
    EXPECT_EQ(m_Camera->GetParameters().m_LayerCullDistances[5], 5.0f) << "a copy";
}

TEST_F(CameraBindingsTest, ConversionsReachTheCameraAndFrustumCornersNeedFourPoints)
{
    // At 90 degrees the half height of the view equals the depth, since tan(45) is 1. This makes
    // the corner values below easy to predict.
    m_Camera->SetFieldOfView(90.0f);
    const Vector3f world(0, 0, 5);
    Vector3f screen, viewport, back;
    // The eye argument 2 is the mono eye, the same number that get_stereoActiveEye answers for a
    // mono camera.
    Call<void (*)(Self, const Vector3f*, int32_t, Vector3f*)>("WorldToScreenPoint_Injected")(m_Managed, &world, 2, &screen);
    EXPECT_EQ(screen, m_Camera->WorldToScreenPoint(world));
    Call<void (*)(Self, const Vector3f*, Vector3f*)>("ScreenToViewportPoint_Injected")(m_Managed, &screen, &viewport);
    // Completes the way from world to screen to viewport and back to world. The depth travels
    // along in z, so the point has to return at z = 5.
    Call<void (*)(Self, const Vector3f*, int32_t, Vector3f*)>("ViewportToWorldPoint_Injected")(m_Managed, &viewport, 2, &back);
    EXPECT_NEAR(back.z, 5.0f, 1e-4f);
    const Vector2f middle(0.5f, 0.5f);
    CameraRay ray;
    Call<void (*)(Self, const Vector2f*, int32_t, CameraRay*)>("ViewportPointToRay_Injected")(m_Managed, &middle, 2, &ray);
    // The middle of the viewport looks straight ahead.
    EXPECT_NEAR(ray.direction.z, 1.0f, 1e-5f);

    const auto corners = Call<void (*)(Self, const Rectf*, float, int32_t, Arr)>("CalculateFrustumCornersInternal_Injected");
    const Rectf full{0, 0, 1, 1};
    auto three = rt::Array<ZerozaEngine::Vector3>::New(3);
    EXPECT_EQ(CatchManaged([&] { corners(m_Managed, &full, 2, 2, three.get()); }).message,
              "Array 'outCorners' holds 3 elements, but 4 are needed.");
    // The length is checked before the first corner is written, so a refused array stays as it
    // was.
    EXPECT_EQ(three[2].z, 0.0f) << "nothing written";
    // Floats would be written past the array's end.
    Arr floats = Floats(4);
    EXPECT_EQ(CatchManaged([&] { corners(m_Managed, &full, 2, 2, floats); }).message,
              "Array 'outCorners' holds elements of 4 bytes, but elements of 12 bytes are needed.");
    auto four = rt::Array<ZerozaEngine::Vector3>::New(4);
    corners(m_Managed, &full, 2, 2, four.get());
    // The corners are in a space where the camera looks along negative z: depth 2 comes back as z
    // = -2, although world points in front of this camera have positive z.
    EXPECT_NEAR(four[2].y, 2.0f, 1e-4f) << "half height 2 at depth 2";
    EXPECT_NEAR(four[2].z, -2.0f, 1e-4f);

    // The angle is 2 atan(24 / (2 x 50)) = 2 atan(0.24), about 26.99 degrees.
    EXPECT_NEAR(Call<float (*)(float, float)>("FocalLengthToFieldOfView")(50, 24), 26.9915f, 1e-3f);
    // An aspect of 0 answers 0 instead of dividing by it.
    EXPECT_EQ(Call<float (*)(float, float)>("HorizontalToVerticalFieldOfView")(90, 0), 0.0f);
    Matrix4x4f physical;
    const Vector2f sensor(36, 24), shift(0.25f, 0);
    Call<void (*)(Matrix4x4f*, float, const Vector2f*, const Vector2f*, float, float, float, int32_t)>(
        "CalculateProjectionMatrixFromPhysicalPropertiesInternal_Injected")(&physical, 50, &sensor, &shift, 0.3f, 1000, 1.5f, 1);
    // Clip space is 2 units wide, so a shift of 0.25 of the sensor width appears in the matrix as
    // 0.5.
    EXPECT_EQ(physical.Get(0, 2), 0.5f) << "the shift";
}

TEST_F(CameraBindingsTest, CubemapRendersTakeMissingTexturesAsNoneAndTheCameraRefusesThem)
{
    const auto toCubemap = Call<bool (*)(Self, Self, int32_t)>("RenderToCubemapImpl");
    const auto toCubemapEye = Call<bool (*)(Self, Self, int32_t, int32_t)>("RenderToCubemapEyeImpl");
    LogCapture log;
    // A null cubemap and one whose native object is gone both reach the camera as none. It logs
    // the same message for each and returns false, and no managed exception is raised.
    EXPECT_FALSE(toCubemap(m_Managed, nullptr, 63));
    EXPECT_FALSE(toCubemap(m_Managed, Destroyed(), 63));
    EXPECT_EQ(log.Count("Cubemap must not be null"), 2);
    // The eye variant refuses with a message of its own, so the count of the first message stays
    // at 2 and the log grows to 3 entries.
    EXPECT_FALSE(toCubemapEye(m_Managed, Destroyed(), 63, 0));
    ASSERT_EQ(log.entries().size(), 3u);
    // Tests for a prefix only, since the camera's name follows it.
    EXPECT_EQ(log.entries().back().message.rfind("A valid cubemap texture or render texture must be provided for camera with name", 0), 0u);
}

TEST_F(CameraBindingsTest, ReplacementShadersAndCopiesTakeMissingObjectsAsNone)
{
    const auto setReplacement = Call<void (*)(Self, Self, Str)>("SetReplacementShader");
    // A shader without a native object is stored as none, and a null tag string as the empty tag.
    setReplacement(m_Managed, Destroyed(), nullptr);
    EXPECT_EQ(m_Camera->GetReplacementShader(), nullptr);
    EXPECT_EQ(m_Camera->GetReplacementTag(), "");
    // The tag is kept even though there is no shader to go with it.
    setReplacement(m_Managed, nullptr, ScriptingStringNew("RenderType"));
    EXPECT_EQ(m_Camera->GetReplacementTag(), "RenderType");
    Call<void (*)(Self)>("ResetReplacementShader")(m_Managed);
    EXPECT_EQ(m_Camera->GetReplacementTag(), "");
    EXPECT_EQ(CatchManaged([&] { setReplacement(nullptr, nullptr, nullptr); }).className, "NullReferenceException");

    const auto copyFrom = Call<void (*)(Self, Self)>("CopyFrom");
    LogCapture log;
    // A source that is gone is logged and raises nothing, unlike a missing receiver.
    copyFrom(m_Managed, Destroyed());
    EXPECT_TRUE(log.Contains("Camera to copy from must not be null"));
    Camera& source = MakeSceneCamera(Vector3f(7, 8, 9));
    // A depth of -3 marks the source, so finding it in the other camera shows that the copy took
    // place.
    source.SetDepth(-3.0f);
    copyFrom(m_Managed, GetOrCreateScriptingWrapper(&source));
    EXPECT_EQ(m_Camera->GetDepth(), -3.0f);
    DestroyCamera(source);

    // Starts at -1 so that the expected 0 can only come from the getter.
    int32_t scene = -1;
    const int32_t unknown = 12345;
    Call<void (*)(Self, const int32_t*)>("set_scene_Injected")(m_Managed, &unknown);
    Call<void (*)(Self, int32_t*)>("get_scene_Injected")(m_Managed, &scene);
    EXPECT_EQ(scene, 0) << "a handle of no open scene is none";
}

TEST_F(CameraBindingsTest, AllCamerasFillTheManagedArrayWhenItIsLongEnough)
{
    // Brings the camera list up to date first, so that the count and the later fill refer to the
    // same cameras.
    GetCameraManagerPtr()->ApplyPendingChanges();
    const int32_t count = Call<int32_t (*)()>("GetAllCamerasCount")();
    ASSERT_GE(count, 1);
    const auto all = Call<int32_t (*)(Arr)>("GetAllCamerasImpl");
    EXPECT_EQ(CatchManaged([&] { all(nullptr); }).paramName, "cam");
    // One element too few is refused with an exception; the array is not filled in part.
    auto shortArray = rt::Array<System::Object*>::New(count - 1);
    EXPECT_EQ(CatchManaged([&] { all(shortArray.get()); }).className, "ArgumentException");
    auto cameras = rt::Array<System::Object*>::New(count);
    EXPECT_EQ(all(cameras.get()), count);
    bool found = false;
    // Compares references: the list has to hand out the wrapper the camera already has, not a
    // second one for the same camera.
    for (int32_t i = 0; i < count; ++i)
        found = found || cameras[i] == m_Managed;
    EXPECT_TRUE(found);
}

// The cameras are written as references: an array of numbers of the camera
// count is no array of cameras, and would be written past its end.
TEST_F(CameraBindingsTest, AllCamerasAreNotWrittenIntoAnArrayOfValues)
{
    GetCameraManagerPtr()->ApplyPendingChanges();
    const int32_t count = Call<int32_t (*)()>("GetAllCamerasCount")();
    ASSERT_GE(count, 1);
    // The array has the right length, so only its element type can be the reason for refusing it.
    // The values 100 + i would reveal any element that was overwritten.
    auto ints = rt::Array<int32_t>::New(count);
    for (int32_t i = 0; i < count; ++i)
        ints[i] = 100 + i;
    const RaisedException raised = CatchManaged([&] { Call<int32_t (*)(Arr)>("GetAllCamerasImpl")(ints.get()); });
    EXPECT_EQ(raised.className, "ArgumentException");
    EXPECT_EQ(raised.message, "Array 'cam' does not hold objects.");
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(ints[i], 100 + i);
}

TEST_F(CameraBindingsTest, CommandBuffersOfACameraNeedALiveBuffer)
{
    // A managed object with no native buffer behind it plays the part of a disposed command
    // buffer.
    Self disposed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    // The receiver is alive here, so the exception has to name the buffer argument.
    for (const char* member : {"AddCommandBufferImpl", "RemoveCommandBufferImpl"})
        EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, int32_t, Self)>(member)(m_Managed, 0, disposed); }).paramName, "buffer") << member;
    EXPECT_EQ(CatchManaged([&] { Call<void (*)(Self, int32_t, Self, int32_t)>("AddCommandBufferAsyncImpl")(m_Managed, 0, nullptr, 1); }).paramName,
              "buffer");

    const auto initBuffer = InternalCall<intptr_t (*)()>("ZerozaEngine.Rendering.CommandBuffer::InitBuffer");
    Self buffer = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    // InitBuffer returns the native buffer as an integer. Storing it as the wrapper's cached
    // pointer makes this plain object usable as a managed command buffer.
    SetCachedPtrOnScriptingWrapper(buffer, reinterpret_cast<void*>(initBuffer()));
    Call<void (*)(Self, int32_t, Self)>("AddCommandBufferImpl")(m_Managed, 3, buffer);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_commandBufferCount")(m_Managed), 1);
    // Releasing gives up the script's reference. The buffer lives on through the reference the
    // camera took when it was attached, and RemoveAllCommandBuffers gives that one up.
    InternalCall<void (*)(Self)>("ZerozaEngine.Rendering.CommandBuffer::ReleaseBuffer")(buffer);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_commandBufferCount")(m_Managed), 1) << "the camera holds its own reference";
    Call<void (*)(Self)>("RemoveAllCommandBuffers")(m_Managed);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_commandBufferCount")(m_Managed), 0);
}

TEST_F(CameraBindingsTest, CullingParametersComeFromTheLiveCamera)
{
    m_Camera->GetParametersForUpdate().m_CullingMask = 0x5;
    ScriptableCullingParameters parameters{};
    // A marker value: the call fills in what the camera decides and must leave this field alone
    // instead of clearing the whole struct first.
    parameters.leadingWord = 41;
    ASSERT_TRUE(Call<bool (*)(Self, bool, ScriptableCullingParameters*, int32_t)>("GetCullingParameters_Internal")(m_Managed, false, &parameters, 0));
    EXPECT_EQ(parameters.cullingMask, 0x5u);
    // The six planes of the view frustum.
    EXPECT_EQ(parameters.cullingPlaneCount, 6);
    EXPECT_EQ(parameters.leadingWord, 41) << "what the camera does not decide is kept";
}

TEST_F(CameraBindingsTest, TheCurrentCameraIsClearedByANullSetupAndReadBackAsNull)
{
    const auto setupCurrent = Call<void (*)(Self)>("SetupCurrent");
    setupCurrent(m_Managed);
    EXPECT_EQ(Call<Self (*)()>("get_current")(), m_Managed);
    // SetupCurrent accepts a null receiver, unlike the instance members that raise for it: null
    // means that no camera is current. An empty class name says that nothing was raised.
    EXPECT_EQ(CatchManaged([&] { setupCurrent(nullptr); }).className, "");
    EXPECT_EQ(Call<Self (*)()>("get_current")(), nullptr);
}

TEST_F(CameraBindingsTest, PhysicalPropertiesAndStoredOptionsReadBackAsSet)
{
    Call<void (*)(Self, bool)>("set_usePhysicalProperties")(m_Managed, true);
    EXPECT_TRUE(Call<bool (*)(Self)>("get_usePhysicalProperties")(m_Managed));
    // Mode 2 is what the camera reports while physical properties are in use.
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_projectionMatrixMode")(m_Managed), 2);
    Call<void (*)(Self, float)>("set_focalLength")(m_Managed, 35);
    EXPECT_EQ(Call<float (*)(Self)>("get_focalLength")(m_Managed), 35.0f);
    const Vector2f sensor(24, 16);
    Call<void (*)(Self, const Vector2f*)>("set_sensorSize_Injected")(m_Managed, &sensor);
    Vector2f read;
    Call<void (*)(Self, Vector2f*)>("get_sensorSize_Injected")(m_Managed, &read);
    EXPECT_EQ(read.y, 16.0f);
    Call<void (*)(Self, bool)>("set_layerCullSpherical")(m_Managed, true);
    EXPECT_TRUE(Call<bool (*)(Self)>("get_layerCullSpherical")(m_Managed));
    Call<void (*)(Self, float)>("set_stereoConvergence")(m_Managed, 3);
    EXPECT_EQ(Call<float (*)(Self)>("get_stereoConvergence")(m_Managed), 3.0f);
}

TEST_F(CameraBindingsTest, LocalSpaceAimFollowsThePhysicalLensShiftAndIsForwardOtherwise)
{
    // Sensor 36 x 24 at aspect 1.5 fits the gate exactly: a vertical field of
    // view of 2 atan(12 / 50), so 2 tan(fov / 2) is 0.48.
    struct Case
    {
        bool physical;
        Vector2f shift;
        Vector3f aim;
    };
    // The height factor is 0.48 and the width factor 0.48 x 1.5 = 0.72. A shift of (0.1, 0.2)
    // therefore aims at (0.072, 0.096), and -0.5 on x at -0.36. Without physical properties the
    // same shift has no effect. The aim is not normalised, so z stays 1.
    const Case cases[] = {
        {false, {0.1f, 0.2f}, {0, 0, 1}},
        {true, {0, 0}, {0, 0, 1}},
        {true, {0.1f, 0.2f}, {0.072f, 0.096f, 1}},
        {true, {-0.5f, 0}, {-0.36f, 0, 1}},
    };
    const auto aim = Call<void (*)(Self, Vector3f*)>("GetLocalSpaceAim_Injected");
    for (const Case& c : cases)
    {
        const Vector2f sensor(36, 24);
        // The camera is shared by the cases, so each one sets the full group of properties instead
        // of relying on what the previous case left.
        Call<void (*)(Self, bool)>("set_usePhysicalProperties")(m_Managed, c.physical);
        Call<void (*)(Self, float)>("set_aspect")(m_Managed, 1.5f);
        Call<void (*)(Self, const Vector2f*)>("set_sensorSize_Injected")(m_Managed, &sensor);
        Call<void (*)(Self, float)>("set_focalLength")(m_Managed, 50);
        Call<void (*)(Self, const Vector2f*)>("set_lensShift_Injected")(m_Managed, &c.shift);
        Call<void (*)(Self, int32_t)>("set_gateFit")(m_Managed, 1);
        // Filled with 9 so that a part the call failed to write could not pass for a 0 or a 1.
        Vector3f read(9, 9, 9);
        aim(m_Managed, &read);
        EXPECT_NEAR(read.x, c.aim.x, 1e-4f) << c.physical << " " << c.shift.x;
        EXPECT_NEAR(read.y, c.aim.y, 1e-4f) << c.physical << " " << c.shift.y;
        EXPECT_EQ(read.z, 1.0f);
    }
}

TEST_F(CameraBindingsTest, AMonoCameraReadsTheMonoEyeWhateverTheDeviceDraws)
{
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_stereoActiveEye")(m_Managed), 2) << "no device";
    RenderTargetDevice device;
    CurrentGfxDeviceScope current{device};
    // The device now draws eye 1, but the camera is not stereo and so keeps answering 2.
    device.SetStereoActiveEye(1);
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_stereoActiveEye")(m_Managed), 2);
}

TEST_F(CameraBindingsTest, TargetBuffersComeFromTheManagedRenderBuffersAndAnEmptySetIsRefusedByCount)
{
    // A default ScriptingRenderBuffer names the screen's buffer, so it is valid for both colour
    // and depth.
    const ScriptingRenderBuffer screen;
    Call<void (*)(Self, const ScriptingRenderBuffer*, const ScriptingRenderBuffer*)>("SetTargetBuffersImpl_Injected")(m_Managed, &screen, &screen);
    EXPECT_TRUE(m_Camera->HasExplicitTargetBuffers());
    EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 1);

    const auto mrt = Call<void (*)(Self, Arr, const ScriptingRenderBuffer*)>("SetTargetBuffersMRTImpl_Injected");
    // The three elements keep their default values, which name the screen as well; the count is
    // what matters here.
    auto three = rt::Array<ZerozaEngine::RenderBuffer>::New(3);
    mrt(m_Managed, three.get(), &screen);
    EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 3) << "every element of the managed array";
    // Null, an empty array and nine buffers are refused for their count. That is logged and not
    // raised, and the three buffers set before remain.
    for (Arr refused : {Arr(nullptr), Arr(rt::Array<ZerozaEngine::RenderBuffer>::New(0).get()), Arr(rt::Array<ZerozaEngine::RenderBuffer>::New(9).get())})
    {
        LogCapture log;
        EXPECT_EQ(CatchManaged([&] { mrt(m_Managed, refused, &screen); }).className, "");
        EXPECT_TRUE(log.Contains("Invalid color buffer count for SetTargetBuffers"));
        EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 3) << "the camera keeps its buffers";
    }
    // Read in place, floats would be taken for buffers past the array's end, and
    // vectors of a buffer's size for the screen's buffers with surfaces made of floats.
    auto vectors = rt::Array<ZerozaEngine::Vector4>::New(2);
    for (int64_t i = 0; i < 2; ++i)
        vectors[i] = {0, 0, 1, 1};
    for (Arr other : {Arr(rt::Array<float>::New(3).get()), Arr(vectors.get())})
    {
        // A wrong element type raises an ArgumentException, whereas a wrong count is only logged.
        const RaisedException raised = CatchManaged([&] { mrt(m_Managed, other, &screen); });
        EXPECT_EQ(raised.className, "ArgumentException");
        EXPECT_NE(raised.message.find("'colorBuffer'"), std::string::npos) << raised.message;
        EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 3) << "the camera keeps its buffers";
    }
}

TEST_F(CameraBindingsTest, TargetBuffersTakenBeforeTheirTextureWasReleasedOrRecreatedAreRefused)
{
    // A managed RenderBuffer keeps the surface its texture had when it was
    // taken; releasing, recreating or destroying the texture frees that surface.
    RenderTargetDevice device;
    CurrentGfxDeviceScope current{device};
    // Overwrites the global caps for the render texture's sake; the fixture's TearDown puts the
    // saved ones back.
    FillLavapipeCaps(GetGraphicsCaps());
    const auto set = Call<void (*)(Self, const ScriptingRenderBuffer*, const ScriptingRenderBuffer*)>("SetTargetBuffersImpl_Injected");
    auto newTexture = [] {
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(64);
        texture->SetHeight(48);
        texture->Create();
        return texture;
    };
    // A buffer is identified by the texture's instance id, its creation count and the surface
    // pointer. The creation count tells two creations apart even when the new surface has the
    // address of the old one.
    auto colorOf = [](RenderTexture* t) { return ScriptingRenderBuffer{t->GetInstanceID(), t->GetCreationCount(), t->GetColorSurface()}; };
    auto depthOf = [](RenderTexture* t) { return ScriptingRenderBuffer{t->GetInstanceID(), t->GetCreationCount(), t->GetDepthSurface()}; };

    enum Change { kReleased, kRecreated, kDestroyed };
    // Recycled: the new surfaces get the freed records' addresses, as an allocator may hand them out.
    struct Case
    {
        const char* what;
        Change change;
        bool staleColor, staleDepth;
        bool recycled;
    };
    // Where only one buffer is stale the other is valid, so the colour and the depth check are
    // each tested alone. The recycled rows repeat this with equal addresses, which a comparison of
    // pointers would accept. A destroyed row has to mark both buffers stale, because there is no
    // texture left to take a new one from.
    const Case cases[] = {
        {"released", kReleased, true, true, false},
        {"recreated, stale colour", kRecreated, true, false, false},
        {"recreated, stale depth", kRecreated, false, true, false},
        {"recreated at the old addresses, stale colour", kRecreated, true, false, true},
        {"recreated at the old addresses, stale depth", kRecreated, false, true, true},
        {"destroyed", kDestroyed, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set before the texture is created, so that it holds for both creations in this case.
        device.recycleSurfaces = c.recycled;
        RenderTexture* texture = newTexture();
        // Both buffers are taken while the texture is in its first creation, before the change
        // that may make them stale.
        ScriptingRenderBuffer color = colorOf(texture), depth = depthOf(texture);
        if (c.change == kDestroyed)
        {
            Object::DestroyAndUnregister(texture);
            texture = nullptr;
        }
        else
        {
            texture->Release();
            if (c.change == kRecreated)
                texture->Create();
        }
        // A buffer that is not meant to be stale is taken again after the change, so it carries
        // the current creation count and surface.
        if (!c.staleColor)
            color = colorOf(texture);
        if (!c.staleDepth)
            depth = depthOf(texture);
        LogCapture log;
        set(m_Managed, &color, &depth);
        EXPECT_TRUE(log.Contains("Camera.SetTargetBuffers can only accept RenderBuffers taken from a RenderTexture since it was last created."));
        // One stale buffer is enough to refuse the pair: the valid one must not be set alone.
        EXPECT_FALSE(m_Camera->HasExplicitTargetBuffers());
        EXPECT_EQ(m_Camera->GetTargetColorBuffer(), nullptr);
        if (texture != nullptr)
            Object::DestroyAndUnregister(texture);
    }

    // Buffers taken again from the recreated texture are its own.
    device.recycleSurfaces = false;
    // Goes through the same release and recreation as the refused cases, so the accepted result
    // depends only on when the buffers were taken.
    RenderTexture* texture = newTexture();
    texture->Release();
    texture->Create();
    const ScriptingRenderBuffer color = colorOf(texture), depth = depthOf(texture);
    set(m_Managed, &color, &depth);
    EXPECT_TRUE(m_Camera->HasExplicitTargetBuffers());
    EXPECT_EQ(m_Camera->GetTargetColorBuffer(), texture->GetColorSurface());
    Object::DestroyAndUnregister(texture);
}

TEST_F(CameraBindingsTest, StoredStereoAndTransparencyOptionsReadBackAsSetAndEyeMatricesReset)
{
    // A new camera has this option on, so the test turns it off to see a change.
    EXPECT_TRUE(Call<bool (*)(Self)>("get_useJitteredProjectionMatrixForTransparentRendering")(m_Managed));
    Call<void (*)(Self, bool)>("set_useJitteredProjectionMatrixForTransparentRendering")(m_Managed, false);
    EXPECT_FALSE(Call<bool (*)(Self)>("get_useJitteredProjectionMatrixForTransparentRendering")(m_Managed));
    Call<void (*)(Self, float)>("set_stereoSeparation")(m_Managed, 0.5f);
    EXPECT_EQ(m_Camera->GetParameters().m_StereoSeparation, 0.5f);
    EXPECT_FALSE(Call<bool (*)(Self)>("get_areVRStereoViewMatricesWithinSingleCullTolerance")(m_Managed)) << "no XR display";
    Matrix4x4f eye;
    eye.SetIdentity();
    // Setting the matrix of one eye is enough to mark the view matrices explicit and the
    // projections no longer implicit. The two resets undo one mark each.
    Call<void (*)(Self, int32_t, const Matrix4x4f*)>("SetStereoViewMatrix_Injected")(m_Managed, 1, &eye);
    Call<void (*)(Self, int32_t, const Matrix4x4f*)>("SetStereoProjectionMatrix_Injected")(m_Managed, 1, &eye);
    EXPECT_NE(m_Camera->GetParameters().m_ExplicitStereoViewMatrices, 0);
    EXPECT_FALSE(m_Camera->GetParameters().m_ImplicitStereoProjectionMatrices);
    Call<void (*)(Self)>("ResetStereoViewMatrices")(m_Managed);
    Call<void (*)(Self)>("ResetStereoProjectionMatrices")(m_Managed);
    EXPECT_EQ(m_Camera->GetParameters().m_ExplicitStereoViewMatrices, 0);
    EXPECT_TRUE(m_Camera->GetParameters().m_ImplicitStereoProjectionMatrices);
    // A camera without a skybox material answers null, not an exception.
    EXPECT_EQ(Call<Self (*)(Self)>("get_skyboxMaterial")(m_Managed), nullptr);
}

TEST_F(CameraBindingsTest, EyeMatricesAreTwoAndOtherEyesAreRefused)
{
    Matrix4x4f out;
    // Zeroed first, so that the comparison with the camera's projection fails if the call writes
    // nothing.
    out.SetZero();
    Call<void (*)(Self, int32_t, Matrix4x4f*)>("GetStereoNonJitteredProjectionMatrix_Injected")(m_Managed, 1, &out);
    // Compares the bytes, so the matrix has to be an exact copy and not a recomputed one that is
    // merely close.
    EXPECT_EQ(std::memcmp(&out, &m_Camera->GetStereoProjectionMatrix(1), sizeof(out)), 0) << "nothing copied from a device: the eye's projection";
    EXPECT_FALSE(Call<bool (*)(Self, int32_t)>("CopyStereoDeviceProjectionMatrixToNonJittered")(m_Managed, 0)) << "no stereo without an XR device";

    const std::pair<const char*, std::function<void(int32_t)>> members[] = {
        {"GetStereoViewMatrix_Injected", [&](int32_t eye) { Call<void (*)(Self, int32_t, Matrix4x4f*)>("GetStereoViewMatrix_Injected")(m_Managed, eye, &out); }},
        {"SetStereoProjectionMatrix_Injected",
         [&](int32_t eye) { Call<void (*)(Self, int32_t, const Matrix4x4f*)>("SetStereoProjectionMatrix_Injected")(m_Managed, eye, &out); }},
        {"CopyStereoDeviceProjectionMatrixToNonJittered",
         [&](int32_t eye) { Call<bool (*)(Self, int32_t)>("CopyStereoDeviceProjectionMatrixToNonJittered")(m_Managed, eye); }},
    };
    for (const auto& member : members)
    {
        const auto& name = member.first;
        const auto& call = member.second;
        // -1 and 2 lie directly outside the valid eyes 0 and 1. The 2 that stands for the mono eye
        // in other members is refused here, because there is no third matrix for it.
        for (int32_t eye : {-1, 2})
            EXPECT_EQ(CatchManaged([&] { call(eye); }).message, "Invalid StereoscopicEye value " + std::to_string(eye) + ".") << name;
    }
}

TEST_F(CameraBindingsTest, AGivenNonJitteredProjectionIsKeptUntilTheProjectionIsReset)
{
    const auto get = Call<void (*)(Self, Matrix4x4f*)>("get_nonJitteredProjectionMatrix_Injected");
    Matrix4x4f given;
    given.SetIdentity();
    // The 3 marks this matrix, so it can be told apart from one computed by the camera.
    given.m_Data[0] = 3;
    Call<void (*)(Self, const Matrix4x4f*)>("set_nonJitteredProjectionMatrix_Injected")(m_Managed, &given);
    Matrix4x4f read;
    get(m_Managed, &read);
    EXPECT_EQ(read.m_Data[0], 3.0f);
    // A new field of view would change a computed projection, so reading 3 again shows that the
    // given matrix is still in use.
    Call<void (*)(Self, float)>("set_fieldOfView")(m_Managed, 30);
    get(m_Managed, &read);
    EXPECT_EQ(read.m_Data[0], 3.0f) << "not recomputed from the camera";
    Call<void (*)(Self)>("ResetProjectionMatrix")(m_Managed);
    get(m_Managed, &read);
    Matrix4x4f projection;
    Call<void (*)(Self, Matrix4x4f*)>("get_projectionMatrix_Injected")(m_Managed, &projection);
    EXPECT_EQ(read.m_Data[0], projection.m_Data[0]) << "follows the projection again";
}

TEST_F(CameraBindingsTest, AttachedBuffersComeBackAsManagedBuffersOfTheirOwnAndEventsOutsideTheListsAreRefused)
{
    const auto initBuffer = InternalCall<intptr_t (*)()>("ZerozaEngine.Rendering.CommandBuffer::InitBuffer");
    const auto release = InternalCall<void (*)(Self)>("ZerozaEngine.Rendering.CommandBuffer::ReleaseBuffer");
    Self buffer = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(buffer, reinterpret_cast<void*>(initBuffer()));
    auto* native = static_cast<RenderingCommandBuffer*>(GetCachedPtrFromScriptingWrapper(buffer));
    const auto get = Call<Arr (*)(Self, int32_t)>("GetCommandBuffers");
    EXPECT_EQ(ScriptingArrayLength(get(m_Managed, 4)), 0u) << "nothing attached yet";

    // Attaches the same buffer twice to one event. The list keeps both entries, and each holds its
    // own reference.
    for (int32_t event : {4, 4})
        Call<void (*)(Self, int32_t, Self)>("AddCommandBufferImpl")(m_Managed, event, buffer);
    Arr attached = get(m_Managed, 4);
    ASSERT_EQ(ScriptingArrayLength(attached), 2u);
    // The elements are references, so the raw element pointer is read as a pointer to Self.
    Self first = *static_cast<Self*>(ScriptingArrayElementPtr(attached, sizeof(Self), 0));
    // The returned objects are new wrappers around the same native buffer, not copies of it.
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(first), native);
    EXPECT_EQ(native->GetReferenceCount(), 5) << "the script's, the camera's two, the two new managed buffers'";
    // Each returned managed buffer owns a reference that its receiver has to release. After both
    // releases the count falls from 5 to 3: the script's one and the camera's two.
    release(first);
    release(*static_cast<Self*>(ScriptingArrayElementPtr(attached, sizeof(Self), 1)));
    EXPECT_EQ(native->GetReferenceCount(), 3);
    EXPECT_EQ(ScriptingArrayLength(get(m_Managed, 5)), 0u);

    const struct
    {
        const char* member;
        std::function<void(int32_t)> call;
    } members[] = {
        {"AddCommandBufferImpl", [&](int32_t e) { Call<void (*)(Self, int32_t, Self)>("AddCommandBufferImpl")(m_Managed, e, buffer); }},
        {"AddCommandBufferAsyncImpl", [&](int32_t e) { Call<void (*)(Self, int32_t, Self, int32_t)>("AddCommandBufferAsyncImpl")(m_Managed, e, buffer, 1); }},
        {"RemoveCommandBufferImpl", [&](int32_t e) { Call<void (*)(Self, int32_t, Self)>("RemoveCommandBufferImpl")(m_Managed, e, buffer); }},
        {"RemoveCommandBuffers", [&](int32_t e) { Call<void (*)(Self, int32_t)>("RemoveCommandBuffers")(m_Managed, e); }},
        {"GetCommandBuffers", [&](int32_t e) { get(m_Managed, e); }},
    };
    // The event is refused before any list is touched, for adding, removing and reading alike, and
    // the message names the value.
    for (const auto& m : members)
        for (int32_t outside : {-1, 25, 1000})
            EXPECT_EQ(CatchManaged([&] { m.call(outside); }).message, "Invalid CameraEvent value " + std::to_string(outside) + ".") << m.member;
    EXPECT_EQ(Call<int32_t (*)(Self)>("get_commandBufferCount")(m_Managed), 2) << "nothing attached or removed";
    EXPECT_EQ(CatchManaged([&] { get(Destroyed(), 4); }).className, "NullReferenceException");
    // The camera gives up its references first, then the script releases the last one.
    Call<void (*)(Self)>("RemoveAllCommandBuffers")(m_Managed);
    release(buffer);
}

// The managed buffers come from the runtime: without the CommandBuffer class
// there are none, and no buffer keeps a reference meant for one.
TEST_F(CameraBindingsTest, AttachedBuffersWithoutTheManagedBufferClassComeBackAsNoneAndGainNoReference)
{
    const auto initBuffer = InternalCall<intptr_t (*)()>("ZerozaEngine.Rendering.CommandBuffer::InitBuffer");
    const auto release = InternalCall<void (*)(Self)>("ZerozaEngine.Rendering.CommandBuffer::ReleaseBuffer");
    const auto get = Call<Arr (*)(Self, int32_t)>("GetCommandBuffers");
    Self buffer = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
    SetCachedPtrOnScriptingWrapper(buffer, reinterpret_cast<void*>(initBuffer()));
    auto* native = static_cast<RenderingCommandBuffer*>(GetCachedPtrFromScriptingWrapper(buffer));
    Call<void (*)(Self, int32_t, Self)>("AddCommandBufferImpl")(m_Managed, 4, buffer);
    ASSERT_EQ(native->GetReferenceCount(), 2);
    {
        // The scope covers only the call under test, so the managed classes can be found again for
        // the clean-up below.
        ManagedClassesMissingScope missing;
        // The result is null here, while an event with nothing attached gives an empty array.
        EXPECT_EQ(get(m_Managed, 4), nullptr);
    }
    EXPECT_EQ(native->GetReferenceCount(), 2) << "the script's and the camera's only";
    Call<void (*)(Self)>("RemoveAllCommandBuffers")(m_Managed);
    release(buffer);
}

namespace
{
// A physics module whose ray queries record what they were asked and hit `hit`.
class RecordingRaycast : public IPhysics, public IRaycast
{
public:
    void* CreateCollisionMeshFromBakedData(int32_t, const uint8_t*, size_t) override { return nullptr; }
    // 7 is an arbitrary scene number that the tests look for in the recorded query.
    int32_t GetGameObjectPhysicsScene(const GameObject&) override { return 7; }
    // Records the arguments of the latest cast and counts the casts, so that a test can tell a
    // query without a hit from no query at all.
    GameObject* Raycast(int32_t scene, const Vector3f& origin, const Vector3f& direction, float maxDistance, uint32_t layerMask) override
    {
        ++casts;
        lastScene = scene;
        lastOrigin = origin;
        lastDirection = direction;
        lastDistance = maxDistance;
        lastMask = layerMask;
        return hit;
    }

    // Not owned: the test points it at a game object that must outlive the casts. Null stands for
    // no hit.
    GameObject* hit = nullptr;
    int32_t casts = 0;
    int32_t lastScene = 0;
    Vector3f lastOrigin, lastDirection;
    float lastDistance = 0;
    uint32_t lastMask = 0;
};

// Installs the module's slots for the scope; both slots empty again after.
struct PhysicsSlotsScope
{
    // Either pointer may be null, which lets a test install one slot without the other.
    PhysicsSlotsScope(IPhysics* physics, IRaycast* raycast)
    {
        SetPhysicsModuleInterface(physics);
        SetRaycastInterface(raycast);
    }
    ~PhysicsSlotsScope()
    {
        SetPhysicsModuleInterface(nullptr);
        SetRaycastInterface(nullptr);
    }
};

using RaycastCall = Self (*)(Self, const CameraRay*, float, int32_t);
RaycastCall RaycastTry(const char* member) { return MemberCall<RaycastCall>("ZerozaEngine.CameraRaycastHelper", member); }
} // namespace

TEST_F(CameraBindingsTest, RaycastTryAsksThePhysicsSceneWithANormalisedRayAndTheCamerasOwnMasks)
{
    RecordingRaycast physics;
    // The camera's own game object is used as the hit because it already exists and has a wrapper
    // to compare with.
    physics.hit = m_Camera->GetGameObjectPtr();
    m_Camera->GetParametersForUpdate().m_CullingMask = 0x0Fu;
    // The two masks share 0x0F AND 0x36 = 0x06, which is layers 1 and 2. Without layer 2, whose
    // bit is 0x04, 0x02 is left.
    m_Camera->GetParametersForUpdate().m_EventMask = 0x36u;
    PhysicsSlotsScope slots(&physics, &physics);

    // The direction has length 5 and is normalised to (0, 0.6, 0.8). The distance 9 is passed on
    // as given and is not scaled by that length.
    const CameraRay ray{Vector3f(1, 2, 3), Vector3f(0, 3, 4)};
    EXPECT_EQ(RaycastTry("RaycastTry_Injected")(m_Managed, &ray, 9, -1), GetOrCreateScriptingWrapper(physics.hit)) << "the hit game object";
    ASSERT_EQ(physics.casts, 1);
    EXPECT_EQ(physics.lastScene, 7) << "the scene of the camera's game object";
    EXPECT_EQ(physics.lastOrigin, Vector3f(1, 2, 3));
    EXPECT_NEAR(physics.lastDirection.y, 0.6f, 1e-6f);
    EXPECT_NEAR(physics.lastDirection.z, 0.8f, 1e-6f);
    EXPECT_EQ(physics.lastDistance, 9);
    EXPECT_EQ(physics.lastMask, 0x02u) << "culling AND event mask, layer 2 removed; the managed mask (-1) is not used";

    physics.hit = nullptr;
    EXPECT_EQ(RaycastTry("RaycastTry_Injected")(m_Managed, &ray, 9, -1), nullptr) << "no hit";
}

TEST_F(CameraBindingsTest, RaycastTryRefusesTinyRaysAndAnswersNullWithoutPhysics)
{
    RecordingRaycast physics;
    // With a hit ready to be returned, a null answer can only mean that the query was not made.
    physics.hit = m_Camera->GetGameObjectPtr();
    struct Case
    {
        const char* what;
        bool physicsModule, raycastSlot;
        Vector3f direction;
        float distance;
    };
    // 2^-23 is about 1.19e-7, so a distance of 1e-7 lies just below it. The first three rows have
    // both slots installed and fail on the ray, the last two have a good ray and lack one slot.
    const Case cases[] = {
        {"distance 0", true, true, {0, 0, 1}, 0},
        {"distance below 2^-23", true, true, {0, 0, 1}, 1e-7f},
        {"direction of length 1e-5", true, true, {0, 0, 1e-5f}, 10},
        {"no physics module", false, true, {0, 0, 1}, 10},
        {"no ray queries", true, false, {0, 0, 1}, 10},
    };
    for (const Case& c : cases)
    {
        // Created anew for each case, so the slots are empty again before the next combination is
        // installed.
        PhysicsSlotsScope slots(c.physicsModule ? &physics : nullptr, c.raycastSlot ? &physics : nullptr);
        const CameraRay ray{Vector3f(0, 0, 0), c.direction};
        EXPECT_EQ(RaycastTry("RaycastTry_Injected")(m_Managed, &ray, c.distance, -1), nullptr) << c.what;
    }
    // One check after the loop covers the five cases, since the counter is never reset.
    EXPECT_EQ(physics.casts, 0);

    // The 2D rays have no module in this player, whatever the 3D slots hold.
    PhysicsSlotsScope slots(&physics, &physics);
    const CameraRay ray{Vector3f(0, 0, 0), Vector3f(0, 0, 1)};
    EXPECT_EQ(RaycastTry("RaycastTry2D_Injected")(m_Managed, &ray, 10, -1), nullptr);
    EXPECT_EQ(physics.casts, 0);
    // Both slots are installed at this point, so the exception comes from the receiver and not
    // from absent physics.
    for (const char* member : {"RaycastTry_Injected", "RaycastTry2D_Injected"})
        for (Self missing : {Self(nullptr), Destroyed()})
        {
            const RaisedException raised = CatchManaged([&] { RaycastTry(member)(missing, &ray, 10, -1); });
            EXPECT_EQ(raised.className, "NullReferenceException") << member;
        }
    EXPECT_EQ(physics.casts, 0);
}

TEST_F(CameraBindingsTest, RaycastTryAsksNothingForRaysThatAreNotFinite)
{
    RecordingRaycast physics;
    physics.hit = m_Camera->GetGameObjectPtr();
    PhysicsSlotsScope slots(&physics, &physics);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        CameraRay ray;
    };
    // A test for tiny lengths does not catch these rays: a NaN compares false with any limit and
    // an infinite length is not small. Normalising an infinite part divides infinity by infinity
    // and gives NaN, which would then reach the physics scene.
    const Case cases[] = {
        {"NaN origin", {Vector3f(nan, 0, 0), Vector3f(0, 0, 1)}},
        {"infinite origin", {Vector3f(0, inf, 0), Vector3f(0, 0, 1)}},
        {"one infinite direction part", {Vector3f(0, 0, 0), Vector3f(inf, 0, 1)}},
        {"two infinite direction parts", {Vector3f(0, 0, 0), Vector3f(0, -inf, -inf)}},
        {"NaN direction part", {Vector3f(0, 0, 0), Vector3f(0, nan, 1)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RaycastTry("RaycastTry_Injected")(m_Managed, &c.ray, 10, -1), nullptr) << c.what;
    EXPECT_EQ(physics.casts, 0);

    // A finite ray still reaches the physics scene, also with no end to its distance.
    const CameraRay finite{Vector3f(0, 0, 0), Vector3f(0, 0, 1)};
    // Infinity is accepted as a distance, where it means a ray without an end, although it is
    // refused in the origin and the direction.
    EXPECT_EQ(RaycastTry("RaycastTry_Injected")(m_Managed, &finite, inf, -1), GetOrCreateScriptingWrapper(physics.hit));
    EXPECT_EQ(physics.casts, 1);
}
