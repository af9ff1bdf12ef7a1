// Rendering a camera into cube faces: what is refused and with which message,
// which faces are drawn and with which view, and what the camera and device
// look like afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/Texture2D.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/playerloop/TimeManager.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
    // What the built-in loops see of the camera for each face.
    struct FaceDraw
    {
        float fieldOfView;
        float aspect;
        int32_t renderingPath;
        Matrix4x4f view;
        RenderTexture* target;
        bool invertCulling;
        bool stereoCube;
        float eyeIndex;
        float halfSeparation;
        Vector3f velocity;
        Matrix4x4f projection;
        RectInt viewport;
        Matrix4x4f culling;
    };
    // Filled by RecordFace in drawing order. The fixture empties it for each test, and a test that
    // renders more than once clears it between renders so that its counts and indices start from
    // zero.
    std::vector<FaceDraw> s_Draws;

    // Keeps the last winding the camera asked for, so that RecordFace can read it in the middle of
    // a face and a test can read it again after the cube.
    class CullingRecordingDevice : public ClearRecordingDevice
    {
    public:
        void SetInvertCulling(bool invert) override { inverted = invert; }
        bool inverted = false;
    };
    // Points at the fixture's device from its constructor to its destructor. RecordFace
    // dereferences it without a check, so the hook may run only while a fixture is alive.
    CullingRecordingDevice* s_Device = nullptr;

    // Stands in for the built-in render loops and draws nothing. It copies the camera, shader and
    // device state at the moment a face would be drawn, because the camera's own values are back
    // by the time the render call returns.
    void RecordFace(Camera& camera, int32_t renderingPath, CullResults& results)
    {
        const Vector4f* vectors = s_Device->GetTransformState().builtins.vectors;
        // The values are matched to FaceDraw's fields by position, so a field added or moved there
        // has to be added or moved here as well.
        s_Draws.push_back({ camera.GetFieldOfView(), camera.GetAspect(), renderingPath, camera.GetWorldToCameraMatrix(),
                            camera.GetCurrentTargetTexture(), s_Device->inverted,
                            GetGlobalShaderState()->GetKeywords().IsEnabled(kKeywordStereoCubemapRenderOn),
                            vectors[kCameraVectorStereoEyeIndex].x, vectors[kCameraVectorHalfStereoSeparation].x,
                            camera.GetVelocity(), camera.GetProjectionMatrix(), s_Device->GetViewport(),
                            results.parameters.cullingMatrix });
    }

    class CameraCubemapRenderTest : public testing::Test
    {
    public:
        CameraCubemapRenderTest()
        {
            // The member initialisers have already run, so the caps and hooks changed in this body
            // were copied into m_SavedCaps and m_SavedHooks while still untouched.
            FillLavapipeCaps(GetGraphicsCaps());
            GetGraphicsCaps().defaultFormats[kDefaultFormatLDR] = 8;
            CreateCameraManager();
            CreateGlobalShaderState();
            RenderBufferManager::Create();
            GetCoreScriptingClasses();
            s_Draws.clear();
            s_Device = &m_Device;
            GetCameraRenderHooks().dispatchBuiltinRenderLoops = &RecordFace;
            // The tests rely on this position and on the name below: a face's view must take (1,
            // 2, 3) to the origin, and the expected log messages spell out 'Main'.
            m_Camera = &MakeSceneCamera(Vector3f(1, 2, 3));
            m_Camera->GetGameObjectPtr()->SetName("Main");
        }
        // The camera goes first, since it may still have one of the textures as its target, and
        // the managers go after the objects that use them. The device and its scope are members,
        // so they outlive this body and are still there while the textures give up their surfaces.
        ~CameraCubemapRenderTest() override
        {
            DestroyCamera(*m_Camera);
            for (Object* texture : m_Textures)
                Object::DestroyAndUnregister(texture);
            RenderBufferManager::Destroy();
            DestroyGlobalShaderState();
            DestroyCameraManager();
            GetCameraRenderHooks() = m_SavedHooks;
            s_Device = nullptr;
            GetGraphicsCaps() = m_SavedCaps;
        }

        // The fixture owns what this returns: the object is listed in m_Textures and destroyed
        // with the fixture, so a test must not destroy it itself without expecting that.
        template<class T>
        T& NewTexture()
        {
            auto* texture = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            m_Textures.push_back(texture);
            return *texture;
        }
        // Dimension 4 makes a cube and 2 a flat texture. Only the description is set here; a test
        // that needs the surfaces beforehand has to call Create, as ColorBufferOf does.
        RenderTexture& NewRenderTexture(int32_t dimension)
        {
            RenderTexture& texture = NewTexture<RenderTexture>();
            texture.SetWidth(16);
            texture.SetHeight(16);
            texture.SetDimension(dimension);
            return texture;
        }

        // Members are built in the order they are declared: the two saved copies come before
        // anything changes the globals, and m_Device comes before the scope that makes it current,
        // so the scope also ends before the device does.
        GraphicsCaps m_SavedCaps = GetGraphicsCaps();
        CameraRenderHooks m_SavedHooks = GetCameraRenderHooks();
        CullingRecordingDevice m_Device;
        CurrentGfxDeviceScope m_Scope{ m_Device };
        // The screen is 64 by 32, so neither its size nor its 2:1 shape can be mistaken for the 16
        // by 16 of a face.
        ScreenSizeScope m_Screen{ 64, 32 };
        Camera* m_Camera = nullptr;
        std::vector<Object*> m_Textures;
    };
}

