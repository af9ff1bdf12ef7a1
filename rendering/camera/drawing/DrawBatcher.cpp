/*
 * Collects draw requests in m_Pending and turns them into calls of the nodes' draw callbacks. A
 * pass is applied through SetAppliedPass first, then requests arrive one at a time. Adding one
 * commits the per-instance sheet, draws what is pending if the node cannot share its batch, and
 * queues the request, followed by its per-instance vectors when the pass is instanced. DrawPending
 * empties the queue through either the single or the batched callback. AddDrawRequest does not
 * compare property blocks, so a caller has to ask PropertyBlockCompatibility or TakesChangedBlock
 * beforehand.
 */
#include "rendering/camera/drawing/DrawBatcher.h"

#include <algorithm>
#include <cstring>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/renderers/RenderNode.h"

namespace
{
    constexpr size_t kReservedElements = 128;

    // Copies the vector's 16 bytes unchanged into a request-sized element, so it can sit in
    // m_Pending behind the request it belongs to. The fields of such an element have no meaning as
    // indices.
    DrawRequest VectorElement(const Vector4f& value)
    {
        DrawRequest element;
        std::memcpy(&element, &value, sizeof(element));
        return element;
    }

    // The block a request for the node's sub-mesh draws with, and its layout identity.
    struct RequestBlock
    {
        const ShaderPropertySheet* sheet;
        uint32_t layout;
    };
    RequestBlock BlockOf(const DrawBatchNode& node, uint32_t subMeshIndex)
    {
        if (node.slotBlocks == nullptr)
            return { node.propertyBlock, node.propertyBlockLayout };
        // With one block per material slot, the sub-mesh picks the block. A slot without one
        // yields layout 0, which counts as fitting.
        const ShaderPropertySheet* sheet = GetSubMeshPropertySheet(*node.slotBlocks, int32_t(subMeshIndex));
        return { sheet, sheet != nullptr ? uint32_t(sheet->GetLayoutHash()) : 0u };
    }
}

DrawBatcher::DrawBatcher(BuiltinShaderParamValues& builtins, GfxDevice& device, const DrawBatchNodeQueue& queue, bool dynamicBatching,
                         bool instancing)
    : m_Builtins(builtins)
    , m_Device(device)
    , m_PerInstance(MemLabelId::TempAlloc)
    , m_Pending(MemLabelId::TempAlloc)
    , m_DynamicBatching(dynamicBatching)
    , m_Instancing(instancing)
    , m_Queue(queue)
{
    m_Pending.reserve(kReservedElements);
}

// Defined here because the header only forward-declares InstancingLayout, and unique_ptr needs the
// complete type to delete it.
DrawBatcher::~DrawBatcher() = default;

DrawInstancingState DrawBatcher::UseInstancingLayout(const GpuProgramParamBlock* const blocks[7], SharedMaterialData& material)
{
    if (m_Layout == nullptr)
    {
        m_Layout = std::make_unique<InstancingLayout>();
        m_Layout->Init();
        m_Layout->Build(m_LayoutBlocks);
    }
    // The comparison is by pointer, not by content. m_LayoutBlocks starts all null, matching the
    // layout built on first use, so a first call with real blocks builds again here.
    if (!std::equal(blocks, blocks + kInstancingStageCount, m_LayoutBlocks))
    {
        std::copy(blocks, blocks + kInstancingStageCount, m_LayoutBlocks);
        m_Layout->Build(m_LayoutBlocks);
    }
    // Set on every call, since another material can come with the same blocks and then no rebuild
    // happens. Returned states point to this one shared layout, so a later call with other blocks
    // changes what they see.
    m_Layout->owner = &material.properties;
    DrawInstancingState state;
    if (m_Layout->IsInstanced())
        state = { 0, m_Layout->builtinMask, &material, m_Layout.get() };
    return state;
}

void DrawBatcher::SetAppliedPass(const AppliedDrawPass& pass)
{
    // Pending draws were made for the previous pass.
    FlushDrawRequests();
    m_Pass = pass;
    // A failed pass, or a batcher without instancing, keeps no instancing state. Clearing the
    // variants flag also stops PropertyBlockCompatibility from answering 1.
    if (!m_Instancing || pass.programIndex == -1)
    {
        m_Pass.instancing = DrawInstancingState{};
        m_Pass.instancingVariants = false;
    }
    // A block's fit was found for the previous pass's instancing layout.
    m_CheckedBlockLayout = 0;
    m_CheckedBlockFits = true;
    m_DeviceHoldsBlock = false;
    // Stays set only when the instanced pass reads object data per instance but gets no occlusion
    // vector of its own.
    m_Pass.probeOcclusionPerInstance = pass.probeOcclusionPerInstance && m_Pass.instancing.IsActive() &&
                                       (m_Pass.instancing.flags & kInstancedObjectData) != 0 &&
                                       (m_Pass.instancing.flags & kInstancedProbeOcclusion) == 0;
}

