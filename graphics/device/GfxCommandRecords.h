#pragma once
// The record that follows each command id in the render-thread command stream.
// The client writes these structures and the worker reads them in place, so
// both sides share one description. A structure holding a pointer or a 64-bit
// value starts at a multiple of 8 of the stream position.

#include <cstdint>
#include <cstring>

#include "core/math/ColorRGBA.h"
#include "core/jobs/JobFence.h"
#include "core/math/Matrix4x4f.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxClientRenderSurface.h"
#include "graphics/device/GfxCommandIds.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GfxSamplerParams.h"

class GfxBuffer;
class GpuProgram;
class SubProgram;
class VertexDeclaration;
struct ConstantBufferHandle;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceStencilState;
struct DeviceRasterState;

struct GfxCmdValue
{
    uint32_t value;
};
struct GfxCmdPointer
{
    const void* pointer;
};
struct GfxCmdValue64
{
    uint64_t value;
};
struct GfxCmdPointerPair
{
    const void* first;
    const void* second;
};
struct GfxCmdMatrix
{
    Matrix4x4f matrix;
};
struct GfxCmdRect
{
    RectInt rect;
};
struct GfxCmdClear
{
    uint32_t flags;
    ColorRGBA color;
    float depth;
    int32_t stencil;
};
// Followed by `colorCount` colours.
struct GfxCmdClearTargets
{
    uint32_t flags;
    uint32_t colorCount;
    uint32_t targetMask;
    float depth;
    int32_t stencil;
};
struct GfxCmdSetStencilState
{
    const DeviceStencilState* state;
    int32_t stencilRef;
};
struct GfxCmdSetStereoMatrix
{
    int32_t eye;
    int32_t kind;
    Matrix4x4f matrix;
};
struct GfxCmdSetStereoEyeViewport
{
    int32_t eye;
    RectInt rect;
};
struct GfxCmdStereoScissorRects
{
    RectInt rects[2];
};
struct GfxCmdNotifyStereoSetup
{
    int32_t a, b, c;
    int64_t d;
};
// Followed by `count` elements of the binding type.
struct GfxCmdBindings
{
    int32_t stage;
    int32_t count;
};
struct GfxCmdSetTextureParams
{
    TextureID texture;
    GfxSamplerParams params;
};
struct GfxCmdUpdateConstantBuffer
{
    ConstantBufferHandle* buffer;
    // 0 when no data follows.
    uint64_t size;
};
// Followed by `count` scratch blocks, `count` buffers and `count` 64-bit sizes (a8 each).
struct GfxCmdConstantBufferScratch
{
    JobFence fence;
    uint64_t count;
};
// Followed by `count` buffers (a8), then `count` 8-byte bind infos when `hasBindInfos`.
struct GfxCmdSetConstantBuffers
{
    uint64_t count;
    int32_t stage;
    int32_t hasBindInfos;
};
// Followed by the buffer's bytes when `hasData`.
struct GfxCmdUpdateBuffer
{
    GfxBuffer* buffer;
    int32_t hasData;
    int32_t mode;
};
struct GfxCmdEndBufferWrite
{
    GfxBuffer* buffer;
    uint64_t offset;
    uint64_t writtenSize;
    // GfxWrittenInBuffer() when the bytes went straight into the buffer.
    void* block;
};
// The end of a write the real device mapped for the recording thread but
// would not end there: the render thread ends it, nothing is copied.
inline void* GfxWrittenInBuffer() { return reinterpret_cast<void*>(~uintptr_t(0)); }
// Followed by `streamCount` a8 buffer pointers, `streamCount` strides when
// `hasStrides`, and `rangeCount` 32-byte ranges (none for the indirect draw).
struct GfxCmdDrawBuffers
{
    GfxBuffer* indexBuffer;
    VertexDeclaration* declaration;
    int32_t topology;
    int32_t streamCount;
    int32_t hasStrides;
    int32_t rangeCount;
    GfxBufferID argumentBuffer;
    uint32_t argumentOffset;
};
struct GfxCmdPresentFrame
{
    uint8_t firstSinceWait;
    uint8_t zero;
    uint16_t zero16;
    int32_t displayIndex;
    uint32_t presentCount;
};
static_assert(sizeof(GfxCmdPresentFrame) == 12, "the present record is a 12-byte block");

