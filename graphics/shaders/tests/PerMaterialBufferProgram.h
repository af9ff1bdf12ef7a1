#pragma once
// Gives the first pass of a test shader a fragment program whose one variant
// keeps per-material floats in "ZerozaPerMaterial" and samples "_MainTex",
// then builds the shader's batching data, so the SRP batcher takes it.

#include <cstdint>
#include <initializer_list>

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"

struct PerMaterialValue
{
    const char* name;
    int32_t floats; // each value starts 16 bytes after the one before
};

// The pass it gave the program.
inline ShaderPass& GivePerMaterialBufferProgram(Shader& shader, std::initializer_list<PerMaterialValue> values)
{
    ShaderPass& pass = *shader.GetRuntimeShader()->subShaders[0]->passes[0].pass;
    ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 1, shader.GetKeywordSpace());
    const uint8_t blob[4] = {};
    ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(blob, sizeof(blob), MemLabelId::Shader);
    GpuProgramParamBlock& params = *NewGpuProgramParamBlock(&variant->GetLayout().params);
    const int32_t buffer = AddConstantBuffer(params, "ZerozaPerMaterial", 16 * static_cast<int32_t>(values.size()), 0);
    int32_t offset = 0;
    for (const PerMaterialValue& value : values)
    {
        AddVectorParam(params, value.name, offset, 0, kGpuDataFloat, value.floats, buffer, -1, nullptr);
        offset += 16;
    }
    AddTextureParam(params, "_MainTex", 0, 0, false, 1, nullptr);
    FinalizeParamBlock(params);
    program->AddSubProgram(variant, LocalKeywordState(shader.GetKeywordSpace(), MemLabelId::Shader));
    pass.state.SetStageProgram(1, program);
    shader.BuildBatchingData();
    return pass;
}
