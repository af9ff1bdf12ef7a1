#include "core/jobs/JobQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config/BootConfig.h"
#include "core/jobs/CappedSemaphore.h"
#include "core/jobs/JobNodePool.h"
#include "core/jobs/JobThreadIndex.h"
#include "core/threads/tests/TestWatchdog.h"

namespace
{
struct Counter
{
    std::atomic<int> value{0};
};

void Increment(void* data)
{
    static_cast<Counter*>(data)->value.fetch_add(1);
}

// A link of a dependency chain: fails the order check unless every earlier
// link has already run.
struct ChainLink
{
    std::atomic<int>* progress;
    int position;
    std::atomic<int>* outOfOrder;
};

void RunChainLink(void* data)
{
    auto* link = static_cast<ChainLink*>(data);
    if (link->progress->load() != link->position)
        link->outOfOrder->fetch_add(1);
    link->progress->store(link->position + 1);
}

void SpinUntilOpen(void* gate)
{
    while (!static_cast<std::atomic<bool>*>(gate)->load())
        std::this_thread::yield();
}

// A high-priority job that holds one worker of `queue` until opened: it is
// running when Start returns.
class HeldWorker
{
public:
    JobFence Start(JobQueue& queue)
    {
        const JobFence fence = queue.ScheduleJob(
            [](void* d) {
                auto* held = static_cast<HeldWorker*>(d);
                held->m_Started.store(true);
                SpinUntilOpen(&held->m_Open);
            },
            this, JobFence(), kJobPriorityHigh);
        while (!m_Started.load())
            std::this_thread::yield();
        return fence;
    }
    void Open() { m_Open.store(true); }

private:
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Open{false};
};

class JobQueueWithWorkers : public testing::TestWithParam<uint32_t>
{
protected:
    JobQueue queue{GetParam(), 0, "Test", "Worker", false};
};

INSTANTIATE_TEST_SUITE_P(WorkerCounts, JobQueueWithWorkers, testing::Values(0u, 1u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param) + "Workers"; });
} // namespace

