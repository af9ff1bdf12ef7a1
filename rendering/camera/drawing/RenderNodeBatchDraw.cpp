/*
 * Describes render nodes to the draw batcher and carries out the batches it forms.
 * FillDrawBatchNode copies what the batcher compares when it groups requests. DrawRenderNodeBatch
 * then cuts a finished batch into runs with the same batch callback, and hands each run to that
 * callback or, where there is none, draws its requests singly. The queue's context must point to a
 * RenderNodeDrawTarget, which supplies the nodes and the device.
 */
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"

#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/InstancingBufferFill.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"

namespace
{
    constexpr int kBatchSlot = 1;
    static_assert(kMeshNodeMayBatch == DrawBatchNode::kMayBatch && kMeshNodeMayInstance == DrawBatchNode::kGPUInstancing,
                  "mesh nodes carry the batcher's flags");
    constexpr uint32_t kRendererTypeBits = 0x3F;

    RenderNodeCallback BatchSlotOf(const RenderNodeDrawTarget& target, const DrawBatchNodeQueue& queue, const DrawRequest& request)
    {
        // An index past the queue gives null, as a node without a batch callback does;
        // DrawOneByOne then skips the request.
        return request.nodeIndex < queue.nodeCount ? target.nodes[request.nodeIndex].drawCallbacks[kBatchSlot] : nullptr;
    }

    // A batch slot draws a run outside instancing with its first request's block. Nodes with one block each
    // join a run only when the batcher found their blocks' hashes equal; per-material blocks all share one
    // node hash, so a run ends where the block of a request's slot is another sheet.
    bool SameBlock(const RenderNodeDrawTarget& target, const DrawRequest& a, const DrawRequest& b)
    {
        // Neither index is checked here: the caller compares blocks only after both requests gave
        // the same non-null slot, which proves them in range.
        const RenderNode& first = target.nodes[a.nodeIndex];
        const RenderNode& next = target.nodes[b.nodeIndex];
        if (!first.HasPropertySheetArray() && !next.HasPropertySheetArray())
            return true;
        return GetSubMeshPropertySheet(first, int32_t(a.subMeshIndex)) == GetSubMeshPropertySheet(next, int32_t(b.subMeshIndex));
    }

    void DrawOneByOne(const DrawBatchNodeQueue& queue, const DrawRequest& request, int32_t channels)
    {
        if (request.nodeIndex >= queue.nodeCount)
            return;
        const DrawBatchNode& node = queue.nodes[request.nodeIndex];
        const RenderNodeDrawTarget& target = *static_cast<const RenderNodeDrawTarget*>(queue.context);
        // The matrix is set first because drawSingle receives only indices, not the node's
        // transform.
        target.device->SetWorldMatrixAndType(node.worldMatrix, node.transformType, nullptr);
        if (node.drawSingle != nullptr)
            node.drawSingle(queue, request.nodeIndex, channels, request.subMeshIndex);
    }
}

void FillDrawBatchNode(const RenderNode& node, DrawBatchNode& out)
{
    out.batchFlags = uint32_t(node.nodeOptions);
    // The 64-bit options split in two: 0x0000000200000001 gives flags 1 and class 2.
    out.batchingClass = uint32_t(node.nodeOptions >> 32);
    out.rendererType = uint8_t(node.GetNodeFlags() & kRendererTypeBits);
    out.transformType = node.renderData.transformType;
    // propertySheets holds either one sheet or an array, so just one of propertyBlock and
    // slotBlocks can be set. Both point at the node's own data, which must outlive the batcher's
    // use of out.
    out.propertyBlock = node.HasPropertySheetArray() ? nullptr : static_cast<const ShaderPropertySheet*>(node.propertySheets);
    // The lowest bit is not part of the hash: a word of 0xB gives 5.
    out.propertyBlockHash = node.propertyHashWord >> 1;
    out.propertyBlockLayout = node.propertyExtra;
    out.slotBlocks = node.HasPropertySheetArray() ? &node : nullptr;
    out.worldMatrix = node.renderData.worldMatrix;
}

void DrawRenderNodeBatch(const DrawBatchNodeQueue& queue, const DrawBatchDescription& batch, int32_t channels)
{
    // Also keeps the division below from dividing by zero.
    if (batch.requestCount == 0)
        return;
    const RenderNodeDrawTarget& target = *static_cast<const RenderNodeDrawTarget*>(queue.context);
    // Each request is followed by the same number of per-instance vectors.
    const uint32_t stride = batch.elementCount / batch.requestCount;
    dynamic_array<InstancedBatchSlot> slots(MemLabelId::TempAlloc);
    // begin and end count requests, not elements: 33 elements for 3 requests give a stride of 11,
    // so request 2 is at element 22.
    for (uint32_t begin = 0; begin < batch.requestCount;)
    {
        const RenderNodeCallback slot = BatchSlotOf(target, queue, batch.requests[begin * stride]);
        const bool blockPerRun = slot != nullptr && batch.instancing == nullptr;
        uint32_t end = begin + 1;
        // Each candidate is compared with the run's first request, whose node and block stand for
        // the whole run.
        while (end < batch.requestCount && BatchSlotOf(target, queue, batch.requests[end * stride]) == slot &&
               (!blockPerRun || SameBlock(target, batch.requests[begin * stride], batch.requests[end * stride])))
            ++end;
        if (slot == nullptr)
        {
            for (uint32_t i = begin; i < end; ++i)
                DrawOneByOne(queue, batch.requests[i * stride], channels);
        }
        else
        {
            // Requests and slots are both 16-byte records starting {node index, sub-mesh}.
            static_assert(sizeof(InstancedBatchSlot) == sizeof(DrawRequest), "one element per slot");
            // The copy takes the per-instance vectors along with the requests, so slotCount is
            // requests times stride. The memory may start uninitialized because the memcpy fills
            // all of it.
            slots.resize_uninitialized(size_t(end - begin) * stride);
            std::memcpy(slots.data(), batch.requests + begin * stride, slots.size() * sizeof(InstancedBatchSlot));
            MeshBatchCall call;
            call.device = target.device;
            call.queue = MeshBatchNodeQueue{ target.nodes, queue.nodeCount, nullptr, nullptr };
            call.batch.slots = slots.data();
            call.batch.slotCount = uint32_t(slots.size());
            call.batch.instancing = batch.instancing != nullptr ? batch.instancing->layout : nullptr;
            call.batch.dynamicBatching = batch.dynamicBatching;
            call.channelMask = uint32_t(channels);
            // call points into slots, which the next run overwrites, so the callback must be done
            // with them when it returns.
            slot(target.nodes[batch.requests[begin * stride].nodeIndex], &call);
        }
        // end is at least begin + 1, so the loop moves on even when no request joins the first.
        begin = end;
    }
}
