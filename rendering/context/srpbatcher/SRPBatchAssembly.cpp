// One flush of the SRP batcher: every queued draw's geometry, per-draw
// constants and material buffer in one grouped temporary block, handed to the
// device as one batch.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "core/memory/MemoryManager.h"
#include "graphics/device/DrawBuffersBatch.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/shaders/ShaderParameterList.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/PerDrawLayout.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/srpbatcher/BatchInstanceData.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/PerDrawLightmaps.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/context/srpbatcher/StaticBatchMerge.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// Bit 2 of a node's transform type. AddDraw turns it into the front-face flip flag of the draw's
// command.
constexpr uint8_t kTransformOddNegativeScale = 1u << 2;
// Blocks whose values must be equal for draws to join one static batch draw;
// the probe occlusion is sampled at each node's place, as its SH is.
constexpr uint32_t kPerObjectValueBlocks = kPerDrawSH | kPerDrawProbesOcclusion | kPerDrawLightData | kPerDrawSpecCube0HDR |
                                           kPerDrawSpecCube1HDR | kPerDrawSpecCube0Box | kPerDrawSpecCube1Box;

// The grouped block: the device frees it through `commands`, its first array.
struct BatchArrays
{
    // One slot per queue entry. Joined entries share a command, so the slots past the draw count
    // may stay unwritten.
    DrawBuffersBatchCommand* commands;
    // The ranges of all draws back to back, in draw order; each command counts its own, so no
    // start index is stored.
    DrawBuffersRange* ranges;
    DrawBuffersBatchGeometry* geometry;
    VertexStreamSource* streams;
    // Runs parallel to streams: the same index gives a stream's buffer there and its stride here.
    uint32_t* strides;
    // Packed without gaps: per draw first its lightmaps, then the vertex and fragment textures of
    // its material when that changed.
    GfxTextureBinding* textures;
    uint8_t* constants;
};

// Rounds up to a multiple of 16: 0 stays 0, 1 gives 16, 16 stays 16 and 17 gives 32.
size_t AlignUp(size_t value)
{
    return (value + 15) & ~size_t(15);
}

// Sizes each array for the worst case, in which no entries join and each draw brings its own
// geometry and textures. Nothing is cleared here, so whoever takes an element must write it in
// full or reset it first. The sizes are rounded up one by one, which puts the start of each array
// on a 16-byte boundary within the 16-byte aligned block.
BatchArrays AllocateBatchArrays(size_t draws, size_t constantSize, size_t texturesPerDraw)
{
    const size_t commands = AlignUp(draws * sizeof(DrawBuffersBatchCommand));
    const size_t ranges = AlignUp(draws * sizeof(DrawBuffersRange));
    const size_t geometry = AlignUp(draws * sizeof(DrawBuffersBatchGeometry));
    const size_t streams = AlignUp(draws * kMaxDrawVertexStreams * sizeof(VertexStreamSource));
    const size_t strides = AlignUp(draws * kMaxDrawVertexStreams * sizeof(uint32_t));
    const size_t textures = AlignUp(draws * texturesPerDraw * sizeof(GfxTextureBinding));
    uint8_t* block = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(
        MemLabelId::TempJobAlloc, commands + ranges + geometry + streams + strides + textures + draws * constantSize, 16));
    BatchArrays arrays;
    arrays.commands = reinterpret_cast<DrawBuffersBatchCommand*>(block);
    arrays.ranges = reinterpret_cast<DrawBuffersRange*>(block + commands);
    arrays.geometry = reinterpret_cast<DrawBuffersBatchGeometry*>(block + commands + ranges);
    arrays.streams = reinterpret_cast<VertexStreamSource*>(block + commands + ranges + geometry);
    arrays.strides = reinterpret_cast<uint32_t*>(block + commands + ranges + geometry + streams);
    arrays.textures = reinterpret_cast<GfxTextureBinding*>(block + commands + ranges + geometry + streams + strides);
    arrays.constants = block + commands + ranges + geometry + streams + strides + textures;
    return arrays;
}

