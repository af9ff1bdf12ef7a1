#pragma once
// What one GPU program reads: values outside and inside constant buffers,
// textures, random-write targets, buffers and samplers, and the per-draw
// matrices it binds specially. The shader loader registers the entries, then
// finalizes the block once; draws only read it.

#include <atomic>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/shaders/FastPropertyName.h"

enum GpuProgramDataType : int32_t
{
    kGpuDataFloat = 0,
    kGpuDataInt = 1,
    kGpuDataBool = 2,
    kGpuDataHalf = 3,
    kGpuDataShort = 4,
};

// How a constant buffer is filled.
enum GpuConstantBufferKind : int32_t
{
    kConstantBufferFromProperties = 0,
    kConstantBufferInstancing = 1,
    kConstantBufferNotFromProperties = 2,
};

struct GpuProgramValueEntry
{
    FastPropertyName name;
    int32_t offset = 0;
    // 0: a single value.
    int32_t arraySize = 0;
    int32_t dataType = kGpuDataFloat;
    uint8_t rows = 1;
    uint8_t columns = 1;
    bool isMatrix = false;

    int32_t ElementCount() const { return arraySize != 0 ? arraySize : 1; }
};

struct GpuProgramTextureEntry
{
    FastPropertyName name;
    int32_t bindIndex = 0;
    int32_t samplerIndex = 0;
    bool multisampled = false;
    // 1 accepts a texture of any dimension.
    int32_t dimension = 1;
};

struct GpuProgramRandomWriteEntry
{
    FastPropertyName name;
    int32_t bindIndex = 0;
    int32_t originalIndex = 0;
};

struct GpuProgramBufferEntry
{
    FastPropertyName name;
    int32_t bindIndex = 0;
    int32_t arraySize = 1;
};

struct GpuProgramStructMember
{
    FastPropertyName name;
    int32_t offset = 0;
    // 0: a single value.
    int32_t arraySize = 0;
    int32_t dataType = kGpuDataFloat;
    uint8_t rows = 1;
    uint8_t columns = 1;
};

struct GpuProgramStructParam
{
    dynamic_array<GpuProgramStructMember> members{MemLabelId::Shader};
    FastPropertyName name;
    // Byte offset of the array in its buffer, bytes per element (0: packed), elements.
    int32_t offset = 0;
    int32_t structSize = 0;
    int32_t arraySize = 0;
};

struct GpuProgramConstantBuffer
{
    FastPropertyName name;
    dynamic_array<GpuProgramValueEntry> values{MemLabelId::Shader};
    dynamic_array<GpuProgramStructParam> structs{MemLabelId::Shader};
    int32_t size = 0;
    int32_t kind = kConstantBufferFromProperties;
    int32_t scalarCount = 0;
    int32_t vectorCount = 0;
    int32_t matrixCount = 0;
    // The slot the program binds the buffer at; -1 until a binding names it.
    int32_t bindIndex = -1;

    uint64_t Key() const { return uint64_t(uint32_t(size)) << 32 | uint32_t(name.index); }
};

struct GpuProgramPerDrawBinding
{
    // -1: the program does not read this matrix.
    int32_t offset = -1;
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint64_t constantBufferKey = 0;
    // -1: outside constant buffers.
    int32_t constantBufferIndex = -1;
};

struct GpuProgramParamBlock
{
    int32_t scalarCount = 0;
    int32_t vectorCount = 0;
    int32_t matrixCount = 0;
    // The most bytes BuildValueStream writes for this block; 0 when no stream can hold it.
    uint32_t valueStreamSize = 0;
    // A number never used before, given by each FinalizeParamBlock: streams
    // built for one version share their layout.
    uint64_t layoutVersion = 0;
    dynamic_array<GpuProgramValueEntry> values{MemLabelId::Shader};
    dynamic_array<GpuProgramTextureEntry> textures{MemLabelId::Shader};
    dynamic_array<GpuProgramRandomWriteEntry> randomWrites{MemLabelId::Shader};
    dynamic_array<GpuProgramBufferEntry> buffers{MemLabelId::Shader};
    dynamic_array<uint64_t> samplers{MemLabelId::Shader};
    dynamic_array<GpuProgramConstantBuffer> constantBuffers{MemLabelId::Shader};
    GpuProgramPerDrawBinding perDrawMatrices[kBuiltinPerDrawMatrixCount];
};

// The names a shader's programs read that are not builtin, sorted, no repeats;
// shared between the programs of one shader.
struct GpuProgramNameSet
{
    dynamic_array<int32_t> names{MemLabelId::Shader};
    std::atomic<int32_t> lock{0};

    void Insert(FastPropertyName name);
};

// Allocates an empty block, stores it in `owner` and returns it.
GpuProgramParamBlock* NewGpuProgramParamBlock(GpuProgramParamBlock** owner);
void DeleteGpuProgramParamBlock(GpuProgramParamBlock* block);

// The loader's plumbing for constant buffers and structures; each returns the new index.
int32_t AddConstantBuffer(GpuProgramParamBlock& block, const char* name, int32_t size, int32_t kind);
int32_t AddStructParam(GpuProgramParamBlock& block, int32_t constantBuffer);
void AddSamplerParam(GpuProgramParamBlock& block, uint64_t samplerWord);

// A constant-buffer index of -1 puts the value outside constant buffers; a
// structure index other than -1 makes it a member of that structure.
void AddVectorParam(GpuProgramParamBlock& block, const char* name, int32_t offset, int32_t arraySize, int32_t dataType, int32_t columns,
                    int32_t constantBuffer, int32_t structIndex, GpuProgramNameSet* names);
void AddMatrixParam(GpuProgramParamBlock& block, const char* name, int32_t offset, int32_t arraySize, int32_t dataType, int32_t rows,
                    int32_t columns, int32_t constantBuffer, int32_t structIndex, GpuProgramNameSet* names);
void AddTextureParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t samplerIndex, bool multisampled,
                     int32_t dimension, GpuProgramNameSet* names);
void AddRandomWriteParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t originalIndex, GpuProgramNameSet* names);
void AddBufferParam(GpuProgramParamBlock& block, const char* name, int32_t bindIndex, int32_t arraySize, GpuProgramNameSet* names);

// Sorts the values by class (scalars, vectors, matrices), counts them and
// computes the stream bound. Once, after every entry is added. False when no
// value stream can describe the block (its bound passes 32 bits, or a value
// list has more entries than a record header indexes): draws must not use it.
bool FinalizeParamBlock(GpuProgramParamBlock& block);
// The most bytes the value records of a finalized block's constant buffer take, terminator included.
uint32_t ConstantBufferValueBytes(const GpuProgramConstantBuffer& buffer);
