/*
 * Walks a batch's slots in order, resolves each one to its node, mesh data and sub-mesh, and
 * groups consecutive compatible items into runs. DrawMeshBatch drives this: an instanced batch is
 * handed over whole, otherwise RunFinder measures how far a static or dynamic run reaches from the
 * current slot, and an item that fits neither is drawn alone. The run finders only read the queue
 * and batch and fill arrays the caller owns, so drawing and advancing stay in the main loop. Slots
 * that don't resolve are skipped and also end the run before them.
 */
#include "rendering/renderers/mesh/MeshBatchDraw.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/EngineModuleInterfaces.h"
#include "core/utilities/XRDisplayInterface.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GpuSkinning.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/MeshBatching.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/meshes/SharedMeshData.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// Colour to the last texture coordinate.
constexpr uint32_t kPerVertexChannels = 0xFF8u;
// Bit tested in a node's transformType; a node that has it set stays out of dynamic runs.
constexpr uint32_t kMirrored = 4;

// One item of the batch, resolved against its node.
struct BatchItem
{
    // The pointers here borrow from the queue's nodes and their mesh data, so an item is valid
    // only while those stay in place.
    const RenderNode* node;
    const MeshRenderNodeData* data;
    const SharedMeshData* shared;
    const SubMesh* subMesh;
    // Already clamped to the mesh's last sub-mesh, unlike the index in the slot.
    int32_t subMeshIndex;
    // The channels the pass asks for that the node's meshes have.
    uint32_t channels;
    // Inside the node's buffers: a sub-mesh past them is only drawn alone, which refuses it.
    bool fits;
};

uint32_t AvailableChannels(const MeshRenderNodeData& data)
{
    // Union over the node's vertex formats: a channel counts when at least one of them supplies
    // it, and null entries add nothing.
    uint32_t available = 0;
    for (const MeshVertexFormat* format : data.vertexFormats)
        available |= format != nullptr ? format->GetAvailableChannels() : 0;
    return available;
}

// False for an item whose node has no mesh with sub-meshes.
bool Resolve(const MeshBatchNodeQueue& queue, const InstancedBatchSlot& slot, uint32_t channelMask, BatchItem& item)
{
    // On each failure path `item` is left unwritten, so callers must not read it after a false
    // result.
    if (slot.item.nodeIndex >= queue.nodeCount)
        return false;
    const RenderNode& node = queue.nodes[slot.item.nodeIndex];
    const auto* data = static_cast<const MeshRenderNodeData*>(node.rendererData);
    if (data == nullptr || data->sharedData[kDrawnMeshSlot] == nullptr)
        return false;
    const SharedMeshData& shared = *data->sharedData[kDrawnMeshSlot];
    const size_t subMeshCount = shared.m_SubMeshes.size();
    if (subMeshCount == 0)
        return false;
    // The cast to unsigned makes a negative index huge, so one clamp covers both ends: with 3
    // sub-meshes, 7 and -1 both give 2. The subtraction can't wrap because an empty list has
    // already returned.
    const size_t index = std::min<size_t>(uint32_t(StaticBatchGeometrySubMesh(node, int32_t(slot.item.subMesh))), subMeshCount - 1);
    const SubMesh& subMesh = shared.m_SubMeshes[index];
    item = {&node, data, &shared, &subMesh, int32_t(index), AvailableChannels(*data) & channelMask, SubMeshFitsMeshBuffers(*data, subMesh)};
    return true;
}

// Index allowance for joining triangle strips, counted towards the batch limits; other topologies
// need none.
uint32_t StripExtra(const SubMesh& subMesh, uint32_t extra) { return subMesh.topology == kPrimitiveTriangleStrip ? extra : 0; }

bool SameStreams(const MeshRenderNodeData& a, const MeshRenderNodeData& b)
{
    return std::equal(std::begin(a.gpuData), std::end(a.gpuData), std::begin(b.gpuData));
}

bool ContinuesStaticRun(const BatchItem& first, const BatchItem& next)
{
    // The run is drawn with the first node's matrix: a node outside the static batch, or one of the
    // same combined mesh under another batch root, would be drawn in the wrong place.
    const Matrix4x4f& a = first.node->renderData.worldMatrix;
    // Elements are compared as floats with no tolerance, so the slightest difference in the matrix
    // ends the run.
    const Matrix4x4f& b = next.node->renderData.worldMatrix;
    // Only `next` is tested for fitting and for static batching; the caller has already
    // established both for `first`.
    return next.fits && next.node->renderData.staticBatchSubMeshCount != 0 && next.shared == first.shared &&
           next.subMesh->topology == first.subMesh->topology && SameStreams(*next.data, *first.data) && next.channels == first.channels &&
           std::equal(std::begin(a.m_Data), std::end(a.m_Data), std::begin(b.m_Data));
}

