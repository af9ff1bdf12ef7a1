/*
 * Carves buffers and textures out of one block of device memory. create takes the whole block from
 * the context and enters it as a single free range; allocate cuts ranges out of it and free merges
 * them back. The free map and the purgeable state are shared between threads and guarded by one
 * mutex.
 */
#include "sdk/apple/metal/vulkan/Heap.h"

#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {
// Rounds up to a multiple of any alignment, not just powers of two: 300 at 256 gives 512. Zero
// leaves the value unchanged instead of dividing by it.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment ? (value + alignment - 1) / alignment * alignment : value;
}
}  // namespace

std::shared_ptr<Heap> Heap::create(std::shared_ptr<Context> context, MTLDevice* device,
                                   const MTLHeapDescriptor& descriptor) {
  if (descriptor.size == 0 || descriptor.type == MTLHeapTypeSparse ||
      descriptor.storageMode == MTLStorageModeMemoryless) {
    logError("heap of %lu bytes with type %ld and storage mode %lu is not supported", descriptor.size,
             long(descriptor.type), descriptor.storageMode);
    return nullptr;
  }
  std::shared_ptr<Heap> heap(new Heap(std::move(context), device, descriptor));
  VkMemoryRequirements requirements{};
  requirements.size = descriptor.size;
  // The heap starts at offset 0 with no alignment or memory type demands of its own; allocate
  // checks both for each resource.
  requirements.alignment = 1;
  requirements.memoryTypeBits = ~0u;
  if (!heap->context_->allocate(requirements, descriptor.storageMode != MTLStorageModePrivate, &heap->memory_)) {
    logError("cannot allocate a heap of %lu bytes", descriptor.size);
    return nullptr;
  }
  heap->free_[0] = descriptor.size;
  return heap;
}

Heap::Heap(std::shared_ptr<Context> context, MTLDevice* device, const MTLHeapDescriptor& descriptor)
    : context_(std::move(context)), device_(device), descriptor_(descriptor) {}

Heap::~Heap() { context_->release(memory_); }

NSUInteger Heap::usedSize() const {
  std::lock_guard<std::mutex> guard(mutex_);
  VkDeviceSize freeBytes = 0;
  // Counts alignment gaps as free, since they stay in the map.
  for (const auto& range : free_) freeBytes += range.second;
  return NSUInteger(descriptor_.size - freeBytes);
}

NSUInteger Heap::maxAvailableSizeWithAlignment(NSUInteger alignment) const {
  std::lock_guard<std::mutex> guard(mutex_);
  VkDeviceSize best = 0;
  for (const auto& [offset, size] : free_) {
    const VkDeviceSize start = alignUp(offset, alignment);
    if (start < offset + size) best = std::max(best, offset + size - start);
  }
  return NSUInteger(best);
}

MTLPurgeableState Heap::setPurgeableState(MTLPurgeableState state) {
  std::lock_guard<std::mutex> guard(mutex_);
  const MTLPurgeableState previous = purgeable_;
  if (state != MTLPurgeableStateKeepCurrent) purgeable_ = state;
  return previous;
}

bool Heap::allocate(const VkMemoryRequirements& requirements, Allocation* out) {
  // The heap's memory type was fixed at creation, so a resource that cannot live in it is refused
  // before the search.
  if (!(requirements.memoryTypeBits & (1u << memory_.typeIndex))) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    // Copied out because erasing the entry below invalidates the iterator.
    const VkDeviceSize offset = it->first, size = it->second;
    const VkDeviceSize start = alignUp(offset, requirements.alignment);
    if (start + requirements.size > offset + size) continue;
    free_.erase(it);
    // The gap before the aligned start and the tail go back as free ranges. With 900 bytes free at
    // 100, a request of 300 aligned to 256 starts at 256 and leaves 156 bytes at 100 and 444 at
    // 556.
    if (start > offset) free_[offset] = start - offset;
    if (start + requirements.size < offset + size) free_[start + requirements.size] = offset + size - start - requirements.size;
    out->memory = memory_.memory;
    out->offset = start;
    out->size = requirements.size;
    out->mapped = memory_.mapped ? static_cast<char*>(memory_.mapped) + start : nullptr;
    out->typeIndex = memory_.typeIndex;
    return true;
  }
  return false;
}

void Heap::free(const Allocation& allocation) {
  std::lock_guard<std::mutex> guard(mutex_);
  VkDeviceSize offset = allocation.offset, size = allocation.size;
  auto next = free_.lower_bound(offset);
  // Absorbs the range right after, then tries to extend the one right before, so neighbouring free
  // ranges stay merged.
  if (next != free_.end() && offset + size == next->first) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += size;
      return;
    }
  }
  free_[offset] = size;
}

std::shared_ptr<MTLBuffer> Heap::newBufferWithLength(NSUInteger length, MTLResourceOptions options) {
  // Takes just the low four bits from the caller; the rest follows the heap.
  const MTLResourceOptions heapOptions = descriptor_.resourceOptions() | (options & 0xf);
  return Buffer::create(context_, device_, length, heapOptions, shared_from_this());
}

std::shared_ptr<MTLTexture> Heap::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) {
  MTLTextureDescriptor placed = descriptor;
  placed.resourceOptions = descriptor_.resourceOptions();
  return Texture::create(context_, device_, placed, shared_from_this());
}

}  // namespace mtlvk
