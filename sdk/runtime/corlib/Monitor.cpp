#include "sdk/runtime/corlib/Monitor.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System::Threading {
namespace {

// A thread in Wait, on its own stack; Pulse releases the one waiting longest.
struct Waiter {
  Waiter* next = nullptr;
  bool pulsed = false;
};

struct LockRecord {
  std::mutex mutex;
  std::condition_variable released;
  std::condition_variable pulsed;
  std::thread::id owner;
  int32_t recursion = 0;
  Waiter* firstWaiter = nullptr;  // in arrival order
  Waiter* lastWaiter = nullptr;

  void Append(Waiter& waiter) {
    (lastWaiter ? lastWaiter->next : firstWaiter) = &waiter;
    lastWaiter = &waiter;
  }
  // Releases the longest waiter; false when nobody waits.
  bool ReleaseFirst() {
    Waiter* waiter = firstWaiter;
    if (!waiter) return false;
    firstWaiter = waiter->next;
    if (!firstWaiter) lastWaiter = nullptr;
    waiter->pulsed = true;
    return true;
  }
  // A waiter that timed out leaves the queue unpulsed.
  void Remove(Waiter& waiter) {
    Waiter* previous = nullptr;
    for (Waiter* w = firstWaiter; w; previous = w, w = w->next) {
      if (w != &waiter) continue;
      (previous ? previous->next : firstWaiter) = w->next;
      if (lastWaiter == w) lastWaiter = previous;
      return;
    }
  }
};

// Objects without reference slots are never scanned, so their records must not be collectable.
bool IsPointerFree(Object* target) {
  rt::Class* klass = target->GetClass();
  if (klass->elementType == rt::kElemString) return true;
  return klass->rank > 0 && klass->elementClass->isValueType && !klass->elementClass->hasReferences;
}

// An uncollectable record goes when its object is collected. Strings and primitive arrays
// have no finalizer of their own for this one to displace.
void FreeUncollectableRecord(void* object, void* memory) {
  auto* record = static_cast<LockRecord*>(memory);
  {
    std::lock_guard lock(record->mutex);
    // Another finalizer may still hold it; the next collection tries again.
    if (record->recursion > 0 || record->firstWaiter) {
      GC_register_finalizer_no_order(object, &FreeUncollectableRecord, memory, nullptr, nullptr);
      return;
    }
  }
  // A finalizer run after this one may lock the object again: it makes a new record.
  static_cast<Object*>(object)->sync_.store(0, std::memory_order_release);
  record->~LockRecord();
  GC_FREE(memory);
}

LockRecord& RecordOf(Object* target) {
  if (!target) rt::ThrowArgumentNull("obj");
  uintptr_t word = target->sync_.load(std::memory_order_acquire);
  if (word) return *reinterpret_cast<LockRecord*>(word);
  const bool uncollectable = IsPointerFree(target);
  void* memory = uncollectable ? GC_MALLOC_ATOMIC_UNCOLLECTABLE(sizeof(LockRecord)) : GC_MALLOC_ATOMIC(sizeof(LockRecord));
  if (!memory) rt::ThrowOutOfMemory();
  auto* record = ::new (memory) LockRecord();
  uintptr_t expected = 0;
  if (!target->sync_.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(record))) {
    // Another thread's record won; ours is never collected, so it is freed here.
    record->~LockRecord();
    GC_FREE(memory);
    return *reinterpret_cast<LockRecord*>(expected);
  }
  // Without room for the registration the record stays for the life of the process.
  if (uncollectable) GC_register_finalizer_no_order(target, &FreeUncollectableRecord, memory, nullptr, nullptr);
  return *record;
}

[[noreturn]] void ThrowNotOwner() {
  rt::Throw(rt::CreateException(SynchronizationLockException::StaticClass(),
                                "Object synchronization method was called from an unsynchronized block of code."));
}

bool Acquire(LockRecord& record, int32_t timeoutMs) {
  std::unique_lock lock(record.mutex);
  std::thread::id self = std::this_thread::get_id();
  if (record.recursion > 0 && record.owner == self) {
    ++record.recursion;
    return true;
  }
  auto free = [&] { return record.recursion == 0; };
  if (timeoutMs < 0) {
    record.released.wait(lock, free);
  } else if (!record.released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
    return false;
  }
  record.owner = self;
  record.recursion = 1;
  return true;
}

LockRecord& OwnedRecord(Object* target) {
  LockRecord& record = RecordOf(target);
  std::lock_guard lock(record.mutex);
  if (record.recursion == 0 || record.owner != std::this_thread::get_id()) ThrowNotOwner();
  return record;
}

// Only -1 means no limit: any other negative timeout is a caller's mistake, not "forever".
void CheckTimeout(int32_t timeoutMs) {
  if (timeoutMs < -1) rt::ThrowArgumentOutOfRange("millisecondsTimeout");
}

}  // namespace

// Each call keeps its target reachable to the end: the record of an unscanned object is
// freed once the object is collected, though the caller still uses it.
void Monitor::Enter(Object* target) {
  Acquire(RecordOf(target), -1);
  GC_reachable_here(target);
}

bool Monitor::TryEnter(Object* target, int32_t timeoutMs) {
  CheckTimeout(timeoutMs);
  bool taken = Acquire(RecordOf(target), timeoutMs);
  GC_reachable_here(target);
  return taken;
}

