#pragma once
// The bridge between the display surfaces' Metal textures and the engine's
// render surfaces: wrapping textures, placeholders, release, the main
// display's render targets and the resolve of a finished frame into the
// layer's drawable. Main thread, or the presenting thread.

#include <cstdint>
#include <memory>

class MTLTexture;
struct RenderSurfaceBase;
struct ZerozaDisplaySurfaceMTL;

struct SurfaceDescriptor
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    int32_t samples = 1;
    uint8_t flag = 1;
};

// Holds the graphics device's thread ownership for the scope when the calling
// thread does not own it yet.
class DeviceOwnershipScope
{
public:
    DeviceOwnershipScope();
    ~DeviceOwnershipScope();
    DeviceOwnershipScope(const DeviceOwnershipScope&) = delete;
    DeviceOwnershipScope& operator=(const DeviceOwnershipScope&) = delete;

private:
    class GfxDevice* acquired_ = nullptr;
};

// Each operation answers the surface to keep: the same one, a new one, or null.
// `record` becomes the colour surface's back-pointer: a resolve into it takes the record's drawable.
RenderSurfaceBase* BindColorSurfaceMTL(RenderSurfaceBase* surface, const std::shared_ptr<MTLTexture>& texture,
                                       const std::shared_ptr<MTLTexture>& resolveTexture, const SurfaceDescriptor& descriptor,
                                       ZerozaDisplaySurfaceMTL* record);
RenderSurfaceBase* BindDepthSurfaceMTL(RenderSurfaceBase* surface, const std::shared_ptr<MTLTexture>& depthTexture,
                                       const std::shared_ptr<MTLTexture>& stencilTexture, const SurfaceDescriptor& descriptor);
// A surface without a texture; null without a Metal device.
RenderSurfaceBase* MakePlaceholderSurface(RenderSurfaceBase* surface, bool color, const SurfaceDescriptor& descriptor);
// Frees the surface and its texture id; always answers null.
RenderSurfaceBase* ReleaseBridgeSurface(RenderSurfaceBase* surface);

// Cameras drawing into these surfaces let go of their target textures
// (defined with the camera hooks).
void ZerozaDisableRenderBuffers(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// The main display's surfaces become the device's display targets.
void SetMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// Copies the rendered frame into the drawable of the record the system surface points back to
// (into the system surface's own texture when there is none) and clears that back-pointer.
void ResolveToBackBuffer(RenderSurfaceBase* renderingColor, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth);
