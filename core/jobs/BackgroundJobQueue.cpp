#include "core/jobs/BackgroundJobQueue.h"

#include "core/jobs/JobQueue.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/threads/LockFreeStack.h"
#include "core/threads/Thread.h"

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
};
BackgroundQueue* s_Background = nullptr;

LockFreeStackNode* AsStackNode(LockFreeQueueNode* node)
{
    return reinterpret_cast<LockFreeStackNode*>(node);
}

void RunPrioritizedJob(void* data)
{
    auto& job = *static_cast<PrioritizedBackgroundJob*>(data);
    JobQueue& queue = *s_Background->queue;
    job.mutex.Lock();
    job.thread = GetCurrentThreadID();
    if (job.requestedPriority != 0)
        queue.SetWorkerPriority(job.requestedPriority, job.thread);
    job.running = true;
    job.mutex.Unlock();

    job.function(job.userData);

    job.mutex.Lock();
    if (job.requestedPriority != 0)
        queue.SetWorkerPriority(kIdlePriority, job.thread);
    job.running = false;
    job.mutex.Unlock();
}
} // namespace

void CreateBackgroundJobQueue()
{
    s_Background = VISTREL_NEW(BackgroundQueue, MemLabelId::Thread)();
    s_Background->queue = VISTREL_NEW(JobQueue, MemLabelId::JobScheduler)(kBackgroundWorkers, ReadBackgroundWorkerTempAllocatorSize(),
                                                                         "Background Job", "Worker", false);
    s_Background->queue->SetWorkerPriority(kIdlePriority);
    s_Background->callbacks = CreateLockFreeQueue(MemLabelId::Thread);
    s_Background->freeNodes = CreateLockFreeStack();
}

JobQueue* GetBackgroundJobQueue()
{
    return s_Background != nullptr ? s_Background->queue : nullptr;
}

void DestroyBackgroundJobQueue()
{
    if (s_Background == nullptr)
        return;
    s_Background->queue->Shutdown(JobQueue::kQuitWhenIdle);
    VISTREL_DELETE(s_Background->queue, MemLabelId::JobScheduler);
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(s_Background->callbacks))
        LockFreeStackPush(s_Background->freeNodes, AsStackNode(node));
    while (LockFreeStackNode* node = LockFreeStackPop(s_Background->freeNodes))
        VISTREL_FREE(MemLabelId::Thread, node);
    DestroyLockFreeQueue(s_Background->callbacks, MemLabelId::Thread);
    DestroyLockFreeStack(s_Background->freeNodes);
    VISTREL_DELETE(s_Background, MemLabelId::Thread);
    s_Background = nullptr;
}

JobFence ScheduleBackgroundJob(JobFunc* function, void* userData, JobFence dependency, int priority)
{
    return s_Background->queue->ScheduleJob(function, userData, dependency, priority);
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
            s_Background->queue->SetWorkerPriority(priority, job.thread);
    }
    job.mutex.Unlock();
}

bool QueueMainThreadCallback(JobFunc* function, void* userData)
{
    if (s_Background == nullptr)
        return false;
    auto* node = reinterpret_cast<LockFreeQueueNode*>(LockFreeStackPop(s_Background->freeNodes));
    if (node == nullptr)
        node = static_cast<LockFreeQueueNode*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Thread, sizeof(LockFreeQueueNode), 16));
    node->payload[0] = reinterpret_cast<void*>(function);
    node->payload[1] = userData;
    LockFreeQueueEnqueue(s_Background->callbacks, node);
    return true;
}

void ProcessMainThreadCallbacks()
{
    if (s_Background == nullptr)
        return;
    while (LockFreeQueueNode* node = LockFreeQueueDequeue(s_Background->callbacks))
    {
        reinterpret_cast<JobFunc*>(node->payload[0])(node->payload[1]);
        LockFreeStackPush(s_Background->freeNodes, AsStackNode(node));
    }
}
