#pragma once
// The names the batching paths recognise in every GPU program of a shader: the
// builtin constant buffers, the per-draw textures and the per-draw property
// blocks of "ZerozaPerDraw". Built by static initialisation (queued until the
// property-name table exists) and read-only afterwards.

#include <cstdint>

#include "graphics/shaders/FastPropertyName.h"

// Classes of constant buffers for batching; they index the bind points of a
// program's batching bindings.
enum ConstantBufferBatchingClass : int32_t
{
    kBatchingBufferPerDraw = 0,
    kBatchingBufferInstancing = 1,
    kBatchingBufferPerMaterial = 2,
    kBatchingBufferDotsMetadata0 = 3,
    kBatchingBufferDotsMetadata1 = 4,
    kBatchingBufferDotsMetadata2 = 5,
    kBatchingBufferOther = 6,
};
constexpr int32_t kBatchingBoundBufferClassCount = 6;
constexpr int32_t kPerDrawTextureCount = 8;
constexpr int32_t kPerDrawBlockCount = 12;

struct BuiltinBatchingNames
{
    FastPropertyName perDraw;
    FastPropertyName instancingPerDraw0;
    FastPropertyName perMaterial;
    FastPropertyName instancingDotsVisibility;
    FastPropertyName dotsInstancingVisibility;
    FastPropertyName dotsBuiltinMetadata;
    FastPropertyName dotsMaterialMetadata;
    FastPropertyName dotsUserMetadata;
    FastPropertyName instanceData;
    // Per-draw texture slots 0-7.
    FastPropertyName perDrawTextures[kPerDrawTextureCount];
    // Allowed in "ZerozaPerMaterial" without being declared by the shader.
    FastPropertyName passValue;
    FastPropertyName objectId;
};
const BuiltinBatchingNames& GetBuiltinBatchingNames();

// The batching class of a constant buffer name.
int32_t GetConstantBufferBatchingClass(FastPropertyName name);
// The per-draw texture slot of a name, -1 for any other name.
int32_t GetPerDrawTextureSlot(FastPropertyName name);

struct BuiltinPerDrawProperty
{
    FastPropertyName name;
    int32_t rowCount = 0;
    bool halfCapable = false;
};

// Entries end with a terminator {-1, 0, false}.
struct BuiltinPerDrawBlock
{
    int32_t blockIndex;
    const BuiltinPerDrawProperty* properties;
};
extern const BuiltinPerDrawBlock BuiltinPerDrawBlockTable[kPerDrawBlockCount];

// The first block and entry holding the name; false when none does (and for -1).
bool FindBuiltinPerDrawProperty(FastPropertyName name, int32_t& block, int32_t& entry);
bool IsBuiltinPerDrawProperty(FastPropertyName name);
// Bytes of a block, with its half-capable rows at 8 bytes when `half`.
int32_t GetPerDrawBlockSize(int32_t block, bool half);
// Bytes before entry `entry` within its block.
int32_t GetPerDrawEntryOffset(int32_t block, int32_t entry, bool half);
