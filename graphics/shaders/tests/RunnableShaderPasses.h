#pragma once
// Gives every pass of a loaded test shader's first subshader vertex and
// fragment programs with one runnable variant, so applying a pass succeeds and
// reports `vertexChannels`. Needs CreatePassTestProgram installed with
// SetCreateGpuProgramMetalHook, as RunnableMaterialTest does.

#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

inline void MakeShaderPassesRunnable(Shader& shader, int32_t vertexChannels = 1)
{
    const LocalKeywordSpace& space = shader.GetKeywordSpace();
    for (SubShaderPassEntry& entry : shader.GetRuntimeShader()->subShaders[0]->passes)
    {
        for (int32_t stage : { 1, 2 })
        {
            ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, space);
            program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
            static const uint8_t kCode[4] = { 1, 0, 0, 0 };
            ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(kCode, sizeof(kCode), MemLabelId::Shader);
            variant->GetLayout().vertexInputMask = stage == 1 ? vertexChannels : -1;
            program->AddSubProgram(variant, LocalKeywordState(space, MemLabelId::Shader));
            entry.pass->state.SetStageProgram(stage, program);
        }
    }
}

// Materials whose passes apply, with the global shader state they are applied with.
class RunnableMaterialTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        SetCreateGpuProgramMetalHook(&CreatePassTestProgram);
        m_OwnsGlobalState = GetGlobalShaderState() == nullptr;
        CreateGlobalShaderState();
    }
    void TearDown() override
    {
        if (m_OwnsGlobalState)
            DestroyGlobalShaderState();
        SetCreateGpuProgramMetalHook(nullptr);
        MaterialTest::TearDown();
    }
    // A material of a new shader with `passCount` normal passes named "Pass0", "Pass1"...
    Material& RunnableMaterial(const char* shaderName, int32_t passCount = 1)
    {
        std::vector<SerializedPass> passes;
        for (int32_t i = 0; i < passCount; ++i)
            passes.push_back(NormalPass(("Pass" + std::to_string(i)).c_str()));
        Shader& shader = LoadQuietly(Named(shaderName, { SubShaderOf(passes) }));
        MakeShaderPassesRunnable(shader);
        return MaterialFor(shader);
    }

private:
    bool m_OwnsGlobalState = false;
};
