#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/memory/MemLabelId.h"

class JobQueue;
struct JobBatch;

// The engine's main job queue ("Job.Worker N" threads) and the procedural
// interface the rest of the engine schedules through.
namespace JobSystem
{
void Initialize();
void CreateJobQueue(const char* name1, const char* name2, int32_t workerCount, bool useThreadIndices);
void CleanupBeforeShutdown();
void Shutdown();

// The worker count "job-worker-count" asks for, checked against the processor
// count: out-of-range values are reported, clamped or dropped to the default (-1).
int32_t ResolveJobWorkerCount(int32_t configured, int32_t processorCount);
} // namespace JobSystem

bool IsJobSystemCreated();
JobQueue& GetJobQueue();
uint32_t GetJobWorkerCount();
uint32_t GetJobQueueThreadCount();

// Scheduling into a caller-owned fence: a fence still stored there is waited
// for first (helping) and cleared.
void ScheduleJob(JobFence& fence, JobFunc* function, void* userData, int priority = kJobPriorityNormal);
void ScheduleJobAfter(JobFence& fence, JobFunc* function, void* userData, JobFence dependency, int priority = kJobPriorityNormal);
void ScheduleParallelJob(JobFence& fence, JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion,
                         int priority = kJobPriorityNormal);
void ScheduleParallelJobAfter(JobFence& fence, JobForEachFunc* function, void* userData, uint32_t count, JobFunc* completion,
                              JobFence dependency, int priority = kJobPriorityNormal);
// One group whose job i runs pair i; nothing happens for count 0.
void ScheduleMultipleJobs(JobFence& fence, const JobFunctionAndData* jobs, uint32_t count, JobFence dependency,
                          int priority = kJobPriorityNormal);
JobFence ScheduleJobForFence(JobFunc* function, void* userData, int priority = kJobPriorityNormal);

void WaitForFence(JobFence& fence, JobWaitMode mode = kWaitHelp);
void WaitForFenceKeep(const JobFence& fence);
void WaitForFences(const JobFence* fences, uint32_t count);
void WaitForFencesNoHelp(const JobFence* fences, uint32_t count);
bool IsFenceDone(const JobFence& fence);
// A fence that is done once all `count` fences are; with a function, the
// function runs then. Identical fences need no extra group.
void ScheduleJobAfterAll(JobFence& output, JobBatch& batch, JobFunc* function, void* userData, const JobFence* fences, uint32_t count,
                         MemLabelId label);
bool CompleteManualJobFence(JobFence& fence);
bool RunOneJobIfAvailable();
