// Clearing by drawing applies the pass of the builtin clear shader that the
// clear flags select, and nothing when the shader is missing or malformed.

#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/GpuProgram.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/shaders/BuiltinClearPass.h"
#include "graphics/shaders/BuiltinResourceFinder.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/LoadedShaderTest.h"
#include "graphics/shaders/tests/PassRecordingDevice.h"
#include "graphics/shaders/tests/PassTestPrograms.h"
#include "graphics/textures/RenderTargetClear.h"

namespace
{
// While this is null the finder reports the shader as missing, which is the starting state of
// every test here until LoadClearShader runs.
Shader* s_ClearShader = nullptr;
Object* FindClearShader(const TypeInfo&, core::string_ref name)
{
    return name == core::string_ref("Internal-Clear.shader") ? s_ClearShader : nullptr;
}

class BuiltinClearPassTest : public LoadedShaderTest
{
protected:
    void SetUp() override
    {
        LoadedShaderTest::SetUp();
        // Recorded before anything is created, because afterwards a keyword space made here looks
        // the same as one that already existed. TearDown destroys only what was absent at this
        // point.
        m_OwnsKeywordSpace = GetGlobalShaderKeywordSpace() == nullptr;
        if (m_OwnsKeywordSpace)
            InitGlobalShaderKeywordSpace();
        m_OwnsGlobalState = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        SetBuiltinResourceFinder(&FindClearShader);
    }
    void TearDown() override
    {
        // The finder goes first, so no lookup can reach s_ClearShader while the shaders are torn
        // down.
        SetBuiltinResourceFinder(nullptr);
        s_ClearShader = nullptr;
        SetCreateGpuProgramMetalHook(nullptr);
        if (m_OwnsGlobalState)
            DestroyGlobalShaderState();
        LoadedShaderTest::TearDown();
        // Cleaned up after the base TearDown, so the keyword space outlives whatever the base
        // fixture still has to tear down.
        if (m_OwnsKeywordSpace)
            CleanupGlobalShaderKeywordSpace();
    }

    // A clear shader of `passCount` passes; pass k's vertex program has kind k.
    Shader& LoadClearShader(int passCount)
    {
        std::vector<SerializedPass> passes;
        for (int k = 0; k < passCount; ++k)
            passes.push_back(NormalPass("Clear"));
        Shader& shader = Load(Named("Internal-Clear.shader", {SubShaderOf(std::move(passes))}));
        const SubShader& active = *shader.GetRuntimeShader()->subShaders[shader.GetActiveSubShaderIndex()];
        for (int k = 0; k < passCount; ++k)
        {
            // The programs go into the active subshader, and each vertex program carries its pass
            // index as its kind. Stage 2 gets kind 0 in every pass, so only stage 1 tells passes
            // apart.
            ShaderPassState& state = active.passes[k].pass->state;
            state.SetStageProgram(1, SingleVariantProgram(1, shader.GetKeywordSpace(), static_cast<uint8_t>(k)));
            state.SetStageProgram(2, SingleVariantProgram(2, shader.GetKeywordSpace(), 0));
        }
        s_ClearShader = &shader;
        return shader;
    }
    // The kind of the vertex program the device was last given; -1 for none.
    int AppliedPass() const
    {
        // Index 1 is the stage that LoadClearShader tags. Returning -1 for no program keeps
        // "nothing applied" distinct from pass 0, whose kind is 0.
        const GpuProgram* vertex = m_Device.lastStages.programs[1];
        return vertex != nullptr ? vertex->GetKind() : -1;
    }

    PassRecordingDevice m_Device;
    // Declared after m_Device because it is built from it, and so destroyed before it.
    CurrentGfxDeviceScope m_Current{m_Device};
    ShaderPropertySheet m_Sheet{MemLabelId::Shader};
    bool m_OwnsKeywordSpace = false;
    bool m_OwnsGlobalState = false;
};
} // namespace

TEST_F(BuiltinClearPassTest, TheClearFlagsSelectThePassOfTheClearShader)
{
    LoadClearShader(8);
    for (int flags = 0; flags < 8; ++flags)
    {
        // Cleared on each round, so a call that sets no program reads as -1 and not as the kind
        // left by the previous flags.
        m_Device.lastStages = {};
        EXPECT_TRUE(ApplyBuiltinClearShaderPass(m_Device, flags, &m_Sheet)) << flags;
        EXPECT_EQ(AppliedPass(), flags);
    }
    EXPECT_TRUE(ApplyBuiltinClearShaderPass(m_Device, 3, nullptr)) << "no sheet: an empty one";
    EXPECT_EQ(AppliedPass(), 3);
}

// The finder is installed but s_ClearShader is still null, so the lookup itself succeeds in
// running and finds nothing.
TEST_F(BuiltinClearPassTest, WithoutTheClearShaderNothingIsApplied)
{
    EXPECT_FALSE(ApplyBuiltinClearShaderPass(m_Device, 1, &m_Sheet));
    EXPECT_EQ(AppliedPass(), -1);
}

// The shader is looked up once, so each pass count needs a test of its own.
class MalformedClearShaderTest : public BuiltinClearPassTest, public testing::WithParamInterface<int>
{
};

TEST_P(MalformedClearShaderTest, AClearShaderWithoutExactlyEightPassesAppliesNothing)
{
    LoadClearShader(GetParam());
    // Flags 1 would be a valid pass index with 7 or 9 passes, so the refusal must come from the
    // pass count and not from an index out of range.
    EXPECT_FALSE(ApplyBuiltinClearShaderPass(m_Device, 1, &m_Sheet));
    EXPECT_EQ(AppliedPass(), -1);
}

INSTANTIATE_TEST_SUITE_P(PassCounts, MalformedClearShaderTest, testing::Values(7, 9));

TEST_F(BuiltinClearPassTest, TheShaderModuleInstallsTheClearPassForClearingByDrawing)
{
    EXPECT_EQ(GetRenderTargetClearHooks().applyClearShaderPass, &ApplyBuiltinClearShaderPass);
}