struct GfxCmdRegisterNativeTexture
{
    TextureID texture;
    void* native;
    int32_t dimension;
    int32_t width;
    int32_t height;
    uint32_t format;
};
// The upload's values in call order (meaning per upload operation), followed,
// when `hasData`, by its texel data as a data block of `size` bytes.
struct GfxCmdUploadTexture
{
    TextureID texture;
    int32_t dimension;
    uint64_t size;
    int32_t values[5];
    uint32_t flags;
    uint32_t hasData;
};
struct GfxCmdCopyTexture
{
    int32_t values[12];
};
struct GfxCmdCreateSparseTexture
{
    TextureID texture;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t mipCount;
    SparseTileSize* result;
};

// Followed by `count` a8 function pointers; a render-thread callback then has its a8 user data.
struct GfxCmdCallbackList
{
    uint64_t count;
};
// Followed by the a8 u64 block length, then one data block: `count` headers of
// {u32 offset, u32 length}, then every range's bytes in order.
struct GfxCmdUpdateBufferRanges
{
    GfxBuffer* buffer;
    uint32_t flags;
    uint32_t count;
    uint64_t begin;
    uint64_t end;
};
static_assert(sizeof(GfxCmdUpdateBufferRanges) == 32, "the buffer-ranges record is a 32-byte block");
struct GfxCmdBufferRangeHeader
{
    uint32_t offset;
    uint32_t length;
};

// Followed, for each stage with a program in stage order, by a u32 size and that many value bytes.
struct GfxCmdShaderPrograms
{
    GpuProgram* programs[7];
    const void* params[7];
};
static_assert(sizeof(GfxCmdShaderPrograms) == 112, "the program-binding record is a 112-byte block");
// The reader holds every stage's values in place until the call: values above
// a seventh of the inline limit are streamed instead, so the rest fit together.
inline bool IsStreamedProgramValueSize(const ThreadedStreamBuffer& stream, uint32_t size)
{
    return size > stream.GetMaxNonStreamedSize() / 7;
}

// A released dynamic chunk is drawn with these (the chunk itself travels as DynamicVBOChunk).
struct GfxCmdDrawDynamicChunk
{
    VertexDeclaration* declaration;
    uint32_t channelFlags;
};

// The render thread reserves the space the client's acquired handles name
// there, under the number the client's handle carries.
struct GfxCmdReserveDynamicSpace
{
    uint32_t type;
    uint32_t reservation;
    uint64_t count;
    uint32_t stride;
    uint32_t padding2;
};
static_assert(sizeof(GfxCmdReserveDynamicSpace) == 24 && alignof(GfxCmdReserveDynamicSpace) == 8, "the worker reads a 24-byte reservation");

// Followed by `rangeCount` DrawBuffersRange. The handles travel unresolved: only
// the render thread knows where its dynamic buffers' chunks lie.
struct GfxCmdDrawMeshBuffers
{
    DynamicBufferHandle vertexBuffer;
    DynamicBufferHandle indexBuffer;
    uint32_t stride;
    int32_t topology;
    uint32_t uploadCommandId;
    uint32_t padding;
    int32_t rangeCount;
    uint32_t channelFlags;
    VertexDeclaration* declaration;
};
static_assert(sizeof(GfxCmdDrawMeshBuffers) == 96, "the worker reads a 96-byte mesh-buffer record");

// A batch of graphics jobs for the real device; followed by the client's
// builtin block (GfxTransformState), then `count` item pointers.
struct GfxCmdJobBatch
{
    uint64_t count;
    void (*job)(void* item, void* userData);
    void* userData;
    JobFence dependency;
    uint8_t srgbWrite;
};

