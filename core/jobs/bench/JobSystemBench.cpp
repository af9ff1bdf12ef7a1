#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/JobQueue.h"

// The job queue against oneTBB in the same run: 100,000 tiny jobs scheduled one
// by one and waited for, and a parallel loop over 10 million floats. Both sides
// use every processor: oneTBB its default arena, the queue one worker per
// processor but one, plus the waiting thread.

namespace
{
constexpr int kTinyJobs = 100000;
constexpr size_t kFloats = 10000000;

JobQueue* g_Queue = nullptr;

void TinyJob(void* data)
{
    benchmark::DoNotOptimize(data);
}

void BM_TinyJobs_JobQueue(benchmark::State& state)
{
    std::vector<JobFence> fences(kTinyJobs);
    for (auto _ : state)
    {
        for (int i = 0; i < kTinyJobs; ++i)
            fences[i] = g_Queue->ScheduleJob(&TinyJob, &fences[i], JobFence(), kJobPriorityNormal);
        for (const JobFence& fence : fences)
            g_Queue->WaitForFence(fence, kWaitHelp);
    }
    state.SetItemsProcessed(state.iterations() * kTinyJobs);
}

void BM_TinyJobs_oneTBB(benchmark::State& state)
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

struct ParallelForData
{
    float* data;
    size_t count;
    uint32_t blocks;
};

void BM_ParallelFor_JobQueue(benchmark::State& state)
{
    ParallelForData job{Floats().data(), kFloats, 0};
    job.blocks = (g_Queue->GetActiveWorkerCount() + 1) * 4;
    for (auto _ : state)
    {
        const JobFence fence = g_Queue->ScheduleParallelJob(
            [](void* d, uint32_t index) {
                auto* job = static_cast<ParallelForData*>(d);
                const size_t per = (job->count + job->blocks - 1) / job->blocks;
                const size_t begin = index * per;
                ScaleRange(job->data, begin, std::min(job->count, begin + per));
            },
            &job, job.blocks, nullptr, JobFence(), kJobPriorityNormal);
        g_Queue->WaitForFence(fence, kWaitHelp);
    }
    state.SetBytesProcessed(state.iterations() * kFloats * sizeof(float));
}

void BM_ParallelFor_oneTBB(benchmark::State& state)
{
    float* data = Floats().data();
    for (auto _ : state)
        tbb::parallel_for(tbb::blocked_range<size_t>(0, kFloats), [data](const tbb::blocked_range<size_t>& r) { ScaleRange(data, r.begin(), r.end()); });
    state.SetBytesProcessed(state.iterations() * kFloats * sizeof(float));
}

BENCHMARK(BM_TinyJobs_JobQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TinyJobs_oneTBB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelFor_JobQueue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelFor_oneTBB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    JobQueue queue(processors > 1 ? processors - 1 : 1, 0, "Job", "Worker", true);
    g_Queue = &queue;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_TinyJobs", "BM_ParallelFor"})
    {
        const auto ours = reporter.times.find(std::string(name) + "_JobQueue");
        const auto theirs = reporter.times.find(std::string(name) + "_oneTBB");
        if (ours != reporter.times.end() && theirs != reporter.times.end())
            std::printf("%s: job queue / oneTBB time ratio %.2f (target at most 1.20)\n", name + 3, ours->second / theirs->second);
    }
    queue.Shutdown(JobQueue::kQuitNow);
    g_Queue = nullptr;
    return 0;
}
