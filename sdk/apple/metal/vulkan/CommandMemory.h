#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <vector>

namespace mtlvk {

// The host memory of one command pool. The driver copies every recorded
// command into the pool's allocator and frees it when the pool is reset, so a
// pool that is reused keeps its blocks here instead of growing and trimming
// the recording thread's malloc arena (and page-faulting) every frame. Used
// by one thread at a time, as the pool itself.
class CommandMemory {
 public:
  CommandMemory();
  ~CommandMemory();
  CommandMemory(const CommandMemory&) = delete;
  CommandMemory& operator=(const CommandMemory&) = delete;

  const VkAllocationCallbacks* callbacks() const { return &callbacks_; }
  void* allocate(size_t size, size_t alignment);
  void* reallocate(void* block, size_t size, size_t alignment);
  void release(void* block);
  // For tests: the slabs taken from malloc so far.
  size_t slabCount() const { return slabs_.size(); }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  void* carve(size_t classSize);

  VkAllocationCallbacks callbacks_{};
  std::vector<FreeBlock*> free_;  // per size class
  std::vector<void*> slabs_;
  char* slabCursor_ = nullptr;
  char* slabEnd_ = nullptr;
};

}  // namespace mtlvk
