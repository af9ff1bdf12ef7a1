// Which instances of a filter class are reachable from a root or from static
// fields, found by a precise walk over registered reference fields. It runs
// with the world stopped, so it never allocates from the collector.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/String.h"

namespace rt {
namespace {

// A growable array in memory mapped straight from the kernel: other threads are
// stopped, possibly inside malloc, so the walk must not take the allocator's locks.
template <class T>
class MappedArray {
 public:
  MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  ~MappedArray() { Release(); }

  size_t Size() const { return size_; }
  T& operator[](size_t index) { return data_[index]; }
  void Push(const T& value) {
    // The first growth takes 4096 bytes, which is 512 items of 8 bytes; later ones double the
    // capacity.
    if (size_ == capacity_) Reserve(std::max<size_t>(capacity_ * 2, 4096 / sizeof(T)));
    data_[size_++] = value;
  }
  // Does not check for an empty array; the caller tests Size() first.
  T Pop() { return data_[--size_]; }
  void Swap(MappedArray& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  // Zero-filled storage for `count` items.
  void ResetZeroed(size_t count) {
    // Releasing first forces a fresh anonymous mapping, which the kernel fills with zeros; mremap
    // would carry the old items over.
    Release();
    Reserve(count);
    size_ = count;
  }

 private:
  void Reserve(size_t count) {
    size_t bytes = count * sizeof(T);
    // Growth may move the block and carries items over as raw bytes, so T must be trivially
    // copyable, and references from operator[] do not survive a Push.
    void* memory = data_ ? mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                         : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      // Written with a bare system call, since stdio could wait on a lock held by a stopped
      // thread.
      static const char kMessage[] = "liveness calculation: out of memory\n";
      (void)!write(2, kMessage, sizeof kMessage - 1);
      std::abort();
    }
    data_ = static_cast<T*>(memory);
    capacity_ = count;
  }
  void Release() {
    if (data_) munmap(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The objects already visited: open addressing over mapped memory, kept at most half full.
class VisitedSet {
 public:
  // True only the first time an object is seen. Zero marks an empty slot, so null must not be
  // passed in.
  bool Insert(const void* object) {
    // Half the slots stay empty, so the probe below is sure to end. With 1024 slots the 512th
    // object still fits and the 513th grows the table to 2048. The first insert finds no slots at
    // all and also grows.
    if ((count_ + 1) * 2 > slots_.Size()) Grow();
    auto key = reinterpret_cast<uintptr_t>(object);
    // Works as a modulo only because the slot count is a power of two: 1024, then doubled.
    size_t mask = slots_.Size() - 1;
    for (size_t i = (key >> 4) * 0x9E3779B97F4A7C15ull & mask;; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++count_;
        return true;
      }
    }
  }

 private:
  void Grow() {
    MappedArray<uintptr_t> old;
    old.Swap(slots_);
    slots_.ResetZeroed(std::max<size_t>(old.Size() * 2, 1024));
    count_ = 0;
    for (size_t i = 0; i < old.Size(); ++i) {
      // Positions depend on the mask, so each key is hashed again. The doubled table cannot grow
      // during this loop.
      if (old[i]) Insert(reinterpret_cast<const void*>(old[i]));
    }
  }

  MappedArray<uintptr_t> slots_;
  size_t count_ = 0;
};

}  // namespace

// One walk, which may span several calls from roots and statics. The visited set is shared between
// them, so an object is reported at most once, and matches reach the callback in batches of up to
// maxCount. Objects still to be scanned wait in `pending` rather than on the native stack, so a
// long chain of references cannot overflow it.
struct LivenessState {
  Class* filter;
  int32_t maxCount;
  BreltLivenessRegister registerObjects;
  void* userData;
  BreltLivenessRealloc reallocate;
  void** found;
  int32_t foundCount;
  VisitedSet visited;
  MappedArray<System::Object*> pending;

  void Visit(System::Object* object) {
    if (!object || !visited.Insert(object)) return;
    if (HasParent(object->GetClass(), filter)) {
      // A full buffer is delivered only when another match needs room, so the last batch waits for
      // finalize.
      if (foundCount == maxCount) Flush();
      found[foundCount++] = object;
    }
    // Queued whether or not it matches, as it may lead to objects that do.
    pending.Push(object);
  }

  // Offsets count from the start of an object, header included. A value without a header needs a
  // bias of -16: offset 24 then reads byte 8 of its data.
  void VisitSlots(const char* base, std::span<uint32_t> offsets, int32_t bias) {
    for (uint32_t offset : offsets) {
      Visit(*reinterpret_cast<System::Object* const*>(base + offset + bias));
    }
  }

