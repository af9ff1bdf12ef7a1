#pragma once

#include <map>
#include <mutex>

#include "sdk/apple/metal/vulkan/Resource.h"

namespace mtlvk {

// One block of device memory; buffers and textures are bound at offsets found
// first-fit in a free list.
class Heap : public MTLHeap, public std::enable_shared_from_this<Heap> {
 public:
  static std::shared_ptr<Heap> create(std::shared_ptr<Context> context, MTLDevice* device,
                                      const MTLHeapDescriptor& descriptor);
  ~Heap() override;

  MTLDevice* device() const override { return device_; }
  MTLHeapType type() const override { return descriptor_.type; }
  MTLStorageMode storageMode() const override { return descriptor_.storageMode; }
  NSUInteger size() const override { return descriptor_.size; }
  NSUInteger usedSize() const override;
  NSUInteger currentAllocatedSize() const override { return descriptor_.size; }
  NSUInteger maxAvailableSizeWithAlignment(NSUInteger alignment) const override;
  MTLPurgeableState setPurgeableState(MTLPurgeableState state) override;
  std::shared_ptr<MTLBuffer> newBufferWithLength(NSUInteger length, MTLResourceOptions options) override;
  std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) override;

  // A range of the heap's memory, or false when no free range fits.
  bool allocate(const VkMemoryRequirements& requirements, Allocation* out);
  void free(const Allocation& allocation);

 private:
  Heap(std::shared_ptr<Context> context, MTLDevice* device, const MTLHeapDescriptor& descriptor);

  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  MTLHeapDescriptor descriptor_;
  Allocation memory_;
  MTLPurgeableState purgeable_ = MTLPurgeableStateNonVolatile;
  mutable std::mutex mutex_;
  std::map<VkDeviceSize, VkDeviceSize> free_;  // offset -> size, coalesced
};

}  // namespace mtlvk
