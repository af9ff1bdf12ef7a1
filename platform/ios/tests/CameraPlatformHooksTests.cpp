// What the player layer does for cameras: screen cameras take the screen's
// size, and a display surface about to go takes the cameras' targets with it.
// Each test runs in a child process: the object model is process-wide.

#include <gtest/gtest.h>

#include <string>

#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/types/ObjectModelStartup.h"
#include "platform/ios/CameraPlatformHooks.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/ScreenState.h"
#include "platform/ios/SurfaceBridge.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraScreenHooks.h"

namespace
{
    // Makes a camera through the object system and resets it before use. No test here destroys
    // one: each lives until its child process exits, so the reference stays good for the whole
    // trace.
    Camera& NewCamera()
    {
        auto* camera = static_cast<Camera*>(
            Object::CreateOfType(Camera::GetTypeInfo(), &Camera::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        camera->Reset();
        return *camera;
    }

    // Inside a test's child process: the object model, a fresh screen state and manager, the cameras' screen hooks.
    void StartScreenForCameras()
    {
        // The object model comes first because the cameras and textures a test makes afterwards
        // are created through it.
        StartObjectModel();
        ResetScreenState();
        CreateScreenManager();
        InstallCameraPlatformHooks();
    }

    // Turns a check into one digit of the trace, so a mismatch shows which check failed by its
    // position.
    std::string Bit(bool value)
    {
        return value ? "1" : "0";
    }

    using CameraRenderBuffersTest = RenderTextureTest;
}

// The two surfaces passed come from different textures, so one camera has to be found by its
// colour surface and the other by its depth surface. A match on either is enough to take away the
// camera's whole target, texture and buffer alike. A camera drawing into a third texture keeps it.
TEST_F(CameraRenderBuffersTest, DisablingSurfacesClearsOnlyTheCamerasDrawingIntoThem)
{
    // In this style gtest starts the test program anew for the child instead of only forking, so
    // the object model starts in a process that no earlier test has touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in the child and ends in ExitComparing; the parent sees just the exit code, so
    // nothing the child changes reaches it. The null call comes before the real one because a
    // camera on the back buffer has no target texture, and null must not be taken as a match for
    // anything.
    EXPECT_EXIT(
        {
            StartObjectModel();
            RenderTexture& first = NewTexture(64, 64);
            RenderTexture& second = NewTexture(32, 32);
            RenderTexture& kept = NewTexture(16, 16);
            Camera& onColor = NewCamera();
            Camera& onDepth = NewCamera();
            Camera& untouched = NewCamera();
            Camera& onScreen = NewCamera();
            onColor.SetTargetTexture(&first);
            onDepth.SetTargetTexture(&second);
            untouched.SetTargetTexture(&kept);
            std::string trace = "surfaces:" + Bit(onColor.GetTargetColorBuffer() == first.GetColorSurface())
                                + Bit(onDepth.GetTargetDepthBuffer() == second.GetDepthSurface())
                                + Bit(first.GetColorSurface() != nullptr && second.GetDepthSurface() != nullptr);
            // No surfaces: nothing matches, not even the cameras on the back buffer.
            ZerozaDisableRenderBuffers(nullptr, nullptr);
            trace += " none:" + Bit(onColor.GetTargetTexture() == &first);
            ZerozaDisableRenderBuffers(first.GetColorSurface(), second.GetDepthSurface());
            trace += " cleared:" + Bit(onColor.GetTargetTexture() == nullptr) + Bit(onColor.GetTargetColorBuffer() == nullptr)
                     + Bit(onDepth.GetTargetTexture() == nullptr) + Bit(onDepth.GetTargetDepthBuffer() == nullptr);
            trace += " kept:" + Bit(untouched.GetTargetTexture() == &kept) + Bit(onScreen.GetTargetTexture() == nullptr);
            ExitComparing(trace, "surfaces:111 none:1 cleared:1111 kept:11");
        },
        ::testing::ExitedWithCode(0), "");
}

// With a screen of 1170 x 2532, the normalized rectangle {0, 0.5, 1, 0.5} becomes y = 0.5 * 2532 =
// 1266 and height 1266 at the full width of 1170. Once the screen manager is gone the same camera
// reports a width of 0, so asking without one must not crash.
TEST(CameraScreenSize, ScreenCamerasSeeTheScreenManagersSize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartScreenForCameras();
            UpdateScreenState(1170, 2532, 1);
            Camera& camera = NewCamera();
            camera.SetNormalizedViewportRect(Rectf{ 0.0f, 0.5f, 1.0f, 0.5f });
            const Rectf pixels = camera.GetPixelRect(false);
            std::string trace = "pixels:" + std::to_string(int(pixels.x)) + "," + std::to_string(int(pixels.y)) + ","
                                + std::to_string(int(pixels.width)) + "," + std::to_string(int(pixels.height));
            DestroyScreenManager();
            trace += " without screen:" + std::to_string(int(camera.GetPixelRect(false).width));
            ExitComparing(trace, "pixels:0,1266,1170,1266 without screen:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A new rendering size (the display surface rebuilt) reaches the screen
// cameras that follow the screen's aspect, and only those.
TEST(CameraScreenSize, ANewRenderingSizeResetsTheScreenCamerasImplicitAspects)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 320 / 180 gives 1.777778 for the camera that follows the screen, while the one given 1.5
    // keeps it. The cameras are reached through the camera manager, so both are added to it. After
    // its destruction a size of 100 x 100 would give 1.0 if it still arrived; the aspect staying
    // at 1.777778 shows that it does not, and that the size change copes with having no manager.
    EXPECT_EXIT(
        {
            StartScreenForCameras();
            CreateCameraManager();
            Camera& implicit = NewCamera();
            Camera& fixed = NewCamera();
            implicit.AddToManager();
            fixed.AddToManager();
            fixed.SetAspect(1.5f);
            const auto aspects = [&] { return std::to_string(implicit.GetAspect()) + "," + std::to_string(fixed.GetAspect()); };
            std::string trace = "before:" + aspects();
            SetRenderingSize(320, 180);
            trace += " after:" + aspects();
            DestroyCameraManager();
            SetRenderingSize(100, 100);
            trace += " without manager:" + aspects();
            DestroyScreenManager();
            ExitComparing(trace, "before:1.000000,1.500000 after:1.777778,1.500000 without manager:1.777778,1.500000");
        },
        ::testing::ExitedWithCode(0), "");
}

// Blits to the display ask for its HDR output: the screen manager keeps the
// main display's, which shows the device's back buffer.
TEST_F(CameraRenderBuffersTest, OnlyTheMainDisplaysBackBufferReportsTheScreensHDROutput)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The result is compared by address, so it must be the screen manager's own settings object
    // and not a copy. An ordinary texture's surface gives null, and so does the back buffer once
    // the screen manager is destroyed, which means callers of this hook have to handle null.
    EXPECT_EXIT(
        {
            StartScreenForCameras();
            const auto hdrOf = GetCameraScreenHooks().displayHDROutput;
            RenderTexture& texture = NewTexture(16, 16);
            texture.Create();
            const RenderSurfaceBase& backBuffer = *m_Device.GetBackBufferColorSurface();
            std::string trace = "main:" + Bit(hdrOf(backBuffer) == &GetScreenManagerPtr()->GetHDROutputSettings())
                                + " texture:" + Bit(hdrOf(*texture.GetColorSurface()) == nullptr);
            DestroyScreenManager();
            trace += " without screen:" + Bit(hdrOf(backBuffer) == nullptr);
            ExitComparing(trace, "main:1 texture:1 without screen:1");
        },
        ::testing::ExitedWithCode(0), "");
}
