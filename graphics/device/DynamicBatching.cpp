/*
 * Merges the geometry of many small nodes into shared dynamic chunks, so that a run of nodes costs
 * one draw. DrawDynamicBatch first blanks nodes with bad indices, then PlanDynamicBatches cuts the
 * list into draws that fit the chunk limits. For each draw it takes a chunk, lets PlanGroups split
 * the nodes into groups with fixed write positions, and builds the groups in parallel jobs or in a
 * plain loop. Planning and grouping both count indices with CombinedIndexCount, and their totals
 * must agree because the chunk is sized from the plan.
 */
#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "graphics/device/DynamicVBO.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatchVertexKernels.h"
#include "graphics/device/MeshBatching.h"

namespace
{
void BuildGroupJob(void* userData, uint32_t index) { ChosenDynamicBatchGroupBuild()(static_cast<DynamicBatchGroup*>(userData)[index]); }

// Splits a draw into groups of at most `budget` indices and 64 nodes.
uint32_t PlanGroups(const DynamicBatchNode* nodes, const DynamicBatchDraw& draw, uint32_t budget, uint8_t* vertices, uint16_t* indices,
                    DynamicBatchGroup* groups)
{
    uint32_t groupCount = 0;
    uint32_t vertexBase = 0;
    uint32_t indexBase = 0;
    // The last node with geometry and its vertex base carry over from group to group, so a job
    // knows what precedes its first node without waiting for the job that writes it.
    const DynamicBatchNode* previous = nullptr;
    uint32_t previousBase = 0;
    DynamicBatchGroup* open = nullptr;
    uint32_t openIndices = 0;
    for (uint32_t n = draw.firstNode; n < draw.firstNode + draw.nodeCount; ++n)
    {
        const DynamicBatchNode& node = nodes[n];
        if (open == nullptr)
        {
            // A group starts at the running totals: after nodes with 300 vertices and 900 combined
            // indices it writes from vertex 300 and index 900. The ranges do not overlap, which
            // lets the jobs run in any order.
            open = &groups[groupCount++];
            *open = {nodes, n, 0, vertexBase, indexBase, previous, previousBase, vertices, indices};
            openIndices = 0;
        }
        ++open->count;
        if (node.HasGeometry())
        {
            const uint32_t added = CombinedIndexCount(node.topology, node.indexCount, previous == nullptr);
            openIndices += added;
            indexBase += added;
            previous = &node;
            previousBase = vertexBase;
            vertexBase += node.vertexCount;
        }
        // The test follows the addition, so the node that reaches the budget stays in the group.
        // With a budget of 4000, two nodes adding 3000 indices each form one group of 6000. Empty
        // nodes count towards the node limit too.
        if (openIndices >= budget || open->count >= kDynamicBatchGroupMaxNodes)
            open = nullptr;
    }
    return groupCount;
}


// Rebased, an index outside the node's own vertices would name another node's
// vertices or lie past the chunk.
bool IndicesWithinVertices(const DynamicBatchNode& node)
{
    // An incomplete quad's trailing indices are never copied.
    const uint32_t used = node.topology == kPrimitiveQuads ? node.indexCount / 4 * 4 : node.indexCount;
    if (used == 0)
        return true;
    const auto* indices = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(node.indexData) + node.firstIndexByte);
    uint16_t lowest = indices[0];
    uint16_t highest = indices[0];
    for (uint32_t i = 1; i < used; ++i)
    {
        lowest = std::min(lowest, indices[i]);
        highest = std::max(highest, indices[i]);
    }
    // A node with first vertex 100 and 50 vertices accepts indices 100 to 149. The sum is taken in
    // 64 bits so that it cannot wrap.
    return lowest >= node.firstVertex && uint64_t(highest) < uint64_t(node.firstVertex) + node.vertexCount;
}
}  // namespace

// The floor of 4000 indices keeps many workers from producing tiny groups, and a worker count of 0
// is treated as 1.
uint32_t DynamicBatchGroupBudget(uint32_t workerCount) { return std::max(kDynamicBatchMaxIndices / std::max(workerCount, 1u), 4000u); }

