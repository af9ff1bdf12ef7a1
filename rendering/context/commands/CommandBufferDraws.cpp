#include "rendering/context/commands/CommandBufferDraws.h"

#include "core/log/Log.h"
#include "core/math/DrawTransformType.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/context/commands/CommandBufferState.h"
#include "rendering/context/commands/CommandPayloads.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/context/immediate/ProceduralDraws.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
// Procedural draws take their matrix as uniformly scaled.
constexpr uint32_t kProceduralScaleKind = 1;

// The winding and the transform sign that shaders turn their bitangents by both
// follow the draw's own matrix, not what the draw before it left.
void SetDrawTransform(GfxDevice& device, const Matrix4x4f& matrix, uint32_t type, const RenderNode* node)
{
    device.SetWorldMatrixAndType(matrix, type, node);
    SetWorldTransformSign(device.GetTransformState().builtins, (type & kDrawTransformMirrored) != 0);
}

// Applies every pass (pass -1) or the one recorded and calls `draw` with the
// vertex channels of each applied pass.
template<class Draw>
void ForEachAppliedPass(Material& material, Shader* shader, GlobalShaderState& passContext, int32_t pass, const char* command, Draw draw)
{
    const int32_t subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    const int32_t passCount = shader != nullptr ? shader->GetActiveSubShaderPassCount() : 0;
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        LogMessageOnce(FormatToString("RenderingCommandBuffer: invalid pass index %i in %s", pass, command).c_str(), kLogError, 0);
        return;
    }
    const int32_t first = pass == -1 ? 0 : pass;
    const int32_t end = pass == -1 ? passCount : pass + 1;
    for (int32_t p = first; p < end; ++p)
    {
        const int32_t channels = material.SetPassOfShader(shader, p, passContext, subShader);
        if (channels >= 0)
            draw(uint32_t(channels));
    }
}

const ShaderPropertySheet* SheetAt(const CommandBufferState& state, int32_t index)
{
    const dynamic_array<ShaderPropertySheet*>& sheets = state.GetBuffer().GetPropertySheets();
    return index >= 0 && size_t(index) < sheets.size() ? sheets[size_t(index)] : nullptr;
}
}

void DrawRendererCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state, const DrawRendererPayload& payload)
{
    const RenderNode* node = state.GetRendererNode(payload.drawReference);
    Material* material = state.GetMaterial(payload.material);
    if (node == nullptr || material == nullptr)
        return;
    SetDrawTransform(device, node->renderData.worldMatrix, node->renderData.transformType, node);
    const int32_t count = node->renderData.staticBatchSubMeshCount;
    // A negative index draws the last batched sub-mesh; past the batch the renderers lower only the
    // geometry, never to a neighbour's sub-mesh, and the slot keeps its own block.
    const int32_t slot = count != 0 && payload.subMesh < 0 ? count - 1 : payload.subMesh;
    const int32_t subMesh = slot + node->renderData.staticBatchFirstSubMesh;
    // The node's own draw, as every render loop draws it: with the renderer's property block.
    ForEachAppliedPass(*material, state.GetShader(payload.material), passContext, payload.pass, "DrawRenderer", [&](uint32_t channels) {
        if (!DrawRenderNodeSubMesh(device, *node, channels, subMesh, 0))
            LogMessageOnce("CommandBuffer: this renderer has no single-draw path yet; DrawRenderer draws nothing for it.", kLogScriptingWarning, 0);
    });
}

void DrawMeshCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state, const DrawMeshPayload& payload)
{
    const MeshRenderNodeData* mesh = state.GetMeshData(payload.drawReference);
    Material* material = state.GetMaterial(payload.material);
    if (mesh == nullptr || material == nullptr)
        return;
    // The type of its own matrix sets the winding, not what the previous draw left.
    SetDrawTransform(device, payload.matrix, DrawTransformTypeOf(payload.matrix), nullptr);
    const ShaderPropertySheet* sheet = SheetAt(state, payload.propertySheet);
    ForEachAppliedPass(*material, state.GetShader(payload.material), passContext, payload.pass, "DrawMesh", [&](uint32_t channels) {
        if (sheet != nullptr)
            device.SetShaderProperties(*sheet);
        DrawMeshSubMesh(device, *mesh, channels, payload.subMesh, 0);
    });
}

void DrawProceduralCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state, const DrawProceduralPayload& payload)
{
    Material* material = state.GetMaterial(payload.material);
    if (material == nullptr)
        return;
    SetDrawTransform(device, payload.matrix, kProceduralScaleKind | MirroredBitOf(payload.matrix), nullptr);
    const ShaderPropertySheet* sheet = SheetAt(state, payload.propertySheet);
    ForEachAppliedPass(*material, state.GetShader(payload.material), passContext, payload.pass, "DrawProcedural", [&](uint32_t) {
        if (sheet != nullptr)
            device.SetShaderProperties(*sheet);
        // With the capability checks and quad emulation of every procedural draw.
        DrawProcedural(payload.topology, payload.vertexCount, payload.instanceCount);
    });
}

void DrawMeshInstancedCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state,
                              const DrawMeshInstancedPayload& payload)
{
    const MeshRenderNodeData* mesh = state.GetMeshData(payload.drawReference);
    Material* material = state.GetMaterial(payload.material);
    const ShaderPropertySheet* sheet = SheetAt(state, payload.instancingSheet);
    if (mesh == nullptr || material == nullptr || sheet == nullptr)
        return;
    static const FastPropertyName kObjectToWorldArray("zeroza_ObjectToWorldArray");
    const int32_t instances = sheet->GetMatrixArraySize(kObjectToWorldArray);
    // The instances' own matrices place them, not the winding or sign the previous draw left.
    device.SetFrontFaceFlip(false);
    SetWorldTransformSign(device.GetTransformState().builtins, false);
    // The instanced variants read each instance's matrix from the sheet; only for this command.
    SetInstancingKeywords(passContext.GetKeywords(), 1);
    ForEachAppliedPass(*material, state.GetShader(payload.material), passContext, payload.pass, "DrawMeshInstanced", [&](uint32_t channels) {
        device.SetShaderProperties(*sheet);
        if (instances > 0)
            DrawMeshSubMesh(device, *mesh, channels, payload.subMesh, uint32_t(instances));
    });
    SetInstancingKeywords(passContext.GetKeywords(), 0);
}
