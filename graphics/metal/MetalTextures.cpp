/*
 * Makes, remakes and releases the Metal textures behind render surfaces, and holds the descriptor,
 * slice-count, copy and mip-view helpers that work on textures in general. Colour and depth
 * creation follow one path: SurfaceDescriptor describes the main texture, CreateSurfaceTexture
 * makes and registers it, and CreateResolveTexture derives a single-sampled partner from the same
 * descriptor. ResizeSurfaceTextures releases a surface's textures and sends it through that path
 * again at the scaled size, keeping labels and stencil view. The last resize scale is shared by
 * all surfaces, so one change of scale waits for the GPU once. RecordStoreAction and
 * CheckLoadAction track between passes whether an attachment's contents survived.
 */
#include "graphics/metal/MetalTextures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/textures/RenderTextureDescriptor.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
// Resource options hold the storage mode in their own bits above the CPU cache mode, so a plain
// MTLStorageMode has to be shifted before it can be used as options.
constexpr MTLResourceOptions kStorageShared = MTLResourceOptions(MTLStorageModeShared) << MTLResourceStorageModeShift;
constexpr MTLResourceOptions kStoragePrivate = MTLResourceOptions(MTLStorageModePrivate) << MTLResourceStorageModeShift;
constexpr MTLResourceOptions kStorageMemoryless = MTLResourceOptions(MTLStorageModeMemoryless) << MTLResourceStorageModeShift;

bool IsAppleFamily(const GraphicsCaps& caps) { return caps.gpuFamily != 0; }

bool CanHaveHeap(const MTLTextureDescriptor& descriptor)
{
    // Memoryless textures have no memory of their own that a heap could reuse, so they come
    // straight from the device.
    return GetGraphicsCaps().hasHeaps &&
           (descriptor.storageMode() == MTLStorageModeShared || descriptor.storageMode() == MTLStorageModePrivate);
}

// A heap holding just this texture: a resized surface re-made in it reuses its memory.
std::shared_ptr<MTLHeap> NewTextureHeap(MTLDevice& device, const MTLTextureDescriptor& descriptor)
{
    MTLHeapDescriptor heap;
    heap.storageMode = descriptor.storageMode();
    // The device's own measure for exactly this descriptor. A later texture that needs more does
    // not fit, and NewSurfaceTexture then falls back to the device.
    heap.size = device.heapTextureSizeAndAlignWithDescriptor(descriptor).size;
    // Metal does not track hazards for heap resources by default; without this, passes that write
    // and then read the texture would need fences of their own.
    heap.hazardTrackingMode = MTLHazardTrackingModeTracked;
    return device.newHeapWithDescriptor(heap);
}

// From the surface's heap when it lives in one (made aliasable at once), over
// its IOSurface when it has one, else from the device.
std::shared_ptr<MTLTexture> NewSurfaceTexture(MTLDevice& device, RenderSurfaceMetal& surface, std::shared_ptr<MTLHeap>& heap,
                                              const MTLTextureDescriptor& descriptor)
{
    // Dynamic scaling takes precedence: a surface with this flag is not built over its IOSurface
    // even if it has one.
    if (surface.flags & kSurfaceCreateDynamicScale)
    {
        // `heap` refers to the surface's own field, so a heap made here stays with the surface and
        // serves its later textures too.
        if (heap == nullptr && CanHaveHeap(descriptor))
            heap = NewTextureHeap(device, descriptor);
        if (heap != nullptr)
        {
            if (std::shared_ptr<MTLTexture> texture = heap->newTextureWithDescriptor(descriptor))
            {
                // Gives the memory free for the next texture from this heap while this one is
                // still in use. Making that next texture can therefore overwrite this one, so
                // nothing may depend on the old contents from then on, and the GPU must be done
                // with them.
                texture->makeAliasable();
                return texture;
            }
        }
    }
    else if (surface.ioSurface != nullptr)
    {
        if (std::shared_ptr<MTLTexture> texture = device.newTextureWithDescriptorIosurfacePlane(descriptor, surface.ioSurface.get(), 0))
            return texture;
    }
    // Also reached when the heap or the IOSurface gave no texture, so a failure there costs the
    // memory sharing but not the surface.
    return NewTextureFromDescriptor(device, descriptor, false);
}

