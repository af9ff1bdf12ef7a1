#include "core/jobs/JobBatch.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/jobs/JobQueue.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/threads/Thread.h"

namespace
{
// A thread's batch, which a kick of every thread's batch may empty while its
// owner adds to it: each holds the flag while it changes the batch, never
// while a job runs.
struct ThreadJobBatch
{
    // Before the batch: the batch's destruction kicks it, under the flag.
    std::atomic<bool> busy{false};
    JobBatch batch{JobBatch::kNoAutomaticKick};
};

struct ThreadBatches
{
    ReadWriteSpinLock lock;
    dynamic_array<ThreadJobBatch*> batches{MemLabelId::JobScheduler};
    // Bumped when every batch is destroyed, so threads notice that theirs is gone.
    uint32_t generation = 1;
};

ThreadBatches& Batches()
{
    static ThreadBatches batches;
    return batches;
}

struct ThreadBatchSlot
{
    ThreadJobBatch* batch = nullptr;
    uint32_t generation = 0;
};
thread_local ThreadBatchSlot t_Batch;

constexpr uint32_t kSpinsBeforeYield = 64;

// Holds the flag of a thread's batch; does nothing for other batches, which only their users touch.
class BatchGuard
{
public:
    explicit BatchGuard(ThreadJobBatch* batch) : m_Batch(batch)
    {
        if (m_Batch == nullptr)
            return;
        for (uint32_t spins = 1; m_Batch->busy.exchange(true, std::memory_order_acquire); ++spins)
            spins % kSpinsBeforeYield != 0 ? ThreadYieldProcessor() : ThreadYield();
    }
    // The owner's own batch, when `batch` is it.
    explicit BatchGuard(JobBatch& batch) : BatchGuard(t_Batch.batch != nullptr && &t_Batch.batch->batch == &batch ? t_Batch.batch : nullptr) {}
    ~BatchGuard()
    {
        if (m_Batch != nullptr)
            m_Batch->busy.store(false, std::memory_order_release);
    }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

private:
    ThreadJobBatch* m_Batch;
};

void AddToBatch(JobBatch& batch, JobGroup* group, JobFence& output, uint32_t jobCount)
{
    bool kick = false;
    {
        const BatchGuard guard(batch);
        output = GetJobQueue().PrepareGroupForBatch(group, batch.lastGroup);
        if (batch.firstGroup == nullptr)
            batch.firstGroup = group;
        batch.lastGroup = group;
        batch.pendingJobs += static_cast<int32_t>(jobCount);
        kick = batch.kickThreshold != JobBatch::kNoAutomaticKick && batch.pendingJobs >= batch.kickThreshold;
    }
    if (kick)
        JobBatchKick(batch);
}
struct BatchChain
{
    JobGroup* first;
    JobGroup* last;
};

// Emptied before its groups are scheduled: without workers they run inside the
// scheduling call, and what they batch on this thread starts a new chain
// instead of joining this one.
BatchChain TakeChain(JobBatch& batch)
{
    const BatchChain chain{batch.firstGroup, batch.lastGroup};
    batch.firstGroup = nullptr;
    batch.lastGroup = nullptr;
    batch.pendingJobs = 0;
    return chain;
}
} // namespace

JobBatch::JobBatch(int32_t threshold)
{
    JobBatchConstruct(*this, threshold);
}

JobBatch::~JobBatch()
{
    JobBatchDestruct(*this);
}

void JobBatchConstruct(JobBatch& batch, int32_t threshold)
{
    batch.firstGroup = nullptr;
    batch.lastGroup = nullptr;
    batch.pendingJobs = 0;
    batch.kickThreshold = threshold == JobBatch::kKickAtWorkerCount ? std::max<int32_t>(1, static_cast<int32_t>(GetJobWorkerCount())) : threshold;
}

void JobBatchDestruct(JobBatch& batch)
{
    JobBatchKick(batch);
}

void JobBatchScheduleJob(JobBatch& batch, JobFence& output, JobFunc* function, void* userData, JobFence dependency)
{
    WaitForFence(output, kWaitHelp);
    JobQueue& queue = GetJobQueue();
    JobGroup* group = queue.CreateJobGroup(1, dependency);
    queue.FillJob(group, function, userData);
    AddToBatch(batch, group, output, 1);
}

void JobBatchScheduleParallelJob(JobBatch& batch, JobFence& output, JobForEachFunc* function, void* userData, uint32_t count,
                                 JobFunc* completion, JobFence dependency)
{
    WaitForFence(output, kWaitHelp);
    if (count == 0)
    {
        // A group without jobs would never complete.
        if (completion != nullptr)
            JobBatchScheduleJob(batch, output, completion, userData, dependency);
        else
            output = dependency;
        return;
    }
    if (!JobQueue::JobCountFitsGroup(count))
    {
        output = dependency;
        return;
    }
    JobQueue& queue = GetJobQueue();
    JobGroup* group = queue.CreateJobGroup(count, dependency);
    queue.FillParallelJob(group, function, userData, completion);
    AddToBatch(batch, group, output, count);
}

void JobBatchKick(JobBatch& batch)
{
    BatchChain chain;
    {
        const BatchGuard guard(batch);
        chain = TakeChain(batch);
    }
    if (chain.first != nullptr)
        GetJobQueue().ScheduleGroups(chain.first, chain.last);
}

JobBatch& GetThreadJobBatch()
{
    ThreadBatches& all = Batches();
    ThreadBatchSlot& slot = t_Batch;
    all.lock.ReadLock();
    const uint32_t generation = all.generation;
    all.lock.ReadUnlock();
    if (slot.batch == nullptr || slot.generation != generation)
    {
        slot.batch = VISTREL_NEW(ThreadJobBatch, MemLabelId::JobScheduler)();
        slot.generation = generation;
        all.lock.WriteLock();
        all.batches.push_back(slot.batch);
        all.lock.WriteUnlock();
    }
    return slot.batch->batch;
}

void KickAllThreadJobBatches()
{
    // The chains are scheduled after the list is unlocked: without workers their
    // jobs run here, and one asking for this thread's batch may add it to the list.
    ThreadBatches& all = Batches();
    dynamic_array<BatchChain> chains(MemLabelId::JobScheduler);
    all.lock.ReadLock();
    for (ThreadJobBatch* batch : all.batches)
    {
        const BatchGuard guard(batch);
        if (batch->batch.firstGroup != nullptr)
            chains.push_back(TakeChain(batch->batch));
    }
    all.lock.ReadUnlock();
    for (const BatchChain& chain : chains)
        GetJobQueue().ScheduleGroups(chain.first, chain.last);
}

void DestroyAllThreadJobBatches()
{
    ThreadBatches& all = Batches();
    // Destroying a batch kicks it, and without workers its jobs run here: they
    // must find the list unlocked and, asking for their thread's batch, a new
    // one, which the next round destroys in turn.
    for (;;)
    {
        all.lock.WriteLock();
        const dynamic_array<ThreadJobBatch*> taken = std::move(all.batches);
        ++all.generation;
        all.lock.WriteUnlock();
        if (taken.empty())
            return;
        for (ThreadJobBatch* batch : taken)
            VISTREL_DELETE(batch, MemLabelId::JobScheduler);
    }
}
