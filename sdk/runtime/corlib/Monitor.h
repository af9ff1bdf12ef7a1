#pragma once
// System.Threading.Monitor and Interlocked. Any object can be locked: its sync
// word points at a lock record the collector keeps alive with the object.

#include <chrono>
#include <cstdint>

#include "sdk/runtime/Exception.h"

namespace System::Threading {

class Monitor final : public Object {
  RT_CLASS(Monitor, Object)

 public:
  static void Enter(Object* target);
  // False when the lock was not taken within `timeoutMs` (-1 waits forever). Here and in
  // Wait a timeout below -1 raises ArgumentOutOfRangeException.
  static bool TryEnter(Object* target, int32_t timeoutMs);
  // SynchronizationLockException when the calling thread does not hold the lock.
  static void Exit(Object* target);
  // Releases the lock, waits for a pulse or the timeout, and takes the lock back.
  static bool Wait(Object* target, int32_t timeoutMs);
  static void Pulse(Object* target);
  static void PulseAll(Object* target);
  static bool IsEntered(Object* target);
};

class Interlocked final : public Object {
  RT_CLASS(Interlocked, Object)

 public:
  static int32_t Increment(int32_t& location);
  static int32_t Decrement(int32_t& location);
  static int32_t Add(int32_t& location, int32_t value);
  static int32_t Exchange(int32_t& location, int32_t value);
  static int32_t CompareExchange(int32_t& location, int32_t value, int32_t comparand);
  static int64_t Increment64(int64_t& location);
  static int64_t Add64(int64_t& location, int64_t value);
  static int64_t CompareExchange64(int64_t& location, int64_t value, int64_t comparand);
  static void* CompareExchangePointer(void*& location, void* value, void* comparand);
  static Object* ExchangeObject(Object*& location, Object* value);
  static Object* CompareExchangeObject(Object*& location, Object* value, Object* comparand);
};

RT_EXCEPTION_CLASS(SynchronizationLockException, SystemException)

// Takes `target`'s lock and waits on it until `done()` holds or `timeoutMs` passed (-1:
// no limit); answers done(). Whoever makes done() true pulses all waiters under the lock.
template <class Done>
bool WaitUntil(Object* target, int32_t timeoutMs, Done&& done) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  Monitor::Enter(target);
  bool result;
  try {
    while (!(result = done())) {
      int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (timeoutMs >= 0 && left <= 0) break;
      Monitor::Wait(target, timeoutMs < 0 ? -1 : static_cast<int32_t>(left));
    }
  } catch (...) {
    Monitor::Exit(target);
    throw;
  }
  Monitor::Exit(target);
  return result;
}

}  // namespace System::Threading
