#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/metal/MTLResource.h"

class MTLBuffer;
class MTLCommandQueue;
class MTLComputePipelineState;
class MTLCounterSampleBuffer;
class MTLCounterSet;
class MTLDepthStencilState;
class MTLEvent;
class MTLFence;
class MTLFunction;
class MTLLibrary;
class MTLRenderPipelineState;
class MTLSamplerState;
class MTLSharedEvent;
class MTLTexture;
struct MTLCompileOptions;
struct MTLComputePipelineDescriptor;
struct MTLCounterSampleBufferDescriptor;
struct MTLDepthStencilDescriptor;
struct MTLRenderPipelineDescriptor;
struct MTLSamplerDescriptor;
struct MTLTextureDescriptor;
class NSError;
using NSErrorPtr = std::shared_ptr<NSError>;

class MTLDevice : public MTLObject {
 public:
  virtual const std::string& name() const = 0;
  virtual bool supportsFamily(NSInteger family) const = 0;
  // Older feature-set query: iOS sets 0 (family 1 v1) up to 16 (family 5 v1).
  virtual bool supportsFeatureSet(NSUInteger featureSet) const = 0;
  virtual bool supportsTextureSampleCount(NSUInteger sampleCount) const = 0;
  virtual bool supportsCounterSampling(MTLCounterSamplingPoint point) const = 0;
  virtual std::vector<std::shared_ptr<MTLCounterSet>> counterSets() const = 0;
  virtual bool areProgrammableSamplePositionsSupported() const = 0;
  virtual bool hasUnifiedMemory() const = 0;
  virtual NSUInteger maxBufferLength() const = 0;
  virtual NSUInteger maxThreadgroupMemoryLength() const = 0;
  virtual MTLSize maxThreadsPerThreadgroup() const = 0;
  virtual uint64_t recommendedMaxWorkingSetSize() const = 0;
  virtual NSUInteger currentAllocatedSize() const = 0;
  // The usages a texture of the format can have (Unknown: none, the format is
  // unsupported). The stand-in's own query: the platform keeps this knowledge
  // in per-family tables, which cannot describe an arbitrary Vulkan device.
  virtual MTLTextureUsage supportedUsageOfPixelFormat(MTLPixelFormat format) const = 0;
  // Matching CPU and GPU clock readings (nanoseconds).
  virtual void sampleTimestamps(uint64_t* cpuTimestamp, uint64_t* gpuTimestamp) = 0;

  virtual std::shared_ptr<MTLCommandQueue> newCommandQueue() = 0;
  virtual std::shared_ptr<MTLCommandQueue> newCommandQueueWithMaxCommandBufferCount(NSUInteger maxCount) = 0;

  virtual std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger length, MTLResourceOptions options) = 0;
  virtual std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, NSUInteger length,
                                                        MTLResourceOptions options) = 0;
  // Null (with a log line) for descriptors the device cannot make.
  virtual std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) = 0;
  // A texture over one plane of a surface: rendering lands in the surface's memory.
  virtual std::shared_ptr<MTLTexture> newTextureWithDescriptorIosurfacePlane(const MTLTextureDescriptor& descriptor,
                                                                            IOSurface* surface, NSUInteger plane) = 0;
  virtual std::shared_ptr<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor& descriptor) = 0;
  virtual std::shared_ptr<MTLDepthStencilState> newDepthStencilStateWithDescriptor(
      const MTLDepthStencilDescriptor& descriptor) = 0;
  virtual std::shared_ptr<MTLHeap> newHeapWithDescriptor(const MTLHeapDescriptor& descriptor) = 0;
  virtual MTLSizeAndAlign heapTextureSizeAndAlignWithDescriptor(const MTLTextureDescriptor& descriptor) = 0;
  virtual MTLSizeAndAlign heapBufferSizeAndAlignWithLength(NSUInteger length, MTLResourceOptions options) = 0;
  // No device here has sparse textures (no family reported reaches them): the
  // tile size is empty and the tile is 0 bytes. Virtual for test devices that have them.
  virtual MTLSize sparseTileSizeWithTextureType(MTLTextureType type, MTLPixelFormat format, NSUInteger sampleCount) const {
    (void)type, (void)format, (void)sampleCount;
    return {0, 0, 0};
  }
  virtual NSUInteger sparseTileSizeInBytes() const { return 0; }

  // Compiles GLSL source (see MTLLibrary.h). On failure returns null and fills
  // `error` (when given) with the compiler's messages.
  virtual std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string& source, const MTLCompileOptions& options,
                                                           NSErrorPtr* error) = 0;
  virtual std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(
      const MTLRenderPipelineDescriptor& descriptor, NSErrorPtr* error) = 0;
  virtual std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithDescriptor(
      const MTLComputePipelineDescriptor& descriptor, NSUInteger options, void* reflection, NSErrorPtr* error) = 0;
  virtual std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithFunction(
      const std::shared_ptr<MTLFunction>& function, NSErrorPtr* error) = 0;

  virtual std::shared_ptr<MTLFence> newFence() = 0;
  virtual std::shared_ptr<MTLEvent> newEvent() = 0;
  virtual std::shared_ptr<MTLSharedEvent> newSharedEvent() = 0;
  virtual std::shared_ptr<MTLCounterSampleBuffer> newCounterSampleBufferWithDescriptor(
      const MTLCounterSampleBufferDescriptor& descriptor, NSErrorPtr* error) = 0;
};

// The process's default device, made on first use; null when no Vulkan 1.3
// device with the needed features exists.
extern "C" MTLDevice* MTLCreateSystemDefaultDevice();
// The same device with shared ownership, for code that keeps it.
std::shared_ptr<MTLDevice> MTLCopySystemDefaultDevice();

// GPU capture needs the platform's tools, which do not exist here: capture is
// reported unavailable and starting one fails with an error.
struct MTLCaptureDescriptor {
  void* captureObject = nullptr;
  NSInteger destination = 1;
  std::string outputURL;
};
class MTLCaptureManager {
 public:
  static MTLCaptureManager& sharedCaptureManager();
  bool supportsDestination(NSInteger destination) const { (void)destination; return false; }
  bool startCaptureWithDescriptor(const MTLCaptureDescriptor& descriptor, NSErrorPtr* error);
  void startCaptureWithDevice(MTLDevice* device) { (void)device; }
  void stopCapture() {}
  bool isCapturing() const { return false; }
};
