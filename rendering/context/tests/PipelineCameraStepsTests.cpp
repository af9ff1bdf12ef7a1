// The camera steps a render pipeline reaches through the context's installed
// slots: the velocity of the loop's cameras and the render-object callbacks.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/tests/ActivePipelineScope.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "rendering/context/ScriptableRenderContextHooks.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/playerloop/TimeManager.h"
#include "sdk/runtime/Reflect.h"

namespace PipelineCameraStepsTests
{
    // constinit makes the image constant-initialized, so static initializers can use it whatever
    // order they run in.
    constinit rt::Image gImage{ "PipelineCameraStepsTests", "PipelineCameraStepsTests.dll" };

    // The managed side of a pipeline asset: the wrapper layout's native pointer only.
    class PipelineAsset final : public System::Object
    {
        RT_CLASS(PipelineAsset, System::Object)

    public:
        // The tests only need a live object of this class, so none of them assigns the pointer.
        void* m_CachedPtr;
    };
}

RT_REFLECT(PipelineCameraStepsTests::PipelineAsset)
{
    // The name and namespace strings, the image and the class above describe one type and have to
    // change together.
    b.Describe("PipelineCameraStepsTests", "PipelineAsset", PipelineCameraStepsTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    b.FieldOfType("m_CachedPtr", &PipelineCameraStepsTests::PipelineAsset::m_CachedPtr, rt::ClassOf<void*>(), rt::kFieldPublic);
}

namespace
{
    // A playing clock at its default step, so that a move between loops is a velocity.
    class PipelineCameraStepsTest : public testing::Test
    {
    protected:
        // The clock is reset before it goes into the context, so code that looks it up there finds
        // it ready. Clearing the once-only messages lets a message that an earlier test already
        // used up be logged again; otherwise the checks that a text is absent could pass for the
        // wrong reason.
        PipelineCameraStepsTest()
        {
            CreateCameraManager();
            m_Time = NewObject<TimeManager>();
            m_Time->ResetTime(true);
            SetManagerInContext(ManagerContext::kTimeManager, m_Time);
            ClearLogMessageOnce();
        }
        // The context slot is emptied before the clock is destroyed, so the context never points
        // at a dead manager.
        ~PipelineCameraStepsTest() override
        {
            SetManagerInContext(ManagerContext::kTimeManager, nullptr);
            Object::DestroyAndUnregister(m_Time);
            DestroyCameraManager();
        }

        TimeManager* m_Time = nullptr;
        // As a member, the capture exists before the constructor body runs and outlives the
        // destructor body, so it spans the set-up and the tear-down too.
        LogCapture m_Log;
    };
}

TEST_F(PipelineCameraStepsTest, TheRenderLoopUpdatesTheVelocityOfEachOfItsCameras)
{
    BareScriptingManager scripting;
    // The expected velocity is the move between two loops times this factor. With a step of 0.02,
    // for example, the factor is 50 and a move of 2 along y reads as 100.
    const float inverseDelta = m_Time->GetActive().inverseDelta;
    // With a factor of 0 every expected velocity would be 0, and a camera that was never updated
    // would pass.
    ASSERT_GT(inverseDelta, 0.0f);
    // The still camera stands away from the origin on purpose: a velocity measured from the origin
    // would read 5 * inverseDelta in x and fail the check for 0 below.
    Camera& still = MakeSceneCamera(Vector3f(5, 0, 0));
    Camera& moving = MakeSceneCamera(Vector3f(0, 0, 0));
    dynamic_array<Camera*> cameras;
    cameras.push_back(&still);
    cameras.push_back(&moving);
    ScriptableRenderContext context;
    // This loop gives both cameras a last position to measure from. Its own velocities are not
    // checked.
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);

    // The move differs on each axis, so swapped components would show.
    moving.GetGameObjectPtr()->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    const Vector3f velocity = moving.GetVelocity();
    EXPECT_FLOAT_EQ(velocity.x, 1 * inverseDelta);
    EXPECT_FLOAT_EQ(velocity.y, 2 * inverseDelta);
    EXPECT_FLOAT_EQ(velocity.z, 3 * inverseDelta);
    EXPECT_FLOAT_EQ(still.GetVelocity().x, 0.0f);

    // Nothing moves before this third loop. A velocity measured from the first position instead of
    // the last one would still read 1 * inverseDelta here.
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(moving.GetVelocity().x, 0.0f) << "a camera that stays put stops";
    EXPECT_FALSE(m_Log.Contains("camera velocity"));
    DestroyCamera(moving);
    DestroyCamera(still);
}

