// The camera's defaults, its repair of stored values, the all-cameras list and
// its life with the camera manager.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/Shader.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Scene.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/scripts/ScriptComponentHooks.h"

TEST(Camera, ResetGivesTheDocumentedDefaults)
{
    Camera& camera = MakeDetachedCamera();
    const CameraParameters& p = camera.GetParameters();
    EXPECT_EQ(p.m_FieldOfView, 60.0f);
    EXPECT_FLOAT_EQ(p.m_NearClipPlane, 0.3f);
    EXPECT_EQ(p.m_FarClipPlane, 1000.0f);
    EXPECT_EQ(p.m_OrthographicSize, 5.0f);
    // -1 is also the lowest path that CheckConsistency lets stand, so the default passes the
    // repair unchanged.
    EXPECT_EQ(p.m_RenderingPath, -1);
    EXPECT_EQ(p.m_ClearFlags, 1u);
    // All 32 bits are set, so no layer is culled until a caller narrows the mask.
    EXPECT_EQ(p.m_CullingMask, 0xFFFFFFFFu);
    EXPECT_EQ(p.m_ProjectionMatrixMode, kProjectionImplicit);
    EXPECT_EQ(p.m_TargetEye, 3);
    EXPECT_EQ(p.m_GateFitMode, 2);
    EXPECT_EQ(p.m_FocalLength, 50.0f);
    EXPECT_EQ(p.m_SensorSize.x, 36.0f);
    EXPECT_EQ(p.m_SensorSize.y, 24.0f);
    EXPECT_TRUE(p.m_NormalizedViewPortRect == (Rectf{ 0, 0, 1, 1 }));
    EXPECT_TRUE(p.m_BackGroundColor == ColorRGBA(0.19215687f, 0.3019608f, 0.4745098f, 0.0f));
    EXPECT_TRUE(p.m_HDR);
    EXPECT_TRUE(p.m_AllowMSAA);
    EXPECT_FALSE(p.m_Orthographic);
    EXPECT_TRUE(p.m_ProjectionMatrixDirty);
    EXPECT_TRUE(p.m_NonJitteredProjectionMatrixDirty);
    EXPECT_TRUE(p.m_UseGraphicsSettingsTransparencySort);
    EXPECT_EQ(p.m_StereoSeparation, 0.022f);
    DestroyCamera(camera);
}

TEST(Camera, CheckConsistencyRepairsStoredValues)
{
    struct Case
    {
        bool orthographic;
        float nearPlane, farPlane, fieldOfView;
        int32_t renderingPath;
        float expectedNear, expectedFar, expectedFieldOfView;
        int32_t expectedPath;
    };
    // Near is repaired before far, because far depends on the result: a perspective near of 0
    // becomes 0.01, and a far of 0 then becomes 0.01 + 0.01 = 0.02. A far below near is likewise
    // moved to near + 0.01, so 1.0 and 0.5 give 1.01. Orthographic cameras may keep a zero or
    // negative near, which is why -2 stays and -3 becomes -1.99. The field of view is held to
    // 0.00001 through 179 and the path to -1 through 3.
    const Case cases[] = {
        { false, 0.0f, 0.0f, 60.0f, 1, 0.01f, 0.02f, 60.0f, 1 },
        { false, 1.0f, 0.5f, 180.0f, 7, 1.0f, 1.01f, 179.0f, 3 },
        { false, 0.3f, 1000.0f, 0.0f, -5, 0.3f, 1000.0f, 0.00001f, -1 },
        { true, -2.0f, -3.0f, 60.0f, 2, -2.0f, -1.99f, 60.0f, 2 },
        { true, 0.0f, 5.0f, 60.0f, -1, 0.0f, 5.0f, 60.0f, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "near " << c.nearPlane << " far " << c.farPlane << " ortho " << c.orthographic);
        // Each row gets a fresh camera, so no value repaired for one row can carry over into the
        // next.
        Camera& camera = MakeDetachedCamera();
        camera.SetOrthographic(c.orthographic);
        camera.SetNear(c.nearPlane);
        camera.SetFar(c.farPlane);
        camera.SetFieldOfView(c.fieldOfView);
        camera.SetRenderingPath(c.renderingPath);
        camera.CheckConsistency();
        EXPECT_FLOAT_EQ(camera.GetNear(), c.expectedNear);
        EXPECT_FLOAT_EQ(camera.GetFar(), c.expectedFar);
        EXPECT_FLOAT_EQ(camera.GetFieldOfView(), c.expectedFieldOfView);
        EXPECT_EQ(camera.GetRenderingPath(), c.expectedPath);
        DestroyCamera(camera);
    }
}

