#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"

class RenderTexture;
class ScriptableRenderContext;
struct AttachmentDescriptor;
struct RenderSurfaceBase;
struct RenderTargetIdentifier;

// Recording: each refusal logs an error and records nothing.
void RecordBeginRenderPass(ScriptableRenderContext& context, int32_t width, int32_t height, int32_t samples,
                           const AttachmentDescriptor* descriptors, int32_t count, int32_t depthAttachmentIndex);
void RecordBeginSubPass(ScriptableRenderContext& context, const int32_t* colors, int32_t colorCount, const int32_t* inputs,
                        int32_t inputCount, bool readOnlyDepth, bool readOnlyStencil);

// Execution of the recorded pass commands inside Submit.
void ExecuteBeginRenderPass(ScriptableRenderContext& context, const void* payload);
void ExecuteBeginSubPass(ScriptableRenderContext& context);
void ExecuteEndRenderPass(ScriptableRenderContext& context);
// Copies back-buffer substitutes back and returns every pass temporary to the pool.
void FinishBackBufferEmulation(ScriptableRenderContext& context);
// A surface being destroyed: no context's pass gives it its resolve surface back when the pass ends.
void ForgetReleasedPassSurface(const RenderSurfaceBase* surface);

// Target resolution.
RenderSurfaceBase* ResolveRenderTargetSurface(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier, bool resolved);
RenderSurfaceBase* ResolveDepthReadSurface(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier);
TextureID ResolveStencilTexture(ScriptableRenderContext& context, const RenderTargetIdentifier& identifier);
bool SameRenderTarget(const RenderTargetIdentifier& a, const RenderTargetIdentifier& b);

// What the passes reach above them. Empty slots are said once.
struct NativeRenderPassHooks
{
    // Copies a back-buffer substitute to the back buffer; with a depth substitute
    // (bound as "_dname") through the blit-with-depth material when there is one.
    void (*blitToBackBuffer)(RenderTexture& color, RenderTexture* depth) = nullptr;
    // The lights code's shadow-map depth format; empty: the device's default depth format.
    GraphicsFormat (*shadowMapDepthFormat)() = nullptr;
};
NativeRenderPassHooks& GetNativeRenderPassHooks();

// Fill the render context's native-pass slots.
void InstallNativeRenderPasses();
