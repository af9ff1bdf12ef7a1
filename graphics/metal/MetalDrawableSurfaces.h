#pragma once
// Render-surface records over the display's drawables: the display layer
// describes its back buffer with them and hands each frame's drawable texture
// to them. Acquiring drawables belongs to the display layer.

#include <cstdint>
#include <memory>

#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLTypes.h"

class GfxDeviceMetalBase;
class MTLTexture;

// The size of a drawable surface as the display layer knows it.
struct DrawableSurfaceDesc
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    int32_t samples = 1;
    bool backBuffer = true;
};

// Fills a record (made through the device when null) from a drawable of the
// given Metal format; with kSurfaceCreateNoTextures it only describes a surface.
RenderSurfaceMetal* InitSurfaceFromDrawable(GfxDeviceMetalBase& device, RenderSurfaceMetal* surface, bool isColor, int32_t dimension,
                                            TextureID texture, MTLPixelFormat pixelFormat, uint32_t flags, const DrawableSurfaceDesc& desc);
// The surface's texture id, or a new one the device frees when it goes,
// with the texture registered under it; 0 when there is neither.
TextureID RegisterDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface, std::shared_ptr<MTLTexture> texture);
// Makes an acquired drawable texture the surface's render (or, for a
// multisampled back buffer, resolve) texture.
void SetDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface, std::shared_ptr<MTLTexture> texture);

// A colour surface whose display drawable is still due takes the display
// layer's next drawable texture, unless drawables are suppressed.
void AcquireDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface);

// Process-wide: while set, the display layer takes no drawables and resolves
// into the system colour surface's own texture.
void SetSuppressDrawables(bool suppress);
bool GetSuppressDrawables();
