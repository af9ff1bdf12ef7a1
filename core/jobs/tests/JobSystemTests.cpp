#include "core/jobs/JobSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/config/BootConfig.h"
#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobBatch.h"
#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobGroup.h"
#include "core/jobs/JobQueue.h"
#include "core/log/Log.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "core/threads/tests/TestWatchdog.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"

namespace
{
std::vector<std::string> s_Logged;

void CaptureLog(const LogEntry& entry, int32_t, bool)
{
    s_Logged.push_back(entry.message);
}

void Increment(void* data)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

// A job that runs until a second, high-priority job releases it. With the one
// worker busy holding it, only a thread helping while it waits on the held
// job's fence runs the release: the held job's write is seen after a wait
// only if that wait really waited on its fence, however long the wait took.
struct HeldJob
{
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
    int written = 0; // without atomics: only the fences order the read after the write
    JobFence release;

    void Schedule(JobFence& fence)
    {
        ScheduleJob(fence, [](void* d) {
            auto* job = static_cast<HeldJob*>(d);
            job->started.store(true);
            while (!job->released.load())
                std::this_thread::yield();
            job->written = 1;
        }, this);
        while (!started.load())
            std::this_thread::yield();
        release = ScheduleJobForFence([](void* d) { static_cast<HeldJob*>(d)->released.store(true); }, this, kJobPriorityHigh);
    }
    // Also the end of a test that failed: waiting on the held fence runs the release.
    void Finish(JobFence& fence)
    {
        WaitForFence(fence);
        WaitForFence(release);
    }
};

// The engine's job system with a given number of main-queue workers.
class JobSystemTest : public testing::Test
{
protected:
    void Start(int32_t workers)
    {
        JobSystem::CreateJobQueue("Job", "Worker", workers, true);
        CreateBackgroundJobQueue();
    }
    void TearDown() override
    {
        if (IsJobSystemCreated())
        {
            JobSystem::CleanupBeforeShutdown();
            JobSystem::Shutdown();
        }
    }
};
} // namespace

TEST(JobSystemWorkerCount, OutOfRangeValuesAreReportedAndCorrected)
{
    const struct
    {
        int32_t configured, processors, expected;
        std::vector<std::string> messages;
    } cases[] = {
        {-1, 8, -1, {}},
        {0, 8, 0, {"JobSystem: Creating JobQueue using job-worker-count value 0\n"}},
        {7, 8, 7, {"JobSystem: Creating JobQueue using job-worker-count value 7\n"}},
        {200, 8, 7, {"JobSystem: Invalid job-worker-count value 200 must be between 0->7\n", "JobSystem: Clamping job-worker-count value 200 to 7\n"}},
        {8, 8, 7, {"JobSystem: Invalid job-worker-count value 8 must be between 0->7\n", "JobSystem: Clamping job-worker-count value 8 to 7\n"}},
        {-5, 8, -1, {"JobSystem: Invalid job-worker-count value -5 must be between 0->7\n"}},
    };
    GetGlobalCallbacks().log.Register(&CaptureLog);
    for (const auto& c : cases)
    {
        s_Logged.clear();
        EXPECT_EQ(JobSystem::ResolveJobWorkerCount(c.configured, c.processors), c.expected) << c.configured;
        EXPECT_EQ(s_Logged, c.messages) << c.configured;
    }
    GetGlobalCallbacks().log.Unregister(&CaptureLog);
}

TEST_F(JobSystemTest, WorkerCountComesFromTheBootConfiguration)
{
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    const struct
    {
        const char* value;
        uint32_t workers;
    } cases[] = {{"0", 0}, {"1", 1}, {"200", processors - 1}, {"-5", processors > 2 ? processors - 1 : 1}};
    for (const auto& c : cases)
    {
        GetBootConfigData().Set("job-worker-count", 16, c.value, std::strlen(c.value));
        JobSystem::Initialize();
        EXPECT_EQ(GetJobQueueThreadCount(), c.workers) << c.value;
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
    GetBootConfigData().Set("job-worker-count", 16, "-1", 2);
}

TEST_F(JobSystemTest, WithoutWorkersEveryJobRunsOnTheSchedulingThread)
{
    Start(0);
    EXPECT_EQ(GetJobWorkerCount(), 0u);
    std::thread::id ranOn;
    JobFence fence;
    ScheduleJob(fence, [](void* d) { *static_cast<std::thread::id*>(d) = std::this_thread::get_id(); }, &ranOn);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(IsFenceDone(fence));

    JobBatch batch(JobBatch::kKickAtWorkerCount); // threshold 1 without workers
    std::atomic<int> counter{0};
    JobFence batched;
    JobBatchScheduleParallelJob(batch, batched, [](void* d, uint32_t) { Increment(d); }, &counter, 5, nullptr, JobFence());
    EXPECT_EQ(counter.load(), 5);
}

// A process may end while its workers are still starting: they take a thread

// Without workers a kick runs the batched jobs on the kicking thread, where
// one may schedule more work through the same per-thread batch, and kick it.
TEST_F(JobSystemTest, WorkBatchedByAJobThatAKickRunsIsKept)
{
    Start(0);
    struct Nested
    {
        bool kicks = false;
        std::atomic<int> ran{0};
        JobFence fence;
    };
    for (const bool kicks : {false, true})
    {
        Nested nested;
        nested.kicks = kicks;
        JobFence outer;
        JobBatchScheduleJob(GetThreadJobBatch(), outer, [](void* data) {
            auto& n = *static_cast<Nested*>(data);
            JobBatchScheduleJob(GetThreadJobBatch(), n.fence, &Increment, &n.ran, JobFence());
            if (n.kicks)
                JobBatchKick(GetThreadJobBatch());
        }, &nested, JobFence());
        JobBatchKick(GetThreadJobBatch());
        EXPECT_TRUE(IsFenceDone(outer)) << kicks;
        // Left batched by the outer job, the nested one waits for the next kick.
        JobBatchKick(GetThreadJobBatch());
        EXPECT_EQ(nested.ran.load(), 1) << kicks;
        EXPECT_TRUE(IsFenceDone(nested.fence)) << kicks;
        EXPECT_EQ(GetThreadJobBatch().firstGroup, nullptr) << kicks;
    }
}
// slot after the main thread has begun running static destructors.
TEST(JobSystemDeathTest, ExitingWhileWorkersStartIsClean)
{
    // A forked child inherits the records of threads earlier tests left running
    // but not the threads, and the leak check at exit then fails: start afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EXIT(
            {
                JobSystem::CreateJobQueue("Job", "Worker", 7, true);
                exit(0);
            },
            testing::ExitedWithCode(0), "")
            << attempt;
}

TEST_F(JobSystemTest, DefaultWorkerCountLeavesOneProcessorToTheMainThread)
{
    JobSystem::Initialize();
    ASSERT_TRUE(IsJobSystemCreated());
    ASSERT_NE(GetBackgroundJobQueue(), nullptr);
    EXPECT_EQ(GetBackgroundJobQueue()->GetWorkerThreadCount(), 16u);
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(GetJobQueueThreadCount(), processors > 2 ? processors - 1 : 1);
    EXPECT_EQ(GetJobWorkerCount(), GetJobQueueThreadCount());
}

TEST_F(JobSystemTest, SchedulingIntoAFenceFirstWaitsForWhatItHeld)
{
    Start(4);
    struct Data
    {
        std::atomic<int> step{0};
        std::atomic<int> secondSawStep{-1};
    } data;
    JobFence fence;
    ScheduleJob(fence, [](void* d) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        static_cast<Data*>(d)->step = 1;
    }, &data);
    ScheduleJob(fence, [](void* d) {
        auto* data = static_cast<Data*>(d);
        data->secondSawStep = data->step.load();
    }, &data);
    WaitForFence(fence);
    EXPECT_TRUE(fence.IsEmpty());
    EXPECT_EQ(data.secondSawStep.load(), 1);
}

