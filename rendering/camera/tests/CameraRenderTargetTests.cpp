// Cameras drawing into render textures: the target's size decides the pixel
// rectangle, the manager keeps them apart from screen cameras, and the render
// set-up puts the viewport, matrices and built-in values on the device.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraScreenHooks.h"
#include "rendering/camera/CameraShaderParams.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "rendering/camera/tests/TestSceneRenderer.h"
#include "rendering/renderers/BillboardCameraParams.h"

namespace
{
    // "zeroza_CameraWorldClipPlanes4".
    constexpr int32_t kCameraWorldClipPlaneNear = 94;

    // Differs from the stub device only in the renderer type it reports, so a test can vary that
    // one input.
    class MetalLikeDevice : public StubGfxDevice
    {
    public:
        explicit MetalLikeDevice(GfxDeviceType renderer) { m_Renderer = renderer; }
    };

    // Display 2 exists at 40 x 30; no other display does.
    bool SecondDisplayOnly(int32_t index, int32_t& width, int32_t& height)
    {
        // On failure the width and height are left untouched, so a caller must look at the result
        // before using them.
        if (index != 2)
            return false;
        width = 40;
        height = 30;
        return true;
    }

    // Each test gets its own camera manager, so its camera lists hold only cameras made by that
    // test.
    class CameraRenderTargetTest : public RenderTextureTest
    {
    protected:
        // Members are built before this body runs and destroyed after the destructor's body, so
        // the manager lives entirely within the 1000 x 1000 screen size.
        CameraRenderTargetTest() { CreateCameraManager(); }
        ~CameraRenderTargetTest() override { DestroyCameraManager(); }

        // A big screen, so that a wrong choice of target shows.
        ScreenSizeScope m_Screen{ 1000, 1000 };
    };
}

TEST_F(CameraRenderTargetTest, TheTargetTextureDecidesThePixelRectAndAspect)
{
    RenderTexture& target = NewTexture(128, 64);
    Camera& camera = MakeDetachedCamera();
    camera.SetTargetTexture(&target);
    EXPECT_EQ(camera.GetTargetColorBuffer(), target.GetColorSurface());
    EXPECT_EQ(camera.GetTargetDepthBuffer(), target.GetDepthSurface());
    camera.SetNormalizedViewportRect(Rectf{ 0.5f, 0.0f, 0.5f, 1.0f });
    // Half of the 128 pixel width gives x = 64 and width 64; the full height is 64, so the aspect
    // is 64 / 64 = 1, not the texture's own 2.
    EXPECT_TRUE(camera.GetPixelRect(false) == (Rectf{ 64, 0, 64, 64 }));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
    camera.SetTargetTexture(nullptr);
    // Without a target the same normalized rectangle is taken of the 1000 x 1000 screen: x = 500,
    // width 500, height 1000.
    EXPECT_TRUE(camera.GetPixelRect(false) == (Rectf{ 500, 0, 500, 1000 }));
    DestroyCamera(camera);
}

// LOD picks levels by the pixels the camera draws: at half resolution, half of them.
TEST_F(CameraRenderTargetTest, TheLODPixelHeightIsThatOfTheScaledTarget)
{
    struct Case
    {
        bool scaling;
        float viewportHeight;
        int32_t expected;
    };
    // The texture is 64 high. Scaled by 0.5 it counts as 32, and a half-height viewport of that is
    // 16; a fixed texture ignores the buffer scale and gives 64 and 32.
    const Case cases[] = { { true, 1.0f, 32 }, { true, 0.5f, 16 }, { false, 1.0f, 64 }, { false, 0.5f, 32 } };
    GetGraphicsCaps().hasDynamicResolution = true;
    GetScalableBufferManager().ResizeBuffers(0.5f, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.scaling ? "scaling" : "fixed") << " texture, viewport height " << c.viewportHeight);
        RenderTexture& target = NewTexture(128, 64);
        target.SetUseDynamicScale(c.scaling);
        Camera& camera = MakeDetachedCamera();
        camera.SetTargetTexture(&target);
        camera.SetNormalizedViewportRect(Rectf{ 0, 0, 1, c.viewportHeight });
        CameraCullingInput input;
        camera.GetCullingInput(input);
        EXPECT_EQ(input.pixelHeight, c.expected);
        camera.SetTargetTexture(nullptr);
        DestroyCamera(camera);
    }
    // The buffer scale is global state, so it goes back to full size for whatever runs next.
    GetScalableBufferManager().ResizeBuffers(1.0f, 1.0f);
}