// One queued draw resolved to its node and geometry.
struct ResolvedDraw
{
    const RenderNode* node = nullptr;
    const MeshRenderNodeData* mesh = nullptr;
    VertexDeclaration* declaration = nullptr;
    // The flush's stream cache entry: valid until the next mesh with other streams is resolved.
    const DrawBuffers* streams = nullptr;
    // A copy, unlike the streams pointer: it still tells which streams this draw had after a later
    // Resolve has overwritten the cache.
    uint32_t streamGeneration = 0;
    DrawBuffersRange range;
    // Batch renderer group nodes: their instances, drawn as one instanced draw.
    bool batchNode = false;
    // Filled only for batch nodes; it then also supplies the mesh and the sub-mesh in place of the
    // node's own.
    BatchNodeInstances instances;
};

// The release callback serves as the type tag of rendererData. The cast is valid only for nodes
// released as mesh nodes; for others the result is null, and Resolve rejects the draw.
const MeshRenderNodeData* MeshDataOf(const RenderNode& node)
{
    return node.drawCallbacks[2] == &ReleaseMeshRenderNode ? static_cast<const MeshRenderNodeData*>(node.rendererData) : nullptr;
}

// The streams and declaration of the last mesh resolved in one flush: the
// pass's channels do not change within it, so a following draw of the same
// mesh streams takes them as they are. The generation changes only when the
// resolved streams do, so draws compare streams by generation.
struct StreamCache
{
    const MeshVertexFormat* formats[kMeshRenderNodeSlotCount] = {};
    DrawBuffers combined;
    VertexDeclaration* declaration = nullptr;
    DrawBuffers streams;
    // The first mesh resolved raises this to 1, because the cache is not valid yet.
    uint32_t generation = 0;
    bool valid = false;

    // Compares what the streams are derived from, not the streams themselves, so that a hit saves
    // the call to GetMeshDrawStreams. The formats are compared by address.
    bool Holds(const MeshRenderNodeData& mesh) const
    {
        return valid && formats[0] == mesh.vertexFormats[0] && formats[1] == mesh.vertexFormats[1] && formats[2] == mesh.vertexFormats[2] &&
               SameDrawBuffers(combined, mesh.combinedStreams);
    }
};

// Turns a queue entry into its node, mesh, streams and index range. On false the output may be
// half filled and must not be used: Build skips such an entry, and JoinFollowing ends its run
// there.
bool Resolve(const SRPBatcherRange& range, GfxDevice& device, uint32_t channels, const SRPBatcherQueuedDraw& queued, StreamCache& cache,
             ResolvedDraw& out)
{
    if (queued.nodeIndex >= range.nodeCount)
        return false;
    out.node = &range.nodes[queued.nodeIndex];
    const RendererRenderData& data = out.node->renderData;
    // The queued index already counts from the node's first sub-mesh.
    int32_t subMesh = StaticBatchGeometrySubMesh(*out.node, int32_t(queued.subMeshIndex));
    out.batchNode = RendererFlags::kType.Get(data.flags) == kRendererBatchRendererGroup;
    if (out.batchNode)
    {
        if (!ReadBatchNodeInstances(*out.node, out.instances))
            return false;
        out.mesh = out.instances.mesh;
        subMesh = out.instances.subMeshIndex;
    }
    else
    {
        out.mesh = MeshDataOf(*out.node);
    }
    if (out.mesh == nullptr || out.mesh->sharedData[kDrawnMeshSlot] == nullptr)
        return false;
    // The range is found before the cache is touched, so a draw that fails here leaves the cached
    // streams and their generation as they were.
    MeshDrawRange drawRange;
    if (!GetMeshDrawRange(*out.mesh, device, drawRange, subMesh))
        return false;
    if (!cache.Holds(*out.mesh))
    {
        VertexDeclaration* declaration = nullptr;
        DrawBuffers streams;
        GetMeshDrawStreams(*out.mesh, device, channels, declaration, streams);
        // A mesh can miss the cache and still resolve to the same buffers and declaration. The
        // generation then stays, and the draw can go on with the previous geometry. Streams A, A,
        // B, A give the generations 1, 1, 2, 3: a return to earlier streams counts as a change,
        // since only the last ones are kept.
        if (!cache.valid || declaration != cache.declaration || !SameDrawBuffers(streams, cache.streams))
            ++cache.generation;
        cache.declaration = declaration;
        cache.streams = streams;
        // The inputs are stored even when the generation stayed, so that the next Holds compares
        // against this mesh.
        std::memcpy(cache.formats, out.mesh->vertexFormats, sizeof(cache.formats));
        cache.combined = out.mesh->combinedStreams;
        cache.valid = true;
    }
    out.declaration = cache.declaration;
    out.streams = &cache.streams;
    out.streamGeneration = cache.generation;
    out.range.topology = drawRange.topology;
    out.range.firstIndexByte = drawRange.firstIndexByte;
    out.range.indexCount = drawRange.indexCount;
    out.range.baseVertex = int32_t(drawRange.baseVertex);
    out.range.firstVertex = drawRange.firstVertex;
    out.range.vertexCount = drawRange.vertexCount;
    return true;
}