// Pending entries are placed before the sheet is read or cleared, so none
// outlives the values it was queued with.
void DrawBatcher::CommitPerInstanceSheet()
{
    m_PerInstance.FlushPendingProperties();
    m_Device.SetShaderProperties(m_PerInstance);
    m_PerInstance.Clear(true);
    m_CommitPending = false;
}

bool DrawBatcher::StartsNewBatch(const DrawBatchNode& node) const
{
    if (node.drawSingle != m_DrawSingle || node.drawBatched != m_DrawBatched)
        return true;
    if (node.batchFlags != m_BatchFlags)
    {
        // Sprites with flags 3 and 1 differ by 2, which is kGPUInstancing alone. Outside
        // instancing that bit does not split the batch; a difference of any further bit does.
        const bool spriteDiffersInInstancingOnly = node.rendererType == DrawBatchNode::kSpriteRenderer &&
                                                   (node.batchFlags ^ m_BatchFlags) == DrawBatchNode::kGPUInstancing &&
                                                   !m_Pass.instancing.IsActive();
        return !spriteDiffersInInstancingOnly;
    }
    return node.batchingClass != m_BatchingClass;
}

void DrawBatcher::StartBatchFor(const DrawBatchNode& node)
{
    // The flush has to come before the fields below change, because DrawPending calls the
    // callbacks stored there.
    if (StartsNewBatch(node))
        FlushDrawRequests();
    m_DrawSingle = node.drawSingle;
    m_DrawBatched = node.drawBatched;
    m_BatchFlags = node.batchFlags;
    m_BatchingClass = node.batchingClass;
}

bool DrawBatcher::LayoutCarries(const ShaderPropertySheet& block) const
{
    const InstancingLayout* layout = m_Pass.instancing.layout;
    return layout != nullptr && IsPropertySheetCompatibleWithLayout(*layout, block);
}

bool DrawBatcher::InstancingCarries(const ShaderPropertySheet* block) const
{
    return m_Pass.instancing.IsActive() && (block == nullptr || block->GetLayoutHash() == 0 || LayoutCarries(*block));
}

void DrawBatcher::AppendInstancedBuiltins(const DrawBatchNode& node, uint32_t subMeshIndex)
{
    // A block the instancing layout cannot carry is set once for the whole batch.
    if (m_RequestCount == 1)
    {
        const RequestBlock block = BlockOf(node, subMeshIndex);
        if (block.sheet != nullptr && block.layout != 0 && !LayoutCarries(*block.sheet))
        {
            m_Device.SetShaderProperties(*block.sheet);
            m_DeviceHoldsBlock = true;
        }
    }
    // The built-ins are read now, so they must already hold this node's values. The order is
    // fixed: seven vectors from kPerDrawSHAr, then occlusion, then the two lightmap vectors. With
    // all three groups a request takes 1 + 7 + 1 + 2 = 11 elements. The rendering layer and LOD
    // fade bits add none.
    const uint32_t flags = m_Pass.instancing.flags;
    if (flags & kInstancedObjectData)
        for (int32_t i = 0; i < 7; ++i)
            m_Pending.push_back(VectorElement(m_Builtins.vectors[kPerDrawSHAr + i]));
    if (flags & kInstancedProbeOcclusion)
        m_Pending.push_back(VectorElement(m_Builtins.vectors[kPerDrawProbesOcclusion]));
    if (flags & kInstancedLightmapST)
    {
        m_Pending.push_back(VectorElement(m_Builtins.vectors[kPerDrawLightmapST]));
        m_Pending.push_back(VectorElement(m_Builtins.vectors[kPerDrawDynamicLightmapST]));
    }
}

bool DrawBatcher::DropOrCommitSheet()
{
    const bool holdsValues = m_PerInstance.GetPropertyCount() != 0 || m_PerInstance.HasDynamicEntries();
    // A requested commit stays pending through a failed pass and is carried out at the next
    // request under a working one.
    if (m_Pass.programIndex == -1)
    {
        if (holdsValues)
        {
            m_PerInstance.FlushPendingProperties();
            m_PerInstance.Clear(true);
        }
        return false;
    }
    if (holdsValues || m_CommitPending)
        CommitPerInstanceSheet();
    return true;
}

uint32_t DrawBatcher::GetNodeBatchFlags(uint32_t nodeIndex) const
{
    return nodeIndex < m_Queue.nodeCount ? m_Queue.nodes[nodeIndex].batchFlags : 0;
}

