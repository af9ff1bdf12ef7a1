// Freed ids reused after a delay, as texture ids are: a scene's worth of ids
// freed at once and taken again, against the same churn on a std::deque.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "core/strings/SlotAllocator.h"

namespace
{
// Both benchmarks hold back this many freed ids.
constexpr int32_t kReuseDelay = 1024;

void SlotAllocatorFreeAllThenTake(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    SlotAllocator allocator;
    allocator.SetReuseDelay(kReuseDelay);
    std::vector<uint32_t> held;
    // Takes more ids than the timed loop uses; the surplus at the end is freed below to fill the
    // waiting queue. With count 16384 that is 17408 ids.
    for (int32_t i = 0; i < count + kReuseDelay; ++i)
        held.push_back(allocator.Allocate());
    for (int32_t i = 0; i < kReuseDelay; ++i)
        allocator.Free(held[static_cast<size_t>(count + i)]);
    // Drops the ids just freed, so that the loop frees only ids in use.
    held.resize(static_cast<size_t>(count));
    for (auto _ : state)
    {
        for (const uint32_t id : held)
            allocator.Free(id);
        // The queue holds count + 1024 ids at this point, so each take finds more than the delay
        // waiting and reuses an id; the round ends with 1024 waiting again.
        for (uint32_t& id : held)
            id = allocator.Allocate();
        benchmark::DoNotOptimize(held.data());
    }
    // An item is one free together with one take.
    state.SetItemsProcessed(state.iterations() * count);
}

void DequeFreeAllThenTake(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::deque<uint32_t> queue;
    std::vector<uint32_t> held;
    uint32_t next = 0;
    for (int32_t i = 0; i < count + kReuseDelay; ++i)
        held.push_back(next++);
    for (int32_t i = 0; i < kReuseDelay; ++i)
        queue.push_back(held[static_cast<size_t>(count + i)]);
    held.resize(static_cast<size_t>(count));
    for (auto _ : state)
    {
        for (const uint32_t id : held)
            queue.push_back(id);
        for (uint32_t& id : held)
        {
            // The same rule as the allocator with its delay: the oldest id is reused only while
            // more than kReuseDelay wait.
            if (static_cast<int32_t>(queue.size()) > kReuseDelay)
            {
                id = queue.front();
                queue.pop_front();
            }
            else
            {
                id = next++;
            }
        }
        benchmark::DoNotOptimize(held.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

BENCHMARK(SlotAllocatorFreeAllThenTake)->Arg(16384)->Arg(262144);
BENCHMARK(DequeFreeAllThenTake)->Arg(16384)->Arg(262144);
