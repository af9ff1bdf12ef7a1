#include "core/jobs/JobQueue.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "core/jobs/CappedSemaphore.h"
#include "core/jobs/JobGroup.h"
#include "core/jobs/JobNodePool.h"
#include "core/jobs/JobSystemSettings.h"
#include "core/jobs/JobThreadIndex.h"
#include "core/jobs/JobWaitSemaphore.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/LockFreeQueue.h"
#include "core/threads/LockFreeStack.h"
#include "core/threads/Mutex.h"
#include "core/threads/Semaphore.h"
#include "core/threads/Thread.h"

namespace
{
constexpr uint32_t kMaxJobsPerGroup = 1u << 29;
std::atomic<uint32_t> s_JobsPerGroupLimit{kMaxJobsPerGroup};  // lower only in tests
// An idle worker polls the worker semaphore at most this many times (the
// processor's pause hint between polls, some tens of microseconds in all)
// before it blocks: work that arrives meanwhile needs no system call on either
// side. The semaphore polls less while work arrives rarely.
constexpr uint32_t kIdleSpinTurns = 2048;

// Process-wide recycling shared by every queue.
LockFreeStack* s_FreeGroups = nullptr;
JobNodePool* s_NodePool = nullptr;
Mutex s_GlobalsMutex;

// The main thread's wait semaphore while it waits without work: released
// once whenever new jobs are pushed so that the main thread comes back to help.
std::atomic<Semaphore*> s_MainThreadWaitSemaphore{nullptr};

thread_local bool t_IsJobWorker = false;

// Workers recycle many small groups: they gather the free groups and hand
// them back as one chain, which keeps the shared free list's head from
// bouncing between processors on every job.
constexpr uint32_t kRecycleChainLength = 32;
struct RecycleChain
{
    LockFreeStackNode* first = nullptr;
    LockFreeStackNode* last = nullptr;

    void Add(LockFreeStackNode* node)
    {
        LockFreeStackSetNext(node, first);
        first = node;
        if (last == nullptr)
            last = node;
    }
};
struct WorkerRecycleCache
{
    RecycleChain groups;
    uint32_t count = 0;
};
thread_local WorkerRecycleCache t_RecycleCache;

// Workers subtract the jobs they finish from their queue's pending count in
// steps of this many (and whenever they run out of work): every scheduling and
// every finished job writes that count, an estimate while the workers run and
// exact once they have stopped.
constexpr uint32_t kFinishedJobsPerFlush = 64;
struct FinishedJobs
{
    std::atomic<uint32_t>* pendingCount = nullptr;
    uint32_t count = 0;
};
thread_local FinishedJobs t_FinishedJobs;

void FlushFinishedJobs()
{
    FinishedJobs& finished = t_FinishedJobs;
    if (finished.count != 0)
        finished.pendingCount->fetch_sub(finished.count, std::memory_order_relaxed);
    finished.count = 0;
}

void FlushRecycleCache()
{
    WorkerRecycleCache& cache = t_RecycleCache;
    if (cache.groups.first != nullptr)
        LockFreeStackPushChain(s_FreeGroups, cache.groups.first, cache.groups.last);
    cache = WorkerRecycleCache();
}

// A wake-up node in a group's waiter chain carries this marker as its
// function and the waiting thread's semaphore as its user data.
void WakeUpMarker(void*) {}

void CallJob(const JobNode* node)
{
    if (node->index & kJobCallWithIndex)
        reinterpret_cast<JobForEachFunc*>(node->function)(node->userData, node->index & kJobIndexMask);
    else
        reinterpret_cast<JobFunc*>(node->function)(node->userData);
}

void AfterAllDependencyJob(void*, uint32_t) {}
} // namespace

struct JobQueue::Worker
{
    Thread thread;
    JobQueue* queue;
};

void CreateJobQueueGlobals()
{
    std::lock_guard<Mutex> lock(s_GlobalsMutex);
    if (s_NodePool != nullptr)
        return;
    s_FreeGroups = CreateLockFreeStack();
    s_NodePool = VISTREL_NEW(JobNodePool, MemLabelId::Thread)(kMaxJobsPerGroup);
}

void DestroyJobQueueGlobals()
{
    std::lock_guard<Mutex> lock(s_GlobalsMutex);
    if (s_NodePool == nullptr)
        return;
    while (LockFreeStackNode* node = LockFreeStackPop(s_FreeGroups))
    {
        auto* queueNode = reinterpret_cast<LockFreeQueueNode*>(node);
        auto* group = static_cast<JobGroup*>(queueNode->payload[0]);
        VISTREL_FREE(MemLabelId::Thread, group);
        VISTREL_FREE(MemLabelId::Thread, queueNode);
    }
    DestroyLockFreeStack(s_FreeGroups);
    s_FreeGroups = nullptr;
    VISTREL_DELETE(s_NodePool, MemLabelId::Thread);
    s_NodePool = nullptr;
}