TEST_P(JobQueueWithWorkers, ParallelJobRunsEveryIndexOnceThenTheCompletionOnce)
{
    struct Data
    {
        std::atomic<int> hits[1000];
        std::atomic<int> finished{0};
        std::atomic<int> completions{0};
        std::atomic<int> finishedAtCompletion{-1};
    } data;
    for (auto& hit : data.hits)
        hit = 0;

    const JobFence fence = queue.ScheduleParallelJob(
        [](void* d, uint32_t index) {
            auto* data = static_cast<Data*>(d);
            data->hits[index].fetch_add(1);
            data->finished.fetch_add(1);
        },
        &data, 1000,
        [](void* d) {
            auto* data = static_cast<Data*>(d);
            data->finishedAtCompletion = data->finished.load();
            data->completions.fetch_add(1);
        },
        JobFence(), kJobPriorityNormal);
    queue.WaitForFence(fence, kWaitHelp);

    EXPECT_TRUE(JobQueue::IsFenceDone(fence));
    EXPECT_EQ(data.completions.load(), 1);
    EXPECT_EQ(data.finishedAtCompletion.load(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(data.hits[i].load(), 1) << "index " << i;
}

TEST_P(JobQueueWithWorkers, DependencyChainRunsInOrder)
{
    // Each link depends on the previous one's fence; scheduled both with the
    // normal and the high-priority path, the order must hold.
    for (int priority : {kJobPriorityNormal, kJobPriorityHigh})
    {
        constexpr int kLinks = 500;
        std::atomic<int> progress{0};
        std::atomic<int> outOfOrder{0};
        std::vector<ChainLink> links(kLinks);
        JobFence previous;
        for (int i = 0; i < kLinks; ++i)
        {
            links[i] = {&progress, i, &outOfOrder};
            previous = queue.ScheduleJob(&RunChainLink, &links[i], previous, priority);
        }
        queue.WaitForFence(previous, kWaitHelp);
        EXPECT_EQ(progress.load(), kLinks);
        EXPECT_EQ(outOfOrder.load(), 0);
    }
}

TEST_P(JobQueueWithWorkers, AfterAllWaitsForEveryFence)
{
    // Fan out into groups of varying size, fan back in with one completion.
    struct Data
    {
        std::atomic<int> jobs{0};
        std::atomic<int> jobsSeenByCompletion{-1};
    } data;
    std::vector<JobFence> fences;
    int expected = 0;
    for (uint32_t n = 1; n <= 40; ++n)
    {
        fences.push_back(queue.ScheduleParallelJob([](void* d, uint32_t) { static_cast<Data*>(d)->jobs.fetch_add(1); }, &data, n, nullptr,
                                                   JobFence(), kJobPriorityNormal));
        expected += n;
    }
    fences.push_back(fences[3]); // duplicates and done fences are fine
    fences.push_back(JobFence());

    const JobFence all = queue.ScheduleJobAfterAll(
        [](void* d) {
            auto* data = static_cast<Data*>(d);
            data->jobsSeenByCompletion = data->jobs.load();
        },
        &data, fences.data(), static_cast<uint32_t>(fences.size()), MemLabelId::TempJobAlloc);
    queue.WaitForFence(all, kWaitHelp);
    EXPECT_EQ(data.jobsSeenByCompletion.load(), expected);
}

TEST_P(JobQueueWithWorkers, EmptyParallelJobRunsOnlyItsCompletion)
{
    Counter completions;
    const JobFence fence = queue.ScheduleParallelJob([](void*, uint32_t) { FAIL(); }, &completions, 0, &Increment, JobFence(), 0);
    queue.WaitForFence(fence, kWaitHelp);
    EXPECT_EQ(completions.value.load(), 1);
}

TEST_P(JobQueueWithWorkers, JobsThatWaitForTheirOwnJobsMakeProgress)
{
    // Every job fans out and waits for its children: with few workers all of
    // them end up waiting, and only helping keeps the queue moving.
    struct Data
    {
        JobQueue* queue;
        std::atomic<int> leaves{0};
    } data{&queue};
    const JobFence fence = queue.ScheduleParallelJob(
        [](void* d, uint32_t) {
            auto* data = static_cast<Data*>(d);
            const JobFence children = data->queue->ScheduleParallelJob(
                [](void* d, uint32_t) { static_cast<Data*>(d)->leaves.fetch_add(1); }, data, 16, nullptr, JobFence(), 0);
            data->queue->WaitForFence(children, kWaitHelp);
        },
        &data, 32, nullptr, JobFence(), 0);
    queue.WaitForFence(fence, kWaitHelp);
    EXPECT_EQ(data.leaves.load(), 32 * 16);
}

TEST_P(JobQueueWithWorkers, OtherThreadsWaitInEveryMode)
{
    // Plain threads block on a fence that the queue completes later. Without
    // workers the gate runs while it is scheduled, so it must be open then.
    std::atomic<bool> release{GetParam() == 0};
    const JobFence gate = queue.ScheduleJob(&SpinUntilOpen, &release, JobFence(), 0);
    Counter counter;
    const JobFence after = queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 64, nullptr, gate, 0);

    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    for (JobWaitMode mode : {kWaitHelp, kWaitWakeWorkers, kWaitNoHelp, kWaitHelp, kWaitNoHelp})
        waiters.emplace_back([&, mode] {
            queue.WaitForFence(after, mode);
            if (counter.value.load() == 64)
                woken.fetch_add(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 5);
}

// Workers count finished jobs in steps and spin before they sleep: waves of
// tiny jobs that only the workers may run must still all finish, whether the
// workers are busy, spinning or asleep when a wave arrives.
TEST_P(JobQueueWithWorkers, WavesOfTinyJobsFinishWithoutTheWaiterHelping)
{
    Counter counter;
    std::vector<JobFence> fences(500);
    for (int wave = 0; wave < 20; ++wave)
    {
        for (JobFence& fence : fences)
            fence = queue.ScheduleJob(&Increment, &counter, JobFence(), 0);
        for (JobFence& fence : fences)
            queue.WaitForFence(fence, kWaitNoHelp);
        EXPECT_EQ(counter.value.load(), (wave + 1) * 500);
        if (wave % 5 == 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the workers fall asleep
    }
}

TEST(JobQueue, GroupWithoutJobsGivesADoneFence)
{
    JobQueue queue(1, 0, "Test", "Worker", false);
    const JobFence fence = queue.ScheduleGroup(queue.CreateJobGroup(0, JobFence()), kJobPriorityNormal, false);
    EXPECT_TRUE(JobQueue::IsFenceDone(fence));
    queue.WaitForFence(fence, kWaitHelp);
}

TEST(JobQueue, WithoutWorkersJobsRunBeforeScheduleReturns)
{
    JobQueue queue(0, 0, "Test", "Worker", false);
    Counter counter;
    const JobFence fence = queue.ScheduleJob(&Increment, &counter, JobFence(), 0);
    EXPECT_EQ(counter.value.load(), 1);
    EXPECT_TRUE(JobQueue::IsFenceDone(fence));
}

TEST(JobQueue, FenceOfReusedGroupStaysDone)
{
    JobQueue queue(2, 0, "Test", "Worker", false);
    std::atomic<bool> open{false};
    const JobFence gate = queue.ScheduleJob(&SpinUntilOpen, &open, JobFence(), 0);

    // Groups are shared by all queues: these run and are recycled on this
    // thread, so the next groups created reuse them at once.
    JobQueue inlineQueue(0, 0, "Test", "Inline", false);
    Counter counter;
    std::vector<JobFence> finished;
    for (int i = 0; i < 100; ++i)
        finished.push_back(inlineQueue.ScheduleJob(&Increment, &counter, JobFence(), 0));

    // Park jobs behind the running gate until one of them reuses a finished
    // group: its new fence is pending while the old one must still answer done.
    JobFence reuse;
    const JobFence* old = nullptr;
    for (int i = 0; i < 10000 && old == nullptr; ++i)
    {
        reuse = queue.ScheduleJob(&Increment, &counter, gate, 0);
        for (const JobFence& fence : finished)
            if (fence.group == reuse.group)
                old = &fence;
    }
    const bool reused = old != nullptr;
    EXPECT_TRUE(reused);
    if (reused)
    {
        EXPECT_FALSE(JobQueue::IsFenceDone(reuse));
        EXPECT_TRUE(JobQueue::IsFenceDone(*old));
        queue.WaitForFence(*old, kWaitNoHelp); // returns at once
    }
    open = true;
    queue.WaitForFence(reuse, kWaitHelp);
}

TEST(JobQueue, WaitingOnAnUnstartedGroupRunsItsFirstJobHere)
{
    JobQueue queue(2, 0, "Test", "Worker", false);
    struct Data
    {
        std::thread::id firstRanOn;
        Counter others;
    } data;
    JobGroup* group = queue.CreateJobGroup(8, JobFence());
    JobFunctionAndData jobs[8];
    jobs[0] = {[](void* d) { static_cast<Data*>(d)->firstRanOn = std::this_thread::get_id(); }, &data};
    for (int i = 1; i < 8; ++i)
        jobs[i] = {&Increment, &data.others};
    queue.FillMultipleJobs(group, jobs);
    // Held for a batch but not handed to the queue yet: only the wait starts it.
    const JobFence fence = queue.PrepareGroupForBatch(group, nullptr);
    queue.WaitForFence(fence, kWaitHelp);
    EXPECT_EQ(data.firstRanOn, std::this_thread::get_id());
    EXPECT_EQ(data.others.value.load(), 7);

    queue.ScheduleGroups(group, group); // releases the batch's hold
    queue.CompleteAllJobs();
}

// Without workers a batch kick runs its groups at once, except a group that a
// later job has already claimed to park itself behind it: that group still
// waits for its own dependency, here a job held running on another queue.
TEST(JobQueue, KickWithoutWorkersLeavesAClaimedGroupToItsDependency)
{
    auto* other = new JobQueue(1, 0, "Test", "Other", false);
    auto* open = new std::atomic<bool>(false);
    const JobFence blocker = other->ScheduleJob(&SpinUntilOpen, open, JobFence(), kJobPriorityHigh);

    JobQueue queue(0, 0, "Test", "Inline", false);
    Counter batched;
    Counter after;
    JobGroup* group = queue.CreateJobGroup(1, blocker);
    queue.FillJob(group, &Increment, &batched);
    const JobFence batchedFence = queue.PrepareGroupForBatch(group, nullptr);
    const JobFence afterFence = queue.ScheduleJob(&Increment, &after, batchedFence, kJobPriorityNormal);
    queue.ScheduleGroups(group, group);

    EXPECT_EQ(batched.value.load(), 0);
    EXPECT_FALSE(JobQueue::IsFenceDone(afterFence));
    if (JobQueue::IsFenceDone(batchedFence))
    {
        // The group's waiters were taken for its jobs: releasing the blocker
        // would walk a broken chain, so it is left spinning.
        ADD_FAILURE() << "the kick completed a group whose job has not run";
        return;
    }
    open->store(true);
    queue.WaitForFence(afterFence, kWaitNoHelp);
    EXPECT_EQ(batched.value.load(), 1);
    EXPECT_EQ(after.value.load(), 1);
    delete other;
    delete open;
}

// Waiting on another queue's unstarted group runs its first job here; the job
// still counts as finished on its own queue. Were it taken off the waiting
// queue's count instead, that count would wrap and the other's stay up: with
// no bound on their empty turns, the workers of both would never see too
// little work to go idle, and waiting for them to finish would never end.
TEST(JobQueue, HelpingAnotherQueueKeepsBothPendingCountsTrue)
{
    TestWatchdog watchdog(30);
    const char* const key = "max-num-loops-no-job-before-going-idle";
    auto setLoops = [&](const char* value) { GetBootConfigData().Set(key, std::strlen(key), value, std::strlen(value)); };
    setLoops("1000000000");
    JobQueue waiting(1, 0, "Test", "Waiting", false);
    JobQueue other(1, 0, "Test", "Other", false);
    setLoops("10");

    HeldWorker held;
    const JobFence blocker = held.Start(other);
    // Its only worker is busy: the group stays in the group queue until the wait starts it.
    Counter counter;
    const JobFence fence = other.ScheduleJob(&Increment, &counter, JobFence(), kJobPriorityNormal);
    waiting.WaitForFence(fence, kWaitHelp);
    EXPECT_EQ(counter.value.load(), 1);
    held.Open();
    other.WaitForFence(blocker, kWaitNoHelp);

    // Both return once every worker has gone idle.
    waiting.CompleteAllJobs();
    other.CompleteAllJobs();
}

// Jobs of a queue without workers that follow a running group run on the
// thread that attaches them when the group completes just before they are
// attached: each of them once, and none of the group's other followers.
TEST(JobQueue, FollowersAttachedAsTheirDependencyCompletesRunOnce)
{
    TestWatchdog watchdog(30);
    JobQueue workers(1, 0, "Test", "Worker", false);
    JobQueue withoutWorkers(0, 0, "Test", "Inline", false);
    constexpr int kThreads = 3;
    constexpr int kFollowers = 16;
    for (int round = 0; round < 600; ++round)
    {
        HeldWorker held;
        const JobFence running = held.Start(workers);

        std::vector<Counter> counters(kThreads * kFollowers);
        std::vector<JobFence> fences(counters.size());
        std::atomic<int> attaching{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                attaching.fetch_add(1);
                for (int i = t * kFollowers; i < (t + 1) * kFollowers; ++i)
                    fences[i] = withoutWorkers.ScheduleJob(&Increment, &counters[i], running, kJobPriorityNormal);
            });
        // The group completes while the followers are still being attached.
        while (attaching.load() < kThreads)
            std::this_thread::yield();
        held.Open();
        for (std::thread& thread : threads)
            thread.join();
        for (const JobFence& fence : fences)
            withoutWorkers.WaitForFence(fence, kWaitNoHelp);
        for (size_t i = 0; i < counters.size(); ++i)
            ASSERT_EQ(counters[i].value.load(), 1) << "round " << round << ", follower " << i;
    }
}

// Jobs parked on another queue's fence are released into their own queue when
// that fence completes: deleting their queue first must not leave them to be
// released into freed memory, so it waits for them to run.
TEST(JobQueue, DeletingAQueueWaitsForItsJobsParkedOnAnotherQueue)
{
    TestWatchdog watchdog(30);
    JobQueue other(1, 0, "Test", "Other", false);
    std::atomic<bool> open{false};
    const JobFence blocker = other.ScheduleJob(&SpinUntilOpen, &open, JobFence(), kJobPriorityHigh);

    Counter counter;
    auto* queue = new JobQueue(1, 0, "Test", "Parked", false);
    queue->ScheduleJob(&Increment, &counter, blocker, kJobPriorityHigh);
    queue->ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 3, nullptr, blocker, kJobPriorityNormal);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open.store(true);
    });
    delete queue;
    EXPECT_EQ(counter.value.load(), 4);
    opener.join();
    other.WaitForFence(blocker, kWaitNoHelp);
}

