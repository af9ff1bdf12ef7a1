#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"

#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // Byte 3 of the registry flags: bit 5 keeps the node out of default collection.
    constexpr uint32_t kExcludedFromCollection = 0x20u << 24;
    // A render node's flags word holds 24 bits.
    constexpr uint32_t kNodeFlagBits = 0xFFFFFFu;

    RenderNodeTypeCallbacks s_Types[kRenderNodeTypeSlots];

    // Renderer components and one-frame renderers alike; none for a node a
    // rendering callback removed, whose renderer may be gone already.
    BaseRenderer* RendererAt(const RenderNodeRun& run, int32_t position)
    {
        const SceneNode& node = run.nodes[run.items[position]];
        return IsRemovalPending(node) ? nullptr : dynamic_cast<BaseRenderer*>(node.renderer);
    }

    int32_t TypeOf(const BaseRenderer* renderer)
    {
        return renderer != nullptr ? renderer->GetRendererType() : kRendererUnknown;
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
    return TypeOf(RendererAt(run, position));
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

namespace
{
    // The node of the run's current item; the count of nodes written so far.
    uint32_t PrepareRenderNode(RenderNodeRun& run, BaseRenderer* renderer, uint32_t nodeCount)
    {
        if (renderer == nullptr)
            return nodeCount;
        dynamic_array<RenderNode>& nodes = run.queue->GetNodes();
        RenderNodeRequest request;
        // The loops and the context's draws read the renderer's type, shadow, motion and probe bits from the node's flags word.
        request.nodeFlags = renderer->GetFlags() & kNodeFlagBits;
        request.nodeIndex = nodeCount;
        request.pageBuffer = run.pages;
        request.lightingContext = run.lightingContext;
        const uint32_t refusedBefore = run.pages->refusedPages;
        const int32_t written = renderer->FillRenderNode(nodes.data(), request);
        if (written < 0)
            return nodeCount;
        if (run.pages->refusedPages != refusedBefore)
        {
            DiscardUnfinishedRenderNode(*run.queue, nodes[static_cast<size_t>(written)]);
            return nodeCount;
        }
        return static_cast<uint32_t>(written) + 1;
    }
}

uint32_t DefaultPrepareRenderNodeRun(RenderNodeRun& run, uint32_t nodeCount)
{
    // One cast per item: the next item's renderer also tells whether the run goes on.
    BaseRenderer* renderer = RendererAt(run, run.position);
    const int32_t type = TypeOf(renderer);
    for (;;)
    {
        nodeCount = PrepareRenderNode(run, renderer, nodeCount);
        if (++run.position >= run.end)
            return nodeCount;
        renderer = RendererAt(run, run.position);
        if (TypeOf(renderer) != type)
            return nodeCount;
    }
}