// Each case is turned down before a face is drawn, with one message of its own and with the
// camera's field of view untouched.
TEST_F(CameraCubemapRenderTest, TexturesThatCannotTakeTheFacesAreRefusedAndTheCameraIsLeftAlone)
{
    Cubemap& unreadable = NewTexture<Cubemap>();
    ASSERT_TRUE(unreadable.InitTexture(16, 16, 8, 0, 1, nullptr));
    unreadable.SetIsReadable(false);
    // This cubemap stays readable, so it passes the check the first one fails and is refused for
    // its format instead: the fixture's caps do not list read back for format 8, which later tests
    // switch on themselves.
    Cubemap& unreadableFormat = NewTexture<Cubemap>();
    ASSERT_TRUE(unreadableFormat.InitTexture(16, 16, 8, 0, 1, nullptr));
    Texture2D& flat = NewTexture<Texture2D>();
    RenderTexture& flatTarget = NewRenderTexture(2);
    struct Case
    {
        const char* name;
        Texture* texture;
        const char* message;
    };
    const Case cases[] = {
        { "no texture", nullptr, "Cubemap must not be null" },
        { "an unreadable cubemap", &unreadable, "Unable to render to cubemap for camera with name 'Main'. Make sure it's marked as 'Readable'." },
        { "a cubemap the device cannot read back", &unreadableFormat,
          "Camera (Main): Unsupported texture format for ReadPixels (RGBA8 UNorm, 4). Use SystemInfo.IsFormatSupported(format, "
          "FormatUsage.ReadPixels) to check supported formats" },
        { "a 2D render texture", &flatTarget, "Render texture must be a cubemap for camera with name 'Main'" },
        { "a 2D texture", &flat, "A valid cubemap texture or render texture must be provided for camera with name 'Main'." },
    };
    // Any value other than the 90 degrees of a face will do: if the faces were set up before the
    // texture was checked, the change would show below.
    m_Camera->SetFieldOfView(50.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // 63 has the bits of all six faces set, so the refusal cannot be put down to a mask with
        // nothing to draw.
        EXPECT_FALSE(m_Camera->RenderToCubemapFromScript(c.texture, 63));
        // Exactly one entry: a texture that fails one check must not go on to be reported by the
        // next. The assertion also guards the call to front().
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries().front().message, c.message);
        EXPECT_TRUE(s_Draws.empty());
        EXPECT_EQ(m_Camera->GetFieldOfView(), 50.0f);
    }
}

// Renders three of the six faces and checks each recorded draw, then goes through the state the
// cube borrowed: lens, aspect, target, view, winding and temporary.
TEST_F(CameraCubemapRenderTest, OnlyMaskedFacesAreDrawnEachWithASquareRightAngleViewOfItsSide)
{
    RenderTexture& cube = NewRenderTexture(4);
    m_Camera->SetFieldOfView(50.0f);
    m_Camera->SetAspect(2.0f);
    LogCapture log;
    // 0b100101 has bits 0, 2 and 5 set, which are the +x, +y and -z faces listed in forward below.
    // Eye 2 asks for a plain cube instead of one eye of a stereo pair.
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b100101, 2));
    ASSERT_EQ(s_Draws.size(), 3u);

    // Where each drawn face looks: the camera-space forward axis (-z) in world space.
    const Vector3f forward[] = { Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, -1) };
    for (size_t i = 0; i < s_Draws.size(); ++i)
    {
        SCOPED_TRACE(i);
        const FaceDraw& draw = s_Draws[i];
        EXPECT_EQ(draw.fieldOfView, 90.0f);
        EXPECT_EQ(draw.aspect, 1.0f);
        // Winding is inverted only while the faces are drawn; the device must have been told to
        // put it back by the end of the render, which is checked further down.
        EXPECT_TRUE(draw.invertCulling);
        ASSERT_NE(draw.target, nullptr);
        EXPECT_EQ(draw.target->GetImageWidth(), 16);
        EXPECT_NE(draw.target, &cube) << "faces are drawn into a temporary and copied";
        // The third row of the view matrix is the camera's backward axis in world space, so its
        // negation is where the face looks. A row of (0, 0, 1) gives (0, 0, -1), the last face
        // here.
        const Vector3f seen(-draw.view.Get(2, 0), -draw.view.Get(2, 1), -draw.view.Get(2, 2));
        EXPECT_EQ(seen, forward[i]);
        EXPECT_EQ(draw.view.MultiplyPoint3(Vector3f(1, 2, 3)), Vector3f(0, 0, 0)) << "seen from the camera's position";
    }
    EXPECT_EQ(m_Camera->GetFieldOfView(), 50.0f);
    EXPECT_EQ(m_Camera->GetAspect(), 2.0f);
    // The aspect was set by hand above, so it has to come back as a set value of 2. If it came
    // back as implicit it would follow the size of the target from then on.
    EXPECT_FALSE(m_Camera->IsAspectImplicit());
    EXPECT_EQ(m_Camera->GetTargetTexture(), nullptr);
    EXPECT_EQ(m_Camera->GetCurrentTargetTexture(), nullptr);
    // (1, 2, 4) lies one unit along +z from the camera, which is straight ahead of it, and points
    // ahead have a negative z in camera space. A view left over from the last face, which looks
    // along -z, would give a positive one.
    EXPECT_TRUE(m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1, 2, 4)).z < 0.0f) << "the camera's own view again";
    EXPECT_FALSE(m_Device.inverted);
    // A count of zero means that the temporary the faces were drawn into has been given back to
    // the pool.
    EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
    EXPECT_EQ(log.Count("Unable to blit. Shader is not yet initialized!"), 1) << "the face copy needs its blit shader";
}

