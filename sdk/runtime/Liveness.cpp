// Which instances of a filter class are reachable from a root or from static
// fields, found by a precise walk over registered reference fields. It runs
// with the world stopped, so it never allocates from the collector.

#include <unordered_set>
#include <vector>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/String.h"

namespace rt {

struct LivenessState {
  Class* filter;
  int32_t maxCount;
  BreltLivenessRegister registerObjects;
  void* userData;
  BreltLivenessRealloc reallocate;
  void** found;
  int32_t foundCount;
  std::unordered_set<const System::Object*> visited;
  std::vector<System::Object*> pending;

  void Visit(System::Object* object) {
    if (!object || !visited.insert(object).second) return;
    if (HasParent(object->GetClass(), filter)) {
      if (foundCount == maxCount) Flush();
      found[foundCount++] = object;
    }
    pending.push_back(object);
  }

  void VisitSlots(const char* base, std::span<uint32_t> offsets, int32_t bias) {
    for (uint32_t offset : offsets) {
      Visit(*reinterpret_cast<System::Object* const*>(base + offset + bias));
    }
  }

  void Drain() {
    while (!pending.empty()) {
      System::Object* object = pending.back();
      pending.pop_back();
      Class* klass = object->GetClass();
      if (klass->rank == 0) {
        VisitSlots(reinterpret_cast<const char*>(object), klass->referenceOffsets, 0);
        continue;
      }
      auto* array = static_cast<System::Array*>(object);
      Class* element = klass->elementClass;
      auto* data = static_cast<const char*>(array->Data());
      for (int32_t i = 0; i < array->Length(); ++i) {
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
    if (foundCount > 0 && registerObjects) registerObjects(found, foundCount, userData);
    foundCount = 0;
  }
};

}  // namespace rt

extern "C" {

rt::LivenessState* brelt_zeroza_liveness_allocate_struct(rt::Class* filter, int32_t maxCount,
                                                         BreltLivenessRegister registerObjects, void* userData,
                                                         BreltLivenessRealloc reallocate) {
  if (!filter || maxCount <= 0 || !reallocate) return nullptr;
  void* found = reallocate(nullptr, sizeof(void*) * static_cast<size_t>(maxCount), userData);
  if (!found) return nullptr;
  return new rt::LivenessState{filter->Ready(), maxCount, registerObjects, userData, reallocate,
                               static_cast<void**>(found), 0, {}, {}};
}

void brelt_zeroza_liveness_calculation_from_root(System::Object* root, rt::LivenessState* state) {
  if (!state) return;
  state->Visit(root);
  state->Drain();
}

void brelt_zeroza_liveness_calculation_from_statics(rt::LivenessState* state) {
  if (!state) return;
  for (rt::StaticRoot* root = rt::Registry().staticRoots.load(std::memory_order_acquire); root; root = root->next) {
    for (const rt::Field& field : root->klass->fields) {
      if (!(field.flags & rt::kFieldStatic)) continue;
      rt::Class* type = field.type->klass;
      if (!type->isValueType) {
        state->Visit(*static_cast<System::Object**>(field.staticAddress));
      } else {
        state->VisitSlots(static_cast<const char*>(field.staticAddress), type->referenceOffsets, -16);
      }
    }
  }
  state->Drain();
}

void brelt_zeroza_liveness_finalize(rt::LivenessState* state) {
  if (state) state->Flush();
}

void brelt_zeroza_liveness_free_struct(rt::LivenessState* state) {
  if (!state) return;
  state->reallocate(state->found, 0, state->userData);
  delete state;
}

}  // extern "C"
