#pragma once
// What the batching analysis of a shader's programs gives the batched draw
// paths: per subshader a code (0 compatible) and the per-draw layout (on the
// SubShader); shader-wide the per-material buffer layout, the material
// texture table, batching flags and DOTS instancing metadata.

#include <atomic>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "graphics/shaders/DotsInstancingMetadata.h"
#include "graphics/shaders/FastPropertyName.h"

struct RuntimeShader;
class ShaderPropertySheet;

// Codes of the analysis besides those of the per-draw layout check.
enum ShaderBatchingCode : int32_t
{
    kBatchingCompatible = 0,
    kBatchingNoVariants = 1,
    kBatchingPerDrawPropertyElsewhere = 9,
    kBatchingPropertyOutsidePerMaterial = 10,
    kBatchingPropertyIsBuffer = 11,
    kBatchingPerDrawTexturesInTwoStages = 12,
    kBatchingPerMaterialSizeMismatch = 15,
    kBatchingPerMaterialKindMismatch = 16,
    kBatchingUndeclaredPerMaterialValue = 19,
    // More material textures than the tables hold.
    kBatchingTooManyMaterialTextures = 23,
};

enum ShaderBatchingFlags : uint32_t
{
    kBatchingFlagInstancedPerDraw = 1u << 0,
    kBatchingFlagDotsMetadata = 1u << 1,
    kBatchingFlagOtherInstancedBuffer = 1u << 2,
};

constexpr int32_t kMaxMaterialTextures = 64;

struct MaterialTextureSlot
{
    FastPropertyName name;
    int32_t dimension = 0;
};

enum PerMaterialConstantKind : int32_t
{
    kPerMaterialFloat = 0,
    kPerMaterialVector = 2,
    kPerMaterialMatrix = 3,
};

struct PerMaterialConstant
{
    FastPropertyName name;
    int32_t kind = kPerMaterialFloat;
    int32_t offset = 0;
    // 32-bit source values.
    int32_t count = 0;
    int32_t byteSize = 0;
    // Storage type 0-5 (float, int, 8-bit, half, 16-bit, int).
    int32_t valueType = 0;
};

struct ShaderBatchingData
{
    int32_t materialTextureCount = 0;
    MaterialTextureSlot materialTextures[kMaxMaterialTextures];
    dynamic_array<PerMaterialConstant> perMaterialLayout{MemLabelId::Shader};
    int32_t perMaterialBufferSize = -1;
    std::atomic<uint32_t> batchingFlags{0};
    bool anyBatchingCompatible = false;
    DotsInstancingMetadataBuilder dotsMetadata;
};

// Analyses every compiled variant of every subshader of `runtime`: sets each
// subshader's batching code, name and per-draw layout, and fills `data`.
// `renderer` is the real device's renderer type; `shaderID` names the shader
// the variants' texture bindings are stored for.
void BuildBatchingData(RuntimeShader* runtime, int32_t renderer, int32_t shaderID, ShaderBatchingData& data);