// A fence's waiters may belong to several queues, in any order: each job goes
// back to its own queue, to its workers or, without workers, to the thread
// that completes the fence.
TEST(JobQueue, WaitersOfSeveralQueuesAreEachHandedToTheirOwn)
{
    TestWatchdog watchdog(30);
    JobQueue gateQueue(1, 0, "Test", "Gate", false);
    JobQueue withWorkers(2, 0, "Test", "Workers", false);
    JobQueue inlineQueue(0, 0, "Test", "Inline", false);
    std::atomic<bool> open{false};
    const JobFence gate = gateQueue.ScheduleJob(&SpinUntilOpen, &open, JobFence(), kJobPriorityHigh);

    // Counts the jobs run on a thread whose name starts with the expected prefix, and the others.
    struct Ran
    {
        const char* threadPrefix;
        Counter there;
        Counter elsewhere;
    };
    auto record = [](void* d, uint32_t) {
        auto* ran = static_cast<Ran*>(d);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        (std::strncmp(name, ran->threadPrefix, std::strlen(ran->threadPrefix)) == 0 ? ran->there : ran->elsewhere).value.fetch_add(1);
    };
    Ran gateRan{"Test.Gate", {}, {}}, workersRan{"Test.Workers", {}, {}}, inlineRan{"Test.Gate", {}, {}};
    std::vector<JobFence> fences;
    // Runs of one queue and single jobs alternate in the waiter chain.
    for (int round = 0; round < 6; ++round)
    {
        JobQueue& queue = round % 3 == 0 ? gateQueue : round % 3 == 1 ? withWorkers : inlineQueue;
        Ran& ran = round % 3 == 0 ? gateRan : round % 3 == 1 ? workersRan : inlineRan;
        for (uint32_t count : {1u, 50u})
            fences.push_back(queue.ScheduleParallelJob(record, &ran, count, nullptr, gate, kJobPriorityHigh));
    }
    open.store(true);
    for (const JobFence& fence : fences)
        withWorkers.WaitForFence(fence, kWaitNoHelp);
    for (const Ran* ran : {&gateRan, &workersRan, &inlineRan})
    {
        EXPECT_EQ(ran->there.value.load(), 102) << ran->threadPrefix;
        EXPECT_EQ(ran->elsewhere.value.load(), 0) << ran->threadPrefix;
    }
}

