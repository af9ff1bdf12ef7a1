/*
 * Owns the main job queue pointer and puts a free-function interface in front of it. Initialize
 * resolves the worker count and creates the main and background queues; CleanupBeforeShutdown
 * stops them while managed reflection data still exist, and Shutdown then frees them. The
 * scheduling functions first wait for the fence the caller still stores, then replace it with the
 * new one. Waiting and querying also work without a queue: every fence then counts as done, while
 * scheduling needs a live queue.
 */
#include "core/jobs/JobSystem.h"

#include <algorithm>
#include <unistd.h>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobBatch.h"
#include "core/jobs/JobQueue.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/jobs/ManagedJobs.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
// The main queue allows fewer workers than there are job thread slots.
constexpr int32_t kMaxMainQueueWorkers = 112;
// Upper bound for a queue whose threads take no job thread slot.
constexpr int32_t kMaxQueueWorkers = 128;

JobQueue* s_MainQueue = nullptr;

// Merges the fences into one group with no function of its own, so the thread blocks once instead
// of once per fence. The caller's fences are const and stay set.
void WaitAfterAll(const JobFence* fences, uint32_t count, JobWaitMode mode)
{
    // Nothing is left to wait for once the job system is gone.
    if (count == 0 || !IsJobSystemCreated())
        return;
    JobQueue& queue = GetJobQueue();
    const JobFence all = queue.ScheduleJobAfterAll(nullptr, nullptr, fences, count, MemLabelId::TempJobAlloc);
    queue.WaitForFence(all, mode);
}
} // namespace

// Valid values are 0 to processorCount - 1, and -1 passes through as "use the default". With 8
// processors, 7 is kept, 8 is reported and clamped to 7, and -3 is reported and becomes -1.
int32_t JobSystem::ResolveJobWorkerCount(int32_t configured, int32_t processorCount)
{
    if (configured == -1)
        return -1;
    if (configured < 0 || configured >= processorCount)
    {
        LogFormat(kLogMessage, "JobSystem: Invalid job-worker-count value %d must be between %d->%d\n", configured, 0, processorCount - 1);
        if (configured < 0)
            return -1;
        LogFormat(kLogMessage, "JobSystem: Clamping job-worker-count value %d to %d\n", configured, processorCount - 1);
        return processorCount - 1;
    }
    LogFormat(kLogMessage, "JobSystem: Creating JobQueue using job-worker-count value %d\n", configured);
    return configured;
}

void JobSystem::Initialize()
{
    const int32_t workerCount = ResolveJobWorkerCount(ReadJobWorkerCountSetting(), GetJobSystemProcessorCount());
    CreateJobQueue("Job", "Worker", workerCount, true);
    CreateBackgroundJobQueue();
}

// The globals must exist before the queue is constructed. s_MainQueue is assigned only after the
// constructor returns, so IsJobSystemCreated stays false until then.
void JobSystem::CreateJobQueue(const char* name1, const char* name2, int32_t workerCount, bool useThreadIndices)
{
    CreateJobQueueGlobals();
    if (workerCount == -1)
    {
        const int32_t processors = GetJobSystemProcessorCount();
        // One processor is left for the thread that schedules: 8 processors give 7 workers, while
        // 1 or 2 give a single worker.
        workerCount = processors > 2 ? processors - 1 : 1;
    }
    // Also catches callers that pass a count ResolveJobWorkerCount has not checked: 200 becomes
    // 112 with thread indices and 128 without, and -5 becomes 0.
    workerCount = std::clamp(workerCount, 0, useThreadIndices ? kMaxMainQueueWorkers : kMaxQueueWorkers);
    s_MainQueue = VISTREL_NEW(JobQueue, MemLabelId::Thread)(static_cast<uint32_t>(workerCount), ReadJobWorkerTempAllocatorSize(), name1,
                                                            name2, useThreadIndices);
}

// Reflection data go first because completing the jobs that use them needs a running queue. The
// queue object outlives this call, so IsJobSystemCreated remains true until Shutdown.
void JobSystem::CleanupBeforeShutdown()
{
    if (s_MainQueue == nullptr)
        return;
    // Managed jobs still queued run now, while their reflection data exist.
    CleanupAllJobReflectionData();
    JobBatchKick(GetThreadJobBatch());
    s_MainQueue->Shutdown(JobQueue::kQuitNow);
    if (JobQueue* background = GetBackgroundJobQueue())
        background->Shutdown(JobQueue::kQuitWhenIdle);
}

// Takes things down in the reverse order of creation; the globals go last because the queues were
// built on top of them.
void JobSystem::Shutdown()
{
    DestroyAllThreadJobBatches();
    DestroyBackgroundJobQueue();
    VISTREL_DELETE(s_MainQueue, MemLabelId::Thread);
    s_MainQueue = nullptr;
    DestroyJobQueueGlobals();
}

bool IsJobSystemCreated()
{
    return s_MainQueue != nullptr;
}