// ---------------------------------------------------------------------------
// Construction and control

JobQueue::JobQueue(uint32_t workerCount, uint64_t workerTempAllocatorSize, const char* name1, const char* name2, bool useThreadIndices)
    : m_WorkerCount(workerCount)
    , m_UseThreadIndices(useThreadIndices)
    , m_LoopsBeforeIdle(ReadMaxLoopsBeforeIdleSetting())
{
    CreateJobQueueGlobals();
    m_JobStack = CreateLockFreeStack();
    m_GroupQueue = CreateLockFreeQueue(MemLabelId::Thread);
    m_WorkerSemaphore = VISTREL_NEW(CappedSemaphore, MemLabelId::Thread)(static_cast<uint16_t>(workerCount));
    m_ParkingSemaphore = VISTREL_NEW(CappedSemaphore, MemLabelId::Thread)(static_cast<uint16_t>(workerCount));

    m_Workers = static_cast<Worker*>(VISTREL_MALLOC_ALIGNED(MemLabelId::DynamicArray, sizeof(Worker) * std::max(workerCount, 1u), alignof(Worker)));
    SetActiveWorkerCount(workerCount);
    for (uint32_t i = 0; i < workerCount; ++i)
    {
        Worker* worker = new (&m_Workers[i]) Worker();
        worker->queue = this;
        char name[128];
        std::snprintf(name, sizeof(name), "%s.%s %u", name1, name2, i);
        worker->thread.SetName(name);
        worker->thread.SetTempAllocatorSize(workerTempAllocatorSize);
        worker->thread.Run(&JobQueue::WorkerEntry, worker, 0, -1);
    }
}

JobQueue::~JobQueue()
{
    Shutdown(kQuitNow);
    // Jobs parked on other queues' fences are still to be released into this
    // queue: they run on the releasing thread now, and only once they have
    // and that thread is done with the queue may it go.
    while (m_PendingJobCount.load(std::memory_order_acquire) != 0 || m_ReleasesFromOtherQueues.load(std::memory_order_acquire) != 0)
    {
        if (!ExecuteOneJob())
            ThreadYield();
    }
    // The records outlive the workers until here: priority changes may still
    // look them up while the queue stops and drains.
    for (uint32_t i = 0; i < m_WorkerCount; ++i)
        m_Workers[i].~Worker();
    VISTREL_FREE(MemLabelId::DynamicArray, m_Workers);
    VISTREL_DELETE(m_WorkerSemaphore, MemLabelId::Thread);
    VISTREL_DELETE(m_ParkingSemaphore, MemLabelId::Thread);
    DestroyLockFreeQueue(m_GroupQueue, MemLabelId::Thread);
    DestroyLockFreeStack(m_JobStack);
}

void JobQueue::Shutdown(QuitMode mode)
{
    if (m_ShutDown)
        return;
    m_ShutDown = true;
    m_QuitMode.store(mode, std::memory_order_seq_cst);
    SetActiveWorkerCount(m_WorkerCount);
    m_WorkerSemaphore->Release(m_WorkerCount);
    m_ParkingSemaphore->Release(m_WorkerCount);
    for (uint32_t i = 0; i < m_WorkerCount; ++i)
        m_Workers[i].thread.WaitForExit(true);
    // Without workers every later schedule runs on its caller; work that was
    // still queued when the workers stopped runs here, so no fence stays pending.
    m_Synchronous.store(true, std::memory_order_seq_cst);
    while (ExecuteOneJob())
    {
    }
}

int32_t JobQueue::SetActiveWorkerCount(uint32_t n)
{
    m_Synchronous.store(n == 0, std::memory_order_relaxed);
    uint64_t state = m_WorkerState.load(std::memory_order_relaxed);
    uint64_t desired;
    do
    {
        desired = (state & 0xffff) | (static_cast<uint64_t>(n) << 16);
    } while (!m_WorkerState.compare_exchange_weak(state, desired, std::memory_order_acq_rel));
    const int32_t previous = static_cast<int32_t>(state >> 16);
    if (static_cast<int32_t>(n) > previous)
        m_ParkingSemaphore->Release(n - previous);
    return static_cast<int32_t>(n) - previous;
}

uint32_t JobQueue::GetActiveWorkerCount() const
{
    return static_cast<uint32_t>(m_WorkerState.load(std::memory_order_relaxed) >> 16);
}

