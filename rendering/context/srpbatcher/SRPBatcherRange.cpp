/*
 * Splits a sorted range of draws into runs that the SRP batcher can take and runs for the standard
 * drawer, and feeds the former to the batcher. DrawSortedRange cuts the range by a bit in each
 * record. DrawSRPBatcherRun then walks a batcher run, queues its draws in an SRPBatcherState, and
 * flushes and applies a pass whenever the shader state changes. The order is fixed: flush, set
 * keywords, apply the pass, queue. The compatibility checks at the end decide whether a node's
 * draws suit the batcher.
 */
#include "rendering/context/srpbatcher/SRPBatcherRange.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/RenderStateBlock.h"
#include "rendering/context/srpbatcher/SRPBatcherState.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
ProfilerMarker s_DrawSRPBatcherMarker(kProfilerCategoryRender, "RenderLoop.DrawSRPBatcher");

// What must stay equal for consecutive draws to share one pass application.
struct DrawKey
{
    const Shader* shader = nullptr;
    const ShaderPass* pass = nullptr;
    int32_t subShaderIndex = -1;
    // Points into the material, so the materials of a run must stay alive until its end.
    const LocalKeywordState* keywords = nullptr;
    uint32_t stateHash = 0;
    // 0, 1 or 2 as InstancingModeOf returns them; the default of -1 equals none of these.
    int32_t instancingMode = -1;
    bool crossFading = false;

    // The material itself is not compared, so draws of different materials can share one pass
    // application when shader, pass, state and keywords agree. The null test covers a key that was
    // never filled. Keyword contents are compared last, and only when the pointers differ.
    bool Matches(const DrawKey& other) const
    {
        return shader == other.shader && pass == other.pass && subShaderIndex == other.subShaderIndex && stateHash == other.stateHash &&
               instancingMode == other.instancingMode && crossFading == other.crossFading && other.keywords != nullptr &&
               (keywords == other.keywords || *keywords == *other.keywords);
    }
};

// Batch nodes with instance metadata read their instances through "DOTS_INSTANCING_ON", the others through "INSTANCING_ON".
int32_t InstancingModeOf(const RenderNode& node)
{
    switch (RendererFlags::kType.Get(node.renderData.flags))
    {
        case kRendererIntermediateInstancedBatched:
            return 1;
        case kRendererBatchRendererGroup:
        {
            BatchNodeInstances instances;
            // A node whose instances cannot be read gets mode 1 as well; its draw is dropped
            // later, when the flush resolves it.
            return ReadBatchNodeInstances(node, instances) && instances.hasInstanceMetadata ? 2 : 1;
        }
        default:
            return 0;
    }
}

}  // namespace

// Draws one run of compatible records in order. Consecutive records with an equal key, unchanged
// keywords and a clean material gather in the state's queue and go out as one batch.
void DrawSRPBatcherRun(SRPBatcherState& state, const SRPBatcherRange& range, const DrawSortRecord* records, size_t count,
                       GlobalShaderState& passContext, GfxDevice& device)
{
    CameraRenderMarkerScope marker(s_DrawSRPBatcherMarker);
    ShaderKeywordSet& keywords = passContext.GetKeywords();
    // Starts from a known state, since the keyword is changed below only when a record's fading
    // differs from it.
    keywords.Set(kKeywordLODFadeCrossfade, false);
    ShaderKeywordSet keywordSnapshot = keywords;
    bool haveSnapshot = false;
    DrawKey previous;
    const SharedMaterialData* previousMaterial = nullptr;
    const RenderStateBlockObjects states(range.draw, device);
    const bool lightmaps = range.draw != nullptr && (range.draw->drawing.perObjectData & kPerObjectLightmaps) != 0;
    // A named local, because lightmapData refers to it through the whole run when the range has no
    // lightmaps.
    const LightmapSnapshot noLightmaps;
    const LightmapSnapshot& lightmapData = range.lightmaps != nullptr ? *range.lightmaps : noLightmaps;

    for (size_t i = 0; i < count; ++i)
    {
        const DrawSortRecord& record = records[i];
        // A skipped record leaves the previous key alone, so the draws on either side of it can
        // still share a pass.
        if (record.nodeIndex >= range.nodeCount || record.material == nullptr || record.pass == nullptr)
            continue;
        const RenderNode& node = range.nodes[record.nodeIndex];
        // Keywords only: each batched draw binds its own lightmaps.
        if (lightmaps)
            SetupLightmapKeywords(device.GetTransformState().builtins, lightmapData,
                                  {node.renderData.lightmapIndex, node.renderData.dynamicLightmapIndex}, keywords, true);
        DrawKey key;
        key.shader = record.shader;
        key.pass = record.pass;
        key.subShaderIndex = record.subShaderIndex;
        key.keywords = &record.material->keywordState;
        key.stateHash = record.material->stateHash;
        key.instancingMode = InstancingModeOf(node);
        key.crossFading = range.lodFades != nullptr && range.lodFades[record.nodeIndex].IsCrossFading();
        const bool passDirty = record.material->HasFlag(SharedMaterialData::kPassStateDirty);
        // A material without its own buffer (its upload failed) draws with the values its pass
        // application binds; after another material's draw the device would hold that one's buffer.
        const bool needsOwnValues = record.material->constantBuffer == nullptr && record.material != previousMaterial;
        // The keyword test catches what SetupLightmapKeywords changed for this node, which the key
        // does not hold. Three records with equal keys, own buffers and steady keywords cause one
        // application, for the first.
        if (!haveSnapshot || !key.Matches(previous) || !(keywords == keywordSnapshot) || passDirty || needsOwnValues)
        {
            // The queued draws belong to the pass in place, so they must go out before ApplyPass
            // replaces it.
            state.Flush();
            if (key.crossFading != keywords.IsEnabled(kKeywordLODFadeCrossfade))
                keywords.Set(kKeywordLODFadeCrossfade, key.crossFading);
            const SRPBatcherPassRequest request = {record.material, record.shader, record.pass, record.subShaderIndex, record.passIndex,
                                                   key.instancingMode, states.Select(record)};
            state.ApplyPass(request);
            // Taken after the application, so that keywords changed along with it do not count as
            // a change at the next record.
            keywordSnapshot = keywords;
            haveSnapshot = true;
        }
        // Draws of a pass that cannot be batched are not queued here.
        if (state.IsPassBatchable())
            state.Queue({record.nodeIndex, record.subMeshIndex, record.material});
        previous = key;
        previousMaterial = record.material;
    }
    // Sends the last batch, which no later change of state would trigger.
    state.Flush();
    // Leaves the instancing keywords off, so that what is drawn next with this context does not
    // inherit them.
    keywords.Set(kKeywordInstancingOn, false);
    keywords.Set(kKeywordDOTSInstancingOn, false);
}

