#include "rendering/camera/culling/RenderNodePreparation.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // The culling extension's list is drawn by the extension itself.
    constexpr int32_t kExtensionList = 4;

    // The LOD cross-fade word of a node; 0 outside a LOD group or without a choice for it.
    uint32_t LODFadeOf(const CullResults& results, const SceneNode& node)
    {
        const uint32_t group = NodeLODGroup(node);
        const uint8_t mask = NodeLODMask(node);
        const uint16_t set = NodeLODDataSet(node);
        if (group == 0 || mask == 0 || set >= results.lodDataSetCount)
            return 0;
        const LODDataSetVisibility& levels = results.lodDataSets[set];
        const float* fades = results.lodFadeValues[set];
        if (group >= levels.groupCount || fades == nullptr)
            return 0;
        return PackLODFade(mask, levels.groupVisibleLevels[group], fades[group]);
    }
}

bool PrepareRenderNodes(const CullResults& results, uint32_t flags, RenderNodeQueue& queue)
{
    size_t total = 0;
    for (int32_t list = 0; list < results.listCount; ++list)
        if (list != kExtensionList)
            total += results.visible[list].size();
    const uint32_t start = queue.GetNodeCount();
    if (total == 0)
        return false;
    if ((flags & kPrepareProjectorNodes) != 0)
        LogMessageOnce("Render-node preparation has no projectors; no projector node is added", kLogMessage, 0);

    dynamic_array<RenderNode>& nodes = queue.GetNodes();
    nodes.resize_initialized(start + total, RenderNode());
    ScratchPageBuffer pages;
    pages.pool = &queue.GetPages();
    uint32_t count = start;
    for (int32_t list = 0; list < results.listCount; ++list)
    {
        const SceneNode* sceneNodes = results.sources[list].nodes;
        if (list == kExtensionList || sceneNodes == nullptr)
            continue;
        for (int32_t index : results.visible[list])
        {
            const SceneNode& sceneNode = sceneNodes[index];
            Renderer* renderer = dynamic_cast<Renderer*>(sceneNode.renderer);
            if (renderer == nullptr)
                continue;
            RenderNodeRequest request;
            request.nodeFlags = LODFadeOf(results, sceneNode);
            request.nodeIndex = count;
            request.pageBuffer = &pages;
            const uint32_t refusedBefore = pages.refusedPages;
            const int32_t written = renderer->FillRenderNode(nodes.data(), request);
            if (written < 0)
                continue;
            if (pages.refusedPages != refusedBefore)
            {
                DiscardUnfinishedRenderNode(queue, nodes[static_cast<size_t>(written)]);
                continue;
            }
            count = static_cast<uint32_t>(written) + 1;
        }
    }
    nodes.resize_initialized(count, RenderNode());
    queue.SetNodeCount(count);
    return count != start;
}
