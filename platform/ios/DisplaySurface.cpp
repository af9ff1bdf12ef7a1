/*
 * Builds and releases the Metal textures of one display record and carries each frame to the
 * screen and the host. The build steps depend on their order: BuildLayerSurfaceMTL settles the
 * colour format and the proxy, BuildTargetTexturesMTL makes targets in that format, and
 * BuildEngineBuffersMTL binds the results for the engine. In a frame, BeginSurfaceFrameMTL goes
 * back to the proxy, TakeDrawableMTL fetches the layer's drawable, PresentMTL schedules it and
 * FinishSurfaceFrameMTL lets it go. A null targetColorTexture is the signal shared by these steps
 * that the engine renders straight into the proxy.
 */
#include "platform/ios/DisplaySurface.h"

#include <cstdio>
#include <exception>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/HostCallsAtExit.h"
#include "platform/ios/PlayerExit.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/corevideo/CVMetalTextureCache.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/quartzcore/CAMetalLayer.h"
#include "sdk/apple/uikit/UIView.h"

namespace
{
constexpr MTLTextureUsage kShaderReadAndRenderTarget = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
// A device that cannot take the requested MSAA count renders with this many samples.
constexpr uint32_t kFallbackSamples = 4;

// Takes the pointer by reference so that the field itself is cleared, and a second call on it
// releases nothing twice. The null test is needed because CFRelease does not accept null.
template<class Ref>
void ReleaseRef(Ref*& ref)
{
    if (ref != nullptr)
        CFRelease(ref);
    ref = nullptr;
}

// The size depends on whether a target texture exists, so take this only after
// BuildTargetTexturesMTL has made one or given up.
SurfaceDescriptor RenderingDescriptor(const ZerozaDisplaySurfaceMTL& surface)
{
    uint32_t width = 0, height = 0;
    RenderedSizeMTL(surface, width, height);
    return {width, height, 1, surface.msaaSamples, 1};
}

// The system surface is single-sampled whatever msaaSamples says; multisampling belongs to the
// rendering surface alone.
SurfaceDescriptor SystemDescriptor(const ZerozaDisplaySurfaceMTL& surface)
{
    return {surface.systemWidth, surface.systemHeight, 1, 1, 1};
}

std::shared_ptr<MTLTexture> NewColorTexture(MTLDevice& device, uint32_t format, uint32_t width, uint32_t height)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat(format), width, height, false);
    descriptor.usage = kShaderReadAndRenderTarget;
    return device.newTextureWithDescriptor(descriptor);
}

// Without a target texture the engine renders straight into the proxy, which
// stands for the drawable, so the record is its surface's back-pointer.
void BindRenderingColor(ZerozaDisplaySurfaceMTL& surface)
{
    // With MSAA the multisampled texture goes first and the single-sampled one follows as the
    // texture it resolves into. Without MSAA the single-sampled texture takes the first place and
    // there is nothing to resolve.
    const std::shared_ptr<MTLTexture>& aa = surface.targetAAColorTexture;
    const bool ownTarget = surface.targetColorTexture != nullptr;
    const std::shared_ptr<MTLTexture>& single = ownTarget ? surface.targetColorTexture : surface.currentColorTexture;
    surface.renderingColor = BindColorSurfaceMTL(surface.renderingColor, aa ? aa : single, aa ? single : nullptr,
                                                 RenderingDescriptor(surface), ownTarget ? nullptr : &surface);
}

void BindSystemColor(ZerozaDisplaySurfaceMTL& surface)
{
    surface.systemColor = BindColorSurfaceMTL(surface.systemColor, surface.drawableProxy, nullptr, SystemDescriptor(surface), &surface);
}

// The present runs inside the device's frame, on the render thread or on main: a
// throw out of the host's callback would end the process there, or end the frame
// before its views and drawables had it. It is logged, and the frame goes on.
template<class Callback>
void CallFrameCallback(Callback&& callback)
{
    try
    {
        CallHostUnlessExiting(callback);
    }
    catch (const std::exception& e)
    {
        LogFormat(kLogError, "A render delegate's frame callback threw: %s", e.what());
    }
    catch (...)
    {
        LogFormat(kLogError, "A render delegate's frame callback threw");
    }
}
}  // namespace

