#include "sdk/runtime/corlib/ThreadPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Thread.h"

namespace System::Threading {
namespace {

struct WorkItem {
  WaitCallback* callback;
  Object* state;
};

class WorkerPool {
 public:
  int32_t Size() const { return size_; }

  bool Queue(WaitCallback* callback, Object* state) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      if (workers_.empty() || workersStartedAfter_ != stops_) {
        // Workers a stop from a work item told to leave are joined by the next stop from outside.
        for (std::thread& worker : workers_) leaving_.push_back(std::move(worker));
        workers_.clear();
        workersStartedAfter_ = stops_;
        // A worker the system will not make leaves the pool smaller; with none, the item is
        // refused as by a shut-down pool, and the next item tries again.
        try {
          for (int32_t i = 0; i < size_; ++i) workers_.emplace_back([this, stops = stops_] { Run(stops); });
        } catch (const std::system_error&) {
        }
        if (workers_.empty()) return false;
      }
      queue_.push_back({callback, state});
    }
    wake_.notify_one();
    return true;
  }

  void Stop() {
    // A work item cannot wait for its own worker, nor for a stop that is joining it, and
    // a finalizer cannot wait for workers that may be waiting for the finalizers: these
    // only close the pool. Any other stop waits its turn, so that none returns while an
    // earlier one's workers still drain the queue.
    const bool onlyClose = t_PoolWorker || rt::IsFinalizerThread();
    std::unique_lock stopping(stopMutex_, std::defer_lock);
    if (!onlyClose) stopping.lock();
    std::vector<std::thread> workers;
    uint64_t queuedBeforeStop = 0;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      ++stops_;
      queuedBeforeStop = popped_ + queue_.size();
      if (!onlyClose) {
        workers.swap(workers_);
        for (std::thread& worker : leaving_) workers.push_back(std::move(worker));
        leaving_.clear();
      }
    }
    wake_.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (onlyClose) return;
    // Workers a reopen started during the drain may have taken items queued before
    // this stop: it returns once those have run too.
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return popped_ >= queuedBeforeStop && std::none_of(running_.begin(), running_.end(), [&](uint64_t item) {
               return item < queuedBeforeStop;
             });
    });
  }

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
  }

 private:
  // A worker leaves once the queue is empty after a stop later than its start; workers
  // started by a reopen during that stop's drain stay for the items queued after it.
  void Run(uint64_t startedAfterStops) {
    rt::RegisterCurrentThread();
    t_PoolWorker = true;
    for (;;) {
      WorkItem item;
      uint64_t number;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || stops_ != startedAfterStops; });
        if (queue_.empty()) break;
        item = queue_.front();
        queue_.pop_front();
        number = popped_++;
        running_.push_back(number);
      }
      try {
        item.callback->Invoke(item.state);
      } catch (const rt::ManagedThrow& thrown) {
        rt::ReportUnhandledException(thrown.Get());
      } catch (...) {
        // Escaping the worker would end the process.
        rt::ReportUnhandledNativeException("in a thread pool work item");
      }
      {
        std::lock_guard lock(mutex_);
        running_.erase(std::find(running_.begin(), running_.end(), number));
      }
      finished_.notify_all();
    }
    rt::UnregisterCurrentThread();
  }

  const int32_t size_ = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
  std::mutex stopMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<WorkItem, rt::RootedAllocator<WorkItem>> queue_;  // scanned: it holds the callbacks and states
  uint64_t popped_ = 0;            // items taken from the queue, numbering them in queue order
  std::vector<uint64_t> running_;  // the numbers of the items under way
  std::vector<std::thread> workers_;
  std::vector<std::thread> leaving_;
  bool open_ = true;
  uint64_t stops_ = 0;
  uint64_t workersStartedAfter_ = 0;
  static thread_local bool t_PoolWorker;
};

thread_local bool WorkerPool::t_PoolWorker = false;

WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

}  // namespace

bool ThreadPool::QueueUserWorkItem(WaitCallback* callBack, Object* state) {
  if (!callBack) rt::ThrowArgumentNull("callBack");
  return Pool().Queue(callBack, state);
}

void ThreadPool::GetMaxThreads(int32_t& workerThreads, int32_t& completionPortThreads) {
  workerThreads = completionPortThreads = Pool().Size();
}

void SynchronizationContext::Send(SendOrPostCallback* d, Object* state) {
  if (!d) rt::ThrowArgumentNull("d");
  d->Invoke(state);
}

void SynchronizationContext::Post(SendOrPostCallback* d, Object* state) {
  // A shut-down pool runs nothing: running it here is better than losing it. The poster
  // handed the callback over, so its failure is reported as a pool thread's would be.
  if (ThreadPool::QueueUserWorkItem(d, state)) return;
  try {
    d->Invoke(state);
  } catch (const rt::ManagedThrow& thrown) {
    rt::ReportUnhandledException(thrown.Get());
  }
}

SynchronizationContext* SynchronizationContext::CreateCopy() { return rt::New<SynchronizationContext>(); }

SynchronizationContext* SynchronizationContext::get_Current() {
  Thread* thread = Thread::CurrentOrNull();
  return thread ? static_cast<SynchronizationContext*>(thread->m_SynchronizationContext) : nullptr;
}

void SynchronizationContext::SetSynchronizationContext(SynchronizationContext* context) {
  Thread::get_CurrentThread()->m_SynchronizationContext = context;
}

}  // namespace System::Threading

namespace rt {
void StopThreadPool() { System::Threading::Pool().Stop(); }
void OpenThreadPool() { System::Threading::Pool().Open(); }
}  // namespace rt

RT_REFLECT(System::Threading::ThreadPool) {
  using System::Threading::ThreadPool;
  using System::Threading::WaitCallback;
  b.Describe("System.Threading", "ThreadPool", rt::gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSealed);
  b.Method("QueueUserWorkItem", static_cast<bool (*)(WaitCallback*, System::Object*)>(&ThreadPool::QueueUserWorkItem));
  b.Method("QueueUserWorkItem", static_cast<bool (*)(WaitCallback*)>(&ThreadPool::QueueUserWorkItem));
  b.Method("GetMaxThreads", &ThreadPool::GetMaxThreads);
}

RT_REFLECT(System::Threading::SynchronizationContext) {
  using System::Threading::SynchronizationContext;
  b.Describe("System.Threading", "SynchronizationContext", rt::gCorlibImage, rt::kTypePublic);
  b.Ctor(&SynchronizationContext::_ctor);
  b.Method("Send", &SynchronizationContext::Send, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Post", &SynchronizationContext::Post, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("CreateCopy", &SynchronizationContext::CreateCopy, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("OperationStarted", &SynchronizationContext::OperationStarted, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("OperationCompleted", &SynchronizationContext::OperationCompleted, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Current", &SynchronizationContext::get_Current);
  b.Method("SetSynchronizationContext", &SynchronizationContext::SetSynchronizationContext);
}
