#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobBatch.h"
#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/WorkStealingRanges.h"

// The job system against oneTBB in the same run: 100,000 tiny jobs fanned out
// and waited for, and a parallel loop over 10 million floats. Both sides use
// every processor: oneTBB its default arena, the job system one worker per
// processor but one, plus the waiting thread. The ratios are printed at the end.

namespace
{
constexpr int kTinyJobs = 100000;
constexpr int32_t kBatchKick = 1024;
constexpr size_t kFloats = 10000000;
constexpr uint64_t kMinFloatsPerBlock = 4096;

void TinyJob(void* data)
{
    benchmark::DoNotOptimize(data);
}

// Fan-out through a batch that reaches the workers every 1,024 jobs, the
// engine's way of scheduling many small groups.
void BM_TinyJobs_JobSystem(benchmark::State& state)
{
    std::vector<JobFence> fences(kTinyJobs);
    for (auto _ : state)
    {
        {
            JobBatch batch(kBatchKick);
            for (JobFence& fence : fences)
                JobBatchScheduleJob(batch, fence, &TinyJob, &fence, JobFence());
        }
        for (JobFence& fence : fences)
            WaitForFence(fence);
    }
    state.SetItemsProcessed(state.iterations() * kTinyJobs);
}

// The same jobs each scheduled on its own, waking workers one group at a time.
void BM_TinyJobsOneByOne_JobSystem(benchmark::State& state)
{
    std::vector<JobFence> fences(kTinyJobs);
    for (auto _ : state)
    {
        for (JobFence& fence : fences)
            fence = ScheduleJobForFence(&TinyJob, &fence);
        for (JobFence& fence : fences)
            WaitForFence(fence);
    }
    state.SetItemsProcessed(state.iterations() * kTinyJobs);
}

void TinyJobs_oneTBB(benchmark::State& state)
{
    tbb::task_group group;
    int sink = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kTinyJobs; ++i)
            group.run([&sink] { benchmark::DoNotOptimize(&sink); });
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * kTinyJobs);
}

void BM_TinyJobs_oneTBB(benchmark::State& state)
{
    TinyJobs_oneTBB(state);
}

void BM_TinyJobsOneByOne_oneTBB(benchmark::State& state)
{
    TinyJobs_oneTBB(state);
}

std::vector<float>& Floats()
{
    static std::vector<float> floats(kFloats, 1.0f);
    return floats;
}

inline void ScaleRange(float* data, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i)
        data[i] = data[i] * 1.0001f + 0.5f;
}

struct ParallelFor
{
    float* data;
    JobBlock blocks[16];
};

void BM_ParallelFor_JobSystem(benchmark::State& state)
{
    ParallelFor job{Floats().data(), {}};
    for (auto _ : state)
    {
        const uint32_t blockCount = SplitWorkIntoBlocks(job.blocks, kFloats, kMinFloatsPerBlock);
        JobFence fence;
        ScheduleParallelJob(
            fence,
            [](void* d, uint32_t index) {
                auto* job = static_cast<ParallelFor*>(d);
                const JobBlock& block = job->blocks[index];
                ScaleRange(job->data, block.start, block.start + block.count);
            },
            &job, blockCount, nullptr);
        WaitForFence(fence);
    }
    state.SetBytesProcessed(state.iterations() * kFloats * sizeof(float));
}

// The engine's adaptive parallel-for: one job index per thread, each taking
// batches from its own share and stealing half of another's when it runs out.
struct StealingParallelFor
{
    float* data;
    WorkStealingRanges ranges;
};

void BM_ParallelForStealing_JobSystem(benchmark::State& state)
{
    constexpr uint32_t kBatch = 16384;
    const uint32_t jobCount = ParallelForJobCount(kFloats, kBatch, GetJobWorkerCount());
    std::vector<uint8_t> tables(WorkStealingRangesTableSize(kFloats, kBatch, jobCount) + 64);
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(tables.data()) + 63) & ~uintptr_t(63));
    StealingParallelFor job{Floats().data(), {}};
    for (auto _ : state)
    {
        InitializeWorkStealingRanges(job.ranges, aligned, kFloats, kBatch, jobCount);
        JobFence fence;
        ScheduleParallelJob(
            fence,
            [](void* d, uint32_t index) {
                auto* job = static_cast<StealingParallelFor*>(d);
                uint32_t begin, end;
                while (GetWorkStealingRange(job->ranges, index, begin, end))
                    ScaleRange(job->data, begin, end);
            },
            &job, jobCount, nullptr);
        WaitForFence(fence);
    }
    state.SetBytesProcessed(state.iterations() * kFloats * sizeof(float));
}

