#pragma once
// What the Metal device's draw paths keep between draws and read of the
// programs and geometry they draw with.

#include <cstdint>
#include <memory>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDrawTypes.h"
#include "sdk/apple/metal/MTLTypes.h"
#include "graphics/metal/MetalComputePipelines.h"
#include "graphics/metal/MetalDepthStencilStates.h"
#include "graphics/metal/MetalPipelineStates.h"

class MTLBuffer;
class MTLDevice;
class MTLRenderCommandEncoder;
class MTLRenderPipelineState;
class GpuProgramMetal;
class MetalTextureBindings;
class VertexDeclaration;
class GfxBuffer;
struct MetalScratchBufferArea;

// The programs bound for drawing, as the program binding code sets them.
struct MetalBoundPrograms
{
    // Never-reused serial numbers (0: none bound).
    uint64_t vertexSerial = 0;
    uint64_t fragmentSerial = 0;
    const MetalPipelineProgram* vertex = nullptr;
    const MetalPipelineProgram* fragment = nullptr;
    // Inside native subpasses the fragment function depends on the remap word.
    GpuProgramMetal* fragmentProgram = nullptr;
    // The vertex program's pipelines.
    MetalPipelineCache* pipelines = nullptr;
    // Buffer slots the vertex program's own buffers take (vertex streams follow).
    uint16_t ownBufferCount = 0;
    bool tessellated = false;
    bool hasPointSize = true;
};

// The vertex input of a draw: the declaration's layout and the streams.
struct MetalDrawGeometry
{
    // Null for draws without a vertex input layout.
    const VertexChannelsInfo* layout = nullptr;
    uint64_t layoutSerial = 0;
    const VertexStreamSource* streams = nullptr;
    // Null: each buffer's own stride.
    const uint32_t* strides = nullptr;
    int32_t streamCount = 0;
};

struct MetalPreparedDraw
{
    metal::PipeKey key;
    bool ok = false;
};

// The pipeline a batch's last draw looked up. Programs, blend state and pass
// stay put within a batch, so the next draw of an equal key takes it as is.
struct MetalBatchPipelineMemo
{
    metal::PipeKey key{};
    const MetalPipelineCache* cache = nullptr;
    const std::shared_ptr<MTLRenderPipelineState>* pipeline = nullptr;
};

// Running totals of the frame's draws.
struct GfxDrawStats
{
    uint64_t drawCalls = 0;
    uint64_t batches = 0;
    uint64_t primitives = 0;
    uint64_t vertices = 0;
};

struct MetalDrawState
{
    MetalBoundPrograms programs;
    MetalDepthStencilCache depthStencilStates;
    // Kernels of the tessellation path and other compute users.
    MetalComputePipelineCache computePipelines;
    std::unique_ptr<MetalTextureBindings> textures;
    // 128 zero bytes bound where a program reads a stream the draw lacks.
    std::shared_ptr<MTLBuffer> missingStreamBuffer;
    // The pipeline last set on the current encoder.
    MTLRenderPipelineState* encoderPipeline = nullptr;
    // A new encoder needs every texture binding made since the last reset.
    bool freshEncoder = true;
    GfxDrawStats stats;
    // Value streams built from property sheets set between draws.
    dynamic_array<uint8_t> propertyScratch{MemLabelId::TempAlloc};

    MetalDrawState();
    ~MetalDrawState();
};

// Per stream: the given stride, or the buffer's own; 255 past `count`.
void StreamStrides(uint8_t out[8], const VertexStreamSource* streams, const uint32_t* strides, int32_t count);
// Pipeline keys hold each stream's stride in one byte, 255 standing for no
// stream: a longer stride, given or the buffer's own, would pick the pipeline
// of another stride. Logs and answers false for such a stream.
bool StridesFitPipelineKey(const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount);
MTLPrimitiveType GetMetalPrimitiveType(int32_t topology);
// 1 points, 2 lines, 3 triangles.
uint8_t GetTopologyClass(int32_t topology);
// Where a buffer's current version lives; null without one.
const MetalScratchBufferArea* CurrentBufferArea(GfxBuffer* buffer);
// The buffer's own bytes in `area`, its current one: GPU-only storage is
// padded past them to the copy unit with bytes never written.
uint64_t BufferBytes(const MetalScratchBufferArea& area, const GfxBuffer& buffer);
// Whether a program reading a `blockSize`-byte constant block may be given
// `size` bytes at `offset` of the buffer (`area` its current version); size 0
// names the rest, which must not be empty. Logs and answers false for a range
// past its end or shorter than the block.
bool ConstantRangeFits(const MetalScratchBufferArea& area, const GfxBuffer& buffer, uint64_t offset, uint64_t size, uint64_t blockSize);
// A mesh range's indices come from its data: one reaching past the index
// buffer (`indexBytes` long) would have the GPU read beyond it. Logs and
// answers false for it.
bool MeshIndexRangeFits(uint64_t indexBytes, uint32_t indexSize, const DrawBuffersRange& range, const char* entry);
// Streams whose channels the bound vertex program reads, one bit each.
uint32_t StreamsRead(const MetalPipelineProgram& vertex, const VertexChannelsInfo& layout);
// Without indices the vertices a range names are known: each stream read must
// hold them all, or the GPU would fetch past its buffer. Logs and answers false.
bool VertexRangeFits(const MetalDrawGeometry& geometry, uint32_t streamsRead, const DrawBuffersRange& range, const char* entry);
// With indices each stream read is bound the range's base vertex of strides in:
// that must be one of its vertices. Logs and answers false.
bool BaseVertexFits(const MetalDrawGeometry& geometry, uint32_t streamsRead, const DrawBuffersRange& range, const char* entry);
MetalDrawGeometry GeometryOf(const VertexDeclaration& declaration, const VertexStreamSource* streams, const uint32_t* strides,
                             int32_t streamCount);
