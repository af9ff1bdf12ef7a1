#pragma once
// Memory objects the GPU reads and writes: buffers, textures, and the heaps
// they can be placed in.

#include <memory>
#include <string>

#include "sdk/apple/metal/MTLTypes.h"

class IOSurface;
class MTLDevice;
class MTLHeap;
class MTLTexture;
struct MTLTextureDescriptor;

// Every object of the API carries a name shown in GPU tools and logs.
class MTLObject {
 public:
  virtual ~MTLObject() = default;
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }

 private:
  std::string label_;
};

class MTLResource : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual MTLResourceOptions resourceOptions() const = 0;
  MTLStorageMode storageMode() const {
    return MTLStorageMode((resourceOptions() >> MTLResourceStorageModeShift) & 0xf);
  }
  MTLCPUCacheMode cpuCacheMode() const { return MTLCPUCacheMode(resourceOptions() & 0xf); }
  // Returns the state before the call; KeepCurrent only queries it. The
  // contents of an Empty resource are undefined until written again.
  virtual MTLPurgeableState setPurgeableState(MTLPurgeableState state) = 0;
  virtual NSUInteger allocatedSize() const = 0;
  // The heap the resource was placed in, or null.
  virtual MTLHeap* heap() const = 0;
  // Lets later heap allocations reuse the memory of this resource.
  virtual void makeAliasable() = 0;
  virtual bool isAliasable() const = 0;
};

class MTLBuffer : public MTLResource {
 public:
  virtual NSUInteger length() const = 0;
  // CPU address of shared and managed buffers; null for private ones.
  virtual void* contents() const = 0;
  // Tells the GPU that the CPU wrote this range of a managed buffer.
  virtual void didModifyRange(NSRange range) = 0;
  // A linear texture over the buffer's memory.
  virtual std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor,
                                                               NSUInteger offset, NSUInteger bytesPerRow) = 0;
};

class MTLTexture : public MTLResource {
 public:
  virtual MTLTextureType textureType() const = 0;
  virtual MTLPixelFormat pixelFormat() const = 0;
  virtual NSUInteger width() const = 0;
  virtual NSUInteger height() const = 0;
  virtual NSUInteger depth() const = 0;
  virtual NSUInteger mipmapLevelCount() const = 0;
  virtual NSUInteger arrayLength() const = 0;
  virtual NSUInteger sampleCount() const = 0;
  virtual MTLTextureUsage usage() const = 0;
  // Made for render passes alone, as a layer's write-only drawables are: no
  // copy or read may take its pixels.
  virtual bool isFramebufferOnly() const { return usage() == MTLTextureUsageRenderTarget; }
  // The surface and plane the texture was made over, or null.
  virtual IOSurface* iosurface() const = 0;
  virtual NSUInteger iosurfacePlane() const = 0;
  // The texture a view was made from, or null.
  virtual MTLTexture* parentTexture() const = 0;
  // The first mip level of a sparse texture's tail; no texture here is sparse,
  // so every texture answers its level count (no tail).
  virtual NSUInteger firstMipmapInTail() const { return mipmapLevelCount(); }

  // Copies CPU memory into a region of one mip level and slice. Waits for
  // nothing: the caller orders it against GPU work, as on the platform.
  virtual void replaceRegion(MTLRegion region, NSUInteger mipmapLevel, NSUInteger slice, const void* bytes,
                             NSUInteger bytesPerRow, NSUInteger bytesPerImage) = 0;
  // Copies a region of one mip level (slice 0) into CPU memory.
  virtual void getBytes(void* bytes, NSUInteger bytesPerRow, MTLRegion region, NSUInteger mipmapLevel) = 0;

  virtual std::shared_ptr<MTLTexture> newTextureViewWithPixelFormat(MTLPixelFormat format) = 0;
  virtual std::shared_ptr<MTLTexture> newTextureViewWithPixelFormatTextureTypeLevelsSlices(MTLPixelFormat format,
                                                                                          MTLTextureType type,
                                                                                          NSRange levels,
                                                                                          NSRange slices) = 0;
};

struct MTLHeapDescriptor {
  NSUInteger size = 0;
  MTLStorageMode storageMode = MTLStorageModePrivate;
  MTLCPUCacheMode cpuCacheMode = MTLCPUCacheModeDefaultCache;
  MTLHazardTrackingMode hazardTrackingMode = MTLHazardTrackingModeDefault;
  MTLHeapType type = MTLHeapTypeAutomatic;
  MTLResourceOptions resourceOptions() const {
    return cpuCacheMode | (NSUInteger(storageMode) << MTLResourceStorageModeShift) |
           (NSUInteger(hazardTrackingMode) << MTLResourceHazardTrackingModeShift);
  }
};

// A block of memory in which buffers and textures are placed.
class MTLHeap : public MTLObject {
 public:
  virtual MTLDevice* device() const = 0;
  virtual MTLHeapType type() const = 0;
  virtual MTLStorageMode storageMode() const = 0;
  virtual NSUInteger size() const = 0;
  virtual NSUInteger usedSize() const = 0;
  virtual NSUInteger currentAllocatedSize() const = 0;
  virtual NSUInteger maxAvailableSizeWithAlignment(NSUInteger alignment) const = 0;
  virtual MTLPurgeableState setPurgeableState(MTLPurgeableState state) = 0;
  // Null when the heap has no room; the storage mode comes from the heap.
  virtual std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger length, MTLResourceOptions options) = 0;
  virtual std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) = 0;
};