// A chain through the fence-owning helpers: each stage starts only once the
// stage it was scheduled after has finished, on any worker.
TEST_F(JobSystemTest, JobsScheduledAfterAFenceRunAfterIt)
{
    Start(4);
    struct Chain
    {
        std::atomic<int> first{0};
        std::atomic<int> secondSawFirst{-1};
        std::atomic<int> indicesBeforeSecond{0};
        std::atomic<int> indices{0};
        std::atomic<int> completionSawIndices{-1};
        std::atomic<int> second{0};
    } chain;
    JobFence first;
    JobFence second;
    JobFence third;
    ScheduleJob(first, [](void* d) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        static_cast<Chain*>(d)->first = 1;
    }, &chain);
    ScheduleJobAfter(second, [](void* d) {
        auto* c = static_cast<Chain*>(d);
        c->secondSawFirst = c->first.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c->second = 1;
    }, &chain, first);
    ScheduleParallelJobAfter(third, [](void* d, uint32_t) {
        auto* c = static_cast<Chain*>(d);
        c->indicesBeforeSecond += c->second.load() == 0;
        ++c->indices;
    }, &chain, 64, [](void* d) {
        auto* c = static_cast<Chain*>(d);
        c->completionSawIndices = c->indices.load();
    }, second);
    WaitForFence(third);
    EXPECT_EQ(chain.secondSawFirst.load(), 1);
    EXPECT_EQ(chain.indicesBeforeSecond.load(), 0);
    EXPECT_EQ(chain.completionSawIndices.load(), 64);
    EXPECT_TRUE(IsFenceDone(first));
    EXPECT_TRUE(IsFenceDone(second));
}

TEST_F(JobSystemTest, MultipleJobsRunEachPair)
{
    Start(2);
    std::atomic<int> counters[3] = {0, 0, 0};
    const JobFunctionAndData jobs[] = {{&Increment, &counters[0]}, {&Increment, &counters[1]}, {&Increment, &counters[1]}, {&Increment, &counters[2]}};
    JobFence fence;
    ScheduleMultipleJobs(fence, jobs, 0, JobFence());
    EXPECT_TRUE(fence.IsEmpty());
    ScheduleMultipleJobs(fence, jobs, 4, JobFence());
    WaitForFence(fence);
    EXPECT_EQ(counters[0].load(), 1);
    EXPECT_EQ(counters[1].load(), 2);
    EXPECT_EQ(counters[2].load(), 1);
}

TEST_F(JobSystemTest, BatchKicksAtItsThresholdOrWhenAsked)
{
    Start(2);
    std::atomic<int> counter{0};
    std::vector<JobFence> fences(3);
    {
        JobBatch batch(3);
        JobBatchScheduleJob(batch, fences[0], &Increment, &counter, JobFence());
        JobBatchScheduleJob(batch, fences[1], &Increment, &counter, JobFence());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(counter.load(), 0);
        EXPECT_FALSE(JobQueue::IsFenceDone(fences[0]));
        JobBatchScheduleJob(batch, fences[2], &Increment, &counter, JobFence());
        EXPECT_EQ(batch.firstGroup, nullptr);
        EXPECT_EQ(batch.pendingJobs, 0);
        // Waiting for the batch's fences is not needed for them to run.
        GetJobQueue().WaitForFence(fences[2], kWaitNoHelp);
    }

    JobBatch manual(JobBatch::kNoAutomaticKick);
    JobFence parallel;
    JobBatchScheduleParallelJob(manual, parallel, [](void* d, uint32_t) { Increment(d); }, &counter, 100, nullptr, fences[2]);
    EXPECT_EQ(manual.pendingJobs, 100);
    JobBatchKick(manual);
    WaitForFences(fences.data(), 3);
    WaitForFence(parallel, kWaitNoHelp);
    EXPECT_EQ(counter.load(), 103);
}

TEST_F(JobSystemTest, StackBatchKicksWhenItGoesOutOfScope)
{
    Start(2);
    std::atomic<int> counter{0};
    JobFence fence;
    {
        JobBatch batch;
        JobBatchScheduleParallelJob(batch, fence, [](void* d, uint32_t) { Increment(d); }, &counter, 10, &Increment, JobFence());
    }
    GetJobQueue().WaitForFence(fence, kWaitNoHelp);
    EXPECT_EQ(counter.load(), 11);
}

TEST_F(JobSystemTest, AfterAllOfIdenticalFencesNeedsNoGroup)
{
    Start(2);
    std::atomic<int> counter{0};
    JobFence single;
    ScheduleJob(single, &Increment, &counter);
    const JobFence copies[] = {single, single, single};

    JobBatch batch;
    JobFence output;
    ScheduleJobAfterAll(output, batch, nullptr, nullptr, copies, 3, MemLabelId::TempJobAlloc);
    EXPECT_EQ(output, single);
    EXPECT_EQ(batch.firstGroup, nullptr);

    ScheduleJobAfterAll(output, batch, &Increment, &counter, copies, 3, MemLabelId::TempJobAlloc);
    EXPECT_NE(output, single);
    EXPECT_NE(batch.firstGroup, nullptr);
    JobBatchKick(batch);
    WaitForFence(output);
    EXPECT_EQ(counter.load(), 2);

    ScheduleJobAfterAll(output, batch, nullptr, nullptr, copies, 0, MemLabelId::TempJobAlloc);
    EXPECT_TRUE(output.IsEmpty());
}

TEST_F(JobSystemTest, AfterAllOfDifferentFencesRunsTheFunctionLast)
{
    Start(3);
    struct Data
    {
        std::atomic<int> jobs{0};
        std::atomic<int> seen{-1};
    } data;
    std::vector<JobFence> fences(20);
    for (JobFence& fence : fences)
        ScheduleParallelJob(fence, [](void* d, uint32_t) { static_cast<Data*>(d)->jobs.fetch_add(1); }, &data, 7, nullptr);
    JobBatch batch;
    JobFence output;
    ScheduleJobAfterAll(output, batch, [](void* d) {
        auto* data = static_cast<Data*>(d);
        data->seen = data->jobs.load();
    }, &data, fences.data(), 20, MemLabelId::TempJobAlloc);
    WaitForFence(output);
    EXPECT_EQ(data.seen.load(), 140);
}

// Nothing to wait for is no reason to drop the function: its owner may free
// the data it was handed there.
TEST_F(JobSystemTest, AfterAllOfNoFencesStillRunsTheFunction)
{
    Start(2);
    std::atomic<int> counter{0};
    JobBatch batch;
    JobFence output;
    ScheduleJobAfterAll(output, batch, &Increment, &counter, nullptr, 0, MemLabelId::TempJobAlloc);
    JobBatchKick(batch);
    WaitForFence(output);
    EXPECT_EQ(counter.load(), 1);
}

TEST_F(JobSystemTest, WaitingForManyFencesFromManyThreads)
{
    Start(3);
    std::atomic<int> counter{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<JobFence> fences(50);
            for (JobFence& fence : fences)
                fence = ScheduleJobForFence(&Increment, &counter);
            if (t % 2)
                WaitForFences(fences.data(), 50);
            else
                WaitForFencesNoHelp(fences.data(), 50);
            for (const JobFence& fence : fences)
                EXPECT_TRUE(IsFenceDone(fence));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.load(), 200);
    WaitForFences(nullptr, 0);
}

TEST_F(JobSystemTest, ThreadBatchesAreKickedAndDestroyedTogether)
{
    Start(2);
    std::atomic<int> counter{0};
    JobFence fromOtherThread;
    std::thread other([&] {
        JobBatch& batch = GetThreadJobBatch();
        EXPECT_EQ(&batch, &GetThreadJobBatch());
        JobBatchScheduleJob(batch, fromOtherThread, &Increment, &counter, JobFence());
    });
    other.join();
    EXPECT_NE(&GetThreadJobBatch(), nullptr);
    KickAllThreadJobBatches();
    WaitForFence(fromOtherThread);
    EXPECT_EQ(counter.load(), 1);

    JobBatch* before = &GetThreadJobBatch();
    JobFence pending;
    JobBatchScheduleJob(*before, pending, &Increment, &counter, JobFence());
    DestroyAllThreadJobBatches(); // kicks what the batches held
    WaitForFence(pending);
    EXPECT_EQ(counter.load(), 2);
    JobBatch& fresh = GetThreadJobBatch();
    EXPECT_EQ(fresh.firstGroup, nullptr);
    EXPECT_EQ(fresh.kickThreshold, JobBatch::kNoAutomaticKick);
}