void JobQueue::SetWorkerPriority(int priority)
{
    for (uint32_t i = 0; i < m_WorkerCount; ++i)
        m_Workers[i].thread.SetPriority(priority);
}

void JobQueue::SetWorkerPriority(int priority, pthread_t worker)
{
    for (uint32_t i = 0; i < m_WorkerCount; ++i)
        if (pthread_equal(m_Workers[i].thread.GetThreadId(), worker))
            m_Workers[i].thread.SetPriority(priority);
}

bool JobQueue::IsJobWorkerThread()
{
    return t_IsJobWorker;
}

// ---------------------------------------------------------------------------
// Workers

void* JobQueue::WorkerEntry(void* data)
{
    Worker* worker = static_cast<Worker*>(data);
    t_IsJobWorker = true;
    t_FinishedJobs.pendingCount = &worker->queue->m_PendingJobCount;
    if (worker->queue->m_UseThreadIndices)
        AcquireJobThreadIndex();
    worker->queue->WorkerLoop();
    if (worker->queue->m_UseThreadIndices)
        ReleaseJobThreadIndex();
    return nullptr;
}

void JobQueue::WorkerLoop()
{
    m_WorkerState.fetch_add(1, std::memory_order_acq_rel);
    uint32_t emptyTurns = 0;
    for (;;)
    {
        const int32_t quit = m_QuitMode.load(std::memory_order_acquire);
        if (quit == kQuitNow)
            break;

        uint64_t state = m_WorkerState.load(std::memory_order_acquire);
        if ((state & 0xffff) > (state >> 16))
        {
            // More workers run than should be active: park this one.
            if (m_WorkerState.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel))
            {
                FlushRecycleCache();
                FlushFinishedJobs();
                m_ParkingSemaphore->Acquire();
                m_WorkerState.fetch_add(1, std::memory_order_acq_rel);
            }
            continue;
        }

        if (ExecuteOneJob())
        {
            emptyTurns = 0;
            continue;
        }
        FlushFinishedJobs();

        if (quit == kQuitWhenIdle)
            break;

        const uint32_t running = static_cast<uint32_t>(m_WorkerState.load(std::memory_order_relaxed) & 0xffff);
        if (emptyTurns == m_LoopsBeforeIdle || m_PendingJobCount.load(std::memory_order_relaxed) < running)
        {
            m_WorkerState.fetch_sub(1, std::memory_order_acq_rel);
            FlushRecycleCache();
            m_WorkerSemaphore->Acquire(kIdleSpinTurns);
            m_WorkerState.fetch_add(1, std::memory_order_acq_rel);
            emptyTurns = 0;
            continue;
        }
        ThreadSleep(0);
        ++emptyTurns;
    }
    FlushRecycleCache();
    FlushFinishedJobs();
    m_WorkerState.fetch_sub(1, std::memory_order_acq_rel);
}

void JobQueue::WakeWorkers(uint32_t jobCount)
{
    if (IsSynchronous() || jobCount == 0)
        return;
    m_WorkerSemaphore->Release(std::min(jobCount, m_WorkerCount));
}

bool JobQueue::ExecuteOneJob()
{
    if (JobNode* node = AsJobNode(LockFreeStackPop(m_JobStack)))
    {
        ExecuteJob(node, node->group->LoadVersion() + 1, false);
        return true;
    }
    return RunGroupFromQueue();
}

bool JobQueue::RunGroupFromQueue()
{
    LockFreeQueueNode* node = LockFreeQueueDequeue(m_GroupQueue);
    if (node == nullptr)
        return false;
    // The node handed back is the queue's former sentinel carrying our payload;
    // it becomes the group's queue node from now on.
    JobGroup* group = static_cast<JobGroup*>(node->payload[0]);
    group->queueNode = node;
    const uint64_t version = group->LoadVersion();
    JobNode* chain = group->LoadPointer();
    if (chain != nullptr && (version & 1) == 0)
        KickGroup(group, chain, version, true, true, false);
    else
        ReleaseHold(group);
    return true;
}

void JobQueue::CompleteAllJobs()
{
    for (;;)
    {
        if ((m_WorkerState.load(std::memory_order_acquire) & 0xffff) == 0 && LockFreeQueueIsEmpty(m_GroupQueue) && LockFreeStackIsEmpty(m_JobStack))
            return;
        while (ExecuteOneJob())
        {
        }
        ThreadYield();
    }
}

// ---------------------------------------------------------------------------
// Groups