uint32_t DrawBatcher::PropertyBlockCompatibility(uint32_t nodeIndex)
{
    if (nodeIndex >= m_Queue.nodeCount)
        return 0;
    const DrawBatchNode& node = m_Queue.nodes[nodeIndex];
    if (m_Pass.instancingVariants && (node.batchFlags & DrawBatchNode::kInstancingAllowance) != m_Pass.instancingAllowance)
        return 1;
    if (node.batchingClass != m_BatchingClass)
        return 29;
    // The hash is that of the request which opened the batch. An equal one joins at once, even if
    // its block had to be set on the device.
    if (node.propertyBlockHash == m_PropertyBlockHash)
        return 0;
    if (!m_Pass.instancing.IsActive())
        return 12;
    if (m_DeviceHoldsBlock)
        return 13;
    // Nodes in a row with the same layout reuse the last answer. The reset values, layout 0 and
    // fitting, are themselves a valid answer.
    if (node.propertyBlockLayout != m_CheckedBlockLayout)
    {
        m_CheckedBlockLayout = node.propertyBlockLayout;
        const InstancingLayout* layout = m_Pass.instancing.layout;
        m_CheckedBlockFits = node.propertyBlockLayout == 0 || node.propertyBlock == nullptr ||
                             (layout != nullptr && IsPropertySheetCompatibleWithLayout(*layout, *node.propertyBlock));
    }
    return m_CheckedBlockFits ? 0 : 13;
}

void DrawBatcher::DrawAtOnce(const DrawRequest& request)
{
    // The sheet is handled before the index is checked, so it is committed or emptied even when
    // the request is then ignored.
    if (!DropOrCommitSheet() || request.nodeIndex >= m_Queue.nodeCount)
        return;
    FlushDrawRequests();
    const DrawBatchNode& node = m_Queue.nodes[request.nodeIndex];
    m_DrawSingle = node.drawSingle;
    m_DrawBatched = node.drawBatched;
    m_BatchFlags = node.batchFlags;
    m_BatchingClass = node.batchingClass;
    m_Pending.push_back(request);
    m_RequestCount = 1;
    // Needed for a lone request too, since DrawPending sends any instanced draw to the batched
    // callback.
    if (m_Pass.instancing.IsActive())
        AppendInstancedBuiltins(node, request.subMeshIndex);
    DrawPending();
}

void DrawBatcher::AddDrawRequest(const DrawRequest& request)
{
    if (!DropOrCommitSheet())
        return;
    if (request.nodeIndex >= m_Queue.nodeCount)
        return;
    const DrawBatchNode& node = m_Queue.nodes[request.nodeIndex];
    StartBatchFor(node);

    const bool instanced = m_Pass.instancing.IsActive();
    if (!instanced)
    {
        // Considered only outside instancing. With kPassDoesNotBatchLODFade, a node of fade mode 0
        // may wait in the queue while one of mode 1 is drawn by itself.
        const bool alone = (node.batchFlags & DrawBatchNode::kMayBatch) == 0 || m_Pass.batching == kPassNeverBatches ||
                           (m_Pass.batching == kPassDoesNotBatchLODFade && node.lodFadeMode != 0);
        if (alone)
        {
            // Earlier requests go first to keep the drawing order, and DrawPending takes the
            // single path only when exactly one request is queued.
            FlushDrawRequests();
            m_PropertyBlockHash = node.propertyBlockHash;
            m_Pending.push_back(request);
            m_RequestCount = 1;
            DrawPending();
            return;
        }
    }
    // Later requests leave the hash alone, so the whole batch is compared with its first block.
    if (m_RequestCount == 0)
        m_PropertyBlockHash = node.propertyBlockHash;
    m_Pending.push_back(request);
    ++m_RequestCount;
    if (instanced)
        AppendInstancedBuiltins(node, request.subMeshIndex);
}

void DrawBatcher::FlushDrawRequests(int32_t)
{
    if (m_RequestCount != 0)
        DrawPending();
}

// Needs at least one pending request, as it reads the first element. If the callback it picks is
// null, the requests are dropped without a draw.
void DrawBatcher::DrawPending()
{
    const DrawRequest& first = m_Pending[0];
    const DrawBatchNode& node = m_Queue.nodes[first.nodeIndex];
    if (m_RequestCount == 1 && !m_Pass.instancing.IsActive())
    {
        // The batched path below sets no world matrix; its callback gets the queue and the
        // requests instead.
        m_Device.SetWorldMatrixAndType(node.worldMatrix, node.transformType, nullptr);
        if (m_DrawSingle != nullptr)
            m_DrawSingle(m_Queue, first.nodeIndex, m_Pass.programIndex, first.subMeshIndex);
    }
    else if (m_DrawBatched != nullptr)
    {
        // The two counts differ when vectors are interleaved: three requests with only lightmap
        // vectors give 9 elements and 3 requests, a stride of 3. The description points into
        // m_Pending and m_Pass, so it is valid only during the call.
        const DrawBatchDescription batch{ m_DynamicBatching && !m_Pass.multiPass,
                                          !m_Pass.multiPass,
                                          m_DrawExtension,
                                          false,
                                          m_Pass.probeOcclusionPerInstance,
                                          m_Pass.instancing.IsActive() ? &m_Pass.instancing : nullptr,
                                          m_Pending.data(),
                                          uint32_t(m_Pending.size()),
                                          m_RequestCount };
        m_DrawBatched(m_Queue, batch, m_Pass.programIndex);
    }
    m_Pending.clear();
    m_RequestCount = 0;
}
