#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"

class Shader;
struct RuntimeShader;
struct ShaderPass;
struct SubShader;

// The pass's index among the builtin light modes: 0 without a "LIGHTMODE"
// tag, 13 for a light mode that is none of them.
int32_t PassLightModeType(const ShaderPass& pass);
// The rendering path a light-mode type draws in; -1 for none.
int32_t PassTypeRenderingPath(int32_t type);

// "Transparent+1" → 3001, "geometry" → 2000; a bare number fails.
bool ParseRenderQueue(core::string_ref text, int32_t& queue);

// The rendering paths, light-mode flags, shadow casting and queue of a
// subshader, from its passes and tags. `shader` names it in messages (may be null).
void UpdateRenderPathFlags(SubShader& subShader, const Shader* shader);

// Picks the active subshader (the first within the LOD limit and the global
// render pipelines) and the subshader of each rendering path, then the
// shader's queue and tag switches.
void SelectActiveSubShader(RuntimeShader& runtime, const Shader* shader);

struct ShadowCasterPassLocation
{
    ShaderPass* pass = nullptr;
    int32_t passIndex = 0;
    int32_t subShaderIndex = 0;
};
// The first "SHADOWCASTER" pass over all subshaders in order.
ShadowCasterPassLocation FindFirstShadowCasterPass(const RuntimeShader& runtime);

// One subshader without passes, empty default properties, queue 2000.
RuntimeShader* CreateErrorRuntimeShader();