// Lets go of the textures but keeps the heaps in surface.main, which is what allows a resized
// surface to reuse its memory.
void DropTextures(RenderSurfaceMetal& surface)
{
    surface.main.texture.reset();
    surface.main.resolveTexture.reset();
    surface.stencil.texture.reset();
    surface.stencil.resolveTexture.reset();
}
}  // namespace

const char* GetTextureDimensionName(int32_t dimension)
{
    // Indexed by the dimension's value: the order must follow the kTexDim constants, with an entry
    // for each value up to kTexDimCubeArray. Values outside that range read as "any".
    static const char* const kNames[] = {"any", "any", "2D", "3D", "CUBE", "2DArray", "CubeArray"};
    return dimension >= 0 && dimension <= kTexDimCubeArray ? kNames[dimension] : "any";
}

// Brings a requested sample count to one the device can make. The result can be higher than the
// request, so callers must use the returned value and not their own.
int32_t ValidateSampleCount(const MTLDevice& device, int32_t dimension, int32_t samples)
{
    const bool multisampleable = HasMultisampledSurfaces(dimension);
    int32_t result = samples;
    if (multisampleable)
        result = samples > 3 ? 4 : samples < 2 ? 1 : samples;
    else
    {
        if (samples >= 2)
            LogFormat(kLogError, "MSAA is not supported for %s textures", GetTextureDimensionName(dimension));
        result = 1;
    }
    if (device.supportsTextureSampleCount(NSUInteger(result)))
        return result;
    // A refused count is first raised to 4: a request for 3 becomes 4 where the device has it. The
    // search downwards starts only if 4 is refused as well, and it ends at 1 without asking the
    // device about it.
    if (device.supportsTextureSampleCount(4))
        return 4;
    // A GPU without 4-sample textures: the most samples it has below the request.
    while (result > 1 && !device.supportsTextureSampleCount(NSUInteger(result)))
        --result;
    return result;
}

// Sets type, size, samples, levels, usage and options from the parameters. The sample count is
// validated here, so callers that need the real number must read descriptor.sampleCount and not
// params.samples.
void FillTextureDescriptor(const MTLDevice& device, MTLTextureDescriptor& descriptor, const TextureDescriptorParams& params)
{
    const int32_t samples = ValidateSampleCount(device, params.dimension, params.samples);
    switch (params.dimension)
    {
        case kTexDim2D: descriptor.textureType = samples < 2 ? MTLTextureType2D : MTLTextureType2DMultisample; break;
        case kTexDim3D: descriptor.textureType = MTLTextureType3D; break;
        case kTexDimCube: descriptor.textureType = MTLTextureTypeCube; break;
        case kTexDim2DArray: descriptor.textureType = MTLTextureType2DArray; break;
        case kTexDimCubeArray: descriptor.textureType = MTLTextureTypeCubeArray; break;
        default: descriptor.textureType = MTLTextureType2D; break;
    }
    // Metal keeps depth and array length apart, while the parameters carry both in one number. A
    // cube array with depthOrSlices 3 gets depth 1 and arrayLength 3, which Metal treats as 18
    // faces.
    const bool arrayed = params.dimension == kTexDim2DArray || params.dimension == kTexDimCubeArray;
    descriptor.width = NSUInteger(params.width);
    descriptor.height = NSUInteger(params.height);
    descriptor.depth = arrayed ? 1 : NSUInteger(params.depthOrSlices);
    descriptor.arrayLength = arrayed ? NSUInteger(params.depthOrSlices) : 1;
    descriptor.pixelFormat = params.pixelFormat;
    descriptor.sampleCount = NSUInteger(samples);
    descriptor.mipmapLevelCount = NSUInteger(params.mipCount);
    descriptor.usage = params.usage;
    descriptor.resourceOptions = params.resourceOptions;
}

std::shared_ptr<MTLTexture> NewTextureFromDescriptor(MTLDevice& device, const MTLTextureDescriptor& descriptor, bool inHeap)
{
    // The heap hook is optional: when none is installed, a texture wanted in a heap comes from the
    // device as well.
    if (inHeap && g_MetalTextureHeapHooks.createTexture != nullptr)
        return g_MetalTextureHeapHooks.createTexture(descriptor, false);
    return device.newTextureWithDescriptor(descriptor);
}