TEST_F(CameraRenderTargetTest, ReloadingMovesACameraBetweenTheManagersLists)
{
    RenderTexture& target = NewTexture(32, 32);
    Camera& camera = MakeSceneCamera();
    CameraManager& manager = *GetCameraManagerPtr();
    ASSERT_EQ(manager.GetOnscreenCameras().ids.size(), 1u);
    // Two snapshots of the same camera, one without a target and one with it, let the loads below
    // switch the target through data alone, without SetTargetTexture and the refiling it does.
    const dynamic_array<uint8_t> onScreen = WriteObject(camera);
    camera.SetTargetTexture(&target);
    const dynamic_array<uint8_t> onTarget = WriteObject(camera);
    // Loaded data changes the target without refiling; the load does it.
    ASSERT_TRUE(ReadObject(onScreen, camera));
    // The camera was last filed as offscreen, by SetTargetTexture. Waking with mode 0 has to take
    // it out of that list and put it back in the onscreen one, once and not twice.
    camera.AwakeFromLoad(0);
    EXPECT_TRUE(manager.GetOffscreenCameras().ids.empty());
    ASSERT_EQ(manager.GetOnscreenCameras().ids.size(), 1u);
    EXPECT_EQ(manager.GetOnscreenCameras().ids[0], camera.GetInstanceID());
    // Bit 0 of the load mode keeps the lists as they are.
    ASSERT_TRUE(ReadObject(onTarget, camera));
    // The data just read names the texture, yet the camera stays in the onscreen list: with bit 0
    // set, the lists no longer have to match the loaded target.
    camera.AwakeFromLoad(1);
    EXPECT_EQ(manager.GetOnscreenCameras().ids.size(), 1u);
    EXPECT_TRUE(manager.GetOffscreenCameras().ids.empty());
    DestroyCamera(camera);
}