// A stage variant's material textures as the batch binds them: its bind
// points and, per binding, the shader's material texture slot.
struct StageTextures
{
    const ShaderParameterEntry* points = nullptr;
    const int32_t* slots = nullptr;
    int32_t count = 0;

    // Leaves the count at 0 when the program or one of its two tables is missing. Otherwise the
    // shorter table decides, so Write reads past neither: 5 bind points with 3 slots give 3
    // bindings.
    StageTextures(const ShaderSubProgram* program, int32_t shaderIdentity)
    {
        if (program == nullptr)
            return;
        int32_t pointCount = 0, slotCount = 0;
        points = program->GetMaterialTextureBindPoints(pointCount);
        slots = program->GetMaterialTextureSlots(shaderIdentity, slotCount);
        count = points != nullptr && slots != nullptr ? std::min(pointCount, slotCount) : 0;
    }

    // The material's textures at these bindings; the number written.
    int32_t Write(const SharedMaterialData& material, GfxTextureBinding* out) const
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t slot = slots[i];
            // The array comes from uninitialised memory, so the fields not set below need their
            // defaults.
            out[i] = GfxTextureBinding();
            // A slot outside the material's table still yields a binding, with texture 0, so the
            // number written is the same for each material of the pass.
            out[i].texture = slot >= 0 && slot < SharedMaterialData::kSRPBatcherTextureCount ? material.srpBatcherTextureIds[slot] : 0;
            out[i].bindIndex = points[i].propertyID;
            out[i].samplerIndex = int32_t(points[i].GetValue());
        }
        return count;
    }
};

// Meaningful only for draws resolved through the same StreamCache, as generations of two caches
// are unrelated.
bool SameStreams(const ResolvedDraw& a, const ResolvedDraw& b)
{
    return a.streamGeneration == b.streamGeneration;
}

// Gathers what WritePerDrawConstants needs about one node. The node index must have passed
// Resolve's range check, because it indexes the fade and light arrays here unchecked. Where the
// range has no such array, the defaults of PerDrawNodeInputs stand.
PerDrawNodeInputs InputsOf(const SRPBatcherRange& range, const SRPBatcherQueuedDraw& queued, const RenderNode& node)
{
    PerDrawNodeInputs inputs;
    inputs.node = &node;
    if (range.lodFades != nullptr)
        inputs.lodFade = range.lodFades[queued.nodeIndex];
    if (range.lights != nullptr)
        inputs.lights = &range.lights[queued.nodeIndex];
    inputs.ambientSH = range.ambientSH;
    inputs.movedThisFrame = node.renderData.transformFrame == range.motionFrame;
    return inputs;
}