std::shared_ptr<MTLTexture> NewTextureLike(MTLDevice& device, const MTLTexture& texture, MTLTextureUsage extraUsage,
                                           int64_t resourceOptions)
{
    MTLTextureDescriptor descriptor;
    descriptor.textureType = texture.textureType();
    descriptor.pixelFormat = texture.pixelFormat();
    descriptor.width = texture.width();
    descriptor.height = texture.height();
    descriptor.depth = texture.depth();
    descriptor.mipmapLevelCount = texture.mipmapLevelCount();
    descriptor.sampleCount = texture.sampleCount();
    descriptor.arrayLength = texture.arrayLength();
    // Usage is only ever added to, so the new texture can do whatever the old one could.
    descriptor.usage = MTLTextureUsage(texture.usage() | extraUsage);
    // -1 stands for the source texture's own options. They are rebuilt from its cache mode and
    // storage mode; other option bits, such as hazard tracking, are not carried over.
    descriptor.resourceOptions = resourceOptions != -1 ? MTLResourceOptions(resourceOptions)
                                                       : MTLResourceOptions(texture.cpuCacheMode()) |
                                                             (MTLResourceOptions(texture.storageMode()) << MTLResourceStorageModeShift);
    // A source that lives in a heap asks for its copy to be made in one too.
    return NewTextureFromDescriptor(device, descriptor, texture.heap() != nullptr);
}

// Counts the slices that copies and views address one by one. A cube array of 2 gives 12; a 3D
// texture gives 1, because its depth is part of the region and not a slice.
uint32_t GetTextureSliceCount(const MTLTexture& texture)
{
    switch (texture.textureType())
    {
        case MTLTextureType1DArray:
        case MTLTextureType2DArray: return uint32_t(texture.arrayLength());
        case MTLTextureTypeCube: return 6;
        case MTLTextureTypeCubeArray: return 6 * uint32_t(texture.arrayLength());
        default: return 1;
    }
}

void CopyAllTextureSubresources(MTLBlitCommandEncoder& encoder, MTLTexture& source, MTLTexture& destination)
{
    // Block-compressed levels never shrink below one block.
    const NSUInteger block = GetMetalFormatMinSize(source.pixelFormat());
    const NSUInteger blockRows = GetMetalFormatBlockHeight(source.pixelFormat());
    // The loops follow the source, so the destination needs at least as many slices and levels,
    // with matching sizes and a format Metal can copy to.
    const uint32_t slices = GetTextureSliceCount(source);
    for (uint32_t slice = 0; slice < slices; ++slice)
        for (NSUInteger mip = 0; mip < source.mipmapLevelCount(); ++mip)
        {
            // The shift goes below a block on small levels: with 4x4 blocks, a width of 256 at
            // level 7 is 2 and is raised to 4. Width and height have separate limits because
            // blocks need not be square. Depth stops at 1.
            const MTLSize size{std::max<NSUInteger>(source.width() >> mip, block), std::max<NSUInteger>(source.height() >> mip, blockRows),
                               std::max<NSUInteger>(source.depth() >> mip, 1)};
            encoder.copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
                &source, slice, mip, MTLOrigin{}, size, &destination, slice, mip, MTLOrigin{});
        }
}

// Returns a view of a single level, made on first use and kept in the record, which owns it; the
// pointer lasts as long as that entry does. The kept views are searched before record.texture is
// looked at, so whoever replaces the texture also has to clear mipViews, or views of the old one
// would be returned.
MTLTexture* GetMipView(TextureMetal& record, uint64_t mip)
{
    for (const MetalMipView& view : record.mipViews)
        if (view.mip == mip)
            return view.view.get();
    if (record.texture == nullptr)
        return nullptr;
    MTLTexture& texture = *record.texture;
    // One level but every slice: level 3 of a cube map takes levels {3, 1} and slices {0, 6}.
    // Inside the view that level is number 0.
    std::shared_ptr<MTLTexture> view = texture.newTextureViewWithPixelFormatTextureTypeLevelsSlices(
        texture.pixelFormat(), texture.textureType(), NSRange{NSUInteger(mip), 1}, NSRange{0, GetTextureSliceCount(texture)});
    if (view == nullptr)
        return nullptr;
    record.mipViews.push_back(MetalMipView{mip, view});
    return view.get();
}

void ValidateSurfaceSampleCount(const MTLDevice& device, RenderSurfaceMetal& surface)
{
    const uint8_t samples = static_cast<uint8_t>(ValidateSampleCount(device, surface.dimension, surface.samples));
    // Written back to the surface and to its resolved partner, so that later tests such as
    // `samples >= 2` follow what the device can do and not what was asked for.
    surface.samples = samples;
    if (RenderSurfaceBase* resolved = GetResolvedRenderSurface(&surface))
        resolved->samples = samples;
}

