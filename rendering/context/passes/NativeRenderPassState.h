#pragma once
// What the pass execution and the back-buffer emulation share.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/GraphicsFormat.h"

class RenderTexture;
class ScriptableRenderContext;
struct BeginRenderPassPayload;

// The pool's automatic depth format, as a colour format: the texture is depth only.
constexpr GraphicsFormat kAutomaticDepthFormat = 142;

// An attachment surface whose resolve surface the pass replaced, and the one it had.
struct ReplacedResolveSurface
{
    RenderSurfaceBase* surface;
    RenderSurfaceBase* previous;
};

// Every live one is known, so that a surface being destroyed can be forgotten by all.
struct NativeRenderPassState
{
    NativeRenderPassState();
    ~NativeRenderPassState();
    NativeRenderPassState(const NativeRenderPassState&) = delete;
    NativeRenderPassState& operator=(const NativeRenderPassState&) = delete;

    dynamic_array<RenderTexture*> temporaries{ MemLabelId::DynamicArray };
    RenderTexture* substituteColor = nullptr;
    RenderTexture* substituteDepth = nullptr;
    dynamic_array<ReplacedResolveSurface> replacedResolves{ MemLabelId::DynamicArray };
    NativeRenderPassState* nextLive = nullptr;
};

// A pass under construction: its subpasses and attachments, and the back-buffer
// attachments its subpasses read (-1: none).
struct PassBuild
{
    dynamic_array<RenderSubPass> subPasses{ MemLabelId::DynamicArray };
    dynamic_array<RenderPassAttachment> attachments{ MemLabelId::DynamicArray };
    RenderSurfaceBase* depthReadSurface = nullptr;
    TextureID stencilTexture = 0;
    bool flip = false;
    int32_t colorBackBufferInput = -1;
    int32_t depthBackBufferInput = -1;
};

// What the pass reads of an attachment's surface: a threaded device's render
// thread rewrites the back buffer's records as frames begin, and the device
// answers for them from the copy it keeps (`copy`).
const RenderSurfaceBase& AttachmentDescription(const RenderSurfaceBase& surface, RenderSurfaceBase& copy);

// Made on first use and freed when the context goes.
NativeRenderPassState& RenderPassStateOf(ScriptableRenderContext& context);
GraphicsFormat DefaultDepthFormat();
// Tile-based GPUs keep attachments in tile memory and read the back buffer in place.
bool HasTileLocalAttachments();
// A temporary of the pass from the pool, made on the device; null without a pool or when it cannot be made.
RenderTexture* GetPassTemporary(int32_t width, int32_t height, GraphicsFormat depth, GraphicsFormat color, int32_t samples,
                                uint32_t memoryless);
// Without tile memory a subpass cannot read the back buffer: it renders into a substitute instead.
void SubstituteBackBufferInputs(ScriptableRenderContext& context, const BeginRenderPassPayload& pass, PassBuild& build);
// Gives the attachment surfaces back the resolve surfaces they had before the
// pass and returns the substitutes and the pass temporaries to the pool,
// without copying anything back.
void DiscardBackBufferEmulation(ScriptableRenderContext& context);
