#include <algorithm>
#include <iterator>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/InstancedDraws.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/InstancingLayout.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// What the geometry callback reads through an instance's mesh data; it keeps
// the prepared streams until the run's draw.
struct InstancedMeshGeometry
{
    const MeshRenderNodeData* data = nullptr;
    GfxDevice* device = nullptr;
    uint32_t channelMask = 0;
    VertexStreamSource streams[kMaxDrawVertexStreams];
    uint32_t strides[kMaxDrawVertexStreams] = {};
};

bool PrepareMeshGeometry(const InstancedRenderNode& node, uint32_t subMesh, InstancedGeometry& geometry)
{
    auto& mesh = *static_cast<InstancedMeshGeometry*>(const_cast<void*>(node.meshData));
    if (mesh.data == nullptr)
        return false;
    VertexDeclaration* declaration = nullptr;
    DrawBuffers buffers;
    MeshDrawRange range;
    if (!GetMeshDrawGeometry(*mesh.data, *mesh.device, mesh.channelMask, declaration, buffers, range, int32_t(subMesh)))
        return false;
    geometry.indexBuffer = buffers.indexBuffer;
    geometry.topology = range.topology;
    geometry.streamCount = GetDrawVertexStreams(buffers, mesh.streams, mesh.strides);
    geometry.streams = mesh.streams;
    geometry.strides = mesh.strides;
    geometry.range = DrawBuffersRange();
    geometry.range.topology = range.topology;
    geometry.range.firstIndexByte = range.firstIndexByte;
    geometry.range.indexCount = range.indexCount;
    geometry.range.baseVertex = int32_t(range.baseVertex);
    geometry.range.firstVertex = range.firstVertex;
    geometry.range.vertexCount = range.vertexCount;
    geometry.declaration = declaration;
    return true;
}

// A run draws with its first node's sub-mesh ranges, buffers and vertex layouts:
// those of the extra-stream meshes too, whose contents differ per renderer.
bool SameGeometry(const MeshRenderNodeData* a, const MeshRenderNodeData* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->sharedData[kDrawnMeshSlot] == b->sharedData[kDrawnMeshSlot] && SameDrawBuffers(a->combinedStreams, b->combinedStreams) &&
           std::equal(std::begin(a->vertexFormats), std::end(a->vertexFormats), std::begin(b->vertexFormats));
}

struct ScheduledFills
{
    const MeshBatchNodeQueue* queue;
    std::vector<JobFence> fences;
};

void RegisterFill(void* user, const JobFence& fence)
{
    auto& fills = *static_cast<ScheduledFills*>(user);
    fills.fences.push_back(fence);
    if (fills.queue->registerFence != nullptr)
        fills.queue->registerFence(fills.queue->queue, fence);
}
} // namespace

void DrawInstancedMeshBatch(GfxDevice& device, const MeshBatchNodeQueue& queue, const MeshBatch& batch, uint32_t channelMask)
{
    const InstancingLayout& layout = *batch.instancing;
    InstancedBatchStride stride;
    const uint32_t instanceCount = GetInstancedBatchStride(layout, batch.slotCount, &stride);
    if (instanceCount == 0)
        return;

    // Instance i reads node i of a copy in the form the instancing fill reads.
    std::vector<InstancedBatchSlot> slots(batch.slots, batch.slots + size_t(instanceCount) * stride.runLength);
    std::vector<InstancedRenderNode> nodes(instanceCount);
    std::vector<InstancedMeshGeometry> meshes(instanceCount);
    // One block per instance, its material slot's: taken before the slot is clamped to
    // the last sub-mesh, which gives the geometry and the runs but not the block.
    std::vector<const ShaderPropertySheet*> sheets(instanceCount, nullptr);
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        InstancedBatchSlot& item = slots[size_t(i) * stride.runLength];
        const uint32_t nodeIndex = item.item.nodeIndex;
        item.item.nodeIndex = i;
        if (nodeIndex >= queue.nodeCount)
            continue;
        const RenderNode& node = queue.nodes[nodeIndex];
        sheets[i] = GetSubMeshPropertySheet(node, int32_t(item.item.subMesh));
        meshes[i] = {static_cast<const MeshRenderNodeData*>(node.rendererData), &device, channelMask, {}, {}};
        InstancedRenderNode& instance = nodes[i];
        instance.worldMatrix = node.renderData.worldMatrix.m_Data;
        instance.previousWorldMatrix = node.renderData.previousWorldMatrix.m_Data;
        instance.transformFlags = node.renderData.transformType;
        instance.renderingLayer = node.renderData.renderingLayerMask;
        const MeshRenderNodeData* data = meshes[i].data;
        // Indices past the last sub-mesh draw the last, in the same run.
        const uint32_t subMeshCount = data != nullptr ? GetMeshSubMeshCount(*data) : 0;
        if (subMeshCount != 0 && item.item.subMesh >= subMeshCount)
            item.item.subMesh = subMeshCount - 1;
    }
    // Runs split where the key changes, so only neighbours compare: a new key wherever the geometry does.
    for (uint32_t i = 1; i < instanceCount; ++i)
        nodes[i].geometryKey = nodes[i - 1].geometryKey + (SameGeometry(meshes[i - 1].data, meshes[i].data) ? 0 : 1);
    // A node outside the queue keeps an identity matrix and draws nothing.
    static const Matrix4x4f kIdentity = [] {
        Matrix4x4f identity;
        identity.SetIdentity();
        return identity;
    }();
    for (uint32_t i = 0; i < instanceCount; ++i)
    {
        nodes[i].sheets = &sheets[i];
        nodes[i].meshData = &meshes[i];
        if (nodes[i].worldMatrix == nullptr)
            nodes[i].worldMatrix = nodes[i].previousWorldMatrix = kIdentity.m_Data;
    }

    ScheduledFills fills{&queue, {}};
    const InstancedNodeBatch nodeBatch{nodes.data(), slots.data(), uint32_t(slots.size()), &PrepareMeshGeometry, &RegisterFill, &fills};
    DrawInstancedNodeBatch(device, layout, nodeBatch);
    for (const JobFence& fence : fills.fences)
        WaitForFenceKeep(fence);
}