TEST_F(CameraRenderTargetTest, ATargetGivenToARunningCameraSetsItsAspectListAndFrustum)
{
    RenderTexture& wide = NewTexture(320, 180);
    RenderTexture& twoToOne = NewTexture(128, 64);
    Camera& camera = MakeSceneCamera();
    CameraManager& manager = *GetCameraManagerPtr();
    ASSERT_FLOAT_EQ(camera.GetAspect(), 1.0f) << "the square screen";
    struct Case
    {
        RenderTexture* target;
        float aspect;
    };
    // The order covers texture to texture, texture to screen and screen to texture. It ends on the
    // wide target on purpose, because the cull below uses the aspect that the last case leaves
    // behind.
    const Case cases[] = { { &wide, 320.0f / 180.0f }, { &twoToOne, 2.0f }, { nullptr, 1.0f }, { &wide, 320.0f / 180.0f } };
    for (const Case& c : cases)
    {
        camera.SetTargetTexture(c.target);
        EXPECT_FLOAT_EQ(camera.GetAspect(), c.aspect) << (c.target != nullptr ? c.target->GetImageWidth() : 0);
        // There is a single camera, so the two list sizes must swap between 1 and 0; a camera
        // filed in both lists or in neither fails here.
        EXPECT_EQ(manager.GetOffscreenCameras().ids.size(), c.target != nullptr ? 1u : 0u);
        EXPECT_EQ(manager.GetOnscreenCameras().ids.size(), c.target != nullptr ? 0u : 1u);
    }

    // Boxes at the wide target's edges and corners, all in view of it (not of a square frustum).
    std::vector<std::unique_ptr<TestSceneRenderer>> boxes;
    for (const Vector3f& centre : { Vector3f(0, 0, 10), Vector3f(-9, 0, 10), Vector3f(9, 0, 10), Vector3f(-9, 5, 10), Vector3f(9, -5, 10) })
    {
        boxes.push_back(std::make_unique<TestSceneRenderer>(GetSceneRendererRegistry(), 0, 0));
        boxes.back()->AddToScene();
        GetSceneRendererRegistry().GetBounds()[boxes.back()->handle] = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
    }
    CullResults results;
    camera.Cull(CullRequest{ 12 }, results, true);
    ASSERT_TRUE(results.valid);
    // All five boxes must be found. A frustum still built for the square screen of the third case
    // would lose the ones out at x = -9 and 9.
    EXPECT_EQ(results.visible[1].size(), boxes.size());

    // From here the aspect is explicit, so assigning the 128 x 64 texture must leave 1.5 in place
    // and not switch to 2.
    camera.SetAspect(1.5f);
    camera.SetTargetTexture(&twoToOne);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.5f) << "an explicit aspect stays";
    // The boxes were constructed with a reference to the registry, so they have to go before it is
    // destroyed.
    boxes.clear();
    DestroySceneRendererRegistry();
    DestroyCamera(camera);
}

TEST_F(CameraRenderTargetTest, SetupRenderPutsTheCameraOnTheDevice)
{
    // The HDR half of this test relies on this format being a float one, so the test stops here if
    // it is not.
    ASSERT_TRUE(HasGraphicsFormatFlags(48, kFormatFloat));
    GlobalShaderState sheet(MemLabelId::Shader);
    RenderTexture& target = NewTexture(200, 100);
    RenderTexture& floatTarget = NewTexture(16, 16);
    floatTarget.SetGraphicsFormat(48);
    Camera& camera = MakeSceneCamera(Vector3f(1, 2, 3));
    camera.SetTargetTexture(&target);
    camera.SetNormalizedViewportRect(Rectf{ 0.25f, 0.5f, 0.5f, 0.5f });
    // The target texture and the current target are set separately. The pixel rectangle comes from
    // the first, while the HDR checks at the end follow the second.
    camera.SetCurrentTargetTexture(&target);
    camera.SetupRender(sheet, Camera::kSetupViewport);

    // Taken from the 200 x 100 target: x = 0.25 * 200 = 50, y = 0.5 * 100 = 50, width 100, height
    // 50.
    EXPECT_EQ(m_Device.viewport, (RectInt{ 50, 50, 100, 50 }));
    GfxTransformState& state = m_Device.GetTransformState();
    EXPECT_TRUE(ApproxEqual(state.GetViewMatrix(), camera.GetWorldToCameraMatrix(), 1e-6f));
    const BuiltinShaderParamValues& builtins = state.builtins;
    // The screen parameters hold the size of the camera's pixel rectangle, 100 x 50, and not that
    // of the whole texture.
    EXPECT_EQ(builtins.vectors[kCameraVectorScreenParams].x, 100.0f);
    EXPECT_EQ(builtins.vectors[kCameraVectorScreenParams].y, 50.0f);
    EXPECT_NEAR(builtins.vectors[kCameraVectorWorldSpaceCameraPos].y, 2.0f, 1e-5f);
    EXPECT_NEAR(builtins.vectors[kBuiltinVectorBillboardCameraParams].z, 3.0f, 1e-5f);
    // "_Reflection" is the view without translation, y mirrored.
    const int32_t offset = sheet.GetPropertyOffset(FastPropertyName("_Reflection"), kShaderPropertyMatrix);
    // The offset is added to the value pointer below, so a negative one has to end the test before
    // the copy reads outside the data.
    ASSERT_GE(offset, 0);
    Matrix4x4f reflection;
    std::memcpy(reflection.m_Data, sheet.GetValueData() + offset, sizeof(reflection.m_Data));
    // Element 12 is the x translation. With the camera at x = 1 a plain view matrix would have -1
    // here, so zero shows that the translation was dropped; element 5 is the y scale, mirrored
    // from 1 to -1.
    EXPECT_EQ(reflection.m_Data[12], 0.0f);
    EXPECT_EQ(reflection.m_Data[5], -1.0f);
    // The near clip plane (index 4) faces along the camera's view, +z.
    const Vector4f nearPlane = builtins.vectors[kCameraWorldClipPlaneNear];
    EXPECT_NEAR(nearPlane.z, 1.0f, 1e-4f);
    EXPECT_FALSE(camera.GetTargetIsHDR());
    EXPECT_FALSE(sheet.GetKeywords().IsEnabled(kKeywordHDROn));

    // Only the current target changes; the target texture is still the 200 x 100 one. HDR and its
    // keyword must turn on from the float format alone, and with flags of 0 the viewport is not
    // recomputed.
    camera.SetCurrentTargetTexture(&floatTarget);
    camera.SetupRender(sheet, 0);
    EXPECT_TRUE(camera.GetTargetIsHDR());
    EXPECT_TRUE(sheet.GetKeywords().IsEnabled(kKeywordHDROn));
    EXPECT_EQ(m_Device.viewport, (RectInt{ 50, 50, 100, 50 })) << "without the viewport flag the viewport stays";
    DestroyCamera(camera);
}