// Async commands: followed by `count` items (a data block) filled on the render thread.
struct GfxCmdExecuteAsync
{
    void (*function)(void* arg);
    uint32_t count;
};
// Buffer transfers by buffer id; `destination` is set for reads only.
// Updates are followed by `size` bytes (a data block).
struct GfxCmdBufferData
{
    uint32_t buffer;
    uint64_t size;
    uint64_t offset;
    void* destination;
};
// The command owns `data` once replayed.
struct GfxCmdBufferDataAfterJob
{
    JobFence fence;
    const void* data;
    uint32_t buffer;
    uint64_t size;
    uint64_t offset;
};
struct GfxCmdAsyncReadback
{
    struct ThreadedAsyncReadbackData* data;
    uint32_t requestCounter;
    uint32_t wait;
};
// Followed by the name (GfxCmdString) when `nameLength` is above 0, then `codeSize` bytes (a data block).
struct GfxCmdCreateComputeProgram
{
    void** cell;
    uint64_t nameLength;
    uint64_t codeSize;
};
// The render thread writes the answer into `result` before the client's wait ends.
struct GfxCmdFillComputeProgramInfo
{
    void** cell;
    void* arguments[3];
    uint8_t flag;
    uint8_t* result;
};
static_assert(sizeof(GfxCmdFillComputeProgramInfo) == 48, "the program-information record is a 48-byte block");
struct GfxCmdComputeDispatch
{
    void** cell;
    uint32_t values[3];
};
// One per buffer after the count of an update of compute constant buffers.
struct GfxCmdComputeConstantBuffer
{
    ConstantBufferHandle* buffer;
    uint32_t offset;
    uint32_t size;
    int32_t bindPoint;
};
struct GfxCmdSize
{
    uint64_t size;
};

// Writes one structure at the stream's write position.
template<typename T>
inline void WriteGfxRecord(ThreadedStreamBuffer& stream, const T& record)
{
    stream.WriteValueType(record);
}

// A command id and its structure, at the positions writing them one after the other gives.
template<typename T>
inline void WriteGfxCommand(ThreadedStreamBuffer& stream, uint32_t id, const T& record)
{
    stream.WriteValuePair(id, record);
}

// Reads a structure in place; valid until the reader releases the space.
template<typename T>
inline const T& ReadGfxRecord(ThreadedStreamBuffer& stream)
{
    return *static_cast<const T*>(stream.GetReadPointer(sizeof(T), alignof(T)));
}

// `count` elements back to back; the reader gets them in place. A negative
// count holds none: the device is handed it as it was called.
template<typename T>
inline void WriteGfxArray(ThreadedStreamBuffer& stream, const T* values, int32_t count)
{
    const size_t size = sizeof(T) * static_cast<size_t>(count > 0 ? count : 0);
    void* destination = stream.GetWritePointer(static_cast<uint32_t>(size), alignof(T));
    if (size > 0)
        std::memcpy(destination, values, size);
}

template<typename T>
inline const T* ReadGfxArray(ThreadedStreamBuffer& stream, int32_t count)
{
    return static_cast<const T*>(stream.GetReadPointer(static_cast<uint32_t>(sizeof(T) * static_cast<size_t>(count > 0 ? count : 0)), alignof(T)));
}

// Render surfaces: each pointer the client recorded holds a reference.
struct GfxCmdSurfacePair
{
    GfxCmdSurfaceRef first;
    GfxCmdSurfaceRef second;
};
struct GfxCmdSurfaceValues
{
    GfxCmdSurfaceRef surface;
    uint32_t first;
    uint32_t second;
};
// The description as it was when the engine asked for the real surface.
struct GfxCmdCreateSurfaceResources
{
    GfxCmdSurfaceRef surface;
    void* native;
    RenderSurfaceBase description;
    uint32_t flags;
    uint32_t padding;
};
struct GfxCmdGrabIntoRenderTexture
{
    GfxCmdSurfaceRef surface;
    GfxCmdSurfaceRef resolveSurface;
    int32_t rect[4];
};

// Followed by a linked surface per colour entry, then the depth entry's.
struct GfxCmdSetRenderTargets
{
    RenderTargetSetup setup;
    // The slots setup.requestsAtBind names give up memoryless surfaces' requests too.
    bool takeMemorylessRequests = false;
};
// Followed by each subpass (a GfxCmdSubPass, its input indices, its colour
// indices), the attachments, a linked surface per attachment and the
// substitute colour's.
struct GfxCmdBeginRenderPass
{
    uint64_t subPassCount;
    uint64_t attachmentCount;
    int32_t depthAttachment;
    TextureID readOnlyDepthTexture;
};
struct GfxCmdSubPass
{
    uint64_t inputCount;
    uint64_t colorCount;
    uint32_t readOnlyDepth;
    uint32_t readOnlyStencil;
};