TEST(JobQueue, ShutdownFinishesQueuedWork)
{
    for (JobQueue::QuitMode mode : {JobQueue::kQuitWhenIdle, JobQueue::kQuitNow})
    {
        JobQueue queue(2, 0, "Test", "Worker", false);
        Counter counter;
        std::vector<JobFence> fences;
        for (int i = 0; i < 200; ++i)
            fences.push_back(queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 10, nullptr,
                                                       i % 2 ? fences.back() : JobFence(), 0));
        queue.Shutdown(mode);
        EXPECT_EQ(counter.value.load(), 2000);
        for (const JobFence& fence : fences)
            EXPECT_TRUE(JobQueue::IsFenceDone(fence));

        // Later work runs on the caller.
        queue.ScheduleJob(&Increment, &counter, JobFence(), 0);
        EXPECT_EQ(counter.value.load(), 2001);
    }
}

// A prioritized background job may run on the stopping thread once the workers
// are gone and ask for its worker's priority then: the worker records stay
// whole until the queue goes.
TEST(JobQueue, PriorityChangesAfterShutdownFindLiveRecords)
{
    JobQueue queue(2, 0, "Test", "Worker", false);
    queue.Shutdown(JobQueue::kQuitWhenIdle);
    queue.SetWorkerPriority(3);
    queue.SetWorkerPriority(1, pthread_self());
    Counter counter;
    queue.ScheduleJob(&Increment, &counter, JobFence(), 0);
    EXPECT_EQ(counter.value.load(), 1);
}