// Without workers, kicking every thread's batch runs their jobs on the kicking
// thread, which may have no batch of its own yet when such a job asks for one.
TEST_F(JobSystemTest, KickingThreadBatchesRunsJobsThatUseTheKickersBatch)
{
    TestWatchdog watchdog(30);
    Start(0);
    struct Nested
    {
        std::atomic<int> ran{0};
        JobFence fence;
    } nested;
    JobFence outer;
    std::thread owner([&] {
        JobBatchScheduleJob(GetThreadJobBatch(), outer, [](void* data) {
            auto& n = *static_cast<Nested*>(data);
            JobBatch& batch = GetThreadJobBatch();
            JobBatchScheduleJob(batch, n.fence, &Increment, &n.ran, JobFence());
            JobBatchKick(batch);
        }, &nested, JobFence());
    });
    owner.join();
    std::thread kicker([] { KickAllThreadJobBatches(); });
    kicker.join();
    EXPECT_TRUE(IsFenceDone(outer));
    EXPECT_EQ(nested.ran.load(), 1);
    EXPECT_TRUE(IsFenceDone(nested.fence));
}

// Clean-up kicks every thread's batch while frame jobs and other threads may
// still add to theirs: each group an owner adds runs once, none is lost to a
// kick that took the batch half-changed, and kickers may run at once.
TEST_F(JobSystemTest, OwnersAddToTheirBatchesWhileEveryBatchIsKicked)
{
    TestWatchdog watchdog(60);
    Start(2);
    constexpr int kOwners = 2;
    constexpr int kJobsPerOwner = 3000;
    std::atomic<int> ran{0};
    std::atomic<int> ownersDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kOwners; ++t)
    {
        threads.emplace_back([&] {
            std::vector<JobFence> fences(kJobsPerOwner);
            for (JobFence& fence : fences)
                JobBatchScheduleJob(GetThreadJobBatch(), fence, &Increment, &ran, JobFence());
            JobBatchKick(GetThreadJobBatch());
            for (JobFence& fence : fences)
                WaitForFence(fence);
            ownersDone.fetch_add(1);
        });
    }
    std::thread secondKicker([&] {
        while (ownersDone.load() < kOwners)
            KickAllThreadJobBatches();
    });
    while (ownersDone.load() < kOwners)
        KickAllThreadJobBatches();
    for (std::thread& thread : threads)
        thread.join();
    secondKicker.join();
    EXPECT_EQ(ran.load(), kOwners * kJobsPerOwner);
}

// Without workers, destroying the batches runs what they held on this thread,
// and such a job may batch more work on it.
TEST_F(JobSystemTest, DestroyingThreadBatchesRunsJobsThatUseTheirThreadsBatch)
{
    TestWatchdog watchdog(30);
    Start(0);
    struct Nested
    {
        std::atomic<int> ran{0};
        JobFence fence;
    } nested;
    JobFence outer;
    JobBatchScheduleJob(GetThreadJobBatch(), outer, [](void* data) {
        auto& n = *static_cast<Nested*>(data);
        JobBatchScheduleJob(GetThreadJobBatch(), n.fence, &Increment, &n.ran, JobFence());
    }, &nested, JobFence());
    DestroyAllThreadJobBatches();
    EXPECT_TRUE(IsFenceDone(outer));
    EXPECT_EQ(nested.ran.load(), 1);
    EXPECT_TRUE(IsFenceDone(nested.fence));
    EXPECT_EQ(GetThreadJobBatch().firstGroup, nullptr);
}

TEST_F(JobSystemTest, FencesAreDoneWithoutAJobSystem)
{
    EXPECT_FALSE(IsJobSystemCreated());
    const JobFence stale{reinterpret_cast<JobGroup*>(16), 4};
    EXPECT_TRUE(IsFenceDone(stale));
    // A fence left over from a job system that is gone: waiting returns at once.
    JobFence fence = stale;
    WaitForFence(fence);
    EXPECT_TRUE(fence.IsEmpty());
    WaitForFenceKeep(stale);
    WaitForFences(&stale, 1);
    WaitForFencesNoHelp(&stale, 1);
    // Nor is there anything left to complete: its group went with the queue.
    JobFence manual = stale;
    EXPECT_FALSE(CompleteManualJobFence(manual));
    EXPECT_EQ(manual, stale);
    EXPECT_FALSE(RunOneJobIfAvailable());
    EXPECT_EQ(GetJobWorkerCount(), 0u);
}

TEST_F(JobSystemTest, ManualFenceCompletionIsRefused)
{
    Start(1);
    GetGlobalCallbacks().log.Register(&CaptureLog);
    s_Logged.clear();
    std::atomic<bool> open{false};
    JobFence fence = ScheduleJobForFence([](void* d) {
        while (!static_cast<std::atomic<bool>*>(d)->load())
            std::this_thread::yield();
    }, &open);
    EXPECT_FALSE(CompleteManualJobFence(fence));
    EXPECT_FALSE(fence.IsEmpty());
    open = true;
    WaitForFenceKeep(fence);
    EXPECT_FALSE(fence.IsEmpty());
    EXPECT_FALSE(CompleteManualJobFence(fence));
    GetGlobalCallbacks().log.Unregister(&CaptureLog);
    EXPECT_EQ(s_Logged, (std::vector<std::string>{"JobQueue::CompleteManualJobFenceGroup was called on a non-manual JobFence",
                                                  "JobQueue::CompleteManualJobFenceGroup was called on a fence that has already completed"}));
}

// Job indices have 29 bits and the node pool's largest class holds 2^29 jobs:
// a larger group is refused before anything is allocated or run.
TEST_F(JobSystemTest, GroupsOfMoreJobsThanIndicesAreRefused)
{
    Start(2);
    std::atomic<int> counter{0};
    const JobFunctionAndData jobs[] = {{&Increment, &counter}};
    auto parallel = [](void* d, uint32_t) { Increment(d); };
    struct Case
    {
        const char* name;
        std::function<JobFence(uint32_t)> schedule;
    };
    const Case cases[] = {
        {"parallel", [&](uint32_t count) {
             JobFence fence;
             ScheduleParallelJob(fence, parallel, &counter, count, &Increment);
             return fence;
         }},
        {"multiple", [&](uint32_t count) {
             JobFence fence;
             ScheduleMultipleJobs(fence, jobs, count, JobFence());
             return fence;
         }},
        {"batch", [&](uint32_t count) {
             JobFence fence;
             JobBatch batch;
             JobBatchScheduleParallelJob(batch, fence, parallel, &counter, count, &Increment, JobFence());
             EXPECT_EQ(batch.firstGroup, nullptr);
             return fence;
         }},
    };
    for (const Case& c : cases)
    {
        for (const uint32_t count : {(1u << 29) + 1, UINT32_MAX})
        {
            LogCapture log;
            JobFence fence = c.schedule(count);
            EXPECT_TRUE(fence.IsEmpty()) << c.name << " " << count;
            EXPECT_EQ(log.Count("A job group holds at most 536870912 jobs"), 1) << c.name << " " << count;
            EXPECT_EQ(log.entries().at(0).mode & kLogError, kLogError) << c.name;
        }
    }
    GetJobQueue().CompleteAllJobs();
    EXPECT_EQ(counter.load(), 0);
}

