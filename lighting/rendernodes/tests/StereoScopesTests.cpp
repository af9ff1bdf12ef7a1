#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "lighting/rendernodes/RenderStateHooks.h"
#include "lighting/rendernodes/StereoScopes.h"

namespace
{
    class StereoDevice : public StubGfxDevice
    {
    public:
        void SetStereoMatrix(int32_t eye, int32_t kind, const Matrix4x4f& matrix) override
        {
            calls.push_back("eye " + std::to_string(eye) + (kind == kStereoMatrixProjection ? " projection" : " view"));
            stereo[eye][kind] = matrix;
        }
        void PushStereoMatrices() override { calls.push_back("push"); }
        void PopStereoMatrices() override { calls.push_back("pop"); }

        std::vector<std::string> calls;
        Matrix4x4f stereo[2][2];
    };

    ShaderKeywordSet Keywords(std::initializer_list<uint64_t> enabled)
    {
        ShaderKeywordSet keywords(nullptr, MemLabelId::Shader);
        keywords.Resize(kBuiltinKeywordCount);
        for (uint64_t keyword : enabled)
            keywords.Enable(keyword);
        return keywords;
    }

    struct PipelineHook
    {
        explicit PipelineHook(bool (*hook)()) : saved(GetRenderStateHooks()) { GetRenderStateHooks().hasActiveRenderPipeline = hook; }
        ~PipelineHook() { GetRenderStateHooks() = saved; }
        RenderStateHooks saved;
    };
}

TEST(StereoScopes, PixelOrthoMatricesGoToBothEyesInOrder)
{
    StereoDevice device;
    Matrix4x4f moved;
    moved.SetTranslate(Vector3f(4, 0, 0));
    device.SetWorldMatrix(moved);
    LoadPixelOrthoMatricesStereo(device, 0.5f, 10.5f);
    EXPECT_TRUE(device.GetWorldMatrix()->IsIdentity(0));
    EXPECT_EQ(device.calls, (std::vector<std::string>{ "eye 0 projection", "eye 0 view", "eye 1 projection", "eye 1 view" }));
    for (int eye = 0; eye < 2; ++eye)
    {
        EXPECT_TRUE(device.stereo[eye][kStereoMatrixView].IsIdentity(0));
        const Vector3f corner = device.stereo[eye][kStereoMatrixProjection].MultiplyPoint3(Vector3f(1, 1, -10.5f));
        EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
        EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
        EXPECT_NEAR(corner.z, 1.0f, 1e-6f); // the far plane
    }
}

TEST(StereoScopes, StateIsPushedOnlyInSinglePassStereo)
{
    StereoDevice device;
    {
        StereoStateScope scope(device);
    }
    EXPECT_TRUE(device.calls.empty());

    device.SetSinglePassStereo(2);
    {
        StereoStateScope scope(device);
        EXPECT_EQ(device.calls, (std::vector<std::string>{ "push" }));
        device.SetSinglePassStereo(0); // the pop follows the push, not the mode on exit
    }
    EXPECT_EQ(device.calls, (std::vector<std::string>{ "push", "pop" }));
}

TEST(StereoScopes, KeywordScopeSetsTheModeTheKeywordsAskForUnderAPipeline)
{
    static bool pipelineActive;
    PipelineHook hook([] { return pipelineActive; });
    const struct
    {
        const char* name;
        bool pipeline;
        int32_t modeBefore;
        std::initializer_list<uint64_t> keywords;
        int32_t modeInside;
        int32_t modeAfter;
    } cases[] = {
        { "instancing first", true, 0, { kKeywordSinglePassStereo, kKeywordStereoMultiviewOn, kKeywordStereoInstancingOn }, 2, 0 },
        { "multiview over double-wide", true, 0, { kKeywordSinglePassStereo, kKeywordStereoMultiviewOn }, 3, 0 },
        { "double-wide", true, 0, { kKeywordSinglePassStereo }, 1, 0 },
        { "no stereo keyword", true, 0, {}, 0, 0 },
        { "built-in pipeline", false, 0, { kKeywordStereoInstancingOn }, 0, 0 },
        { "mode already set is kept", true, 1, { kKeywordStereoInstancingOn }, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        pipelineActive = c.pipeline;
        StereoDevice device;
        device.SetSinglePassStereo(c.modeBefore);
        const ShaderKeywordSet keywords = Keywords(c.keywords);
        {
            SinglePassStereoKeywordScope scope(keywords, device);
            EXPECT_EQ(device.GetSinglePassStereo(), c.modeInside);
        }
        EXPECT_EQ(device.GetSinglePassStereo(), c.modeAfter);
    }

    GetRenderStateHooks().hasActiveRenderPipeline = nullptr; // an empty slot means no pipeline
    StereoDevice device;
    const ShaderKeywordSet keywords = Keywords({ kKeywordStereoInstancingOn });
    SinglePassStereoKeywordScope scope(keywords, device);
    EXPECT_EQ(device.GetSinglePassStereo(), 0);
}