// The boot config has no lock: a change made on the main thread while the
// workers start and run must not meet a read of theirs (seen under TSan).
TEST(JobQueue, TheBootConfigMayChangeWhileTheWorkersRun)
{
    const char* const key = "max-num-loops-no-job-before-going-idle";
    JobQueue queue(4, 0, "Test", "Worker", false);
    for (const char* value : {"0", "1000", "10"})
        GetBootConfigData().Set(key, std::strlen(key), value, std::strlen(value));
    Counter counter;
    queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 100, nullptr, JobFence(), 0);
    queue.Shutdown(JobQueue::kQuitWhenIdle);
    EXPECT_EQ(counter.value.load(), 100);
}

TEST(JobQueue, ManyProducersWithCrossDependencies)
{
    JobQueue queue(3, 0, "Test", "Worker", false);
    constexpr int kProducers = 4;
    constexpr int kRounds = 300;
    Counter counter;
    std::vector<std::thread> producers;
    std::vector<JobFence> lastFences(kProducers);
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            JobFence previous;
            for (int round = 0; round < kRounds; ++round)
            {
                previous = round % 3 == 0 ? queue.ScheduleJob(&Increment, &counter, previous, round % 2)
                                          : queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 3, nullptr, previous, 0);
                if (round % 50 == 0)
                    queue.WaitForFence(previous, round % 100 ? kWaitNoHelp : kWaitHelp);
            }
            lastFences[p] = previous;
        });
    for (auto& producer : producers)
        producer.join();
    const JobFence all = queue.ScheduleJobAfterAll(nullptr, nullptr, lastFences.data(), kProducers, MemLabelId::TempJobAlloc);
    queue.WaitForFence(all, kWaitHelp);
    EXPECT_EQ(counter.value.load(), kProducers * (kRounds / 3 * 1 + (kRounds - kRounds / 3) * 3));
}

