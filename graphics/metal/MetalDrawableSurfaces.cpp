/*
 * Fills render surface records from a drawable's description and attaches the drawable's texture
 * to them, at once or when it is first needed. A surface and its resolved surface are written
 * together so that their sizes and formats agree. A surface that waits for its texture holds a
 * display surface; acquiring asks the display hook for the texture, stores it, and clears that
 * pointer so the next call does nothing. A global flag can hold off acquiring.
 */
#include "graphics/metal/MetalDrawableSurfaces.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"

namespace
{
// The record holds 16-bit sizes and an 8-bit sample count: a larger value
// keeps the largest one instead of wrapping round to a small or empty size.
template<typename Field>
Field FitField(int32_t value, int32_t minimum)
{
    // For a 16-bit field 70000 becomes 65535 and -5 with a minimum of 0 becomes 0; for the 8-bit
    // sample count 0 becomes 1 and 300 becomes 255.
    return static_cast<Field>(std::clamp<int32_t>(value, minimum, std::numeric_limits<Field>::max()));
}

// Logs but changes nothing; the limiting happens where the fields are written.
void CheckDrawableSize(const DrawableSurfaceDesc& desc)
{
    constexpr int32_t kLargest = std::numeric_limits<uint16_t>::max();
    if (desc.width > kLargest || desc.height > kLargest || desc.depth > kLargest)
        LogFormat(kLogError, "Metal: drawable of %dx%dx%d is larger than a render surface can describe; its size is limited to %d\n",
                  desc.width, desc.height, desc.depth, kLargest);
}

// Records size and back buffer status without textures. The resolved surface lets go of its main
// texture, and of its stencil texture when it is not a color surface. Flags are replaced, not
// merged, so earlier creation flags are lost.
void DescribeOnly(RenderSurfaceMetal& surface, const DrawableSurfaceDesc& desc)
{
    RenderSurfaceMetal* resolved = AsMetalSurface(GetResolvedRenderSurface(&surface));
    resolved->main.texture.reset();
    if (!resolved->colorSurface)
        resolved->stencil.texture.reset();
    for (RenderSurfaceMetal* record : {resolved, &surface})
    {
        record->width = record->scaledWidth = FitField<uint16_t>(desc.width, 0);
        record->height = record->scaledHeight = FitField<uint16_t>(desc.height, 0);
        record->backBuffer = desc.backBuffer;
        record->flags = kSurfaceCreateNoTextures;
    }
}
}  // namespace

RenderSurfaceMetal* InitSurfaceFromDrawable(GfxDeviceMetalBase& device, RenderSurfaceMetal* surface, bool isColor, int32_t dimension,
                                            TextureID texture, MTLPixelFormat pixelFormat, uint32_t flags, const DrawableSurfaceDesc& desc)
{
    CheckDrawableSize(desc);
    if (flags & kSurfaceCreateNoTextures)
    {
        if (surface == nullptr)
            surface = AsMetalSurface(device.AllocRenderSurface(isColor));
        DescribeOnly(*surface, desc);
        return surface;
    }
    if (surface == nullptr)
    {
        surface = AsMetalSurface(device.AllocRenderSurface(isColor));
        device.AcquireThreadOwnership();
        device.ReleaseThreadOwnership();
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    RenderSurfaceMetal* resolved = AsMetalSurface(GetResolvedRenderSurface(surface));
    // If both pointers name one record, the second pass mostly rewrites the same values; the mip
    // limit below also gives the same result when applied twice.
    for (RenderSurfaceMetal* record : {surface, resolved})
    {
        record->textureID = texture;
        record->width = record->scaledWidth = FitField<uint16_t>(desc.width, 0);
        record->height = record->scaledHeight = FitField<uint16_t>(desc.height, 0);
        record->depth = FitField<uint16_t>(desc.depth, 1);
        record->samples = FitField<uint8_t>(desc.samples, 1);
        record->flags = flags;
        record->dimension = dimension;
        record->format = MapMetalToGraphicsFormat(pixelFormat);
        record->backBuffer = desc.backBuffer;
        if (flags & kSurfaceCreateMemoryless)
        {
            record->loadAction = kRenderLoadDontCare;
            // Memoryless contents are kept past the pass only for multisampled surfaces on devices
            // with memoryless MSAA, whose store action stays as it was. With 4 samples and that
            // capability it is left alone; with 1 sample it becomes don't care.
            if (record->samples < 2 || !caps.hasMemorylessMSAA)
                record->storeAction = kRenderStoreDontCare;
        }
        if (flags & kSurfaceCreateMipmap)
        {
            const int32_t chain = FullMipChainLength(desc.width, desc.height, dimension == kTexDim3D ? desc.depth : 1);
            // A positive mip count already in the record acts as an upper limit: for a full chain
            // of 11 levels, a stored 4 stays 4 and a stored 0 becomes 11.
            record->mipCount = static_cast<uint8_t>(record->mipCount > 0 ? std::min<int32_t>(chain, record->mipCount) : chain);
        }
    }
    if (device.GetMetalDeviceObject() != nullptr)
        ValidateSurfaceSampleCount(*device.GetMetalDeviceObject(), *surface);
    return surface;
}

// Makes a new ID only when the surface has none and there is a texture. A null texture with an
// existing ID is still registered under that ID, and with no ID the result is 0. A new ID is
// returned but not written to the surface, so the caller has to keep it.
TextureID RegisterDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface, std::shared_ptr<MTLTexture> texture)
{
    TextureID id = surface.textureID;
    if (id == 0 && texture != nullptr)
        id = device.CreateOwnedTextureID();
    if (id != 0)
        RegisterTextureObject(id, std::move(texture), device.GetVersionCounter());
    return id;
}

// A null texture changes nothing, so the display surface stays set and a later acquire can try
// again. With a resolve texture present the drawable takes that place and the multisampled main
// texture is kept.
void SetDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface, std::shared_ptr<MTLTexture> texture)
{
    if (texture == nullptr)
        return;
    (surface.main.resolveTexture != nullptr ? surface.main.resolveTexture : surface.main.texture) = texture;
    surface.displaySurface = nullptr;
    // The texture was copied into the surface above, so moving it here is its last use.
    if (surface.textureID != 0)
        RegisterTextureObject(surface.textureID, std::move(texture), device.GetVersionCounter());
}

void AcquireDrawableTexture(GfxDeviceMetalBase& device, RenderSurfaceMetal& surface)
{
    const MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    if (!surface.colorSurface || surface.displaySurface == nullptr || GetSuppressDrawables() || hooks.acquireDrawable == nullptr)
        return;
    SetDrawableTexture(device, surface, hooks.acquireDrawable(surface.displaySurface));
}

namespace
{
std::atomic<uint8_t> s_SuppressDrawables{0};
}

void SetSuppressDrawables(bool suppress)
{
    // Relaxed order is enough for the flag's own value, but it publishes no other data written
    // before it to the reading thread.
    s_SuppressDrawables.store(suppress ? 1 : 0, std::memory_order_relaxed);
}

bool GetSuppressDrawables()
{
    return s_SuppressDrawables.load(std::memory_order_relaxed) != 0;
}
