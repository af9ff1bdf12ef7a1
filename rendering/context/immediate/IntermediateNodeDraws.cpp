#include "rendering/context/immediate/IntermediateNodeDraws.h"

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
const FastPropertyName& IndirectArgumentsName()
{
    static const FastPropertyName name("zeroza_IndirectDrawArgs");
    return name;
}

const FastPropertyName& BaseCommandName()
{
    static const FastPropertyName name("zeroza_BaseCommandID");
    return name;
}
}

void SetSubMeshDrawProperties(GfxDevice& device, const RenderNode& node, int32_t subMesh)
{
    if (const ShaderPropertySheet* sheet = GetSubMeshPropertySheet(node, subMesh))
        device.SetShaderProperties(*sheet);
}

void DrawMeshNode(const RenderNode& node, int32_t subMesh, uint32_t channelMask)
{
    GfxDevice* device = GetGfxDevice();
    const auto* data = static_cast<const MeshRenderNodeData*>(node.rendererData);
    if (device == nullptr || data == nullptr || data->sharedData[kDrawnMeshSlot] == nullptr)
        return;
    SetSubMeshDrawProperties(*device, node, subMesh);
    DrawMeshSubMesh(*device, *data, channelMask, subMesh, 0);
}

void DrawProceduralNode(const RenderNode& node, int32_t subMesh)
{
    GfxDevice* device = GetGfxDevice();
    const auto* data = static_cast<const ProceduralNodeData*>(node.rendererData);
    if (device == nullptr || data == nullptr)
        return;
    SetSubMeshDrawProperties(*device, node, subMesh);
    if (data->indexBuffer != 0)
        DrawProceduralIndexed(data->topology, data->indexBuffer, data->count, data->instanceCount, data->startIndex);
    else
        DrawProcedural(data->topology, data->count, data->instanceCount);
}

void DrawProceduralIndirectNode(const RenderNode& node, int32_t subMesh)
{
    (void)subMesh;
    GfxDevice* device = GetGfxDevice();
    const auto* data = static_cast<const ProceduralIndirectNodeData*>(node.rendererData);
    if (device == nullptr || data == nullptr)
        return;
    ShaderPropertySheet sheet(MemLabelId::TempAlloc);
    // The per-draw sheet replaces the node's on the device: it carries the node's properties too.
    if (node.propertySheets != nullptr && !node.HasPropertySheetArray())
        sheet.CopyProperties(*static_cast<const ShaderPropertySheet*>(node.propertySheets));
    sheet.SetBuffer(IndirectArgumentsName(), int32_t(data->argumentBuffer), 0);
    const bool indexed = data->indexBuffer != 0;
    for (int32_t command = 0; command < data->commandCount; ++command)
    {
        sheet.SetInt(BaseCommandName(), data->startCommand + command, 0);
        device->SetShaderProperties(sheet);
        const uint32_t offset = uint32_t(command) * (indexed ? kIndirectIndexedCommandBytes : kIndirectCommandBytes) + data->argumentOffset;
        if (indexed)
            DrawProceduralIndexedIndirect(data->topology, data->indexBuffer, data->argumentBuffer, offset);
        else
            DrawProceduralIndirect(data->topology, data->argumentBuffer, offset);
    }
}

void DrawProceduralRenderNode(const RenderNode& node, void*) { DrawProceduralNode(node, 0); }

void DrawProceduralIndirectRenderNode(const RenderNode& node, void*) { DrawProceduralIndirectNode(node, 0); }
