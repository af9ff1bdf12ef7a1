// Lock and unlock pairs per second around a tiny critical section, for one
// thread alone and for several threads on the same lock.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "core/threads/Mutex.h"
#include "core/threads/SimpleLock.h"

namespace
{
template<typename Lock>
void LockUnlock(benchmark::State& state)
{
    static Lock lock;
    static uint64_t shared = 0;
    for (auto _ : state)
    {
        std::lock_guard<Lock> guard(lock);
        benchmark::DoNotOptimize(++shared);
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK_TEMPLATE(LockUnlock, SimpleLock)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(LockUnlock, Mutex)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(LockUnlock, std::mutex)->ThreadRange(1, 4)->UseRealTime();

BENCHMARK_MAIN();
