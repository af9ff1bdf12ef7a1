#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "graphics/shaders/FastPropertyName.h"

class KeywordRemapTable;
class Shader;
class ShaderPropertySheet;
struct SerializedShader;
struct SubShader;

using ShaderStringPair = std::pair<core::string, core::string>;

// The drawable form of a shader, built from its parsed form: default property
// values, the usable subshaders and their passes.
struct RuntimeShader
{
    static constexpr int32_t kRenderingPathCount = 6;

    explicit RuntimeShader(MemLabelId label);
    ~RuntimeShader();
    RuntimeShader(const RuntimeShader&) = delete;
    RuntimeShader& operator=(const RuntimeShader&) = delete;

    dynamic_array<SubShader*> subShaders;
    dynamic_array<SubShader*> removedSubShaders;
    int32_t pathSubShader[kRenderingPathCount] = {-1, -1, -1, -1, -1, -1};
    int32_t activeSubShader = 0;
    int32_t queue = 2000;
    int32_t maximumLOD = -1;
    bool ignoreProjector = false;
    int32_t disableBatching = 0;
    bool hasClassicLightingPass = false;
    dynamic_array<FastPropertyName> stateProperties;
    // Of the names above in their order: shaders listing them otherwise share
    // passes, so the materials' state keys mix it in.
    uint32_t statePropertiesHash = 0;
    // Owned; each maps another shader's local keywords to this shader's.
    dynamic_array<KeywordRemapTable*> keywordRemaps;
    ShaderPropertySheet* defaultProperties = nullptr;
    core::string name;
    core::string customEditorName;
    dynamic_array<ShaderStringPair> customEditorsForRenderPipelines;
    // Empty when the shader would fall back to itself.
    core::string fallbackName;
    dynamic_array<ShaderStringPair> dependencies;
    // How many shaders down the fallback chain this one took subshaders from.
    int32_t fallbackDepth = 0;
    MemLabelId label;

    // The subshader's own queue, or the shader's when it has none (or there is no such subshader).
    int32_t GetSubShaderQueue(int32_t subShaderIndex) const;
    // The shader name of the first dependency called `name`; null when none is.
    const core::string* GetDependencyShaderName(core::string_ref name) const;

    // Resolves each subshader's use-passes (a failing subshader is dropped).
    static void ResolveReferences(RuntimeShader& runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                                  bool searchGivenShadersOnly, Shader& shader);
    // Then appends the fallback's subshaders, looks dependencies up and removes
    // what the device cannot run. The runtime shader, or null (it destroyed)
    // when no subshader is left;
    // then a shader that had passes prints that the GPU cannot run it.
    static RuntimeShader* Finalize(RuntimeShader* runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                                   bool searchGivenShadersOnly, Shader& shader);
};

// Never null. Unless `searchGivenShadersOnly`, `shaderIDs` is emptied first and
// receives every shader found through the name registry later.
RuntimeShader* CreateRuntimeShader(const SerializedShader& stored, std::vector<int32_t>& shaderIDs, bool searchGivenShadersOnly,
                                   Shader& shader);
void DestroyRuntimeShader(RuntimeShader* runtime);
