/*
 * Draws a batch of render nodes with instancing, in chunks of at most layout.maxInstances
 * instances. DrawInstancedNodeBatch turns the instances into runs; a run with chunkOffset 0 opens
 * a chunk, whose buffers are sized, filled through FillNodeChunk and submitted before its runs are
 * drawn. The fill happens either inline or in a job working on its own copies, and the fence
 * handed back ties the submission to the job's writes.
 */
#include <algorithm>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/InstancedDraws.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
constexpr int32_t kMaxBuffers = 256;
constexpr uint32_t kMatrixBuiltinBits = 0xFu << 14;

// What a scheduled node fill owns: copies of the entries, data pointers and slots.
struct NodeFillJob
{
    std::vector<InstancedPropertyEntry> entries;
    void* data[kMaxBuffers];
    std::vector<InstancedBatchSlot> slots;
    InstancedNodeSource source;
    ShaderPropertySheet* material;
    uint32_t count;
};

// Works on the job's slot copy, whose element 0 belongs to the chunk's first instance, so the fill
// starts at 0 and not at the batch index. It also ends the job's life: the material reference
// taken in FillNodeChunk is released and the job deleted, so userData is dead afterwards.
void RunNodeFillJob(void* userData)
{
    NodeFillJob* job = static_cast<NodeFillJob*>(userData);
    job->source.slots = job->slots.data();
    FillInstancingBuffersFromNodes({job->entries.data(), uint32_t(job->entries.size()), job->data}, 0, job->count, job->material, job->source);
    if (job->material != nullptr)
        job->material->Release();
    VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
}

JobFence FillNodeChunk(const InstancingLayout& layout, void* const* data, const InstancedNodeSource& source, uint32_t first, uint32_t count)
{
    if (FillsInstancingBuffersInline())
    {
        FillInstancingBuffersFromNodes({layout.entries.data(), uint32_t(layout.entries.size()), data}, first, count, layout.owner, source);
        // An empty fence tells the caller that the values are already written.
        return JobFence();
    }
    NodeFillJob* job = VISTREL_NEW(NodeFillJob, MemLabelId::TempJobAlloc)();
    job->entries.assign(layout.entries.begin(), layout.entries.end());
    std::copy(data, data + layout.bufferKeys.size(), job->data);
    // With 8 slots per instance, first 100 and count 50 copy slots 800 to 1199. The node array is
    // not copied, so it must outlive the job.
    const InstancedBatchSlot* firstSlot = source.slots + size_t(first) * source.slotsPerInstance;
    job->slots.assign(firstSlot, firstSlot + size_t(count) * source.slotsPerInstance);
    job->source = source;
    job->material = layout.owner;
    if (job->material != nullptr)
        job->material->Retain();
    job->count = count;
    JobFence fence;
    ScheduleJob(fence, &RunNodeFillJob, job);
    return fence;
}
}  // namespace

void DrawInstancedNodeBatch(GfxDevice& device, const InstancingLayout& layout, const InstancedNodeBatch& batch)
{
    InstancedBatchStride stride;
    const uint32_t instanceCount = GetInstancedBatchStride(layout, batch.slotCount, &stride);
    // The runs would still draw one instance a chunk from buffers sized for none.
    if (instanceCount == 0 || !InstancingLayoutHoldsAnInstance(layout))
        return;
    const InstancedNodeSource source{batch.nodes, batch.slots, stride.runLength, stride.probeOcclusionSlot, stride.lightmapSlot, stride.hasSH};
    const InstancedRenderNode& firstNode = batch.nodes[batch.slots[0].item.nodeIndex];
    // With matrices in the instancing buffers only the winding is set here, from the first node
    // for the whole batch. Otherwise the first node's matrix serves all instances.
    if (layout.builtinMask & kMatrixBuiltinBits)
        device.SetFrontFaceFlip((firstNode.transformFlags & 4) != 0);
    else
    {
        Matrix4x4f world;
        std::copy(firstNode.worldMatrix, firstNode.worldMatrix + 16, world.m_Data);
        device.SetWorldMatrixAndType(world, firstNode.transformFlags & 0xFF, &firstNode);
    }

    std::vector<uint64_t> keys(instanceCount);
    std::vector<uint32_t> subMeshes(instanceCount);
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        const InstancedBatchSlot& item = batch.slots[size_t(i) * stride.runLength];
        keys[i] = batch.nodes[item.item.nodeIndex].geometryKey;
        subMeshes[i] = item.item.subMesh;
    }
    std::vector<InstancedRun> runs(instanceCount);
    const uint32_t runCount = BuildInstancedRuns(keys.data(), subMeshes.data(), instanceCount, layout.maxInstances, runs.data());

    ShaderPropertySheet baseInstance(MemLabelId::TempAlloc);
    baseInstance.SetFloat(g_BaseInstanceIDName, 0, 0.0f);
    const int32_t bufferCount = int32_t(layout.bufferKeys.size());
    void* data[kMaxBuffers];
    uint32_t sizes[kMaxBuffers];
    ConstantBufferHandle* keysUsed[kMaxBuffers];
    InstancedGeometry geometry;
    bool geometryReady = false;
    for (uint32_t r = 0; r < runCount; ++r)
    {
        const InstancedRun& run = runs[r];
        if (run.chunkOffset == 0)
        {
            // The last chunk may be shorter: with maxInstances 100 and 250 instances, the chunk
            // starting at 200 holds min(100, 50) = 50.
            const uint32_t count = std::min(layout.maxInstances, instanceCount - run.firstInstance);
            // The first chunk starts from the layout's declared keys. Later chunks pass the keys
            // the previous chunk left in keysUsed, since those are the buffers now in place.
            SizeInstancingBuffers(layout, device, {data, sizes, keysUsed}, count, run.firstInstance != 0 ? keysUsed : nullptr);
            const JobFence fence = FillNodeChunk(layout, data, source, run.firstInstance, count);
            if (!fence.IsEmpty() && batch.registerFence != nullptr)
                batch.registerFence(batch.queue, fence);
            device.SubmitConstantBufferScratch(fence, data, keysUsed, sizes, bufferCount);
        }
        if (run.newGeometry)
        {
            const InstancedBatchSlot& item = batch.slots[size_t(run.firstInstance) * stride.runLength];
            geometry = InstancedGeometry();
            geometryReady = batch.prepareGeometry != nullptr && batch.prepareGeometry(batch.nodes[item.item.nodeIndex], item.item.subMesh, geometry);
        }
        // The chunk's buffers are filled by now even if this run is skipped, because later runs of
        // the chunk read them too.
        if (!geometryReady)
            continue;
        // The half guards against rounding when the float is cut back to an integer: offset 3 is
        // sent as 3.5 and truncates to 3.
        baseInstance.SetFloat(g_BaseInstanceIDName, 0, float(run.chunkOffset) + 0.5f);
        device.SetShaderProperties(baseInstance);
        DrawBuffersRange range = geometry.range;
        range.instanceCount = run.instanceCount;
        range.baseInstance = run.chunkOffset;
        device.DrawBuffers(geometry.indexBuffer, geometry.topology, geometry.streams, geometry.strides, geometry.streamCount, &range, 1,
                           geometry.declaration);
    }
    RestoreDeclaredInstancingSizes(device, layout, keysUsed);
}
