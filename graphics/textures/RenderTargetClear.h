#pragma once
// Clearing and binding the active render target on the calling thread's
// device: a device clear when the device can, else the builtin clear shader
// drawn into every bound surface and slice.

#include <cstdint>

class GfxDevice;
class ShaderPropertySheet;
struct ColorRGBA;
struct RenderSurfaceBase;

// Bits of the clear flags; the value (0 to 7) also selects the clear shader's pass.
enum ClearFlags : uint32_t
{
    kClearColor = 0x1,
    kClearDepth = 0x2,
    kClearStencil = 0x4,
};

struct RenderTargetClearHooks
{
    // Applies pass `pass` of the builtin clear shader with `sheet`; false when
    // the shader cannot be had or its active subshader has not 8 passes.
    // Empty until the shader system loads builtin shaders: clearing by drawing
    // then logs once and does nothing.
    bool (*applyClearShaderPass)(GfxDevice& device, int32_t pass, ShaderPropertySheet* sheet) = nullptr;
};
RenderTargetClearHooks& GetRenderTargetClearHooks();

void ClearRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil, ShaderPropertySheet* sheet);
// The viewport starts at the origin and spans the active target at its bound mip level.
bool IsViewportCoveringTarget(GfxDevice& device);
// Binds the surfaces with their one-shot load and store actions, corrected for memoryless surfaces.
void BindRenderTargets(GfxDevice& device, int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int32_t mip, int32_t face,
                       int32_t slice, uint32_t flags);
// Slices of a stereo target for the XR display's stereo mode (2 instancing, 1 double-wide; others 0).
int32_t GetStereoTargetSliceCount(int32_t stereoMode);