MTLTextureDescriptor SurfaceDescriptor(const MTLDevice& device, const RenderSurfaceMetal& surface, MTLPixelFormat pixelFormat, int32_t width,
                                       int32_t height)
{
    TextureDescriptorParams params;
    // Zero means the surface's own size; resizing passes the scaled one. The mip count below is
    // computed from the size chosen here, so it shrinks with the scale.
    params.width = width != 0 ? width : surface.width;
    params.height = height != 0 ? height : surface.height;
    params.samples = (surface.hints & kSurfaceHintSingleSample) ? 1 : surface.samples;
    params.mipCount = (surface.flags & kSurfaceCreateMipmap)
                          ? FullMipChainLength(params.width, params.height, surface.dimension == kTexDim3D ? surface.depth : 1)
                          : 1;
    // Surfaces count the faces of a cube array, the descriptor counts cubes: a depth of 12 becomes
    // 2.
    params.depthOrSlices = surface.dimension == kTexDimCubeArray ? surface.depth / 6 : surface.depth;
    params.dimension = surface.dimension;
    params.pixelFormat = pixelFormat;
    uint32_t usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
    if (surface.flags & kSurfaceCreateRandomWrite)
        usage |= MTLTextureUsageShaderWrite;
    if (surface.flags & kSurfaceCreatePixelFormatView)
        usage |= MTLTextureUsagePixelFormatView;
    params.usage = MTLTextureUsage(usage);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Shared storage is for single-sampled colour on Apple GPUs, where CPU and GPU use the same
    // memory. Depth and multisampled textures are private.
    const bool sharedColor = surface.colorSurface && params.samples < 2 && IsAppleFamily(caps);
    params.resourceOptions = sharedColor ? kStorageShared : kStoragePrivate;
    MTLTextureDescriptor descriptor;
    FillTextureDescriptor(device, descriptor, params);
    // A multisampled texture has one level: the mipmaps are the resolved texture's.
    if (descriptor.sampleCount > 1)
        descriptor.mipmapLevelCount = 1;
    // Has to follow FillTextureDescriptor, since it replaces the storage mode that was set there.
    if (caps.hasMemorylessRenderTargets && (surface.flags & kSurfaceCreateMemoryless))
        descriptor.resourceOptions = kStorageMemoryless;
    return descriptor;
}

void CreateSurfaceTexture(MTLDevice& device, RenderSurfaceMetal& surface, const MTLTextureDescriptor& descriptor, uint64_t frame)
{
    // An existing texture is kept unless the surface scales dynamically. Callers that want a new
    // one must reset main.texture first, as colour and depth creation do.
    if (surface.main.texture != nullptr && !(surface.flags & kSurfaceCreateDynamicScale))
        return;
    surface.main.texture = NewSurfaceTexture(device, surface, surface.main.textureHeap, descriptor);
    // Back buffers and surfaces without an id are not registered. After a failed creation the id
    // keeps whatever it had.
    if (surface.main.texture != nullptr && surface.textureID != 0 && !surface.backBuffer)
        RegisterTextureObject(surface.textureID, surface.main.texture, frame);
}

void CreateResolveTexture(MTLDevice& device, RenderSurfaceMetal& surface, const MTLTextureDescriptor& descriptor, uint64_t frame)
{
    // Resolve targets keep their contents: never memoryless.
    MTLTextureDescriptor resolve = descriptor;
    // Starts as a copy of the main descriptor, so size, format and usage match. What belongs to
    // multisampling is undone here: the sample count, the texture type and the single mip level.
    resolve.sampleCount = 1;
    resolve.textureType = surface.dimension == kTexDim2D ? MTLTextureType2D : MTLTextureType2DArray;
    // The full chain comes back here, after SurfaceDescriptor cut a multisampled texture to one
    // level: 1024x512 gives 11 levels.
    if (surface.flags & kSurfaceCreateMipmap)
        resolve.mipmapLevelCount = NSUInteger(FullMipChainLength(int32_t(resolve.width), int32_t(resolve.height), 1));
    if (GetGraphicsCaps().hasMemorylessRenderTargets && resolve.storageMode() == MTLStorageModeMemoryless)
        resolve.resourceOptions = kStoragePrivate;
    surface.main.resolveTexture = NewSurfaceTexture(device, surface, surface.main.resolveHeap, resolve);
    if (surface.main.resolveTexture == nullptr)
        return;
    // The name follows the main texture's, which is why that one has to be made first.
    if (surface.main.texture != nullptr && !surface.main.texture->label().empty())
        surface.main.resolveTexture->setLabel(surface.main.texture->label() + " resolved");
    // Stored as the id's secondary object, next to the main texture that CreateSurfaceTexture
    // registered under the same id.
    if (surface.textureID != 0)
        SetSecondaryTextureObject(surface.textureID, surface.main.resolveTexture, frame);
}

void CreateColorSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat format, int32_t width, int32_t height,
                                uint64_t frame)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Random-write sRGB surfaces need GPUs past the first Apple family.
    const bool linearForRandomWrite = (surface.flags & kSurfaceCreateRandomWrite) && caps.gpuFamily <= 1;
    // sRGB stays only if the surface asks for it and random write does not rule it out; otherwise
    // the linear partner with the same layout is used.
    if (IsSRGBFormat(format) && (linearForRandomWrite || !(surface.flags & kSurfaceCreateSRGB)))
        format = GetGraphicsFormatLinearFormat(format);
    // Stored before the early return, so a surface without textures still knows its format.
    // ResizeSurfaceTextures reads it back to remake the textures in the format chosen here.
    surface.colorFormat = format;
    const MTLPixelFormat pixelFormat = MapGraphicsFormatToMetalFormat(format);
    if (surface.flags & kSurfaceCreateNoTextures)
        return;
    // Without these resets CreateSurfaceTexture would keep the old texture of a surface that does
    // not scale dynamically.
    surface.main.texture.reset();
    surface.main.resolveTexture.reset();
    const MTLTextureDescriptor descriptor = SurfaceDescriptor(device, surface, pixelFormat, width, height);
    CreateSurfaceTexture(device, surface, descriptor, frame);
    if (surface.samples >= 2)
        CreateResolveTexture(device, surface, descriptor, frame);
}

void CreateDepthSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, GraphicsFormat depthFormat, int32_t width, int32_t height,
                                uint64_t frame)
{
    surface.depthFormat = depthFormat;
    const MTLPixelFormat pixelFormat = MapGraphicsFormatToMetalFormat(depthFormat);
    // Metal has no 3D depth textures. The change is made in the surface itself, before its
    // descriptor is built, and stays there.
    if (surface.dimension == kTexDim3D)
        surface.dimension = kTexDim2D;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // A depth resolve texture needs several samples, no flag against it and a GPU that can resolve
    // depth. The last line of this function covers GPUs that cannot.
    const bool resolvesDepth = surface.samples >= 2 && !(surface.flags & kSurfaceCreateNoDepthResolve) && caps.hasMSAADepthResolve;
    if (!(surface.flags & kSurfaceCreateNoTextures))
    {
        DropTextures(surface);
        const MTLTextureDescriptor descriptor = SurfaceDescriptor(device, surface, pixelFormat, width, height);
        CreateSurfaceTexture(device, surface, descriptor, frame);
        if (resolvesDepth)
            CreateResolveTexture(device, surface, descriptor, frame);
    }
    if (IsStencilMetalFormat(pixelFormat))
    {
        // The stencil view follows the re-created depth texture.
        if (surface.stencilViewTextureID != 0)
            BindStencilView(surface.stencilViewTextureID, &surface, surface.stencilViewFlags, frame);
        // Depth and stencil share one texture, so the stencil part holds a second reference to it
        // and not a copy. Both must be dropped before its memory is freed, which DropTextures
        // does.
        surface.stencil.texture = surface.main.texture;
        if (resolvesDepth)
            surface.stencil.resolveTexture = surface.main.resolveTexture;
    }
    // CreateSingleSampleDepth checks the single-sample hint itself, so for surfaces without it
    // this call changes nothing.
    if (!(surface.flags & kSurfaceCreateNoDepthResolve) && !caps.hasMSAADepthResolve)
        CreateSingleSampleDepth(device, surface, frame);
}

