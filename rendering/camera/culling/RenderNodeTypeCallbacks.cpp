#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // Byte 3 of the registry flags: bit 5 keeps the node out of default collection.
    constexpr uint32_t kExcludedFromCollection = 0x20u << 24;

    RenderNodeTypeCallbacks s_Types[kRenderNodeTypeSlots];

    // Renderer components and one-frame renderers alike.
    BaseRenderer* RendererAt(const RenderNodeRun& run, int32_t position)
    {
        return dynamic_cast<BaseRenderer*>(run.nodes[run.items[position]].renderer);
    }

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

int32_t RegisterRenderNodeTypeCallbacks(int32_t type, RenderNodePrepareFunction prepare, RenderNodeCollectFunction collect,
                                        RenderNodeSetupFunction setup, RenderNodeCleanupFunction cleanup, void* spare)
{
    if (type < 0 || type >= kRenderNodeTypeSlots)
        return -1;
    s_Types[type] = RenderNodeTypeCallbacks{ setup, cleanup, prepare, collect, spare };
    return type;
}

RenderNodeTypeCallbacks& GetRenderNodeTypeCallbacks(int32_t type)
{
    return s_Types[type];
}

int32_t RenderNodeRunType(const RenderNodeRun& run, int32_t position)
{
    const BaseRenderer* renderer = RendererAt(run, position);
    return renderer != nullptr ? renderer->GetRendererType() : kRendererUnknown;
}

void AppendRenderNodeEntry(RenderNodeRun& run)
{
    run.entries->push_back(static_cast<uint64_t>(run.position) << 32 | static_cast<uint32_t>(run.list));
}

void DefaultCollectRenderNodeRun(RenderNodeRun& run)
{
    const int32_t type = RenderNodeRunType(run, run.position);
    do
    {
        if ((run.nodes[run.items[run.position]].flags & kExcludedFromCollection) == 0)
            AppendRenderNodeEntry(run);
        ++run.position;
    } while (run.position < run.end && RenderNodeRunType(run, run.position) == type);
}

uint32_t DefaultPrepareRenderNodeRun(RenderNodeRun& run, uint32_t nodeCount)
{
    dynamic_array<RenderNode>& nodes = run.queue->GetNodes();
    const int32_t type = RenderNodeRunType(run, run.position);
    do
    {
        BaseRenderer* renderer = RendererAt(run, run.position);
        const SceneNode& sceneNode = run.nodes[run.items[run.position]];
        ++run.position;
        if (renderer == nullptr)
            continue;
        RenderNodeRequest request;
        request.nodeFlags = LODFadeOf(*run.results, sceneNode);
        request.nodeIndex = nodeCount;
        request.pageBuffer = run.pages;
        request.lightingContext = run.lightingContext;
        const uint32_t refusedBefore = run.pages->refusedPages;
        const int32_t written = renderer->FillRenderNode(nodes.data(), request);
        if (written < 0)
            continue;
        if (run.pages->refusedPages != refusedBefore)
            DiscardUnfinishedRenderNode(*run.queue, nodes[static_cast<size_t>(written)]);
        else
            nodeCount = static_cast<uint32_t>(written) + 1;
    } while (run.position < run.end && RenderNodeRunType(run, run.position) == type);
    return nodeCount;
}
