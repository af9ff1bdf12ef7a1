/*
 * Fixes the byte layout of what follows a kind in the command stream.
 * RenderingCommandBuffer::Append reserves and zeroes the payload, it is filled through one of
 * these structs, and the reader casts the same bytes back, so field order, widths and padding
 * belong to the format. Copying a buffer or growing its stream moves the payloads as raw bytes, so
 * they must stay plain values. The buffer's lists, not the payloads, own the references.
 */
#pragma once
// The payloads of the recorded kinds, field for field as the stream holds
// them. Objects are list indices or instance ids, never pointers, except for
// fences and renderer lists.

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "graphics/textures/RenderTextureDescriptor.h"
#include "rendering/context/RenderTargetIdentifier.h"

// An identifier as recorded: the index of its instance id in a reference list, type and name.
struct RecordedTarget
{
    // An index means something only next to the lists of the buffer that recorded it; Clear
    // empties stream and lists together.
    int32_t listIndex;
    int32_t type;
    int32_t nameID;
};

struct DrawRendererPayload
{
    int32_t material;
    // Sixteen bits wide although the recording call takes int32_t, so sub-mesh and pass have to
    // lie in -32768..32767.
    int16_t subMesh;
    int16_t pass;
    int32_t drawReference;
};

struct DrawMeshPayload
{
    Matrix4x4f matrix;
    int32_t material;
    int16_t subMesh;
    int16_t pass;
    int32_t propertySheet;
    int32_t drawReference;
};

struct DrawProceduralPayload
{
    Matrix4x4f matrix;
    int32_t material;
    int32_t pass;
    int32_t topology;
    int32_t vertexCount;
    int32_t instanceCount;
    int32_t propertySheet;
};

// The matrices and their count are not stored here, and TrailingBytes gives 0 for this kind, so
// they are not in the stream at all.
struct DrawMeshInstancedPayload
{
    int32_t material;
    int16_t subMesh;
    int16_t pass;
    int32_t instancingSheet;
    int32_t drawReference;
};

struct RectIntPayload
{
    int32_t x, y, width, height;
};

struct RectPayload
{
    float x, y, width, height;
};

struct SetComputeTextureParamPayload
{
    int32_t computeShader;
    int32_t kernel;
    int32_t nameID;
    int32_t textureInstanceID;
    int32_t identifierType;
    int32_t identifierNameID;
    int32_t mipLevel;
    int32_t subElement;
};

struct SetComputeConstantBufferParamPayload
{
    int32_t computeShader;
    int32_t nameID;
    int32_t buffer;
    int32_t offset;
    int32_t size;
};

struct SetGraphicsBufferDataPayload
{
    int32_t buffer;
    int32_t reserved;
    // That many bytes of data follow the payload directly; the stream walk reads this field to
    // find the next record.
    uint64_t byteCount;
    uint64_t destinationOffset;
};

struct DispatchComputePayload
{
    int32_t computeShader;
    int32_t kernel;
    int32_t groupsX, groupsY, groupsZ;
    int32_t zero[2];
};

struct SetRenderTargetPayload
{
    RecordedTarget target;
    int32_t mipLevel;
    int32_t cubeFace;
    int32_t depthSlice;
    uint8_t colorLoad, colorStore, depthLoad, depthStore;
    int32_t zero;
};

struct SetRTBuffersPayload
{
    static constexpr int32_t kMaxColors = 8;
    int32_t colorCount;
    // Entry i of colorList, colorType and colorName together describes one target, as a
    // RecordedTarget does.
    int32_t colorList[kMaxColors];
    int32_t colorType[kMaxColors];
    int32_t colorName[kMaxColors];
    int32_t depthList;
    int32_t depthType;
    int32_t depthName;
    int32_t mipLevel;
    int32_t cubeFace;
    int32_t depthSlice;
    uint8_t colorLoad[kMaxColors];
    uint8_t colorStore[kMaxColors];
    uint8_t depthLoad;
    uint8_t depthStore;
    // Lands at offset 144: 4 + 3 * 32 for the colours, 24 for depth and subresource, 18 action
    // bytes and 2 of padding.
    int32_t flags;
};

