// 100,000 draw records sorted by the parallel sort on 8 workers, against
// std::sort of the same records with the same comparison on one thread. Both
// sides copy the unsorted list in first.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "rendering/context/DrawRecordSort.h"
#include "rendering/context/tests/RandomDrawSortRecords.h"

namespace
{
    constexpr size_t kRecords = 100000;
    constexpr uint32_t kCriteria = kSortBySortingLayer | kSortByRenderQueue | kSortOptimizeStateChanges;

    template<class Sort>
    void Run(benchmark::State& state, Sort sort)
    {
        const RandomDrawSortList list = MakeRandomDrawSortList(kRecords, 11);
        // Points into list.nodes, so the list has to live as long as the criteria.
        const DrawSortCriteria criteria{ list.nodes.data(), kCriteria };
        std::vector<DrawSortRecord> records(kRecords);
        for (auto _ : state)
        {
            // The sort works in place, so without a fresh copy the second iteration would already
            // start from sorted records.
            std::copy(list.records.begin(), list.records.end(), records.begin());
            sort(records, criteria);
            benchmark::DoNotOptimize(records.data());
        }
        state.SetItemsProcessed(state.iterations() * int64_t(kRecords));
    }

    void BM_SortDrawRecords(benchmark::State& state)
    {
        // The queue is made and shut down inside the benchmark, so that the runs with 8 workers
        // and with 1 each get their own worker count, and the set-up stays outside the timed loop
        // in Run.
        JobSystem::CreateJobQueue("Job", "Worker", int32_t(state.range(0)), true);
        Run(state, [](std::vector<DrawSortRecord>& records, const DrawSortCriteria& criteria) {
            SortDrawRecords(records.data(), records.data() + records.size(), criteria);
        });
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }

    void BM_StdSort(benchmark::State& state)
    {
        Run(state, [](std::vector<DrawSortRecord>& records, const DrawSortCriteria& criteria) {
            std::sort(records.begin(), records.end(),
                      [&](const DrawSortRecord& a, const DrawSortRecord& b) { return DrawSortRecordGoesBefore(a, b, criteria); });
        });
    }
}

// Wall time, because the default clock counts the CPU time of the main thread and would miss work
// done on the workers. The std::sort run uses it too, so the figures compare.
BENCHMARK(BM_SortDrawRecords)->Arg(8)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSort)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
