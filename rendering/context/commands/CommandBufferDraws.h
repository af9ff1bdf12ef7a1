#pragma once

class CommandBufferState;
class GfxDevice;
class GlobalShaderState;
struct DrawMeshInstancedPayload;
struct DrawMeshPayload;
struct DrawProceduralPayload;
struct DrawRendererPayload;

// The draw kinds. Passes are applied through the material; mesh geometry is
// drawn with the device's draw call directly until the draw batcher lands.
void DrawRendererCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state, const DrawRendererPayload& payload);
void DrawMeshCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state, const DrawMeshPayload& payload);
void DrawProceduralCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state,
                           const DrawProceduralPayload& payload);
void DrawMeshInstancedCommand(GfxDevice& device, GlobalShaderState& passContext, const CommandBufferState& state,
                              const DrawMeshInstancedPayload& payload);
