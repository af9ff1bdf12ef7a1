// Costs of the runtime's hot paths, each next to the native operation it stands on.
// Prints the ratios at the end of the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/corlib/Interfaces.h"

namespace Bench {

constinit rt::Image gBenchImage{"RuntimeBench", "RuntimeBench.dll"};

class Small final : public System::Object {
  RT_CLASS(Small, System::Object)

 public:
  Small* next;
  int32_t value;
};

class Stepper : public System::Object {
  RT_CLASS(Stepper, System::Object)

 public:
  // Out of line like the interface thunks, so the reference is a real call, not inlined code.
  __attribute__((noinline)) virtual bool Step() { return ++count > 0; }
  bool MoveNext() { return ++count > 0; }
  System::Object* get_Current() { return nullptr; }
  void Reset() {}
  void Dispose() { ++count; }
  __attribute__((noinline)) virtual void Release() { ++count; }
  static int32_t Add(int32_t a, int32_t b) { return a + b; }
  int32_t count;
};

}  // namespace Bench

RT_REFLECT(Bench::Small) {
  b.Describe("Bench", "Small", Bench::gBenchImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("next", &Bench::Small::next);
  b.Field("value", &Bench::Small::value);
}

RT_REFLECT(Bench::Stepper) {
  b.Describe("Bench", "Stepper", Bench::gBenchImage, rt::kTypePublic);
  b.template Implements<System::Collections::IEnumerator>();
  b.template Implements<System::IDisposable>();
  b.Field("count", &Bench::Stepper::count);
  b.Method("Add", &Bench::Stepper::Add);
  b.Method("Step", &Bench::Stepper::Step, rt::kMethodPublic | rt::kMethodVirtual);
}

namespace {

__attribute__((noinline)) int32_t DirectAdd(int32_t a, int32_t b) { return a + b; }

void AllocateManaged(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rt::New<Bench::Small>());
}
BENCHMARK(AllocateManaged);

void AllocateMalloc(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(sizeof(Bench::Small));
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(AllocateMalloc);

void FullCollectionOneMillionLive(benchmark::State& state) {
  auto live = rt::Array<Bench::Small*>::New(1000000);
  for (int32_t i = 0; i < live.Length(); ++i) live[i] = rt::New<Bench::Small>();
  uint32_t handle = brelt_gchandle_new(live.get(), true);
  for (auto _ : state) brelt_gc_collect(0);
  brelt_gchandle_free(handle);
}
BENCHMARK(FullCollectionOneMillionLive)->Unit(benchmark::kMillisecond)->Iterations(10);

void InvokeTwoArguments(benchmark::State& state) {
  rt::Method* add = rt::FindMethod(Bench::Stepper::StaticClass(), "Add", 2);
  int32_t a = 20;
  int32_t b = 22;
  void* args[] = {&a, &b};
  System::Object* exception = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(brelt_runtime_invoke(add, nullptr, args, &exception));
}
BENCHMARK(InvokeTwoArguments);

// The same call with its result stored unboxed, as native callers that know the type make it.
void InvokeTwoArgumentsUnboxed(benchmark::State& state) {
  rt::Method* add = rt::FindMethod(Bench::Stepper::StaticClass(), "Add", 2);
  int32_t a = 20;
  int32_t b = 22;
  void* args[] = {&a, &b};
  int32_t sum = 0;
  for (auto _ : state) {
    rt::InvokeUnboxed(add, nullptr, args, &sum);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(InvokeTwoArgumentsUnboxed);

void DirectTwoArguments(benchmark::State& state) {
  int32_t a = 20;
  int32_t b = 22;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(DirectAdd(a, b));
  }
}
BENCHMARK(DirectTwoArguments);

void InterfaceCall(benchmark::State& state) {
  System::Object* stepper = rt::New<Bench::Stepper>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepper);
    benchmark::DoNotOptimize(rt::Interface<System::Collections::IEnumerator>(stepper)->MoveNext(stepper));
  }
}
BENCHMARK(InterfaceCall);

void VirtualCall(benchmark::State& state) {
  Bench::Stepper* stepper = rt::New<Bench::Stepper>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepper);
    benchmark::DoNotOptimize(stepper->Step());
  }
}
BENCHMARK(VirtualCall);

// Two interfaces of one object in turn, so the per-class last-interface cache misses.
void InterfaceCallsAlternating(benchmark::State& state) {
  System::Object* stepper = rt::New<Bench::Stepper>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepper);
    benchmark::DoNotOptimize(rt::Interface<System::Collections::IEnumerator>(stepper)->MoveNext(stepper));
    rt::Interface<System::IDisposable>(stepper)->Dispose(stepper);
  }
}
BENCHMARK(InterfaceCallsAlternating);

void VirtualCallsAlternating(benchmark::State& state) {
  Bench::Stepper* stepper = rt::New<Bench::Stepper>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepper);
    benchmark::DoNotOptimize(stepper->Step());
    stepper->Release();
  }
}
BENCHMARK(VirtualCallsAlternating);

// Keeps each benchmark's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // One run's time, or the median when the runs are repeated.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  brelt_init("BRELT Root Domain");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    auto x = reporter.times.find(a);
    auto y = reporter.times.find(b);
    return x == reporter.times.end() || y == reporter.times.end() || y->second == 0 ? 0.0 : x->second / y->second;
  };
  std::printf("\nmanaged small-object allocation / malloc+free: %.2fx\n", ratio("AllocateManaged", "AllocateMalloc"));
  auto collection = reporter.times.find("FullCollectionOneMillionLive/iterations:10");
  std::printf("full collection with 1,000,000 live objects: %.1f ms\n",
              collection == reporter.times.end() ? 0.0 : collection->second);
  std::printf("brelt_runtime_invoke (2 arguments) / direct call: %.1fx\n",
              ratio("InvokeTwoArguments", "DirectTwoArguments"));
  std::printf("rt::InvokeUnboxed (2 arguments) / direct call: %.1fx\n",
              ratio("InvokeTwoArgumentsUnboxed", "DirectTwoArguments"));
  std::printf("interface call / virtual call: %.2fx\n", ratio("InterfaceCall", "VirtualCall"));
  std::printf("two interfaces in turn / two virtual calls: %.2fx\n",
              ratio("InterfaceCallsAlternating", "VirtualCallsAlternating"));
  benchmark::Shutdown();
  return 0;
}
