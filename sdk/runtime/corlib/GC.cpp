#include "sdk/runtime/corlib/GC.h"

#include <atomic>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System {

void GC::Collect(int32_t generation) {
  if (generation < 0) rt::ThrowArgumentOutOfRange("generation");
  rt::Collect();
}

void GC::SuppressFinalize(Object* target) {
  if (!target) rt::ThrowArgumentNull("obj");
  // A weak reference's handle is the runtime's, not its finalizer's to keep or drop.
  void (*release)(Object*) = nullptr;
  if (rt::IsAssignableTo(target->GetClass(), WeakReference::StaticClass())) {
    release = [](Object* reference) { static_cast<WeakReference*>(reference)->WeakReference::Finalize(); };
  }
  rt::SuppressFinalize(target, release);
}

void GC::ReRegisterForFinalize(Object* target) {
  if (!target) rt::ThrowArgumentNull("obj");
  rt::ReRegisterForFinalize(target);
}

void GC::WaitForPendingFinalizers() { rt::WaitForPendingFinalizers(); }

int64_t GC::GetTotalMemory(bool forceFullCollection) {
  if (forceFullCollection) rt::Collect();
  return rt::UsedHeapBytes();
}

// A constructor run again on the same reference (through reflection) replaces its handle as a set does.
void WeakReference::_ctor(Object* target) { set_Target(target); }

Object* WeakReference::get_Target() {
  return rt::HandleTarget(static_cast<uint32_t>(std::atomic_ref(m_handle).load(std::memory_order_acquire)));
}

// Swapped in at once: two sets that read the same old handle would each free it, and
// one of their new handles would be lost.
void WeakReference::set_Target(Object* target) {
  int32_t made = static_cast<int32_t>(rt::NewHandle(target, true));
  rt::FreeHandle(static_cast<uint32_t>(std::atomic_ref(m_handle).exchange(made, std::memory_order_acq_rel)));
}

void WeakReference::Finalize() { rt::FreeHandle(static_cast<uint32_t>(std::atomic_ref(m_handle).exchange(0))); }

}  // namespace System

using rt::gCorlibImage;

RT_REFLECT(System::GC) {
  using System::GC;
  b.Describe("System", "GC", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSealed);
  b.Method("Collect", static_cast<void (*)()>(&GC::Collect));
  b.Method("Collect", static_cast<void (*)(int32_t)>(&GC::Collect));
  b.Method("SuppressFinalize", &GC::SuppressFinalize);
  b.Method("ReRegisterForFinalize", &GC::ReRegisterForFinalize);
  b.Method("WaitForPendingFinalizers", &GC::WaitForPendingFinalizers);
  b.Method("GetTotalMemory", &GC::GetTotalMemory);
}

RT_REFLECT(System::WeakReference) {
  using System::WeakReference;
  b.Describe("System", "WeakReference", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Field("m_handle", &WeakReference::m_handle, rt::kFieldPrivate);
  b.Ctor(&WeakReference::_ctor);
  b.Method("get_Target", &WeakReference::get_Target);
  b.Method("set_Target", &WeakReference::set_Target);
  b.Method("get_IsAlive", &WeakReference::get_IsAlive);
  b.Method("Finalize", &WeakReference::Finalize, rt::kMethodFamily | rt::kMethodVirtual);
}