// The camera does not move between the faces of one cube: each face draws with
// the move since the cube before.
TEST_F(CameraCubemapRenderTest, EveryFaceOfAMovingCameraDrawsWithItsVelocity)
{
    auto* time = NewObject<TimeManager>();
    // Velocity is distance times the inverse of the frame's delta, so a time manager with a usable
    // delta has to be in place before the first render.
    time->ResetTime(true);
    SetManagerInContext(ManagerContext::kTimeManager, time);
    const float inverseDelta = time->GetActive().inverseDelta;
    // With an inverse delta of zero the expected velocity would be zero too, and the comparison
    // below would prove nothing.
    ASSERT_GT(inverseDelta, 0.0f);
    RenderTexture& cube = NewRenderTexture(4);
    LogCapture log;
    // The first cube gives the camera a previous position to measure from; its draws are thrown
    // away below.
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b111111, 2));
    m_Camera->GetGameObjectPtr()->GetTransform()->SetPosition(Vector3f(1, 2, 5));
    s_Draws.clear();
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b111111, 2));
    ASSERT_EQ(s_Draws.size(), 6u);
    // The camera went from z = 3 to z = 5, hence 2 * inverseDelta. If the previous position were
    // updated after each face, the first face would have this velocity and the other five would
    // have zero.
    for (size_t i = 0; i < s_Draws.size(); ++i)
        EXPECT_EQ(s_Draws[i].velocity, Vector3f(0, 0, 2 * inverseDelta)) << "face " << i;
    EXPECT_EQ(m_Camera->GetVelocity(), Vector3f(0, 0, 2 * inverseDelta));
    // Taken out of the context before it is destroyed, so that the context is not left pointing at
    // a dead manager.
    SetManagerInContext(ManagerContext::kTimeManager, nullptr);
    Object::DestroyAndUnregister(time);
}

// Draws the +z face once for each eye and once as a plain cube, with the camera turned, and checks
// the direction of the face, the values given to the shaders, and that those values are put back.
TEST_F(CameraCubemapRenderTest, EachEyeOfAStereoCubeIsDrawnFromItsOwnSideAndTurnsWithTheCamera)
{
    RenderTexture& cube = NewRenderTexture(4);
    // Turned a quarter round the y axis: the camera looks along +x.
    m_Camera->GetGameObjectPtr()->GetTransform()->SetRotation(Quaternionf(0.0f, 0.70710677f, 0.0f, 0.70710677f));
    // This points into the live state of the device, not at a copy, so the reads at the end of the
    // loop see what the render left there.
    Vector4f* vectors = m_Device.GetTransformState().builtins.vectors;
    // 7 is the index of no eye, so finding it again afterwards shows that the old value was
    // restored and not merely overwritten with some default.
    vectors[kCameraVectorStereoEyeIndex] = Vector4f(7.0f, 0.0f, 0.0f, 0.0f);
    struct Case
    {
        int32_t eye;
        bool stereoCube;
        float halfSeparation; // the camera's separation is 0.022
        Vector3f forwardFace; // where the +z face looks
    };
    // Half of 0.022 is 0.011, negative for eye 0 and positive for eye 1. The faces of a stereo
    // cube turn with the camera, so its +z face looks along world +x here, while the faces of a
    // plain cube stay lined up with the world axes.
    const Case cases[] = {
        { 0, true, -0.011f, Vector3f(1, 0, 0) },
        { 1, true, 0.011f, Vector3f(1, 0, 0) },
        { 2, false, 0.0f, Vector3f(0, 0, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.eye);
        s_Draws.clear();
        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 1 << 4, c.eye));
        ASSERT_EQ(s_Draws.size(), 1u);
        const FaceDraw& draw = s_Draws[0];
        EXPECT_EQ(draw.stereoCube, c.stereoCube);
        // A plain cube has no eye of its own, so the two eye vectors are compared for the stereo
        // cases only.
        if (c.stereoCube)
        {
            EXPECT_EQ(draw.eyeIndex, float(c.eye));
            EXPECT_FLOAT_EQ(draw.halfSeparation, c.halfSeparation);
        }
        const Vector3f seen(-draw.view.Get(2, 0), -draw.view.Get(2, 1), -draw.view.Get(2, 2));
        // The quaternion's 0.7071 is rounded, so the turned axes are compared with a tolerance
        // instead of exactly.
        EXPECT_NEAR(Magnitude(seen - c.forwardFace), 0.0f, 1e-5f);
        // The view starts from the camera's position for either eye: the offset between the eyes
        // reaches the shaders through the half separation and is not part of the matrix.
        EXPECT_NEAR(Magnitude(draw.view.MultiplyPoint3(Vector3f(1, 2, 3))), 0.0f, 1e-5f) << "seen from the camera's position";
        EXPECT_FALSE(GetGlobalShaderState()->GetKeywords().IsEnabled(kKeywordStereoCubemapRenderOn));
        EXPECT_EQ(vectors[kCameraVectorStereoEyeIndex].x, 7.0f) << "the device's values come back";
    }
}

// The faces of a cube only meet when each is a square right-angle view: a
// physical camera's lens, shifted or not, is left out of them.
TEST_F(CameraCubemapRenderTest, APhysicalCamerasFacesAreSquareRightAngleViewsAndItsLensComesBack)
{
    RenderTexture& cube = NewRenderTexture(4);
    m_Camera->SetUsePhysicalProperties(true);
    m_Camera->SetFocalLength(35.0f);
    // The shifted lens is the harder case: a shift moves the centre of the projection, which would
    // show in elements (0, 2) and (1, 2) of a face.
    const Vector2f shifts[] = { Vector2f(0, 0), Vector2f(0.2f, -0.1f) };
    for (const Vector2f& shift : shifts)
    {
        SCOPED_TRACE(shift.x);
        m_Camera->SetLensShift(shift);
        // Taken anew for each shift, after the shift is set, as the matrix that has to come back
        // after the cube.
        const Matrix4x4f lens = m_Camera->GetProjectionMatrix();
        s_Draws.clear();
        LogCapture log;
        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b11, 2));
        ASSERT_EQ(s_Draws.size(), 2u);
        for (const FaceDraw& draw : s_Draws)
        {
            // A right angle gives a scale of 1 / tan(45 degrees) = 1 vertically, and a square
            // aspect gives the same horizontally. The two zeros below mean that the view is
            // centred.
            EXPECT_FLOAT_EQ(draw.projection.Get(0, 0), 1.0f);
            EXPECT_FLOAT_EQ(draw.projection.Get(1, 1), 1.0f);
            EXPECT_EQ(draw.projection.Get(0, 2), 0.0f);
            EXPECT_EQ(draw.projection.Get(1, 2), 0.0f);
        }
        // The mode is checked besides the matrix: a camera left with an equal matrix in another
        // mode would no longer follow later changes to its focal length or shift.
        EXPECT_EQ(m_Camera->GetProjectionMatrixMode(), kProjectionPhysical);
        EXPECT_FLOAT_EQ(m_Camera->GetParameters().m_FocalLength, 35.0f);
        const Matrix4x4f after = m_Camera->GetProjectionMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(after.m_Data[i], lens.m_Data[i]) << "element " << i;
    }
}

