// Where a stack renders and the temporary builtin textures it lends its
// cameras for the length of the stack.

#include <gtest/gtest.h>

#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    class CameraStackStateTest : public RenderTextureTest
    {
    protected:
        // The temporary textures of the stack come from this manager, so it exists before a test
        // body runs.
        CameraStackStateTest() { RenderBufferManager::Create(); }
        ~CameraStackStateTest() override
        {
            // Cameras go first, while the buffer manager and the textures they may refer to are
            // still there. The base destructor runs after this one.
            for (Camera* camera : m_Cameras)
                DestroyCamera(*camera);
            // Empties the manager before it is destroyed; the second call leaves no manager to
            // clean up.
            GetRenderBufferManager()->Cleanup();
            RenderBufferManager::Destroy();
        }
        Camera& Make()
        {
            Camera& camera = MakeSceneCamera();
            m_Cameras.push_back(&camera);
            return camera;
        }
        ScreenSizeScope m_Screen{ 64, 32 };
        std::vector<Camera*> m_Cameras;
    };
}

TEST_F(CameraStackStateTest, ScreenStacksDrawToTheBackBufferUntilTheyNeedAnIntermediate)
{
    Camera& camera = Make();
    struct Case
    {
        // Asks for an intermediate texture, which matters just when the camera has no target of
        // its own.
        bool forceIntoTexture;
        bool withTarget;
        int32_t targetType;
    };
    RenderTexture& target = NewTexture(16, 16);
    // Without a target the force flag decides between back buffer and intermediate. With a target
    // both rows give the direct type, so the target wins over the flag.
    const Case cases[] = { { false, false, kCameraStackBackBuffer }, { true, false, kCameraStackIntermediate },
                           { false, true, kCameraStackTargetDirect }, { true, true, kCameraStackTargetDirect } };
    for (const Case& c : cases)
    {
        camera.SetForceIntoRenderTexture(c.forceIntoTexture);
        camera.SetTargetTexture(c.withTarget ? &target : nullptr);
        // A fresh state per case, so nothing chosen for the case before carries over.
        CameraStackRenderingState state;
        state.InitFromCamera(camera);
        EXPECT_EQ(state.GetTargetType(), c.targetType) << c.forceIntoTexture << c.withTarget;
        // An intermediate stack reports no target texture either: its type tells it apart from the
        // back buffer, not this pointer.
        EXPECT_EQ(state.GetTargetTexture(), c.withTarget ? &target : nullptr);
        // Starting the stack also sets the camera's current target, so the two must agree, null
        // included.
        EXPECT_EQ(camera.GetCurrentTargetTexture(), state.GetTargetTexture());
    }
}

TEST_F(CameraStackStateTest, ABuiltinTextureIsMadeOnceUntilReleasedAndAFailedOneIsTriedAgain)
{
    Camera& camera = Make();
    CameraStackRenderingState state;
    state.InitFromCamera(camera);
    constexpr int32_t kDepthNormals = 4;
    // The arguments after the type are width, height, depth format and colour format, as the
    // failure message further down shows.
    RenderTexture* first = state.GetTemporaryBuiltinRenderTexture(kDepthNormals, 16, 16, 92, 8, 0, 0, 1);
    ASSERT_NE(first, nullptr);
    // The slot for this type is filled, so the same request answers with the texture it holds.
    EXPECT_EQ(state.GetTemporaryBuiltinRenderTexture(kDepthNormals, 16, 16, 92, 8, 0, 0, 1), first);
    EXPECT_EQ(state.GetTemporaryBuiltinRenderTexture(CameraStackRenderingState::kBuiltinCurrentActive, 16, 16, 92, 8, 0, 0, 1),
              RenderTexture::GetActive(0))
        << "the active target is answered, never made";
    // Asking for the active target must leave its slot empty; a stored pointer would go stale when
    // another target is bound.
    EXPECT_EQ(state.GetBuiltinTexture(CameraStackRenderingState::kBuiltinCurrentActive), nullptr);
    state.ReleaseTemporaryTextures();
    // The release empties the slot, so a later request would make a texture again instead of
    // returning the old pointer.
    EXPECT_EQ(state.GetBuiltinTexture(kDepthNormals), nullptr);

    constexpr int32_t kReflections = 14;
    // A width of 0 makes the creation fail. The result is null and the message gives the size as
    // 0x16.
    EXPECT_EQ(state.GetTemporaryBuiltinRenderTexture(kReflections, 0, 16, 92, 8, 0, 0, 1), nullptr);
    EXPECT_EQ(Messages().back(), "Failed to create temporary builtin render texture (type 14 size 0x16 color format 8 depth format 92)");
    // The failure was not remembered: the same type with a width of 16 now succeeds.
    EXPECT_NE(state.GetTemporaryBuiltinRenderTexture(kReflections, 16, 16, 92, 8, 0, 0, 1), nullptr) << "the empty slot tries again";
}

// The loops sample builtin depth textures as plain depth: a compare sampler would
// give them 0 or 1 instead of the depth.
TEST_F(CameraStackStateTest, BuiltinTexturesAreMadeWithoutShadowCompareSampling)
{
    Camera& camera = Make();
    CameraStackRenderingState state;
    state.InitFromCamera(camera);
    constexpr int32_t kDepth = 3, kDepthNormals = 4;
    const struct
    {
        // The two rows cover a texture with depth and no colour format, and one with both.
        int32_t type;
        GraphicsFormat colorFormat;
    } cases[] = { { kDepth, kGraphicsFormatNone }, { kDepthNormals, GraphicsFormat(8) } };
    for (const auto& c : cases)
    {
        RenderTexture* texture = state.GetTemporaryBuiltinRenderTexture(c.type, 16, 16, GraphicsFormat(92), c.colorFormat, 0, 0, 1);
        ASSERT_NE(texture, nullptr) << c.type;
        EXPECT_EQ(texture->GetShadowSamplingMode(), kShadowSamplingNone) << c.type;
    }
    // Handed back here, before the fixture's destructor cleans up and destroys the buffer manager.
    state.ReleaseTemporaryTextures();
}
