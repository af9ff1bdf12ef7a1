#pragma once
// Static fields of managed classes kept outside the class description. A
// `rt::Static<T>` registers itself when constructed, so the liveness walk and the
// unregistered-statics check see it without a line in the class's registration:
//
//   static inline rt::Static<System::Object*> s_LastContext{&Debug::s_class, "s_LastContext"};
//
// The collector scans every static storage anyway; what it cannot tell is which
// of them the engine's asset liveness must follow.

#include <atomic>
#include <string>
#include <vector>

#include "sdk/runtime/Reflect.h"

namespace rt {

struct StaticSlot {
  Class* owner;
  const char* name;
  void* address;
  Class* type;
  bool isReference;
  StaticSlot* next;
};

void RegisterStatic(StaticSlot* slot);
// The self-registered statics, newest first; safe to read while the world is stopped.
StaticSlot* FirstStaticSlot();

template <class T>
class Static {
 public:
  Static(Class* owner, const char* name) : slot_{owner, name, &value_, ClassOf<T>(), kIsManagedRef<T>, nullptr} {
    RegisterStatic(&slot_);
  }
  Static(const Static&) = delete;
  Static& operator=(const Static&) = delete;

  T& get() { return value_; }
  operator T() const { return value_; }
  Static& operator=(T value) {
    value_ = value;
    return *this;
  }

  // The value, made on first use. Threads asking at once may each make one; the
  // first stored is the one all get, the others are left to the collector.
  template <class Make>
  T GetOrMake(Make make) {
    std::atomic_ref<T> cell(value_);
    T value = cell.load(std::memory_order_acquire);
    if (value) return value;
    T made = make();
    return cell.compare_exchange_strong(value, made, std::memory_order_acq_rel) ? made : value;
  }

 private:
  T value_{};
  StaticSlot slot_;
};

// A word in the static storage of a loaded program or library that holds a managed
// object but belongs to no registered static field or self-registered static.
struct UnregisteredStatic {
  const void* address;
  std::string description;  // symbol and file when known
};
std::vector<UnregisteredStatic> FindUnregisteredStatics();

}  // namespace rt