  void Drain() {
    while (pending.Size() > 0) {
      System::Object* object = pending.Pop();
      Class* klass = object->GetClass();
      if (klass->rank == 0) {
        VisitSlots(reinterpret_cast<const char*>(object), klass->referenceOffsets, 0);
        continue;
      }
      auto* array = static_cast<System::Array*>(object);
      Class* element = klass->elementClass;
      auto* data = static_cast<const char*>(array->Data());
      for (int32_t i = 0; i < array->Length(); ++i) {
        // Multiplied as size_t, because index times element size can exceed 32 bits in a large
        // array.
        const char* item = data + static_cast<size_t>(i) * static_cast<size_t>(element->valueSize);
        if (!element->isValueType) {
          Visit(*reinterpret_cast<System::Object* const*>(item));
        } else {
          VisitSlots(item, element->referenceOffsets, -16);
        }
      }
    }
  }

  void Flush() {
    // The buffer is reused after this call, so the callback must take what it needs before
    // returning. Without a callback the matches are dropped.
    if (foundCount > 0 && registerObjects) registerObjects(found, foundCount, userData);
    foundCount = 0;
  }
};

}  // namespace rt

extern "C" {

rt::LivenessState* brelt_zeroza_liveness_allocate_struct(rt::Class* filter, int32_t maxCount,
                                                         BreltLivenessRegister registerObjects, void* userData,
                                                         BreltLivenessRealloc reallocate) {
  // A maxCount of zero would give Visit no room to store even one match.
  if (!filter || maxCount <= 0 || !reallocate) return nullptr;
  // Both blocks come from the caller's allocator, as everything the walk keeps past one call.
  void* memory = reallocate(nullptr, sizeof(rt::LivenessState), userData);
  void* found = memory ? reallocate(nullptr, sizeof(void*) * static_cast<size_t>(maxCount), userData) : nullptr;
  if (!found) {
    // The caller's function serves both ways: a null pointer asks for a new block, a size of 0
    // frees one.
    if (memory) reallocate(memory, 0, userData);
    return nullptr;
  }
  return ::new (memory) rt::LivenessState{filter->Ready(), maxCount, registerObjects, userData, reallocate,
                                          static_cast<void**>(found), 0, {}, {}};
}

void brelt_zeroza_liveness_calculation_from_root(System::Object* root, rt::LivenessState* state) {
  if (!state) return;
  state->Visit(root);
  state->Drain();
}

void brelt_zeroza_liveness_calculation_from_statics(rt::LivenessState* state) {
  if (!state) return;
  // Static fields of registered classes come first, then the separately listed static slots; both
  // are read without taking a lock.
  for (rt::StaticRoot* root = rt::Registry().staticRoots.load(std::memory_order_acquire); root; root = root->next) {
    for (const rt::Field& field : root->klass->fields) {
      if (!(field.flags & rt::kFieldStatic)) continue;
      rt::Class* type = field.type->klass;
      if (!type->isValueType) {
        state->Visit(*static_cast<System::Object**>(field.staticAddress));
      } else {
        // A static value is stored without an object header, hence the -16.
        state->VisitSlots(static_cast<const char*>(field.staticAddress), type->referenceOffsets, -16);
      }
    }
  }
  for (rt::StaticSlot* slot = rt::FirstStaticSlot(); slot; slot = slot->next) {
    if (slot->isReference) {
      state->Visit(*static_cast<System::Object**>(slot->address));
    } else if (slot->type->isValueType) {
      state->VisitSlots(static_cast<const char*>(slot->address), slot->type->referenceOffsets, -16);
    }
  }
  state->Drain();
}

void brelt_zeroza_liveness_finalize(rt::LivenessState* state) {
  // Delivers the last, partly filled batch, which the walk itself leaves in the buffer.
  if (state) state->Flush();
}

void brelt_zeroza_liveness_free_struct(rt::LivenessState* state) {
  if (!state) return;
  // Copied out first, because the state's members may not be read once its destructor has run.
  // That destructor unmaps the visited set and the pending list; the block itself goes back last.
  // Matches not yet flushed are discarded.
  BreltLivenessRealloc reallocate = state->reallocate;
  void* userData = state->userData;
  reallocate(state->found, 0, userData);
  state->~LivenessState();
  reallocate(state, 0, userData);
}

}  // extern "C"
