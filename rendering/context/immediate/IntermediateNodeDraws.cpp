/*
 * Turns the renderer data of one-frame render nodes into device draws. The mesh, procedural and
 * indirect paths each fetch the thread's device, give up quietly when it or the node's data is
 * null, set the per-draw properties and then hand the draw on to DrawMeshSubMesh or the procedural
 * draws. The properties must be on the device before the draw is issued. IndirectCommandsFit is
 * separate: it checks a script's command range, and the indirect draw loop does not repeat that
 * check.
 */
#include "rendering/context/immediate/IntermediateNodeDraws.h"

#include "core/log/Log.h"
#include "graphics/device/GfxBuffer.h"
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
    // Built on the first call and kept, so the name is constructed once and not during static
    // initialisation.
    static const FastPropertyName name("zeroza_IndirectDrawArgs");
    return name;
}

const FastPropertyName& BaseCommandName()
{
    static const FastPropertyName name("zeroza_BaseCommandID");
    return name;
}
}

bool IndirectCommandsFit(const char* caller, uint32_t commandBuffer, bool indexed, int32_t commandCount, int32_t startCommand)
{
    if (commandCount < 0 || startCommand < 0)
    {
        LogFormat(kLogError, "Graphics.%s: the command count (%d) and the start command (%d) must not be negative; nothing is drawn.", caller,
                  commandCount, startCommand);
        return false;
    }
    // An empty range passes before the buffer is looked at, so zero commands are accepted even
    // with a dead buffer id.
    if (commandCount == 0)
        return true;
    const uint64_t size = GetGfxBufferSizeById(commandBuffer);
    if (size == 0)
    {
        LogFormat(kLogError, "Graphics.%s: the command buffer is not a live graphics buffer; nothing is drawn.", caller);
        return false;
    }
    // Past 4 GiB the offsets would wrap and read another command than the one named.
    const uint64_t stride = indexed ? kIndirectIndexedCommandBytes : kIndirectCommandBytes;
    // Widening before the sum keeps two INT32_MAX arguments from overflowing. In an 80-byte buffer
    // with 20-byte commands, one command from 3 ends at 80 and fits; two end at 100 and are
    // refused.
    const uint64_t end = (uint64_t(startCommand) + uint64_t(commandCount)) * stride;
    if (end > size || end > (uint64_t(1) << 32))
    {
        LogFormat(kLogError,
                  "Graphics.%s: %d commands from command %d do not fit the command buffer of %llu bytes (%u bytes a command); nothing is drawn.",
                  caller, commandCount, startCommand, static_cast<unsigned long long>(size), static_cast<uint32_t>(stride));
        return false;
    }
    return true;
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
    // Index buffer id 0 selects the draw without indices, which has no use for the start index.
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
        // argumentOffset must already include the start command's bytes: startCommand only feeds
        // the id the shader reads. With 16-byte commands, start 2 and offset 32, the loop draws at
        // 32, 48 and 64 with ids 2, 3 and 4.
        sheet.SetInt(BaseCommandName(), data->startCommand + command, 0);
        // Set again for every command, because the id in the sheet has changed since the last
        // draw.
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