// Turns the queue of one flush into a device batch: construct, Build, then Submit, once each. The
// constructor allocates the block and Submit either frees it or passes it on. The class has no
// destructor for it, so Submit must follow even when Build added no draw.
class BatchBuilder
{
public:
    // The pass must have a layout, since it is read here unchecked; Flush tests for it first.
    BatchBuilder(const SRPBatcherRange& range, GfxDevice& device, const SRPBatcherPass& pass, const SRPBatcherQueuedDraw* queue, size_t count)
        : m_Range(range), m_Device(device), m_Pass(pass), m_Queue(queue), m_Count(count),
          m_VertexTextures(pass.vertexProgram, pass.shaderIdentity), m_FragmentTextures(pass.fragmentProgram, pass.shaderIdentity),
          m_PerObjectData(range.draw != nullptr ? &range.draw->drawing.perObjectData : nullptr),
          m_PerObjectBits(m_PerObjectData != nullptr ? *m_PerObjectData : 0),
          m_Mask(ReducePerDrawBlockMask(pass.layout->blockMask, m_PerObjectData)),
          m_Lightmaps(pass.fragmentProgram, range.lightmaps, (m_Mask & kPerDrawLightmapST) && (m_PerObjectBits & kPerObjectLightmaps),
                      (m_PerObjectBits & kPerObjectShadowMask) != 0)
    {
        // The stride covers every declared block: the shaders read the blocks the
        // per-object data leaves out too, and must find zeros there, not the next draw.
        m_ConstantSize = AlignUp(size_t(pass.layout->GetDataSize(pass.layout->blockMask)));
        // Room for the case that each entry becomes a draw that writes all its lightmap, vertex
        // and fragment bindings.
        m_Arrays = AllocateBatchArrays(count, m_ConstantSize,
                                       size_t(m_VertexTextures.count + m_FragmentTextures.count + m_Lightmaps.Capacity()));
        m_Scratch.resize_uninitialized(m_ConstantSize);
    }

    void Build()
    {
        // The entry is advanced in the body, as one draw may take in several entries.
        for (size_t entry = 0; entry < m_Count;)
        {
            PrefetchAhead(entry);
            ResolvedDraw draw;
            // An entry that does not resolve leaves no command behind, so the batch can hold fewer
            // draws than the queue has entries.
            if (!Resolve(m_Range, m_Device, uint32_t(m_Pass.programIndex), m_Queue[entry], m_Streams, draw))
            {
                ++entry;
                continue;
            }
            // Batch nodes take one entry each: they carry their own instance data, and neither
            // MayJoin nor Joins lets them into a joined draw.
            if (draw.batchNode)
            {
                AddBatchNodeDraw(entry, draw);
                ++entry;
                continue;
            }
            entry = AddDraw(entry, draw);
        }
    }

    void Submit()
    {
        // With no draws the device never sees the block, so it is freed here, through the array at
        // its start.
        if (m_Draws == 0)
        {
            VISTREL_FREE(MemLabelId::TempJobAlloc, m_Arrays.commands);
            return;
        }
        DrawBuffersBatch batch;
        batch.drawCount = m_Draws;
        batch.commands = m_Arrays.commands;
        batch.ranges = m_Arrays.ranges;
        batch.geometry = m_Arrays.geometry;
        batch.textures = m_Arrays.textures;
        // Null when the layout declares no per-draw data, in which case AddDraw wrote none either.
        batch.perDrawConstants = m_ConstantSize != 0 ? m_Arrays.constants : nullptr;
        batch.perDrawConstantSize = uint32_t(m_ConstantSize);
        batch.perDrawConstantMask = m_Pass.bindingSlots[kBatchingBufferPerDraw];
        batch.instanceDataMask = m_Pass.bindingSlots[kBatchingBufferInstancing];
        // Each instanced command carries its InstanceBufferRecord as owner; this is the matching
        // function that releases it.
        batch.releaseInstanceData = &ReleaseInstanceData;
        m_Device.DrawBuffersBatched(batch);
    }

private:
    // Null past the end of the queue or for a bad node index, so PrefetchAhead can look ahead from
    // the last entries too.
    const RenderNode* NodeOf(size_t entry) const
    {
        return entry < m_Count && m_Queue[entry].nodeIndex < m_Range.nodeCount ? &m_Range.nodes[m_Queue[entry].nodeIndex] : nullptr;
    }

