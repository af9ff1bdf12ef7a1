#include "core/jobs/BackgroundJobQueue.h"

#include <atomic>
#include <mutex>

#include "core/jobs/JobQueue.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/threads/LockFreeStack.h"
#include "core/threads/Thread.h"
#include "core/utilities/FirstThrow.h"

namespace
{
constexpr uint32_t kBackgroundWorkers = 16;
constexpr int kIdlePriority = 0;

// A callback node carries {function, user data} in its first two payload words.
struct BackgroundQueue
{
    JobQueue* queue;
    LockFreeQueue* callbacks;
    LockFreeStack* freeNodes;
    // Callbacks queued and run so far: a pass runs only those queued before it
    // began, so one that queues itself again cannot hold the main thread.
    std::atomic<uint64_t> queued{0};
    uint64_t run = 0;
};
std::atomic<BackgroundQueue*> s_Background{nullptr};
// Schedules from any thread that may still hold the published queue: its
// withdrawal waits for them before the queue goes.
std::atomic<uint32_t> s_SchedulesInFlight{0};
// Counts withdrawals: a new queue may sit where the old one was.
std::atomic<uint32_t> s_Withdrawals{0};

// Held by callback queuers from any thread while they use the queue, and by
// its publication and withdrawal, so that no callback lands in a queue being
// built or freed.
Mutex& CallbackQueueMutex()
{
    static Mutex mutex;
    return mutex;
}

LockFreeStackNode* AsStackNode(LockFreeQueueNode* node)
{
    return reinterpret_cast<LockFreeStackNode*>(node);
}

// The innermost prioritized job running on this thread: one waiting for
// another may run it here, and the worker runs at the innermost request of the
// chain, or at idle priority when none asks for one.
thread_local PrioritizedBackgroundJob* t_RunningPrioritizedJob = nullptr;

// Held over the links of every chain and each change of a request, so that a
// change to any record of a chain sees the whole chain as it is. Taken after
// the record's lock; no other record lock is taken under it.
Mutex& ChainMutex()
{
    static Mutex mutex;
    return mutex;
}

// Under the chain lock.
int32_t ChainPriority(const PrioritizedBackgroundJob* job)
{
    while (job != nullptr && job->inner != nullptr)
        job = job->inner;
    for (; job != nullptr; job = job->outer)
        if (job->requestedPriority != 0)
            return job->requestedPriority;
    return kIdlePriority;
}

void RunPrioritizedJob(void* data)
{
    auto& job = *static_cast<PrioritizedBackgroundJob*>(data);
    PrioritizedBackgroundJob* const outer = t_RunningPrioritizedJob;
    // Released while the queue is freed, the job runs on a thread that is no
    // worker of it: there is no worker priority to change.
    JobQueue* queue = GetBackgroundJobQueue();
    job.mutex.Lock();
    {
        std::lock_guard<Mutex> chain(ChainMutex());
        job.thread = GetCurrentThreadID();
        job.outer = outer;
        job.inner = nullptr;
        if (outer != nullptr)
            outer->inner = &job;
        if (job.requestedPriority != 0 && queue != nullptr)
            queue->SetWorkerPriority(job.requestedPriority, job.thread);
        job.running = true;
    }
    job.mutex.Unlock();

    // Also when the function throws to a caller that ran it for want of a
    // queue: no record keeps a link to the ended job.
    struct Scope
    {
        PrioritizedBackgroundJob& job;
        JobQueue* queue;
        explicit Scope(PrioritizedBackgroundJob& j, JobQueue* q) : job(j), queue(q) { t_RunningPrioritizedJob = &job; }
        ~Scope()
        {
            PrioritizedBackgroundJob* const outer = job.outer;
            t_RunningPrioritizedJob = outer;
            job.mutex.Lock();
            {
                std::lock_guard<Mutex> chain(ChainMutex());
                if (outer != nullptr)
                    outer->inner = nullptr;
                job.outer = nullptr;
                // Nested, the job may have changed the worker's priority also
                // when it ends with no request of its own.
                if (queue != nullptr && (outer != nullptr || job.requestedPriority != 0))
                    queue->SetWorkerPriority(ChainPriority(outer), job.thread);
                job.running = false;
            }
            job.mutex.Unlock();
        }
    } scope(job, queue);
    job.function(job.userData);
}
} // namespace

void CreateBackgroundJobQueue()
{
    auto* background = VISTREL_NEW(BackgroundQueue, MemLabelId::Thread)();
    background->queue = VISTREL_NEW(JobQueue, MemLabelId::JobScheduler)(kBackgroundWorkers, ReadBackgroundWorkerTempAllocatorSize(),
                                                                       "Background Job", "Worker", false);
    background->queue->SetWorkerPriority(kIdlePriority);
    background->callbacks = CreateLockFreeQueue(MemLabelId::Thread);
    background->freeNodes = CreateLockFreeStack();
    std::lock_guard<Mutex> lock(CallbackQueueMutex());
    s_Background.store(background);
}

