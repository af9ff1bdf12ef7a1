// A camera's render ends with the resets of the shaders its draws queued.

#include <gtest/gtest.h>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/tests/PassRejectingShaderTest.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/tests/CameraRenderProbe.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "scripting/classes/CoreScriptingClasses.h"

namespace
{
    // Draws as a pass of the shader that cannot run would: nothing, and the shader is queued.
    class FailingDrawPerformRender : public Camera::PerformRenderFunction
    {
    public:
        // Stands in for the camera's own drawing: Render calls it with the cull results, and it
        // leaves behind a queued shader for the end of the render to work on.
        void operator()(Camera*, int32_t, CullResults*) override
        {
            // The static switch makes pass A count as unable to run when the shader is next set
            // up, so it must be on before the render's closing reset.
            PassRejectingShaderTest::s_RejectPassA = true;
            Shader::QueueForPendingReset(shader);
            // Read while the render is still going: queueing alone must not change the shader, so
            // support is lost in the reset and not before.
            supportedWhileDrawing = shader->IsSupported();
        }
        Shader* shader = nullptr;
        bool supportedWhileDrawing = false;
    };

    class CameraShaderResetTest : public PassRejectingShaderTest
    {
    protected:
        void SetUp() override
        {
            // The base comes up first and goes down last, so the camera manager lives wholly
            // inside its lifetime.
            PassRejectingShaderTest::SetUp();
            CreateCameraManager();
            // Their first lookup logs every managed class it misses.
            GetCoreScriptingClasses();
        }
        void TearDown() override
        {
            DestroyCameraManager();
            PassRejectingShaderTest::TearDown();
        }

        ClearRecordingDevice m_Device;
        // Refers to m_Device, so it has to be declared after it; members are destroyed in reverse
        // order and the scope ends before its device.
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 64, 32 };
        GlobalShaderState m_Sheet{ MemLabelId::Shader };
    };
}

TEST_F(CameraShaderResetTest, TheShadersWhosePassesFailedDuringTheRenderAreResetOnceItEnds)
{
    Shader& shader = LoadOnePassShader();
    FailingDrawPerformRender perform;
    perform.shader = &shader;
    Camera& camera = MakeSceneCamera();
    CullResults results;
    // No culling runs here, so the empty results are marked valid by hand before they are passed
    // to the render.
    results.valid = true;
    camera.Render(results, m_Sheet, nullptr, Camera::kSetupViewport, perform, nullptr, nullptr);
    DestroyCamera(camera);
    EXPECT_TRUE(perform.supportedWhileDrawing);
    EXPECT_FALSE(shader.IsSupported()) << "its only pass cannot run";
}
