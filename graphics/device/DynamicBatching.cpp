#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatchVertexKernels.h"
#include "graphics/device/MeshBatching.h"

namespace
{
bool HasGeometry(const DynamicBatchNode& node) { return node.vertexCount != 0 && node.indexCount != 0; }

const uint16_t* NodeIndices(const DynamicBatchNode& node)
{
    return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(node.indexData) + node.firstIndexByte);
}

// The last index a strip node wrote, at vertex base `base`.
int32_t LastStripIndex(const DynamicBatchNode& node, uint32_t base)
{
    return int32_t(NodeIndices(node)[node.indexCount - 1]) + int32_t(base) - int32_t(node.firstVertex);
}

// Nodes [first, first + count) of a draw, written from the given vertex and index positions.
struct BatchGroup
{
    const DynamicBatchNode* nodes;
    uint32_t first;
    uint32_t count;
    uint32_t vertexBase;
    uint32_t indexBase;
    // The previous node of the draw, for a strip join; null for the draw's first node.
    const DynamicBatchNode* previous;
    uint32_t previousBase;
    uint8_t* vertices;
    uint16_t* indices;
};

uint32_t BuildGroup(const BatchGroup& group)
{
    const BatchVertexTransform transform = ChosenBatchVertexTransform();
    uint32_t vertexBase = group.vertexBase;
    uint32_t written = 0;
    const DynamicBatchNode* previous = group.previous;
    uint32_t previousBase = group.previousBase;
    for (uint32_t n = group.first; n < group.first + group.count; ++n)
    {
        const DynamicBatchNode& node = group.nodes[n];
        if (!HasGeometry(node))
            continue;
        const uint32_t stride = BatchVertexStride(node.packedLayout);
        transform(UnpackBatchVertexRunInline(group.vertices + size_t(vertexBase) * stride, node.vertexData, node.firstVertex, node.vertexCount,
                                             node.packedLayout, nullptr),
                  node.matrix);
        uint16_t* destination = group.indices + group.indexBase + written;
        const int32_t offset = int32_t(vertexBase) - int32_t(node.firstVertex);
        if (node.topology == kPrimitiveQuads)
            written += CopyQuadsAsTriangles16(destination, node.indexData, node.firstIndexByte, node.indexCount, node.firstVertex, vertexBase);
        else
        {
            const bool strip = node.topology == kPrimitiveTriangleStrip;
            const int32_t join = strip && previous != nullptr ? LastStripIndex(*previous, previousBase) : -1;
            written += CopyStripOrListIndices16(destination, NodeIndices(node), node.indexCount, offset, strip, join);
        }
        previous = &node;
        previousBase = vertexBase;
        vertexBase += node.vertexCount;
    }
    return written;
}

void BuildGroupJob(void* userData, uint32_t index) { BuildGroup(static_cast<BatchGroup*>(userData)[index]); }

// Splits a draw into groups of at most `budget` indices and 64 nodes.
uint32_t PlanGroups(const DynamicBatchNode* nodes, const DynamicBatchDraw& draw, uint32_t budget, uint8_t* vertices, uint16_t* indices,
                    BatchGroup* groups)
{
    uint32_t groupCount = 0;
    uint32_t vertexBase = 0;
    uint32_t indexBase = 0;
    const DynamicBatchNode* previous = nullptr;
    uint32_t previousBase = 0;
    BatchGroup* open = nullptr;
    uint32_t openIndices = 0;
    for (uint32_t n = draw.firstNode; n < draw.firstNode + draw.nodeCount; ++n)
    {
        const DynamicBatchNode& node = nodes[n];
        if (open == nullptr)
        {
            open = &groups[groupCount++];
            *open = {nodes, n, 0, vertexBase, indexBase, previous, previousBase, vertices, indices};
            openIndices = 0;
        }
        ++open->count;
        if (HasGeometry(node))
        {
            const uint32_t added = CombinedIndexCount(node.topology, node.indexCount, previous == nullptr);
            openIndices += added;
            indexBase += added;
            previous = &node;
            previousBase = vertexBase;
            vertexBase += node.vertexCount;
        }
        if (openIndices >= budget || open->count >= kDynamicBatchGroupMaxNodes)
            open = nullptr;
    }
    return groupCount;
}
}  // namespace