// A refused group runs nothing, but what it was to follow still runs: its fence
// must still order the caller after the dependency, as an empty group's does.
TEST_F(JobSystemTest, ARefusedGroupsFenceStillWaitsForItsDependency)
{
    Start(1);
    auto parallel = [](void*, uint32_t) {};
    const JobFunctionAndData jobs[] = {{[](void*) {}, nullptr}};
    struct Case
    {
        const char* name;
        std::function<JobFence(JobFence)> schedule;
    };
    const Case cases[] = {
        {"parallel", [&](JobFence dependency) {
             JobFence fence;
             ScheduleParallelJobAfter(fence, parallel, nullptr, UINT32_MAX, nullptr, dependency);
             return fence;
         }},
        {"multiple", [&](JobFence dependency) {
             JobFence fence;
             ScheduleMultipleJobs(fence, jobs, UINT32_MAX, dependency);
             return fence;
         }},
        {"batch", [&](JobFence dependency) {
             JobFence fence;
             JobBatch batch;
             JobBatchScheduleParallelJob(batch, fence, parallel, nullptr, UINT32_MAX, nullptr, dependency);
             return fence;
         }},
    };
    for (const Case& c : cases)
    {
        HeldJob held;
        JobFence dependency;
        held.Schedule(dependency);
        LogCapture log;
        JobFence fence = c.schedule(dependency);
        WaitForFence(fence);
        EXPECT_EQ(held.written, 1) << c.name;
        EXPECT_EQ(log.Count("A job group holds at most 536870912 jobs"), 1) << c.name;
        held.Finish(dependency);
    }
}

// Groups refused above a few thousand jobs, not 2^29: refusals that walk every fence
// then take thousands of steps, not half a billion.
struct SmallJobGroups
{
    static constexpr uint32_t kLimit = 4096;
    SmallJobGroups() { JobQueue::LimitJobsPerGroupForTesting(kLimit); }
    ~SmallJobGroups() { JobQueue::LimitJobsPerGroupForTesting(0); }
};

// More fences than one after-all group can hold: the completion is refused, yet the
// caller is still ordered after every fence. The fences are empty but for a pending
// one first.
TEST_F(JobSystemTest, ARefusedAfterAllStillWaitsForEveryFence)
{
    Start(1);
    SmallJobGroups small;
    const uint32_t count = SmallJobGroups::kLimit + 1;
    std::vector<JobFence> storage(count);
    JobFence* fences = storage.data();
    std::atomic<int> completions{0};
    struct Case
    {
        const char* name;
        std::function<JobFence()> schedule;
    };
    const Case cases[] = {
        {"after all", [&] {
             JobFence fence;
             JobBatch batch;
             ScheduleJobAfterAll(fence, batch, &Increment, &completions, fences, count, MemLabelId::TempJobAlloc);
             return fence;
         }},
        {"wait for fences", [&] {
             WaitForFences(fences, count);
             return JobFence();
         }},
    };
    for (const Case& c : cases)
    {
        // Still running when the refusal comes: the walk must wait on the first fence.
        HeldJob held;
        held.Schedule(fences[0]);
        LogCapture log;
        JobFence fence = c.schedule();
        EXPECT_TRUE(fence.IsEmpty()) << c.name;
        WaitForFence(fence);
        EXPECT_EQ(held.written, 1) << c.name;
        EXPECT_EQ(log.Count("A job group holds at most 4096 jobs"), 1) << c.name;
        if (!log.entries().empty())
        {
            EXPECT_EQ(log.entries().at(0).mode & kLogError, kLogError) << c.name;
        }
        else
        {
            ADD_FAILURE() << c.name << ": nothing logged";
        }
        held.Finish(fences[0]);
    }
    GetJobQueue().CompleteAllJobs();
    EXPECT_EQ(completions.load(), 0);
}

TEST_F(JobSystemTest, BackgroundJobsAndMainThreadCallbacks)
{
    Start(1);
    struct Data
    {
        std::string workerName;
        std::vector<int> callbacks;
    } data;
    JobFence fence = ScheduleBackgroundJob([](void* d) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        static_cast<Data*>(d)->workerName = name;
        for (int i = 0; i < 5; ++i)
            QueueMainThreadCallback([](void* d) {
                auto* data = static_cast<Data*>(d);
                data->callbacks.push_back(static_cast<int>(data->callbacks.size()));
            }, d);
    }, &data);
    GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
    EXPECT_EQ(data.workerName.rfind("Background Job", 0), 0u) << data.workerName;
    EXPECT_TRUE(data.callbacks.empty());
    ProcessMainThreadCallbacks();
    EXPECT_EQ(data.callbacks, (std::vector<int>{0, 1, 2, 3, 4}));

    // Callbacks still queued at destruction are freed, not run.
    EXPECT_TRUE(QueueMainThreadCallback([](void*) { FAIL(); }, nullptr));
}

// A job released by another queue's job finishing still runs on a worker of
// its own queue: long background work must not hold a frame worker, nor frame
// work wait for a background worker.
TEST_F(JobSystemTest, JobsAfterAnotherQueuesFenceRunOnTheirOwnWorkers)
{
    Start(1);
    using Schedule = JobFence (*)(JobFunc*, void*, JobFence);
    const Schedule onMain = [](JobFunc* f, void* d, JobFence after) { return GetJobQueue().ScheduleJob(f, d, after, kJobPriorityNormal); };
    const Schedule onBackground = [](JobFunc* f, void* d, JobFence after) { return ScheduleBackgroundJob(f, d, after); };
    struct Case
    {
        Schedule first;
        Schedule second;
        const char* secondWorkers;
    };
    const Case cases[] = {{onMain, onBackground, "Background Job"}, {onBackground, onMain, "Job.Worker"}};
    for (const Case& c : cases)
    {
        struct Data
        {
            std::atomic<bool> started{false};
            std::atomic<bool> release{false};
            std::string workerName;
        } data;
        JobFence firstFence = c.first([](void* d) {
            auto* data = static_cast<Data*>(d);
            data->started.store(true);
            while (!data->release.load())
                ThreadYield();
        }, &data, JobFence());
        while (!data.started.load())
            ThreadYield();
        JobFence fence = c.second([](void* d) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            static_cast<Data*>(d)->workerName = name;
        }, &data, firstFence);
        // Until a worker has parked the second job on the running first one.
        while (firstFence.group->LoadPointer() == nullptr)
            ThreadYield();
        data.release.store(true);
        GetJobQueue().WaitForFence(fence, kWaitNoHelp);
        EXPECT_EQ(data.workerName.rfind(c.secondWorkers, 0), 0u) << data.workerName;
        GetJobQueue().WaitForFence(firstFence, kWaitNoHelp);
    }
}

// The engine stops the background queue while frame jobs may still run: a
// job scheduled after it is gone, or one parked on a frame job and released
// while the queue is being freed, still runs once instead of crashing.
TEST_F(JobSystemTest, BackgroundJobsOutliveTheirQueue)
{
    TestWatchdog watchdog(60);
    Start(1);
    struct Data
    {
        std::atomic<bool> frameJobStarted{false};
        std::atomic<bool> releaseFrameJob{false};
        std::atomic<int> runs{0};
        PrioritizedBackgroundJob prioritized;
    };
    using Schedule = JobFence (*)(Data&, JobFence);
    const Schedule plain = [](Data& data, JobFence after) { return ScheduleBackgroundJob(&Increment, &data.runs, after); };
    const Schedule prioritized = [](Data& data, JobFence after) {
        data.prioritized.function = &Increment;
        data.prioritized.userData = &data.runs;
        return ScheduleBackgroundJobWithPriority(data.prioritized, after);
    };
    const Schedule withFollowUp = [](Data& data, JobFence after) {
        return ScheduleBackgroundJob([](void* d) { ScheduleBackgroundJob(&Increment, d); }, &data.runs, after);
    };
    const struct
    {
        const char* name;
        Schedule schedule;
    } cases[] = {{"plain", plain}, {"prioritized", prioritized}, {"follow-up", withFollowUp}};

    for (const auto& c : cases)
    {
        Data data;
        if (GetBackgroundJobQueue() == nullptr)
            CreateBackgroundJobQueue();
        const JobFence frameJob = GetJobQueue().ScheduleJob([](void* d) {
            auto* data = static_cast<Data*>(d);
            data->frameJobStarted.store(true);
            while (!data->releaseFrameJob.load())
                ThreadYield();
        }, &data, JobFence(), kJobPriorityNormal);
        while (!data.frameJobStarted.load())
            ThreadYield();
        const JobFence parked = c.schedule(data, frameJob);
        while (frameJob.group->LoadPointer() == nullptr)
            ThreadYield();
        std::thread stopper(&DestroyBackgroundJobQueue);
        while (GetBackgroundJobQueue() != nullptr)
            ThreadYield();
        data.releaseFrameJob.store(true);
        stopper.join();
        EXPECT_TRUE(JobQueue::IsFenceDone(parked)) << c.name;
        EXPECT_EQ(data.runs.load(), 1) << c.name << ", released while the queue was freed";

        JobFence late = c.schedule(data, JobFence());
        GetJobQueue().WaitForFence(late, kWaitNoHelp);
        EXPECT_EQ(data.runs.load(), 2) << c.name << ", scheduled after the queue was gone";
    }
}

