/*
 * Gives each native thread that asks for one a managed Thread object, made on the first request
 * and kept in thread-local storage. Later calls on that thread return the same object, while
 * CurrentOrNull looks without attaching.
 */
#include "sdk/runtime/corlib/Thread.h"

#include <atomic>

#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Threading {
namespace {

// The managed Thread of this native thread, held by a strong handle released at thread exit.
struct AttachedThread {
  uint32_t handle = 0;
  Thread* thread = nullptr;
  // Also runs with handle 0 on a thread that only called CurrentOrNull and never attached.
  ~AttachedThread() { rt::FreeHandle(handle); }
};
thread_local AttachedThread tAttached;
std::atomic<int32_t> gNextThreadId{1};

}  // namespace

Thread* Thread::get_CurrentThread() {
  if (tAttached.thread) return tAttached.thread;
  // Registration comes first because the next line already allocates from the managed heap.
  rt::RegisterCurrentThread();
  Thread* thread = rt::New<Thread>();
  // fetch_add returns the old value: the first thread attached gets 1, the next 2, and an exited
  // thread's number is not handed out again.
  thread->m_ManagedThreadId = gNextThreadId.fetch_add(1);
  tAttached.handle = rt::NewHandle(thread, false);
  tAttached.thread = thread;
  return thread;
}

Thread* Thread::CurrentOrNull() { return tAttached.thread; }

}  // namespace System::Threading

RT_REFLECT(System::Threading::Thread) {
  using System::Threading::Thread;
  b.Describe("System.Threading", "Thread", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("m_ManagedThreadId", &Thread::m_ManagedThreadId, rt::kFieldPrivate);
  b.Field("m_Name", &Thread::m_Name, rt::kFieldPrivate);
  b.Field("m_SynchronizationContext", &Thread::m_SynchronizationContext, rt::kFieldPrivate);
  b.Method("get_CurrentThread", &Thread::get_CurrentThread);
  b.Method("get_ManagedThreadId", &Thread::get_ManagedThreadId);
  b.Method("get_Name", &Thread::get_Name);
  b.Method("set_Name", &Thread::set_Name);
}
