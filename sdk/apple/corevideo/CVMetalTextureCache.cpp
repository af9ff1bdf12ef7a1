/*
 * Puts Metal textures over the surfaces of pixel buffers and wraps each in a reference-counted
 * object. The cache holds only the device; every successful create call makes a new texture from
 * the image's surface and plane. Both create functions clear their output before checking the
 * other arguments, so a failed call with a valid output pointer leaves null there. On success the
 * caller holds a reference to release.
 */
#include "sdk/apple/corevideo/CVMetalTextureCache.h"

#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace {

constexpr CFTypeID kTextureCacheTypeID = 0x43564d43;  // 'CVMC'
constexpr CFTypeID kTextureTypeID = 0x43564d54;       // 'CVMT'

} // namespace

// The device is kept as a plain pointer with no reference taken, so it must stay valid for as long
// as the cache makes textures.
__CVMetalTextureCache::__CVMetalTextureCache(MTLDevice* device) : __CFType(kTextureCacheTypeID), device(device) {}

__CVMetalTexture::__CVMetalTexture(std::shared_ptr<MTLTexture> texture, CVImageBufferRef image)
    : __CFType(kTextureTypeID), texture(std::move(texture)), image(CVPixelBufferRetain(image))
{
}

// Balances the retain made in the constructor.
__CVMetalTexture::~__CVMetalTexture()
{
    CVPixelBufferRelease(image);
}

CFTypeID CVMetalTextureCacheGetTypeID()
{
    return kTextureCacheTypeID;
}

CFTypeID CVMetalTextureGetTypeID()
{
    return kTextureTypeID;
}

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef, const PlistValue*, MTLDevice* device, const PlistValue*,
                                   CVMetalTextureCacheRef* cacheOut)
{
    if (!cacheOut)
        return kCVReturnInvalidArgument;
    *cacheOut = nullptr;
    if (!device)
        return kCVReturnInvalidArgument;
    *cacheOut = new __CVMetalTextureCache(device);
    return kCVReturnSuccess;
}

CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef, CVMetalTextureCacheRef cache,
                                                   CVImageBufferRef image, const PlistValue*,
                                                   MTLPixelFormat pixelFormat, std::size_t width, std::size_t height,
                                                   std::size_t planeIndex, CVMetalTextureRef* textureOut)
{
    if (!textureOut)
        return kCVReturnInvalidArgument;
    *textureOut = nullptr;
    if (!cache || !image || width == 0 || height == 0)
        return kCVReturnInvalidArgument;
    MTLTextureDescriptor descriptor =
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(pixelFormat, width, height, false);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    // A null texture means the surface cannot back the request, for example a width of 65 over a
    // buffer 64 pixels wide.
    auto texture = cache->device->newTextureWithDescriptorIosurfacePlane(descriptor, image->surface.get(), planeIndex);
    if (!texture)
        return kCVReturnPixelBufferNotMetalCompatible;
    *textureOut = new __CVMetalTexture(std::move(texture), image);
    return kCVReturnSuccess;
}

void CVMetalTextureCacheFlush(CVMetalTextureCacheRef, std::uint64_t) {}

// The shared pointer keeps the Metal texture alive beyond the wrapper, but the wrapper's hold on
// the image ends with the wrapper.
std::shared_ptr<MTLTexture> CVMetalTextureGetTexture(CVMetalTextureRef texture)
{
    return texture ? texture->texture : nullptr;
}
