#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Metadata.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace rt {
namespace {

struct InitCoordinator {
  std::mutex mutex;
  std::condition_variable done;
  std::unordered_map<const Class*, std::thread::id> runners;
  std::unordered_map<std::thread::id, const Class*> waiters;  // the class each blocked thread waits for

  // Whether waiting for `klass` would close a cycle: its runner waits, through
  // other runners, for a class this thread is initialising.
  bool WaitWouldDeadlock(const Class* klass, std::thread::id self) {
    for (size_t hops = 0; hops <= runners.size(); ++hops) {
      auto runner = runners.find(klass);
      if (runner == runners.end()) return false;
      if (runner->second == self) return true;
      auto waiting = waiters.find(runner->second);
      if (waiting == waiters.end()) return false;
      klass = waiting->second;
    }
    return false;
  }
};

InitCoordinator& Coordinator() {
  static InitCoordinator* coordinator = new InitCoordinator();
  return *coordinator;
}

[[noreturn]] void ThrowTypeInitialization(Class* klass) {
  // Its full name, as reflection gives it: a nested class's own name would not say which it is.
  std::string message = "The type initializer for '" + TypeFullName(klass) + "' threw an exception.";
  System::Exception* exception = CreateException(System::TypeInitializationException::StaticClass(), message.c_str());
  exception->_innerException = static_cast<System::Exception*>(HandleTarget(klass->initFailure));
  Throw(exception);
}

}  // namespace

void RunStaticConstructor(Class* klass) {
  InitState state = klass->initState.load(std::memory_order_acquire);
  if (state == InitState::kDone) return;
  if (!klass->cctor) {
    klass->initState.store(InitState::kDone, std::memory_order_release);
    return;
  }
  InitCoordinator& coordinator = Coordinator();
  std::unique_lock lock(coordinator.mutex);
  for (;;) {
    state = klass->initState.load(std::memory_order_acquire);
    if (state == InitState::kDone) return;
    if (state == InitState::kFailed) {
      lock.unlock();
      ThrowTypeInitialization(klass);
    }
    if (state == InitState::kRunning) {
      // The initialising thread itself sees the partly initialised class, and so
      // does a thread whose wait would deadlock: one of two static constructors
      // that need each other must go on with the other not yet run.
      std::thread::id self = std::this_thread::get_id();
      if (coordinator.WaitWouldDeadlock(klass, self)) return;
      coordinator.waiters[self] = klass;
      coordinator.done.wait(lock);
      coordinator.waiters.erase(self);
      continue;
    }
    break;
  }
  klass->initState.store(InitState::kRunning, std::memory_order_release);
  coordinator.runners[klass] = std::this_thread::get_id();
  lock.unlock();

  // A class left "running" would have its own thread go on with it half
  // initialised and every other thread wait for it for good.
  auto finish = [&](InitState outcome, uint32_t failure) {
    lock.lock();
    klass->initFailure = failure;
    klass->initState.store(outcome, std::memory_order_release);
    coordinator.runners.erase(klass);
    coordinator.done.notify_all();
    lock.unlock();
  };
  try {
    klass->cctor();
  } catch (const ManagedThrow& thrown) {
    // With the handle table full the class fails all the same, its later
    // exceptions without the inner one.
    finish(InitState::kFailed, TryNewHandle(thrown.Get(), false));
    ThrowTypeInitialization(klass);
  } catch (...) {
    // A native exception (bad_alloc, say) has no managed object to keep: the
    // class fails without an inner exception and the native one goes on.
    finish(InitState::kFailed, 0);
    throw;
  }
  finish(InitState::kDone, 0);
}

}  // namespace rt
