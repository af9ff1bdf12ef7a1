/*
 * Fills one batcher record per scene node, in scene order, and supplies the callback that draws a
 * node on its own, so an index into the queue's nodes also picks the render node in the target
 * behind the queue's context.
 */
#include "rendering/camera/loops/forward/ForwardDrawNodes.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
    void DrawSingle(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMeshIndex)
    {
        const RenderNodeDrawTarget& target = *static_cast<const RenderNodeDrawTarget*>(queue.context);
        const RenderNode& node = target.nodes[nodeIndex];
        // The matrix comes from the batcher's record, not from the render node, and has to be on
        // the device before the sub-mesh draw below uses it.
        target.device->SetWorldMatrix(queue.nodes[nodeIndex].worldMatrix);
        if (!DrawRenderNodeSubMesh(*target.device, node, uint32_t(channels), int32_t(subMeshIndex), 0))
            LogMessageOnce("Forward render loop: a renderer without a draw of its own is not drawn.", kLogScriptingWarning, 0);
    }
}

void BuildForwardDrawNodes(const RenderLoopScene& scene, dynamic_array<DrawBatchNode>& nodes)
{
    nodes.clear();
    nodes.reserve(size_t(scene.nodeCount));
    for (int32_t i = 0; i < scene.nodeCount; ++i)
    {
        DrawBatchNode node;
        FillDrawBatchNode(scene.nodes[i], node);
        node.drawSingle = &DrawSingle;
        node.drawBatched = &DrawRenderNodeBatch;
        nodes.push_back(node);
    }
}
