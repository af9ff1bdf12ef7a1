// Stereo eye passes on a device that records its per-eye state: which eyes get
// matrices and viewports, the single-pass switch, and the camera's own
// matrices saved and put back around an eye.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "rendering/camera/tests/CameraTestScene.h"

namespace
{
    // Keeps the stereo calls in lists and does not pass them on to the base, so a test can count
    // them and see their order. Other device state, such as the viewport and the transforms, still
    // works as in RenderTargetDevice.
    class StereoRecordingDevice : public RenderTargetDevice
    {
    public:
        void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix) override
        {
            // Every kind is counted, but the value is kept for the view matrix alone, as that is
            // what the tests compare.
            matrices.push_back({ eye, kind });
            if (kind == kBuiltinMatrixView)
                views[eye] = matrix;
        }
        void SetStereoEyeViewport(int32_t eye, const RectInt& rect) override { eyeViewports.push_back({ eye, rect }); }

        std::vector<std::pair<int32_t, int32_t>> matrices;
        std::vector<std::pair<int32_t, RectInt>> eyeViewports;
        Matrix4x4f views[2];
    };

    class CameraStereoEyeTest : public testing::Test
    {
    protected:
        // The x offset lands in m_Data[12], the first element of the fourth column, which the
        // tests read to tell whose matrix is in use.
        Matrix4x4f Translation(float x)
        {
            Matrix4x4f matrix;
            matrix.SetTranslate(Vector3f(x, 0, 0));
            return matrix;
        }

        StereoRecordingDevice m_Device;
        // Takes m_Device by reference, so the device is declared first and outlives the scope.
        CurrentGfxDeviceScope m_Scope{ m_Device };
        ScreenSizeScope m_Screen{ 300, 200 };
        GlobalShaderState m_Sheet{ MemLabelId::Shader };
    };
}

TEST_F(CameraStereoEyeTest, OnlyTheTargetEyesGetMatricesAndViewports)
{
    struct Case
    {
        int32_t targetEye;
        std::vector<int32_t> eyes;
    };
    // The target eye works as a bit mask: bit 0 is eye 0 and bit 1 is eye 1. So 2 gives eye 1
    // alone, 3 gives both in that order, and 0 gives none.
    const Case cases[] = { { 0, {} }, { 1, { 0 } }, { 2, { 1 } }, { 3, { 0, 1 } } };
    for (const Case& c : cases)
    {
        Camera& camera = MakeDetachedCamera();
        camera.SetTargetEye(c.targetEye);
        // The eyes get opposite offsets so that swapped matrices would show up in the comparison
        // below.
        camera.SetStereoViewMatrix(0, Translation(-1));
        camera.SetStereoViewMatrix(1, Translation(1));
        // The device is shared by the cases, so its lists are emptied before the calls this case
        // counts.
        m_Device.matrices.clear();
        m_Device.eyeViewports.clear();
        // The eye viewports are expected to copy the device's current one, so it is set to values
        // that could not be the 300x200 screen.
        m_Device.SetViewport(RectInt{ 1, 2, 30, 40 });
        camera.SetupStereoViewports(m_Device, 1, false);
        std::vector<int32_t> eyes;
        for (const auto& [eye, rect] : m_Device.eyeViewports)
        {
            eyes.push_back(eye);
            EXPECT_EQ(rect, (RectInt{ 1, 2, 30, 40 }));
        }
        EXPECT_EQ(eyes, c.eyes) << "target eye " << c.targetEye;
        // Six matrices go out for an eye: none for target eye 0, 6 for 1 or 2, and 12 for 3.
        EXPECT_EQ(m_Device.matrices.size(), 6 * c.eyes.size());
        for (int32_t eye : c.eyes)
            EXPECT_EQ(m_Device.views[eye].m_Data[12], eye == 0 ? -1.0f : 1.0f);
        DestroyCamera(camera);
    }
}

