/*
 * Connects the player layer's Metal textures and drawables with the engine's render surfaces, and
 * copies the finished frame to the screen. The Bind functions wrap textures in surfaces, creating
 * or reusing them, and a placeholder stands in for a surface without textures. A colour surface
 * also carries its display record, from which ResolveToBackBuffer takes the drawable at the end of
 * the frame. Texture ids stay with their surface until DeleteTextureOf gives them up, so rebinding
 * a texture keeps its id.
 */
#include "platform/ios/SurfaceBridge.h"

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxResourceTable.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/MetalFinalBlit.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/textures/LowerResBlitTexture.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ScreenManager.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
// Any nonzero flag marks the surface as a back buffer.
DrawableSurfaceDesc DrawableDesc(const SurfaceDescriptor& descriptor)
{
    DrawableSurfaceDesc desc;
    desc.width = int32_t(descriptor.width);
    desc.height = int32_t(descriptor.height);
    desc.depth = int32_t(descriptor.depth);
    desc.samples = descriptor.samples;
    desc.backBuffer = descriptor.flag != 0;
    return desc;
}

// Registers the texture under the surface's id (a new id the first time) and
// describes the surface after it.
RenderSurfaceMetal* BindTextureSurface(GfxDeviceMetal& device, RenderSurfaceBase* surface, const std::shared_ptr<MTLTexture>& texture,
                                       const SurfaceDescriptor& descriptor, bool color)
{
    // Memoryless textures have no backing in system memory, so the surface has to be created with
    // the matching flag. A null texture is allowed: it gives an invalid format and no flag.
    const bool memoryless = GetGraphicsCaps().hasMemorylessRenderTargets && texture != nullptr &&
                            texture->storageMode() == MTLStorageModeMemoryless;
    const MTLPixelFormat format = texture != nullptr ? texture->pixelFormat() : MTLPixelFormatInvalid;
    // A null surface makes a new one with texture id 0; an existing surface passes on its id so
    // that it is kept.
    RenderSurfaceMetal* metal = InitSurfaceFromDrawable(device, AsMetalSurface(surface), color, kTexDim2D, surface ? surface->textureID : 0,
                                                        format, memoryless ? uint32_t(kSurfaceCreateMemoryless) : 0u, DrawableDesc(descriptor));
    // Registration needs the initialised surface, so it follows the call above, and the id it
    // answers is stored for the next bind.
    metal->textureID = RegisterDrawableTexture(device, *metal, texture);
    metal->main.texture = texture;
    return metal;
}

// Zeroing the id makes a second call harmless and stops a later bind from reusing a deleted id.
void DeleteTextureOf(GfxDevice& device, RenderSurfaceBase& surface)
{
    if (surface.textureID == 0)
        return;
    device.DeleteTexture(surface.textureID);
    surface.textureID = 0;
}

// The resolve texture, where there is one, holds the finished single-sample image of a
// multisampled surface; otherwise the main texture is the image. The result refers into the
// surface and is valid only while that surface keeps the texture.
const std::shared_ptr<MTLTexture>& RenderedTexture(const RenderSurfaceBase& rendered)
{
    const auto& metal = static_cast<const RenderSurfaceMetal&>(rendered);
    return metal.main.resolveTexture ? metal.main.resolveTexture : metal.main.texture;
}

// The screen's back buffer takes the rendered frame's size; on Metal the
// rendered texture goes behind its id, elsewhere the id's entry is emptied.
void PointBackBufferAt(GfxDeviceMetal* metal, const RenderSurfaceBase& rendered)
{
    ScreenManager* screen = GetScreenManagerPtr();
    LowerResBlitTexture* backBuffer = screen != nullptr ? screen->GetLowerResBlitTexture() : nullptr;
    if (backBuffer == nullptr)
        return;
    // The size is set first, then the texture behind the id is replaced, so users of the back
    // buffer's id read the frame just rendered without a copy.
    backBuffer->SetSize(rendered.width, rendered.height, metal != nullptr);
    if (metal != nullptr)
        RegisterTextureObject(backBuffer->GetTextureID(), RenderedTexture(rendered), metal->GetVersionCounter());
    else
        GetBaseTextureTable().Set(uint32_t(backBuffer->GetTextureID()), nullptr);
}

// One per process, made on first use and kept to the end.
FinalBlitter& BackBufferBlitter()
{
    // Allocated and never deleted, so no destructor runs for it at process exit.
    static FinalBlitter* blitter = new FinalBlitter();
    return *blitter;
}
}  // namespace

// Takes the device for the calling thread and gives it back at the end of the scope. On the render
// thread, or without a device, nothing is acquired and the destructor does nothing.
DeviceOwnershipScope::DeviceOwnershipScope()
{
    GfxDevice* device = GetGfxDevice();
    if (device != nullptr && !IsRenderThread())
    {
        device->AcquireThreadOwnership();
        // Remembers the very device that was acquired, so the release goes to the same object even
        // if the global device changes within the scope.
        acquired_ = device;
    }
}