TEST(Camera, EveryConstructedCameraIsInTheAllCamerasListUntilDestroyed)
{
    // The counts are compared with this starting value rather than with zero, because the list is
    // shared by the whole process and may already hold cameras.
    const int32_t before = Camera::GetAllCamerasCount();
    Camera& a = MakeDetachedCamera();
    Camera& b = MakeDetachedCamera();
    Camera& c = MakeDetachedCamera();
    EXPECT_EQ(Camera::GetAllCamerasCount(), before + 3);
    // The first of the three is destroyed while the later two live on, so the scan below can show
    // that a removal drops that entry and loses neither of the others.
    DestroyCamera(a);
    EXPECT_EQ(Camera::GetAllCamerasCount(), before + 2);
    // The scan looks for addresses at any index, so the test does not depend on the order in which
    // the list keeps its cameras.
    bool sawB = false, sawC = false, sawA = false;
    for (int32_t i = 0; i < Camera::GetAllCamerasCount(); ++i)
    {
        sawA |= Camera::GetAllCamerasAt(i) == &a;
        sawB |= Camera::GetAllCamerasAt(i) == &b;
        sawC |= Camera::GetAllCamerasAt(i) == &c;
    }
    EXPECT_FALSE(sawA);
    EXPECT_TRUE(sawB && sawC);
    DestroyCamera(b);
    DestroyCamera(c);
    EXPECT_EQ(Camera::GetAllCamerasCount(), before);
}

// Scenes load on a loading thread, which constructs their cameras, while the main
// thread walks every camera when a render texture goes (a thread sanitizer
// build reports a walk that reads the list unguarded).
TEST(Camera, TheAllCamerasWalkIsSafeWhileALoadingThreadConstructsCameras)
{
    constexpr int32_t kLoaded = 500;
    const int32_t before = Camera::GetAllCamerasCount();
    // The vector has its full size before the thread starts. The thread writes into existing slots
    // and nothing reallocates, and the main thread does not read the slots until after the join.
    std::vector<Camera*> loaded(kLoaded, nullptr);
    std::atomic<bool> done{ false };
    // The creation flag tells the object system that this is not the main thread. The thread only
    // constructs; the cameras are neither reset nor activated here.
    std::thread loading([&] {
        for (Camera*& camera : loaded)
            camera = static_cast<Camera*>(Object::CreateOfType(Camera::GetTypeInfo(), &Camera::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                                               kCreateObjectFromNonMainThread));
        done = true;
    });
    int32_t walks = 0;
    // Testing walks == 0 as well forces at least one walk, even when the loading thread has built
    // all its cameras before the main thread first gets here.
    while (!done || walks == 0)
    {
        Camera::OnRenderSurfaceReleased(nullptr, nullptr);
        ++walks;
    }
    // The join must come before the count and the cleanup: it ends all writes to the slots, and a
    // std::thread destroyed while still joinable would terminate the process.
    loading.join();
    EXPECT_EQ(Camera::GetAllCamerasCount(), before + kLoaded);
    for (Camera* camera : loaded)
        Object::DestroyAndUnregister(camera);
    EXPECT_EQ(Camera::GetAllCamerasCount(), before);
}

TEST(Camera, EnabledCamerasOfActiveObjectsJoinTheManagerAndStartWithoutMotion)
{
    // The manager has to exist before the camera's game object is activated, since activation is
    // what adds the camera to it. Teardown runs the other way round: the camera goes first, then
    // the manager.
    CreateCameraManager();
    ScreenSizeScope screen(200, 100);
    Camera& camera = MakeSceneCamera(Vector3f(1, 2, 3));
    CameraManager& manager = *GetCameraManagerPtr();
    ASSERT_EQ(manager.GetOnscreenCameras().ids.size(), 1u);
    EXPECT_EQ(manager.GetOnscreenCameras().ids[0], camera.GetInstanceID());
    // No aspect was set, so it comes from the test screen: 200 / 100 = 2.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f);
    const CameraParameters& p = camera.GetParameters();
    // The last position starts at the Transform's position instead of the origin. Otherwise the
    // first frame would see a jump from (0, 0, 0) to (1, 2, 3) and report a velocity for a camera
    // that never moved.
    EXPECT_EQ(p.m_LastPosition.x, 1.0f);
    EXPECT_EQ(p.m_LastPosition.z, 3.0f);
    EXPECT_EQ(p.m_Velocity.x, 0.0f);

    camera.SetEnabled(false);
    EXPECT_TRUE(manager.GetOnscreenCameras().ids.empty());
    camera.SetEnabled(true);
    // A count of 1 shows that enabling again adds the camera once, with no entry left over from
    // before it was disabled.
    EXPECT_EQ(manager.GetAllCamerasCount(), 1);
    DestroyCamera(camera);
    EXPECT_EQ(manager.GetAllCamerasCount(), 0);
    DestroyCameraManager();
}

