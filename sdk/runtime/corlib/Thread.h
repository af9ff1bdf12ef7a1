#pragma once
// System.Threading.Thread: the managed face of a native thread attached to the runtime.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace System {
class String;

namespace Threading {

class Thread final : public Object {
  RT_CLASS(Thread, Object)

 public:
  // The calling thread's managed Thread, attaching the thread (and registering it
  // with the collector) on first use. A thread stays attached until it exits.
  static Thread* get_CurrentThread();
  // Null when the calling thread was never attached.
  static Thread* CurrentOrNull();

  int32_t get_ManagedThreadId() { return m_ManagedThreadId; }
  String* get_Name() { return m_Name; }
  void set_Name(String* name) { m_Name = name; }

  int32_t m_ManagedThreadId;
  String* m_Name;
  Object* m_SynchronizationContext;  // SynchronizationContext.Current of this thread
};

}  // namespace Threading
}  // namespace System
