#pragma once
// Internal calls: native functions registered by full managed name
// ("Namespace.Class::Method(ParamTypes)") before the runtime starts, resolved
// by managed code on first call. A missing name raises MissingMethodException.

#include <atomic>

namespace rt {

void AddInternalCall(const char* name, const void* function);
// The function registered under `name`, else under `name` without its parameter list; null when none.
const void* FindInternalCall(const char* name);
// As FindInternalCall, raising MissingMethodException(name) when absent.
const void* ResolveInternalCall(const char* name);

}  // namespace rt

// The function of an internal call, resolved once per call site:
//   auto getName = RT_ICALL(String* (*)(Object*), "ZerozaEngine.Object::GetName(ZerozaEngine.Object)");
#define RT_ICALL(FunctionType, name)                                                         \
  ([]() -> FunctionType {                                                                    \
    static std::atomic<const void*> cached{nullptr};                                         \
    const void* function = cached.load(std::memory_order_acquire);                           \
    if (!function) {                                                                         \
      function = ::rt::ResolveInternalCall(name);                                            \
      cached.store(function, std::memory_order_release);                                     \
    }                                                                                        \
    return reinterpret_cast<FunctionType>(const_cast<void*>(function));                      \
  }())
