// The camera steps a render pipeline reaches through the context's installed
// slots: the velocity of the loop's cameras and the render-object callbacks.

#include <gtest/gtest.h>

#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "scripting/calls/MonoManager.h"
#include "scripting/playerloop/TimeManager.h"

namespace
{
    // The render loop runs its native steps only while a scripting manager exists.
    class BareScriptingManager : public MonoManager
    {
    public:
        BareScriptingManager() : MonoManager(MemLabelId::Manager) {}
        ~BareScriptingManager() override { SetManagerInContext(ManagerContext::kMonoManager, nullptr); }
    };

    // A playing clock at its default step, so that a move between loops is a velocity.
    class PipelineCameraStepsTest : public testing::Test
    {
    protected:
        PipelineCameraStepsTest()
        {
            CreateCameraManager();
            m_Time = NewObject<TimeManager>();
            m_Time->ResetTime(true);
            SetManagerInContext(ManagerContext::kTimeManager, m_Time);
            ClearLogMessageOnce();
        }
        ~PipelineCameraStepsTest() override
        {
            SetManagerInContext(ManagerContext::kTimeManager, nullptr);
            Object::DestroyAndUnregister(m_Time);
            DestroyCameraManager();
        }

        TimeManager* m_Time = nullptr;
        LogCapture m_Log;
    };
}

TEST_F(PipelineCameraStepsTest, TheRenderLoopUpdatesTheVelocityOfEachOfItsCameras)
{
    BareScriptingManager scripting;
    const float inverseDelta = m_Time->GetActive().inverseDelta;
    ASSERT_GT(inverseDelta, 0.0f);
    Camera& still = MakeSceneCamera(Vector3f(5, 0, 0));
    Camera& moving = MakeSceneCamera(Vector3f(0, 0, 0));
    dynamic_array<Camera*> cameras;
    cameras.push_back(&still);
    cameras.push_back(&moving);
    ScriptableRenderContext context;
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);

    moving.GetGameObjectPtr()->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    const Vector3f velocity = moving.GetVelocity();
    EXPECT_FLOAT_EQ(velocity.x, 1 * inverseDelta);
    EXPECT_FLOAT_EQ(velocity.y, 2 * inverseDelta);
    EXPECT_FLOAT_EQ(velocity.z, 3 * inverseDelta);
    EXPECT_FLOAT_EQ(still.GetVelocity().x, 0.0f);

    InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(moving.GetVelocity().x, 0.0f) << "a camera that stays put stops";
    EXPECT_FALSE(m_Log.Contains("camera velocity"));
    DestroyCamera(moving);
    DestroyCamera(still);
}

TEST_F(PipelineCameraStepsTest, ThePipelinesRenderObjectCommandReachesTheCameraManager)
{
    ScriptableRenderContext context;
    context.InvokeOnRenderObjectCallback();
    context.ExecuteCommands();
    EXPECT_FALSE(m_Log.Contains("render-object callbacks")) << "the step ran; it was not skipped";

    // Without a camera manager there are no scripts to call.
    DestroyCameraManager();
    context.InvokeOnRenderObjectCallback();
    context.ExecuteCommands();
    EXPECT_FALSE(m_Log.Contains("render-object callbacks"));
    CreateCameraManager();
}
