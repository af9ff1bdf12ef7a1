#include "platform/ios/SurfaceBridge.h"

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/MetalFinalBlit.h"
#include "graphics/metal/MetalTextureTable.h"
#include "platform/ios/DisplaySurface.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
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
    const bool memoryless = GetGraphicsCaps().hasMemorylessRenderTargets && texture != nullptr &&
                            texture->storageMode() == MTLStorageModeMemoryless;
    const MTLPixelFormat format = texture != nullptr ? texture->pixelFormat() : MTLPixelFormatInvalid;
    RenderSurfaceMetal* metal = InitSurfaceFromDrawable(device, AsMetalSurface(surface), color, kTexDim2D, surface ? surface->textureID : 0,
                                                        format, memoryless ? uint32_t(kSurfaceCreateMemoryless) : 0u, DrawableDesc(descriptor));
    metal->textureID = RegisterDrawableTexture(device, *metal, texture);
    metal->main.texture = texture;
    return metal;
}

void DeleteTextureOf(GfxDevice& device, RenderSurfaceBase& surface)
{
    if (surface.textureID == 0)
        return;
    device.DeleteTexture(surface.textureID);
    surface.textureID = 0;
}

// One per process, made on first use and kept to the end.
FinalBlitter& BackBufferBlitter()
{
    static FinalBlitter* blitter = new FinalBlitter();
    return *blitter;
}
}  // namespace

DeviceOwnershipScope::DeviceOwnershipScope()
{
    GfxDevice* device = GetGfxDevice();
    if (device != nullptr && !IsRenderThread())
    {
        device->AcquireThreadOwnership();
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
    metal->main.resolveTexture = resolveTexture;
    if (resolveTexture != nullptr && metal->textureID != 0)
        SetSecondaryTextureObject(metal->textureID, resolveTexture, device->GetVersionCounter());
    metal->displaySurface = record;
    return metal;
}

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
    DeviceOwnershipScope ownership;
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (surface != nullptr && device != nullptr)
        DeleteTextureOf(*device, *surface);
    if (device == nullptr)
        return surface;
    RenderSurfaceMetal* metal = InitSurfaceFromDrawable(*device, AsMetalSurface(surface), color, kTexDim2D, 0, MTLPixelFormatInvalid,
                                                        kSurfaceCreateNoTextures, DrawableDesc(descriptor));
    metal->samples = uint8_t(descriptor.samples > 1 ? descriptor.samples : 1);
    metal->main.resolveTexture.reset();
    return metal;
}

RenderSurfaceBase* ReleaseBridgeSurface(RenderSurfaceBase* surface)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (surface == nullptr || device == nullptr)
        return nullptr;
    DeleteTextureOf(*device, *surface);
    device->DeallocRenderSurface(surface);
    return nullptr;
}

// No camera renders into display surfaces yet, so none has to let go of them.
void ZerozaDisableRenderBuffers(RenderSurfaceBase*, RenderSurfaceBase*) {}

void SetMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (GfxDeviceMetal* device = GetGfxDeviceMetal())
        device->SetDisplaySurfaces(color, depth);
}

void ResolveToBackBuffer(RenderSurfaceBase* renderingColor, RenderSurfaceBase* systemColor, RenderSurfaceBase*)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (device == nullptr || renderingColor == nullptr || systemColor == nullptr || device->GetMetalDeviceObject() == nullptr)
        return;
    const RenderSurfaceMetal& rendered = *AsMetalSurface(renderingColor);
    const std::shared_ptr<MTLTexture>& source = rendered.main.resolveTexture ? rendered.main.resolveTexture : rendered.main.texture;
    RenderSurfaceMetal& system = *AsMetalSurface(systemColor);
    auto* record = static_cast<ZerozaDisplaySurfaceMTL*>(system.displaySurface);
    const std::shared_ptr<MTLTexture> destination = record != nullptr ? TakeDrawableMTL(*record) : system.main.texture;
    system.displaySurface = nullptr;
    if (source != nullptr && destination != nullptr)
        BackBufferBlitter().BlitTexture(*device->GetMetalDeviceObject(), device, nullptr, source, 0, 0, destination, 0, 0, false);
}