// The combined vertex is the mesh's own vertex with position, normal and
// tangent transformed; that needs one interleaved stream whose leading floats
// are exactly those the transform reads.
bool PackedBatchLayout(const VertexData& vertices, uint64_t& packed)
{
    // `packed` is written only when the layout qualifies. The vertices are read from CPU memory,
    // so a mesh without a data pointer can't be combined.
    if (!vertices.IsStandardLayout() || !vertices.HasChannel(kVertexAttributePosition) || vertices.GetDataPtr() == nullptr)
        return false;
    for (const ChannelInfo& channel : vertices.GetChannels().channels)
        if (channel.IsValid() && channel.stream != 0)
            return false;
    const uint32_t stride = vertices.GetStream(0).stride;
    // The stride decides which floats count as normal and tangent: position takes 12 bytes, a
    // normal brings it to 24 and a tangent to 40. A 24-byte vertex of position, colour and one UV
    // is refused, as its colour and UV would be transformed as a normal, while a 20-byte vertex of
    // position and UV passes.
    if (stride > 0xFF || (stride >= 24 && !vertices.HasChannel(kVertexAttributeNormal)) ||
        (stride >= 40 && !vertices.HasChannel(kVertexAttributeTangent)))
        return false;
    packed = PackBatchStreamLayout(stride, 0, 0, 0);
    return true;
}

// Finds where runs end without drawing anything. It keeps references to the queue and batch, so
// both must outlive it.
class RunFinder
{
public:
    RunFinder(const MeshBatchNodeQueue& queue, const MeshBatch& batch, uint32_t channelMask, bool lateLatching)
        : m_Queue(queue), m_Batch(batch), m_ChannelMask(channelMask), m_CompletedMask(CompleteBatchChannelMask(channelMask)),
          m_LateLatching(lateLatching)
    {
    }

    // Items [first, end) of one static run; `end` is past the last item that joins.
    uint32_t StaticRunEnd(const BatchItem& first, uint32_t begin, dynamic_array<const BatchSubMesh*>& subMeshes,
                          dynamic_array<BatchSubMesh>& storage) const
    {
        // `storage` holds the sub-mesh records and `subMeshes` the pointers to them that the draw
        // takes; both are overwritten by the next call.
        storage.clear();
        storage.push_back(ToBatchSubMesh(*first.subMesh));
        // The first sub-mesh is accepted whatever its size, so the result is at least begin + 1
        // and the caller's loop moves forward.
        uint32_t indices = first.subMesh->indexCount + StripExtra(*first.subMesh, 3);
        uint32_t end = begin + 1;
        for (BatchItem next; end < m_Batch.slotCount && Resolve(m_Queue, m_Batch.slots[end], m_ChannelMask, next); ++end)
        {
            const uint32_t added = next.subMesh->indexCount + StripExtra(*next.subMesh, 3);
            // A total of exactly kStaticBatchMaxIndices still joins, whereas the dynamic limits
            // below must stay unreached.
            if (!ContinuesStaticRun(first, next) || indices + added > kStaticBatchMaxIndices)
                break;
            indices += added;
            storage.push_back(ToBatchSubMesh(*next.subMesh));
        }
        // Pointers are collected only once `storage` has stopped growing, since a push_back may
        // reallocate it and leave earlier pointers dangling.
        subMeshes.clear();
        for (const BatchSubMesh& subMesh : storage)
            subMeshes.push_back(&subMesh);
        return end;
    }

    // Tests one item by itself; whether it matches its neighbours is left to DynamicRunEnd.
    // `packed` is meaningful only when this returns true.
    bool CanBatchDynamically(const BatchItem& item, uint64_t& packed) const
    {
        const SubMesh& subMesh = *item.subMesh;
        const MeshRenderNodeData& data = *item.data;
        // Nodes of a static batch are kept out here, so one that doesn't fit its buffers ends up
        // in DrawAlone. Late latching excludes just the nodes that have a latch index, not the
        // whole batch.
        if (!m_Batch.dynamicBatching || !item.fits || item.node->renderData.staticBatchSubMeshCount != 0 ||
            data.combinedStreams.vertexStreamCount == 0 || subMesh.topology == kPrimitiveLineStrip || subMesh.indexCount + StripExtra(subMesh, 1) >= kDynamicBatchMaxIndices ||
            data.sharedData[kAdditionalStreamsSlot] != nullptr || data.sharedData[kRealtimeGIStreamSlot] != nullptr ||
            (item.node->renderData.transformType & kMirrored) != 0 || (m_LateLatching && item.node->lateLatchIndex != RenderNode::kNoLateLatch))
            return false;
        // The combined buffer has no default stream for channels a mesh lacks,
        // and its indices carry no base vertex.
        if (item.channels != m_ChannelMask || subMesh.baseVertex != 0)
            return false;
        const SharedMeshData& shared = *item.shared;
        DynamicBatchingMarkers markers;
        markers.batchableLayout = PackedBatchLayout(shared.m_VertexData, packed);
        markers.batchableVertices = shared.m_VertexData.GetVertexCount() != 0;
        // Only non-empty 16-bit index data qualifies for combining.
        markers.batchableIndices = shared.m_IndexFormat == kIndexFormatUInt16 && !shared.m_IndexBuffer.empty();
        return CanBatchMeshDynamically(markers, m_CompletedMask, subMesh.vertexCount, false);
    }

