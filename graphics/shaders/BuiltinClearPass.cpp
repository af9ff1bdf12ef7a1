/*
 * Fetches the builtin clear shader, builds a keyword state from the global keywords alone and
 * hands one pass to ApplyShaderPass. The preconditions are tested first, so a refused call applies
 * nothing.
 */
#include "graphics/shaders/BuiltinClearPass.h"

#include "core/memory/MemoryManager.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SubShader.h"

namespace
{
constexpr int kClearShaderPassCount = 8;
}

bool ApplyBuiltinClearShaderPass(GfxDevice&, int pass, ShaderPropertySheet* sheet)
{
    Shader* shader = Shader::GetClearShader();
    GlobalShaderState* global = GetGlobalShaderState();
    // Eight passes cover the combinations of the three clear flags, 0 to 7. Requiring that exact
    // count also makes the range test on pass enough for the index into passes below.
    if (shader == nullptr || global == nullptr || shader->GetActiveSubShaderPassCount() != kClearShaderPassCount || pass < 0 ||
        pass >= kClearShaderPassCount)
        return false;
    const int subShaderIndex = shader->GetActiveSubShaderIndex();
    ShaderPass& clearPass = *shader->GetRuntimeShader()->subShaders[subShaderIndex]->passes[pass].pass;

    // The clear shader has no keywords of its own: only the global ones reach its variants.
    const LocalKeywordSpace& space = shader->GetKeywordSpace();
    // An empty local state takes the place that a material's own keywords would have in the
    // mapping.
    const LocalKeywordState none(space, MemLabelId::TempAlloc);
    LocalKeywordState keywords(space, MemLabelId::TempAlloc);
    space.MapGlobalKeywords(global->GetKeywords(), none, keywords);
    ShaderPropertySheet empty(MemLabelId::TempAlloc);
    // Binds to the caller's sheet or to the local empty one, which therefore has to live until the
    // pass has been applied.
    ShaderPropertySheet& properties = sheet != nullptr ? *sheet : empty;
    return ApplyShaderPass(clearPass, 0, properties, *global, keywords, shader, subShaderIndex, pass, nullptr, nullptr, nullptr) != -1;
}