// Keeps the sorted order across both paths: runs are drawn one after the other and never gathered
// by kind.
void DrawSortedRange(const SRPBatcherRange& range, GlobalShaderState& passContext, GfxDevice& device, StandardRunDrawer standard,
                     void* standardContext)
{
    const DrawingSettings* drawing = range.draw != nullptr ? &range.draw->drawing : nullptr;
    // Per-object reflection probe data rules the batcher out, and the whole range then takes the
    // standard path.
    const bool batcherOn = drawing != nullptr && drawing->useSRPBatcher != 0 && (drawing->perObjectData & kPerObjectReflectionProbeData) == 0;
    if (!batcherOn)
    {
        if (range.count != 0)
            standard(range, range.records, range.count, standardContext);
        return;
    }
    for (size_t begin = 0; begin < range.count;)
    {
        // The lowest bit of the slot word marks a compatible draw. Bits 1, 1, 0, 1 give the runs
        // [0, 2), [2, 3) and [3, 4).
        const bool compatible = (range.records[begin].slotWord & 1u) != 0;
        size_t end = begin + 1;
        while (end < range.count && ((range.records[end].slotWord & 1u) != 0) == compatible)
            ++end;
        if (compatible)
        {
            // A new state for each run: the standard drawer may have run in between, so no applied
            // pass is carried over.
            SRPBatcherState state(range, device, passContext, end - begin);
            DrawSRPBatcherRun(state, range, range.records + begin, end - begin, passContext, device);
        }
        else
        {
            standard(range, range.records + begin, end - begin, standardContext);
        }
        begin = end;
    }
}

bool IsNodeSRPBatcherCompatible(const RenderNode& node, const Shader* shader, const SubShader* subShader, int32_t subMeshIndex)
{
    const uint32_t type = RendererFlags::kType.Get(node.renderData.flags);
    BatchNodeInstances instances;
    const bool batchNode = type == kRendererBatchRendererGroup;
    if (batchNode && !ReadBatchNodeInstances(node, instances))
        return false;
    // A missing sub-shader or a batching code other than 0 rules the batcher out. Only batches
    // with instance metadata log an error for it; other nodes are turned away silently.
    if (subShader == nullptr || subShader->batchingCode != 0)
    {
        if (batchNode && instances.hasInstanceMetadata)
            LogMessageOnce(FormatToString("A Mireval V2 batch is using a pass from the shader \"%s\", which is not SRP batcher compatible. Only "
                                          "SRP batcher compatible passes are supported with the Mireval.",
                                          shader != nullptr ? shader->GetName() : "")
                               .c_str(),
                           kLogError, 0);
        return false;
    }
    // Batches with instance metadata always; the others as any renderer with
    // their property block and probe usage checked.
    if (batchNode && instances.hasInstanceMetadata)
        return true;
    // The block the standard path would apply: per-material blocks count from the node's first sub-mesh.
    if (GetSubMeshPropertySheet(node, subMeshIndex) != nullptr)
        return false;
    if (RendererFlags::kLightProbeUsage.Get(node.renderData.flags) == 4)
        return false;
    switch (type)
    {
        case kRendererSkinnedMesh:
            return true;
        case kRendererBatchRendererGroup:
        case kRendererIntermediateInstancedBatched:
            // The per-draw instancing buffer and a per-instance buffer of the
            // shader's own, without instancing metadata: the batcher fills only the first.
            return shader == nullptr || shader->GetBatchingData().batchingFlags.load(std::memory_order_relaxed) !=
                                            (kBatchingFlagInstancedPerDraw | kBatchingFlagOtherInstancedBuffer);
        case kRendererMesh:
        case kRendererIntermediate:
            // The same callback test by which the flush recognises mesh data: a node that failed
            // it would resolve to no mesh and not be drawn.
            return node.drawCallbacks[0] == nullptr && node.drawCallbacks[2] == &ReleaseMeshRenderNode;
        default:
            return false;
    }
}

bool IsNodeSRPBatcherCompatible(const RenderNode& node, Shader& shader, int32_t subShaderIndex, int32_t subMeshIndex)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    // The sign is tested before the cast, which would turn -1 into a huge index. A missing runtime
    // shader or sub-shader is passed on as null and so counts as incompatible.
    const bool exists = runtime != nullptr && subShaderIndex >= 0 && size_t(subShaderIndex) < runtime->subShaders.size();
    return IsNodeSRPBatcherCompatible(node, &shader, exists ? runtime->subShaders[size_t(subShaderIndex)] : nullptr, subMeshIndex);
}
