#pragma once
// Issues instanced draws: splits the instances into chunks of the layout's
// maximum, sizes and fills the instancing buffers of each chunk (inline, or as
// a job the upload waits for) and draws.

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/InstancedDrawSource.h"
#include "graphics/device/InstancingBufferFill.h"

class GfxBuffer;
class GfxDevice;
class ShaderPropertySheet;
class VertexDeclaration;
struct ConstantBufferHandle;
struct InstancingLayout;
struct VertexStreamSource;

// Fills instances [first, first + count) into `data`; a scheduled fill sets `fence`.
using InstancedChunkFill = void (*)(uint32_t first, uint32_t count, JobFence& fence, void* const* data, const InstancingLayout& layout,
                                    void* userData);
using InstancedChunkDraw = void (*)(uint32_t first, uint32_t count, GfxDevice& device, void* userData);

// Buffers whose bit is set in `skipMask` are left out of the chunks.
void DrawInstancedInChunks(GfxDevice& device, const InstancingLayout& layout, uint32_t instanceCount, InstancedChunkFill fill,
                           InstancedChunkDraw draw, void* userData, uint32_t skipMask);

// Fills inline where the caller already runs as a graphics job, else schedules a
// job holding its own copies (and references) and returns its fence.
JobFence FillInstancingBuffersForDraw(const InstancingLayout& layout, void* const* data, uint32_t first, uint32_t count,
                                      const InstancedDrawSource& source);
bool FillsInstancingBuffersInline();
// After the last chunk of a dynamic layout: the buffers get their declared sizes back.
void RestoreDeclaredInstancingSizes(GfxDevice& device, const InstancingLayout& layout, ConstantBufferHandle* const* currentKeys);
// False, with an error once, for a layout whose buffers hold no instance (a
// dynamic count whose buffer size is below one instance): nothing is drawn with it.
bool InstancingLayoutHoldsAnInstance(const InstancingLayout& layout);

// The geometry one instanced draw uses; the range's instance count is set per chunk.
struct InstancedGeometry
{
    GfxBuffer* indexBuffer = nullptr;
    int32_t topology = 0;
    const VertexStreamSource* streams = nullptr;
    const uint32_t* strides = nullptr;
    int32_t streamCount = 0;
    DrawBuffersRange range;
    VertexDeclaration* declaration = nullptr;
};
// The mesh preparation of the caller; false draws nothing.
using PrepareInstancedGeometry = bool (*)(void* userData, InstancedGeometry& geometry);

// Values shared by every instance of an explicit draw; null arrays are not given.
struct InstancedLightProbeValues
{
    const float (*shA)[4] = nullptr;
    const float (*shB)[4] = nullptr;
    const float* probeOcclusion = nullptr;
    int32_t occlusionChannel = -1;
    uint32_t renderingLayer = 0;
    bool frontFaceFlip = false;
};

struct InstancedArraysDraw
{
    ShaderPropertySheet* sheet = nullptr;
    InstancedLightProbeValues probes;
    PrepareInstancedGeometry prepareGeometry = nullptr;
    void* geometryUserData = nullptr;
    const int32_t* indexList = nullptr;
    int32_t indexCount = -1;
    const InstancedCustomDataMap* customData = nullptr;
};
void DrawInstancedWithArrays(GfxDevice& device, const InstancingLayout& layout, const InstancedArraysDraw& draw);

// Creates a dynamic layout's buffers once, for one instance of default values;
// false, doing nothing, for a layout that is not dynamic or holds no instance.
bool WarmupInstancingBuffers(GfxDevice& device, const InstancingLayout& layout);

// One draw of a renderer batch: a run of instances sharing geometry.
struct InstancedRun
{
    uint32_t firstInstance;
    uint32_t instanceCount;
    // 0 starts a new chunk.
    uint32_t chunkOffset;
    // The geometry must be prepared again before this draw.
    uint8_t newGeometry;
    uint8_t reserved[3];
};
// Splits instances into runs: a run ends where the geometry key or sub-mesh
// changes, or where the chunk of `maxInstances` is full. Returns the run count.
uint32_t BuildInstancedRuns(const uint64_t* geometryKeys, const uint32_t* subMeshes, uint32_t instanceCount, uint32_t maxInstances,
                            InstancedRun* runs);

// Prepares the geometry of a node's mesh for a run; false skips the run.
using PrepareNodeGeometry = bool (*)(const InstancedRenderNode& node, uint32_t subMesh, InstancedGeometry& geometry);
// Keeps the nodes alive until a scheduled fill has run.
using RegisterNodeFence = void (*)(void* queue, const JobFence& fence);

struct InstancedNodeBatch
{
    const InstancedRenderNode* nodes;
    const InstancedBatchSlot* slots;
    uint32_t slotCount;
    PrepareNodeGeometry prepareGeometry;
    RegisterNodeFence registerFence;
    void* queue;
};
// Draws a renderer batch: one draw per run of instances sharing geometry, the
// runs of a chunk sharing its buffers through "zeroza_BaseInstanceID".
void DrawInstancedNodeBatch(GfxDevice& device, const InstancingLayout& layout, const InstancedNodeBatch& batch);
