#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/threads/Mutex.h"

class JobQueue;

// The queue for long-running work ("Background Job.Worker N", lowest
// priority), with callbacks handed back to the main thread.
void CreateBackgroundJobQueue();
JobQueue* GetBackgroundJobQueue();
// Lets the queued work finish, then frees the queue and every callback node.
void DestroyBackgroundJobQueue();

// Without a background queue the job runs on the caller after its dependency.
JobFence ScheduleBackgroundJob(JobFunc* function, void* userData, JobFence dependency = JobFence(), int priority = kJobPriorityNormal);

// A background job whose worker priority can be raised while it runs.
struct PrioritizedBackgroundJob
{
    JobFunc* function = nullptr;
    void* userData = nullptr;
    Mutex mutex;
    int32_t requestedPriority = 0; // 0: none
    bool running = false;
    pthread_t thread = 0;
    // The jobs it runs in and that run in it on its thread, kept by the queue.
    PrioritizedBackgroundJob* outer = nullptr;
    PrioritizedBackgroundJob* inner = nullptr;
};
JobFence ScheduleBackgroundJobWithPriority(PrioritizedBackgroundJob& job, JobFence dependency = JobFence(), int priority = kJobPriorityNormal);
void SetBackgroundJobPriority(PrioritizedBackgroundJob& job, int32_t priority);

// Any thread may queue a callback; the main thread runs them in order. False,
// and the callback never runs, while there is no background queue (before the
// engine starts it or after it stops). A pass runs every callback queued before
// it, also past one that throws, and then throws the first throw on.
bool QueueMainThreadCallback(JobFunc* function, void* userData);
void ProcessMainThreadCallbacks();