// Scripts drawing by hand: the camera they set up is current and on the device;
// setting up none forgets it and its stack state and draws to the screen again.
TEST_F(CameraRenderTargetTest, SetupCurrentPutsTheCameraOnTheDeviceAndNoneBringsBackTheScreen)
{
    // The global state is created only if there is none yet, and destroyed at the end only if this
    // test created it, so one owned by someone else survives.
    const bool ownSheet = GetGlobalShaderState() == nullptr;
    if (ownSheet)
        CreateGlobalShaderState();
    Camera& camera = MakeSceneCamera(Vector3f(1, 2, 3));
    camera.SetNormalizedViewportRect(Rectf{ 0.25f, 0.5f, 0.5f, 0.5f });
    CameraManager& manager = *GetCameraManagerPtr();
    CameraStackRenderingState stackState;
    // The manager is handed a pointer to a local variable. Setting up no camera clears it again,
    // before the variable goes out of scope.
    manager.SetCurrentStackState(&stackState);
    RenderTexture& target = NewTexture(64, 64);
    // An active texture is needed for the last check to mean something: setting up no camera must
    // replace it with the screen.
    RenderTexture::SetActive(&target, 0, -1, 0, 0);

    Camera::SetupCurrent(&camera);
    EXPECT_EQ(manager.GetCurrentCameraID(), camera.GetInstanceID());
    EXPECT_TRUE(ApproxEqual(m_Device.GetTransformState().GetViewMatrix(), camera.GetWorldToCameraMatrix(), 1e-6f));
    // The camera has no target, so its rectangle is taken of the 1000 x 1000 screen, even though a
    // 64 x 64 texture was active: x = 250, y = 500, size 500 x 500.
    EXPECT_EQ(m_Device.viewport, (RectInt{ 250, 500, 500, 500 }));
    EXPECT_NEAR(m_Device.GetTransformState().builtins.vectors[kCameraVectorWorldSpaceCameraPos].y, 2.0f, 1e-5f);

    Camera::SetupCurrent(nullptr);
    EXPECT_EQ(manager.GetCurrentCameraID(), 0);
    EXPECT_EQ(manager.GetCurrentStackState(), nullptr);
    EXPECT_EQ(RenderTexture::GetActive(0), nullptr);
    DestroyCamera(camera);
    if (ownSheet)
        DestroyGlobalShaderState();
}

