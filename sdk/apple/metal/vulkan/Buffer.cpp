/*
 * Creates a Vulkan buffer, finds memory for it in a heap or from the context, and binds the two.
 * The Buffer object exists before its Vulkan handle does, so a failure at any later step cleans up
 * through the destructor.
 */
#include "sdk/apple/metal/vulkan/Buffer.h"

#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/vulkan/Heap.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

std::shared_ptr<Buffer> Buffer::create(std::shared_ptr<Context> context, MTLDevice* device, NSUInteger length,
                                       MTLResourceOptions options, std::shared_ptr<Heap> heap) {
  if (length == 0) {
    logError("a buffer needs a length above 0");
    return nullptr;
  }
  if (length > device->maxBufferLength()) {
    logError("a buffer of %lu bytes is longer than the device's limit of %lu", length, device->maxBufferLength());
    return nullptr;
  }
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Buffer> buffer(new Buffer(context, device, length, options));
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = length;
  // Metal does not say at creation what a buffer will be used for, so it gets the usages the
  // encoders may need.
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
               VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(context->device(), &info, nullptr, &buffer->buffer_) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(context->device(), buffer->buffer_, &requirements);
  Allocation allocation;
  // Storage other than private is requested with host access, which contents() relies on.
  const bool placed = heap ? heap->allocate(requirements, &allocation)
                           : context->allocate(requirements, buffer->storageMode() != MTLStorageModePrivate, &allocation);
  if (!placed) {
    logError("out of memory for a buffer of %lu bytes%s", length, heap ? " in its heap" : "");
    return nullptr;
  }
  vkBindBufferMemory(context->device(), buffer->buffer_, allocation.memory, allocation.offset);
  // Placement takes over the heap reference along with the allocation.
  buffer->placement_ = Placement(context, allocation, std::move(heap), nullptr);
  return buffer;
}

Buffer::Buffer(std::shared_ptr<Context> context, MTLDevice* device, NSUInteger length, MTLResourceOptions options)
    : ResourceBase(std::move(context), device, options), length_(length) {}

Buffer::~Buffer() {
  // Null when creation failed. In a forked child the handle is left alone, as the device belongs
  // to the parent process.
  if (buffer_ && !context_->inForkedChild()) vkDestroyBuffer(context_->device(), buffer_, nullptr);
}

// Private buffers report no contents, even where the memory happens to be mapped.
void* Buffer::contents() const { return storageMode() == MTLStorageModePrivate ? nullptr : mapped(); }

std::shared_ptr<MTLTexture> Buffer::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor, NSUInteger offset,
                                                             NSUInteger bytesPerRow) {
  // The texture shares this buffer's memory, so the buffer's options replace those in the
  // descriptor.
  MTLTextureDescriptor placed = descriptor;
  placed.resourceOptions = options_;
  return Texture::createOnBuffer(context_, device_, placed, shared_from_this(), offset, bytesPerRow);
}

}  // namespace mtlvk
