/*
 * Declares the Vulkan-backed implementation of the MTLDevice interface, the root from which
 * queues, resources, pipelines and synchronisation objects are made. An instance comes only from
 * create(), which guarantees a working Context before the constructor runs. The device shares
 * ownership of that context with the objects it passes it to, and owns the one completion thread
 * its command queues use. Objects receive the device itself as a plain pointer.
 */
#pragma once

#include <memory>

#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/vulkan/CommandQueue.h"

namespace mtlvk {

class Device : public MTLDevice {
 public:
  // Null when no Context could be made; callers must check before use.
  static std::shared_ptr<Device> create();
  const std::string& name() const override { return name_; }
  bool supportsFamily(NSInteger family) const override;
  bool supportsFeatureSet(NSUInteger featureSet) const override;
  bool supportsTextureSampleCount(NSUInteger sampleCount) const override;
  bool supportsCounterSampling(MTLCounterSamplingPoint point) const override;
  std::vector<std::shared_ptr<MTLCounterSet>> counterSets() const override;
  bool areProgrammableSamplePositionsSupported() const override { return false; }
  bool hasUnifiedMemory() const override;
  NSUInteger maxBufferLength() const override;
  NSUInteger maxThreadgroupMemoryLength() const override;
  MTLSize maxThreadsPerThreadgroup() const override;
  uint64_t recommendedMaxWorkingSetSize() const override;
  // Counts what was allocated through the context and not yet released, so imported host memory
  // does not show up in it.
  NSUInteger currentAllocatedSize() const override { return NSUInteger(context_->allocatedSize()); }
  MTLTextureUsage supportedUsageOfPixelFormat(MTLPixelFormat format) const override;
  // Submits GPU work and blocks until it is done, so it is costly to call often.
  void sampleTimestamps(uint64_t* cpuTimestamp, uint64_t* gpuTimestamp) override;

  std::shared_ptr<MTLCommandQueue> newCommandQueue() override;
  std::shared_ptr<MTLCommandQueue> newCommandQueueWithMaxCommandBufferCount(NSUInteger maxCount) override;
  std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger length, MTLResourceOptions options) override;
  // For private storage this waits for a GPU copy; other storage modes are filled directly by the
  // host.
  std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options) override;
  std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) override;
  std::shared_ptr<MTLTexture> newTextureWithDescriptorIosurfacePlane(const MTLTextureDescriptor& descriptor,
                                                                    IOSurface* surface, NSUInteger plane) override;
  std::shared_ptr<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor& descriptor) override;
  std::shared_ptr<MTLDepthStencilState> newDepthStencilStateWithDescriptor(
      const MTLDepthStencilDescriptor& descriptor) override;
  std::shared_ptr<MTLHeap> newHeapWithDescriptor(const MTLHeapDescriptor& descriptor) override;
  // Both size queries return zeros on failure, so a caller has to check the size before placing
  // anything by it.
  MTLSizeAndAlign heapTextureSizeAndAlignWithDescriptor(const MTLTextureDescriptor& descriptor) override;
  MTLSizeAndAlign heapBufferSizeAndAlignWithLength(NSUInteger length, MTLResourceOptions options) override;
  std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string& source, const MTLCompileOptions& options,
                                                   NSErrorPtr* error) override;
  std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(
      const MTLRenderPipelineDescriptor& descriptor, NSErrorPtr* error) override;
  std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithDescriptor(
      const MTLComputePipelineDescriptor& descriptor, NSUInteger options, void* reflection, NSErrorPtr* error) override;
  std::shared_ptr<MTLComputePipelineState> newComputePipelineStateWithFunction(const std::shared_ptr<MTLFunction>& function,
                                                                               NSErrorPtr* error) override;
  std::shared_ptr<MTLFence> newFence() override;
  std::shared_ptr<MTLEvent> newEvent() override;
  std::shared_ptr<MTLSharedEvent> newSharedEvent() override;
  std::shared_ptr<MTLCounterSampleBuffer> newCounterSampleBufferWithDescriptor(
      const MTLCounterSampleBufferDescriptor& descriptor, NSErrorPtr* error) override;

  // The reference stays valid while the device, or another holder of the shared context, is alive.
  Context& context() const { return *context_; }

 private:
  // Dereferences the context at once to read the name, so it must not be null; create() checks
  // that.
  explicit Device(std::shared_ptr<Context> context);
  // Must stay ahead of name_: members are initialised in declaration order, and the name is read
  // through this one.
  std::shared_ptr<Context> context_;
  std::string name_;
  // Declared last and therefore destroyed first, while the device's reference still keeps the
  // context alive.
  CompletionThread completion_;
};

}  // namespace mtlvk