    // Draws follow material order, so their nodes and mesh data lie scattered:
    // fetch the nodes eight draws ahead and their mesh data four ahead.
    void PrefetchAhead(size_t entry) const
    {
        if (const RenderNode* node = NodeOf(entry + 8))
        {
            const char* bytes = reinterpret_cast<const char*>(node);
            // Steps through the render data 64 bytes at a time; a size of 200 bytes would take the
            // offsets 0, 64, 128 and 192.
            for (size_t offset = 0; offset < sizeof(RendererRenderData); offset += 64)
                __builtin_prefetch(bytes + offsetof(RenderNode, renderData) + offset);
            __builtin_prefetch(bytes + offsetof(RenderNode, rendererData));
        }
        // This reads the node itself. When entries advance one by one, it was prefetched four
        // steps earlier, at the distance of eight.
        if (const RenderNode* node = NodeOf(entry + 4))
            __builtin_prefetch(node->rendererData);
    }

    static void ReleaseInstanceData(void* owner) { ReleaseInstanceBuffer(static_cast<InstanceBufferRecord*>(owner)); }

    // A batch node's instances as one instanced draw; dropped when its instance data cannot be built.
    void AddBatchNodeDraw(size_t entry, const ResolvedDraw& draw)
    {
        const BatchNodeInstances& instances = draw.instances;
        BatchInstanceRequest request;
        request.shaderName = m_Pass.shaderName != nullptr ? m_Pass.shaderName : "";
        request.hasInstanceMetadata = instances.hasInstanceMetadata;
        request.passBindsInstancing = (m_Pass.bindingSlots[kBatchingBufferInstancing] >> 24) != 0;
        request.mergedInstancingFlags = m_Pass.instancingFlags;
        request.visibleCount = instances.visibleCount;
        request.visible = instances.visible;
        request.secondValues = instances.secondValues;
        request.metadataHeader = instances.metadataHeader;
        // Stage slot 0 is passed separately as the special stage, so the ordinary list starts at
        // slot 1 and is one shorter.
        request.copied.stageProperties = m_Pass.stageProperties + 1;
        request.copied.stageCount = kSRPBatcherStageSlots - 1;
        request.copied.specialStageProperties = m_Pass.stageProperties[0];
        request.copied.instancingFlags = m_Pass.instancingFlags;
        request.copied.stride = m_Pass.instanceStride;
        request.copied.propertyBlock = instances.propertyBlock;
        InstanceBufferRecord* record = BuildBatchInstanceBuffer(request);
        // The instance buffer is built before the draw is added, so a failure leaves no command or
        // range to take back.
        if (record == nullptr)
            return;
        // Noted before the call, because AddDraw raises m_Draws.
        const size_t drawIndex = size_t(m_Draws);
        AddDraw(entry, draw);
        DrawBuffersBatchCommand& command = m_Arrays.commands[drawIndex];
        command.flags |= kBatchCommandInstanceData;
        command.instanceData = record->data;
        // In bytes: 10 instances with a stride of 96 give 960.
        command.instanceDataSize = uint32_t(record->instanceCount) * uint32_t(record->stride);
        command.instanceDataOwner = record;
        // AddDraw has already moved m_RangesUsed past this draw's ranges, so step back by their
        // number: with 7 used and 1 in this draw, its range is at index 6.
        DrawBuffersRange* ranges = m_Arrays.ranges + m_RangesUsed - size_t(command.rangeCount);
        for (int32_t i = 0; i < command.rangeCount; ++i)
            ranges[i].instanceCount = uint32_t(record->instanceCount);
    }