TEST(MainThreadCallbacks, AreRefusedWithoutABackgroundQueue)
{
    ASSERT_EQ(GetBackgroundJobQueue(), nullptr);
    EXPECT_FALSE(QueueMainThreadCallback([](void*) { FAIL(); }, nullptr));
    ProcessMainThreadCallbacks();
}

// A main-thread callback may stop the engine, and with it the background
// queue, and may start it again: the callbacks after it went with the old
// queue and never run, those queued to the new one run at the next call.
TEST(MainThreadCallbacks, ACallbackMayDestroyTheirQueue)
{
    struct Data
    {
        bool recreate = false;
        std::vector<std::string> ran;
    };
    const struct
    {
        const char* name;
        bool recreate;
    } cases[] = {{"destroys it", false}, {"destroys and recreates it", true}};
    for (const auto& c : cases)
    {
        Data data;
        data.recreate = c.recreate;
        CreateBackgroundJobQueue();
        ASSERT_TRUE(QueueMainThreadCallback([](void* d) {
            auto* data = static_cast<Data*>(d);
            data->ran.push_back("stopper");
            DestroyBackgroundJobQueue();
            if (!data->recreate)
                return;
            CreateBackgroundJobQueue();
            QueueMainThreadCallback([](void* d) { static_cast<Data*>(d)->ran.push_back("new queue"); }, d);
        }, &data));
        ASSERT_TRUE(QueueMainThreadCallback([](void* d) { static_cast<Data*>(d)->ran.push_back("old queue"); }, &data));
        ProcessMainThreadCallbacks();
        EXPECT_EQ(data.ran, std::vector<std::string>{"stopper"}) << c.name;
        ProcessMainThreadCallbacks();
        const std::vector<std::string> expected = c.recreate ? std::vector<std::string>{"stopper", "new queue"} : std::vector<std::string>{"stopper"};
        EXPECT_EQ(data.ran, expected) << c.name;
        DestroyBackgroundJobQueue();
    }
}

// A callback that throws is one of many queued for the frame: the pass still
// runs those after it, its node goes back to the queue (freed with it: the
// leak checker would report one lost), and the caller gets the first throw
// once the pass is over.
TEST(MainThreadCallbacks, OneThatThrowsLeavesThePassAndItsNodeWhole)
{
    struct Data
    {
        std::vector<std::string> ran;
    };
    JobFunc* const throws = [](void* d) {
        static_cast<Data*>(d)->ran.push_back("throws");
        throw std::runtime_error("callback failed");
    };
    JobFunc* const returns = [](void* d) { static_cast<Data*>(d)->ran.push_back("returns"); };
    const struct
    {
        const char* name;
        std::vector<JobFunc*> queued;
        bool threw;
        std::vector<std::string> ran;
    } cases[] = {
        {"none throws", {returns, returns}, false, {"returns", "returns"}},
        {"the first throws", {throws, returns}, true, {"throws", "returns"}},
        {"two throw", {throws, throws, returns}, true, {"throws", "throws", "returns"}},
    };
    for (const auto& c : cases)
    {
        CreateBackgroundJobQueue();
        Data data;
        for (JobFunc* function : c.queued)
            ASSERT_TRUE(QueueMainThreadCallback(function, &data));
        bool threw = false;
        try
        {
            ProcessMainThreadCallbacks();
        }
        catch (const std::runtime_error&)
        {
            threw = true;
        }
        EXPECT_EQ(threw, c.threw) << c.name;
        EXPECT_EQ(data.ran, c.ran) << c.name;
        DestroyBackgroundJobQueue();
    }
}

// A callback queued while the main thread runs the callbacks (a retry that
// queues itself again) waits for the next pass: a pass ends, however often
// callbacks queue more.
TEST(MainThreadCallbacks, OnesQueuedDuringAPassRunAtTheNext)
{
    CreateBackgroundJobQueue();
    static int runs = 0;
    runs = 0;
    struct Retry
    {
        static void Run(void*)
        {
            if (++runs < 3)
                QueueMainThreadCallback(&Run, nullptr);
        }
    };
    ASSERT_TRUE(QueueMainThreadCallback(&Retry::Run, nullptr));
    std::vector<int> runsAfterEachPass;
    for (int pass = 0; pass < 4; ++pass)
    {
        ProcessMainThreadCallbacks();
        runsAfterEachPass.push_back(runs);
    }
    EXPECT_EQ(runsAfterEachPass, (std::vector<int>{ 1, 2, 3, 3 }));
    DestroyBackgroundJobQueue();
}

// A callback may run a pass of its own (it pumps the frame while it waits):
// that pass runs what was queued before it, and the pass around it then ends
// too, however often callbacks queue more.
TEST(MainThreadCallbacks, APassInsideACallbackEndsThePassAroundIt)
{
    CreateBackgroundJobQueue();
    static int runs = 0;
    runs = 0;
    struct Retry
    {
        static void Run(void*)
        {
            if (++runs < 5)
                QueueMainThreadCallback(&Run, nullptr);
            if (runs == 1)
                ProcessMainThreadCallbacks();
        }
    };
    ASSERT_TRUE(QueueMainThreadCallback(&Retry::Run, nullptr));
    std::vector<int> runsAfterEachPass;
    for (int pass = 0; pass < 5; ++pass)
    {
        ProcessMainThreadCallbacks();
        runsAfterEachPass.push_back(runs);
    }
    EXPECT_EQ(runsAfterEachPass, (std::vector<int>{ 2, 3, 4, 5, 5 }));
    DestroyBackgroundJobQueue();
}

// Threads other than the main one (a platform answer arriving late) may queue
// while the engine stops: each callback is either refused or queued and freed
// with the queue, never queued into a queue being freed.
TEST(MainThreadCallbacks, QueuedFromAnotherThreadWhileTheQueueComesAndGoes)
{
    TestWatchdog watchdog(60);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> queued{0};
    std::thread answerer([&] {
        while (!stop.load())
            if (QueueMainThreadCallback([](void*) { FAIL(); }, nullptr))
                queued.fetch_add(1);
    });
    for (int cycle = 0; cycle < 40; ++cycle)
    {
        CreateBackgroundJobQueue();
        const uint64_t before = queued.load();
        while (queued.load() == before)
            ThreadYield();
        DestroyBackgroundJobQueue();
    }
    stop.store(true);
    answerer.join();
    EXPECT_EQ(GetBackgroundJobQueue(), nullptr);
}

