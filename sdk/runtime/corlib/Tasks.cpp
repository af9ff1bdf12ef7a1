#include "sdk/runtime/corlib/Tasks.h"

#include <atomic>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/Monitor.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/ThreadPool.h"

namespace System::Threading {

bool ManualResetEvent::Set() {
  CheckNotDisposed();
  Monitor::Enter(this);
  _signaled = true;
  Monitor::PulseAll(this);
  Monitor::Exit(this);
  return true;
}

bool ManualResetEvent::Reset() {
  CheckNotDisposed();
  Monitor::Enter(this);
  _signaled = false;
  Monitor::Exit(this);
  return true;
}

bool ManualResetEvent::WaitOne(int32_t millisecondsTimeout) {
  CheckNotDisposed();
  if (millisecondsTimeout < -1) rt::ThrowArgumentOutOfRange("millisecondsTimeout");
  return WaitUntil(this, millisecondsTimeout, [&] { return _signaled; });
}

void ManualResetEvent::CheckNotDisposed() {
  if (_disposed) rt::Throw(rt::CreateException(ObjectDisposedException::StaticClass(), "Cannot access a disposed object."));
}

namespace Tasks {
namespace {

rt::Static<Task*> gCompletedTask{&Task::s_class, "s_completedTask"};

// The pool and context callback that runs a continuation handed over as its state.
void RunContinuation(Object* action) { static_cast<rt::Action<>*>(action)->Invoke(); }

void Dispatch(TaskContinuation* continuation) {
  auto* callback = SendOrPostCallback::BindStatic<&RunContinuation, Task>();
  if (continuation->context) {
    continuation->context->Post(callback, continuation->action);
  } else if (!ThreadPool::QueueUserWorkItem(callback, continuation->action)) {
    // A shut-down runtime runs no pool work; running it here is better than losing it.
    RunContinuation(continuation->action);
  }
}

// A failing continuation, or a context refusing its post, is no fault of whoever
// completed the task or awaited it: its exception is reported as one on a pool thread is.
void DispatchReportingFailure(TaskContinuation* continuation) {
  try {
    Dispatch(continuation);
  } catch (const rt::ManagedThrow& thrown) {
    rt::ReportUnhandledException(thrown.Get());
  } catch (...) {
    rt::ReportUnhandledNativeException("in a task continuation");
  }
}

}  // namespace

Task* Task::get_CompletedTask() {
  return gCompletedTask.GetOrMake([] {
    Task* created = rt::New<Task>();
    created->_status = kRanToCompletion;
    return created;
  });
}

bool Task::get_IsCompleted() { return std::atomic_ref<int32_t>(_status).load() == kRanToCompletion; }

bool Task::Wait(int32_t millisecondsTimeout) {
  if (millisecondsTimeout < -1) rt::ThrowArgumentOutOfRange("millisecondsTimeout");
  return WaitUntil(this, millisecondsTimeout, [&] { return _status == kRanToCompletion; });
}

void Task::OnCompleted(rt::Action<>* continuation) {
  if (!continuation) rt::ThrowArgumentNull("continuation");
  auto* node = rt::New<TaskContinuation>();
  node->action = continuation;
  node->context = SynchronizationContext::get_Current();
  Monitor::Enter(this);
  bool completed = _status == kRanToCompletion;
  if (!completed) {
    node->next = _continuations;
    _continuations = node;
  }
  Monitor::Exit(this);
  if (completed) DispatchReportingFailure(node);
}

bool Task::TryComplete() {
  Monitor::Enter(this);
  bool first = _status != kRanToCompletion;
  TaskContinuation* pending = first ? _continuations : nullptr;
  if (first) {
    std::atomic_ref<int32_t>(_status).store(kRanToCompletion);
    _continuations = nullptr;
    Monitor::PulseAll(this);
  }
  Monitor::Exit(this);
  // Registration order: the list is newest first.
  TaskContinuation* ordered = nullptr;
  while (pending) {
    TaskContinuation* next = pending->next;
    pending->next = ordered;
    ordered = pending;
    pending = next;
  }
  // One failing continuation must not strand the rest and their awaiters.
  for (; ordered; ordered = ordered->next) DispatchReportingFailure(ordered);
  return first;
}

void TaskCompletionSource::_ctor() {
  _task = rt::New<Task>();
  _task->_status = Task::kWaitingForActivation;
}

void TaskCompletionSource::SetResult() {
  if (!TrySetResult()) {
    rt::ThrowInvalidOperation("An attempt was made to transition a task to a final state when it had already completed.");
  }
}

}  // namespace Tasks
}  // namespace System::Threading

using rt::gCorlibImage;

RT_REFLECT(System::Threading::ManualResetEvent) {
  using System::Threading::ManualResetEvent;
  b.Describe("System.Threading", "ManualResetEvent", gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("_signaled", &ManualResetEvent::_signaled, rt::kFieldPrivate);
  b.Field("_disposed", &ManualResetEvent::_disposed, rt::kFieldPrivate);
  b.Ctor(&ManualResetEvent::_ctor);
  b.Method("Set", &ManualResetEvent::Set);
  b.Method("Reset", &ManualResetEvent::Reset);
  b.Method("WaitOne", static_cast<bool (ManualResetEvent::*)(int32_t)>(&ManualResetEvent::WaitOne));
  b.Implements<System::IDisposable>();
}

RT_REFLECT(System::Threading::Tasks::Task) {
  using System::Threading::Tasks::Task;
  b.Describe("System.Threading.Tasks", "Task", gCorlibImage, rt::kTypePublic);
  b.Field("_status", &Task::_status, rt::kFieldPrivate);
  b.Field("_continuations", &Task::_continuations, rt::kFieldPrivate);
  b.Method(".ctor", &Task::_ctor, rt::kMethodAssembly | rt::kMethodSpecialName);
  b.Method("get_CompletedTask", &Task::get_CompletedTask);
  b.Method("get_Status", &Task::get_Status);
  b.Method("get_IsCompleted", &Task::get_IsCompleted);
  b.Method("Wait", static_cast<bool (Task::*)(int32_t)>(&Task::Wait));
  b.Method("OnCompleted", &Task::OnCompleted);
  b.Method("RunContinuation", &System::Threading::Tasks::RunContinuation, rt::kMethodPrivate);
}

RT_REFLECT(System::Threading::Tasks::TaskContinuation) {
  using System::Threading::Tasks::TaskContinuation;
  b.Describe("System.Threading.Tasks", "TaskContinuation", gCorlibImage, rt::kTypeSealed);
  b.Field("action", &TaskContinuation::action, rt::kFieldPrivate);
  b.Field("context", &TaskContinuation::context, rt::kFieldPrivate);
  b.Field("next", &TaskContinuation::next, rt::kFieldPrivate);
}

RT_REFLECT(System::Threading::Tasks::TaskCompletionSource) {
  using System::Threading::Tasks::TaskCompletionSource;
  b.Describe("System.Threading.Tasks", "TaskCompletionSource", gCorlibImage, rt::kTypePublic);
  b.Field("_task", &TaskCompletionSource::_task, rt::kFieldPrivate);
  b.Ctor(&TaskCompletionSource::_ctor);
  b.Method("get_Task", &TaskCompletionSource::get_Task);
  b.Method("SetResult", &TaskCompletionSource::SetResult);
  b.Method("TrySetResult", &TaskCompletionSource::TrySetResult);
}
