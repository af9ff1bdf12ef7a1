#pragma once
// System.Diagnostics.Stopwatch over the monotonic clock; a tick is a nanosecond.

#include "sdk/runtime/Reflect.h"

namespace System::Diagnostics {

class Stopwatch final : public Object {
  RT_CLASS(Stopwatch, Object)

 public:
  static constexpr int64_t Frequency = 1000000000;
  static int64_t GetTimestamp();
  static Stopwatch* StartNew();

  void Start();
  void Stop();
  void Reset();
  void Restart();
  bool get_IsRunning() { return _isRunning; }
  int64_t get_ElapsedTicks();
  int64_t get_ElapsedMilliseconds() { return get_ElapsedTicks() / (Frequency / 1000); }

  int64_t _elapsed;
  int64_t _startTimestamp;
  bool _isRunning;
};

}  // namespace System::Diagnostics