// Frame jobs may still schedule background work while the engine stops the
// background queue: each such job runs, on the queue or on its caller, and
// none reaches a queue being freed.
TEST(BackgroundJobs, ScheduledFromAnotherThreadWhileTheQueueComesAndGoes)
{
    TestWatchdog watchdog(60);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> scheduled{0};
    std::atomic<int> ran{0};
    std::thread scheduler([&] {
        while (!stop.load())
        {
            ScheduleBackgroundJob(&Increment, &ran);
            scheduled.fetch_add(1);
            // Paced as frame work is: a queue that never runs dry never stops.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int cycle = 0; cycle < 40; ++cycle)
    {
        CreateBackgroundJobQueue();
        const uint64_t before = scheduled.load();
        while (scheduled.load() < before + 8)
            ThreadYield();
        DestroyBackgroundJobQueue();
    }
    stop.store(true);
    scheduler.join();
    EXPECT_EQ(static_cast<uint64_t>(ran.load()), scheduled.load());
}

TEST_F(JobSystemTest, PrioritizedBackgroundJobTracksItsWorker)
{
    Start(1);
    struct Data
    {
        PrioritizedBackgroundJob* job;
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
    } data;
    PrioritizedBackgroundJob job;
    data.job = &job;
    job.function = [](void* d) {
        auto* data = static_cast<Data*>(d);
        data->started = true;
        while (!data->release.load())
            std::this_thread::yield();
    };
    job.userData = &data;
    const JobFence fence = ScheduleBackgroundJobWithPriority(job);
    while (!data.started.load())
        std::this_thread::yield();
    job.mutex.Lock();
    EXPECT_TRUE(job.running);
    job.mutex.Unlock();
    SetBackgroundJobPriority(job, 4);
    EXPECT_EQ(job.requestedPriority, 4);
    data.release = true;
    GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
    EXPECT_FALSE(job.running);
}

// Several threads change the priority of one running job: every change is
// made under the record's lock, the unchanged test included.
TEST_F(JobSystemTest, PrioritizedBackgroundJobTakesChangesFromManyThreads)
{
    Start(1);
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    struct Flags
    {
        std::atomic<bool>* started;
        std::atomic<bool>* release;
    } flags{ &started, &release };
    PrioritizedBackgroundJob job;
    job.function = [](void* d) {
        auto* flags = static_cast<Flags*>(d);
        flags->started->store(true);
        while (!flags->release->load())
            std::this_thread::yield();
    };
    job.userData = &flags;
    const JobFence fence = ScheduleBackgroundJobWithPriority(job);
    while (!started.load())
        std::this_thread::yield();
    std::vector<std::thread> setters;
    for (int32_t t = 0; t < 3; ++t)
    {
        setters.emplace_back([&job, t] {
            for (int32_t i = 0; i < 200; ++i)
                SetBackgroundJobPriority(job, 1 + (t + i) % 3);
        });
    }
    for (std::thread& setter : setters)
        setter.join();
    SetBackgroundJobPriority(job, 2);
    job.mutex.Lock();
    EXPECT_EQ(job.requestedPriority, 2);
    job.mutex.Unlock();
    release = true;
    GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
}

// A prioritized job that waits for another one may run it on its own worker:
// the inner job then changes that worker's priority under its own record's
// lock while another thread changes it under the outer record's.
TEST_F(JobSystemTest, PrioritizedJobRunByTheWorkerOfAnotherTakesChangesMeanwhile)
{
    Start(1);
    struct Data
    {
        PrioritizedBackgroundJob inner;
        std::atomic<int32_t> innerRuns{0};
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
    } data;
    data.inner.function = [](void* d) { static_cast<Data*>(d)->innerRuns.fetch_add(1); };
    data.inner.userData = &data;
    data.inner.requestedPriority = 3;
    constexpr int32_t kRounds = 200;

    PrioritizedBackgroundJob outer;
    outer.requestedPriority = 1;
    outer.userData = &data;
    outer.function = [](void* d) {
        auto* data = static_cast<Data*>(d);
        data->started.store(true);
        for (int32_t round = 0; round < kRounds; ++round)
        {
            const JobFence fence = ScheduleBackgroundJobWithPriority(data->inner);
            GetBackgroundJobQueue()->WaitForFence(fence, kWaitHelp);
        }
        data->done.store(true);
    };
    const JobFence fence = ScheduleBackgroundJobWithPriority(outer);
    while (!data.started.load())
        std::this_thread::yield();
    for (int32_t i = 0; !data.done.load(); ++i)
        SetBackgroundJobPriority(outer, 1 + i % 3);
    GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
    EXPECT_EQ(data.innerRuns.load(), kRounds);
}

// The engine threads started while a test looks, to read a worker's priority.
namespace
{
std::mutex s_StartedThreadsMutex;
std::vector<Thread*> s_StartedThreads;

Thread* FindStartedThread(pthread_t id)
{
    std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
    for (Thread* thread : s_StartedThreads)
        if (pthread_equal(thread->GetThreadId(), id))
            return thread;
    return nullptr;
}

void RecordStartedThread(Thread& thread)
{
    std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
    s_StartedThreads.push_back(&thread);
}

// The workers run the hook once they are under way, not before Start returns.
void WaitUntilEveryWorkerIsRecorded()
{
    const size_t workers = GetJobQueueThreadCount() + GetBackgroundJobQueue()->GetWorkerThreadCount();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
            if (s_StartedThreads.size() == workers)
                break;
        }
        std::this_thread::yield();
    }
    SetThreadLifecycleHooks(nullptr, nullptr);
}

// Keeps that many background workers busy until released: every one but the
// caller's, or all of them, and a job the caller waits for with help runs on
// the caller.
class WorkersHeld
{
public:
    explicit WorkersHeld(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            m_Fences.push_back(ScheduleBackgroundJob([](void* h) {
                auto* held = static_cast<WorkersHeld*>(h);
                held->m_Busy.fetch_add(1);
                while (!held->m_Release.load())
                    std::this_thread::yield();
            }, this, JobFence(), kJobPriorityHigh));
        }
        while (m_Busy.load() != count)
            std::this_thread::yield();
    }
    ~WorkersHeld()
    {
        m_Release.store(true);
        for (const JobFence& fence : m_Fences)
            GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
    }

private:
    std::atomic<uint32_t> m_Busy{0};
    std::atomic<bool> m_Release{false};
    std::vector<JobFence> m_Fences;
};
} // namespace

// A prioritized job run on the worker of another, waiting for it, hands the
// worker back at the outer job's priority, not at idle priority: the outer
// job's remaining work keeps what was asked for it.
TEST_F(JobSystemTest, NestedPrioritizedJobHandsTheWorkerBackAtTheOuterPriority)
{
    TestWatchdog watchdog(60);
    SetThreadLifecycleHooks(&RecordStartedThread, nullptr);
    Start(1);
    WaitUntilEveryWorkerIsRecorded();
    const struct
    {
        int32_t outerPriority, innerPriority, expectedAfterInner;
    } cases[] = {{1, 3, 1}, {4, 3, 4}, {3, 0, 3}, {0, 3, 0}};
    for (const auto& c : cases)
    {
        struct Data
        {
            PrioritizedBackgroundJob inner;
            int32_t priorityDuringInner = -1;
            int32_t priorityAfterInner = -1;
        } data;
        data.inner.userData = &data;
        data.inner.requestedPriority = c.innerPriority;
        data.inner.function = [](void* d) {
            auto* data = static_cast<Data*>(d);
            if (Thread* thread = FindStartedThread(pthread_self()))
                data->priorityDuringInner = thread->GetPriority();
        };
        PrioritizedBackgroundJob outer;
        outer.requestedPriority = c.outerPriority;
        outer.userData = &data;
        outer.function = [](void* d) {
            auto* data = static_cast<Data*>(d);
            // Every other background worker is busy, so the inner job runs here.
            std::atomic<int32_t> busy{0};
            std::atomic<bool> release{false};
            struct Hold
            {
                std::atomic<int32_t>* busy;
                std::atomic<bool>* release;
            } hold{&busy, &release};
            const uint32_t others = GetBackgroundJobQueue()->GetWorkerThreadCount() - 1;
            std::vector<JobFence> holds;
            for (uint32_t i = 0; i < others; ++i)
            {
                holds.push_back(ScheduleBackgroundJob([](void* h) {
                    auto* hold = static_cast<Hold*>(h);
                    hold->busy->fetch_add(1);
                    while (!hold->release->load())
                        std::this_thread::yield();
                }, &hold, JobFence(), kJobPriorityHigh));
            }
            while (busy.load() != static_cast<int32_t>(others))
                std::this_thread::yield();
            const JobFence fence = ScheduleBackgroundJobWithPriority(data->inner, JobFence(), kJobPriorityHigh);
            GetBackgroundJobQueue()->WaitForFence(fence, kWaitHelp);
            if (Thread* thread = FindStartedThread(pthread_self()))
                data->priorityAfterInner = thread->GetPriority();
            release.store(true);
            for (const JobFence& held : holds)
                GetBackgroundJobQueue()->WaitForFence(held, kWaitNoHelp);
        };
        const JobFence fence = ScheduleBackgroundJobWithPriority(outer);
        GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
        const int32_t expectedDuringInner = c.innerPriority != 0 ? c.innerPriority : c.outerPriority;
        EXPECT_EQ(data.priorityDuringInner, expectedDuringInner) << c.outerPriority << " " << c.innerPriority;
        EXPECT_EQ(data.priorityAfterInner, c.expectedAfterInner) << c.outerPriority << " " << c.innerPriority;
    }
    std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
    s_StartedThreads.clear();
}

