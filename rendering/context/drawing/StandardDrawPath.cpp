#include "rendering/context/drawing/StandardDrawPath.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/LightingValueWriters.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/context/DrawRenderersRecord.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
    constexpr uint32_t kPerObjectLightmaps = 0x08;
    constexpr uint8_t kNegativeScaleTransform = 1u << 2;
    constexpr uint16_t kNoLightmapBelow = 0xFFFE;

    // What the node draw callback reaches through the batcher's queue.
    struct DrawJobNodes
    {
        const RenderNode* nodes;
        GfxDevice* device;
    };

    void DrawNodeSubMesh(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMesh)
    {
        const DrawJobNodes& job = *static_cast<const DrawJobNodes*>(queue.context);
        const RenderNode& node = job.nodes[nodeIndex];
        if (node.drawCallbacks[2] == &ReleaseMeshRenderNode && node.rendererData != nullptr)
        {
            DrawMeshSubMesh(*job.device, *static_cast<const MeshRenderNodeData*>(node.rendererData), uint32_t(channels), int32_t(subMesh), 0);
        }
        else if (node.drawCallbacks[0] != nullptr)
            node.drawCallbacks[0](node, nullptr);
        else
            LogMessageOnce("DrawRenderers: this renderer has no single-draw path yet; it is not drawn.", kLogScriptingWarning, 0);
    }

    uint32_t LightmapIndices(const RendererRenderData& data)
    {
        return uint32_t(data.lightmapIndex) | uint32_t(data.dynamicLightmapIndex) << 16;
    }

    NodeLightmapST LightmapPlacement(const RendererRenderData& data)
    {
        NodeLightmapST placement;
        placement.hasLightmap = data.lightmapIndex < kNoLightmapBelow || data.dynamicLightmapIndex < kNoLightmapBelow;
        placement.staticallyBatched = data.staticBatchSubMeshCount != 0;
        placement.staticST = data.lightmapST;
        placement.dynamicST = data.dynamicLightmapST;
        return placement;
    }

    uint32_t DrawStateKey(const RenderNode& node, const DrawSortRecord& record)
    {
        const bool negative = (node.renderData.transformType & kNegativeScaleTransform) != 0;
        return uint32_t(negative) << 15 | (uint32_t(record.subShaderIndex) & 0x7FFFu);
    }
}

void FillDrawBatchNodes(const RenderNode* nodes, uint32_t count, DrawBatchNode* out)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes[i];
        DrawBatchNode& view = out[i];
        view = DrawBatchNode();
        // No batched draw of render nodes exists yet: every request is drawn alone.
        view.drawSingle = &DrawNodeSubMesh;
        view.rendererType = uint8_t(node.GetNodeFlags() & 0x3F);
        view.transformType = node.renderData.transformType;
        view.propertyBlock = node.HasPropertySheetArray() ? nullptr : static_cast<const ShaderPropertySheet*>(node.propertySheets);
        view.propertyBlockHash = node.propertyHashWord >> 1;
        view.propertyBlockLayout = node.propertyExtra;
        view.worldMatrix = node.renderData.worldMatrix;
    }
}

void DrawStandardRun(const StandardDrawRun& run, GlobalShaderState& passContext, GfxDevice& device)
{
    DrawJobNodes jobNodes{ run.nodes, &device };
    const DrawBatchNodeQueue queue{ run.batchNodes, run.nodeCount, &jobNodes };
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    const DrawingSettings& drawing = *run.drawing;
    DrawBatcher batcher(builtins, device, queue, (drawing.drawFlags & 1u) != 0, (drawing.drawFlags & 2u) != 0);
    const bool lightmaps = (drawing.perObjectData & kPerObjectLightmaps) != 0;
    LightmapScaleOffsetWriter lightmapST(batcher);
    RenderingLayerWriter renderingLayer(batcher);

    const SharedMaterialData* lastMaterial = nullptr;
    const ShaderPass* lastPass = nullptr;
    uint32_t lastKey = 0, lastLightmaps = 0;
    for (size_t i = 0; i < run.count; ++i)
    {
        const DrawSortRecord& record = run.records[i];
        const RenderNode& node = run.nodes[record.nodeIndex];
        if (lightmaps)
            lightmapST.SetForNode(LightmapPlacement(node.renderData));
        renderingLayer.Set(node.renderData.renderingLayerMask);

        const uint32_t key = DrawStateKey(node, record);
        const uint32_t lightmapIndices = LightmapIndices(node.renderData);
        if (record.material != lastMaterial || record.pass != lastPass || key != lastKey || lightmapIndices != lastLightmaps)
        {
            batcher.FlushDrawRequests();
            SetWorldTransformSign(builtins, (key & (1u << 15)) != 0);
            const DrawPassRequest request{ record.pass, int32_t(record.subShaderIndex), record.passIndex };
            ApplyDrawPass(batcher, passContext, *record.material, record.shader, request, batcher.GetNodeBatchFlags(record.nodeIndex),
                          false, false, nullptr, nullptr);
            lastMaterial = record.material;
            lastPass = record.pass;
            lastKey = key;
            lastLightmaps = lightmapIndices;
        }
        batcher.AddDrawRequest({ record.nodeIndex, record.subMeshIndex, { 0, 0 } });
    }
    batcher.FlushDrawRequests();
    ShaderKeywordSet& keywords = passContext.GetKeywords();
    keywords.Set(kKeywordInstancingOn, false);
    keywords.Set(kKeywordProceduralInstancingOn, false);
}