uint32_t DynamicBatchGroupBudget(uint32_t workerCount) { return std::max(kDynamicBatchMaxIndices / std::max(workerCount, 1u), 4000u); }

uint32_t PlanDynamicBatches(const DynamicBatchNode* nodes, uint32_t nodeCount, DynamicBatchDraw* draws)
{
    uint32_t drawCount = 0;
    DynamicBatchDraw* open = nullptr;
    for (uint32_t n = 0; n < nodeCount; ++n)
    {
        const DynamicBatchNode& node = nodes[n];
        if (!HasGeometry(node))
        {
            if (open != nullptr)
                ++open->nodeCount;
            continue;
        }
        if (open != nullptr)
        {
            const uint32_t added = CombinedIndexCount(node.topology, node.indexCount, false);
            if (open->indexCount + added >= kDynamicBatchMaxIndices || open->vertexCount + node.vertexCount > kDynamicBatchMaxVertices)
                open = nullptr;
        }
        if (open == nullptr)
        {
            open = &draws[drawCount++];
            *open = {n, 0, 0, 0};
        }
        open->indexCount += CombinedIndexCount(node.topology, node.indexCount, open->nodeCount == 0);
        open->vertexCount += node.vertexCount;
        ++open->nodeCount;
    }
    return drawCount;
}

uint32_t BuildDynamicBatch(const DynamicBatchNode* nodes, const DynamicBatchDraw& draw, uint8_t* vertices, uint16_t* indices)
{
    return BuildGroup({nodes, draw.firstNode, draw.nodeCount, 0, 0, nullptr, 0, vertices, indices});
}

void DrawDynamicBatch(GfxDevice& device, const DynamicBatchNode* nodes, uint32_t nodeCount, VertexDeclaration* declaration)
{
    if (nodeCount == 0)
        return;
    dynamic_array<DynamicBatchDraw> draws(nodeCount, MemLabelId::TempAlloc);
    const uint32_t drawCount = PlanDynamicBatches(nodes, nodeCount, draws.data());
    const uint32_t budget = DynamicBatchGroupBudget(IsJobSystemCreated() ? GetJobWorkerCount() : 1);
    dynamic_array<BatchGroup> groups(nodeCount, MemLabelId::TempAlloc);
    Matrix4x4f identity;
    identity.SetIdentity();
    DynamicVBO& vbo = device.GetDynamicVBO();
    for (uint32_t d = 0; d < drawCount; ++d)
    {
        const DynamicBatchDraw& draw = draws[d];
        const DynamicBatchNode& first = nodes[draw.firstNode];
        const uint32_t stride = BatchVertexStride(first.packedLayout);
        const int32_t topology = first.topology == kPrimitiveQuads ? kPrimitiveTriangles : first.topology;
        DynamicVBOPointers pointers;
        if (!vbo.GetChunk(stride, draw.vertexCount, sizeof(uint16_t), draw.indexCount, topology, pointers))
            continue;
        const uint32_t groupCount =
            PlanGroups(nodes, draw, budget, static_cast<uint8_t*>(pointers.vertices), static_cast<uint16_t*>(pointers.indices), groups.data());
        if (IsJobSystemCreated() && groupCount > 1)
        {
            JobFence fence;
            ScheduleParallelJob(fence, &BuildGroupJob, groups.data(), groupCount, nullptr);
            WaitForFence(fence);
        }
        else
        {
            for (uint32_t g = 0; g < groupCount; ++g)
                BuildGroup(groups[g]);
        }
        vbo.ReleaseChunk(draw.vertexCount, draw.indexCount);
        device.SetWorldMatrixAndType(identity, 0, nullptr);
        vbo.DrawChunk(declaration, 0);
    }
}
