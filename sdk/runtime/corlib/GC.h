#pragma once
// System.GC and System.WeakReference.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace System {

class GC final : public Object {
  RT_CLASS(GC, Object)

 public:
  static void Collect() { Collect(0); }
  static void Collect(int32_t generation);
  static void SuppressFinalize(Object* target);
  static void ReRegisterForFinalize(Object* target);
  static void WaitForPendingFinalizers();
  static int64_t GetTotalMemory(bool forceFullCollection);
};

// Holds a weak GC handle on its target; the handle is freed when the reference is finalized.
class WeakReference : public Object {
  RT_CLASS(WeakReference, Object)

 public:
  void _ctor(Object* target);
  Object* get_Target();
  void set_Target(Object* target);
  bool get_IsAlive() { return get_Target() != nullptr; }
  void Finalize() override;

  int32_t m_handle;
};

}  // namespace System