// A projection a script gave the camera would draw each face with its own
// width and skew: the faces draw square right-angle views, and the script's
// projection is the camera's again afterwards.
TEST_F(CameraCubemapRenderTest, AScriptProjectionGivesWayToSquareRightAngleFacesAndComesBack)
{
    struct Case
    {
        const char* name;
        Matrix4x4f projection;
    };
    Matrix4x4f narrow;
    // This one fails on the scales if it leaks into a face: 30 degrees gives about 3.73
    // vertically, and the aspect of 2 halves that to about 1.87 horizontally.
    narrow.SetPerspective(30.0f, 2.0f, 0.5f, 200.0f);
    Matrix4x4f shifted;
    // This one fails on the centre: (0.3 - 0.1) / (0.3 + 0.1) = 0.5 in element (0, 2), and (0.1 -
    // 0.2) / (0.1 + 0.2), about -0.33, in element (1, 2).
    shifted.SetFrustum(-0.1f, 0.3f, -0.2f, 0.1f, 0.1f, 50.0f);
    const Case cases[] = { { "narrow and wide", narrow }, { "off-centre", shifted } };
    RenderTexture& cube = NewRenderTexture(4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Camera->SetProjectionMatrix(c.projection);
        s_Draws.clear();
        LogCapture log;
        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b11, 2));
        ASSERT_EQ(s_Draws.size(), 2u);
        for (const FaceDraw& draw : s_Draws)
        {
            EXPECT_FLOAT_EQ(draw.projection.Get(0, 0), 1.0f);
            EXPECT_FLOAT_EQ(draw.projection.Get(1, 1), 1.0f);
            EXPECT_EQ(draw.projection.Get(0, 2), 0.0f);
            EXPECT_EQ(draw.projection.Get(1, 2), 0.0f);
        }
        EXPECT_EQ(m_Camera->GetProjectionMatrixMode(), kProjectionExplicit);
        const Matrix4x4f after = m_Camera->GetProjectionMatrix();
        // Compared exactly, since a matrix that was saved and put back has the same bits, unlike
        // one that is worked out again.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(after.m_Data[i], c.projection.m_Data[i]) << "element " << i;
        // The camera hands out its non-jittered projection separately, so restoring the main
        // matrix alone would not be enough.
        const Matrix4x4f nonJittered = m_Camera->GetNonJitteredProjectionMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(nonJittered.m_Data[i], c.projection.m_Data[i]) << "non-jittered element " << i;
    }
}

// Orthographic faces would be boxes of the camera's size that do not meet:
// each face is a right-angle perspective, and the camera is orthographic again after.
TEST_F(CameraCubemapRenderTest, AnOrthographicCamerasFacesAreRightAnglePerspectivesAndItStaysOrthographic)
{
    m_Camera->SetOrthographic(true);
    m_Camera->SetOrthographicSize(3.0f);
    // Taken before the cube, so that the orthographic matrix itself is compared afterwards and not
    // just the flag and the size.
    const Matrix4x4f box = m_Camera->GetProjectionMatrix();
    RenderTexture& cube = NewRenderTexture(4);
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b1000, 2));
    ASSERT_EQ(s_Draws.size(), 1u);
    const Matrix4x4f& face = s_Draws[0].projection;
    EXPECT_FLOAT_EQ(face.Get(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(face.Get(1, 1), 1.0f);
    // With -1 here and 0 in element (3, 3), w becomes -z, so things shrink with distance. An
    // orthographic matrix has 0 and 1 in these places, which keeps w at 1.
    EXPECT_EQ(face.Get(3, 2), -1.0f) << "a perspective divide";
    EXPECT_EQ(face.Get(3, 3), 0.0f);
    EXPECT_TRUE(m_Camera->GetOrthographic());
    EXPECT_EQ(m_Camera->GetOrthographicSize(), 3.0f);
    const Matrix4x4f after = m_Camera->GetProjectionMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after.m_Data[i], box.m_Data[i]) << "element " << i;
}

// A culling matrix a script gave the camera frames its own view: each face
// culls with what it draws, and the script's matrix is the camera's again after.
TEST_F(CameraCubemapRenderTest, EachFaceCullsWithItsOwnViewWhateverCullingMatrixAScriptSet)
{
    Matrix4x4f scriptCulling;
    // A small box around the world's origin that has nothing to do with either face's view, so a
    // face that culled with it would differ from its own product below.
    scriptCulling.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 2.0f);
    m_Camera->SetCullingMatrix(scriptCulling);
    RenderTexture& cube = NewRenderTexture(4);
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b110, 2));
    ASSERT_EQ(s_Draws.size(), 2u);
    for (const FaceDraw& draw : s_Draws)
    {
        // Projection times view takes world space to clip space, the form in which the culling
        // matrix is kept. Both factors come from the same recorded draw, so the product has to
        // match exactly.
        Matrix4x4f faceViewProjection = draw.projection;
        faceViewProjection.MultiplyInPlace(draw.view);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(draw.culling.m_Data[i], faceViewProjection.m_Data[i]) << "element " << i;
    }
    const Matrix4x4f after = m_Camera->GetCullingMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after.m_Data[i], scriptCulling.m_Data[i]) << "element " << i;
}

