#pragma once
// The render surface record of a display connection. The Metal operations
// over it (layer surface, target textures, engine buffers, frame start and
// end, present) come with the Metal display surfaces; until then they leave
// the record as it is, so a display keeps its sizes and settings but has no
// textures.

#include <cstdint>
#include <memory>

class CAMetalLayer;
class MTLCommandQueue;
class MTLDevice;
class RenderSurfaceBase;

constexpr int32_t apiMetal = 4;

struct ZerozaDisplaySurfaceBase
{
    RenderSurfaceBase* renderingColor = nullptr;
    RenderSurfaceBase* renderingDepth = nullptr;
    RenderSurfaceBase* systemColor = nullptr;
    RenderSurfaceBase* systemDepth = nullptr;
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
    bool hasTextureCache = false;

    virtual ~ZerozaDisplaySurfaceBase() = default;
};

struct ZerozaDisplaySurfaceMTL : ZerozaDisplaySurfaceBase
{
    std::shared_ptr<CAMetalLayer> layer;
    MTLDevice* device = nullptr;
    std::shared_ptr<MTLCommandQueue> commandQueue;
    std::shared_ptr<MTLCommandQueue> secondCommandQueue;
    bool hasCurrentColorTexture = false;
    int32_t framebufferOnly = 0;
};

// Surface settings of the player.
int32_t SurfaceSRGBRequested();
int32_t SurfaceWideColorRequested();
int32_t SurfaceHDRRequested();
int32_t SurfaceFramebufferOnly();
int32_t SurfaceMemorylessDepth();

// Metal record operations, in the order a connection uses them.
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

// The render-surface bridge: cameras drawing into these surfaces let go of them.
void ZerozaDisableRenderBuffers(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void SetMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth);