    // Adds the draw of queue entry `first` with the entries that join it; returns the next entry.
    size_t AddDraw(size_t first, const ResolvedDraw& draw)
    {
        const SRPBatcherQueuedDraw& queued = m_Queue[first];
        DrawBuffersBatchCommand& command = m_Arrays.commands[m_Draws];
        // Resets the uninitialised slot before the flags are combined into it with |= below.
        command = DrawBuffersBatchCommand();
        const bool skinned = RendererFlags::kType.Get(draw.node->renderData.flags) == kRendererSkinnedMesh;
        // Geometry is shared only with the draw directly before. A skinned mesh starts a new one
        // even when its generation is unchanged. Without the flag the draw goes on with the
        // geometry entry in use.
        if (m_Geometries == 0 || skinned || draw.streamGeneration != m_PreviousStreamGeneration)
        {
            AddGeometry(draw);
            command.flags |= kBatchCommandNextGeometry;
        }
        if (draw.node->renderData.transformType & kTransformOddNegativeScale)
            command.flags |= kBatchCommandFrontFaceFlip;
        // Null when the material has no buffer of its own. DrawSRPBatcherRun then applies the pass
        // again for that material, so its values come from there.
        GfxBuffer* materialBuffer = queued.material->constantBuffer;
        if (materialBuffer != nullptr)
        {
            command.flags |= kBatchCommandOwnBuffer;
            command.ownBuffer = materialBuffer;
            command.ownBufferSize = uint32_t(materialBuffer->GetDesc().size);
            command.ownBufferMask = m_Pass.bindingSlots[kBatchingBufferPerMaterial];
        }
        // The draw's own lightmaps and shadow mask come first: the device binds them before the material's textures.
        command.textureCount = m_Lightmaps.Write(draw.node->renderData, m_Arrays.textures + m_TexturesUsed);
        // The cursor advances by what was written, not by the capacity, which keeps the bindings
        // of the batch contiguous.
        m_TexturesUsed += size_t(command.textureCount);
        // A draw of another material than the previous draw's binds that material's textures.
        if (queued.material != m_LastMaterial)
        {
            command.ownVertexTextureCount = m_VertexTextures.Write(*queued.material, m_Arrays.textures + m_TexturesUsed);
            m_TexturesUsed += size_t(command.ownVertexTextureCount);
            command.ownFragmentTextureCount = m_FragmentTextures.Write(*queued.material, m_Arrays.textures + m_TexturesUsed);
            m_TexturesUsed += size_t(command.ownFragmentTextureCount);
            // The same flag as for the buffer: a material without a constant buffer still sets it
            // when it has textures to bind.
            if (command.ownVertexTextureCount + command.ownFragmentTextureCount != 0)
                command.flags |= kBatchCommandOwnBuffer;
            // Null at the start of a flush, so the first draw writes its textures. Joined entries
            // have the same material and need no update here.
            m_LastMaterial = queued.material;
        }
        // Draws index this array by their number: with a stride of 224 bytes, draw 3 starts at
        // byte 672.
        uint8_t* constants = m_Arrays.constants + m_Draws * m_ConstantSize;
        if (m_ConstantSize != 0)
        {
            // m_Mask can leave out blocks that the layout declares, and the memory is
            // uninitialised, so the whole slice is cleared first.
            std::memset(constants, 0, m_ConstantSize);
            WritePerDrawConstants(*m_Pass.layout, m_Mask, m_PerObjectBits, InputsOf(m_Range, queued, *draw.node), constants);
        }
        int32_t rangeCount = 0;
        DrawBuffersRange* ranges = m_Arrays.ranges + m_RangesUsed;
        // Read before JoinFollowing, whose Resolve calls may replace the cache entry that
        // draw.streams points to. It is 0 for streams without an index buffer.
        const uint32_t indexSize = draw.streams->indexBuffer != nullptr ? draw.streams->indexBuffer->GetDesc().stride : 0;
        AppendJoinedRange(ranges, rangeCount, draw.range, indexSize);
        size_t next = first + 1;
        if (MayJoin(queued, draw))
            next = JoinFollowing(first, draw, constants, ranges, rangeCount, indexSize);
        command.rangeCount = rangeCount;
        m_RangesUsed += size_t(rangeCount);
        // Joined entries passed SameStreams, so the first entry's generation holds for the whole
        // draw.
        m_PreviousStreamGeneration = draw.streamGeneration;
        // Raised last: the command and the constants slice above are both addressed by the old
        // value.
        ++m_Draws;
        return next;
    }