// A view a script gave the camera is set aside for the faces, which look from
// the camera's position, and is the camera's view again after the cube.
TEST_F(CameraCubemapRenderTest, AScriptViewIsTheCamerasAgainAfterTheCube)
{
    Matrix4x4f scriptView;
    // Moving the world by -5 along x is the view of a camera at (5, 0, 0), well away from the
    // transform's (1, 2, 3), so the two cannot be confused.
    scriptView.SetTranslate(Vector3f(-5, 0, 0));
    m_Camera->SetWorldToCameraMatrix(scriptView);
    RenderTexture& cube = NewRenderTexture(4);
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b1, 2));
    ASSERT_EQ(s_Draws.size(), 1u);
    EXPECT_EQ(s_Draws[0].view.MultiplyPoint3(Vector3f(1, 2, 3)), Vector3f(0, 0, 0)) << "the face is seen from the camera's position";
    const Matrix4x4f after = m_Camera->GetWorldToCameraMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after.m_Data[i], scriptView.m_Data[i]) << "element " << i;
    // An equal matrix is not proof enough, as it could be a leftover that the next change of the
    // transform replaces. After this move the view must still take (5, 0, 0) to the origin, which
    // shows that it is still held as the script's view.
    m_Camera->GetGameObjectPtr()->QueryComponent<Transform>()->SetPosition(Vector3f(7, 0, 0));
    EXPECT_EQ(m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(5, 0, 0)), Vector3f(0, 0, 0)) << "the transform does not move it";
}

// The faces meet only when each is drawn whole: a camera showing on part of
// the screen still draws every face over all of it, and keeps its rect.
TEST_F(CameraCubemapRenderTest, ACameraOnPartOfTheScreenDrawsEveryFaceWholeAndKeepsItsRect)
{
    RenderTexture& cube = NewRenderTexture(4);
    // Applied to a 16 by 16 face this rect would give a viewport of 8 by 8 at (8, 4), so a face
    // that honoured it fails all four checks below.
    const Rectf rect{ 0.5f, 0.25f, 0.5f, 0.5f };
    m_Camera->SetNormalizedViewportRect(rect);
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 0b11, 2));
    ASSERT_EQ(s_Draws.size(), 2u);
    for (const FaceDraw& draw : s_Draws)
    {
        EXPECT_EQ(draw.viewport.x, 0);
        EXPECT_EQ(draw.viewport.y, 0);
        EXPECT_EQ(draw.viewport.width, 16);
        EXPECT_EQ(draw.viewport.height, 16);
    }
    const Rectf after = m_Camera->GetNormalizedViewportRect();
    EXPECT_EQ(after.x, rect.x);
    EXPECT_EQ(after.y, rect.y);
    EXPECT_EQ(after.width, rect.width);
    EXPECT_EQ(after.height, rect.height);
}

// Rendering path 2 is deferred and 1 is forward. The faces must be recorded with 1, while the
// camera itself still says 2 afterwards and has its own target again.
TEST_F(CameraCubemapRenderTest, FacesOfADeferredCameraAreDrawnForwardAndTheCamerasPathAndTargetComeBack)
{
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& target = NewRenderTexture(2);
    m_Camera->SetTargetTexture(&target);
    m_Camera->SetRenderingPath(2);
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 1, 2));
    ASSERT_EQ(s_Draws.size(), 1u);
    EXPECT_EQ(s_Draws[0].renderingPath, 1);
    EXPECT_EQ(m_Camera->GetRenderingPath(), 2);
    EXPECT_EQ(m_Camera->GetTargetTexture(), &target);
    // The camera keeps the surface it draws into besides the texture, so both have to be back; a
    // surface left from the temporary would not show in GetTargetTexture.
    EXPECT_EQ(m_Camera->GetTargetColorBuffer(), target.GetColorSurface());
}

// With the buffer manager gone there is nowhere to get a temporary from, so the render has to fail
// with a message before it reaches a face.
TEST_F(CameraCubemapRenderTest, WithoutATemporaryTextureNothingIsDrawnAndTheFailureIsReported)
{
    RenderTexture& cube = NewRenderTexture(4);
    RenderBufferManager::Destroy();
    LogCapture log;
    EXPECT_FALSE(m_Camera->RenderToCubemapEye(&cube, 63, 2));
    EXPECT_TRUE(s_Draws.empty());
    EXPECT_EQ(log.Count("Error while rendering to cubemap for camera with name 'Main'. Failed to get temporary render texture."), 1);
    // The fixture's destructor destroys the manager once more, so it is made again here.
    RenderBufferManager::Create();
}

// A cube drawn from a script while another stack renders leaves that stack's target alone.
TEST_F(CameraCubemapRenderTest, ACubeDrawnMidFrameLeavesTheRenderingStacksTargetAlone)
{
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& stackTarget = NewRenderTexture(2);
    RenderTexture& probeTarget = NewRenderTexture(2);
    // This camera is not owned by the fixture and is destroyed at the end of the test.
    Camera& drawing = MakeSceneCamera();
    drawing.SetTargetTexture(&stackTarget);
    CameraManager& manager = *GetCameraManagerPtr();
    struct Case
    {
        const char* name;
        bool probeHasTarget;
        bool probeIsCurrent;
    };
    // In the first case the cube camera is a bystander with a target to get back. In the second it
    // is the camera the manager holds as current and has no target, so the switch to the temporary
    // is most likely to reach the stack that is rendering.
    const Case cases[] = {
        { "a probe with its own target", true, false },
        { "the current camera", false, true },
    };
    for (const Case& c : cases)
    {
        m_Camera->SetTargetTexture(c.probeHasTarget ? &probeTarget : nullptr);
        CameraStackRenderingState outer;
        outer.InitFromCamera(drawing);
        ASSERT_EQ(outer.GetTargetTexture(), &stackTarget);
        manager.SetCurrentStackState(&outer);
        // The current camera and the current stack are set apart from each other; in both cases
        // the stack was built from the other camera and must keep that camera's target.
        manager.SetCurrentCameraID(c.probeIsCurrent ? m_Camera->GetInstanceID() : drawing.GetInstanceID());

        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 63, 2)) << c.name;
        EXPECT_EQ(manager.GetCurrentStackState(), &outer) << c.name;
        EXPECT_EQ(outer.GetTargetTexture(), &stackTarget) << c.name << ": the stack keeps drawing into its own target";
        EXPECT_EQ(m_Camera->GetTargetTexture(), c.probeHasTarget ? &probeTarget : nullptr) << c.name;
        // outer lives on the stack of this iteration, so the manager has to let go of it before
        // the iteration ends.
        manager.SetCurrentStackState(nullptr);
    }
    DestroyCamera(drawing);
}

