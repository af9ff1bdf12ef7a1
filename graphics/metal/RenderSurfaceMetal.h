#pragma once
// The Metal device's render-surface record: the shared description followed
// by the Metal textures behind it. One layout serves colour and depth records.

#include <memory>

#include "graphics/device/RenderSurface.h"

class IOSurface;
class MTLHeap;
class MTLTexture;

// What the last render pass left in an attachment.
enum MetalContentState : uint8_t
{
    kMetalContentStored = 0,
    kMetalContentDiscarded = 1,
    // Only the resolve kept the contents; the multisampled ones are lost.
    kMetalContentOnlyResolved = 2,
};

struct MetalAttachmentPart
{
    // The multisampled texture of a multisampled surface.
    std::shared_ptr<MTLTexture> texture;
    // The single-sample texture that receives the resolve.
    std::shared_ptr<MTLTexture> resolveTexture;
    // The heaps of a dynamically scaled surface (one texture each).
    std::shared_ptr<MTLHeap> textureHeap;
    std::shared_ptr<MTLHeap> resolveHeap;
    uint8_t contentState = kMetalContentStored;
    // Textures were re-created: the next use clears instead of loading garbage.
    uint8_t recreated = 0;
};

// Bit of `hints`: the surface renders single-sample into its resolve texture.
constexpr uint8_t kSurfaceHintSingleSample = 4;

struct RenderSurfaceMetal : RenderSurfaceBase
{
    MetalAttachmentPart main;
    std::shared_ptr<IOSurface> ioSurface;
    uint8_t hints = 0;
    // Colour: the display surface whose next drawable is still to be acquired,
    // and the format used after the sRGB rules.
    void* displaySurface = nullptr;
    GraphicsFormat colorFormat = kGraphicsFormatNone;
    // Depth: the stencil attachment and the stencil view registered for it.
    MetalAttachmentPart stencil;
    TextureID stencilViewTextureID = 0;
    uint32_t stencilViewFlags = 0;
    GraphicsFormat depthFormat = kGraphicsFormatNone;
};

inline RenderSurfaceMetal* AsMetalSurface(RenderSurfaceBase* surface) { return static_cast<RenderSurfaceMetal*>(surface); }