TEST_F(CameraStereoEyeTest, AnEyePassPutsTheCamerasOwnStateBack)
{
    Camera& camera = MakeSceneCamera(Vector3f(0, 0, -5));
    // Half the width of a 300x200 screen gives 150x200, hence the aspect of 0.75 checked at the
    // end.
    camera.SetNormalizedViewportRect(Rectf{ 0.0f, 0.0f, 0.5f, 1.0f });
    // Taken before the eye pass, as the values the end of the pass has to bring back.
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const Matrix4x4f projection = camera.GetProjectionMatrix();
    // An offset of 3 along x for eye 1, which the camera's own view at (0, 0, -5) does not have.
    camera.SetStereoViewMatrix(1, Translation(3));

    ASSERT_TRUE(camera.SetupStereoEyeRender(m_Sheet, 0, 1));
    // This way into an eye does not mark the camera as rendering one; BeginStereoEye, used in the
    // last test, does.
    EXPECT_FALSE(camera.IsRenderingEye());
    // For the length of the pass the projection is a set matrix and is no longer derived from the
    // camera's settings.
    EXPECT_EQ(camera.GetProjectionMatrixMode(), kProjectionExplicit);
    EXPECT_EQ(camera.GetWorldToCameraMatrix().m_Data[12], 3.0f);
    // The eye's view must reach the device as well as the camera, or draws would use the old one.
    EXPECT_EQ(m_Device.GetTransformState().GetViewMatrix().m_Data[12], 3.0f);

    camera.EndStereoEyes(1, true);
    EXPECT_EQ(camera.GetProjectionMatrixMode(), kProjectionImplicit);
    // The view has to return bit for bit, so the tolerance is zero; the projection is allowed
    // 1e-6.
    EXPECT_TRUE(ApproxEqual(camera.GetWorldToCameraMatrix(), view, 0.0f));
    EXPECT_TRUE(ApproxEqual(camera.GetProjectionMatrix(), projection, 1e-6f));
    EXPECT_TRUE(camera.GetNormalizedViewportRect() == (Rectf{ 0.0f, 0.0f, 0.5f, 1.0f }));
    // The aspect follows the restored rectangle: 150 / 200 = 0.75.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 0.75f);
    DestroyCamera(camera);
}

TEST_F(CameraStereoEyeTest, SinglePassFlagsChooseTheDeviceStateAndKeyword)
{
    struct Case
    {
        uint32_t flags;
        bool switched;
        int32_t deviceState;
        int32_t keyword;
    };
    // The caps are shared by the whole process, so the value is kept and written back after the
    // loop. The loop uses EXPECT and not ASSERT, so a failed check does not skip that.
    const int32_t saved = GetGraphicsCaps().singlePassStereo;
    GetGraphicsCaps().singlePassStereo = 3;
    // Flag 0x2 and flag 0x200 both lead to device state 3 and differ in the keyword alone. Without
    // flags nothing is switched; -1 means there is no keyword to check.
    const Case cases[] = {
        { 0x2, true, 3, kKeywordSinglePassStereo },
        { 0x100, true, 2, kKeywordStereoInstancingOn },
        { 0x200, true, 3, kKeywordStereoMultiviewOn },
        { 0x0, false, 0, -1 },
    };
    for (const Case& c : cases)
    {
        // A new sheet for each row, so a keyword enabled by the row before cannot satisfy this
        // one.
        GlobalShaderState sheet(MemLabelId::Shader);
        // The device starts from off each time; otherwise the last row would find the state 3 of
        // the row before it.
        m_Device.SetSinglePassStereo(0);
        EXPECT_EQ(Camera::SetSinglePassStereo(m_Device, sheet, c.flags), c.switched) << c.flags;
        EXPECT_EQ(m_Device.GetSinglePassStereo(), c.deviceState) << c.flags;
        if (c.keyword >= 0)
        {
            EXPECT_TRUE(sheet.GetKeywords().IsEnabled(c.keyword)) << c.flags;
        }
    }
    GetGraphicsCaps().singlePassStereo = saved;
}

TEST_F(CameraStereoEyeTest, AMonoEyePassSetsTheEyeOnTheDeviceAndEndsCleanly)
{
    Camera& camera = MakeDetachedCamera();
    camera.SetStereoViewMatrix(0, Translation(-2));
    // Begins a pass for eye 0 alone, with no single-pass flags, and has to be paired with
    // EndStereoEyeRender.
    camera.BeginStereoEye(m_Sheet, 0);
    EXPECT_TRUE(camera.IsRenderingEye());
    EXPECT_EQ(camera.GetStereoRenderFlags(), 0u);
    EXPECT_EQ(m_Device.GetSinglePassStereo(), 0);
    // The device gets the view set for eye 0, not the camera's own.
    EXPECT_EQ(m_Device.GetTransformState().GetViewMatrix().m_Data[12], -2.0f);
    camera.EndStereoEyeRender(m_Sheet);
    EXPECT_FALSE(camera.IsRenderingEye());
    DestroyCamera(camera);
}
