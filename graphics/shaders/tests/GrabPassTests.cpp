/*
 * Checks when GrabPass copies the screen, which rectangle and texture description it picks, and
 * where the result is bound. The fixture brings up the shader module, global shader state and
 * render buffer pool, while m_Device.grabs records the copies that the tests count. Loop tests
 * first call PrepareForLoop, which fills a GrabPassLoopCache without copying, then ApplyPrepared,
 * which copies if needed and binds the texture in a draw sheet. The last two tests also use
 * GetGrabTexture and GrabNow, which need no loop cache. Named textures are shared outside the loop
 * caches, so teardown releases them before the next test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/shaders/ShaderModule.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"

namespace
{
    // Both rectangles start out equal; a test that needs the viewport to differ from the camera's
    // pixel rectangle overwrites viewportPixels afterwards.
    GrabCameraView CameraView(Rectf pixels)
    {
        GrabCameraView view;
        view.pixelRect = view.viewportPixels = pixels;
        view.defaultTargetFormat = 8;
        return view;
    }

    // Kept at file scope because DescribeCurrentCamera is a free function with no fixture to read
    // from. The value outlives a test; resetting the hooks in the fixture's destructor is what
    // disconnects it.
    GrabCameraView s_CurrentCamera;
    bool DescribeCurrentCamera(GrabCameraView& out)
    {
        out = s_CurrentCamera;
        return true;
    }

    class GrabPassTest : public RenderTextureTest
    {
    protected:
        GrabPassTest()
        {
            ShaderModule::Initialize();
            CreateGlobalShaderState();
            RenderBufferManager::Create();
        }
        ~GrabPassTest() override
        {
            // The grab textures go back while the pool still exists, so this has to come before
            // the manager is cleaned up and destroyed.
            GrabPass::ReleaseTextures();
            GetRenderBufferManager()->Cleanup();
            RenderBufferManager::Destroy();
            DestroyGlobalShaderState();
            // The process's own start-up may have run the module: it stays running for later tests.
            if (!m_ModuleWasRunning)
                ShaderModule::Cleanup();
            // Drops any describeCurrentCamera hook a test installed, so the next one starts with
            // no current camera.
            GetGrabPassHooks() = GrabPassHooks{};
        }

        // The texture bound to `name` in the sheet, 0 when unbound.
        static TextureID BoundTexture(const ShaderPropertySheet& sheet, FastPropertyName name)
        {
            const int32_t offset = sheet.GetPropertyOffset(name, kShaderPropertyTexture);
            // A negative offset means the sheet has no such texture property. Otherwise the offset
            // locates a TexEnv inside the sheet's value data.
            return offset < 0 ? 0 : reinterpret_cast<const TexEnv*>(sheet.GetValueData() + offset)->texture;
        }

        const FastPropertyName m_Refraction{"_Refraction"};
        const FastPropertyName m_Unnamed = GrabPass::GetGrabTextureName();
        ShaderPropertySheet m_DrawSheet{MemLabelId::Shader};
        // Default member initializers run before the constructor body, so this sees the state from
        // before ShaderModule::Initialize. Moving the check into the body after that call would
        // lose the distinction the destructor relies on.
        const bool m_ModuleWasRunning = GetRenderTargetClearHooks().applyClearShaderPass != nullptr;
    };
}

TEST_F(GrabPassTest, UnnamedGrabsCopyAtEveryApplyAndNamedGrabsOncePerFrame)
{
    const GrabCameraView camera = CameraView({0, 0, 200, 100});
    GrabPassLoopCache firstLoop(MemLabelId::Shader);
    // An empty name asks for the unnamed grab, whose entry is stored under the name GetGrabName
    // maps it to, m_Unnamed.
    ASSERT_TRUE(GrabPass::PrepareForLoop(firstLoop, FastPropertyName(), camera));
    ASSERT_TRUE(GrabPass::PrepareForLoop(firstLoop, m_Refraction, camera));
    EXPECT_TRUE(GrabPass::PrepareForLoop(firstLoop, m_Refraction, camera)) << "a second pass of the name shares the entry";
    EXPECT_EQ(GrabPass::GetGrabName(FastPropertyName()), m_Unnamed);
    EXPECT_NE(BoundTexture(*GetGlobalShaderState(), m_Unnamed), 0) << "prepared grabs are published globally";
    EXPECT_TRUE(m_Device.grabs.empty()) << "preparing copies nothing";

    // The first round copies both grabs and the second only the unnamed one, which gives the order
    // unnamed, _Refraction, unnamed at indices 0 to 2.
    for (int i = 0; i < 2; ++i)
    {
        GrabPass::ApplyPrepared(m_Unnamed, m_DrawSheet, firstLoop);
        GrabPass::ApplyPrepared(m_Refraction, m_DrawSheet, firstLoop);
    }
    ASSERT_EQ(m_Device.grabs.size(), 3u) << "two unnamed copies, one named";
    EXPECT_EQ(m_Device.grabs[0].surface, firstLoop.Find(m_Unnamed)->surface);
    EXPECT_EQ(m_Device.grabs[1].surface, firstLoop.Find(m_Refraction)->surface);
    EXPECT_EQ(m_Device.grabs[2].surface, firstLoop.Find(m_Unnamed)->surface);
    EXPECT_EQ(m_Device.grabs[0].width, 200);
    EXPECT_EQ(BoundTexture(m_DrawSheet, m_Unnamed), BoundTexture(*GetGlobalShaderState(), m_Unnamed));
    EXPECT_NE(BoundTexture(m_DrawSheet, m_Refraction), 0);

    // A later loop of the frame reuses the named texture without copying again.
    GrabPassLoopCache secondLoop(MemLabelId::Shader);
    // This cache starts empty, so the matching surface can't come from firstLoop's entry but from
    // the texture remembered under the name.
    ASSERT_TRUE(GrabPass::PrepareForLoop(secondLoop, m_Refraction, camera));
    GrabPass::ApplyPrepared(m_Refraction, m_DrawSheet, secondLoop);
    EXPECT_EQ(m_Device.grabs.size(), 3u);
    EXPECT_EQ(secondLoop.Find(m_Refraction)->surface, firstLoop.Find(m_Refraction)->surface);

    // Released textures make the next frame grab anew.
    GrabPass::ReleaseTextures();
    GrabPassLoopCache nextFrame(MemLabelId::Shader);
    ASSERT_TRUE(GrabPass::PrepareForLoop(nextFrame, m_Refraction, camera));
    GrabPass::ApplyPrepared(m_Refraction, m_DrawSheet, nextFrame);
    EXPECT_EQ(m_Device.grabs.size(), 4u);
    // A name with no entry in the loop cache is passed over without a copy.
    GrabPass::ApplyPrepared(FastPropertyName("_NeverPrepared"), m_DrawSheet, nextFrame);
    EXPECT_EQ(m_Device.grabs.size(), 4u);
}

TEST_F(GrabPassTest, TheGrabRectangleIsRoundedAndClampedToTheTexture)
{
    // Edges are rounded first and the size is their difference. In the second case y runs from 0.4
    // to 20.6, which round to 0 and 21, so the height is 21 although 20.2 alone would round to 20.
    // In the first case x runs from -10 to 90; the near edge is raised to 0, leaving a width of
    // 90.
    struct Case
    {
        Rectf viewport;
        RectInt expected;
    };
    const Case cases[] = {
        {{-10, 0, 100, 50}, {0, 0, 90, 50}},
        {{0.5f, 0.4f, 99.4f, 20.2f}, {1, 0, 99, 21}},
        {{150, -5, 100, 300}, {150, 0, 100, 100}},  // only the near edges and the size are clamped
        {{-150, 0, 100, 50}, {0, 0, 0, 50}},         // wholly left of the texture: empty, never negative
        {{0, -80, 100, 50}, {0, 0, 100, 0}},
        // A camera rect a script made NaN after the camera's check: the edge counts as 0.
        {{std::numeric_limits<float>::quiet_NaN(), 0, 0, 50}, {0, 0, 0, 50}},
        {{10, std::numeric_limits<float>::quiet_NaN(), 100, 0}, {10, 0, 100, 0}},
    };
    for (const Case& test : cases)
    {
        GrabCameraView camera = CameraView({0, 0, 200, 100});
        // Only the viewport changes. The pixel rectangle stays 200 by 100, which is why the third
        // case's height of 300 is cut to 100.
        camera.viewportPixels = test.viewport;
        GrabPassLoopCache loop(MemLabelId::Shader);
        ASSERT_TRUE(GrabPass::PrepareForLoop(loop, FastPropertyName(), camera));
        const RectInt& rect = loop.Find(m_Unnamed)->rect;
        EXPECT_EQ(rect, test.expected) << "x " << test.viewport.x << " width " << test.viewport.width << ": got " << rect.x << ","
                                       << rect.y << " " << rect.width << "x" << rect.height;
        // The device keeps recording across cases, so the list is emptied to count this case's
        // copy alone.
        m_Device.grabs.clear();
        GrabPass::ApplyPrepared(m_Unnamed, m_DrawSheet, loop);
        EXPECT_EQ(m_Device.grabs.size(), rect.width > 0 && rect.height > 0 ? 1u : 0u) << "an empty rectangle copies nothing";
    }

    // The viewport is still 200 by 100 here, so a result of 120 by 80 can only come from the
    // target size.
    GrabCameraView stereo = CameraView({0, 0, 200, 100});
    stereo.stereoForVR = true;
    stereo.targetWidth = 120;
    stereo.targetHeight = 80;
    GrabPassLoopCache loop(MemLabelId::Shader);
    ASSERT_TRUE(GrabPass::PrepareForLoop(loop, FastPropertyName(), stereo));
    EXPECT_EQ(loop.Find(m_Unnamed)->rect, (RectInt{0, 0, 120, 80})) << "stereo grabs the whole eye target";
}

TEST_F(GrabPassTest, TheGrabTextureFollowsTheActiveTargetOrTheCamera)
{
    // The size follows the same edge rounding: x runs from 0.5 to 199.9, giving 200 - 1 = 199, and
    // y from 0.4 to 100.6, giving 101 - 0 = 101.
    GrabCameraView camera = CameraView({0.5f, 0.4f, 199.4f, 100.2f});
    const GraphicsFormat engineDefault = GetGraphicsCaps().GetDefaultFormat(0, 3);
    camera.defaultTargetFormat = engineDefault;
    RenderTextureDescriptor fromCamera = GrabPass::MakeTextureDesc(camera);
    EXPECT_EQ(fromCamera.width, 199);
    EXPECT_EQ(fromCamera.height, 101);
    EXPECT_EQ(fromCamera.graphicsFormat, engineDefault);
    EXPECT_EQ(fromCamera.antiAliasing, 1);
    EXPECT_FALSE(fromCamera.HasFlag(kRTFlagSRGB | kRTFlagDynamicallyScalable));

    // Picks whichever of the two values differs from the engine's default, so the comparison holds
    // whatever that default is.
    camera.defaultTargetFormat = engineDefault == 48 ? 8 : 48;
    camera.dynamicallyScalable = true;
    const RenderTextureDescriptor other = GrabPass::MakeTextureDesc(camera);
    EXPECT_TRUE(other.HasFlag(kRTFlagSRGB)) << "another format than the engine's default";
    EXPECT_TRUE(other.HasFlag(kRTFlagDynamicallyScalable));

    RenderTexture& target = NewTexture(64, 32);
    target.SetAntiAliasing(4);
    ASSERT_TRUE(target.Create());
    // From here the active target takes precedence over the camera. The camera is still marked
    // dynamically scalable, yet the description must not carry that flag.
    ASSERT_TRUE(RenderTexture::SetActive(&target, 0, 0, 0, 0));
    const RenderTextureDescriptor fromTarget = GrabPass::MakeTextureDesc(camera);
    EXPECT_EQ(fromTarget.width, 64);
    EXPECT_EQ(fromTarget.height, 32);
    EXPECT_EQ(fromTarget.antiAliasing, 4);
    EXPECT_FALSE(fromTarget.HasFlag(kRTFlagDynamicallyScalable));

    // Starts as the opposite of the expected result, so the check fails if the call leaves it
    // unwritten.
    bool reused = true;
    RenderTexture* grabbed = GrabPass::GetGrabTexture(camera, m_Unnamed, true, true, reused);
    ASSERT_NE(grabbed, nullptr);
    EXPECT_FALSE(reused);
    EXPECT_STREQ(grabbed->GetName(), "GrabPass Temp");
    EXPECT_EQ(grabbed->GetFilterMode(), 1);
    ASSERT_EQ(m_Device.grabs.size(), 1u);
    EXPECT_EQ(m_Device.grabs[0].width, 64) << "the whole active target";
    // Deactivates the target so that teardown doesn't run with it still bound.
    RenderTexture::SetActive(nullptr, 0, 0, 0, 0);
}

TEST_F(GrabPassTest, GrabNowNeedsACurrentCameraAndANamedGrabRecoversFromAnEmptyPool)
{
    GrabPass::GrabNow(m_Refraction, m_DrawSheet);
    EXPECT_EQ(BoundTexture(m_DrawSheet, m_Refraction), 0) << "no camera, no grab";

    s_CurrentCamera = CameraView({0, 0, 80, 60});
    GetGrabPassHooks().describeCurrentCamera = DescribeCurrentCamera;
    // Removes the pool the fixture created. It has to be created again before the test ends,
    // because the destructor calls Cleanup through the manager.
    GetRenderBufferManager()->Cleanup();
    RenderBufferManager::Destroy();
    GrabPass::GrabNow(m_Refraction, m_DrawSheet);
    EXPECT_EQ(BoundTexture(m_DrawSheet, m_Refraction), 0) << "no pool, no texture";

    RenderBufferManager::Create();
    // The failed attempt must not count as this name's grab for the frame, or the texture would
    // stay unbound here.
    GrabPass::GrabNow(m_Refraction, m_DrawSheet);
    const TextureID first = BoundTexture(m_DrawSheet, m_Refraction);
    EXPECT_NE(first, 0);
    ASSERT_EQ(m_Device.grabs.size(), 1u);
    EXPECT_EQ(m_Device.grabs[0].width, 80);

    bool reused = false;
    // Asks for the same name again: the texture bound by GrabNow comes back and the copy count
    // stays at 1.
    RenderTexture* again = GrabPass::GetGrabTexture(s_CurrentCamera, m_Refraction, false, true, reused);
    EXPECT_TRUE(reused) << "the name's texture replaced the empty entry";
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetTextureID(), first);
    EXPECT_EQ(m_Device.grabs.size(), 1u);

    // The unnamed grab is never shared, so it adds a second copy.
    GrabPass::GrabNow(m_Unnamed, m_DrawSheet);
    EXPECT_EQ(m_Device.grabs.size(), 2u);
    GrabPass::ForgetTextures();
}
