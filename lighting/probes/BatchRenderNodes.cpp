/*
 * Turns the visible batches of a cull into render nodes, then draws those nodes and cleans them
 * up. Setup ties the culling output to the queue and makes the queue wait for the groups' fences.
 * Collect jobs then write nodes for batches that are ready and leave the rest to the preparation
 * pass. Both passes pick batches with FindVisibleBatch and fill nodes with WriteBatchNode. A
 * node's draw record points into the culling output, so that output has to outlive the nodes.
 */
#include "lighting/probes/BatchRenderNodes.h"

#include <algorithm>
#include <new>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshVertexFormat.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "lighting/probes/BatchRendererGroup.h"
#include "lighting/probes/BatchRendererGroupBatch.h"
#include "lighting/probes/BatchRendererGroupCulling.h"
#include "objects/types/Object.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    // A scene node with this bit set gets no render node, whichever pass looks at it.
    constexpr uint32_t kExcludedFromCollection = 1u << 29;
    // The camera's own release slot of the queue (shadow splits use the next ones).
    constexpr int32_t kCameraReleaseGroup = 0;

    const FastPropertyName& ObjectToWorldArrayName()
    {
        // Built on the first call rather than during static initialization; later calls reuse the
        // same name.
        static const FastPropertyName name("zeroza_ObjectToWorldArray");
        return name;
    }

    // A listed batch that may get a node: its batch, mesh and visible range.
    struct VisibleBatch
    {
        BatchRendererGroupBatch* batch = nullptr;
        Mesh* mesh = nullptr;
        // The group's culling record, which owns neither the batch nor the mesh; its index arrays
        // are what the draw record will point into.
        const BatchCullingGroupRecord* record = nullptr;
        int32_t groupIndex = 0;
        int32_t batchIndex = 0;
        // Already clamped to the batch's and the group's ranges, and above zero whenever
        // FindVisibleBatch returns true.
        int32_t visibleCount = 0;
    };

    // False for an excluded item, a batch without a mesh or with nothing visible.
    bool FindVisibleBatch(const RenderNodeRun& run, const BatchRendererCullingOutput* output, VisibleBatch& out)
    {
        // List numbers below kCullingOutputCount are not batch lists. The batch lists follow them,
        // so list kCullingOutputCount is batchLists[0].
        if (output == nullptr || run.list < kCullingOutputCount)
            return false;
        const BatchRendererList& list = run.results->batchLists[static_cast<size_t>(run.list - kCullingOutputCount)];
        const int32_t index = run.items[run.position];
        const SceneNode& record = run.nodes[index];
        if ((record.flags & kExcludedFromCollection) != 0 || list.groupIndex < 0 ||
            static_cast<size_t>(list.groupIndex) >= output->groups.size())
            return false;
        const BatchCullingGroupRecord& group = output->groups[static_cast<size_t>(list.groupIndex)];
        // The cast gives null for a renderer of another type, which the next test rejects along
        // with a mesh ID of 0.
        out.batch = dynamic_cast<BatchRendererGroupBatch*>(record.renderer);
        if (out.batch == nullptr || index >= group.batchCount || out.batch->meshID == 0)
            return false;
        // The callback may rewrite the whole record: a count past the batch's range would read
        // other batches' indices, and an offset or count past the group's its neighbours' memory.
        const BatchVisibility& visibility = group.batchVisibility[index];
        // An offset equal to the total passes here, but leaves zero instances below and is
        // rejected there.
        if (visibility.offset < 0 || visibility.offset > group.totalInstanceCount)
            return false;
        // The smallest of three limits wins. With offset 90 in a group of 100, an instanceCount of
        // 20 and a visibleCount of 15, only 10 instances remain.
        out.visibleCount = std::min({ visibility.visibleCount, visibility.instanceCount, group.totalInstanceCount - visibility.offset });
        if (out.visibleCount <= 0)
            return false;
        // Resolved without loading: collect jobs run here too.
        Object* mesh = Object::ResolveInstanceID(out.batch->meshID, true);
        // The ID may resolve to an object of another type, so the type is checked before the
        // static cast. A null mesh makes the function return false with the other fields already
        // filled, so callers use `out` only on true.
        out.mesh = mesh != nullptr && mesh->Is<Mesh>() ? static_cast<Mesh*>(mesh) : nullptr;
        out.record = &group;
        out.groupIndex = list.groupIndex;
        out.batchIndex = index;
        return out.mesh != nullptr;
    }

    // Writes the node and its draw record; false, with the node discarded, when the pages run out.
    bool WriteBatchNode(RenderNodeRun& run, uint32_t nodeIndex, const VisibleBatch& visible, bool onJob)
    {
        // The caller advances its node count only on success, so a slot discarded here is reused
        // by the next batch.
        RenderNode& node = run.queue->GetNodes()[nodeIndex];
        // FillBatchNode reports no result here, so a refused page during the fill shows only as a
        // change in this counter.
        const uint32_t refusedBefore = run.pages->refusedPages;
        visible.batch->FillBatchNode(node, *run.pages, onJob, run.lightingContext);
        void* memory = AllocateFromPageBuffer(*run.pages, sizeof(BatchDrawRecord));
        // Catches both a failed allocation of the record itself and one inside FillBatchNode. In
        // the second case the record may exist, but the node would be incomplete.
        if (memory == nullptr || run.pages->refusedPages != refusedBefore)
        {
            DiscardUnfinishedRenderNode(*run.queue, node);
            return false;
        }
        // Constructed in page memory, so nothing deletes it; the references it takes below are
        // given back by CleanupBatchRenderNode.
        auto* record = new (memory) BatchDrawRecord();
        FillMeshRenderNodeData(record->mesh, *visible.mesh, nullptr, nullptr);
        record->properties = visible.batch->GetInstanceProperties();
        // Balanced by the Release in CleanupBatchRenderNode.
        if (record->properties != nullptr)
            record->properties->Retain();
        // Moves both index pointers to the batch's own range, so drawing counts from 0. With
        // offset 90, the record's visibleIndices[0] is the group's element 90.
        const int32_t offset = visible.record->batchVisibility[visible.batchIndex].offset;
        record->visibleIndices = visible.record->visibleIndices + offset;
        record->secondVisibleIndices = visible.record->secondVisibleIndices != nullptr ? visible.record->secondVisibleIndices + offset : nullptr;
        record->instanceData = visible.batch->instanceData;
        record->batchFlags = visible.batch->batchFlags;
        std::copy(std::begin(visible.batch->settings), std::end(visible.batch->settings), record->settings);
        record->visibleCount = visible.visibleCount;
        record->groupIndex = visible.groupIndex;
        record->rendererIndex = visible.batchIndex;
        record->subMeshIndex = visible.batch->subMeshIndex;
        record->flag2 = (visible.batch->batchFlags & 4) != 0;

        node.meshIndex = visible.mesh->GetMeshID();
        node.rendererData = record;
        node.nodeOptions = kBatchNodeCallbackSet;
        // Set last, once the record is complete: a node discarded above never receives these
        // callbacks here. The first one also tells ReadBatchNodeForSRPBatcher what kind of record
        // the node carries.
        node.drawCallbacks[0] = &DrawBatchNode;
        node.drawCallbacks[1] = &DrawBatchNodesInstanced;
        node.drawCallbacks[2] = &CleanupBatchRenderNode;
        return true;
    }

    // The SRP batcher's view of a node's record: a batch with a per-instance
    // block has instance metadata, whose header is the batch's 24 settings bytes.
    bool ReadBatchNodeForSRPBatcher(const RenderNode& node, BatchNodeInstances& out)
    {
        // The draw callback identifies the record type. Without this test, another node type's
        // rendererData would be read as a BatchDrawRecord.
        if (node.drawCallbacks[0] != &DrawBatchNode || node.rendererData == nullptr)
            return false;
        const auto* record = static_cast<const BatchDrawRecord*>(node.rendererData);
        // Only pointers into the record and the culling output are handed out and no reference is
        // taken, so `out` is usable only while the node is.
        out.mesh = &record->mesh;
        out.subMeshIndex = record->subMeshIndex;
        out.visibleCount = record->visibleCount;
        out.visible = record->visibleIndices;
        out.secondValues = record->secondVisibleIndices;
        out.hasInstanceMetadata = record->instanceData != nullptr;
        out.metadataHeader = record->settings;
        out.propertyBlock = record->properties;
        return true;
    }

    // Installs the reader at initialization and clears the hook again at cleanup.
    AutoInitializeAndCleanup s_SRPBatcherSlot([](void*) { GetSRPBatcherHooks().readBatchNode = &ReadBatchNodeForSRPBatcher; },
                                              [](void*) { GetSRPBatcherHooks().readBatchNode = nullptr; }, -1);

    // Adapts the typed release to the untyped signature of the queue's cleanup slots.
    void ReleaseQueuedOutput(void* output)
    {
        ReleaseBatchCullingOutput(static_cast<BatchRendererCullingOutput*>(output));
    }

    // The queue keeps the output (the nodes point into it) and its jobs wait for the groups' culling.
    void* SetupBatchRenderNodePreparation(const CullResults& results, RenderNodeQueue& queue)
    {
        auto* output = static_cast<BatchRendererCullingOutput*>(results.batchCullingOutput);
        if (output == nullptr)
            return nullptr;
        // The slot is claimed before the reference is taken: if the queue refuses, there is
        // nothing to give back. On success the slot's release balances the retain below.
        if (!queue.AddCleanup(kCameraReleaseGroup, &ReleaseQueuedOutput, output))
        {
            LogMessageOnce("Batch renderer groups get no render nodes: the render-node queue has no release slot left", kLogError, 0);
            return nullptr;
        }
        RetainBatchCullingOutput(*output);
        // The nodes are chosen from visibility counts and offsets that the groups' culling writes,
        // so they must not be read before these fences are done. Empty fences have nothing to wait
        // for.
        for (const BatchCullingGroupRecord& record : output->groups)
            if (!record.fence.IsEmpty())
                queue.AddDependency(record.fence);
        return output;
    }

    // On a collect job: nodes for batches whose mesh, materials and block are ready, the others left to the preparation pass.
    void CollectBatchRenderNodes(RenderNodeRun& run)
    {
        const auto* output = static_cast<const BatchRendererCullingOutput*>(run.userData);
        // Handles a whole stretch of neighbouring batch items in one call. The first item is taken
        // without a type check, so the caller must start the run on a batch item.
        do
        {
            VisibleBatch visible;
            if (FindVisibleBatch(run, output, visible))
            {
                // Anything not ready is queued for PrepareBatchRenderNodes, which can create the
                // mesh's GPU buffers and fills the node with onJob false.
                if (visible.mesh->IsDirty() || !visible.batch->AreMaterialsReadyForThreadedUse() || !visible.batch->AreBlockTextureIdsCurrent())
                    AppendRenderNodeEntry(run);
                else if (WriteBatchNode(run, run.nodeWrite, visible, true))
                    ++run.nodeWrite;
            }
            // Advances for skipped, deferred and failed items too, otherwise the loop would not
            // end.
            ++run.position;
        } while (run.position < run.end && RenderNodeRunType(run, run.position) == kRendererBatchRendererGroup);
    }

    // Handles a single item and returns the new node count, unchanged if the batch is not visible
    // or its node was discarded.
    uint32_t PrepareBatchRenderNodes(RenderNodeRun& run, uint32_t nodeCount)
    {
        const auto* output = static_cast<const BatchRendererCullingOutput*>(run.userData);
        VisibleBatch visible;
        if (FindVisibleBatch(run, output, visible))
        {
            // Must come before WriteBatchNode, which copies the mesh's render data into the
            // record.
            if (visible.mesh->IsDirty())
                visible.mesh->CreateMeshGpuBuffers();
            if (WriteBatchNode(run, nodeCount, visible, false))
                ++nodeCount;
        }
        ++run.position;
        return nodeCount;
    }

    AutoInitializeAndCleanup s_BatchNodeType(
        [](void*) {
            RegisterRenderNodeTypeCallbacks(kRendererBatchRendererGroup, &PrepareBatchRenderNodes, &CollectBatchRenderNodes,
                                            &SetupBatchRenderNodePreparation, nullptr, reinterpret_cast<void*>(&ReleaseQueuedOutput));
        },
        [](void*) { RegisterRenderNodeTypeCallbacks(kRendererBatchRendererGroup, nullptr, nullptr, nullptr, nullptr, nullptr); },
        -1);
}

