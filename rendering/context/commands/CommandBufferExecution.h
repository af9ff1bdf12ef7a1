#pragma once

#include <cstdint>

#include "rendering/context/commands/CommandBufferState.h"

class GlobalShaderState;
class RenderingCommandBuffer;
class RenderTexture;

// Replays a buffer on the calling thread's device: prepares the state,
// performs every record, then restores the device unless `keepState`. With a
// shared list temporary render textures outlive this execution; queue type 3
// is the graphics queue, any other an asynchronous compute queue; a camera
// target override replaces built-in target 2.
void ExecuteCommandBuffer(const RenderingCommandBuffer& buffer, GlobalShaderState& passContext, bool keepState,
                          TemporaryRenderTextureList* sharedTemporaries, int32_t queueType, RenderTexture* const* cameraTarget);

// Graphics.ExecuteCommandBuffer and its asynchronous form: the global state, no shared list, no override.
void ExecuteCommandBufferImmediately(const RenderingCommandBuffer& buffer, int32_t queueType);

// True, with a warning per restricted kind, when the buffer may not run inside a native render pass.
bool ReportRenderPassRestrictions(const RenderingCommandBuffer& buffer);

// What execution needs of parts that land later; an empty slot skips its
// command and says so once.
struct CommandBufferExecutionHooks
{
    void (*setComputeTexture)(int32_t computeShader, int32_t kernel, int32_t nameID, Texture* texture, int32_t mipLevel,
                              int32_t subElement) = nullptr;
    void (*setComputeConstantBuffer)(int32_t computeShader, int32_t nameID, int32_t buffer, int32_t offset, int32_t size) = nullptr;
    void (*dispatchCompute)(int32_t computeShader, int32_t kernel, int32_t x, int32_t y, int32_t z, GlobalShaderState& passContext) = nullptr;
    // A material blit (material non-null) or a plain texture copy into the bound `target`.
    void (*blit)(Texture* source, RenderTexture* target, Material* material, int32_t pass, const float scale[2], const float offset[2],
                 int32_t sourceSlice, int32_t destinationSlice, uint32_t flags) = nullptr;
};
CommandBufferExecutionHooks& GetCommandBufferExecutionHooks();