TEST(JobQueue, ActiveWorkerCountCanShrinkAndGrow)
{
    JobQueue queue(4, 0, "Test", "Worker", false);
    EXPECT_EQ(queue.SetActiveWorkerCount(1), -3);
    EXPECT_EQ(queue.GetActiveWorkerCount(), 1u);
    Counter counter;
    queue.WaitForFence(queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 100, nullptr, JobFence(), 0), kWaitNoHelp);
    EXPECT_EQ(queue.SetActiveWorkerCount(0), -1);
    queue.ScheduleJob(&Increment, &counter, JobFence(), 0);
    EXPECT_EQ(counter.value.load(), 101); // synchronous now
    EXPECT_EQ(queue.SetActiveWorkerCount(4), 4);
    queue.WaitForFence(queue.ScheduleParallelJob([](void* d, uint32_t) { Increment(d); }, &counter, 100, nullptr, JobFence(), 0), kWaitNoHelp);
    EXPECT_EQ(counter.value.load(), 201);
}

TEST(JobQueue, ManualFenceCompletionFailsForOrdinaryFences)
{
    JobQueue queue(1, 0, "Test", "Worker", false);
    EXPECT_FALSE(queue.CompleteManualJobFenceGroup(JobFence()));
    std::atomic<bool> release{false};
    const JobFence pending = queue.ScheduleJob(&SpinUntilOpen, &release, JobFence(), 0);
    EXPECT_FALSE(queue.CompleteManualJobFenceGroup(pending));
    release = true;
    queue.WaitForFence(pending, kWaitHelp);
    EXPECT_FALSE(queue.CompleteManualJobFenceGroup(pending));
}

TEST(JobNodePool, SizeClassesArePowersOfTwo)
{
    const struct
    {
        uint32_t count, sizeClass;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1000, 10}, {1024, 10}, {1025, 11}, {1u << 29, 29}};
    for (const auto& c : cases)
        EXPECT_EQ(JobNodePool::ClassOf(c.count), c.sizeClass) << c.count;

    JobNodePool pool(1u << 29);
    JobNode* a = pool.Allocate(1000);
    EXPECT_EQ(pool.GetAllocatedArrayCount(10), 1u);
    JobNode* b = pool.Allocate(600); // the class doubles when it runs dry
    EXPECT_EQ(pool.GetAllocatedArrayCount(10), 2u);
    JobNode* c = pool.Allocate(1024);
    EXPECT_EQ(pool.GetAllocatedArrayCount(10), 4u);
    pool.Free(a, 1000);
    EXPECT_EQ(pool.Allocate(513), a);
    pool.Free(a, 513);
    pool.Free(b, 600);
    pool.Free(c, 1024);
}

