/*
 * Lets code that decides from a texture's format, size and mip layout run without real texture
 * storage. Type, format, width, height and level count come from the stored descriptor, and the
 * tail level comes from the constructor. The remaining answers are constants, so changing other
 * descriptor fields has no effect on them.
 */
#pragma once

#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

// A texture that only answers its shape (with a mip tail from level `tail`
// on), for formats the stand-in has not and for tails the stand-in does not
// make; nothing is copied into it.
struct ShapeOnlyTexture : MTLTexture
{
    ShapeOnlyTexture(const MTLTextureDescriptor& d, NSUInteger tail) : d(d), tail(tail) {}
    // Held by value, so the caller's descriptor may go away after construction.
    MTLTextureDescriptor d;
    NSUInteger tail;
    NSUInteger firstMipmapInTail() const override { return tail; }
    MTLDevice* device() const override { return nullptr; }
    MTLResourceOptions resourceOptions() const override { return MTLResourceStorageModePrivate; }
    // Hands back the requested state and stores nothing.
    MTLPurgeableState setPurgeableState(MTLPurgeableState state) override { return state; }
    NSUInteger allocatedSize() const override { return 0; }
    MTLHeap* heap() const override { return nullptr; }
    void makeAliasable() override {}
    bool isAliasable() const override { return false; }
    MTLTextureType textureType() const override { return d.textureType; }
    MTLPixelFormat pixelFormat() const override { return d.pixelFormat; }
    NSUInteger width() const override { return d.width; }
    NSUInteger height() const override { return d.height; }
    // Depth, array length and sample count are 1 whatever the descriptor says, so this describes a
    // single slice with one sample.
    NSUInteger depth() const override { return 1; }
    NSUInteger mipmapLevelCount() const override { return d.mipmapLevelCount; }
    NSUInteger arrayLength() const override { return 1; }
    NSUInteger sampleCount() const override { return 1; }
    MTLTextureUsage usage() const override { return MTLTextureUsageShaderRead; }
    IOSurface* iosurface() const override { return nullptr; }
    NSUInteger iosurfacePlane() const override { return 0; }
    MTLTexture* parentTexture() const override { return nullptr; }
    void replaceRegion(MTLRegion, NSUInteger, NSUInteger, const void*, NSUInteger, NSUInteger) override {}
    // Leaves the destination untouched, so a caller must not expect pixels in it.
    void getBytes(void*, NSUInteger, MTLRegion, NSUInteger) override {}
    std::shared_ptr<MTLTexture> newTextureViewWithPixelFormat(MTLPixelFormat) override { return nullptr; }
    std::shared_ptr<MTLTexture> newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormat, MTLTextureType, NSRange, NSRange) override
    {
        return nullptr;
    }
};