// Prioritized jobs nested three deep on one worker: when the innermost ends,
// the worker goes back to the nearest outer job that asks for a priority, also
// past a middle one that asks for none, and also when the innermost dropped
// its own request before it ended.
TEST_F(JobSystemTest, PrioritizedJobsNestedThreeDeepHandTheWorkerBackAtTheNearestOuterRequest)
{
    TestWatchdog watchdog(60);
    SetThreadLifecycleHooks(&RecordStartedThread, nullptr);
    Start(1);
    WaitUntilEveryWorkerIsRecorded();
    const struct
    {
        int32_t priorities[3];
        int32_t innermostEndsAt; // -1: keeps its request
        int32_t expectedAfterInnermost;
    } cases[] = {
        {{3, 0, 2}, -1, 3},
        {{3, 4, 2}, -1, 4},
        {{0, 0, 2}, -1, 0},
        {{3, 4, 2}, 0, 4},
        {{3, 0, 2}, 0, 3},
        {{3, 0, 0}, -1, 3},
    };
    for (const auto& c : cases)
    {
        struct Data;
        struct Level
        {
            Data* data;
            int index;
        };
        struct Data
        {
            PrioritizedBackgroundJob jobs[3];
            Level levels[3];
            int32_t innermostEndsAt;
            int32_t priorityAfterInnermost = -1;
        } data;
        data.innermostEndsAt = c.innermostEndsAt;
        for (int i = 0; i < 3; ++i)
        {
            data.levels[i] = {&data, i};
            data.jobs[i].requestedPriority = c.priorities[i];
            data.jobs[i].userData = &data.levels[i];
            data.jobs[i].function = [](void* l) {
                const Level& level = *static_cast<Level*>(l);
                Data& data = *level.data;
                if (level.index == 2)
                {
                    if (data.innermostEndsAt >= 0)
                        SetBackgroundJobPriority(data.jobs[2], data.innermostEndsAt);
                    return;
                }
                std::unique_ptr<WorkersHeld> held;
                if (level.index == 0)
                    held = std::make_unique<WorkersHeld>(GetBackgroundJobQueue()->GetWorkerThreadCount() - 1);
                const JobFence fence = ScheduleBackgroundJobWithPriority(data.jobs[level.index + 1], JobFence(), kJobPriorityHigh);
                GetBackgroundJobQueue()->WaitForFence(fence, kWaitHelp);
                if (level.index == 1)
                    if (Thread* thread = FindStartedThread(pthread_self()))
                        data.priorityAfterInnermost = thread->GetPriority();
            };
        }
        const JobFence fence = ScheduleBackgroundJobWithPriority(data.jobs[0]);
        GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
        EXPECT_EQ(data.priorityAfterInnermost, c.expectedAfterInnermost)
            << c.priorities[0] << " " << c.priorities[1] << " " << c.priorities[2] << " ends at " << c.innermostEndsAt;
    }
    std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
    s_StartedThreads.clear();
}