// The cube camera is refiled while it draws into its temporary and again when
// its own target comes back; whichever camera was current before the cube is
// current after it.
TEST_F(CameraCubemapRenderTest, TheCameraCurrentBeforeACubeIsCurrentAfterIt)
{
    RenderTexture& cube = NewRenderTexture(4);
    Camera& first = MakeSceneCamera();
    // A depth of its own gives this camera a place in the order that does not depend on which
    // camera was made first.
    first.SetDepth(-1.0f);
    CameraManager& manager = *GetCameraManagerPtr();
    // Covers both sides: the cube camera, which is refiled while it is current, and another
    // camera, which must not lose its place to the one being refiled.
    Camera* const cases[] = { m_Camera, &first };
    for (Camera* current : cases)
    {
        manager.SetCurrentCameraID(current->GetInstanceID());
        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 63, 2));
        EXPECT_EQ(manager.GetCurrentCameraID(), current->GetInstanceID()) << (current == m_Camera ? "the cube camera" : "another camera");
    }
    DestroyCamera(first);
}

namespace
{
    // The probe's callbacks are plain function pointers and cannot capture, so the texture reaches
    // them through this variable.
    Texture* s_CubeToDestroy = nullptr;
}

// A script's OnPreRender destroys the cube the faces go into: the request is
// refused while the faces are drawn and copied, and the cube is not left marked.
TEST_F(CameraCubemapRenderTest, TheCubeBeingDrawnCannotBeDestroyedByTheFacesCallbacks)
{
    // Allows read back for format 8, without which the cubemap would be refused before a callback
    // ran. The fixture puts the caps back afterwards.
    GetGraphicsCaps().formatUsage[8] |= kUsageMaskReadPixels;
    Cubemap& readable = NewTexture<Cubemap>();
    ASSERT_TRUE(readable.InitTexture(16, 16, 8, 0, 1, nullptr));
    // Both textures have the same name, so one expected message serves both passes of the loop.
    readable.SetName("Sky");
    RenderTexture& cube = NewRenderTexture(4);
    cube.SetName("Sky");
    // The two textures are filled in different ways, the cubemap by reading pixels back and the
    // cube render texture by a copy, so each way has to protect its destination.
    for (Texture* texture : { static_cast<Texture*>(&readable), static_cast<Texture*>(&cube) })
    {
        SCOPED_TRACE(texture->Is<Cubemap>() ? "cubemap" : "cube render texture");
        s_Draws.clear();
        s_CubeToDestroy = texture;
        // Kept so that the object can be looked up by its id afterwards, which tells whether it
        // still exists without touching the pointer.
        const int32_t id = texture->GetInstanceID();
        CameraEventProbe& probe = AddCameraEventProbe(*m_Camera, "probe");
        probe.onPreRender = [](CameraEventProbe&) {
            ScriptingExceptionPtr exception;
            ScriptingDestroyObjectImmediate(s_CubeToDestroy, exception);
        };
        LogCapture log;
        EXPECT_TRUE(m_Camera->RenderToCubemapFromScript(texture, 0b11));
        EXPECT_EQ(s_Draws.size(), 2u);
        // Two faces are drawn and each runs OnPreRender once, so the request is made and refused
        // twice.
        EXPECT_EQ(log.Count("Destroying object \"Sky\" is not allowed at this time."), 2);
        ASSERT_EQ(Object::IDToPointer(id), texture);
        // The mark that refuses the request is there for the length of the render only; left
        // behind, it would make the texture impossible to destroy later.
        EXPECT_EQ(texture->GetHideFlags() & kHideFlagNotDestroyableNow, 0u);
        probe.onPreRender = nullptr;
        DestroyObjectWithChecks(&probe, 0);
    }
}

namespace
{
    using ProbeCallback = void (*CameraEventProbe::*)(CameraEventProbe&);

    // A script reaches the faces' temporary as the camera's target texture.
    void DestroyCameraTarget(CameraEventProbe& probe)
    {
        Camera* camera = probe.GetGameObjectPtr()->QueryComponent<Camera>();
        RenderTexture* target = camera->GetTargetTexture();
        if (target == nullptr)
            return;
        // Setting the flags to 0 also drops kHideFlagNotDestroyableNow, the mark that refuses such
        // a request, so the destruction below goes through.
        target->SetHideFlags(0);
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(target, exception);
    }
}