struct BlitPayload
{
    RecordedTarget source;
    RecordedTarget destination;
    int32_t material;
    int16_t pass;
    float scale[2];
    float offset[2];
    int32_t sourceSlice;
    int32_t destinationSlice;
};

struct ClearRenderTargetPayload
{
    float color[4];
    int32_t flags;
    float depth;
    uint32_t stencil;
};

struct GetTemporaryRTPayload
{
    int32_t nameID;
    RenderTextureDescriptor descriptor;
    int32_t filterMode;
    uint8_t parameterForm;
};

struct NamedIntPayload
{
    int32_t nameID;
    int32_t value;
};

struct NamedFloatPayload
{
    int32_t nameID;
    float value;
};

struct NamedVectorPayload
{
    int32_t nameID;
    float value[4];
};

struct NamedMatrixPayload
{
    int32_t nameID;
    Matrix4x4f value;
};

struct SetGlobalTexturePayload
{
    int32_t nameID;
    RecordedTarget texture;
    int32_t subElement;
};

// Followed by `count` elements at the next 4-byte boundary.
struct NamedArrayPayload
{
    int32_t nameID;
    int32_t count;
};

struct SetShaderKeywordPayload
{
    int32_t keyword;
    int32_t enable;
};

struct SetViewProjectionMatricesPayload
{
    Matrix4x4f projection;
    Matrix4x4f view;
    uint8_t hasProjection;
    uint8_t hasView;
};

struct DepthBiasPayload
{
    float bias;
    float slopeBias;
};

struct GPUFenceRecord;
struct FencePayload
{
    // A raw pointer, so the stream has meaning only inside the running process. The buffer's fence
    // list holds the reference that keeps it valid until Clear.
    GPUFenceRecord* fence;
    int32_t fenceType;
    int32_t stage;
};

struct SetGlobalConstantBufferPayload
{
    int32_t buffer;
    int32_t nameID;
    int32_t offset;
    int32_t size;
};

struct SwitchIntoFastMemoryPayload
{
    RecordedTarget target;
    int32_t flags;
    float residency;
    uint8_t copyContents;
};

struct SwitchOutOfFastMemoryPayload
{
    RecordedTarget target;
    uint8_t copyContents;
};

class ScriptableRenderContext;
// The managed renderer-list handle as recorded: its context, record index and
// the context's renderer-list generation when it was made.
struct RendererListHandle
{
    ScriptableRenderContext* context = nullptr;
    uint32_t index = 0;
    uint32_t generation = 0;
};

// The context is not owned and may be gone by the time of the draw, so DrawRendererList looks it
// up again before using it.
struct DrawRendererListPayload
{
    ScriptableRenderContext* context;
    uint32_t index;
    uint32_t generation;
};

// Append and ReadCommandRecord step by the payloadSize of the kind table, not by sizeof, so a
// struct that changes size must change there too, or the records after it are misread.
// DrawMeshPayload, for example, is 64 + 4 + 2 + 2 + 4 + 4 = 80.
static_assert(sizeof(DrawRendererPayload) == 12 && sizeof(DrawMeshPayload) == 80 && sizeof(DrawProceduralPayload) == 88);
static_assert(sizeof(DrawMeshInstancedPayload) == 16 && sizeof(RectIntPayload) == 16 && sizeof(SetComputeTextureParamPayload) == 32);
static_assert(sizeof(SetComputeConstantBufferParamPayload) == 20 && sizeof(SetGraphicsBufferDataPayload) == 24);
static_assert(sizeof(DispatchComputePayload) == 28 && sizeof(SetRenderTargetPayload) == 32 && sizeof(SetRTBuffersPayload) == 148);
static_assert(sizeof(BlitPayload) == 56 && sizeof(ClearRenderTargetPayload) == 28 && sizeof(GetTemporaryRTPayload) == 64);
static_assert(sizeof(NamedVectorPayload) == 20 && sizeof(NamedMatrixPayload) == 68 && sizeof(SetGlobalTexturePayload) == 20);
static_assert(sizeof(SetViewProjectionMatricesPayload) == 132 && sizeof(FencePayload) == 16);
static_assert(sizeof(SwitchIntoFastMemoryPayload) == 24 && sizeof(SwitchOutOfFastMemoryPayload) == 16 && sizeof(DrawRendererListPayload) == 16);
