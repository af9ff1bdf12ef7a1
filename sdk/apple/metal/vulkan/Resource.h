#pragma once
// What buffers and textures share: their device, options, purgeable state and
// their place in memory (own, in a heap, or over an IOSurface).

#include <atomic>
#include <memory>

#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/vulkan/Context.h"

namespace mtlvk {

class Heap;

// Where a resource's memory came from; frees it when the resource goes away.
class Placement {
 public:
  Placement() = default;
  // Without `ownsMemory` the memory belongs to `owner` (a texture over a buffer).
  Placement(std::shared_ptr<Context> context, Allocation allocation, std::shared_ptr<Heap> heap,
            std::shared_ptr<void> owner, bool ownsMemory = true);
  ~Placement();
  Placement(Placement&& other) noexcept;
  Placement& operator=(Placement&& other) noexcept;

  const Allocation& allocation() const { return allocation_; }
  Heap* heap() const { return heap_.get(); }
  // Returns heap memory to the heap now; the resource keeps working until the
  // memory is reused, as an aliasable resource does.
  void makeAliasable();
  bool isAliasable() const { return aliasable_; }

 private:
  void free();
  std::shared_ptr<Context> context_;
  Allocation allocation_;
  std::shared_ptr<Heap> heap_;   // null: own allocation (freed here)
  std::shared_ptr<void> owner_;  // keeps the memory's source alive (an IOSurface, a buffer)
  bool ownsMemory_ = true;
  bool aliasable_ = false;
};

template <class Interface>
class ResourceBase : public Interface {
 public:
  MTLDevice* device() const override { return device_; }
  MTLResourceOptions resourceOptions() const override { return options_; }
  MTLPurgeableState setPurgeableState(MTLPurgeableState state) override {
    if (state == MTLPurgeableStateKeepCurrent) return purgeable_.load();
    return purgeable_.exchange(state);
  }
  NSUInteger allocatedSize() const override { return NSUInteger(placement_.allocation().size); }
  MTLHeap* heap() const override;
  void makeAliasable() override { placement_.makeAliasable(); }
  bool isAliasable() const override { return placement_.isAliasable(); }

  Context& context() const { return *context_; }
  const Allocation& placementAllocation() const { return placement_.allocation(); }

 protected:
  ResourceBase(std::shared_ptr<Context> context, MTLDevice* device, MTLResourceOptions options)
      : context_(std::move(context)), device_(device), options_(options) {}

  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  MTLResourceOptions options_;
  std::atomic<MTLPurgeableState> purgeable_{MTLPurgeableStateNonVolatile};
  Placement placement_;
};

}  // namespace mtlvk
