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

// The prioritized jobs running on this thread, innermost first: one waiting
// for another may run it here, and the worker then goes back to the nearest
// outer job that asks for a priority.
struct RunningPrioritizedJob
{
    PrioritizedBackgroundJob* job;
    RunningPrioritizedJob* outer;
};
thread_local RunningPrioritizedJob* t_RunningPrioritizedJob = nullptr;

// Holds each outer record's lock from the innermost out to the one applied,
// so none of them changes its request meanwhile.
void RestoreOuterPriority(JobQueue& queue, const RunningPrioritizedJob* running, pthread_t thread)
{
    if (running == nullptr)
    {
        queue.SetWorkerPriority(kIdlePriority, thread);
        return;
    }
    PrioritizedBackgroundJob& job = *running->job;
    job.mutex.Lock();
    if (job.requestedPriority != 0)
        queue.SetWorkerPriority(job.requestedPriority, thread);
    else
        RestoreOuterPriority(queue, running->outer, thread);
    job.mutex.Unlock();
}

void RunPrioritizedJob(void* data)
{
    auto& job = *static_cast<PrioritizedBackgroundJob*>(data);
    RunningPrioritizedJob running{&job, t_RunningPrioritizedJob};
    // Released while the queue is freed, the job runs on a thread that is no
    // worker of it: there is no worker priority to change.
    JobQueue* queue = GetBackgroundJobQueue();
    job.mutex.Lock();
    job.thread = GetCurrentThreadID();
    if (job.requestedPriority != 0 && queue != nullptr)
        queue->SetWorkerPriority(job.requestedPriority, job.thread);
    job.running = true;
    job.mutex.Unlock();

    {
        // Also when the function throws to a caller that ran it for want of a queue.
        struct Scope
        {
            RunningPrioritizedJob& running;
            explicit Scope(RunningPrioritizedJob& r) : running(r) { t_RunningPrioritizedJob = &running; }
            ~Scope() { t_RunningPrioritizedJob = running.outer; }
        } scope(running);
        job.function(job.userData);
    }

    job.mutex.Lock();
    if (job.requestedPriority != 0 && queue != nullptr && running.outer == nullptr)
        queue->SetWorkerPriority(kIdlePriority, job.thread);
    job.running = false;
    job.mutex.Unlock();
    // Nested, the job may have changed the worker's priority also when it
    // ends with no request of its own.
    if (running.outer != nullptr && queue != nullptr)
        RestoreOuterPriority(*queue, running.outer, job.thread);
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
        job.requestedPriority = priority;
        if (job.running)
            if (JobQueue* queue = GetBackgroundJobQueue())
                queue->SetWorkerPriority(priority, job.thread);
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