JobGroup* JobQueue::AllocateGroup()
{
    if (LockFreeStackNode* node = LockFreeStackPop(s_FreeGroups))
        return static_cast<JobGroup*>(reinterpret_cast<LockFreeQueueNode*>(node)->payload[0]);

    auto* queueNode = static_cast<LockFreeQueueNode*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Thread, sizeof(LockFreeQueueNode), 16));
    auto* group = static_cast<JobGroup*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Thread, sizeof(JobGroup), 16));
    new (group) JobGroup();
    group->state = {nullptr, 0};
    group->queueNode = queueNode;
    *queueNode = LockFreeQueueNode();
    queueNode->payload[0] = group;
    return group;
}

void JobQueue::RecycleGroup(JobGroup* group)
{
    if (group->dependencyFences != nullptr)
    {
        VISTREL_FREE(static_cast<MemLabelId>(group->dependencyFenceLabel), group->dependencyFences);
        group->dependencyFences = nullptr;
    }
    if (group->jobs != nullptr)
    {
        if (group->jobCount == 1 && group->spareSingle == nullptr)
            group->spareSingle = group->jobs;
        else
            s_NodePool->Free(group->jobs, group->jobCount);
        group->jobs = nullptr;
    }
    LockFreeQueueSetPayload(group->queueNode, 0, group);
    auto* groupNode = reinterpret_cast<LockFreeStackNode*>(group->queueNode);
    if (!t_IsJobWorker)
    {
        LockFreeStackPush(s_FreeGroups, groupNode);
        return;
    }
    WorkerRecycleCache& cache = t_RecycleCache;
    cache.groups.Add(groupNode);
    if (++cache.count == kRecycleChainLength)
        FlushRecycleCache();
}

// Drops the hold of the group queue or a kicker. Whoever of the holder and the
// last job finishes last recycles the group, decided by bit 31 of pending.
void JobQueue::ReleaseHold(JobGroup* group)
{
    if (group->pending.fetch_add(kGroupHeld, std::memory_order_acq_rel) + kGroupHeld != 0)
        return;
    // The last job has finished; let it publish the completed version first.
    while (group->LoadVersion() & 1)
        ThreadYieldProcessor();
    RecycleGroup(group);
}

bool JobQueue::JobCountFitsGroup(uint32_t jobCount)
{
    const uint32_t limit = s_JobsPerGroupLimit.load(std::memory_order_relaxed);
    if (jobCount <= limit)
        return true;
    LogFormat(kLogError, "A job group holds at most %u jobs; %u were scheduled and none will run", limit, jobCount);
    return false;
}

void JobQueue::LimitJobsPerGroupForTesting(uint32_t limit)
{
    s_JobsPerGroupLimit.store(limit == 0 || limit > kMaxJobsPerGroup ? kMaxJobsPerGroup : limit, std::memory_order_relaxed);
}

// Until a group is handed to the queue or its fence to a caller, no other
// thread touches its fields, so they are written without atomic operations.
JobGroup* JobQueue::CreateJobGroup(uint32_t jobCount, JobFence dependency)
{
    JobGroup* group = AllocateGroup();
    JobNode* jobs = nullptr;
    JobNode* last = nullptr;
    if (jobCount > 0)
    {
        if (jobCount == 1 && group->spareSingle != nullptr)
        {
            jobs = group->spareSingle;
            group->spareSingle = nullptr;
        }
        else
        {
            jobs = s_NodePool->Allocate(jobCount);
        }
        for (uint32_t i = 0; i < jobCount; ++i)
        {
            SetJobNodeNext(&jobs[i], i + 1 < jobCount ? &jobs[i + 1] : nullptr);
            jobs[i].group = group;
        }
        last = &jobs[jobCount - 1];
    }
    group->jobs = jobs;
    group->StoreChainFields({last, jobCount, dependency.group, dependency.version});
    group->pending.store(jobCount, std::memory_order_relaxed);
    group->completionFunction = nullptr;
    group->completionUserData = nullptr;
    group->dependencyFences = nullptr;
    group->dependencyFenceCount = 0;
    group->dependencyFenceLabel = 0;
    group->priority = 0;
    group->manual = 0;
    group->queue = this;
    __atomic_store_n(&group->state.pointer, jobs, __ATOMIC_RELEASE);
    return group;
}

void JobQueue::FillJob(JobGroup* group, JobFunc* function, void* userData)
{
    JobNode& node = group->jobs[0];
    node.function = reinterpret_cast<void*>(function);
    node.userData = userData;
    node.index = 0;
}