// Lets go of the texture before the buffer and the cache it was made from. The engine surfaces are
// not released here; that is the work of ReleaseEngineBuffersMTL.
ZerozaDisplaySurfaceBase::~ZerozaDisplaySurfaceBase()
{
    ReleaseRef(cacheTexture);
    ReleaseRef(pixelBuffer);
    ReleaseRef(textureCache);
}

// The caller owns the returned cache and must release it with CFRelease. On null,
// BuildTargetTexturesMTL falls back to a plain texture, and the record then has no pixel buffer.
__CVMetalTextureCache* MakeTextureCache()
{
    if (ZerozaSelectedRenderingAPI() != apiMetal)
        return nullptr;
    CVMetalTextureCacheRef cache = nullptr;
    const CVReturn status = CVMetalTextureCacheCreate(kCFAllocatorDefault, nullptr, GetMetalDevice(), nullptr, &cache);
    if (status != kCVReturnSuccess)
    {
        std::printf("Error at CVMetalTextureCacheCreate: %d", status);
        return nullptr;
    }
    return cache;
}

__CVPixelBuffer* MakeSurfacePixelBuffer(uint32_t width, uint32_t height, uint32_t pixelFormat)
{
    PlistValue attributes = PlistValue::dictionary();
    attributes.setObject(PlistValue(pixelFormat), kCVPixelBufferPixelFormatTypeKey);
    attributes.setObject(PlistValue(width), kCVPixelBufferWidthKey);
    attributes.setObject(PlistValue(height), kCVPixelBufferHeightKey);
    attributes.setObject(PlistValue(true), kCVPixelBufferMetalCompatibilityKey);
    // An empty dictionary is enough to ask for IOSurface backing with default properties. That
    // backing, with the Metal compatibility key above, is what lets a texture share the buffer's
    // memory.
    attributes.setObject(PlistValue::dictionary(), kCVPixelBufferIOSurfacePropertiesKey);
    CVPixelBufferRef buffer = nullptr;
    CVPixelBufferCreate(kCFAllocatorDefault, width, height, pixelFormat, &attributes, &buffer);
    return buffer;
}

__CVMetalTexture* MakeCacheTextureFromImage(__CVMetalTextureCache* cache, __CVPixelBuffer* image, uint32_t metalFormat,
                                            uint32_t width, uint32_t height)
{
    if (ZerozaSelectedRenderingAPI() != apiMetal)
        return nullptr;
    CVMetalTextureRef texture = nullptr;
    // The texture is a view of the image's own memory, not a copy, so metalFormat has to describe
    // the same pixel layout as the buffer's CoreVideo format. The 0 is the plane index.
    const CVReturn status = CVMetalTextureCacheCreateTextureFromImage(kCFAllocatorDefault, cache, image, nullptr,
                                                                      MTLPixelFormat(metalFormat), width, height, 0, &texture);
    if (status != kCVReturnSuccess)
    {
        std::printf("Error at CVMetalTextureCacheCreateTextureFromImage: %d\n", status);
        return nullptr;
    }
    return texture;
}

// The buffer is stored through pixelBufferOut even when the texture then fails, so a null result
// can still leave the caller with a buffer to release.
__CVMetalTexture* MakePixelBufferTexture(__CVMetalTextureCache* cache, uint32_t width, uint32_t height,
                                         uint32_t pixelFormat, uint32_t metalFormat, __CVPixelBuffer** pixelBufferOut)
{
    *pixelBufferOut = MakeSurfacePixelBuffer(width, height, pixelFormat);
    return MakeCacheTextureFromImage(cache, *pixelBufferOut, metalFormat, width, height);
}

// The result belongs to the CoreVideo texture, which has to stay alive while the Metal texture is
// in use; that is why the record keeps cacheTexture beside targetColorTexture.
std::shared_ptr<MTLTexture> GetMetalTextureFromCVTextureCache(__CVMetalTexture* texture)
{
    if (ZerozaSelectedRenderingAPI() != apiMetal)
        PlayerAssertionFailed("ZerozaSelectedRenderingAPI() == apiMetal", "GetMetalTextureFromCVTextureCache", "DisplaySurface");
    return CVMetalTextureGetTexture(texture);
}

