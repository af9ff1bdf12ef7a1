/*
 * Gives native plug-ins a table of plain functions over the current Metal device. Each function
 * that needs the device looks it up again on every call, so the tables hold no device state and
 * can be registered before a device exists. Texture queries go through ColorSurfaceWithDrawable,
 * which makes sure a colour surface has its drawable before a texture is read. Returned textures
 * are raw pointers still owned by their surfaces.
 */
#include "graphics/metal/MetalPluginInterface.h"

#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "sdk/apple/metal/MTLRenderPass.h"

namespace
{
NSBundle* MetalBundle()
{
    const MetalDisplayHooks& hooks = GetMetalDisplayHooks();
    // The hook is optional; without it the plug-in gets null.
    return hooks.metalBundle != nullptr ? hooks.metalBundle() : nullptr;
}

MTLDevice* MetalDevice()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    return device != nullptr ? device->GetMetalDeviceObject() : nullptr;
}

MTLCommandBuffer* CurrentCommandBuffer()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    return device != nullptr ? device->GetContext().GetCommandBuffer(true) : nullptr;
}

MTLRenderCommandEncoder* CurrentCommandEncoder()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    return device != nullptr ? device->GetContext().GetRenderEncoder() : nullptr;
}

void EndCurrentCommandEncoder()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (device == nullptr)
        return;
    // The open pass must end before new targets are set. Rebinding the back buffer then leaves the
    // device with valid targets for whatever it draws after the plug-in.
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    RenderSurfaceBase* color = device->GetBackBufferColorSurface();
    SetRenderTargetsSimple(*device, 1, &color, device->GetBackBufferDepthSurface(), 0, -1, 0, 0);
}

MTLRenderPassDescriptor* CurrentRenderPassDescriptor()
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    const MTLRenderPassDescriptor* pass = device != nullptr ? device->GetContext().GetPassDescriptor() : nullptr;
    // A heap copy stays valid once the context moves on to another pass.
    return pass != nullptr ? new MTLRenderPassDescriptor(*pass) : nullptr;
}

// The cast is unchecked: the handle must be a RenderSurfaceBase pointer.
RenderSurfaceBase* RenderBufferFromHandle(void* handle) { return GetResolvedRenderSurface(static_cast<RenderSurfaceBase*>(handle)); }

// Null for a missing or a depth surface, which its callers use to tell the two kinds apart.
// Without a device the colour surface is still returned, but no drawable is acquired.
RenderSurfaceMetal* ColorSurfaceWithDrawable(RenderSurfaceBase* surface)
{
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    if (surface == nullptr || !surface->colorSurface)
        return nullptr;
    RenderSurfaceMetal* metal = AsMetalSurface(surface);
    if (device != nullptr)
        AcquireDrawableTexture(*device, *metal);
    return metal;
}

MTLTexture* TextureFromRenderBuffer(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return nullptr;
    if (RenderSurfaceMetal* color = ColorSurfaceWithDrawable(surface))
        return color->main.texture.get();
    // Reached for depth surfaces, which have no drawable to acquire.
    return AsMetalSurface(surface)->main.texture.get();
}

MTLTexture* AAResolvedTextureFromRenderBuffer(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* color = ColorSurfaceWithDrawable(surface);
    // The multisampled texture itself comes from TextureFromRenderBuffer; this is the one it
    // resolves into.
    return color != nullptr ? color->main.resolveTexture.get() : nullptr;
}

MTLTexture* StencilTextureFromRenderBuffer(RenderSurfaceBase* surface)
{
    if (surface == nullptr || surface->colorSurface)
        return nullptr;
    return AsMetalSurface(surface)->stencil.texture.get();
}

// One static table per identifier.
MetalPluginInterface s_TableV1;
// Both tables are static because the registry is given their addresses.
MetalPluginInterface s_TableV2;

void Fill(MetalPluginInterface& table)
{
    // Initialised by position, so the order must follow the fields of MetalPluginInterface. The
    // three texture functions share one signature: swapping them would compile and return the
    // wrong texture.
    table = {MetalBundle,
             MetalDevice,
             CurrentCommandBuffer,
             CurrentCommandEncoder,
             EndCurrentCommandEncoder,
             CurrentRenderPassDescriptor,
             RenderBufferFromHandle,
             TextureFromRenderBuffer,
             AAResolvedTextureFromRenderBuffer,
             StencilTextureFromRenderBuffer};
}
}  // namespace

void RegisterMetalPluginInterface()
{
    // Filled before registration, so a plug-in that looks a table up finds every entry set.
    Fill(s_TableV1);
    Fill(s_TableV2);
    PluginInterfaces* registry = GetPluginInterfaceRegistry();
    registry->RegisterInterface(kMetalPluginInterfaceV1, &s_TableV1);
    registry->RegisterInterface(kMetalPluginInterfaceV2, &s_TableV2);
}