TEST(Camera, ScriptComponentsFindTheCameraOfTheirGameObject)
{
    // This call comes before the hook is read, because it is what the test relies on to install
    // findCamera.
    Camera::InitializeClass();
    const auto findCamera = GetScriptComponentHooks().findCamera;
    ASSERT_NE(findCamera, nullptr);
    Camera& camera = MakeSceneCamera();
    EXPECT_EQ(findCamera(*camera.GetGameObjectPtr()), &camera);
    GameObject& plain = MakeGameObject("No camera");
    EXPECT_EQ(findCamera(plain), nullptr);
    DestroyGameObjectTree(plain);
    DestroyCamera(camera);
}

TEST(Camera, AReplacementShaderIsStoredByIdWithItsTagUntilReset)
{
    Camera& camera = MakeDetachedCamera();
    Shader* shader = NewObject<Shader>();
    camera.SetReplacementShader(shader, "RenderType");
    EXPECT_EQ(camera.GetReplacementShader(), shader);
    EXPECT_EQ(camera.GetReplacementTag(), "RenderType");
    // A null shader clears the shader but still stores the tag passed with it, so the two are set
    // independently.
    camera.SetReplacementShader(nullptr, "Other");
    EXPECT_EQ(camera.GetReplacementShader(), nullptr);
    EXPECT_EQ(camera.GetReplacementTag(), "Other");
    camera.SetReplacementShader(shader, "RenderType");
    // The camera holds the shader's id and looks the object up on request. Destroying the shader
    // therefore needs no call on the camera, and the getter returns null rather than a dangling
    // pointer.
    Object::DestroyAndUnregister(shader);
    EXPECT_EQ(camera.GetReplacementShader(), nullptr) << "a destroyed shader resolves to none";
    camera.ResetReplacementShader();
    EXPECT_EQ(camera.GetReplacementTag(), "");
    DestroyCamera(camera);
}

