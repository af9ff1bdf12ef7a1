#pragma once
// The render surface record of a display connection and its Metal operations:
// a layer-sized drawable proxy, and a colour target of the rendering size that
// lives in an IOSurface-backed pixel buffer, so each finished frame is both a
// texture the engine rendered into and a pixel buffer the host receives
// without a copy.

#include <cstdint>
#include <memory>

#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/SurfaceSettings.h"

class CAMetalDrawable;
class CAMetalLayer;
class MTLCommandBuffer;
class MTLCommandQueue;
class MTLDevice;
class MTLTexture;
struct __CVMetalTexture;
struct __CVMetalTextureCache;
struct __CVPixelBuffer;
struct RenderSurfaceBase;

constexpr int32_t apiMetal = 4;

struct ZerozaDisplaySurfaceBase
{
    ZerozaDisplaySurfaceBase() = default;
    ZerozaDisplaySurfaceBase(const ZerozaDisplaySurfaceBase&) = delete;
    ZerozaDisplaySurfaceBase& operator=(const ZerozaDisplaySurfaceBase&) = delete;
    // Releases the pixel buffer and the texture cache it still holds.
    virtual ~ZerozaDisplaySurfaceBase();

    RenderSurfaceBase* renderingColor = nullptr;
    RenderSurfaceBase* renderingDepth = nullptr;
    RenderSurfaceBase* systemColor = nullptr;
    RenderSurfaceBase* systemDepth = nullptr;
    __CVMetalTextureCache* textureCache = nullptr;
    __CVMetalTexture* cacheTexture = nullptr;
    // The frame handed to the host; replaced whenever the rendering surface is rebuilt.
    __CVPixelBuffer* pixelBuffer = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t systemWidth = 0;
    uint32_t systemHeight = 0;
    int32_t msaaSamples = 0;
    int32_t useTextureCache = 0;
    int32_t srgb = 0;
    int32_t wideColor = 0;
    int32_t hdr = 0;
    int32_t disableDepthAndStencil = 0;
    int32_t memorylessDepth = 0;
    int32_t api = 0;
};

struct ZerozaDisplaySurfaceMTL : ZerozaDisplaySurfaceBase
{
    std::shared_ptr<CAMetalLayer> layer;
    MTLDevice* device = nullptr;
    std::shared_ptr<MTLCommandQueue> commandQueue;
    std::shared_ptr<MTLCommandQueue> secondCommandQueue;
    // Committed by the frame end when set.
    std::shared_ptr<MTLCommandBuffer> presentCommandBuffer;
    std::shared_ptr<CAMetalDrawable> currentDrawable;
    // Stands for the layer's drawable until the frame takes one.
    std::shared_ptr<MTLTexture> drawableProxy;
    int32_t drawableProxyReady = 0;
    std::shared_ptr<MTLTexture> currentColorTexture;
    std::shared_ptr<MTLTexture> targetColorTexture;
    std::shared_ptr<MTLTexture> targetAAColorTexture;
    // This layer never makes depth or stencil textures; its depth surfaces are placeholders.
    std::shared_ptr<MTLTexture> depthTexture;
    std::shared_ptr<MTLTexture> stencilTexture;
    uint32_t colorFormat = 0;
    int32_t framebufferOnly = 0;
};

// Pixel buffers and the texture cache. The cache and cache texture functions
// answer null unless Metal is the selected rendering API.
__CVMetalTextureCache* MakeTextureCache();
__CVPixelBuffer* MakeSurfacePixelBuffer(uint32_t width, uint32_t height, uint32_t pixelFormat);
__CVMetalTexture* MakeCacheTextureFromImage(__CVMetalTextureCache* cache, __CVPixelBuffer* image, uint32_t metalFormat,
                                            uint32_t width, uint32_t height);
__CVMetalTexture* MakePixelBufferTexture(__CVMetalTextureCache* cache, uint32_t width, uint32_t height,
                                         uint32_t pixelFormat, uint32_t metalFormat, __CVPixelBuffer** pixelBufferOut);
std::shared_ptr<MTLTexture> GetMetalTextureFromCVTextureCache(__CVMetalTexture* texture);

// The size the engine renders the record at: the target size, or the system
// size when the device could not make the target texture.
void RenderedSizeMTL(const ZerozaDisplaySurfaceMTL& surface, uint32_t& width, uint32_t& height);
// Metal record operations, in the order a connection uses them.
uint32_t SurfacePixelFormatMTL(const ZerozaDisplaySurfaceMTL& surface);
void BuildLayerSurfaceMTL(ZerozaDisplaySurfaceMTL& surface);
void BuildTargetTexturesMTL(ZerozaDisplaySurfaceMTL& surface);
void BuildEngineBuffersMTL(ZerozaDisplaySurfaceMTL& surface);
void ReleaseTargetTexturesMTL(ZerozaDisplaySurfaceMTL& surface);
void ReleaseDepthTexturesMTL(ZerozaDisplaySurfaceMTL& surface);
void ReleaseEngineBuffersMTL(ZerozaDisplaySurfaceMTL& surface);
void BeginSurfaceFrameMTL(ZerozaDisplaySurfaceMTL& surface);
void FinishSurfaceFrameMTL(ZerozaDisplaySurfaceMTL& surface);
void PresentSurfaceAndNotifyFrameResolved(ZerozaDisplaySurfaceMTL& surface);
void PresentMTL(ZerozaDisplaySurfaceMTL& surface);
// Before a receiver reads the record's pixel buffer: commits the work the
// presenting thread's device recorded so far and waits until the GPU has
// finished it, so the buffer holds this frame. A record without a pixel buffer
// (or not Metal) waits for nothing.
void FinishPixelBufferFrameMTL(const ZerozaDisplaySurfaceBase& surface);
// The texture of the layer's next drawable (kept until the frame ends); null when none is free.
std::shared_ptr<MTLTexture> TakeDrawableMTL(ZerozaDisplaySurfaceMTL& surface);
// The layer's drawable size becomes the system size, while owning the graphics device.
void SetLayerDrawableSize(ZerozaDisplaySurfaceMTL& surface);
