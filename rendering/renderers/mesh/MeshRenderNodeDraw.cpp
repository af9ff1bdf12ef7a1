/*
 * Turns the mesh data captured in a render node into device draw calls. DrawRenderNodeSubMesh
 * picks the path: the renderer's own draw callback, or the captured mesh, whose sub-mesh index is
 * first limited to its static batch. Single draws and static batch runs both fetch the combined
 * streams, unpack them into the device's arrays and issue the draw from there. The node's data
 * must stay unreleased until then, as no references are taken here.
 */
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/MeshBatching.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshBatchDraw.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

int32_t GetDrawVertexStreams(const DrawBuffers& buffers, VertexStreamSource* streams, uint32_t* strides)
{
    for (uint32_t i = 0; i < buffers.vertexStreamCount; ++i)
    {
        streams[i].buffer = buffers.vertexBuffers[i];
        // An empty slot keeps its place with stride 0, so the streams after it keep their indices.
        strides[i] = buffers.vertexBuffers[i] != nullptr ? buffers.vertexBuffers[i]->GetDesc().stride : 0;
    }
    return int32_t(buffers.vertexStreamCount);
}

void DrawMeshSubMesh(GfxDevice& device, const MeshRenderNodeData& data, uint32_t channels, int32_t subMesh, uint32_t instanceCount)
{
    VertexDeclaration* declaration = nullptr;
    DrawBuffers buffers;
    MeshDrawRange range;
    if (!GetMeshDrawGeometry(data, device, channels, declaration, buffers, range, subMesh))
        return;
    VertexStreamSource streams[kMaxDrawVertexStreams];
    uint32_t strides[kMaxDrawVertexStreams] = {};
    const int32_t streamCount = GetDrawVertexStreams(buffers, streams, strides);
    DrawBuffersRange drawRange;
    drawRange.topology = range.topology;
    drawRange.firstIndexByte = range.firstIndexByte;
    drawRange.indexCount = range.indexCount;
    drawRange.baseVertex = int32_t(range.baseVertex);
    drawRange.firstVertex = range.firstVertex;
    drawRange.vertexCount = range.vertexCount;
    // The count comes from the caller; the one in `range` stays 0 and is not read.
    drawRange.instanceCount = instanceCount;
    device.DrawBuffers(buffers.indexBuffer, range.topology, streams, strides, streamCount, &drawRange, 1, declaration);
}

void DrawMeshStaticBatchRun(GfxDevice& device, const MeshRenderNodeData& first, const Matrix4x4f& firstMatrix, uint32_t channelMask,
                            const BatchSubMesh* const* subMeshes, uint32_t count)
{
    VertexDeclaration* declaration = nullptr;
    DrawBuffers buffers;
    // The first node's streams serve the whole run, so every sub-mesh in it has to lie in those
    // same buffers.
    GetMeshDrawStreams(first, device, channelMask, declaration, buffers);
    VertexStreamSource streams[kMaxDrawVertexStreams];
    uint32_t strides[kMaxDrawVertexStreams] = {};
    const int32_t streamCount = GetDrawVertexStreams(buffers, streams, strides);
    DrawStaticBatchRanges(device, firstMatrix, buffers.indexBuffer, streams, strides, streamCount, subMeshes, count, declaration);
}

int32_t StaticBatchGeometrySubMesh(const RenderNode& node, int32_t subMesh)
{
    const int32_t count = node.renderData.staticBatchSubMeshCount;
    const int32_t last = node.renderData.staticBatchFirstSubMesh + count - 1;
    // With first 4 and count 3, last is 6: sub-mesh 8 draws 6, while 5 stays 5. Without a batch,
    // last would be one below first, so the count is tested before it is used.
    return count != 0 && subMesh > last ? last : subMesh;
}

bool DrawRenderNodeSubMesh(GfxDevice& device, const RenderNode& node, uint32_t channels, int32_t subMesh, uint32_t instanceCount)
{
    // A renderer's own draw wins over captured mesh data and is told neither the sub-mesh nor the
    // instance count.
    if (node.drawCallbacks[0] != nullptr)
        node.drawCallbacks[0](node, &device);
    else if (node.drawCallbacks[2] == &ReleaseMeshRenderNode && node.rendererData != nullptr)
    {
        if (const ShaderPropertySheet* sheet = GetSubMeshPropertySheet(node, subMesh))
            device.SetShaderProperties(*sheet);
        // The release callback compared above tells what rendererData points to, which is what
        // makes this cast valid.
        DrawMeshSubMesh(device, *static_cast<const MeshRenderNodeData*>(node.rendererData), channels, StaticBatchGeometrySubMesh(node, subMesh),
                        instanceCount);
    }
    else
        return false;
    return true;
}