    // Copies the streams out of the cache, whose entry may change with the next mesh. Each
    // geometry reserves kMaxDrawVertexStreams slots however few it fills, so geometry n starts at
    // n times that number. A missing buffer gets stride 0.
    void AddGeometry(const ResolvedDraw& draw)
    {
        VertexStreamSource* streams = m_Arrays.streams + m_Geometries * kMaxDrawVertexStreams;
        uint32_t* strides = m_Arrays.strides + m_Geometries * kMaxDrawVertexStreams;
        const DrawBuffers& buffers = *draw.streams;
        for (uint32_t i = 0; i < buffers.vertexStreamCount; ++i)
        {
            streams[i].buffer = buffers.vertexBuffers[i];
            strides[i] = buffers.vertexBuffers[i] != nullptr ? buffers.vertexBuffers[i]->GetDesc().stride : 0;
        }
        DrawBuffersBatchGeometry& geometry = m_Arrays.geometry[m_Geometries++];
        geometry.indexBuffer = buffers.indexBuffer;
        geometry.declaration = draw.declaration;
        geometry.streams = streams;
        geometry.strides = strides;
        geometry.streamCount = int32_t(buffers.vertexStreamCount);
    }

    // A joined draw has a single slice of constants, that of its first node. Probe volume and
    // motion data are compared neither in Joins nor in SamePerObjectValues, so a pass that uses
    // them gets no joining. The other conditions mirror those Joins sets for the entries that
    // follow.
    bool MayJoin(const SRPBatcherQueuedDraw& queued, const ResolvedDraw& draw) const
    {
        return !draw.batchNode && (m_Mask & (kPerDrawProbeVolume | kPerDrawMotion)) == 0 &&
               draw.node->renderData.staticBatchSubMeshCount != 0 && !IsCrossFading(queued.nodeIndex);
    }

    bool IsCrossFading(uint32_t nodeIndex) const
    {
        return m_Range.lodFades != nullptr && m_Range.lodFades[nodeIndex].IsCrossFading();
    }

    // Tests an entry against the first of the run, not its neighbour, because the first one's
    // matrix, textures and constants are used for all. Both draws must have been resolved, as
    // their nodes and meshes are read unchecked.
    bool Joins(const SRPBatcherQueuedDraw& firstEntry, const ResolvedDraw& first, const SRPBatcherQueuedDraw& entry, const ResolvedDraw& next) const
    {
        const RendererRenderData& a = first.node->renderData;
        const RendererRenderData& b = next.node->renderData;
        // The joined draw takes the first node's matrix: a node outside the static batch, or one of the
        // same combined mesh under another batch root, would be drawn in the wrong place.
        if (next.batchNode || b.staticBatchSubMeshCount == 0 || entry.material != firstEntry.material ||
            !std::equal(std::begin(a.worldMatrix.m_Data), std::end(a.worldMatrix.m_Data), std::begin(b.worldMatrix.m_Data)) ||
            next.mesh->sharedData[kDrawnMeshSlot] != first.mesh->sharedData[kDrawnMeshSlot] || IsCrossFading(entry.nodeIndex) ||
            next.range.topology != first.range.topology || !SameStreams(first, next))
            return false;
        // A command holds one set of lightmap textures, so the indices must agree when the pass
        // uses lightmaps.
        if ((m_Mask & kPerDrawLightmapST) && (a.lightmapIndex != b.lightmapIndex || a.dynamicLightmapIndex != b.dynamicLightmapIndex))
            return false;
        // Differing layers matter only when the pass has the rendering layer block.
        return (m_Mask & kPerDrawRenderingLayer) == 0 || a.renderingLayerMask == b.renderingLayerMask;
    }