// A change to a record of the chain while the innermost job runs: the worker
// runs at the innermost request, or at the nearest outer one when it asks for
// none, also when an outer job's request or the innermost's own changes.
TEST_F(JobSystemTest, PrioritizedJobsNestedThreeDeepKeepTheInnermostRequestWhileARecordChanges)
{
    TestWatchdog watchdog(60);
    SetThreadLifecycleHooks(&RecordStartedThread, nullptr);
    Start(1);
    WaitUntilEveryWorkerIsRecorded();
    const struct
    {
        int32_t priorities[3];
        int changed; // the record whose request the innermost changes
        int32_t changedTo;
        int32_t expectedWhileInnermost, expectedAfterInnermost;
    } cases[] = {
        {{3, 0, 2}, 2, 0, 3, 3},
        {{3, 4, 2}, 2, 0, 4, 4},
        {{3, 4, 2}, 0, 1, 2, 4},
        {{3, 4, 0}, 0, 1, 4, 4},
        {{3, 0, 2}, 1, 5, 2, 5},
        {{3, 0, 0}, 0, 1, 1, 1},
        {{0, 0, 2}, 2, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        struct Data;
        struct Level
        {
            Data* data;
            int index;
        };
        struct Data
        {
            PrioritizedBackgroundJob jobs[3];
            Level levels[3];
            int changed;
            int32_t changedTo;
            int32_t priorityWhileInnermost = -1, priorityAfterInnermost = -1;
        } data;
        data.changed = c.changed;
        data.changedTo = c.changedTo;
        for (int i = 0; i < 3; ++i)
        {
            data.levels[i] = {&data, i};
            data.jobs[i].requestedPriority = c.priorities[i];
            data.jobs[i].userData = &data.levels[i];
            data.jobs[i].function = [](void* l) {
                const Level& level = *static_cast<Level*>(l);
                Data& data = *level.data;
                Thread* const thread = FindStartedThread(pthread_self());
                if (level.index == 2)
                {
                    SetBackgroundJobPriority(data.jobs[data.changed], data.changedTo);
                    if (thread != nullptr)
                        data.priorityWhileInnermost = thread->GetPriority();
                    return;
                }
                std::unique_ptr<WorkersHeld> held;
                if (level.index == 0)
                    held = std::make_unique<WorkersHeld>(GetBackgroundJobQueue()->GetWorkerThreadCount() - 1);
                const JobFence fence = ScheduleBackgroundJobWithPriority(data.jobs[level.index + 1], JobFence(), kJobPriorityHigh);
                GetBackgroundJobQueue()->WaitForFence(fence, kWaitHelp);
                if (level.index == 1 && thread != nullptr)
                    data.priorityAfterInnermost = thread->GetPriority();
            };
        }
        const JobFence fence = ScheduleBackgroundJobWithPriority(data.jobs[0]);
        GetBackgroundJobQueue()->WaitForFence(fence, kWaitNoHelp);
        EXPECT_EQ(data.priorityWhileInnermost, c.expectedWhileInnermost)
            << c.priorities[0] << " " << c.priorities[1] << " " << c.priorities[2] << ", record " << c.changed << " to " << c.changedTo;
        EXPECT_EQ(data.priorityAfterInnermost, c.expectedAfterInnermost)
            << c.priorities[0] << " " << c.priorities[1] << " " << c.priorities[2] << ", record " << c.changed << " to " << c.changedTo;
    }
    std::lock_guard<std::mutex> lock(s_StartedThreadsMutex);
    s_StartedThreads.clear();
}

// With no background queue a prioritized job runs on its caller, and may throw
// to it. The caller is then running no prioritized job: one it later runs
// while helping a background queue is nested in nothing, and touches no
// record of the one that threw.
TEST_F(JobSystemTest, PrioritizedJobThatThrowsOnItsCallerLeavesNoJobRunningThere)
{
    TestWatchdog watchdog(60);
    {
        auto thrown = std::make_unique<PrioritizedBackgroundJob>();
        thrown->requestedPriority = 3;
        thrown->function = [](void*) { throw std::runtime_error("job failed"); };
        EXPECT_THROW(ScheduleBackgroundJobWithPriority(*thrown), std::runtime_error);
    }
    Start(1);
    // Every worker is busy, so the caller runs the job while it helps.
    const WorkersHeld held(GetBackgroundJobQueue()->GetWorkerThreadCount());
    std::atomic<bool> ran{false};
    PrioritizedBackgroundJob job;
    job.requestedPriority = 2;
    job.userData = &ran;
    job.function = [](void* r) { static_cast<std::atomic<bool>*>(r)->store(true); };
    const JobFence fence = ScheduleBackgroundJobWithPriority(job);
    GetBackgroundJobQueue()->WaitForFence(fence, kWaitHelp);
    EXPECT_TRUE(ran.load());
}

TEST_F(JobSystemTest, SplittingWorkIntoBlocks)
{
    Start(5);
    JobBlock blocks[16];
    ASSERT_EQ(SplitWorkIntoBlocks(blocks, 1000, 64), 12u);
    for (uint32_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ(blocks[i].start, i * 84u);
        EXPECT_EQ(blocks[i].count, i < 11 ? 84u : 76u);
        EXPECT_EQ(blocks[i].blockCount, 12u);
    }
    EXPECT_EQ(SplitWorkIntoBlocks(blocks, 0, 64), 0u);
    EXPECT_EQ(GetJobBlockCount(1000000, 1), 12u);
    EXPECT_EQ(GetJobBlockCountForWorkers(1000000, 1), 5u);
    EXPECT_EQ(GetJobBlockCountForWorkers(10, 64), 1u);

    GetJobQueue().SetActiveWorkerCount(4);
    ASSERT_EQ(SplitWorkIntoBlocks(blocks, 10, 64), 1u);
    EXPECT_EQ(blocks[0].start, 0u);
    EXPECT_EQ(blocks[0].count, 10u);
    EXPECT_EQ(blocks[0].blockCount, 1u);

    GetJobQueue().SetActiveWorkerCount(0);
    EXPECT_EQ(GetJobBlockCount(1000, 1), 1u);
    EXPECT_EQ(SplitWorkIntoBlocks(blocks, 1000, 1), 1u);
    EXPECT_EQ(blocks[0].count, 1000u);
}

TEST_F(JobSystemTest, SplittingCountsNearTheLargestKeepsEveryItem)
{
    // Rounding up must not wrap to no blocks, or to blocks of no items.
    Start(5);
    struct Case
    {
        uint64_t items, minimum, expectedBlocks;
    };
    const Case cases[] = {
        { 1000, UINT64_MAX, 1 },
        { 1000, UINT64_MAX - 998, 1 },
        { UINT64_MAX, 2, 12 },
        { UINT64_MAX, UINT64_MAX, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.items << " items, at least " << c.minimum);
        EXPECT_EQ(GetJobBlockCount(c.items, c.minimum), c.expectedBlocks);
        JobBlock blocks[16];
        ASSERT_EQ(SplitWorkIntoBlocks(blocks, c.items, c.minimum), c.expectedBlocks);
        EXPECT_EQ(GetCombinedResultCount(blocks, static_cast<uint32_t>(c.expectedBlocks)), c.items);
        for (uint64_t i = 1; i < c.expectedBlocks; ++i)
            EXPECT_EQ(blocks[i].start, blocks[i - 1].start + blocks[i - 1].count) << i;
    }
    JobBlock blocks[16];
    ASSERT_EQ(SplitWorkIntoBlockCount(blocks, UINT64_MAX, 4), 4u);
    EXPECT_EQ(blocks[0].count, uint64_t{1} << 62);
    EXPECT_EQ(blocks[3].start + blocks[3].count, UINT64_MAX);
}

// A size of 0 where a count of items a block or a piece is expected must end
// the call: it neither divides by zero nor loops without progress.
TEST_F(JobSystemTest, ZeroSizesEndTheirCalls)
{
    Start(5);
    TestWatchdog watchdog(30);
    const uint8_t source[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Streams the source through a growable recording and reads it back.
    auto streamed = [&](uint32_t writeChunk, uint32_t readChunk) {
        ThreadedStreamBuffer recording(ThreadedStreamBuffer::kModeGrowable, 0, MemLabelId::Default);
        recording.WriteStreamingData(source, sizeof(source), 4, writeChunk);
        recording.WriteValueType<uint32_t>(0xFEEDu);
        ThreadedStreamBuffer replay(recording.GetBufferStart(), recording.GetCurrentSize());
        uint8_t read[sizeof(source)] = {};
        replay.ReadStreamingData(read, sizeof(read), 4, readChunk);
        EXPECT_EQ(std::memcmp(read, source, sizeof(source)), 0);
        EXPECT_EQ(replay.ReadValueType<uint32_t>(), 0xFEEDu);
    };
    const struct
    {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"filler of capacity 0",
         [] {
             JobBlockRanges blocks[4];
             JobBlockFiller filler;
             JobBlockFillerInit(filler, blocks, 0);
             JobItemRange ranges[4];
             uint32_t owners[4];
             EXPECT_EQ(AddWorkToJobBlocks(filler, 5, ranges, owners).rangesAdded, 0u);
         }},
        {"split with minimum 0",
         [] {
             JobBlock blocks[16];
             EXPECT_EQ(SplitWorkIntoBlocks(blocks, 1000, 0), 12u);
             EXPECT_EQ(GetJobBlockCountForWorkers(1000, 0), 5u);
         }},
        {"streamed write in pieces of 0", [&] { streamed(0, ThreadedStreamBuffer::kStreamingChunkSize); }},
        {"streamed read in pieces of 0", [&] { streamed(ThreadedStreamBuffer::kStreamingChunkSize, 0); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(JobBlocks, CombiningResultsMakesThemContiguous)
{
    // Three blocks of capacity 4 produced 2, 0 and 3 results.
    JobBlock blocks[] = {{0, 2, 3}, {4, 0, 3}, {8, 3, 3}};
    int results[12] = {10, 11, -1, -1, -1, -1, -1, -1, 80, 81, 82, -1};
    EXPECT_EQ(GetCombinedResultCount(blocks, 3), 11u);

    // Fill the gap after block 0 from the back.
    for (uint64_t slot = blocks[0].start + blocks[0].count; slot < 5;)
    {
        const int64_t last = TakeLastResult(blocks, 3, 0);
        ASSERT_GE(last, 0);
        results[slot++] = results[last];
    }
    EXPECT_EQ(results[2], 82);
    EXPECT_EQ(results[3], 81);
    EXPECT_EQ(results[4], 80);
    EXPECT_EQ(TakeLastResult(blocks, 3, 0), -1);
    EXPECT_EQ(GetCombinedResultCount(blocks, 3), 2u);
    EXPECT_EQ(TakeLastResult(blocks, 3, 2), -1);
}

TEST(JobBlocks, FillerSplitsSourcesIntoBlocksOfItsCapacity)
{
    JobBlockRanges blocks[4];
    JobBlockFiller filler;
    JobBlockFillerInit(filler, blocks, 4);
    JobItemRange ranges[8];
    uint32_t owners[8];

    JobBlockFillResult first = AddWorkToJobBlocks(filler, 6, ranges, owners);
    EXPECT_EQ(first.firstRange, 0u);
    EXPECT_EQ(first.rangesAdded, 2u);
    JobBlockFillResult second = AddWorkToJobBlocks(filler, 3, ranges, owners);
    EXPECT_EQ(second.firstRange, 2u);
    EXPECT_EQ(second.rangesAdded, 2u);
    JobBlockFillResult empty = AddWorkToJobBlocks(filler, 0, ranges, owners);
    EXPECT_EQ(empty.rangesAdded, 0u);

    ASSERT_EQ(GetJobBlockFillerBlockCount(filler), 3u);
    const struct
    {
        uint32_t offset, length, owner;
    } expected[] = {{0, 4, 0}, {4, 2, 0}, {0, 2, 1}, {2, 1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(ranges[i].offset, expected[i].offset) << i;
        EXPECT_EQ(ranges[i].length, expected[i].length) << i;
        EXPECT_EQ(owners[i], expected[i].owner) << i;
    }
    EXPECT_EQ(blocks[0].firstRange, 0u);
    EXPECT_EQ(blocks[0].rangeCount, 1u);
    EXPECT_EQ(blocks[1].firstRange, 1u);
    EXPECT_EQ(blocks[1].rangeCount, 2u);
    EXPECT_EQ(blocks[2].firstRange, 3u);
    EXPECT_EQ(blocks[2].rangeCount, 1u);
    EXPECT_EQ(filler.source, 3u);
}
