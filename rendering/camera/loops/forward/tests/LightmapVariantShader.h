#pragma once
// A shader whose programs tell which lightmap keywords a draw ran with: it
// declares LIGHTMAP_ON, DIRLIGHTMAP_COMBINED and DYNAMICLIGHTMAP_ON and every
// stage of every pass has one variant per combination, whose program kind is
// kLightmapVariantKind plus the combination's bits.

#include <cstdint>

#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/PassTestPrograms.h"

enum LightmapVariantBits : uint8_t
{
    kVariantLightmapOn = 1,
    kVariantDirLightmapCombined = 2,
    kVariantDynamicLightmapOn = 4,
};
constexpr uint8_t kLightmapVariantKind = 0x10;

inline const char* const kLightmapVariantKeywords[3] = { "LIGHTMAP_ON", "DIRLIGHTMAP_COMBINED", "DYNAMICLIGHTMAP_ON" };

inline SerializedShader WithLightmapKeywords(SerializedShader parsed)
{
    for (const char* name : kLightmapVariantKeywords)
        parsed.m_KeywordNames.push_back(name);
    return parsed;
}

// Gives every pass of a shader loaded from WithLightmapKeywords its variant programs.
inline Shader& GiveLightmapVariants(Shader& shader)
{
    const LocalKeywordSpace& space = shader.GetKeywordSpace();
    for (const auto& subShader : shader.GetRuntimeShader()->subShaders)
        for (const SubShaderPassEntry& entry : subShader->passes)
            for (int32_t stage : { 1, 2 })
            {
                ShaderProgram* program = VISTREL_NEW(ShaderProgram, MemLabelId::Shader)(MemLabelId::Shader, 8, space);
                program->SetLastGpuProgramType(stage == 1 ? kGpuProgramMetalVertex : kGpuProgramMetalFragment);
                for (uint8_t bits = 0; bits < 8; ++bits)
                {
                    LocalKeywordState keywords(space, MemLabelId::Shader);
                    for (int32_t k = 0; k < 3; ++k)
                        if (bits & (1u << k))
                            keywords.Enable(space.FindKeyword(kLightmapVariantKeywords[k]));
                    const uint8_t code[4] = { 1, uint8_t(kLightmapVariantKind + bits), 0, 0 };
                    ShaderSubProgram* variant = VISTREL_NEW(ShaderSubProgram, MemLabelId::Shader)(code, sizeof(code), MemLabelId::Shader);
                    variant->GetLayout().vertexInputMask = stage == 1 ? 0x5 : -1;
                    program->AddSubProgram(variant, keywords);
                }
                entry.pass->state.SetStageProgram(stage, program);
            }
    return shader;
}