    // True when the entry's per-object blocks hold the same values as the first draw's.
    bool SamePerObjectValues(const SRPBatcherQueuedDraw& entry, const RenderNode& node, const uint8_t* firstConstants)
    {
        const uint32_t blocks = m_Mask & kPerObjectValueBlocks;
        if (blocks == 0)
            return true;
        // Starts from zeros, as the first draw's slice did, so bytes that the writer leaves alone
        // compare equal.
        std::memset(m_Scratch.data(), 0, m_ConstantSize);
        WritePerDrawConstants(*m_Pass.layout, blocks, m_PerObjectBits, InputsOf(m_Range, entry, node), m_Scratch.data());
        const PerDrawLayout& layout = *m_Pass.layout;
        for (int32_t block = 0; block < kPerDrawBlockCount; ++block)
        {
            const uint32_t bit = 1u << block;
            // A comparison of bytes: 0.0 and -0.0 count as different, which costs a join but does
            // not change what is drawn.
            if ((blocks & bit) && std::memcmp(m_Scratch.data() + layout.blockOffsets[block], firstConstants + layout.blockOffsets[block],
                                              size_t(layout.blockSizes[block])) != 0)
                return false;
        }
        return true;
    }

    // Extends the draw by the entries directly after it and stops at the first that does not fit,
    // even if later ones would. Returns that entry; Build resolves it again and starts a new draw
    // with it.
    size_t JoinFollowing(size_t first, const ResolvedDraw& draw, const uint8_t* constants, DrawBuffersRange* ranges, int32_t& rangeCount,
                         uint32_t indexSize)
    {
        uint32_t indices = StaticBatchJoinCost(draw.range.topology, draw.range.indexCount, true);
        size_t entry = first + 1;
        for (; entry < m_Count; ++entry)
        {
            ResolvedDraw next;
            if (!Resolve(m_Range, m_Device, uint32_t(m_Pass.programIndex), m_Queue[entry], m_Streams, next) ||
                !Joins(m_Queue[first], draw, m_Queue[entry], next))
                break;
            const uint32_t cost = StaticBatchJoinCost(next.range.topology, next.range.indexCount, false);
            // The sum is tested first, since comparing the values means writing the entry's
            // constants anew.
            if (indices + cost > kStaticBatchJoinMaxIndices || !SamePerObjectValues(m_Queue[entry], *next.node, constants))
                break;
            indices += cost;
            AppendJoinedRange(ranges, rangeCount, next.range, indexSize);
        }
        return entry;
    }

    // The range, device and pass are held by reference and must outlive the builder; Flush keeps
    // it on its stack only for the one call.
    const SRPBatcherRange& m_Range;
    GfxDevice& m_Device;
    const SRPBatcherPass& m_Pass;
    const SRPBatcherQueuedDraw* m_Queue;
    size_t m_Count;
    size_t m_ConstantSize = 0;
    BatchArrays m_Arrays;
    dynamic_array<uint8_t> m_Scratch{MemLabelId::TempAlloc};
    // Lives as long as the builder, because each ResolvedDraw points into it.
    StreamCache m_Streams;
    StageTextures m_VertexTextures;
    StageTextures m_FragmentTextures;
    // Members are initialised in the order of declaration: the bits and the mask are computed from
    // this pointer, and m_Lightmaps from both, so the four must keep this order.
    const uint32_t* m_PerObjectData = nullptr;
    uint32_t m_PerObjectBits = 0;
    uint32_t m_Mask = 0;
    PerDrawLightmaps m_Lightmaps;
    const SharedMaterialData* m_LastMaterial = nullptr;
    size_t m_TexturesUsed = 0;
    int32_t m_Draws = 0;
    size_t m_Geometries = 0;
    size_t m_RangesUsed = 0;
    uint32_t m_PreviousStreamGeneration = 0;
};
}  // namespace

// Must run while m_Pass is still the pass that the entries were queued under, as all of them are
// drawn with it.
void SRPBatcherState::Flush()
{
    if (m_Queue.empty())
        return;
    if (m_Pass.batchable && m_Pass.layout != nullptr)
    {
        BatchBuilder builder(m_Range, m_Device, m_Pass, m_Queue.data(), m_Queue.size());
        builder.Build();
        builder.Submit();
    }
    // Also reached when the pass cannot be batched: its entries are then dropped and not left for
    // the next pass.
    m_Queue.clear();
}
