#pragma once
// System.Threading.ThreadPool and SynchronizationContext. The pool is a fixed set of
// worker threads, started on first use, that run queued callbacks in queue order;
// a callback's escaping exception is reported as unhandled. A synchronization
// context is per thread: the base class sends inline and posts to the pool.

#include <cstdint>

#include "sdk/runtime/corlib/Delegate.h"

namespace System::Threading {

// The callbacks of the pool and of synchronization contexts take one state object.
using WaitCallback = rt::Action<Object*>;
using SendOrPostCallback = rt::Action<Object*>;

class ThreadPool final : public Object {
  RT_CLASS(ThreadPool, Object)

 public:
  // False when the pool refuses the item: while the runtime is shut down, or when
  // not one worker thread can be made.
  static bool QueueUserWorkItem(WaitCallback* callBack, Object* state);
  static bool QueueUserWorkItem(WaitCallback* callBack) { return QueueUserWorkItem(callBack, nullptr); }
  // How many items run at once; the pool has no separate I/O threads, so both counts are that.
  static void GetMaxThreads(int32_t& workerThreads, int32_t& completionPortThreads);
};

class SynchronizationContext : public Object {
  RT_CLASS(SynchronizationContext, Object)

 public:
  // Runs the callback now, on the calling thread.
  virtual void Send(SendOrPostCallback* d, Object* state);
  // Queues the callback on the thread pool; runs it now while the pool refuses work.
  virtual void Post(SendOrPostCallback* d, Object* state);
  virtual SynchronizationContext* CreateCopy();
  virtual void OperationStarted() {}
  virtual void OperationCompleted() {}

  // The calling thread's context; null until one is set.
  static SynchronizationContext* get_Current();
  static void SetSynchronizationContext(SynchronizationContext* context);
};

}  // namespace System::Threading

namespace rt {

// Runs the items already queued, stops the workers and refuses new items until reopened.
// From a work item or a finalizer it only closes the pool; the next stop from elsewhere
// joins the workers.
void StopThreadPool();
void OpenThreadPool();

}  // namespace rt
