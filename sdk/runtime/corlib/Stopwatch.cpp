#include "sdk/runtime/corlib/Stopwatch.h"

#include <chrono>

#include "sdk/runtime/corlib/Primitives.h"

namespace System::Diagnostics {

int64_t Stopwatch::GetTimestamp() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Stopwatch* Stopwatch::StartNew() {
  Stopwatch* stopwatch = rt::New<Stopwatch>();
  stopwatch->Start();
  return stopwatch;
}

void Stopwatch::Start() {
  if (_isRunning) return;
  _startTimestamp = GetTimestamp();
  _isRunning = true;
}

void Stopwatch::Stop() {
  if (!_isRunning) return;
  _elapsed += GetTimestamp() - _startTimestamp;
  _isRunning = false;
}

void Stopwatch::Reset() {
  _elapsed = 0;
  _isRunning = false;
}

void Stopwatch::Restart() {
  _elapsed = 0;
  _startTimestamp = GetTimestamp();
  _isRunning = true;
}

int64_t Stopwatch::get_ElapsedTicks() { return _elapsed + (_isRunning ? GetTimestamp() - _startTimestamp : 0); }

}  // namespace System::Diagnostics

RT_REFLECT(System::Diagnostics::Stopwatch) {
  using System::Diagnostics::Stopwatch;
  b.Describe("System.Diagnostics", "Stopwatch", rt::gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("_elapsed", &Stopwatch::_elapsed, rt::kFieldPrivate);
  b.Field("_startTimestamp", &Stopwatch::_startTimestamp, rt::kFieldPrivate);
  b.Field("_isRunning", &Stopwatch::_isRunning, rt::kFieldPrivate);
  b.Method("GetTimestamp", &Stopwatch::GetTimestamp);
  b.Method("StartNew", &Stopwatch::StartNew);
  b.Method("Start", &Stopwatch::Start);
  b.Method("Stop", &Stopwatch::Stop);
  b.Method("Reset", &Stopwatch::Reset);
  b.Method("Restart", &Stopwatch::Restart);
  b.Method("get_IsRunning", &Stopwatch::get_IsRunning);
  b.Method("get_ElapsedTicks", &Stopwatch::get_ElapsedTicks);
  b.Method("get_ElapsedMilliseconds", &Stopwatch::get_ElapsedMilliseconds);
}
