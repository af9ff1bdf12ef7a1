#pragma once

#include "sdk/apple/metal/vulkan/Resource.h"

namespace mtlvk {

class Buffer : public ResourceBase<MTLBuffer>, public std::enable_shared_from_this<Buffer> {
 public:
  // In `heap` when given, else in memory of its own. Null when out of memory.
  static std::shared_ptr<Buffer> create(std::shared_ptr<Context> context, MTLDevice* device, NSUInteger length,
                                        MTLResourceOptions options, std::shared_ptr<Heap> heap = nullptr);
  ~Buffer() override;

  NSUInteger length() const override { return length_; }
  void* contents() const override;
  void didModifyRange(NSRange range) override { (void)range; }  // memory is coherent
  std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor, NSUInteger offset,
                                                       NSUInteger bytesPerRow) override;

  VkBuffer handle() const { return buffer_; }
  // Host address even for private buffers; for the stand-in's own staging.
  void* mapped() const { return placement_.allocation().mapped; }

 private:
  Buffer(std::shared_ptr<Context> context, MTLDevice* device, NSUInteger length, MTLResourceOptions options);
  NSUInteger length_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
};

}  // namespace mtlvk
