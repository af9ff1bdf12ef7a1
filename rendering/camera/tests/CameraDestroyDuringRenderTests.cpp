// Scripts asking to destroy a camera, its game object or an ancestor from the
// camera's own cull and render callbacks: the camera is still in use, so the
// request is refused, the frame goes on, and the same request succeeds once
// the frame is over.

#include <gtest/gtest.h>

#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/scripts/ScriptObjectLifetime.h"

namespace
{
    // Renders frames in which a chosen callback asks to destroy the camera, its game object or its
    // parent, then asks again after the frame. The case in play travels through statics: the test
    // sets the callback, request and target id, the probe callbacks hand their own kind to
    // RequestFrom, and Ask carries out the request when the kinds match. The fixture puts up the
    // camera manager, shader state, recording device and delayed call manager the frame needs, and
    // takes them down again. A second test destroys a camera that was made current after its own
    // turn had passed.
    enum Callback
    {
        kPreCull,
        kPreRender,
        kPostRender,
    };
    // The values index the test's targets and objects arrays, so the order must stay the same in
    // all three places.
    enum Target
    {
        kTheCamera,
        kItsGameObject,
        kItsParent,
    };
    enum Request
    {
        kDestroyImmediate,
        kDestroyWithoutDelay,
    };

    // The probe callbacks are lambdas that capture nothing, so the case reaches them through these
    // statics.
    Callback s_Callback;
    Request s_Request;
    // An id rather than a pointer: it can still be looked up after the object is gone, which is
    // how the test sees the destruction.
    int32_t s_TargetID = 0;

    // Takes the same entry points a script would. The delayed form is given a delay of 0 and the
    // id, the immediate form needs the object itself.
    void Ask(int32_t targetID)
    {
        if (s_Request == kDestroyWithoutDelay)
        {
            ScriptingDestroyObject(targetID, 0.0f);
            return;
        }
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(Object::IDToPointer(targetID), exception);
    }

    // The three probe callbacks all call this in each frame, but just the one under test gets
    // through, so a frame makes a single request.
    void RequestFrom(Callback callback)
    {
        if (callback == s_Callback)
            Ask(s_TargetID);
    }

    class CameraDestroyDuringRenderTest : public testing::Test
    {
    protected:
        // The member initialisers have already saved the caps and made the recording device
        // current when this body starts to overwrite global state.
        CameraDestroyDuringRenderTest()
        {
            FillLavapipeCaps(GetGraphicsCaps());
            CreateCameraManager();
            // Must be read before the create call below, or a sheet that was already there would
            // look like the fixture's own and be destroyed with it.
            m_OwnsSheet = GetGlobalShaderState() == nullptr;
            CreateGlobalShaderState();
            m_DelayedCalls = NewObject<DelayedCallManager>();
            SetManagerInContext(ManagerContext::kDelayedCallManager, m_DelayedCalls);
            // Their first lookup logs every managed class it misses; the tests count their own messages only.
            GetCoreScriptingClasses();
            RenderTrace().clear();
        }
        ~CameraDestroyDuringRenderTest() override
        {
            // The context lets go of the manager before it is destroyed, so that no lookup can
            // return a dead pointer.
            SetManagerInContext(ManagerContext::kDelayedCallManager, nullptr);
            Object::DestroyAndUnregister(m_DelayedCalls);
            DestroyCameraManager();
            if (m_OwnsSheet)
                DestroyGlobalShaderState();
            GetGraphicsCaps() = m_SavedCaps;
        }

        GraphicsCaps m_SavedCaps = GetGraphicsCaps();
        ClearRecordingDevice m_Device;
        // Refers to m_Device, so it has to be declared after it: members are destroyed in reverse
        // order and the scope must end first.
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 64, 32 };
        DelayedCallManager* m_DelayedCalls = nullptr;
        bool m_OwnsSheet = false;
    };
}