// Must not be called before CreateJobQueue or after Shutdown, since the pointer is dereferenced
// unchecked.
JobQueue& GetJobQueue()
{
    return *s_MainQueue;
}

uint32_t GetJobWorkerCount()
{
    return s_MainQueue != nullptr ? s_MainQueue->GetActiveWorkerCount() : 0;
}

uint32_t GetJobQueueThreadCount()
{
    return s_MainQueue != nullptr ? s_MainQueue->GetWorkerThreadCount() : 0;
}

void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, int priority)
{
    ScheduleJobAfter(fence, function, userData, JobFence(), priority);
}

void ScheduleJobAfter(JobFence& fence, JobFunc* function, void* userData, JobFence dependency, int priority)
{
    // The caller's fence is about to be overwritten, so its earlier job is finished first. The
    // dependency was passed by value and survives even if it was a copy of this same fence.
    WaitForFence(fence, kWaitHelp);
    fence = GetJobQueue().ScheduleJob(function, userData, dependency, priority);
}

void ScheduleParallelJob(JobFence& fence, JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion, int priority)
{
    ScheduleParallelJobAfter(fence, function, userData, count, completion, JobFence(), priority);
}

void ScheduleParallelJobAfter(JobFence& fence, JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion,
                              JobFence dependency, int priority)
{
    WaitForFence(fence, kWaitHelp);
    fence = GetJobQueue().ScheduleParallelJob(function, userData, count, completion, dependency, priority);
}

void ScheduleMultipleJobs(JobFence& fence, const JobFunctionAndData* jobs, uint32_t count, JobFence dependency, int priority)
{
    // Returns before the wait, so a count of 0 leaves the caller's fence as it was.
    if (count == 0)
        return;
    WaitForFence(fence, kWaitHelp);
    // A count that one group cannot hold schedules nothing; the fence then stands for the
    // dependency alone.
    if (!JobQueue::JobCountFitsGroup(count))
    {
        fence = dependency;
        return;
    }
    JobQueue& queue = GetJobQueue();
    JobGroup* group = queue.CreateJobGroup(count, dependency);
    queue.FillMultipleJobs(group, jobs);
    fence = queue.ScheduleGroup(group, priority, queue.IsSynchronous());
}

JobFence ScheduleJobForFence(JobFunc* function, void* userData, int priority)
{
    return GetJobQueue().ScheduleJob(function, userData, JobFence(), priority);
}

void WaitForFence(JobFence& fence, JobWaitMode mode)
{
    if (fence.IsEmpty())
        return;
    if (IsJobSystemCreated())
        GetJobQueue().WaitForFence(fence, mode);
    // Cleared even without a job system, so the caller never keeps a fence to a group that is
    // gone.
    fence.Clear();
}

// For fences that several threads may read at once: the fence is not cleared, so no write can race
// with another reader.
void WaitForFenceKeep(const JobFence& fence)
{
    if (!fence.IsEmpty() && IsJobSystemCreated())
        GetJobQueue().WaitForFence(fence, kWaitHelp);
}

void WaitForFences(const JobFence* fences, uint32_t count)
{
    WaitAfterAll(fences, count, kWaitHelp);
}

void WaitForFencesNoHelp(const JobFence* fences, uint32_t count)
{
    WaitAfterAll(fences, count, kWaitWakeWorkers);
}

bool IsFenceDone(const JobFence& fence)
{
    return !IsJobSystemCreated() || JobQueue::IsFenceDone(fence);
}

void ScheduleJobAfterAll(JobFence& output, JobBatch& batch, JobFunc* function, void* userData, const JobFence* fences, uint32_t count,
                         MemLabelId label)
{
    if (count == 0)
    {
        output.Clear();
        if (function != nullptr)
            JobBatchScheduleJob(batch, output, function, userData, JobFence());
        return;
    }
    // A single fence passes this test too, so a group is built only for at least two differing
    // fences.
    if (std::all_of(fences, fences + count, [&](const JobFence& fence) { return fence == fences[0]; }))
    {
        output = fences[0];
        if (function != nullptr)
        {
            // The job is scheduled into a fresh fence, so output is not written while fences[0] is
            // being read, even if output is itself an element of the array.
            JobFence scheduled;
            JobBatchScheduleJob(batch, scheduled, function, userData, fences[0]);
            output = scheduled;
        }
        return;
    }
    // The group below is made on the queue directly, not through the batch, so jobs the fences
    // refer to are handed over first.
    JobBatchKick(batch);
    output = GetJobQueue().ScheduleJobAfterAll(function, userData, fences, count, label);
}

// The fence is cleared only on success; after a false result the caller still holds it unchanged.
bool CompleteManualJobFence(JobFence& fence)
{
    // Once the job system is gone its groups are too: nothing is left to complete.
    if (!IsJobSystemCreated() || !GetJobQueue().CompleteManualJobFenceGroup(fence))
        return false;
    fence.Clear();
    return true;
}

bool RunOneJobIfAvailable()
{
    return IsJobSystemCreated() && GetJobQueue().ExecuteOneJob();
}
