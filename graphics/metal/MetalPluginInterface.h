#pragma once
// What native plug-ins that render with Metal themselves get from the device:
// one table of ten functions, registered under two interface identifiers
// (both versions take the same table). They read the device's state when
// called, so they are valid only while it exists and on its thread.

#include <cstdint>

#include "objects/plugins/PluginInterfaceRegistry.h"

class MTLCommandBuffer;
class MTLDevice;
class MTLRenderCommandEncoder;
class MTLTexture;
class NSBundle;
struct MTLRenderPassDescriptor;
struct RenderSurfaceBase;

constexpr PluginInterfaceGUID kMetalPluginInterfaceV1 = {0x992C8EAEA95811E5ull, 0x9A62C4B5B9876117ull};
constexpr PluginInterfaceGUID kMetalPluginInterfaceV2 = {0x29F8F3D03833465Eull, 0x92138551C15D823Dull};

struct MetalPluginInterface
{
    NSBundle* (*MetalBundle)();
    MTLDevice* (*MetalDevice)();
    // The frame's command buffer, opened when none is.
    MTLCommandBuffer* (*CurrentCommandBuffer)();
    // Null between passes.
    MTLRenderCommandEncoder* (*CurrentCommandEncoder)();
    // Ends the pass and binds the back buffer again.
    void (*EndCurrentCommandEncoder)();
    // A copy the caller deletes; null when no pass is open.
    MTLRenderPassDescriptor* (*CurrentRenderPassDescriptor)();
    RenderSurfaceBase* (*RenderBufferFromHandle)(void* handle);
    // A colour surface's drawable is acquired first when it is still due.
    MTLTexture* (*TextureFromRenderBuffer)(RenderSurfaceBase* surface);
    // Null for a single-sample or depth surface.
    MTLTexture* (*AAResolvedTextureFromRenderBuffer)(RenderSurfaceBase* surface);
    // Null for a colour surface.
    MTLTexture* (*StencilTextureFromRenderBuffer)(RenderSurfaceBase* surface);
};

// Once at start-up: both tables into the plug-in interface registry, version 1 first.
void RegisterMetalPluginInterface();
