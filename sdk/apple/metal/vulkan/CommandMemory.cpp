/*
 * Serves Vulkan host allocations from per-size free lists refilled out of 64 KiB slabs, with
 * larger or over-aligned requests going to aligned_alloc. The callbacks lead back to the object
 * through pUserData, and the header before each block tells release and reallocate where it came
 * from. There is no lock, so calls on one object must not overlap.
 */
#include "sdk/apple/metal/vulkan/CommandMemory.h"

#include <cstdlib>
#include <cstring>

namespace mtlvk {

namespace {
// Every block has a 16-byte header before it; blocks of the classes are 16-aligned.
constexpr size_t kHeader = 16;
constexpr size_t kGranule = 16;
constexpr size_t kLargestClass = 1024;
constexpr size_t kClassCount = kLargestClass / kGranule;
constexpr size_t kSlabSize = 64 * 1024;
constexpr uint32_t kLarge = ~0u;

struct Header {
  uint32_t sizeClass;  // kLarge: from malloc, `offset` bytes after its start
  uint32_t offset;
  uint64_t size;
};
static_assert(sizeof(Header) == kHeader, "the header fills its 16 bytes");

Header* HeaderOf(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader); }

void* VKAPI_CALL Allocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<CommandMemory*>(user)->allocate(size, alignment);
}
void* VKAPI_CALL Reallocate(void* user, void* block, size_t size, size_t alignment, VkSystemAllocationScope) {
  return static_cast<CommandMemory*>(user)->reallocate(block, size, alignment);
}
void VKAPI_CALL Release(void* user, void* block) { static_cast<CommandMemory*>(user)->release(block); }
}  // namespace

CommandMemory::CommandMemory() : free_(kClassCount, nullptr) {
  // The driver gets this address, so the object must stay where it is while a pool uses it.
  callbacks_.pUserData = this;
  callbacks_.pfnAllocation = Allocate;
  callbacks_.pfnReallocation = Reallocate;
  callbacks_.pfnFree = Release;
}

CommandMemory::~CommandMemory() {
  // Small blocks lie inside the slabs, so the pool must be destroyed first; large blocks are freed
  // only through release.
  for (void* slab : slabs_) std::free(slab);
}

void* CommandMemory::carve(size_t classSize) {
  const size_t step = kHeader + classSize;
  // A tail too short for this step is left unused until the slab is freed.
  if (slabCursor_ == nullptr || size_t(slabEnd_ - slabCursor_) < step) {
    slabCursor_ = static_cast<char*>(std::aligned_alloc(kGranule, kSlabSize));
    if (slabCursor_ == nullptr) return nullptr;
    slabs_.push_back(slabCursor_);
    slabEnd_ = slabCursor_ + kSlabSize;
  }
  void* block = slabCursor_ + kHeader;
  slabCursor_ += step;
  return block;
}

void* CommandMemory::allocate(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  if (size <= kLargestClass && alignment <= kGranule) {
    // Rounds up to 16 bytes: size 100 gives class 6, a 112-byte block that takes 128 bytes of slab
    // with its header.
    const size_t sizeClass = (size - 1) / kGranule;
    void* block = free_[sizeClass];
    if (block != nullptr)
      free_[sizeClass] = free_[sizeClass]->next;
    else
      block = carve((sizeClass + 1) * kGranule);
    if (block == nullptr) return nullptr;
    *HeaderOf(block) = {uint32_t(sizeClass), 0, size};
    return block;
  }
  // Large or over-aligned blocks are rare: straight from malloc.
  const size_t offset = alignment > kHeader ? alignment : kHeader;
  // aligned_alloc wants a multiple of the alignment: size 1500 at offset 16 needs 1516 bytes,
  // rounded up to 1520.
  char* raw = static_cast<char*>(std::aligned_alloc(offset, (offset + size + offset - 1) / offset * offset));
  if (raw == nullptr) return nullptr;
  void* block = raw + offset;
  *HeaderOf(block) = {kLarge, uint32_t(offset), size};
  return block;
}

void* CommandMemory::reallocate(void* block, size_t size, size_t alignment) {
  if (block == nullptr) return allocate(size, alignment);
  if (size == 0) {
    release(block);
    return nullptr;
  }
  void* moved = allocate(size, alignment);
  if (moved == nullptr) return nullptr;  // the old block stays valid
  const uint64_t old = HeaderOf(block)->size;
  // The header holds the requested size, not the class size, so only bytes the caller asked for
  // are copied.
  std::memcpy(moved, block, old < size ? size_t(old) : size);
  release(block);
  return moved;
}

void CommandMemory::release(void* block) {
  if (block == nullptr) return;
  const Header header = *HeaderOf(block);
  if (header.sizeClass == kLarge) {
    std::free(static_cast<char*>(block) - header.offset);
    return;
  }
  // The link overwrites the block's own first bytes, which even the smallest class has room for.
  FreeBlock* entry = static_cast<FreeBlock*>(block);
  entry->next = free_[header.sizeClass];
  free_[header.sizeClass] = entry;
}

}  // namespace mtlvk
