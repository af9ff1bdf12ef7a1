#include "rendering/context/srpbatcher/bench/PerObjectReferenceDraws.h"

#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

void DrawRecordsOneByOne(GfxDevice& device, GlobalShaderState& passContext, const DrawSortRecord* records, size_t count, const RenderNode* nodes)
{
    const SharedMaterialData* applied = nullptr;
    int32_t channels = -1;
    for (size_t i = 0; i < count; ++i)
    {
        const DrawSortRecord& record = records[i];
        if (record.material != applied)
        {
            channels = ApplyMaterialPass(*record.material, passContext, record.shader, *record.pass, record.subShaderIndex, record.passIndex, nullptr,
                                         nullptr, nullptr);
            applied = record.material;
        }
        const RenderNode& node = nodes[record.nodeIndex];
        device.SetWorldMatrix(node.renderData.worldMatrix);
        VertexDeclaration* declaration = nullptr;
        DrawBuffers buffers;
        MeshDrawRange range;
        if (!GetMeshDrawGeometry(*static_cast<const MeshRenderNodeData*>(node.rendererData), device, uint32_t(channels), declaration, buffers, range,
                                 record.subMeshIndex))
            continue;
        VertexStreamSource streams[kMaxDrawVertexStreams];
        uint32_t strides[kMaxDrawVertexStreams] = {};
        for (uint32_t s = 0; s < buffers.vertexStreamCount; ++s)
        {
            streams[s].buffer = buffers.vertexBuffers[s];
            strides[s] = buffers.vertexBuffers[s] != nullptr ? buffers.vertexBuffers[s]->GetDesc().stride : 0;
        }
        DrawBuffersRange drawRange;
        drawRange.topology = range.topology;
        drawRange.firstIndexByte = range.firstIndexByte;
        drawRange.indexCount = range.indexCount;
        drawRange.vertexCount = range.vertexCount;
        device.DrawBuffers(buffers.indexBuffer, range.topology, streams, strides, int32_t(buffers.vertexStreamCount), &drawRange, 1, declaration);
    }
}
