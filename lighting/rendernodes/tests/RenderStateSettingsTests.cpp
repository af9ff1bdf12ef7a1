#include <gtest/gtest.h>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "lighting/rendernodes/BillboardShaderState.h"
#include "lighting/rendernodes/ShadowSupport.h"
#include "objects/settings/BuildSettings.h"
#include "objects/settings/QualitySettings.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/renderers/BillboardCameraParams.h"

namespace
{
    // Build and quality settings installed in the manager context, device caps
    // that support shadows; all put back afterwards.
    class RenderStateSettings : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_SavedBuild = ManagerContextTryGet(ManagerContext::kBuildSettings);
            m_SavedQuality = ManagerContextTryGet(ManagerContext::kQualitySettings);
            SetManagerInContext(ManagerContext::kBuildSettings, &build);
            SetManagerInContext(ManagerContext::kQualitySettings, &quality);
            m_SavedCaps = GetGraphicsCaps();
            GetGraphicsCaps().supportsShadows = true;
            GetGraphicsCaps().disableSoftShadows = false;
            build.hasShadows = true;
            build.hasSoftShadows = true;
        }
        void TearDown() override
        {
            SetManagerInContext(ManagerContext::kBuildSettings, m_SavedBuild);
            SetManagerInContext(ManagerContext::kQualitySettings, m_SavedQuality);
            GetGraphicsCaps() = m_SavedCaps;
        }

        BuildSettings build{ MemLabelId::Default };
        QualitySettings quality{ MemLabelId::Default };

    private:
        Object* m_SavedBuild = nullptr;
        Object* m_SavedQuality = nullptr;
        GraphicsCaps m_SavedCaps;
    };
}

TEST_F(RenderStateSettings, ShadowRenderingNeedsBuildDeviceQualityAndOptionallyDistance)
{
    quality.SetShadows(2);
    quality.SetShadowDistance(0);
    EXPECT_TRUE(IsShadowRenderingEnabled(false));
    EXPECT_FALSE(IsShadowRenderingEnabled(true));
    quality.SetShadowDistance(50);
    EXPECT_TRUE(IsShadowRenderingEnabled(true));

    quality.SetShadows(0);
    EXPECT_FALSE(IsShadowRenderingEnabled(false));
    quality.SetShadows(1);
    GetGraphicsCaps().supportsShadows = false;
    EXPECT_FALSE(SupportsShadows());
    EXPECT_FALSE(IsShadowRenderingEnabled(false));
    GetGraphicsCaps().supportsShadows = true;
    build.hasShadows = false;
    EXPECT_FALSE(IsShadowRenderingEnabled(false));

    SetManagerInContext(ManagerContext::kBuildSettings, nullptr);
    EXPECT_FALSE(IsShadowRenderingEnabled(false)) << "no build settings loaded";
}

TEST_F(RenderStateSettings, SoftShadowsNeedEveryCondition)
{
    const struct
    {
        bool hasShadows, hasSoft, deviceDisables;
        int quality;
        float distance;
        bool expected;
    } cases[] = {
        { true, true, false, 2, 10, true },
        { false, true, false, 2, 10, false },
        { true, false, false, 2, 10, false },
        { true, true, true, 2, 10, false },
        { true, true, false, 1, 10, false }, // hard shadows only
        { true, true, false, 2, 0, false },
    };
    for (const auto& c : cases)
    {
        GetGraphicsCaps().disableSoftShadows = c.deviceDisables;
        EXPECT_EQ(AreSoftShadowsEnabled(c.hasShadows, c.hasSoft, c.quality, c.distance), c.expected)
            << c.hasShadows << c.hasSoft << c.deviceDisables << " quality " << c.quality << " distance " << c.distance;
    }
}

TEST_F(RenderStateSettings, BillboardStateFollowsTheDeviceViewAndTheQualityLevel)
{
    StubGfxDevice device;
    Matrix4x4f cameraToWorld;
    cameraToWorld.SetTranslate(Vector3f(3, 4, 5));
    Matrix4x4f view;
    InvertMatrixGeneral(cameraToWorld, view);
    device.SetViewMatrix(view);

    ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
    keywords.Resize(kBuiltinKeywordCount);
    for (bool face : { false, true })
    {
        quality.SetBillboardsFaceCameraPosition(face);
        device.GetTransformState().builtins.paramsDirty = false;
        SetBillboardShaderState(device, keywords);
        EXPECT_EQ(keywords.IsEnabled(kKeywordBillboardFaceCameraPos), face);
        const BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        EXPECT_TRUE(builtins.paramsDirty);
        const Vector4f& cameraParams = builtins.vectors[kBuiltinVectorBillboardCameraParams];
        EXPECT_NEAR(cameraParams.x, 3.0f, 1e-6f);
        EXPECT_NEAR(cameraParams.y, 4.0f, 1e-6f);
        EXPECT_NEAR(cameraParams.z, 5.0f, 1e-6f);
        // An unrotated view looks down -z: tangent -x, normal +z.
        EXPECT_NEAR(builtins.vectors[kBuiltinVectorBillboardTangent].x, -1.0f, 1e-6f);
        EXPECT_NEAR(builtins.vectors[kBuiltinVectorBillboardNormal].z, 1.0f, 1e-6f);
    }
}