TEST_F(CameraRenderTargetTest, ACopyIsFiledByTheDepthAndTargetItCopied)
{
    CameraManager& manager = *GetCameraManagerPtr();
    RenderTexture& target = NewTexture(32, 32);
    Camera& copy = MakeSceneCamera();
    Camera& middle = MakeSceneCamera();
    middle.SetDepth(2.0f);
    Camera& deeper = MakeSceneCamera();
    deeper.SetDepth(5.0f);
    // The source is disabled and so stays out of the manager's lists. The counts below therefore
    // cover only the other two cameras, and a listed camera at depth 5 can only be the copy.
    deeper.SetEnabled(false);
    dynamic_array<int32_t> ids;
    ASSERT_EQ(manager.GetAllCameras(ids), 2);
    // Before the copy, this camera sorts ahead of the one at depth 2, so the reversed order below
    // can only come from the depth it took over.
    ASSERT_EQ(ids[0], copy.GetInstanceID());

    // Copying a deeper camera draws it after the cameras in between.
    copy.CopyFrom(&deeper);
    // The count stays at 2: the copy is moved and not added a second time, and it stays listed
    // although its source is disabled. Depth 5 now sorts after depth 2.
    ASSERT_EQ(manager.GetAllCameras(ids), 2);
    EXPECT_EQ(ids[0], middle.GetInstanceID());
    EXPECT_EQ(ids[1], copy.GetInstanceID());

    // Copying a camera with a target texture draws with the other target cameras.
    deeper.SetTargetTexture(&target);
    copy.CopyFrom(&deeper);
    // Two cameras now refer to the texture, but only the enabled one is listed, so the single
    // entry has to be the copy.
    ASSERT_EQ(manager.GetOffscreenCameras().ids.size(), 1u);
    EXPECT_EQ(manager.GetOffscreenCameras().ids[0], copy.GetInstanceID());
    ASSERT_EQ(manager.GetOnscreenCameras().ids.size(), 1u);
    EXPECT_EQ(manager.GetOnscreenCameras().ids[0], middle.GetInstanceID());
    for (Camera* camera : { &copy, &middle, &deeper })
        DestroyCamera(*camera);
}