    // Items [begin, end) of one dynamic run, their nodes appended to `nodes`.
    uint32_t DynamicRunEnd(const BatchItem& first, uint64_t packed, uint32_t begin, dynamic_array<DynamicBatchNode>& nodes) const
    {
        // `first` must have passed CanBatchDynamically with this `packed`, because it is appended
        // without another check.
        nodes.clear();
        nodes.push_back(ToDynamicNode(first, packed));
        uint32_t vertices = first.subMesh->vertexCount;
        uint32_t indices = first.subMesh->indexCount + StripExtra(*first.subMesh, 3);
        uint32_t end = begin + 1;
        for (BatchItem next; end < m_Batch.slotCount && Resolve(m_Queue, m_Batch.slots[end], m_ChannelMask, next); ++end)
        {
            uint64_t nextPacked = 0;
            // Topology and channel layout must match the first node's, as the whole run is drawn
            // with the declaration obtained from that node.
            if (!CanBatchDynamically(next, nextPacked) || next.subMesh->topology != first.subMesh->topology ||
                !(next.shared->m_VertexData.GetChannels() == first.shared->m_VertexData.GetChannels()) || next.channels != first.channels)
                break;
            const uint32_t addedIndices = next.subMesh->indexCount + StripExtra(*next.subMesh, 3);
            // Runs close where the combined draw would, so none ends with a lone node.
            if (vertices + next.subMesh->vertexCount >= kDynamicBatchMaxVertices || indices + addedIndices >= kDynamicBatchMaxIndices)
                break;
            // Totals grow only after the item is accepted, so a refused item leaves them and
            // `nodes` untouched and becomes the start of the next run.
            vertices += next.subMesh->vertexCount;
            indices += addedIndices;
            nodes.push_back(ToDynamicNode(next, nextPacked));
        }
        return end;
    }

private:
    static BatchSubMesh ToBatchSubMesh(const SubMesh& subMesh)
    {
        BatchSubMesh batch;
        batch.firstByte = subMesh.firstByte;
        batch.indexCount = subMesh.indexCount;
        batch.topology = subMesh.topology;
        batch.baseVertex = subMesh.baseVertex;
        batch.firstVertex = subMesh.firstVertex;
        batch.vertexCount = subMesh.vertexCount;
        batch.triangulatedFirstByte = subMesh.triangulatedFirstByte;
        batch.triangulatedIndexCount = subMesh.triangulatedIndexCount;
        return batch;
    }

    // Copies the matrix but only points at the mesh's vertex and index memory, which must stay
    // valid until the combined draw has read it. The index pointer is the start of the whole
    // buffer; firstIndexByte locates the sub-mesh in it.
    static DynamicBatchNode ToDynamicNode(const BatchItem& item, uint64_t packed)
    {
        DynamicBatchNode node{};
        node.matrix = item.node->renderData.worldMatrix;
        node.vertexData = item.shared->m_VertexData.GetDataPtr();
        node.indexData = item.shared->m_IndexBuffer.data();
        node.firstIndexByte = item.subMesh->firstByte;
        node.indexCount = item.subMesh->indexCount;
        node.firstVertex = item.subMesh->firstVertex;
        node.vertexCount = item.subMesh->vertexCount;
        node.topology = item.subMesh->topology;
        node.packedLayout = packed;
        node.transformFlags = item.node->renderData.transformType;
        return node;
    }

    const MeshBatchNodeQueue& m_Queue;
    const MeshBatch& m_Batch;
    uint32_t m_ChannelMask;
    // The mask with gaps between its per-vertex channels filled in, used only for the dynamic
    // batching test.
    uint32_t m_CompletedMask;
    // A late-latched node's matrix changes after the batch is combined.
    bool m_LateLatching;
};

