// Reading render targets back to the CPU and grabbing them into render
// textures. Readbacks stall by design: they wait until the GPU is done.

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/ImageOps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/MetalTextures.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/settings/PlayerSettings.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr GraphicsFormat kFormatRGBA8UNorm = 8;
constexpr const char* kWriteOnlyBackBuffer =
    "Metal: Cannot read pixels from write-only backbuffer. Uncheck 'Metal Write-Only Backbuffer' in PlayerSettings.";
constexpr const char* kUnresolvedMultisampled = "Metal: cannot read pixels of a multisampled surface that has no resolve texture\n";

MTLTexture* SurfaceReadTexture(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* metal = AsMetalSurface(surface);
    return metal->main.resolveTexture != nullptr ? metal->main.resolveTexture.get() : metal->main.texture.get();
}

bool IsMemoryless(const RenderSurfaceBase* surface) { return surface != nullptr && (surface->flags & kSurfaceCreateMemoryless) != 0; }

// In 64 bits: an origin plus a size near the 32-bit limit must not wrap back inside.
bool RectInsideSurface(const RenderSurfaceBase& surface, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return x >= 0 && y >= 0 && width >= 0 && height >= 0 && int64_t(x) + width <= int64_t(surface.width) &&
           int64_t(y) + height <= int64_t(surface.height);
}

// Keeps the grabbed rectangle inside the source and the destination: the
// copy would read and write past them. False when nothing is left.
bool ClipGrabRect(const MTLTexture& source, const MTLTexture& destination, int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, int64_t(source.width()));
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, int64_t(source.height()));
    x = int32_t(x0);
    y = int32_t(y0);
    width = int32_t(std::min<int64_t>(x1 - x0, int64_t(destination.width())));
    height = int32_t(std::min<int64_t>(y1 - y0, int64_t(destination.height())));
    return width > 0 && height > 0;
}
}  // namespace

void GfxDeviceMetal::KeepActiveTargetContents(bool store)
{
    RenderTargetSetup& targets = m_Context.GetPassState().targets;
    if (targets.colorCount > 0 && targets.color[0] != nullptr)
    {
        targets.color[0]->loadAction = kRenderLoadLoad;
        targets.colorLoadAction[0] = kRenderLoadLoad;
        if (store)
        {
            targets.color[0]->storeAction = kRenderStoreStore;
            targets.colorStoreAction[0] = kRenderStoreStore;
        }
    }
    if (targets.depth != nullptr)
    {
        targets.depth->loadAction = kRenderLoadLoad;
        targets.depthLoadAction = kRenderLoadLoad;
        if (store)
        {
            targets.depth->storeAction = kRenderStoreStore;
            targets.depthStoreAction = kRenderStoreStore;
        }
    }
}

bool GfxDeviceMetal::ReadTexturePixels(RenderSurfaceBase* surface, int32_t x, int32_t y, int32_t width, int32_t height, Image& out,
                                       bool boundLevel)
{
    KeepActiveTargetContents(true);
    // A back buffer's drawable still due holds what the frame shows: read that, not the texture before it.
    AcquireDrawableTexture(*this, *AsMetalSurface(surface));
    MTLTexture* source = SurfaceReadTexture(surface);
    if (source == nullptr || m_MetalDevice == nullptr)
        return false;
    if (source->isFramebufferOnly())
    {
        LogFormat(kLogError, "%s", kWriteOnlyBackBuffer);
        return false;
    }
    // Samples are not texels: the copy out would fill nothing, yet report done.
    if (source->sampleCount() > 1)
    {
        LogFormat(kLogError, "%s", kUnresolvedMultisampled);
        return false;
    }
    // The CPU images hold only some formats: any other would get no buffer to read into.
    const GraphicsFormat format = MapMetalToGraphicsFormat(source->pixelFormat());
    if (!IsImageFormat(format))
    {
        LogFormat(kLogError, "Metal: cannot read back pixels of format %d\n", int32_t(format));
        return false;
    }
    // The level, slice or plane the pass renders into, as the pass picks it.
    MTLRenderPassAttachmentDescriptor rendered;
    SetAttachmentLevelAndSlice(rendered, *surface, boundLevel ? m_ActiveMipLevel : 0, m_ActiveCubeFace, boundLevel ? m_ActiveDepthSlice : 0,
                               source);
    // A surface drawn at a dynamic scale is smaller than its own size: its
    // rows are counted in the texture's level, and nothing past it is read.
    const int64_t textureWidth = std::max<int64_t>(int64_t(source->width()) >> rendered.level, 1);
    const int64_t textureHeight = std::max<int64_t>(int64_t(source->height()) >> rendered.level, 1);
    if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t(x) + width > textureWidth || int64_t(y) + height > textureHeight)
    {
        LogFormat(kLogError, "Metal: cannot read pixels outside the %dx%d texture of the surface\n", int32_t(textureWidth),
                  int32_t(textureHeight));
        return false;
    }
    EndCurrentRenderPass(kMetalCommitNoWait);
    // Into a shared buffer by the copy's own command buffer, whose status
    // tells whether every byte came: a read of a staging texture afterwards
    // could fail with nothing to tell.
    const int32_t row = m_InvertProjectionMatrix ? y : int32_t(textureHeight) - height - y;
    const uint64_t rowBytes = uint64_t(ComputeGraphicsFormatRowSize(width, format));
    const uint64_t bytes = rowBytes * uint64_t(height);
    std::shared_ptr<MTLBuffer> staging = m_MetalDevice->newBufferWithLength(NSUInteger(std::max<uint64_t>(bytes, 1)), MTLResourceStorageModeShared);
    MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder();
    if (staging == nullptr || staging->contents() == nullptr || encoder == nullptr)
        return false;
    if (bytes != 0)
        encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
            source, rendered.slice, rendered.level, MTLOriginMake(NSUInteger(x), NSUInteger(row), rendered.depthPlane),
            MTLSizeMake(NSUInteger(width), NSUInteger(height), 1), staging.get(), 0, NSUInteger(rowBytes), NSUInteger(bytes));
    m_Context.EndBlitEncoder();
    // A failed command buffer never filled the staging bytes.
    if (!m_Context.SubmitAndWait())
    {
        LogFormat(kLogError, "Metal: reading pixels back failed: the GPU did not run the copy\n");
        return false;
    }
    out.Construct(width, height, format, MemLabelId::TempAlloc);
    if (bytes != 0 && out.data != nullptr)
        std::memcpy(out.data, staging->contents(), size_t(bytes));
    return true;
}