TEST(JobQueue, MainQueueWorkersHoldDistinctThreadSlots)
{
    struct Data
    {
        std::atomic<uint32_t> values[4096];
    } data;
    {
        JobQueue queue(3, 0, "Test", "Worker", true);
        const JobFence fence = queue.ScheduleParallelJob(
            [](void* d, uint32_t index) {
                static_cast<Data*>(d)->values[index] = GetJobThreadIndexValue();
                std::this_thread::yield();
            },
            &data, 4096, nullptr, JobFence(), 0);
        queue.WaitForFence(fence, kWaitNoHelp);
    }
    std::set<uint32_t> slots;
    for (const auto& value : data.values)
    {
        ASSERT_NE(value.load() & kJobThreadIndexFlag, 0u);
        slots.insert(value.load() & ~kJobThreadIndexFlag);
    }
    EXPECT_LE(slots.size(), 3u);
    for (uint32_t slot : slots)
        EXPECT_LT(slot, kJobThreadIndexCount);
    EXPECT_EQ(GetJobThreadIndexValue(), 0u);
}

TEST(CappedSemaphore, TokensNeverExceedTheCap)
{
    CappedSemaphore semaphore(3);
    semaphore.Release(10);
    EXPECT_EQ(semaphore.GetCount(), 3);
    semaphore.Release(1);
    EXPECT_EQ(semaphore.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        semaphore.Acquire(); // never blocks
    EXPECT_EQ(semaphore.GetCount(), 0);

    // Waiters are woken by releases, capped at the release count.
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            semaphore.Acquire();
            woken.fetch_add(1);
        });
    while (semaphore.GetCount() != -3)
        std::this_thread::yield();
    semaphore.Release(2);
    while (woken.load() != 2)
        std::this_thread::yield();
    EXPECT_EQ(semaphore.GetCount(), -1);
    semaphore.Release(5);
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(semaphore.GetCount(), 3);
}

TEST(CappedSemaphore, PollingShrinksWhileReleasesComeRarelyButNeverStops)
{
    constexpr uint32_t kMaxSpinTurns = 2048;
    constexpr int kRounds = 10;
    CappedSemaphore semaphore(1);
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i)
            semaphore.Acquire(kMaxSpinTurns);
    });
    for (int i = 0; i < kRounds; ++i)
    {
        // Released well after the waiter gave up polling and blocked.
        while (semaphore.GetCount() != -1)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        semaphore.Release(1);
    }
    waiter.join();
    EXPECT_EQ(semaphore.GetCount(), 0);
    EXPECT_LE(semaphore.GetSpinTurns(), kMaxSpinTurns >> 5);
    EXPECT_GT(semaphore.GetSpinTurns(), 0u);
}

TEST(CappedSemaphore, SpinningAndBlockedAcquirersShareTokensExactly)
{
    constexpr int kThreads = 4;
    constexpr int kAcquiresEach = 2000;
    CappedSemaphore semaphore(kThreads);
    std::atomic<int> acquired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Short spins on some threads so that both the polling and the blocking path run.
            const uint32_t spinTurns = t % 2 == 0 ? 4096 : 8;
            for (int i = 0; i < kAcquiresEach; ++i)
            {
                semaphore.Acquire(spinTurns);
                acquired.fetch_add(1);
            }
        });
    // Only this thread releases, so a count seen below the cap stays below it.
    for (int released = 0; released < kThreads * kAcquiresEach;)
    {
        if (semaphore.GetCount() < kThreads)
        {
            semaphore.Release(1);
            ++released;
        }
        else
        {
            std::this_thread::yield();
        }
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(acquired.load(), kThreads * kAcquiresEach);
    EXPECT_EQ(semaphore.GetCount(), 0);
}
