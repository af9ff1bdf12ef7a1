#pragma once

#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/metal/MTLTypes.h"

#include <memory>

class MTLDevice;
class MTLTexture;

using CVImageBufferRef = CVPixelBufferRef;

// Makes Metal textures over pixel buffers' surfaces: rendering into such a
// texture writes the pixel buffer's memory, with no copy.
struct __CVMetalTextureCache : __CFType {
    explicit __CVMetalTextureCache(MTLDevice* device);
    MTLDevice* const device;
};
using CVMetalTextureCacheRef = __CVMetalTextureCache*;

// A texture over a pixel buffer; keeps the pixel buffer alive while it lives.
struct __CVMetalTexture : __CFType {
    __CVMetalTexture(std::shared_ptr<MTLTexture> texture, CVImageBufferRef image);
    ~__CVMetalTexture() override;
    const std::shared_ptr<MTLTexture> texture;
    const CVImageBufferRef image;
};
using CVMetalTextureRef = __CVMetalTexture*;

CFTypeID CVMetalTextureCacheGetTypeID();
CFTypeID CVMetalTextureGetTypeID();

// Attributes are accepted and ignored (null is usual).
CVReturn CVMetalTextureCacheCreate(CFAllocatorRef allocator, const PlistValue* cacheAttributes, MTLDevice* device,
                                   const PlistValue* textureAttributes, CVMetalTextureCacheRef* cacheOut);
// A non-zero status is an error: bad arguments, or a format or size that does not fit the plane.
CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef allocator, CVMetalTextureCacheRef cache,
                                                   CVImageBufferRef image, const PlistValue* textureAttributes,
                                                   MTLPixelFormat pixelFormat, std::size_t width, std::size_t height,
                                                   std::size_t planeIndex, CVMetalTextureRef* textureOut);
// Textures are made per call and nothing is kept, so there is nothing to flush.
void CVMetalTextureCacheFlush(CVMetalTextureCacheRef cache, std::uint64_t options);
std::shared_ptr<MTLTexture> CVMetalTextureGetTexture(CVMetalTextureRef texture);