// A camera given another camera's target outside a render, by a copy or by
// loading that camera's data, draws into that target, not the one it drew
// into before: its set-up and what command buffers mean by its target.
TEST_F(CameraRenderTargetTest, ACameraTakingAnotherTargetBetweenRendersSetsUpThatTarget)
{
    const bool ownSheet = GetGlobalShaderState() == nullptr;
    if (ownSheet)
        CreateGlobalShaderState();
    constexpr int32_t kCameraTarget = 2;
    RenderTexture& before = NewTexture(32, 32);
    RenderTexture& taken = NewTexture(200, 100);
    using Take = void (*)(Camera& camera, Camera& source);
    const Take copy = [](Camera& camera, Camera& source) { camera.CopyFrom(&source); };
    // The camera's own data, written while it had the source's target and rect.
    const Take load = [](Camera& camera, Camera& source) {
        // The camera briefly borrows the source's target and rectangle to write its data, then
        // gets its own target and a full rectangle back. Reading the data is then what changes
        // both, as if it had been saved earlier.
        RenderTexture* own = camera.GetTargetTexture();
        camera.SetTargetTexture(source.GetTargetTexture());
        camera.SetNormalizedViewportRect(source.GetNormalizedViewportRect());
        const dynamic_array<uint8_t> data = WriteObject(camera);
        camera.SetTargetTexture(own);
        camera.SetNormalizedViewportRect(Rectf{ 0.0f, 0.0f, 1.0f, 1.0f });
        // An assertion in a lambda returns from the lambda only, so after a failed read the test
        // still goes on to the checks in the loop.
        ASSERT_TRUE(ReadObject(data, camera));
        camera.AwakeFromLoad(0);
    };
    struct Case
    {
        const char* name;
        Take take;
        RenderTexture* sourceTarget;
        RectInt viewport;
    };
    // Both sources use the rectangle (0.25, 0.5, 0.5, 0.5): of the 1000 x 1000 screen that is
    // (250, 500, 500, 500), and of the 200 x 100 texture (50, 50, 100, 50). A camera still tied to
    // its old 32 x 32 target would give (8, 16, 16, 16), so no expected value can match by
    // accident.
    const Case cases[] = {
        { "a copy of a screen camera", copy, nullptr, RectInt{ 250, 500, 500, 500 } },
        { "a copy of a camera with another texture", copy, &taken, RectInt{ 50, 50, 100, 50 } },
        { "a screen camera's data loaded", load, nullptr, RectInt{ 250, 500, 500, 500 } },
        { "the data of a camera with another texture loaded", load, &taken, RectInt{ 50, 50, 100, 50 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& camera = MakeSceneCamera();
        camera.SetTargetTexture(&before);
        Camera& source = MakeSceneCamera();
        source.SetTargetTexture(c.sourceTarget);
        source.SetNormalizedViewportRect(Rectf{ 0.25f, 0.5f, 0.5f, 0.5f });
        c.take(camera, source);
        // Checked before any set-up, because the built-in camera target must already be right
        // between renders; for a screen camera it is null.
        EXPECT_EQ(camera.GetBuiltinRenderTexture(kCameraTarget), c.sourceTarget);
        Camera::SetupCurrent(&camera);
        EXPECT_EQ(m_Device.viewport, c.viewport);
        // Forgets the current camera before it is destroyed, so the manager does not keep the ID
        // of a camera that is gone.
        Camera::SetupCurrent(nullptr);
        DestroyCamera(camera);
        DestroyCamera(source);
    }
    if (ownSheet)
        DestroyGlobalShaderState();
}

TEST(CameraTargetDisplay, OnlyTheMetalDeviceHonoursAnExistingTargetDisplay)
{
    struct Case
    {
        GfxDeviceType renderer;
        int32_t display;
        float expectedWidth;
        float expectedAspect;
    };
    // Display 2 is 40 x 30, which gives an aspect of 4/3. On Metal, displays 5 and 0 are refused
    // by the size hook and fall back to the 1000 x 500 screen with aspect 2; the last row names
    // the existing display on another renderer, which must ignore it.
    const Case cases[] = {
        { kGfxRendererMetal, 2, 40.0f, 40.0f / 30.0f },
        { kGfxRendererMetal, 5, 1000.0f, 2.0f },
        { kGfxRendererMetal, 0, 1000.0f, 2.0f },
        { kGfxRendererNull, 2, 1000.0f, 2.0f },
    };
    ScreenSizeScope screen(1000, 500);
    GetCameraScreenHooks().getDisplaySize = &SecondDisplayOnly;
    for (const Case& c : cases)
    {
        MetalLikeDevice device(c.renderer);
        // Makes this iteration's device the current one before the camera exists, so everything
        // the camera asks about the renderer sees the type from the table.
        CurrentGfxDeviceScope scope(device);
        Camera& camera = MakeDetachedCamera();
        // The aspect has to be implicit for the check below, since an explicit one would not
        // follow a change of display.
        camera.ResetAspect();
        camera.SetTargetDisplay(c.display);
        EXPECT_EQ(camera.GetRenderTargetRect(false, false).width, c.expectedWidth)
            << "renderer " << c.renderer << " display " << c.display;
        // An implicit aspect follows the display the camera moved to.
        EXPECT_FLOAT_EQ(camera.GetAspect(), c.expectedAspect) << "renderer " << c.renderer << " display " << c.display;
        DestroyCamera(camera);
    }
}
