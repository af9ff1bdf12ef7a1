/*
 * Gives a resource's memory back exactly once, to its heap or to the context, whether through
 * destruction, move assignment or early aliasing.
 */
#include "sdk/apple/metal/vulkan/Resource.h"

#include "sdk/apple/metal/vulkan/Heap.h"

namespace mtlvk {

Placement::Placement(std::shared_ptr<Context> context, Allocation allocation, std::shared_ptr<Heap> heap,
                     std::shared_ptr<void> owner, bool ownsMemory)
    : context_(std::move(context)),
      allocation_(allocation),
      heap_(std::move(heap)),
      owner_(std::move(owner)),
      ownsMemory_(ownsMemory) {}

Placement::~Placement() { free(); }

Placement::Placement(Placement&& other) noexcept { *this = std::move(other); }

Placement& Placement::operator=(Placement&& other) noexcept {
  if (this != &other) {
    // Must run before the members are overwritten, since it needs the old context, heap and flags.
    free();
    context_ = std::move(other.context_);
    allocation_ = other.allocation_;
    heap_ = std::move(other.heap_);
    owner_ = std::move(other.owner_);
    ownsMemory_ = other.ownsMemory_;
    aliasable_ = other.aliasable_;
    // Clearing the memory handle makes the source's later free() do nothing.
    other.allocation_ = {};
    other.aliasable_ = false;
  }
  return *this;
}

void Placement::makeAliasable() {
  if (!heap_ || aliasable_) return;
  heap_->free(allocation_);
  // Keeps the destructor from returning the same range to the heap again.
  aliasable_ = true;
}

void Placement::free() {
  if (allocation_.memory && ownsMemory_) {
    if (!heap_) context_->release(allocation_);
    else if (!aliasable_) heap_->free(allocation_);
  }
  allocation_ = {};
}

// Defined here because converting Heap* to MTLHeap* needs the complete Heap type, which the header
// only forward-declares.
template <class Interface>
MTLHeap* ResourceBase<Interface>::heap() const {
  return placement_.heap();
}

template class ResourceBase<MTLBuffer>;
template class ResourceBase<MTLTexture>;

}  // namespace mtlvk