// A face's callbacks clear the hide flags of the temporary the faces are drawn
// into and destroy it: no later face draws into it, reads it back or gives it
// to the pool, the render reports that the cube was not drawn, and the camera
// gets its own target back.
TEST_F(CameraCubemapRenderTest, ATemporaryDestroyedByAFacesCallbacksEndsTheFacesAndIsNotReturned)
{
    GetGraphicsCaps().formatUsage[8] |= kUsageMaskReadPixels;
    Cubemap& readable = NewTexture<Cubemap>();
    ASSERT_TRUE(readable.InitTexture(16, 16, 8, 0, 1, nullptr));
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& ownTarget = NewRenderTexture(2);
    m_Camera->SetTargetTexture(&ownTarget);
    struct Case
    {
        const char* name;
        ProbeCallback callback;
    };
    // The first two callbacks run before the face is drawn and the last one after it, so the
    // temporary disappears at a different stage of the face in each case.
    const Case cases[] = {
        { "OnPreCull", &CameraEventProbe::onPreCull },
        { "OnPreRender", &CameraEventProbe::onPreRender },
        { "OnPostRender", &CameraEventProbe::onPostRender },
    };
    for (Texture* texture : { static_cast<Texture*>(&readable), static_cast<Texture*>(&cube) })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (texture->Is<Cubemap>() ? ", cubemap" : ", cube render texture"));
            s_Draws.clear();
            CameraEventProbe& probe = AddCameraEventProbe(*m_Camera, "probe");
            // callback is a pointer to a member, so this sets whichever of the probe's three
            // callbacks the case names.
            probe.*c.callback = &DestroyCameraTarget;
            LogCapture log;
            EXPECT_FALSE(m_Camera->RenderToCubemapFromScript(texture, 0b111));
            // One draw is expected in every case: even when OnPreCull has destroyed the temporary,
            // the face under way still reaches the render loops, and the check for the lost
            // temporary stops the next one.
            EXPECT_EQ(s_Draws.size(), 1u) << "the faces after the one whose callbacks destroyed the temporary are not drawn";
            EXPECT_EQ(m_Camera->GetTargetTexture(), &ownTarget);
            EXPECT_EQ(m_Camera->GetCurrentTargetTexture(), &ownTarget);
            // Makes the pool walk the textures it holds, so that a destroyed temporary handed back
            // to it would come to light here and not in some later test.
            GetRenderBufferManager()->GarbageCollect(15);
            EXPECT_EQ(GetRenderBufferManager()->GetTakenTextureCount(), 0u);
            probe.*c.callback = nullptr;
            DestroyObjectWithChecks(&probe, 0);
        }
    }
    m_Camera->SetTargetTexture(nullptr);
}

namespace
{
    // The texture the next recorded face is to release, or null for none. The hook empties it when
    // it does so.
    RenderTexture* s_ReleasedByAFace = nullptr;

    ScriptingRenderBuffer ColorBufferOf(RenderTexture& texture)
    {
        // Surfaces exist only once the texture is created. The creation count goes along with the
        // surface, so that a buffer can later be told from one of the same texture made anew.
        texture.Create();
        return { texture.GetInstanceID(), texture.GetCreationCount(), texture.GetColorSurface() };
    }
}

// The faces draw into a temporary given to the camera as its target: a camera
// drawing into buffers set by script gets them back afterwards, unless a face's
// callbacks released one, which sends the camera to the screen as a release does.
TEST_F(CameraCubemapRenderTest, ACamerasScriptBuffersComeBackAfterTheCubeUnlessAFaceReleasedThem)
{
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& first = NewRenderTexture(2);
    RenderTexture& second = NewRenderTexture(2);
    for (bool released : { false, true })
    {
        SCOPED_TRACE(released ? "released by a face" : "kept");
        // Collected again on each pass, because the surfaces and the creation count are only good
        // for the texture as it stands at that time.
        const ScriptingRenderBuffer colors[] = { ColorBufferOf(first), ColorBufferOf(second) };
        const ScriptingRenderBuffer depth{ first.GetInstanceID(), first.GetCreationCount(), first.GetDepthSurface() };
        m_Camera->SetTargetBuffers(2, colors, depth);
        ASSERT_TRUE(m_Camera->HasExplicitTargetBuffers());
        // Only the second colour buffer is released. The first one and the depth buffer stay
        // valid, yet the camera has to give up the whole set.
        s_ReleasedByAFace = released ? &second : nullptr;
        GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& camera, int32_t path, CullResults& results) {
            RecordFace(camera, path, results);
            // The exchange empties the variable before the release, so the texture is released by
            // one face only.
            if (s_ReleasedByAFace != nullptr)
                std::exchange(s_ReleasedByAFace, nullptr)->Release();
        };
        LogCapture log;
        // The render succeeds in both passes: the released texture is one of the camera's own
        // buffers, not the temporary or the cube the faces go into.
        EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 1, 2));
        EXPECT_EQ(s_Draws.size(), 1u);
        s_Draws.clear();
        if (released)
        {
            EXPECT_FALSE(m_Camera->HasExplicitTargetBuffers());
            // No colour surface and a count of 1 are what a camera that draws to the screen has.
            EXPECT_EQ(m_Camera->GetTargetColorBuffer(), nullptr);
            EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 1);
            continue;
        }
        EXPECT_TRUE(m_Camera->HasExplicitTargetBuffers());
        EXPECT_EQ(m_Camera->GetTargetColorBufferCount(), 2);
        EXPECT_EQ(m_Camera->GetTargetColorBuffers()[0], first.GetColorSurface());
        EXPECT_EQ(m_Camera->GetTargetColorBuffers()[1], second.GetColorSurface());
        EXPECT_EQ(m_Camera->GetTargetDepthBuffer(), first.GetDepthSurface());
        const dynamic_array<int32_t>& onscreen = GetCameraManagerPtr()->GetOnscreenCameras().ids;
        // Giving the camera the temporary and then its buffers files it anew each time; exactly
        // one entry means that it was neither dropped from the list nor added twice.
        EXPECT_EQ(std::count(onscreen.begin(), onscreen.end(), m_Camera->GetInstanceID()), 1) << "filed where its buffers file it";
    }
}

namespace
{
    RenderTexture* s_CubeOfTheRenderingCamera = nullptr;
    // Starts as true, so the check for false also fails when the callback never ran.
    bool s_CubeDrawn = true;
}