TEST(Camera, CopyFromTakesTheOtherCamerasPlacementLayerAndSettingsButNotItsRenderingState)
{
    Camera& source = MakeSceneCamera(Vector3f(1, 2, 3));
    Transform& sourceTransform = *source.GetGameObjectPtr()->QueryComponent<Transform>();
    sourceTransform.SetLocalScale(Vector3f(2, 2, 2));
    // 0.7071068 is the sine and cosine of 45 degrees, so this quaternion is a turn of 90 degrees
    // about the y axis.
    sourceTransform.SetRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
    source.GetGameObjectPtr()->SetLayer(5);
    // 33 differs from the reset value of 60, so a copy that skipped the field of view would be
    // noticed.
    source.SetFieldOfView(33.0f);
    source.SetDepth(4.0f);
    source.SetBackgroundColor(ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
    source.SetReplacementShader(nullptr, "Tag");

    Camera& copy = MakeSceneCamera();
    {
        // The capture lives in its own block, so it takes in the message of the null copy and has
        // ended before the real copy runs.
        LogCapture log;
        copy.CopyFrom(nullptr);
        EXPECT_TRUE(log.Contains("Camera to copy from must not be null"));
        EXPECT_EQ(copy.GetFieldOfView(), 60.0f) << "unchanged";
    }
    copy.CopyFrom(&source);
    Transform& copyTransform = *copy.GetGameObjectPtr()->QueryComponent<Transform>();
    EXPECT_EQ(copyTransform.GetPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(copyTransform.GetLocalScale(), Vector3f(2, 2, 2));
    EXPECT_NEAR(copyTransform.GetRotation().y, 0.7071068f, 1e-6f);
    EXPECT_EQ(copy.GetGameObjectPtr()->GetLayer(), 5u);
    EXPECT_EQ(copy.GetFieldOfView(), 33.0f);
    EXPECT_EQ(copy.GetDepth(), 4.0f);
    EXPECT_EQ(copy.GetBackgroundColor().b, 0.75f);
    EXPECT_EQ(copy.GetReplacementTag(), "Tag");
    EXPECT_FALSE(copy.IsRenderingEye());
    DestroyCamera(copy);
    DestroyCamera(source);
}

// A copy of a lens camera sees through the same lens: its fitted field of view
// and shift are what the copied sensor, focal length, shift and aspect give.
TEST(Camera, ACopyOfALensCameraTakesItsFittedLens)
{
    Camera& source = MakeSceneCamera();
    source.SetUsePhysicalProperties(true);
    // The view's aspect of 2 differs from the reset sensor's 36 / 24 = 1.5, so the sensor gate and
    // the view have different shapes to be fitted to each other.
    source.SetAspect(2.0f);
    source.SetFocalLength(20.0f);
    source.SetLensShift(Vector2f(0.1f, 0.2f));
    Camera& copy = MakeSceneCamera();
    copy.CopyFrom(&source);
    EXPECT_EQ(copy.GetParameters().m_ProjectionMatrixMode, kProjectionPhysical);
    // The fitted values are compared with the source's because they are derived from several
    // settings. A copy that took the settings but kept results derived from its own reset focal
    // length of 50 instead of 20 would fail here.
    EXPECT_FLOAT_EQ(copy.GetGateFittedFieldOfView(), source.GetGateFittedFieldOfView());
    EXPECT_FLOAT_EQ(copy.GetGateFittedLensShift().x, source.GetGateFittedLensShift().x);
    EXPECT_FLOAT_EQ(copy.GetGateFittedLensShift().y, source.GetGateFittedLensShift().y);
    EXPECT_FLOAT_EQ(copy.GetFrustumPlaneSize(10.0f).y, source.GetFrustumPlaneSize(10.0f).y) << "the copy's frustum is the source's";
    DestroyCamera(copy);
    DestroyCamera(source);
}

// Taking another camera's settings is no removal: the current camera stays current.
TEST(Camera, ACurrentCameraStaysCurrentWhenItCopiesAnother)
{
    CreateCameraManager();
    Camera& source = MakeSceneCamera();
    source.SetDepth(-1.0f);
    Camera& copy = MakeSceneCamera();
    CameraManager& manager = *GetCameraManagerPtr();
    // Without a registered camera the check below would say nothing about removal from the
    // manager, so the test stops here if registration did not happen.
    ASSERT_TRUE(copy.IsRegisteredWithManager());
    manager.SetCurrentCameraID(copy.GetInstanceID());
    copy.CopyFrom(&source);
    EXPECT_EQ(manager.GetCurrentCameraID(), copy.GetInstanceID());
    DestroyCamera(copy);
    DestroyCamera(source);
    DestroyCameraManager();
}

namespace
{
    Scene s_OpenScene{ 7, 0 };
    bool s_SceneOpen = true;
    // && binds tighter than ?:, so the scene is returned only when it is open and the handle
    // matches; either failing gives null. Clearing s_SceneOpen thus stands in for unloading the
    // scene.
    Scene* FindTestScene(int32_t handle) { return s_SceneOpen && handle == s_OpenScene.handle ? &s_OpenScene : nullptr; }
}

TEST(Camera, TheCamerasSceneIsAnOpenScenesHandleAndGoesWithTheScene)
{
    SetSceneByHandleQuery(&FindTestScene);
    // The test leaves this flag false, so it is set again here for when the test is repeated in
    // the same process.
    s_SceneOpen = true;
    Camera& camera = MakeDetachedCamera();
    camera.SetSceneFromHandle(9);
    EXPECT_EQ(camera.GetSceneHandle(), 0) << "no such scene";
    camera.SetSceneFromHandle(7);
    EXPECT_EQ(camera.GetSceneHandle(), 7);
    // Nothing is called on the camera between this and the next check, so the getter must look the
    // scene up anew each time instead of returning a remembered 7.
    s_SceneOpen = false;
    EXPECT_EQ(camera.GetSceneHandle(), 0) << "an unloaded scene is none";
    DestroyCamera(camera);
    // The query is a global hook, and clearing it keeps later tests from resolving handles through
    // this file's scene.
    SetSceneByHandleQuery(nullptr);
}