void BM_ParallelFor_oneTBB(benchmark::State& state)
{
    float* data = Floats().data();
    for (auto _ : state)
        tbb::parallel_for(tbb::blocked_range<size_t>(0, kFloats),
                          [data](const tbb::blocked_range<size_t>& range) { ScaleRange(data, range.begin(), range.end()); });
    state.SetBytesProcessed(state.iterations() * kFloats * sizeof(float));
}

// A parallel loop of 200,000 tiny jobs parked on a fence, from the moment the
// running job of the fence may finish until the loop is done: the loop's jobs
// go back to the main queue's workers from a main-queue job or from a
// background job.
constexpr uint32_t kReleasedJobs = 200000;

struct Gate
{
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
};

void PassGate(void* data)
{
    auto* gate = static_cast<Gate*>(data);
    gate->started.store(true, std::memory_order_release);
    while (!gate->open.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void ParallelForReleasedByFence(benchmark::State& state, JobFence (*scheduleGate)(Gate* gate))
{
    for (auto _ : state)
    {
        state.PauseTiming();
        Gate gate;
        const JobFence dependency = scheduleGate(&gate);
        // High priority parks the loop's chain on the fence right here.
        JobFence fence = GetJobQueue().ScheduleParallelJob([](void* d, uint32_t) { benchmark::DoNotOptimize(d); }, &gate,
                                                           kReleasedJobs, nullptr, dependency, kJobPriorityHigh);
        while (!gate.started.load(std::memory_order_acquire))
            std::this_thread::yield();
        state.ResumeTiming();
        gate.open.store(true, std::memory_order_release);
        WaitForFence(fence);
    }
    state.SetItemsProcessed(state.iterations() * kReleasedJobs);
}

void BM_ParallelForAfterMainFence_JobSystem(benchmark::State& state)
{
    ParallelForReleasedByFence(state, [](Gate* gate) { return ScheduleJobForFence(&PassGate, gate); });
}

void BM_ParallelForAfterBackgroundFence_JobSystem(benchmark::State& state)
{
    ParallelForReleasedByFence(state, [](Gate* gate) { return ScheduleBackgroundJob(&PassGate, gate); });
}

#define JOBS_BENCHMARK(function) BENCHMARK(function)->Unit(benchmark::kMillisecond)->UseRealTime()
JOBS_BENCHMARK(BM_TinyJobs_JobSystem);
JOBS_BENCHMARK(BM_TinyJobs_oneTBB);
JOBS_BENCHMARK(BM_TinyJobsOneByOne_JobSystem);
JOBS_BENCHMARK(BM_TinyJobsOneByOne_oneTBB);
JOBS_BENCHMARK(BM_ParallelFor_JobSystem);
JOBS_BENCHMARK(BM_ParallelForStealing_JobSystem);
JOBS_BENCHMARK(BM_ParallelFor_oneTBB);
JOBS_BENCHMARK(BM_ParallelForAfterMainFence_JobSystem);
JOBS_BENCHMARK(BM_ParallelForAfterBackgroundFence_JobSystem);

// Keeps each benchmark's median time per iteration (or its single run's time) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* name) const
    {
        const auto ours = times.find(std::string("BM_") + name + "_JobSystem");
        const auto theirs = times.find(std::string("BM_") + name + "_oneTBB");
        if (ours != times.end() && theirs != times.end())
            std::printf("%-18s job system / oneTBB time: %.2f (target at most 1.20)\n", name, ours->second / theirs->second);
    }

private:
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    // Medians of five runs each unless the command line says otherwise (later flags win):
    // the machine may be busy with other work.
    std::vector<char*> arguments(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.begin() + 1, {repetitions, aggregatesOnly});
    int argumentCount = static_cast<int>(arguments.size());
    benchmark::Initialize(&argumentCount, arguments.data());
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    JobSystem::CreateJobQueue("Job", "Worker", static_cast<int32_t>(processors > 1 ? processors - 1 : 1), true);
    CreateBackgroundJobQueue();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"TinyJobs", "TinyJobsOneByOne", "ParallelFor"})
        reporter.PrintRatio(name);

    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
    return 0;
}