// A camera asked for a cube from its own render's callbacks cannot draw the
// faces, each refused by the guard of its render: the cube is not taken from
// whatever the temporary held, and the render says so once.
TEST_F(CameraCubemapRenderTest, ACubeAskedOfACameraWhileItRendersIsRefused)
{
    RenderTexture& cube = NewRenderTexture(4);
    s_CubeOfTheRenderingCamera = &cube;
    CameraEventProbe& probe = AddCameraEventProbe(*m_Camera, "probe");
    // OnPostRender comes after the camera's own draw but still inside its render, so the guard
    // against rendering it again is in force.
    probe.onPostRender = [](CameraEventProbe& self) {
        Camera* camera = self.GetGameObjectPtr()->QueryComponent<Camera>();
        s_CubeDrawn = camera->RenderToCubemapFromScript(s_CubeOfTheRenderingCamera, 63);
    };
    LogCapture log;
    m_Camera->RenderFromScript();
    EXPECT_FALSE(s_CubeDrawn);
    EXPECT_EQ(s_Draws.size(), 1u) << "only the camera's own render draws";
    // Six faces are asked for but one message is expected, so the cube has to stop at the first
    // refusal and not try the rest.
    EXPECT_EQ(log.Count("Attempting to render from camera 'Main' that is currently being used to render. Create a copy of the camera "
                        "(Camera.CopyFrom) if you wish to do this."),
              1);
    // The refused cube must not leave the guard behind, or the camera could not be rendered again.
    EXPECT_FALSE(m_Camera->IsRendering());
    probe.onPostRender = nullptr;
    DestroyObjectWithChecks(&probe, 0);
}

namespace
{
    RenderTexture* s_CubeAskedWhileCulling = nullptr;
    // True until the callback stores a result, so a callback that never ran cannot pass for a
    // refusal.
    bool s_CubeDrawnWhileCulling = true;
}

// A face's culling runs the camera's OnPreCull, which may ask the same camera
// for a cube: drawn, it would leave the face it interrupted with the camera's
// own view and not the face's. It is refused, and the faces keep their views.
TEST_F(CameraCubemapRenderTest, ACubeAskedOfACameraWhileItCullsAFaceIsRefusedAndTheFaceKeepsItsView)
{
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& asked = NewRenderTexture(4);
    // A run without the probe gives the views to compare with, so the directions of the two faces
    // need not be written out here.
    ASSERT_TRUE(m_Camera->RenderToCubemapEye(&cube, 3, 2));
    ASSERT_EQ(s_Draws.size(), 2u);
    // Takes the recorded draws and leaves the list empty in one step, ready for the second run.
    const std::vector<FaceDraw> alone = std::exchange(s_Draws, {});

    s_CubeAskedWhileCulling = &asked;
    CameraEventProbe& probe = AddCameraEventProbe(*m_Camera, "probe");
    probe.onPreCull = [](CameraEventProbe& self) {
        // OnPreCull runs for each face. The exchange makes the first call ask for the cube and the
        // later ones do nothing, which is why a single refusal is expected in the log.
        if (RenderTexture* cube = std::exchange(s_CubeAskedWhileCulling, nullptr))
            s_CubeDrawnWhileCulling = self.GetGameObjectPtr()->QueryComponent<Camera>()->RenderToCubemapFromScript(cube, 63);
    };
    LogCapture log;
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 3, 2));
    EXPECT_FALSE(s_CubeDrawnWhileCulling);
    EXPECT_EQ(log.Count("Attempting to render from camera 'Main' that is currently being used to render. Create a copy of the camera "
                        "(Camera.CopyFrom) if you wish to do this."),
              1);
    EXPECT_EQ(s_Draws.size(), alone.size()) << "only the faces asked first are drawn";
    // The faces asked first are the last drawn, whatever was drawn before them.
    ASSERT_GE(s_Draws.size(), alone.size());
    const auto seen = [](const FaceDraw& draw) { return Vector3f(-draw.view.Get(2, 0), -draw.view.Get(2, 1), -draw.view.Get(2, 2)); };
    // Counted from the end of the list: with two draws the index is simply i, while with six extra
    // draws in front it would be 6 + i. The comparison therefore stays meaningful even when the
    // count above is wrong.
    for (size_t i = 0; i < alone.size(); ++i)
        EXPECT_EQ(seen(s_Draws[s_Draws.size() - alone.size() + i]), seen(alone[i])) << "face " << i;
    probe.onPreCull = nullptr;
    DestroyObjectWithChecks(&probe, 0);
}

namespace
{
    RenderTexture* s_RemadeByAFace = nullptr;
}

// A face's callbacks may make a buffer's texture again, with its new surfaces
// at its old addresses in other roles: the camera does not take them back as
// its buffers, and draws to the screen as after a release.
TEST_F(CameraCubemapRenderTest, ScriptBuffersOfATextureAFaceMadeAgainDoNotComeBack)
{
    // On this device a surface's address does not tell whether it is the one the camera had, so
    // the creation count has to decide.
    RecyclingSurfacesDevice device;
    CurrentGfxDeviceScope scope(device);
    RenderTexture& cube = NewRenderTexture(4);
    RenderTexture& buffers = NewRenderTexture(2);
    // Holds the creation count from before the render, which is out of date once the face has made
    // the texture again.
    const ScriptingRenderBuffer color = ColorBufferOf(buffers);
    m_Camera->SetTargetBuffers(1, &color, { buffers.GetInstanceID(), buffers.GetCreationCount(), buffers.GetDepthSurface() });
    ASSERT_TRUE(m_Camera->HasExplicitTargetBuffers());
    s_RemadeByAFace = &buffers;
    // Unlike a plain release, the texture exists again by the time the camera's buffers are due
    // back, so checking that it is created would not be enough to turn them down.
    GetCameraRenderHooks().dispatchBuiltinRenderLoops = [](Camera& camera, int32_t path, CullResults& results) {
        RecordFace(camera, path, results);
        if (RenderTexture* texture = std::exchange(s_RemadeByAFace, nullptr))
        {
            texture->Release();
            texture->Create();
        }
    };
    EXPECT_TRUE(m_Camera->RenderToCubemapEye(&cube, 1, 2));
    EXPECT_FALSE(m_Camera->HasExplicitTargetBuffers());
    EXPECT_EQ(m_Camera->GetTargetColorBuffer(), nullptr);
    // Their surfaces go while this device is current.
    m_Camera->SetTargetTexture(nullptr);
    cube.Release();
    buffers.Release();
    // The pool still holds the temporary made on this device, so it is emptied before the scope
    // ends and the device goes away.
    GetRenderBufferManager()->Cleanup();
}