void DrawAlone(GfxDevice& device, const BatchItem& item, uint32_t channelMask)
{
    // DrawMeshSubMesh receives no matrix, so the node's own has to be on the device before the
    // call.
    device.SetWorldMatrixAndType(item.node->renderData.worldMatrix, item.node->renderData.transformType, item.node);
    DrawMeshSubMesh(device, *item.data, channelMask, item.subMeshIndex, 0);
}

void DrawDynamicRun(GfxDevice& device, const BatchItem& first, uint32_t channelMask, const dynamic_array<DynamicBatchNode>& nodes)
{
    VertexDeclaration* declaration = nullptr;
    DrawBuffers buffers;
    // Only the declaration is used; the buffers are dropped because the vertices come from the
    // nodes' CPU data.
    GetMeshDrawStreams(*first.data, device, channelMask, declaration, buffers);
    DrawDynamicBatch(device, nodes.data(), uint32_t(nodes.size()), declaration);
}
} // namespace

uint32_t CompleteBatchChannelMask(uint32_t channelMask)
{
    const uint32_t perVertex = channelMask & kPerVertexChannels;
    // Without this return the bit count below would run on zero, for which __builtin_clz is
    // undefined.
    if (perVertex == 0)
        return channelMask;
    // For 0x29 the per-vertex part is 0x28: lowest is 0x08, highest 0x20, and 0x40 - 0x08 = 0x38
    // fills the gap, giving 0x39. Bits outside the per-vertex range pass through unchanged.
    const uint32_t lowest = perVertex & (~perVertex + 1);
    const uint32_t highest = 1u << (31 - __builtin_clz(perVertex));
    return channelMask | ((highest << 1) - lowest);
}

void DrawMeshBatchNodes(const RenderNode&, void* context)
{
    // The node argument is ignored; `context` must point to a MeshBatchCall whose device is set.
    const MeshBatchCall& call = *static_cast<const MeshBatchCall*>(context);
    DrawMeshBatch(*call.device, call.queue, call.batch, call.channelMask);
}

void DrawMeshBatch(GfxDevice& device, const MeshBatchNodeQueue& queue, const MeshBatch& batch, uint32_t channelMask)
{
    if (batch.slotCount == 0)
        return;
    // Taken before any property block is set, as the instanced path gathers one block per instance
    // itself.
    if (batch.instancing != nullptr)
    {
        DrawInstancedMeshBatch(device, queue, batch, channelMask);
        return;
    }
    BatchItem first;
    uint32_t begin = 0;
    // Leading slots that don't resolve are passed over, so the property block comes from the first
    // item that can be drawn. That block serves the whole batch: the loop below sets no other.
    while (begin < batch.slotCount && !Resolve(queue, batch.slots[begin], channelMask, first))
        ++begin;
    if (begin == batch.slotCount)
        return;
    // The block is the material slot's, also for a slot past the last sub-mesh, whose geometry is the last one's.
    if (const ShaderPropertySheet* sheet = GetSubMeshPropertySheet(*first.node, int32_t(batch.slots[begin].item.subMesh)))
        device.SetShaderPropertiesShared(*sheet);

    IXRDisplay* display = GetXRDisplayInterface();
    const RunFinder runs(queue, batch, channelMask, display != nullptr && display->IsLateLatchingActive());
    dynamic_array<BatchSubMesh> staticStorage(MemLabelId::TempAlloc);
    dynamic_array<const BatchSubMesh*> staticRun(MemLabelId::TempAlloc);
    dynamic_array<DynamicBatchNode> dynamicRun(MemLabelId::TempAlloc);
    // No increment here, because each branch moves `i` itself: by one for a skipped or lone item,
    // or to the end of the run it drew.
    for (uint32_t i = begin; i < batch.slotCount;)
    {
        BatchItem item;
        if (!Resolve(queue, batch.slots[i], channelMask, item))
        {
            ++i;
            continue;
        }
        // A static run of one item also goes through the multi-range draw.
        if (item.fits && item.node->renderData.staticBatchSubMeshCount != 0)
        {
            const uint32_t end = runs.StaticRunEnd(item, i, staticRun, staticStorage);
            DrawMeshStaticBatchRun(device, *item.data, item.node->renderData.worldMatrix, channelMask, staticRun.data(), uint32_t(staticRun.size()));
            i = end;
            continue;
        }
        uint64_t packed = 0;
        if (runs.CanBatchDynamically(item, packed))
        {
            const uint32_t end = runs.DynamicRunEnd(item, packed, i, dynamicRun);
            // A run of one gains nothing from being combined, so it falls through to DrawAlone.
            if (dynamicRun.size() >= 2)
            {
                DrawDynamicRun(device, item, channelMask, dynamicRun);
                i = end;
                continue;
            }
        }
        DrawAlone(device, item, channelMask);
        ++i;
    }
}
