#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/memory/MemLabelId.h"

class CappedSemaphore;
class Semaphore;
struct JobGroup;
struct JobNode;
struct LockFreeQueue;
struct LockFreeStack;

// Runs short functions on a fixed set of worker threads. Jobs are created in
// groups; scheduling a group returns a fence that later groups can depend on
// and that any thread can wait for. Workers take single jobs from a LIFO job
// stack and whole groups from a FIFO group queue; waiting threads help.
class JobQueue
{
public:
    JobQueue(uint32_t workerCount, uint64_t workerTempAllocatorSize, const char* name1, const char* name2, bool useThreadIndices);
    // Also waits for its jobs parked on other queues' fences, which run on the
    // threads that complete those fences.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    enum QuitMode : int32_t
    {
        kRunning = 0,
        kQuitNow = 1,
        kQuitWhenIdle = 2,
    };
    // Stops and joins the workers; a second call does nothing.
    void Shutdown(QuitMode mode);

    // Returns n minus the previous active count. With n = 0 every schedule
    // runs its jobs on the calling thread.
    int32_t SetActiveWorkerCount(uint32_t n);
    uint32_t GetActiveWorkerCount() const;
    uint32_t GetWorkerThreadCount() const { return m_WorkerCount; }
    // Set without active workers: every schedule runs its jobs on the caller.
    bool IsSynchronous() const { return m_Synchronous.load(std::memory_order_relaxed); }
    void SetWorkerPriority(int priority);
    // Only the worker running on the given thread.
    void SetWorkerPriority(int priority, pthread_t worker);

    JobFence ScheduleJob(JobFunc* function, void* userData, JobFence dependency, int priority);
    JobFence ScheduleParallelJob(JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion, JobFence dependency, int priority);
    JobFence ScheduleJobAfterAll(JobFunc* completion, void* userData, const JobFence* fences, uint32_t count, MemLabelId label);

    // False, with an error logged, for more jobs than one group can index
    // (2^29); callers then schedule nothing and answer the dependency as the fence.
    static bool JobCountFitsGroup(uint32_t jobCount);
    // Tests only: groups of more than `limit` jobs are refused, so that a refusal takes
    // thousands of fences rather than half a billion; 0 restores 2^29.
    static void LimitJobsPerGroupForTesting(uint32_t limit);
    // Two-step scheduling for job batches: create, then hand over one group or
    // a chain of groups linked through their queue nodes.
    JobGroup* CreateJobGroup(uint32_t jobCount, JobFence dependency);
    void FillJob(JobGroup* group, JobFunc* function, void* userData);
    void FillParallelJob(JobGroup* group, JobForEachFunc* function, void* userData, JobFunc* completion);
    void FillMultipleJobs(JobGroup* group, const JobFunctionAndData* jobs);
    JobFence ScheduleGroup(JobGroup* group, int priority, bool synchronous);
    // Marks a created group as held and counted, ready to join a batch chain.
    JobFence PrepareGroupForBatch(JobGroup* group, JobGroup* previousInChain);
    void ScheduleGroups(JobGroup* first, JobGroup* last);

    void WaitForJobGroup(JobGroup* group, uint32_t fenceVersion, JobWaitMode mode);
    void WaitForFence(JobFence fence, JobWaitMode mode) { WaitForJobGroup(fence.group, fence.version, mode); }
    static bool IsJobGroupDone(const JobGroup* group, uint32_t fenceVersion);
    static bool IsFenceDone(JobFence fence) { return IsJobGroupDone(fence.group, fence.version); }

    bool ExecuteOneJob();
    void CompleteAllJobs();
    bool CompleteManualJobFenceGroup(JobFence fence);

    static bool IsJobWorkerThread();

private:
    struct Worker;
    static void* WorkerEntry(void* worker);
    void WorkerLoop();

    JobGroup* AllocateGroup();
    void RecycleGroup(JobGroup* group);
    void ReleaseHold(JobGroup* group);
    int KickGroup(JobGroup* group, JobNode* chain, uint64_t version, bool releaseHold, bool runFirst, bool synchronous);
    void AttachToDependency(JobGroup* group, uint32_t fenceVersion, JobNode* first, JobNode* last, uint32_t count, bool synchronous);
    bool AppendWaiters(JobGroup* group, uint64_t runningVersion, JobNode* first, JobNode* last);
    void ReleaseChain(JobNode* first, JobNode* last, uint32_t count, bool synchronous);
    void ExecuteJob(JobNode* node, uint64_t doneVersion, bool synchronous);
    void CountFinishedJob();
    void ScheduleWaiters(JobNode* waiters, bool synchronous);
    bool RunGroupFromQueue();
    bool AddWaiter(JobGroup* group, uint32_t fenceVersion, Semaphore* semaphore);
    void WakeWorkers(uint32_t jobCount);

    LockFreeStack* m_JobStack;
    LockFreeQueue* m_GroupQueue;
    Worker* m_Workers;
    uint32_t m_WorkerCount;
    CappedSemaphore* m_WorkerSemaphore;
    CappedSemaphore* m_ParkingSemaphore;
    bool m_UseThreadIndices;
    // Read from the boot config by the thread that makes the queue: the
    // config has no lock, so the workers never read it themselves.
    uint32_t m_LoopsBeforeIdle;
    bool m_ShutDown = false;
    // Read on every turn of every worker, written rarely.
    std::atomic<int32_t> m_QuitMode{kRunning};
    std::atomic<bool> m_Synchronous{false};
    // Changed by every scheduled and every run job: on lines of their own.
    alignas(64) std::atomic<uint32_t> m_PendingJobCount{0};
    // Bits 0-15: workers in their loop; bits 16 and up: workers that should be active.
    alignas(64) std::atomic<uint64_t> m_WorkerState{0};
    // Threads of other queues handing this one the jobs their fences released;
    // the destructor waits for them.
    alignas(64) std::atomic<uint32_t> m_ReleasesFromOtherQueues{0};
};

// The recycled groups and job arrays are shared by every queue of the process.
void CreateJobQueueGlobals();
void DestroyJobQueueGlobals();