void RenderedSizeMTL(const ZerozaDisplaySurfaceMTL& surface, uint32_t& width, uint32_t& height)
{
    // Without a target texture the engine renders into the proxy, which has the system size.
    const bool intoProxy = surface.device != nullptr && surface.targetColorTexture == nullptr;
    // With a target of 1280 x 720 and a system size of 1920 x 1080, the answer is 1280 x 720 while
    // the target texture exists and 1920 x 1080 without it. A record with no device yet reports
    // its target size.
    width = intoProxy ? surface.systemWidth : surface.targetWidth;
    height = intoProxy ? surface.systemHeight : surface.targetHeight;
}

uint32_t SurfacePixelFormatMTL(const ZerozaDisplaySurfaceMTL& surface)
{
    // Wide colour needs both the request and the device's support; otherwise the 8-bit formats are
    // used. BuildTargetTexturesMTL repeats this condition to choose the pixel buffer's format, so
    // the two must change together or the buffer and its texture would disagree.
    if (surface.wideColor != 0 && SurfaceWideColorSupported() != 0)
        return surface.srgb != 0 ? MTLPixelFormatBGR10_XR_sRGB : MTLPixelFormatBGR10_XR;
    return surface.srgb != 0 ? MTLPixelFormatBGRA8Unorm_sRGB : MTLPixelFormatBGRA8Unorm;
}

void BuildLayerSurfaceMTL(ZerozaDisplaySurfaceMTL& surface)
{
    CAMetalLayer* layer = surface.layer.get();
    if (layer == nullptr || surface.device == nullptr)
        return;
    const uint32_t format = SurfacePixelFormatMTL(surface);
    // Outside Core Animation transactions, the drawable is presented by the command buffer, as
    // PresentMTL schedules it.
    layer->setPresentsWithTransaction(false);
    layer->setDrawsAsynchronously(true);
    if (SurfaceTransparentBackground() != 0)
    {
        // An opaque layer would ignore alpha, so both settings are needed for what lies behind the
        // view to show through.
        layer->setOpaque(false);
        layer->setBackgroundColor(CGColorCreateDeviceRGB(1, 1, 1, 0));
    }
    SetLayerDrawableSize(surface);
    layer->setDevice(surface.device);
    layer->setPixelFormat(MTLPixelFormat(format));
    layer->setFramebufferOnly(surface.framebufferOnly != 0);
    // Stored before the proxy is attempted, because BuildTargetTexturesMTL gives its textures this
    // format and runs on the value left here.
    surface.colorFormat = format;

    // Held to the end of the function, so code that synchronises on the same layer cannot see the
    // proxy replaced but its ready flag still old.
    NSSynchronized lock(layer->monitor());
    surface.drawableProxy = NewColorTexture(*surface.device, format, surface.systemWidth, surface.systemHeight);
    surface.drawableProxyReady = surface.drawableProxy != nullptr ? 1 : 0;
    if (surface.drawableProxy == nullptr)
    {
        // Nothing the view renders reaches the screen or the host.
        LogFormat(kLogError, "The drawable surface of %u x %u could not be made; the view renders nothing", surface.systemWidth,
                  surface.systemHeight);
        return;
    }
    surface.drawableProxy->setLabel("DrawableProxy");
    // The proxy's contents may be discarded from here on; nothing has been drawn into it that is
    // worth keeping.
    surface.drawableProxy->setPurgeableState(MTLPurgeableStateEmpty);
}

void BuildTargetTexturesMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Comes before every early exit and branch: a rebuild that needs no target must not keep the
    // old one, since a leftover targetColorTexture would keep the engine rendering at the former
    // size.
    ReleaseTargetTexturesMTL(surface);
    if (surface.device == nullptr)
        return;
    uint32_t width = surface.targetWidth;
    uint32_t height = surface.targetHeight;
    // A separate target is needed when the sizes differ or the host wants a pixel buffer. At 1920
    // x 1080 for both and no texture cache, this is skipped and the engine draws into the proxy.
    if (width != surface.systemWidth || height != surface.systemHeight || surface.useTextureCache != 0)
    {
        if (surface.useTextureCache != 0)
            surface.textureCache = MakeTextureCache();
        if (surface.textureCache != nullptr)
        {
            const uint32_t pixelFormat = surface.wideColor != 0 && SurfaceWideColorSupported() != 0 ? kCVPixelFormatType_30RGB
                                                                                                   : kCVPixelFormatType_32BGRA;
            surface.cacheTexture =
                MakePixelBufferTexture(surface.textureCache, width, height, pixelFormat, surface.colorFormat, &surface.pixelBuffer);
            if (surface.cacheTexture != nullptr)
                surface.targetColorTexture = GetMetalTextureFromCVTextureCache(surface.cacheTexture);
            else
                // Nothing renders into it: handed to the host, it would pass blank frames for rendered ones.
                ReleaseRef(surface.pixelBuffer);
        }
        else
            surface.targetColorTexture = NewColorTexture(*surface.device, surface.colorFormat, width, height);
        if (surface.targetColorTexture != nullptr)
            surface.targetColorTexture->setLabel("targetColorRT");
        else
        {
            // The frames go to the proxy instead, and no pixel buffer reaches the host.
            LogFormat(kLogError, "The rendering surface of %u x %u could not be made; the view renders at its own %u x %u",
                      width, height, surface.systemWidth, surface.systemHeight);
            // The multisampled texture below resolves into the proxy in this case, and a resolve
            // needs both textures to be the same size.
            width = surface.systemWidth;
            height = surface.systemHeight;
        }
    }
    // Values of 0 and 1 both mean no multisampling and leave targetAAColorTexture null.
    if (surface.msaaSamples > 1)
    {
        MTLTextureDescriptor descriptor =
            MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat(surface.colorFormat), width, height, false);
        descriptor.textureType = MTLTextureType2DMultisample;
        descriptor.sampleCount = surface.device->supportsTextureSampleCount(NSUInteger(surface.msaaSamples)) ? NSUInteger(surface.msaaSamples)
                                                                                                           : kFallbackSamples;
        // Private storage is reachable by the GPU only, which suits a texture that is drawn and
        // resolved without the CPU reading it.
        descriptor.resourceOptions = MTLResourceStorageModePrivate;
        descriptor.usage = kShaderReadAndRenderTarget;
        surface.targetAAColorTexture = surface.device->newTextureWithDescriptor(descriptor);
        if (surface.targetAAColorTexture != nullptr)
            surface.targetAAColorTexture->setLabel("targetAAColorRT");
    }
}

void BuildEngineBuffersMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Has to come before BindRenderingColor, which uses currentColorTexture when the record has no
    // target of its own.
    surface.currentColorTexture = surface.drawableProxy;
    BindRenderingColor(surface);
    const SurfaceDescriptor rendering = RenderingDescriptor(surface);
    // The depth surface gets the rendering size and sample count in both branches, so that it
    // matches the colour surface it is used with.
    if (surface.depthTexture != nullptr)
        surface.renderingDepth = BindDepthSurfaceMTL(surface.renderingDepth, surface.depthTexture, surface.stencilTexture, rendering);
    else
        surface.renderingDepth = MakePlaceholderSurface(surface.renderingDepth, false, rendering);
    BindSystemColor(surface);
    surface.systemDepth = MakePlaceholderSurface(surface.systemDepth, false, SystemDescriptor(surface));
}

void ReleaseTargetTexturesMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Clearing this also changes what RenderedSizeMTL answers: with a device set, the record
    // counts as rendering at the system size until a new target is made.
    surface.targetColorTexture = nullptr;
    surface.targetAAColorTexture = nullptr;
    ReleaseRef(surface.cacheTexture);
    ReleaseRef(surface.pixelBuffer);
    ReleaseRef(surface.textureCache);
}

void ReleaseDepthTexturesMTL(ZerozaDisplaySurfaceMTL& surface)
{
    surface.depthTexture = nullptr;
    surface.stencilTexture = nullptr;
}

void ReleaseEngineBuffersMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Walks the addresses of the fields, not their values, so that each field is overwritten with
    // what the bridge returns and no old pointer stays behind.
    for (RenderSurfaceBase** field : {&surface.renderingColor, &surface.systemColor, &surface.renderingDepth, &surface.systemDepth})
        *field = ReleaseBridgeSurface(*field);
}