DeviceOwnershipScope::~DeviceOwnershipScope()
{
    if (acquired_ != nullptr)
        acquired_->ReleaseThreadOwnership();
}

RenderSurfaceBase* BindColorSurfaceMTL(RenderSurfaceBase* surface, const std::shared_ptr<MTLTexture>& texture,
                                       const std::shared_ptr<MTLTexture>& resolveTexture, const SurfaceDescriptor& descriptor,
                                       ZerozaDisplaySurfaceMTL* record)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (device == nullptr)
        return surface;
    RenderSurfaceMetal* metal = BindTextureSurface(*device, surface, texture, descriptor, true);
    // Assigned even when null, so that a resolve texture from an earlier bind does not linger and
    // get picked by RenderedTexture.
    metal->main.resolveTexture = resolveTexture;
    // The secondary entry hangs on the surface's texture id, which exists only after
    // BindTextureSurface has registered the main texture.
    if (resolveTexture != nullptr && metal->textureID != 0)
        SetSecondaryTextureObject(metal->textureID, resolveTexture, device->GetVersionCounter());
    // A plain pointer without ownership: the record must stay alive until ResolveToBackBuffer has
    // used it or the surface is bound again.
    metal->displaySurface = record;
    return metal;
}

// The depth texture is the surface's main texture and the only one registered under its id; the
// stencil texture is just attached.
RenderSurfaceBase* BindDepthSurfaceMTL(RenderSurfaceBase* surface, const std::shared_ptr<MTLTexture>& depthTexture,
                                       const std::shared_ptr<MTLTexture>& stencilTexture, const SurfaceDescriptor& descriptor)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (device == nullptr)
        return surface;
    RenderSurfaceMetal* metal = BindTextureSurface(*device, surface, depthTexture, descriptor, false);
    metal->stencil.texture = stencilTexture;
    return metal;
}

RenderSurfaceBase* MakePlaceholderSurface(RenderSurfaceBase* surface, bool color, const SurfaceDescriptor& descriptor)
{
    // Held for the whole function, because both the texture deletion and the surface set-up use
    // the device.
    DeviceOwnershipScope ownership;
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    // The old texture goes first; the surface is then initialised with id 0 and no textures.
    // Without a device the surface comes back unchanged.
    if (surface != nullptr && device != nullptr)
        DeleteTextureOf(*device, *surface);
    if (device == nullptr)
        return surface;
    RenderSurfaceMetal* metal = InitSurfaceFromDrawable(*device, AsMetalSurface(surface), color, kTexDim2D, 0, MTLPixelFormatInvalid,
                                                        kSurfaceCreateNoTextures, DrawableDesc(descriptor));
    // Sample counts of 0 and 1 both mean a single sample, so the stored count is at least 1.
    metal->samples = uint8_t(descriptor.samples > 1 ? descriptor.samples : 1);
    metal->main.resolveTexture.reset();
    return metal;
}

// The texture is deleted before the surface that holds its id is freed. The answer is always null,
// so a caller can assign it over its own pointer.
RenderSurfaceBase* ReleaseBridgeSurface(RenderSurfaceBase* surface)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (surface == nullptr || device == nullptr)
        return nullptr;
    DeleteTextureOf(*device, *surface);
    device->DeallocRenderSurface(surface);
    return nullptr;
}

void SetMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (GfxDeviceMetal* device = GetGfxDeviceMetal())
        device->SetDisplaySurfaces(color, depth);
}

// Ends the frame: the back-buffer texture is pointed at the rendered image, the system surfaces
// become the render target, and the image is copied to the drawable. Without Metal the first two
// steps still run and only the copy is left out.
void ResolveToBackBuffer(RenderSurfaceBase* renderingColor, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth)
{
    if (renderingColor == nullptr || systemColor == nullptr)
        return;
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    PointBackBufferAt(device, *renderingColor);
    if (GfxDevice* gfx = GetGfxDevice())
        SetRenderTargetsSimple(*gfx, 1, &systemColor, systemDepth, 0, -1, 0, 0);
    if (device == nullptr || device->GetMetalDeviceObject() == nullptr)
        return;
    const std::shared_ptr<MTLTexture>& source = RenderedTexture(*renderingColor);
    RenderSurfaceMetal& system = *AsMetalSurface(systemColor);
    auto* record = static_cast<ZerozaDisplaySurfaceMTL*>(system.displaySurface);
    // The drawable is taken only now, at the end of the frame. With no record, or while drawables
    // are suppressed, the copy goes to the system surface's own texture.
    const std::shared_ptr<MTLTexture> destination =
        record != nullptr && !GetSuppressDrawables() ? TakeDrawableMTL(*record) : system.main.texture;
    // The record serves one resolve. Until BindColorSurfaceMTL sets a record again, another
    // resolve uses the surface's own texture.
    system.displaySurface = nullptr;
    // Either texture may be null, for instance when no drawable was obtained; the frame is then
    // not copied.
    if (source != nullptr && destination != nullptr)
        BackBufferBlitter().BlitTexture(*device->GetMetalDeviceObject(), device, nullptr, source, 0, 0, destination, 0, 0, false);
}