JobQueue* GetBackgroundJobQueue()
{
    BackgroundQueue* background = s_Background.load();
    return background != nullptr ? background->queue : nullptr;
}

void DestroyBackgroundJobQueue()
{
    BackgroundQueue* background = s_Background.load();
    if (background == nullptr)
        return;
    // Still published: the last jobs may queue callbacks and background jobs.
    background->queue->Shutdown(JobQueue::kQuitWhenIdle);
    {
        std::lock_guard<Mutex> lock(CallbackQueueMutex());
        s_Background.store(nullptr);
        s_Withdrawals.fetch_add(1);
    }
    while (s_SchedulesInFlight.load() != 0)
        ThreadYield();
    VISTREL_DELETE(background->queue, MemLabelId::JobScheduler);
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(background->callbacks))
        LockFreeStackPush(background->freeNodes, AsStackNode(node));
    while (LockFreeStackNode* node = LockFreeStackPop(background->freeNodes))
        VISTREL_FREE(MemLabelId::Thread, node);
    DestroyLockFreeQueue(background->callbacks, MemLabelId::Thread);
    DestroyLockFreeStack(background->freeNodes);
    VISTREL_DELETE(background, MemLabelId::Thread);
}

JobFence ScheduleBackgroundJob(JobFunc* function, void* userData, JobFence dependency, int priority)
{
    s_SchedulesInFlight.fetch_add(1);
    if (BackgroundQueue* background = s_Background.load())
    {
        const JobFence fence = background->queue->ScheduleJob(function, userData, dependency, priority);
        s_SchedulesInFlight.fetch_sub(1);
        return fence;
    }
    s_SchedulesInFlight.fetch_sub(1);
    // Once the queue is gone the job runs on its caller, as on a stopped queue.
    while (!JobQueue::IsFenceDone(dependency))
        ThreadYield();
    function(userData);
    return JobFence();
}

JobFence ScheduleBackgroundJobWithPriority(PrioritizedBackgroundJob& job, JobFence dependency, int priority)
{
    return ScheduleBackgroundJob(&RunPrioritizedJob, &job, dependency, priority);
}

void SetBackgroundJobPriority(PrioritizedBackgroundJob& job, int32_t priority)
{
    job.mutex.Lock();
    if (job.requestedPriority != priority)
    {
        std::lock_guard<Mutex> chain(ChainMutex());
        job.requestedPriority = priority;
        // A job running in it, or one it runs in, may decide the worker's priority.
        if (job.running)
            if (JobQueue* queue = GetBackgroundJobQueue())
                queue->SetWorkerPriority(ChainPriority(&job), job.thread);
    }
    job.mutex.Unlock();
}

bool QueueMainThreadCallback(JobFunc* function, void* userData)
{
    // Refused without the lock while there is no queue, also after static destruction.
    if (s_Background.load() == nullptr)
        return false;
    std::lock_guard<Mutex> lock(CallbackQueueMutex());
    BackgroundQueue* background = s_Background.load();
    if (background == nullptr)
        return false;
    auto* node = reinterpret_cast<LockFreeQueueNode*>(LockFreeStackPop(background->freeNodes));
    if (node == nullptr)
        node = static_cast<LockFreeQueueNode*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Thread, sizeof(LockFreeQueueNode), 16));
    node->payload[0] = reinterpret_cast<void*>(function);
    node->payload[1] = userData;
    LockFreeQueueEnqueue(background->callbacks, node);
    background->queued.fetch_add(1);
    return true;
}

void ProcessMainThreadCallbacks()
{
    const uint32_t withdrawals = s_Withdrawals.load();
    BackgroundQueue* background = s_Background.load();
    if (background == nullptr)
        return;
    const uint64_t queuedBefore = background->queued.load();
    // A callback that throws keeps neither its node nor the rest of the pass:
    // the caller gets the first throw once the pass is over.
    FirstThrow thrown;
    // A pass run inside a callback may have gone past this one's end.
    while (background->run < queuedBefore)
    {
        LockFreeQueueNode* node = LockFreeQueueDequeue(background->callbacks);
        if (node == nullptr)
            break;
        ++background->run;
        thrown.Run([node] { reinterpret_cast<JobFunc*>(node->payload[0])(node->payload[1]); });
        // A callback may stop the engine's background queue (and start another):
        // the node then belongs to no queue, and the rest went with the old one.
        if (s_Withdrawals.load() != withdrawals)
        {
            VISTREL_FREE(MemLabelId::Thread, node);
            break;
        }
        LockFreeStackPush(background->freeNodes, AsStackNode(node));
    }
    thrown.Rethrow();
}