// `draws` needs room for nodeCount entries, since each node may end up in a draw of its own.
uint32_t PlanDynamicBatches(const DynamicBatchNode* nodes, uint32_t nodeCount, DynamicBatchDraw* draws)
{
    uint32_t drawCount = 0;
    DynamicBatchDraw* open = nullptr;
    for (uint32_t n = 0; n < nodeCount; ++n)
    {
        const DynamicBatchNode& node = nodes[n];
        if (!node.HasGeometry())
        {
            // An empty node after the first draw has opened is counted in, because a draw is a
            // contiguous node range; leading empty nodes belong to no draw.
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
        // A draw opens on a node with geometry, so a node count of 0 marks its first one, matching
        // the null `previous` test in PlanGroups.
        open->indexCount += CombinedIndexCount(node.topology, node.indexCount, open->nodeCount == 0);
        open->vertexCount += node.vertexCount;
        ++open->nodeCount;
    }
    return drawCount;
}

uint32_t BuildDynamicBatch(const DynamicBatchNode* nodes, const DynamicBatchDraw& draw, uint8_t* vertices, uint16_t* indices)
{
    return ChosenDynamicBatchGroupBuild()({nodes, draw.firstNode, draw.nodeCount, 0, 0, nullptr, 0, vertices, indices});
}

void DrawDynamicBatch(GfxDevice& device, const DynamicBatchNode* nodes, uint32_t nodeCount, VertexDeclaration* declaration)
{
    if (nodeCount == 0)
        return;
    // A node whose indices leave its vertices is left out, as an empty one.
    dynamic_array<DynamicBatchNode> kept(MemLabelId::TempAlloc);
    for (uint32_t n = 0; n < nodeCount; ++n)
    {
        if (!nodes[n].HasGeometry() || IndicesWithinVertices(nodes[n]))
            continue;
        // The copy is made at the first bad node, so a list without one is used in place. The
        // caller's nodes stay unchanged.
        if (kept.empty())
            kept.assign(nodes, nodes + nodeCount);
        LogFormat(kLogError, "Dynamic batching: a mesh's indices name vertices outside its %u vertices from vertex %u; it is not drawn\n",
                  nodes[n].vertexCount, nodes[n].firstVertex);
        kept[n].indexCount = 0;
    }
    if (!kept.empty())
        nodes = kept.data();
    dynamic_array<DynamicBatchDraw> draws(nodeCount, MemLabelId::TempAlloc);
    const uint32_t drawCount = PlanDynamicBatches(nodes, nodeCount, draws.data());
    const uint32_t budget = DynamicBatchGroupBudget(IsJobSystemCreated() ? GetJobWorkerCount() : 1);
    // A group holds at least one node, so nodeCount entries suffice for any draw, and the array is
    // reused from draw to draw.
    dynamic_array<DynamicBatchGroup> groups(nodeCount, MemLabelId::TempAlloc);
    Matrix4x4f identity;
    identity.SetIdentity();
    DynamicVBO& vbo = device.GetDynamicVBO();
    for (uint32_t d = 0; d < drawCount; ++d)
    {
        const DynamicBatchDraw& draw = draws[d];
        // The first node's layout and topology stand for the whole draw, so the nodes passed in
        // must share them.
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
            // The jobs write into the locked chunk and read `groups`, so they must finish before
            // the chunk is released and the array refilled.
            WaitForFence(fence);
        }
        else
        {
            const DynamicBatchGroupBuild build = ChosenDynamicBatchGroupBuild();
            for (uint32_t g = 0; g < groupCount; ++g)
                build(groups[g]);
        }
        vbo.ReleaseChunk(draw.vertexCount, draw.indexCount);
        // One world matrix serves all merged nodes, so their vertices are drawn exactly as the
        // group build wrote them.
        device.SetWorldMatrixAndType(identity, 0, nullptr);
        vbo.DrawChunk(declaration, 0);
    }
}
