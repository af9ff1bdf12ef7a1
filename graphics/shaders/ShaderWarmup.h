#pragma once
// Warm-up: makes the device create the programs and pipeline state of shader
// variants before their first real use, by applying passes and drawing one
// degenerate triangle with each.

#include <cstdint>
#include <map>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

class Shader;
class ShaderPropertySheet;
class GlobalShaderState;
class LocalKeywordState;
struct ShaderPass;
class MeshVertexFormat;

struct ShaderWarmupCounts
{
    int32_t shaders = 0;
    int32_t combinations = 0;
};

// The format of the dummy vertices: Position, Normal, Tangent, TexCoord0 and TexCoord1.
const MeshVertexFormat& GetWarmupVertexFormat();

// Applies the pass with the keywords and draws the dummy chunk; 1 when applied.
int32_t WarmupPassVariant(Shader& shader, int32_t subShaderIndex, int32_t passIndex, ShaderPass& pass, const GlobalShaderState& globalSheet,
                          const LocalKeywordState& keywords, const MeshVertexFormat& format);
// Every normal pass of each shader, once per variant of its larger stage program.
ShaderWarmupCounts WarmupShaders(Shader* const* shaders, int32_t count, const MeshVertexFormat& format);
// Every loaded shader; prints "Shader warmup: ..." with the counts and the time.
void WarmupAllShaders();

struct ShaderVariantInfo
{
    core::string keywords;
    int32_t passType = 0;
};

// The shader variants a collection lists, by shader instance id.
struct ShaderVariantCollection
{
    std::map<int32_t, dynamic_array<ShaderVariantInfo>> shaders;
    bool isWarmedUp = false;

    // Once, unless forced.
    void WarmUp(bool force);
};

// The listed variants of one shader, for each matching normal pass of a subshader within the LOD limit.
ShaderWarmupCounts WarmupShaderVariants(Shader& shader, const dynamic_array<ShaderVariantInfo>& variants, const MeshVertexFormat& format);