// Replaces a surface's depth textures with one single-sampled texture, kept as the resolve
// texture. The main texture stays empty afterwards, so code that wants the surface's depth has to
// look at resolveTexture, as GetSurfacePixelFormat does.
void CreateSingleSampleDepth(MTLDevice& device, RenderSurfaceMetal& surface, uint64_t frame)
{
    (void)frame;
    if ((surface.flags & kSurfaceCreateNoTextures) || !(surface.hints & kSurfaceHintSingleSample))
        return;
    // Read before DropTextures, which may free the texture that carries the label.
    std::string label = surface.main.texture != nullptr ? surface.main.texture->label() : std::string();
    DropTextures(surface);
    const MTLPixelFormat pixelFormat = MapGraphicsFormatToMetalFormat(surface.depthFormat != kGraphicsFormatNone ? surface.depthFormat : surface.format);
    // The hint tested above makes SurfaceDescriptor ask for one sample, whatever surface.samples
    // says.
    surface.main.resolveTexture = device.newTextureWithDescriptor(SurfaceDescriptor(device, surface, pixelFormat, 0, 0));
    if (surface.main.resolveTexture == nullptr)
        return;
    if (!label.empty())
        surface.main.resolveTexture->setLabel(label);
    if (IsStencilMetalFormat(pixelFormat))
        surface.stencil.resolveTexture = surface.main.resolveTexture;
}

void ReleaseSurfaceTextures(RenderSurfaceMetal& surface)
{
    // Without this flag the IOSurface stays attached, and textures made later can be built over it
    // again.
    if (surface.flags & kSurfaceCreateIOSurface)
        surface.ioSurface.reset();
    DropTextures(surface);
}

namespace
{
// The scale pair of the last resize: a new pair waits for the GPU once.
struct ResizeScale
{
    float x = 1.0f;
    float y = 1.0f;
};
// Shared by all surfaces: when several are resized to the same new pair, the first one waits and
// the others go ahead.
ResizeScale s_LastResizeScale;

// Labels survive the re-creation of a surface's textures.
struct SurfaceLabels
{
    std::string texture, resolve, stencil, stencilResolve;
};

std::string LabelOf(const std::shared_ptr<MTLTexture>& texture) { return texture != nullptr ? texture->label() : std::string(); }
void PutLabel(const std::shared_ptr<MTLTexture>& texture, const std::string& label)
{
    // An empty saved label is skipped, so it cannot wipe one that the new texture already received
    // while it was made.
    if (texture != nullptr && !label.empty())
        texture->setLabel(label);
}
}  // namespace

// Remakes a surface's textures at a scaled size. Nothing happens without dynamic resolution or
// when the size in pixels stays the same. The order matters: wait for the GPU, save the labels,
// release, create, put the labels back.
void ResizeSurfaceTextures(MTLDevice& device, RenderSurfaceMetal& surface, float scaleX, float scaleY, uint64_t frame,
                           uint64_t (*endPassAndWait)(void* context), void* context)
{
    if (!GetGraphicsCaps().hasDynamicResolution)
        return;
    // Rounded up, so a width of 1001 at 0.5 gives 501. A small positive scale also cannot reach 0
    // this way, which SurfaceDescriptor would take to mean the full size.
    const int32_t width = static_cast<int32_t>(std::ceil(surface.width * scaleX));
    const int32_t height = static_cast<int32_t>(std::ceil(surface.height * scaleY));
    if (width == surface.scaledWidth && height == surface.scaledHeight)
        return;
    surface.scaledWidth = static_cast<uint16_t>(width);
    surface.scaledHeight = static_cast<uint16_t>(height);
    // The wait must come before the textures are released and remade: the new ones can take over
    // the same heap memory, which the GPU may still be using. The callback returns the frame
    // number with which the new textures are then registered.
    if (scaleX != s_LastResizeScale.x || scaleY != s_LastResizeScale.y)
    {
        s_LastResizeScale = ResizeScale{scaleX, scaleY};
        if (endPassAndWait != nullptr)
            frame = endPassAndWait(context);
    }
    const SurfaceLabels labels{LabelOf(surface.main.texture), LabelOf(surface.main.resolveTexture), LabelOf(surface.stencil.texture),
                               LabelOf(surface.stencil.resolveTexture)};
    ReleaseSurfaceTextures(surface);
    // The format chosen at creation is preferred to the requested one, because colour creation may
    // have turned sRGB into linear.
    if (surface.colorSurface)
        CreateColorSurfaceTextures(device, surface, surface.colorFormat != kGraphicsFormatNone ? surface.colorFormat : surface.format, width,
                                   height, frame);
    else
        CreateDepthSurfaceTextures(device, surface, surface.depthFormat != kGraphicsFormatNone ? surface.depthFormat : surface.format, width,
                                   height, frame);
    PutLabel(surface.main.texture, labels.texture);
    PutLabel(surface.main.resolveTexture, labels.resolve);
    PutLabel(surface.stencil.texture, labels.stencil);
    PutLabel(surface.stencil.resolveTexture, labels.stencilResolve);
    // The new textures hold no contents yet, so the next pass has to clear them instead of
    // loading.
    surface.loadAction = kRenderLoadClear;
    surface.main.recreated = 1;
    // Only a stencil part's pass consumes its mark: one on a surface without one would stay set.
    surface.stencil.recreated = surface.stencil.texture != nullptr || surface.stencil.resolveTexture != nullptr ? 1 : 0;
}