bool GfxDeviceMetal::ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                                int32_t destinationY)
{
    RenderSurfaceBase* target = GetResolvedRenderSurface(GetActiveRenderColorSurface(0));
    if (target == nullptr)
        return false;
    if (!RectInsideSurface(*target, x, y, width, height))
    {
        LogFormat(kLogError, "Reading pixels out of bounds of the current active render texture");
        return false;
    }
    if (IsMemoryless(target))
        return false;
    KeepActiveTargetContents(false);
    Image pixels;
    if (!ReadTexturePixels(target, x, y, width, height, pixels))
        return false;
    // The blitter would leave the caller's bytes as they were: that is no read.
    if (!CanImageBlitCopy(pixels.format, image.format))
    {
        LogFormat(kLogError, "Metal: cannot convert read-back pixels of format %d into an image of format %d\n", int32_t(pixels.format),
                  int32_t(image.format));
        return false;
    }
    FlipImageY(pixels);
    BlitImageAt(image, destinationX, destinationY, pixels, 0, false);
    return true;
}

bool GfxDeviceMetal::ReadbackImage(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    RenderSurfaceBase* backBuffer = GetResolvedRenderSurface(GetBackBufferColorSurface());
    if (backBuffer == nullptr)
        return false;
    // The caller's bytes are rewritten as width x height RGBA8 rows: they must hold that many.
    const int64_t imageBytes = image.rowBytes > 0 && image.height > 0 ? int64_t(image.rowBytes) * image.height : 0;
    if (!RectInsideSurface(*backBuffer, x, y, width, height) || int64_t(width) * 4 * height > imageBytes)
    {
        LogFormat(kLogError, "Reading pixels out of bounds of the back buffer or of the image");
        return false;
    }
    Image pixels;
    if (!ReadTexturePixels(backBuffer, x, y, width, height, pixels))
        return false;
    FlipImageY(pixels);
    image.Init(kFormatRGBA8UNorm, width, height, width * 4, image.data);
    ImageBlitIfValid(image, pixels, 0);
    return true;
}

