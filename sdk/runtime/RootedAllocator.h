#pragma once
// An allocator for native containers that hold managed references: their
// storage is scanned by the collector, so the references keep their objects
// alive, e.g. rt::RootedVector<System::Object*>.

#include <cstddef>
#include <vector>

#include "sdk/runtime/Gc.h"

namespace rt {

template <class T>
class RootedAllocator {
 public:
  using value_type = T;
  RootedAllocator() = default;
  template <class U>
  RootedAllocator(const RootedAllocator<U>&) {}

  T* allocate(size_t count) { return static_cast<T*>(AllocRoot(count * sizeof(T))); }
  void deallocate(T* block, size_t) { FreeRoot(block); }
  template <class U>
  bool operator==(const RootedAllocator<U>&) const {
    return true;
  }
};

template <class T>
using RootedVector = std::vector<T, RootedAllocator<T>>;

}  // namespace rt