void Monitor::Exit(Object* target) {
  LockRecord& record = OwnedRecord(target);
  std::lock_guard lock(record.mutex);
  if (--record.recursion == 0) {
    record.owner = {};
    record.released.notify_one();
  }
  GC_reachable_here(target);
}

bool Monitor::Wait(Object* target, int32_t timeoutMs) {
  CheckTimeout(timeoutMs);
  LockRecord& record = OwnedRecord(target);
  std::unique_lock lock(record.mutex);
  int32_t recursion = record.recursion;
  Waiter waiter;
  record.Append(waiter);
  record.recursion = 0;
  record.owner = {};
  record.released.notify_one();
  auto pulsed = [&] { return waiter.pulsed; };
  bool signalled = true;
  if (timeoutMs < 0) {
    record.pulsed.wait(lock, pulsed);
  } else {
    signalled = record.pulsed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pulsed);
  }
  if (!signalled) record.Remove(waiter);
  record.released.wait(lock, [&] { return record.recursion == 0; });
  record.owner = std::this_thread::get_id();
  record.recursion = recursion;
  lock.unlock();
  GC_reachable_here(target);
  return signalled;
}

void Monitor::Pulse(Object* target) {
  LockRecord& record = OwnedRecord(target);
  std::lock_guard lock(record.mutex);
  // Every waiter shares the condition: wake all so that the released one sees it.
  if (record.ReleaseFirst()) record.pulsed.notify_all();
}

void Monitor::PulseAll(Object* target) {
  LockRecord& record = OwnedRecord(target);
  std::lock_guard lock(record.mutex);
  bool any = false;
  while (record.ReleaseFirst()) any = true;
  if (any) record.pulsed.notify_all();
}

bool Monitor::IsEntered(Object* target) {
  LockRecord& record = RecordOf(target);
  std::lock_guard lock(record.mutex);
  bool entered = record.recursion > 0 && record.owner == std::this_thread::get_id();
  GC_reachable_here(target);
  return entered;
}

namespace {

// Returns the value found, as the class library's CompareExchange does.
template <class T>
T CompareExchangeAt(T& location, T value, T comparand) {
  std::atomic_ref(location).compare_exchange_strong(comparand, value);
  return comparand;
}

// The value an atomic add stored: the atomic wraps at the ends of the range, and so
// must the sum answered beside it.
template <class T>
T AddAt(T& location, T value) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(std::atomic_ref(location).fetch_add(value)) + static_cast<U>(value));
}

}  // namespace

int32_t Interlocked::Increment(int32_t& location) { return AddAt(location, 1); }
int32_t Interlocked::Decrement(int32_t& location) { return AddAt(location, -1); }
int32_t Interlocked::Add(int32_t& location, int32_t value) { return AddAt(location, value); }
int32_t Interlocked::Exchange(int32_t& location, int32_t value) { return std::atomic_ref(location).exchange(value); }
int32_t Interlocked::CompareExchange(int32_t& location, int32_t value, int32_t comparand) {
  return CompareExchangeAt(location, value, comparand);
}
int64_t Interlocked::Increment64(int64_t& location) { return AddAt<int64_t>(location, 1); }
int64_t Interlocked::Add64(int64_t& location, int64_t value) { return AddAt(location, value); }
int64_t Interlocked::CompareExchange64(int64_t& location, int64_t value, int64_t comparand) {
  return CompareExchangeAt(location, value, comparand);
}
void* Interlocked::CompareExchangePointer(void*& location, void* value, void* comparand) {
  return CompareExchangeAt(location, value, comparand);
}
Object* Interlocked::ExchangeObject(Object*& location, Object* value) { return std::atomic_ref(location).exchange(value); }
Object* Interlocked::CompareExchangeObject(Object*& location, Object* value, Object* comparand) {
  return CompareExchangeAt(location, value, comparand);
}

}  // namespace System::Threading

using rt::gCorlibImage;

RT_REFLECT(System::Threading::Monitor) {
  using System::Threading::Monitor;
  b.Describe("System.Threading", "Monitor", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSealed);
  b.Method("Enter", &Monitor::Enter);
  b.Method("TryEnter", &Monitor::TryEnter);
  b.Method("Exit", &Monitor::Exit);
  b.Method("Wait", &Monitor::Wait);
  b.Method("Pulse", &Monitor::Pulse);
  b.Method("PulseAll", &Monitor::PulseAll);
  b.Method("IsEntered", &Monitor::IsEntered);
}

RT_REFLECT(System::Threading::Interlocked) {
  using System::Threading::Interlocked;
  b.Describe("System.Threading", "Interlocked", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSealed);
  b.Method("Increment", &Interlocked::Increment);
  b.Method("Decrement", &Interlocked::Decrement);
  b.Method("Add", &Interlocked::Add);
  b.Method("Exchange", &Interlocked::Exchange);
  b.Method("CompareExchange", &Interlocked::CompareExchange);
  b.Method("Increment", &Interlocked::Increment64);
  b.Method("Add", &Interlocked::Add64);
  b.Method("CompareExchange", &Interlocked::CompareExchange64);
  b.Method("CompareExchange", &Interlocked::CompareExchangePointer);
  b.Method("Exchange", &Interlocked::ExchangeObject);
  b.Method("CompareExchange", &Interlocked::CompareExchangeObject);
}

RT_REFLECT(System::Threading::SynchronizationLockException) {
  b.Describe("System.Threading", "SynchronizationLockException", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
}