void DrawBatchNode(const RenderNode& node, void* context)
{
    const auto* record = static_cast<const BatchDrawRecord*>(node.rendererData);
    GfxDevice* device = context != nullptr ? static_cast<GfxDevice*>(context) : GetGfxDevice();
    if (record == nullptr || device == nullptr || record->mesh.sharedData[kDrawnMeshSlot] == nullptr)
        return;
    // A batch without a property sheet counts as having no matrices and takes the same warning
    // path.
    const int32_t matrixCount = record->properties != nullptr ? record->properties->GetMatrixArraySize(ObjectToWorldArrayName()) : 0;
    if (matrixCount <= 0)
    {
        LogMessageOnce("A batch renderer group batch without \"zeroza_ObjectToWorldArray\" instance matrices is not drawn", kLogScriptingWarning, 0);
        return;
    }
    const dynamic_array<Matrix4x4f> matrices = record->properties->GetMatrixArray(ObjectToWorldArrayName());
    // Applied once before the loop, so every instance of the node shares these properties.
    if (node.propertySheets != nullptr && !node.HasPropertySheetArray())
        device->SetShaderProperties(*static_cast<const ShaderPropertySheet*>(node.propertySheets));
    const MeshVertexFormat* format = record->mesh.vertexFormats[kDrawnMeshSlot];
    const uint32_t channels = format != nullptr ? format->GetAvailableChannels() : 0;
    // Each visible instance costs one matrix change and one draw. With 3 matrices and indices 0,
    // 5, 2, the 5 is skipped and two draws are made.
    for (int32_t k = 0; k < record->visibleCount; ++k)
    {
        // Indices come from the group's callback: one past its matrices draws nothing.
        const int32_t instance = record->visibleIndices[k];
        if (instance < 0 || static_cast<size_t>(instance) >= matrices.size())
            continue;
        device->SetWorldMatrixAndType(matrices[static_cast<size_t>(instance)], node.renderData.transformType, &node);
        DrawMeshSubMesh(*device, record->mesh, channels, record->subMeshIndex, 0);
    }
}

void DrawBatchNodesInstanced(const RenderNode& node, void* context)
{
    const auto* record = static_cast<const BatchDrawRecord*>(node.rendererData);
    // Tested before the message, so an empty node does not use up the one-time log.
    if (record == nullptr || record->visibleCount == 0)
        return;
    LogMessageOnce("No device here draws instances from an instance-index list; batch renderer group batches are drawn instance by instance",
                   kLogMessage, 0);
    DrawBatchNode(node, context);
}

// Gives back the references WriteBatchNode took on the mesh data and the property sheet. The
// record's memory belongs to the queue's pages and is not freed here.
void CleanupBatchRenderNode(const RenderNode& node, void*)
{
    auto* record = static_cast<BatchDrawRecord*>(node.rendererData);
    if (record == nullptr)
        return;
    ReleaseMeshRenderNodeData(record->mesh);
    if (record->properties != nullptr)
        record->properties->Release();
    record->properties = nullptr;
}
