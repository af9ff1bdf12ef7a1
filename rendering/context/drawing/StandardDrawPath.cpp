/*
 * Draws runs of sorted records that the SRP batcher does not take, merging neighbours into batches
 * where their state allows. FillDrawBatchNodes first gives each render node the view and callbacks
 * the DrawBatcher works with. DrawStandardRun then walks the records in order: PerObjectWriters
 * sets the node's values, a change of material, pass, state key, lightmaps or property block
 * flushes the queue and applies the pass anew, and the node is queued. Queued draws depend on the
 * values and state in place, so a change has to follow a flush. The keyword set outlives the run,
 * which restores its shadow-mask and light-probe keywords at the end.
 */
#include "rendering/context/drawing/StandardDrawPath.h"

#include <algorithm>
#include <utility>

#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/LightingValueWriters.h"
#include "rendering/camera/drawing/LightmapKeywords.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "graphics/shaders/DynamicPropertySheet.h"
#include "graphics/shaders/FastPropertyName.h"
#include "core/math/Matrix4x4f.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/drawing/ObjectListWriters.h"
#include "rendering/context/srpbatcher/BatchNodeInstances.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/PerDrawProbeValues.h"
#include "rendering/context/srpbatcher/RenderStateBlock.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/SlotBlockTracker.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
    ProfilerMarker s_DrawMarker(kProfilerCategoryRender, "RenderLoop.Draw");

    constexpr uint8_t kNegativeScaleTransform = 1u << 2;
    // Indices below this name a lightmap; 0xFFFE and 0xFFFF both count as having none.
    constexpr uint16_t kNoLightmapBelow = 0xFFFE;

    void DrawNodeSubMesh(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMesh)
    {
        // The context is the RenderNodeDrawTarget that DrawStandardRun puts in its queue. It lives
        // on that function's stack, so the batcher must have flushed before the function returns.
        const RenderNodeDrawTarget& job = *static_cast<const RenderNodeDrawTarget*>(queue.context);
        const RenderNode& node = job.nodes[nodeIndex];
        if (!DrawRenderNodeSubMesh(*job.device, node, uint32_t(channels), int32_t(subMesh), 0))
            LogMessageOnce("DrawRenderers: this renderer has no single-draw path yet; it is not drawn.", kLogScriptingWarning, 0);
    }

    // A batch renderer group batch with instance metadata leaves its per-instance values to
    // shaders that only the SRP batcher feeds.
    bool IsMetadataBatch(const RenderNode& node)
    {
        // The renderer type is tested first, so the instance data is read only from nodes of a
        // batch renderer group; `instances` is looked at only after a successful read.
        BatchNodeInstances instances;
        return RendererFlags::kType.Get(node.renderData.flags) == kRendererBatchRendererGroup && ReadBatchNodeInstances(node, instances) &&
               instances.hasInstanceMetadata;
    }

    uint32_t LightmapIndices(const RendererRenderData& data)
    {
        // Both indices in one value, so a single compare finds a change in either. Static index 3
        // with dynamic index 0xFFFF gives 0xFFFF0003.
        return uint32_t(data.lightmapIndex) | uint32_t(data.dynamicLightmapIndex) << 16;
    }

    NodeLightmapST LightmapPlacement(const RendererRenderData& data)
    {
        NodeLightmapST placement;
        // One valid index of the two is enough. Both scale-offsets are passed on regardless.
        placement.hasLightmap = data.lightmapIndex < kNoLightmapBelow || data.dynamicLightmapIndex < kNoLightmapBelow;
        placement.staticallyBatched = data.staticBatchSubMeshCount != 0;
        placement.staticST = data.lightmapST;
        placement.dynamicST = data.dynamicLightmapST;
        return placement;
    }

    uint32_t DrawStateKey(const RenderNode& node, const DrawSortRecord& record)
    {
        const bool negative = (node.renderData.transformType & kNegativeScaleTransform) != 0;
        // Bit 15 holds the mirrored flag and the low 15 bits the subshader index: subshader 2
        // gives 0x0002, or 0x8002 on a mirrored node. DrawStandardRun reads bit 15 back to set the
        // transform sign, so the two places must agree.
        return uint32_t(negative) << 15 | (uint32_t(record.subShaderIndex) & 0x7FFFu);
    }

    // "zeroza_MotionVectorsParams".
    constexpr int32_t kMotionVectorsParamsVector = 119;

    struct MotionMatrixNames
    {
        FastPropertyName previous{ "zeroza_MatrixPreviousM" };
        FastPropertyName previousInverse{ "zeroza_MatrixPreviousMI" };
    };

    // A node's previous world matrix, its inverse and its motion parameters,
    // into the device values and the per-draw sheet.
    void WriteMotionValues(DrawBatcher& batcher, const RenderNode& node, uint32_t motionFrame)
    {
        DynamicPropertySheet& sheet = batcher.GetPerInstanceSheet();
        // Queued draws still depend on the values in the sheet, so they go out before it is
        // overwritten. With an empty sheet there is nothing to protect and the batch stays open.
        if (sheet.GetPropertyCount() != 0 || sheet.HasDynamicEntries())
            batcher.FlushDrawRequests();
        const RendererRenderData& data = node.renderData;
        // The stored previous matrix counts only if the transform was updated in this very frame.
        // A node stamped 41 when the motion frame is 42 has not moved since, so its current matrix
        // serves as the previous one and it shows no motion of its own.
        const Matrix4x4f& previous = data.transformFrame == motionFrame ? data.previousWorldMatrix : data.worldMatrix;
        Matrix4x4f inverse;
        // A matrix that cannot be inverted, such as one with zero scale, gets the identity so that
        // shaders never read an unset inverse.
        if (!InvertMatrixAffine(previous, inverse))
            inverse.SetIdentity();
        const uint32_t mode = RendererFlags::kMotionVectors.Get(data.flags);
        // x follows node flag bit 9, y is 0 only for mode 2, and w is 0 only for mode 0. With bit
        // 9 clear, mode 2 gives (0, 0, -0.001, 1) and mode 0 gives (0, 1, -0.001, 0).
        const Vector4f params((node.GetNodeFlags() & (1u << 9)) ? 1.0f : 0.0f, mode == 2 ? 0.0f : 1.0f, -0.001f, mode != 0 ? 1.0f : 0.0f);
        static const MotionMatrixNames names;
        BuiltinShaderParamValues& builtins = batcher.GetBuiltins();
        // The device's copy is written only for a name that is a built-in matrix with an entry
        // there; the sheet below receives both matrices in either case.
        const std::pair<FastPropertyName, const Matrix4x4f*> written[] = { { names.previous, &previous }, { names.previousInverse, &inverse } };
        for (const auto& [name, value] : written)
        {
            if (Matrix4x4f* entry = name.IsBuiltinMatrix() ? FindBuiltinMatrixEntry(builtins, uint32_t(name.BuiltinIndex())) : nullptr)
                *entry = *value;
        }
        builtins.paramsDirty = true;
        sheet.SetMatrix(names.previous, previous, 0);
        sheet.SetMatrix(names.previousInverse, inverse, 0);
        WriteBatchedVector(batcher, kMotionVectorsParamsVector, params);
    }

    // The writers the drawing settings' per-object data selects, for one run.
    class PerObjectWriters
    {
    public:
        PerObjectWriters(DrawBatcher& batcher, ShaderKeywordSet& keywords, const StandardDrawRun& run)
            : m_Bits(run.draw->drawing.perObjectData), m_Run(run), m_Batcher(batcher), m_LightmapST(batcher), m_SH(batcher, keywords), m_LODFade(batcher),
              m_RenderingLayer(batcher), m_LightData(batcher, (m_Bits & kPerObjectLightIndices) != 0), m_ProbeData(batcher, run.lightEntryCount),
              m_ProbeOcclusion(batcher)
        {
        }

        // May flush the batcher through the writers it calls, so it must run before the node's own
        // draw request is added. The bits choose among most writers, while LOD fade and rendering
        // layer are set for each node.
        void Write(uint32_t nodeIndex, uint32_t subMesh)
        {
            const RenderNode& node = m_Run.nodes[nodeIndex];
            // Both conditions are needed: the settings can ask for light data while the run
            // carries no ranges, and then the values already in place are left alone.
            if (m_Run.lights != nullptr && (m_Bits & (kPerObjectLightData | kPerObjectLightIndices)))
                m_LightData.SetForNode(m_Run.lights[nodeIndex]);
            // No reflection-probe manager reaches the draws yet: only the probe data writer runs.
            if (m_Run.probes != nullptr && (m_Bits & kPerObjectReflectionProbeData))
                m_ProbeData.SetForNode(m_Run.probes[nodeIndex]);
            if (m_Bits & kPerObjectLightmaps)
                m_LightmapST.SetForNode(LightmapPlacement(node.renderData));
            if (m_Bits & kPerObjectLightProbe)
            {
                // "LIGHTPROBE_SH" stays off, as the batcher's draws have no per-node keywords.
                Vector4f sh[kSHVectorCount];
                if (SelectPerDrawSH(node, m_Run.ambientSH, sh))
                    m_SH.Update(sh, true);
            }
            // Taken per submesh, not only per node, because the property sheet of the submesh's
            // slot takes part in the choice.
            if (m_Bits & kPerObjectOcclusionProbe)
                m_ProbeOcclusion.Set(SelectPerDrawProbeOcclusion(node, GetSubMeshPropertySheet(node, int32_t(subMesh))));
            if (m_Bits & kPerObjectMotionVectors)
                WriteMotionValues(m_Batcher, node, m_Run.motionFrame);
            // No renderer carries a LOD fade value yet: every node draws unfaded.
            m_LODFade.Set(0, 0);
            m_RenderingLayer.Set(node.renderData.renderingLayerMask);
        }

    private:
        // Has to stay declared ahead of m_LightData, whose initialiser reads it: members are
        // initialised in declaration order, not in the order of the constructor's list.
        uint32_t m_Bits;
        // A reference, so the run must outlive the writers; in DrawStandardRun it is the caller's
        // argument.
        const StandardDrawRun& m_Run;
        DrawBatcher& m_Batcher;
        LightmapScaleOffsetWriter m_LightmapST;
        SHWriter m_SH;
        LODFadeWriter m_LODFade;
        RenderingLayerWriter m_RenderingLayer;
        ObjectLightDataWriter m_LightData;
        ObjectProbeDataWriter m_ProbeData;
        ProbeOcclusionWriter m_ProbeOcclusion;
    };
}