TEST_F(CameraDestroyDuringRenderTest, DestroyingTheRenderingCameraFromItsCallbacksIsRefusedUntilTheFrameIsOver)
{
    const char* const callbacks[] = { "OnPreCull", "OnPreRender", "OnPostRender" };
    const char* const targets[] = { "the camera", "its game object", "its parent" };
    const char* const requests[] = { "DestroyImmediate", "Destroy without delay" };
    for (const Callback callback : { kPreCull, kPreRender, kPostRender })
    {
        for (const Target target : { kTheCamera, kItsGameObject, kItsParent })
        {
            for (const Request request : { kDestroyImmediate, kDestroyWithoutDelay })
            {
                SCOPED_TRACE(std::string(requests[request]) + " of " + targets[target] + " from " + callbacks[callback]);
                // New objects for each of the 18 combinations, because each pass ends by
                // destroying them.
                GameObject& rig = MakeGameObject("Rig");
                rig.Activate();
                Camera& camera = MakeSceneCamera();
                GameObject& cameraObject = *camera.GetGameObjectPtr();
                cameraObject.SetName("Eye");
                cameraObject.GetTransform()->SetParent(rig.GetTransform());
                CameraEventProbe& probe = AddCameraEventProbe(camera, "probe");
                probe.onPreCull = [](CameraEventProbe&) { RequestFrom(kPreCull); };
                probe.onPreRender = [](CameraEventProbe&) { RequestFrom(kPreRender); };
                probe.onPostRender = [](CameraEventProbe&) { RequestFrom(kPostRender); };
                // In the order of Target, which indexes it below.
                const Object* const objects[] = { &camera, &cameraObject, &rig };
                const int32_t cameraID = camera.GetInstanceID(), cameraObjectID = cameraObject.GetInstanceID(), rigID = rig.GetInstanceID();
                s_Callback = callback;
                s_Request = request;
                s_TargetID = objects[target]->GetInstanceID();
                // A refusal for the camera component names its game object, so two of the three
                // targets expect "Eye".
                const std::string name = target == kItsParent ? "Rig" : "Eye";

                LogCapture log;
                GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
                // Exactly one message: the request was made once and turned down once.
                EXPECT_EQ(log.Count("Destroying object \"" + name + "\" is not allowed at this time."), 1);
                // A scheduled destruction would run here.
                m_DelayedCalls->Clear();
                // Comparing addresses as well as existence shows that the ids still lead to the
                // same objects.
                EXPECT_EQ(Object::IDToPointer(cameraID), &camera);
                EXPECT_EQ(Object::IDToPointer(cameraObjectID), &cameraObject);
                EXPECT_EQ(Object::IDToPointer(rigID), &rig);
                EXPECT_EQ(camera.GetHideFlags(), 0u) << "the camera is not left marked";
                if (request == kDestroyImmediate)
                {
                    EXPECT_EQ(RenderTrace(), (std::vector<std::string>{ "probe pre", "clear 7", "probe post" })) << "the frame went on";
                }

                // Matches none of the enumerators 0 to 2, so a probe callback can no longer make a
                // request.
                s_Callback = static_cast<Callback>(-1);
                log.Clear();
                // The retry is immediate for both request kinds, so the lookup that follows does
                // not depend on a scheduled destruction.
                s_Request = kDestroyImmediate;
                Ask(s_TargetID);
                EXPECT_EQ(Object::IDToPointer(s_TargetID), nullptr) << "allowed once the frame is over";
                // When the parent was the target, the whole hierarchy went with it. Otherwise the
                // rig is still there and takes what remains of its child along.
                if (Object::IDToPointer(rigID) != nullptr)
                    DestroyObjectWithChecks(&rig, 0);
                // The log was cleared after the frame, so this covers the retry and the cleanup:
                // neither may be refused.
                EXPECT_EQ(log.entries().size(), 0u);
                RenderTrace().clear();
            }
        }
    }
}

namespace
{
    int32_t s_OtherCameraID = 0;
}

// A script that makes an earlier camera current and destroys it from a later
// camera's callback: the frame's end hands "current" to the frontmost camera
// left, as it does outside a frame.
TEST_F(CameraDestroyDuringRenderTest, DestroyingTheCurrentCameraWhileTheFrameRendersHandsCurrentToTheFrontmost)
{
    Camera& earlier = MakeSceneCamera();
    // Depth 0 renders before depth 1, so this camera's turn is over when the later camera's
    // callback destroys it, and the request is not refused.
    earlier.SetDepth(0.0f);
    Camera& later = MakeSceneCamera();
    later.SetDepth(1.0f);
    CameraEventProbe& probe = AddCameraEventProbe(later, "probe");
    probe.onPostRender = [](CameraEventProbe&) {
        Camera* other = dynamic_instanceID_cast<Camera>(s_OtherCameraID);
        // Makes the doomed camera current first, so its destruction leaves the manager without a
        // current camera in the middle of the frame.
        Camera::SetupCurrent(other);
        ScriptingExceptionPtr exception;
        ScriptingDestroyObjectImmediate(other->GetGameObjectPtr(), exception);
    };
    s_OtherCameraID = earlier.GetInstanceID();

    LogCapture log;
    GetCameraManagerPtr()->RenderDisplayCameras(0, nullptr, nullptr);
    EXPECT_EQ(Object::IDToPointer(s_OtherCameraID), nullptr);
    // Only the refusal matters: a first frame in the process also logs the
    // render loop's missing steps once.
    EXPECT_FALSE(log.Contains("is not allowed at this time"));
    EXPECT_EQ(GetCameraManagerPtr()->GetCurrentCamera(), &later);
    EXPECT_EQ(GetCameraManagerPtr()->GetAllCamerasCount(), 1);
    // Detach the callback before the cleanup, since the id it looks up no longer leads to a
    // camera.
    probe.onPostRender = nullptr;
    DestroyObjectWithChecks(later.GetGameObjectPtr(), 0);
    RenderTrace().clear();
}
