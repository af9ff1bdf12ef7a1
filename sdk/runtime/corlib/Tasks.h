#pragma once
// System.Threading.ManualResetEvent and the minimal tasks: a Task that completes
// without a value, completed through a TaskCompletionSource, which callers wait for
// or continue after as awaiting does. All waits are monitor waits on the object itself.

#include <cstdint>

#include "sdk/runtime/corlib/Delegate.h"

namespace System::Threading {

class SynchronizationContext;

class ManualResetEvent final : public Object {
  RT_CLASS(ManualResetEvent, Object)

 public:
  void _ctor(bool initialState) { _signaled = initialState; }
  bool Set();
  bool Reset();
  // Waits until set, or for `millisecondsTimeout` (-1: no limit); true when set.
  bool WaitOne(int32_t millisecondsTimeout);
  bool WaitOne() { return WaitOne(-1); }
  // Later calls raise ObjectDisposedException.
  void Dispose() { _disposed = true; }

  bool _signaled;
  bool _disposed;

 private:
  void CheckNotDisposed();
};

namespace Tasks {

class TaskContinuation;

class Task final : public Object {
  RT_CLASS(Task, Object)

 public:
  // The TaskStatus values a task without a body goes through.
  enum Status : int32_t { kWaitingForActivation = 1, kRanToCompletion = 5 };

  // Only the runtime makes one (a completion source's task, the completed task).
  void _ctor() { _status = kWaitingForActivation; }
  static Task* get_CompletedTask();
  int32_t get_Status() { return _status; }
  bool get_IsCompleted();
  // Waits until completed, or for `millisecondsTimeout` (-1: no limit); true when completed.
  bool Wait(int32_t millisecondsTimeout);
  void Wait() { Wait(-1); }
  // What awaiting the task does: `continuation` runs once the task has completed, posted to
  // the synchronization context current at this call, or queued on the thread pool when
  // there is none. It is never run inside this call, even on a completed task.
  void OnCompleted(rt::Action<>* continuation);

  // Completes the task and starts its continuations; false when it had completed already.
  bool TryComplete();

  int32_t _status;
  TaskContinuation* _continuations;  // newest first
};

class TaskContinuation final : public Object {
  RT_CLASS(TaskContinuation, Object)

 public:
  rt::Action<>* action;
  SynchronizationContext* context;
  TaskContinuation* next;
};

// The producer side of a Task that completes without a value.
class TaskCompletionSource final : public Object {
  RT_CLASS(TaskCompletionSource, Object)

 public:
  void _ctor();
  Task* get_Task() { return _task; }
  // InvalidOperationException when the task had completed already.
  void SetResult();
  bool TrySetResult() { return _task->TryComplete(); }

  Task* _task;
};

}  // namespace Tasks
}  // namespace System::Threading