void JobQueue::FillParallelJob(JobGroup* group, JobForEachFunc* function, void* userData, JobFunc* completion)
{
    for (uint32_t i = 0; i < group->jobCount; ++i)
    {
        JobNode& node = group->jobs[i];
        node.function = reinterpret_cast<void*>(function);
        node.userData = userData;
        node.index = i | kJobCallWithIndex | kJobParallelFor;
    }
    if (completion != nullptr)
    {
        group->completionFunction = completion;
        group->completionUserData = userData;
        group->pending.store(group->pending.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

void JobQueue::FillMultipleJobs(JobGroup* group, const JobFunctionAndData* jobs)
{
    for (uint32_t i = 0; i < group->jobCount; ++i)
    {
        JobNode& node = group->jobs[i];
        node.function = reinterpret_cast<void*>(jobs[i].function);
        node.userData = jobs[i].userData;
        node.index = i;
    }
}

JobFence JobQueue::ScheduleJob(JobFunc* function, void* userData, JobFence dependency, int priority)
{
    JobGroup* group = CreateJobGroup(1, dependency);
    FillJob(group, function, userData);
    return ScheduleGroup(group, priority, IsSynchronous());
}

JobFence JobQueue::ScheduleParallelJob(JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion, JobFence dependency, int priority)
{
    // A group without jobs could never complete: without a completion
    // function there is nothing to wait for beyond the dependency.
    if (count == 0)
        return completion != nullptr ? ScheduleJob(completion, userData, dependency, priority) : dependency;
    // Refused, the group still leaves what it was to follow for the caller to wait on.
    if (!JobCountFitsGroup(count))
        return dependency;
    JobGroup* group = CreateJobGroup(count, dependency);
    FillParallelJob(group, function, userData, completion);
    return ScheduleGroup(group, priority, IsSynchronous());
}

JobFence JobQueue::ScheduleJobAfterAll(JobFunc* completion, void* userData, const JobFence* fences, uint32_t count, MemLabelId label)
{
    if (count == 0)
        return completion != nullptr ? ScheduleJob(completion, userData, JobFence(), kJobPriorityNormal) : JobFence();
    // Too many fences for one group: the completion is refused, but the empty
    // fence handed back must still order the caller after all of them.
    if (!JobCountFitsGroup(count))
    {
        for (uint32_t i = 0; i < count; ++i)
            WaitForFence(fences[i], kWaitHelp);
        return JobFence();
    }

    JobGroup* group = CreateJobGroup(count, JobFence());
    auto* copies = static_cast<JobFence*>(VISTREL_MALLOC_ALIGNED(label, sizeof(JobFence) * count, 16));
    for (uint32_t i = 0; i < count; ++i)
    {
        copies[i] = fences[i];
        JobNode& node = group->jobs[i];
        node.function = reinterpret_cast<void*>(&AfterAllDependencyJob);
        node.userData = group;
        node.index = i | kJobAfterAllDependency;
    }
    group->dependencyFences = copies;
    group->dependencyFenceCount = count;
    group->dependencyFenceLabel = static_cast<uint16_t>(label);
    if (completion != nullptr)
    {
        group->completionFunction = completion;
        group->completionUserData = userData;
        group->pending.store(group->pending.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    const uint64_t version = group->LoadVersion();
    const JobFence result{group, static_cast<uint32_t>(version + 2)};
    const bool synchronous = IsSynchronous();
    m_PendingJobCount.fetch_add(count, std::memory_order_relaxed);
    group->CompareAndSwapState(group->jobs, version, nullptr, version + 1);

    // Each dependency job waits for its own fence. Read everything needed
    // before the first attach: the group may complete as soon as the last is.
    JobNode* node = group->jobs;
    for (uint32_t i = 0; i < count; ++i)
    {
        JobNode* next = node->next;
        SetJobNodeNext(node, nullptr);
        const JobFence fence = copies[i];
        AttachToDependency(fence.group, fence.version, node, node, 1, synchronous);
        node = next;
    }
    return result;
}

JobFence JobQueue::ScheduleGroup(JobGroup* group, int priority, bool synchronous)
{
    // A group without jobs would never complete and its fence never be done.
    if (group->jobCount == 0)
    {
        RecycleGroup(group);
        return JobFence();
    }
    const uint64_t version = group->LoadVersion();
    const JobFence fence{group, static_cast<uint32_t>(version + 2)};

    JobNode* chain = group->jobs;
    JobNode* last = group->lastJob;
    const uint32_t jobCount = group->jobCount;
    JobGroup* dependency = group->dependencyGroup;
    const uint32_t dependencyVersion = group->dependencyVersion;
    m_PendingJobCount.fetch_add(jobCount, std::memory_order_relaxed);
    group->priority = static_cast<uint8_t>(priority);

    if (synchronous && IsJobGroupDone(dependency, dependencyVersion))
    {
        if (!group->CompareAndSwapState(chain, version, nullptr, version + 1))
            return fence;
        for (JobNode* node = chain; node != nullptr;)
        {
            JobNode* next = node->next;
            ExecuteJob(node, version + 2, true);
            node = next;
        }
        return fence;
    }

    if (!synchronous && priority != kJobPriorityHigh)
    {
        group->pending.store(group->pending.load(std::memory_order_relaxed) | kGroupHeld, std::memory_order_relaxed);
        LockFreeQueueSetPayload(group->queueNode, 0, group);
        LockFreeQueueEnqueue(m_GroupQueue, group->queueNode);
        WakeWorkers(jobCount);
        return fence;
    }

    if (!group->CompareAndSwapState(chain, version, nullptr, version + 1))
        return fence;
    if (dependency != nullptr)
        AttachToDependency(dependency, dependencyVersion, chain, last, jobCount, synchronous);
    else
        ReleaseChain(chain, last, jobCount, synchronous);
    return fence;
}

JobFence JobQueue::PrepareGroupForBatch(JobGroup* group, JobGroup* previousInChain)
{
    const JobFence fence{group, static_cast<uint32_t>(group->LoadVersion() + 2)};
    m_PendingJobCount.fetch_add(group->jobCount, std::memory_order_relaxed);
    group->pending.store(group->pending.load(std::memory_order_relaxed) | kGroupHeld, std::memory_order_relaxed);
    LockFreeQueueSetPayload(group->queueNode, 0, group);
    LockFreeQueueSetNext(group->queueNode, nullptr);
    if (previousInChain != nullptr)
        LockFreeQueueSetNext(previousInChain->queueNode, group->queueNode);
    return fence;
}

void JobQueue::ScheduleGroups(JobGroup* first, JobGroup* last)
{
    if (IsSynchronous())
    {
        // Run each group here, as the group queue would have, unless a waiter
        // has claimed it meanwhile (odd version: the pointer is then its
        // waiters, not its jobs); either way the batch's hold is released.
        for (JobGroup* group = first;;)
        {
            LockFreeQueueNode* nextNode = group->queueNode->next;
            const bool isLast = group == last;
            const uint64_t version = group->LoadVersion();
            JobNode* chain = (version & 1) == 0 ? group->LoadPointer() : nullptr;
            KickGroup(group, chain, version, true, false, true);
            if (isLast)
                break;
            group = static_cast<JobGroup*>(nextNode->payload[0]);
        }
        return;
    }

    uint32_t jobCount = 0;
    for (LockFreeQueueNode* node = first->queueNode;; node = node->next)
    {
        JobGroup* group = static_cast<JobGroup*>(node->payload[0]);
        jobCount += group->jobCount;
        if (group == last)
            break;
    }
    LockFreeQueueEnqueueChain(m_GroupQueue, first->queueNode, last->queueNode);
    WakeWorkers(jobCount);
}

int JobQueue::KickGroup(JobGroup* group, JobNode* chain, uint64_t version, bool releaseHold, bool runFirst, bool synchronous)
{
    int result = 0;
    // Read what is needed before the claim: once the chain is out, the group
    // can complete and be recycled unless this caller holds it.
    const auto [last, jobCount, dependency, dependencyVersion] = group->LoadChainFields();
    if (chain != nullptr && group->CompareAndSwapState(chain, version, nullptr, version + 1))
    {
        if (dependency != nullptr && !IsJobGroupDone(dependency, dependencyVersion))
        {
            AttachToDependency(dependency, dependencyVersion, chain, last, jobCount, synchronous);
            result = -1;
        }
        else if (!runFirst)
        {
            ReleaseChain(chain, last, jobCount, synchronous);
            result = -1;
        }
        else
        {
            JobNode* rest = chain->next;
            if (rest != nullptr)
            {
                SetJobNodeNext(chain, nullptr);
                ReleaseChain(rest, last, jobCount - 1, synchronous);
                result = -1;
            }
            else
            {
                result = 1;
            }
            ExecuteJob(chain, version + 2, synchronous);
        }
    }
    if (releaseHold)
        ReleaseHold(group);
    return result;
}

bool JobQueue::AppendWaiters(JobGroup* group, uint64_t runningVersion, JobNode* first, JobNode* last)
{
    for (;;)
    {
        JobNode* waiters = group->LoadPointer();
        if (group->LoadVersion() != runningVersion)
        {
            // A swap lost to the completion left the chain's end linked to the
            // waiters the group has since handed out: a caller that runs the
            // chain here would run them too.
            SetJobNodeNext(last, nullptr);
            return false;
        }
        SetJobNodeNext(last, waiters);
        if (group->CompareAndSwapState(waiters, runningVersion, first, runningVersion))
            return true;
    }
}

// Parks a claimed chain on the fence {group, fenceVersion}. A dependency that
// has not started is claimed here and its own chain parked on its dependency,
// so a whole not-yet-started dependency path is released in order.
void JobQueue::AttachToDependency(JobGroup* group, uint32_t fenceVersion, JobNode* first, JobNode* last, uint32_t count, bool synchronous)
{
    while (group != nullptr)
    {
        JobNode* pointer = group->LoadPointer();
        const uint64_t version = group->LoadVersion();
        const uint32_t version32 = static_cast<uint32_t>(version);
        if (version32 == fenceVersion - 2)
        {
            const JobGroupChainFields fields = group->LoadChainFields();
            if (pointer == nullptr || !group->CompareAndSwapState(pointer, version, nullptr, version + 1))
                continue; // somebody else claimed or changed it: look again
            // The group cannot complete before its claimed chain is released.
            AppendWaiters(group, version + 1, first, last);
            first = pointer;
            last = fields.lastJob;
            count = fields.jobCount;
            group = fields.dependencyGroup;
            fenceVersion = fields.dependencyVersion;
            continue;
        }
        if (version32 == fenceVersion - 1)
        {
            if (AppendWaiters(group, version, first, last))
                return;
            continue; // the version moved on: completed, or look again
        }
        break; // done
    }
    ReleaseChain(first, last, count, synchronous);
}

void JobQueue::ReleaseChain(JobNode* first, JobNode* last, uint32_t count, bool synchronous)
{
    // A chain is one group's jobs; another queue's group goes to its own workers.
    JobQueue& owner = *first->group->queue;
    if (&owner != this)
    {
        owner.m_ReleasesFromOtherQueues.fetch_add(1, std::memory_order_acq_rel);
        owner.ReleaseChain(first, last, count, owner.IsSynchronous());
        owner.m_ReleasesFromOtherQueues.fetch_sub(1, std::memory_order_release);
        return;
    }
    if (synchronous)
    {
        for (JobNode* node = first; node != nullptr;)
        {
            JobNode* next = node->next;
            ExecuteJob(node, node->group->LoadVersion() + 1, true);
            node = next;
        }
        return;
    }
    LockFreeStackPushChain(m_JobStack, AsStackNode(first), AsStackNode(last));
    WakeWorkers(count);
    if (Semaphore* main = s_MainThreadWaitSemaphore.load(std::memory_order_acquire))
        main->Release(1);
}

void JobQueue::ExecuteJob(JobNode* node, uint64_t doneVersion, bool synchronous)
{
    JobGroup* group = node->group;
    // A thread waiting on another queue's group may run its jobs: they were
    // counted as pending on that queue.
    group->queue->CountFinishedJob();
    CallJob(node);

    JobFunc* completion = group->completionFunction;
    uint32_t remaining = group->pending.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (completion != nullptr && (remaining & kGroupPendingMask) == 1)
    {
        completion(group->completionUserData);
        remaining = group->pending.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    if ((remaining & kGroupPendingMask) != 0)
        return;

    // The group is complete. Whichever of this job and a holder of the group
    // (the group queue or a kicker) finishes last recycles it.
    ScheduleWaiters(group->ExchangeState(doneVersion), synchronous);
    if ((remaining & kGroupHeld) == 0)
        RecycleGroup(group);
}

void JobQueue::CountFinishedJob()
{
    // Only the queue's own workers keep a count back: one kept by another
    // thread could outlive the queue, which waits for its count when deleted.
    FinishedJobs& finished = t_FinishedJobs;
    if (finished.pendingCount != &m_PendingJobCount)
    {
        m_PendingJobCount.fetch_sub(1, std::memory_order_release);
        return;
    }
    if (++finished.count == kFinishedJobsPerFlush)
        FlushFinishedJobs();
}

void JobQueue::ScheduleWaiters(JobNode* waiters, bool synchronous)
{
    struct Chain
    {
        JobNode* first = nullptr;
        JobNode* last = nullptr;
        uint32_t count = 0;

        void Append(JobNode* node)
        {
            SetJobNodeNext(node, nullptr);
            if (last != nullptr)
                SetJobNodeNext(last, node);
            else
                first = node;
            last = node;
            ++count;
        }
    };
    Chain jobs;
    // Waiters of another queue's groups go back to that queue as one chain
    // for each run of them: one push and one wake, not one for every job.
    Chain others;
    JobNode* wakeFirst = nullptr;
    JobNode* wakeLast = nullptr;
    for (JobNode* node = waiters; node != nullptr;)
    {
        JobNode* next = node->next;
        if (node->function == reinterpret_cast<void*>(&WakeUpMarker))
        {
            static_cast<Semaphore*>(node->userData)->Release(1);
            SetJobNodeNext(node, wakeFirst);
            wakeFirst = node;
            if (wakeLast == nullptr)
                wakeLast = node;
        }
        else if (node->group->queue != this)
        {
            if (others.last != nullptr && others.last->group->queue != node->group->queue)
            {
                ReleaseChain(others.first, others.last, others.count, synchronous);
                others = Chain();
            }
            others.Append(node);
        }
        else
        {
            jobs.Append(node);
        }
        node = next;
    }
    if (wakeFirst != nullptr)
        s_NodePool->FreeSingles(wakeFirst, wakeLast);
    if (others.count != 0)
        ReleaseChain(others.first, others.last, others.count, synchronous);
    if (jobs.count != 0)
        ReleaseChain(jobs.first, jobs.last, jobs.count, synchronous);
}

// ---------------------------------------------------------------------------
// Waiting

bool JobQueue::IsJobGroupDone(const JobGroup* group, uint32_t fenceVersion)
{
    return group == nullptr || group->IsFenceDone(fenceVersion);
}

bool JobQueue::AddWaiter(JobGroup* group, uint32_t fenceVersion, Semaphore* semaphore)
{
    JobNode* chain = group->LoadPointer();
    uint64_t version = group->LoadVersion();
    if (static_cast<uint32_t>(version) == fenceVersion - 2)
    {
        KickGroup(group, chain, version, false, false, IsSynchronous());
        version = group->LoadVersion();
    }
    if (static_cast<uint32_t>(version) != fenceVersion - 1)
        return false;

    JobNode* node = s_NodePool->Allocate(1);
    node->function = reinterpret_cast<void*>(&WakeUpMarker);
    node->userData = semaphore;
    node->index = 0;
    node->group = nullptr;
    if (AppendWaiters(group, version, node, node))
        return true;
    s_NodePool->FreeSingles(node, node);
    return false;
}

void JobQueue::WaitForJobGroup(JobGroup* group, uint32_t fenceVersion, JobWaitMode mode)
{
    if (group == nullptr)
        return;
    const bool isWorker = t_IsJobWorker;
    const bool helps = mode == kWaitHelp || (mode == kWaitWakeWorkers && isWorker);
    if (mode == kWaitWakeWorkers)
        WakeWorkers(m_PendingJobCount.load(std::memory_order_relaxed));

    bool registered = false;
    while (!group->IsFenceDone(fenceVersion))
    {
        JobNode* chain = group->LoadPointer();
        const uint64_t version = group->LoadVersion();
        if (static_cast<uint32_t>(version) == fenceVersion - 2)
        {
            if (KickGroup(group, chain, version, false, mode == kWaitHelp, IsSynchronous()) > 0)
                return;
            continue;
        }

        if (helps)
        {
            if (JobNode* node = AsJobNode(LockFreeStackPop(m_JobStack)))
            {
                ExecuteJob(node, node->group->LoadVersion() + 1, false);
                continue;
            }
        }
        if (isWorker)
        {
            ThreadYieldProcessor();
            continue;
        }

        Semaphore* semaphore = GetThreadWaitSemaphore();
        if (!registered)
        {
            if (!AddWaiter(group, fenceVersion, semaphore))
                continue;
            registered = true;
        }
        // The main thread also wakes when new jobs are pushed, to help with them.
        const bool publish = mode == kWaitHelp && IsMainThread();
        if (publish)
        {
            s_MainThreadWaitSemaphore.store(semaphore, std::memory_order_release);
            // Jobs pushed before the publication would not wake us: look once more.
            if (!LockFreeStackIsEmpty(m_JobStack))
            {
                s_MainThreadWaitSemaphore.store(nullptr, std::memory_order_release);
                continue;
            }
        }
        semaphore->Acquire();
        if (publish)
            s_MainThreadWaitSemaphore.store(nullptr, std::memory_order_release);
    }
}

bool JobQueue::CompleteManualJobFenceGroup(JobFence fence)
{
    JobGroup* group = fence.group;
    if (group == nullptr)
        return false;
    // Two loads of the one version word: coherence alone orders them.
    const uint64_t version = group->LoadVersion();
    if (group->LoadVersion() != version)
        LogFormat(kLogError, "%s", "JobQueue::CompleteManualJobFenceGroup tag changed on another thread");
    else if (group->IsFenceDone(fence.version))
        LogFormat(kLogError, "%s", "JobQueue::CompleteManualJobFenceGroup was called on a fence that has already completed");
    else
        LogFormat(kLogError, "%s", "JobQueue::CompleteManualJobFenceGroup was called on a non-manual JobFence");
    // No operation creates manual groups, so there is never one to complete.
    return false;
}
