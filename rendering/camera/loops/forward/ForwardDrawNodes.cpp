#include "rendering/camera/loops/forward/ForwardDrawNodes.h"

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/loops/RenderLoopContext.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
    void DrawNode(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMeshIndex, uint32_t instances)
    {
        const ForwardDrawTarget& target = *static_cast<const ForwardDrawTarget*>(queue.context);
        const RenderNode& node = target.scene->nodes[nodeIndex];
        // Batched requests come here one by one, so each sets its own matrix.
        target.device->SetWorldMatrix(queue.nodes[nodeIndex].worldMatrix);
        if (!DrawRenderNodeSubMesh(*target.device, node, uint32_t(channels), int32_t(subMeshIndex), instances))
            LogMessageOnce("Forward render loop: a renderer without a draw of its own is not drawn.", kLogScriptingWarning, 0);
    }

    void DrawSingle(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMeshIndex)
    {
        DrawNode(queue, nodeIndex, channels, subMeshIndex, 0);
    }

    // Requests that reach here one after the other draw one by one with their own matrices.
    void DrawBatched(const DrawBatchNodeQueue& queue, const DrawBatchDescription& batch, int32_t channels)
    {
        for (uint32_t i = 0; i < batch.elementCount; ++i)
        {
            const DrawRequest& request = batch.requests[i];
            if (request.nodeIndex >= queue.nodeCount)
                continue;
            DrawNode(queue, request.nodeIndex, channels, request.subMeshIndex, 0);
        }
    }
}

void BuildForwardDrawNodes(const RenderLoopScene& scene, dynamic_array<DrawBatchNode>& nodes)
{
    nodes.clear();
    nodes.reserve(size_t(scene.nodeCount));
    for (int32_t i = 0; i < scene.nodeCount; ++i)
    {
        const RenderNode& source = scene.nodes[i];
        DrawBatchNode node;
        node.drawSingle = &DrawSingle;
        node.drawBatched = &DrawBatched;
        node.transformType = source.renderData.transformType;
        node.worldMatrix = source.renderData.worldMatrix;
        nodes.push_back(node);
    }
}
