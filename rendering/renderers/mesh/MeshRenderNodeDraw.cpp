#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

void DrawMeshRenderNodeGeometry(GfxDevice& device, const MeshRenderNodeData& data, uint32_t channels, int32_t subMeshIndex, uint32_t instanceCount)
{
    VertexDeclaration* declaration = nullptr;
    DrawBuffers buffers;
    MeshDrawRange range;
    if (!GetMeshDrawGeometry(data, device, channels, declaration, buffers, range, subMeshIndex))
        return;
    VertexStreamSource streams[kMaxDrawVertexStreams];
    uint32_t strides[kMaxDrawVertexStreams] = {};
    for (uint32_t i = 0; i < buffers.vertexStreamCount; ++i)
    {
        streams[i].buffer = buffers.vertexBuffers[i];
        strides[i] = buffers.vertexBuffers[i] != nullptr ? buffers.vertexBuffers[i]->GetDesc().stride : 0;
    }
    DrawBuffersRange drawRange;
    drawRange.topology = range.topology;
    drawRange.firstIndexByte = range.firstIndexByte;
    drawRange.indexCount = range.indexCount;
    drawRange.baseVertex = int32_t(range.baseVertex);
    drawRange.firstVertex = range.firstVertex;
    drawRange.vertexCount = range.vertexCount;
    drawRange.instanceCount = instanceCount;
    device.DrawBuffers(buffers.indexBuffer, range.topology, streams, strides, int32_t(buffers.vertexStreamCount), &drawRange, 1, declaration);
}