// A script render or a cube face hands its camera to the loop after moving it
// itself: a second refresh in the same render would see no move at all.
TEST_F(PipelineCameraStepsTest, EachRenderUnderAPipelineMovesItsCameraOnce)
{
    // The caps are global, so a full copy is kept and written back at the end for the tests that
    // follow.
    GraphicsCaps savedCaps = GetGraphicsCaps();
    FillLavapipeCaps(GetGraphicsCaps());
    GetGraphicsCaps().defaultFormats[kDefaultFormatLDR] = 8;
    // These scopes end when the function returns, after the explicit tear-down at the bottom, so
    // the device is still current while the texture and the managers are destroyed.
    ClearRecordingDevice device;
    CurrentGfxDeviceScope deviceScope(device);
    ScreenSizeScope screen(64, 32);
    CreateGlobalShaderState();
    RenderBufferManager::Create();
    ActivePipelineScope pipeline(reinterpret_cast<ScriptingObjectPtr>(rt::New<PipelineCameraStepsTests::PipelineAsset>()));
    ASSERT_TRUE(HasActiveRenderPipeline());
    auto* cube = NewObject<RenderTexture>();
    cube->SetWidth(16);
    cube->SetHeight(16);
    cube->SetDimension(4);

    // The lambdas capture nothing and so convert to plain function pointers. They share one
    // signature, and each ignores the argument it has no use for.
    struct Case
    {
        const char* name;
        void (*render)(Camera& camera, RenderTexture& cube);
    };
    const Case cases[] = {
        { "the frame's loop", [](Camera&, RenderTexture&) { GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr); } },
        { "a script render", [](Camera& camera, RenderTexture&) { camera.RenderFromScript(); } },
        { "one cube face", [](Camera& camera, RenderTexture& target) { camera.RenderToCubemapEye(&target, 1, 2); } },
    };
    const float inverseDelta = m_Time->GetActive().inverseDelta;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& camera = MakeSceneCamera(Vector3f(0, 0, 0));
        // The first render leaves the origin as the last position. The second must yield (1, 2, 3)
        // * inverseDelta; a reading of 0 means that the position was refreshed twice, or not at
        // all.
        c.render(camera, *cube);
        camera.GetGameObjectPtr()->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
        c.render(camera, *cube);
        const Vector3f velocity = camera.GetVelocity();
        EXPECT_FLOAT_EQ(velocity.x, 1 * inverseDelta);
        EXPECT_FLOAT_EQ(velocity.z, 3 * inverseDelta);
        // Destroyed within the iteration, so the next case starts without this camera in the
        // scene.
        DestroyCamera(camera);
    }
    Object::DestroyAndUnregister(cube);
    RenderBufferManager::Destroy();
    DestroyGlobalShaderState();
    GetGraphicsCaps() = savedCaps;
}

TEST_F(PipelineCameraStepsTest, ThePipelinesRenderObjectCommandReachesTheCameraManager)
{
    ScriptableRenderContext context;
    context.InvokeOnRenderObjectCallback();
    context.ExecuteCommands();
    EXPECT_FALSE(m_Log.Contains("render-object callbacks")) << "the step ran; it was not skipped";

    // Without a camera manager there are no scripts to call.
    DestroyCameraManager();
    // The same context is used again, so this also covers a second round of commands after an
    // execution.
    context.InvokeOnRenderObjectCallback();
    context.ExecuteCommands();
    EXPECT_FALSE(m_Log.Contains("render-object callbacks"));
    // The fixture's destructor destroys the camera manager, so there has to be one again when the
    // test ends.
    CreateCameraManager();
}

namespace
{
    // The hook is a plain function pointer and can't carry state, so the test passes it through
    // these two statics. This one points at a local vector of the test and is valid only while the
    // hook is installed.
    std::vector<int32_t>* s_HandedCameras = nullptr;
    Camera* s_GoesToTheScreen = nullptr;

    // The pipeline's render of a camera: noted, and the chosen camera sent back to the screen as it renders.
    void NoteHandedCamera(Camera& camera)
    {
        s_HandedCameras->push_back(camera.GetInstanceID());
        if (&camera == s_GoesToTheScreen)
        {
            // Cleared first, so the switch happens once: in the next frame the same camera is only
            // noted.
            s_GoesToTheScreen = nullptr;
            camera.SetTargetTexture(nullptr);
        }
    }
}

// A texture camera that the pipeline sends back to the screen while it renders it has had its
// render that frame: the screen pass must not hand it over again.
TEST_F(PipelineCameraStepsTest, ATextureCameraSentToTheScreenDuringItsRenderIsHandedOverOnceAFrame)
{
    ActivePipelineScope pipeline(reinterpret_cast<ScriptingObjectPtr>(rt::New<PipelineCameraStepsTests::PipelineAsset>()));
    ASSERT_TRUE(HasActiveRenderPipeline());
    Camera& texture = MakeSceneCamera();
    Camera& screen = MakeSceneCamera();
    // Depth fixes the order. In the second frame both cameras draw to the screen, and the lower
    // depth keeps the texture camera first, so one expected list serves both frames.
    texture.SetDepth(0);
    screen.SetDepth(1);
    auto* target = NewObject<RenderTexture>();
    target->SetWidth(16);
    target->SetHeight(16);
    texture.SetTargetTexture(target);

    std::vector<int32_t> handed;
    s_HandedCameras = &handed;
    s_GoesToTheScreen = &texture;
    ScriptableRenderContextHooks& hooks = GetScriptableRenderContextHooks();
    // The recorder takes the place of the velocity step, which therefore doesn't run in this test.
    // The old pointer is kept to be put back.
    const auto savedVelocity = std::exchange(hooks.updateCameraVelocity, &NoteHandedCamera);
    const std::vector<int32_t> expected{ texture.GetInstanceID(), screen.GetInstanceID() };
    // Frame 0 contains the switch; a second hand-over would make the list three entries long.
    // Frame 1 checks that the camera is still rendered as an ordinary screen camera, so being left
    // out of the screen pass must not outlast the frame.
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        RenderPlayerFrameCameras();
        EXPECT_EQ(handed, expected);
        handed.clear();
    }
    // The hooks are shared with other tests, and the recorder writes through a pointer to a local,
    // so it has to be removed before the test returns.
    hooks.updateCameraVelocity = savedVelocity;
    s_HandedCameras = nullptr;
    DestroyCamera(screen);
    DestroyCamera(texture);
    Object::DestroyAndUnregister(target);
}
