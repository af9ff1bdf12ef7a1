#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Metadata.h"

namespace rt {
namespace {

struct InitCoordinator {
  std::mutex mutex;
  std::condition_variable done;
  std::unordered_map<const Class*, std::thread::id> runners;
};

InitCoordinator& Coordinator() {
  static InitCoordinator* coordinator = new InitCoordinator();
  return *coordinator;
}

[[noreturn]] void ThrowTypeInitialization(Class* klass) {
  std::string message = std::string("The type initializer for '") +
                        (*klass->nameSpace ? std::string(klass->nameSpace) + "." : std::string()) + klass->name +
                        "' threw an exception.";
  System::Exception* exception = CreateException(System::TypeInitializationException::StaticClass(), message.c_str());
  exception->_innerException = static_cast<System::Exception*>(HandleTarget(klass->initFailure));
  Throw(exception);
}

}  // namespace

void EnsureInitialized(Class* klass) {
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
      // The initialising thread itself sees the partly initialised class.
      if (coordinator.runners[klass] == std::this_thread::get_id()) return;
      coordinator.done.wait(lock);
      continue;
    }
    break;
  }
  klass->initState.store(InitState::kRunning, std::memory_order_release);
  coordinator.runners[klass] = std::this_thread::get_id();
  lock.unlock();

  uint32_t failure = 0;
  try {
    klass->cctor();
  } catch (const ManagedThrow& thrown) {
    failure = NewHandle(thrown.Get(), false);
  }

  lock.lock();
  klass->initFailure = failure;
  klass->initState.store(failure ? InitState::kFailed : InitState::kDone, std::memory_order_release);
  coordinator.runners.erase(klass);
  coordinator.done.notify_all();
  lock.unlock();
  if (failure) ThrowTypeInitialization(klass);
}

}  // namespace rt
