/*
 * Walks the records in order and carries the applied material and its vertex channel mask from one
 * record to the next.
 */
#include "rendering/context/srpbatcher/bench/PerObjectReferenceDraws.h"

#include "graphics/device/GfxDevice.h"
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
        // Only the material is compared, so neighbouring records with one material must share
        // shader, pass and indices too.
        if (record.material != applied)
        {
            channels = ApplyMaterialPass(*record.material, passContext, record.shader, *record.pass, record.subShaderIndex, record.passIndex, nullptr,
                                         nullptr, nullptr);
            applied = record.material;
        }
        const RenderNode& node = nodes[record.nodeIndex];
        device.SetWorldMatrix(node.renderData.worldMatrix);
        // The cast holds only for mesh nodes, so no other renderer type may be among the records.
        DrawMeshSubMesh(device, *static_cast<const MeshRenderNodeData*>(node.rendererData), uint32_t(channels), record.subMeshIndex, 0);
    }
}