void BeginSurfaceFrameMTL(ZerozaDisplaySurfaceMTL& surface)
{
    surface.currentDrawable = nullptr;
    surface.currentColorTexture = surface.drawableProxy;
    BindSystemColor(surface);
    // A target texture stays the same from frame to frame, so its binding still holds. Only a
    // record that renders into the proxy needs its rendering surface bound again.
    if (surface.targetColorTexture == nullptr)
        BindRenderingColor(surface);
}

void FinishSurfaceFrameMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Declared first so that it is destroyed last, after the calls below have left their
    // autoreleased objects in it.
    [[maybe_unused]] NSAutoreleasePool pool;
    if (surface.presentCommandBuffer != nullptr)
    {
        surface.presentCommandBuffer->enqueue();
        surface.presentCommandBuffer->commit();
        // A Metal command buffer can be committed only once, so the field is cleared to keep the
        // next frame end from committing it again.
        surface.presentCommandBuffer = nullptr;
    }
    surface.currentColorTexture = surface.drawableProxy;
    // Layers have only a few drawables. Keeping this one past the frame would leave fewer for
    // nextDrawable to hand out.
    surface.currentDrawable = nullptr;
}

std::shared_ptr<MTLTexture> TakeDrawableMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // Asks the layer at most once per frame when it succeeds; later calls return the texture of
    // the drawable already held. nextDrawable can block while all drawables are in use.
    if (surface.currentDrawable == nullptr && surface.layer != nullptr)
        surface.currentDrawable = surface.layer->nextDrawable();
    // currentColorTexture is left as it was, so the frame still has the proxy to work with.
    if (surface.currentDrawable == nullptr)
        return nullptr;
    surface.currentColorTexture = surface.currentDrawable->texture();
    return surface.currentColorTexture;
}

void PresentSurfaceAndNotifyFrameResolved(ZerozaDisplaySurfaceMTL& surface)
{
    // Without a target the engine has already drawn into the back buffer. With one, the resolve
    // must come before the callbacks, which announce that the frame is resolved.
    if (surface.targetColorTexture != nullptr)
        ResolveToBackBuffer(surface.renderingColor, surface.systemColor, surface.systemDepth);
    // The delegate's owner may let it go on another thread while it is being called.
    if (const std::shared_ptr<RenderPluginDelegate> delegate = GetRenderDelegate())
        CallFrameCallback([&] { delegate->onFrameResolved(); });
    // The shared pointer keeps the view alive through the callback, which receives only a raw
    // pointer.
    const std::shared_ptr<UIView> view = DisplayManager::Instance().viewForDisplaySurface(&surface);
    if (const std::shared_ptr<RenderPluginDelegate> delegate = GetRenderDelegate())
        CallFrameCallback([&] { delegate->onFrameResolved(&surface, view.get()); });
}

void FinishPixelBufferFrameMTL(const ZerozaDisplaySurfaceBase& surface)
{
    if (surface.api != apiMetal || surface.pixelBuffer == nullptr)
        return;
    // The present hook runs before the frame's commands are committed: without
    // this the buffer still holds an earlier frame, or nothing the first time.
    if (GfxDevice* device = GetThreadOrMainGfxDevice())
        device->FinishCommands();
}

void PresentMTL(ZerozaDisplaySurfaceMTL& surface)
{
    // No drawable was taken in this frame, so there is nothing to put on screen. PresentMTL
    // therefore has to run before FinishSurfaceFrameMTL, which clears the drawable.
    if (surface.currentDrawable == nullptr)
        return;
    // The duration is the least time the drawable stays on screen: at a target of 60 frames per
    // second it is 1.0 / 60, about 0.0167 seconds.
    if (MTLCommandBuffer* commandBuffer = GetDisplayCommandBuffer())
        commandBuffer->presentDrawableAfterMinimumDuration(surface.currentDrawable, 1.0 / GetEffectiveTargetFrameRate());
}

void SetLayerDrawableSize(ZerozaDisplaySurfaceMTL& surface)
{
    // Ownership lasts until the function returns, so it covers the size change below.
    DeviceOwnershipScope ownership;
    surface.layer->setDrawableSize({double(surface.systemWidth), double(surface.systemHeight)});
}