void FillDrawBatchNodes(const RenderNode* nodes, uint32_t count, DrawBatchNode* out)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes[i];
        DrawBatchNode& view = out[i];
        // Resets the view before filling it, so fields that FillDrawBatchNode leaves alone hold
        // defaults instead of an earlier node's values. This assigns to an existing object: `out`
        // must already hold `count` constructed elements.
        view = DrawBatchNode();
        FillDrawBatchNode(node, view);
        view.drawSingle = &DrawNodeSubMesh;
        view.drawBatched = &DrawRenderNodeBatch;
    }
}

void DrawStandardRun(const StandardDrawRun& run, GlobalShaderState& passContext, GfxDevice& device)
{
    CameraRenderMarkerScope marker(s_DrawMarker);
    RenderNodeDrawTarget jobNodes{ run.nodes, &device };
    const DrawBatchNodeQueue queue{ run.batchNodes, run.nodeCount, &jobNodes };
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    const DrawingSettings& drawing = run.draw->drawing;
    DrawBatcher batcher(builtins, device, queue, (drawing.drawFlags & 1u) != 0, (drawing.drawFlags & 2u) != 0);
    ShaderKeywordSet& keywords = passContext.GetKeywords();
    // Before the writers: the light-probe one switches its keyword off as it starts.
    const bool pipelineLightProbe = keywords.IsEnabled(kKeywordLightprobeSH);
    PerObjectWriters writers(batcher, keywords, run);
    const RenderStateBlockObjects states(run.draw, device);
    const bool lightmaps = (drawing.perObjectData & kPerObjectLightmaps) != 0;
    const bool shadowMasks = (drawing.perObjectData & kPerObjectShadowMask) != 0;
    // Stands in when the run has no lightmaps, so the keyword and texture setup below can take a
    // reference without a null test.
    const LightmapSnapshot noLightmaps;
    const LightmapSnapshot& lightmapData = run.lightmaps != nullptr ? *run.lightmaps : noLightmaps;
    // The shadow-mask and light-probe keywords are set for this run's draws only; batched draws after it keep the pipeline's.
    const bool pipelineShadowMask = keywords.IsEnabled(kKeywordShadowsShadowmask);

    // The null start makes the first drawn record differ, since its material is dereferenced when
    // the pass is applied. The zeros in lastKey and lastLightmaps therefore never pass for a real
    // previous state.
    const SharedMaterialData* lastMaterial = nullptr;
    const ShaderPass* lastPass = nullptr;
    uint32_t lastKey = 0, lastLightmaps = 0;
    SlotBlockTracker blocks;
    for (size_t i = 0; i < run.count; ++i)
    {
        const DrawSortRecord& record = run.records[i];
        const RenderNode& node = run.nodes[record.nodeIndex];
        // Tested before the writers run and without touching the last-state variables, so a
        // skipped node neither changes values nor breaks the batch around it.
        if (drawing.useSRPBatcher == 0 && IsMetadataBatch(node))
        {
            LogMessageOnce("Trying to render a batch from the Mireval V2 with SRP Batcher OFF. This is not supported.\nPlease turn SRP Batcher ON to use "
                           "the Mireval V2.",
                           kLogError, 0);
            continue;
        }
        // Comes before the request is queued: a writer that finds a new value flushes the earlier
        // draws with the old one. Queued first, this node would be drawn with its predecessor's
        // values.
        writers.Write(record.nodeIndex, record.subMeshIndex);

        const uint32_t key = DrawStateKey(node, record);
        const uint32_t lightmapIndices = LightmapIndices(node.renderData);
        // An instanced batch takes another block it carries per instance unless one was set for it; any other block gets a batch of its own.
        const bool slotBlockChanged = blocks.Changes(node, record.subMeshIndex) &&
                                      !batcher.TakesChangedBlock(GetSubMeshPropertySheet(node, int32_t(record.subMeshIndex)));
        // A single difference ends the batch. Two neighbours sharing material and pass, one of
        // them mirrored, have keys 0x0000 and 0x8000 and are drawn separately. The block tracker
        // is asked before this chain, not inside it, so short-circuiting cannot hide a record from
        // it.
        if (record.material != lastMaterial || record.pass != lastPass || key != lastKey || lightmapIndices != lastLightmaps ||
            batcher.PropertyBlockCompatibility(record.nodeIndex) != 0 || slotBlockChanged)
        {
            // Must be the first step: what follows changes keywords, built-in values and the pass,
            // which the queued draws still need as they were.
            batcher.FlushDrawRequests();
            SetLODCrossFadeKeyword(keywords, false);
            SetWorldTransformSign(builtins, (key & (1u << 15)) != 0);
            const ObjectLightmapIndices indices{ node.renderData.lightmapIndex, node.renderData.dynamicLightmapIndex };
            // The keywords are settled before ApplyDrawPass, which takes the shader variant from
            // the same passContext; set later, they would miss this batch.
            if (lightmaps)
                SetupLightmapKeywords(builtins, lightmapData, indices, keywords, false);
            if (shadowMasks)
                SetupShadowMaskTexture(builtins, true, lightmapData, indices, keywords, true);
            const DrawPassRequest request{ record.pass, int32_t(record.subShaderIndex), record.passIndex };
            ApplyDrawPass(batcher, passContext, *record.material, record.shader, request, batcher.GetNodeBatchFlags(record.nodeIndex),
                          false, false, nullptr, states.Select(record));
            // Recorded only after the pass is applied. Records that join the batch match these
            // values already, so they need no update.
            lastMaterial = record.material;
            lastPass = record.pass;
            lastKey = key;
            lastLightmaps = lightmapIndices;
        }
        batcher.AddDrawRequest({ record.nodeIndex, record.subMeshIndex, { 0, 0 } });
    }
    // No later record will flush the last batch. It has to go out here, before the keywords are
    // changed back and while the batcher and jobNodes still exist.
    batcher.FlushDrawRequests();
    // Applying a pass for an instanced batch can leave these on, and the job goes on using
    // passContext for the runs that follow.
    keywords.Set(kKeywordInstancingOn, false);
    keywords.Set(kKeywordProceduralInstancingOn, false);
    // Restored only when this run could have changed it, whereas the light-probe keyword is always
    // put back because constructing the writers switches it off.
    if (shadowMasks)
        keywords.Set(kKeywordShadowsShadowmask, pipelineShadowMask);
    keywords.Set(kKeywordLightprobeSH, pipelineLightProbe);
}