// Back to 1, 1: the next resize to another pair waits for the GPU again, while one at 1, 1 does
// not.
void ResetSurfaceResizeScale() { s_LastResizeScale = ResizeScale{}; }

bool BindStencilView(TextureID textureId, RenderSurfaceMetal* surface, uint32_t flags, uint64_t frame)
{
    if (surface == nullptr || (surface->flags & kSurfaceCreateNoTextures))
        return false;
    // True with nothing done: a format without stencil, no id or no flags means there is no view
    // to make, which is not a failure.
    if (!IsStencilGraphicsFormat(surface->depthFormat) || textureId == 0 || flags == 0)
        return true;
    if (surface->main.texture == nullptr)
        return false;
    std::shared_ptr<MTLTexture> view = surface->main.texture->newTextureViewWithPixelFormat(GetStencilViewFormat(surface->depthFormat));
    if (view == nullptr)
        return false;
    // Recorded once the view exists. CreateDepthSurfaceTextures passes both values back in here
    // after it remakes the depth texture; without them the id would keep a view of the old one.
    surface->stencilViewTextureID = textureId;
    surface->stencilViewFlags = flags;
    // The surface keeps no reference of its own to the view; it is handed over with the
    // registration.
    RegisterTextureObject(textureId, std::move(view), frame);
    return true;
}

MTLPixelFormat GetSurfacePixelFormat(const RenderSurfaceMetal* surface)
{
    if (surface == nullptr || (surface->flags & kSurfaceCreateNoTextures))
        return MTLPixelFormatInvalid;
    if (surface->main.texture != nullptr)
        return surface->main.texture->pixelFormat();
    // A surface from CreateSingleSampleDepth has no main texture, so its format is read from the
    // resolve texture.
    if ((surface->hints & kSurfaceHintSingleSample) && surface->main.resolveTexture != nullptr)
        return surface->main.resolveTexture->pixelFormat();
    return MTLPixelFormatInvalid;
}

void RecordStoreAction(MetalAttachmentPart& part, MTLStoreAction action)
{
    // Every other action counts as stored, including the combined store and resolve, which keeps
    // the samples as well as resolving them. A plain resolve leaves just the resolved copy, which
    // CheckLoadAction warns about on a later load.
    part.contentState = action == MTLStoreActionDontCare            ? kMetalContentDiscarded
                        : action == MTLStoreActionMultisampleResolve ? kMetalContentOnlyResolved
                                                                     : kMetalContentStored;
}

void CheckLoadAction(MetalAttachmentPart& part, MTLLoadAction action)
{
    // A pass that clears or ignores the old contents starts afresh, so an earlier discard or
    // resolve no longer matters.
    if (action != MTLLoadActionLoad)
    {
        part.contentState = kMetalContentStored;
        return;
    }
    // Loading samples that were only resolved gives undefined contents, hence the warning. The
    // state is left as it is, so further loads warn again until a store action or a pass without
    // load changes it.
    if (part.contentState == kMetalContentOnlyResolved)
        LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                  "On older GPUs/iOS it was impossible to resolve AA and at the same time preserve AA-ed surface for future usage.\n"
                  "Meaning that after resolving AA once (say, by changing RT) the contents are undefined and need to be redrawn, effectively "
                  "disabling things like after-opaque post effects with MSAA RT.\n"
                  "If you wish to support older devices it is advised to disable MSAA on them (they are too slow for this anyway).\n"
                  "For further information search MTLStoreActionStoreAndMultisampleResolve and 'Combined MSAA store and resolve action'.");
}
