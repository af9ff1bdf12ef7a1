// Two cameras stacked on one render texture on the Metal device over
// lavapipe: each clears only its own viewport rectangle, in depth order.

#include <filesystem>

#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/tests/CameraGoldenTest.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
    constexpr GraphicsFormat kRGBA8UNorm = 8;

    class CameraStackGoldenTest : public CameraGoldenTest
    {
    protected:
        void TearDown() override
        {
            // The cameras still point at the shared target, so they are destroyed while it exists.
            for (Camera* camera : m_Cameras)
                DestroyCamera(*camera);
            // Stays null when the test stops before making the texture, since TearDown runs even
            // then.
            if (m_Target != nullptr)
                Object::DestroyAndUnregister(m_Target);
            CameraGoldenTest::TearDown();
        }

        // Needs m_Target to be set already, and hands the camera to TearDown through m_Cameras.
        Camera& Make(float depth, const Rectf& viewport, const ColorRGBA& background)
        {
            Camera& camera = MakeSceneCamera();
            camera.SetDepth(depth);
            camera.SetNormalizedViewportRect(viewport);
            camera.SetClearFlags(2);
            camera.SetBackgroundColor(background);
            camera.SetTargetTexture(m_Target);
            // Joins the texture cameras now that it has a target.
            GetCameraManagerPtr()->RemoveCamera(camera);
            GetCameraManagerPtr()->AddCamera(camera);
            m_Cameras.push_back(&camera);
            return camera;
        }

        RenderTexture* m_Target = nullptr;
        std::vector<Camera*> m_Cameras;
    };
}

TEST_F(CameraStackGoldenTest, StackedCamerasClearTheirOwnRectanglesOfOneTarget)
{
    // Made directly as an object, so the fixture's TearDown has to destroy it.
    m_Target = static_cast<RenderTexture*>(
        Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    m_Target->SetWidth(16);
    m_Target->SetHeight(16);
    m_Target->SetGraphicsFormat(kRGBA8UNorm);
    ASSERT_TRUE(m_Target->Create());
    // Added front first: the manager sorts them by depth.
    Make(1, Rectf{0.5f, 0.25f, 0.5f, 0.5f}, ColorRGBA(0, 0, 1, 1));
    Make(0, Rectf{0, 0, 1, 1}, ColorRGBA(1, 0, 0, 1));
    GetCameraManagerPtr()->RenderCameras();
    // Ends the open pass and commits its commands, which has to come before the surface is read
    // back.
    device->EndCurrentRenderPass(kMetalCommitNoWait);

    const std::vector<uint32_t> pixels = Read(TextureOf(m_Target->GetColorSurface()));
    // One value per pixel, 16 * 16 = 256, row after row, so a pixel's index is row * 16 + column.
    ASSERT_EQ(pixels.size(), 256u);
    // The front rectangle covers columns 8 to 15 and rows 4 to 11, so row 0, column 0 keeps the
    // red of the full-size camera. The rectangle is centred vertically, so these checks hold
    // whichever row comes first.
    EXPECT_EQ(pixels[0], rgba(255, 0, 0, 255)) << "the back camera's rectangle";
    // Row 8, column 12 lies inside the rectangle. It is blue only if depth 1 rendered after depth
    // 0, against the order in which they were added.
    EXPECT_EQ(pixels[8 * 16 + 12], rgba(0, 0, 255, 255)) << "the front camera cleared over it";
    // The same row at column 4 is left of the rectangle's edge at column 8; a clear of the whole
    // target would turn it blue.
    EXPECT_EQ(pixels[8 * 16 + 4], rgba(255, 0, 0, 255)) << "only inside its own rectangle";
    expectGolden(pixels, goldenBeside(__FILE__, "stacked_cameras_16x16.rgba"));
}