void GfxDeviceMetal::GrabIntoRenderTexture(RenderSurfaceBase* surface, RenderSurfaceBase* resolveSurface, int32_t x, int32_t y, int32_t width,
                                           int32_t height)
{
    (void)resolveSurface;
    RenderSurfaceBase* sourceSurface = GetResolvedRenderSurface(GetActiveRenderColorSurface(0));
    RenderSurfaceBase* destinationSurface = GetResolvedRenderSurface(surface);
    if (sourceSurface == nullptr || destinationSurface == nullptr)
        return;
    // The pass closed below renders into a drawable still due: the grab reads that one.
    AcquireDrawableTexture(*this, *AsMetalSurface(sourceSurface));
    MTLTexture* source = SurfaceReadTexture(sourceSurface);
    std::shared_ptr<MTLTexture> destination = AsMetalSurface(destinationSurface)->main.texture;
    if (source == nullptr || destination == nullptr || !ClipGrabRect(*source, *destination, x, y, width, height))
        return;
    if (source->isFramebufferOnly())
    {
        LogFormat(kLogError, "%s", kWriteOnlyBackBuffer);
        return;
    }
    if (source->sampleCount() > 1)
    {
        LogFormat(kLogError, "%s", kUnresolvedMultisampled);
        return;
    }
    RenderTargetSetup& targets = m_Context.GetPassState().targets;
    if (IsMemoryless(targets.depth))
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        if (settings != nullptr && settings->framebufferDepthMemorylessMode == 1)
            LogFormat(kLogScriptingWarning,
                      "Metal: Cannot grab pixels into RenderTexture if current render target is framebuffer with memoryless depth, because this "
                      "would require depth store (In PlayerSettings change Memoryless Depth to 'Unused' or 'Automatic')");
        return;
    }
    KeepActiveTargetContents(false);
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool multisampled = source->sampleCount() >= 2 || sourceSurface->samples >= 2;
    if (caps.hasStoreAndResolve)
    {
        const uint8_t store = !multisampled ? kRenderStoreStore : caps.hasStoreAndResolveAction ? kRenderStoreStoreAndResolve : kRenderStoreResolve;
        for (int32_t i = 0; i < targets.colorCount; ++i)
            targets.colorStoreAction[i] = store;
        targets.depthStoreAction = kRenderStoreStore;
    }
    else if (multisampled && !caps.hasStoreAndResolveAction)
        LogFormat(kLogScriptingWarning, "Metal: GrabPass was requested with MSAA RenderTarget and MTLStoreActionStoreAndMultisampleResolve not "
                               "supported.\nThis will result in MSAA rt being resolved but not stored, hence rendering to it after GrabPass "
                               "will be broken.");

    if (source->pixelFormat() == destination->pixelFormat())
    {
        EndCurrentRenderPass(kMetalCommitNoWait);
        if (MTLBlitCommandEncoder* encoder = m_Context.GetBlitEncoder())
            encoder->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
                source, 0, 0, MTLOriginMake(NSUInteger(x), source->height() - NSUInteger(height) - NSUInteger(y), 0),
                MTLSizeMake(NSUInteger(width), NSUInteger(height), 1), destination.get(), 0, 0, MTLOriginMake(0, 0, 0));
    }
    // A whole-texture conversion only for a grab of the whole target: it
    // would overwrite the rest of the destination with the wrong rows.
    else if (x == 0 && y == 0 && NSUInteger(width) == source->width() && NSUInteger(height) == source->height() &&
             IsBlitConvertibleFormat(destination->pixelFormat()) && source->width() == destination->width() &&
             source->height() == destination->height())
        CopyNativeTexture(source, destination.get());
    else
        GrabThroughCPU(sourceSurface, destinationSurface, x, y, width, height);
    EndCurrentRenderPass(kMetalCommitNoWait);
    destinationSurface->loadAction = kRenderLoadLoad;
}

void GfxDeviceMetal::GrabThroughCPU(RenderSurfaceBase* sourceSurface, RenderSurfaceBase* destinationSurface, int32_t x, int32_t y,
                                    int32_t width, int32_t height)
{
    // The top level, as the blit routes of the grab take it.
    Image pixels;
    if (!ReadTexturePixels(sourceSurface, x, y, width, height, pixels, false))
        return;
    RenderSurfaceMetal& destination = *AsMetalSurface(destinationSurface);
    // Converted into the destination's own format: bytes of any other
    // format written into it would come out as wrong colours.
    const GraphicsFormat format = MapMetalToGraphicsFormat(destination.main.texture->pixelFormat());
    if (!IsImageFormat(format))
    {
        LogFormat(kLogError, "Metal: GrabPass cannot convert pixels into the render texture's format %d; nothing is copied\n", int32_t(format));
        return;
    }
    Image converted(width, height, format, MemLabelId::TempAlloc);
    ImageBlitIfValid(converted, pixels, 0);
    const MTLRegion region = MTLRegionMake2D(0, 0, NSUInteger(width), NSUInteger(height));
    const NSUInteger imageBytes = NSUInteger(converted.rowBytes) * NSUInteger(height);
    if (destination.main.texture->storageMode() != MTLStorageModePrivate)
    {
        destination.main.texture->replaceRegion(region, 0, 0, converted.data, NSUInteger(converted.rowBytes), imageBytes);
        return;
    }
    // Private textures take CPU data through a shared twin.
    std::shared_ptr<MTLTexture> twin = NewTextureLike(*m_MetalDevice, *destination.main.texture, MTLTextureUsageUnknown, 0);
    if (twin == nullptr)
        return;
    // The twin replaces the whole texture: it starts as its copy, or every
    // texel outside the grabbed rectangle would be lost. The CPU write waits for the copy.
    CopyNativeTexture(destination.main.texture.get(), twin.get());
    m_Context.EndBlitEncoder();
    if (!m_Context.SubmitAndWait())
    {
        LogFormat(kLogError, "Metal: GrabPass failed: the GPU did not copy the render texture; nothing is grabbed\n");
        return;
    }
    twin->replaceRegion(region, 0, 0, converted.data, NSUInteger(converted.rowBytes), imageBytes);
    CopyNativeTexture(twin.get(), destination.main.texture.get());
    TextureMetal* record = GetTextureVersion(destination.textureID, ~uint64_t(0));
    if (record != nullptr && record->texture == destination.main.texture)
    {
        // The table gives the old texture back, or leaves it to the older versions still sharing it.
        ReplaceTextureObject(destination.textureID, destination.main.texture.get(), twin, GetVersionCounter());
        destination.main.texture = twin;
    }
}
