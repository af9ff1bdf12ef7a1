#pragma once
#include <cstdint>

#include "core/jobs/JobFence.h"

namespace System
{
class Object;
}
namespace rt
{
struct Class;
}
struct DeferredListData;
struct JobAttributeClasses;
struct JobReflectionData;

// Managed job structs scheduled on the job queue: each struct type is analysed
// once into a reflection record; every schedule copies the struct and runs it
// through its compiled entry point or through the managed runtime.

// Start-up, by the bindings: the managed attribute classes the analysis looks
// for, and the domain-unload callbacks.
void InitializeManagedJobs(const JobAttributeClasses& attributes);

// Null, with a logged reason, while the managed domain unloads or without a job type.
JobReflectionData* CreateJobReflectionData(rt::Class* wrapperType, rt::Class* jobType, System::Object* const delegates[3]);

struct JobScheduleParameters
{
    JobFence dependency;
    // 0 runs the job now, on the calling thread; anything else schedules it.
    int32_t scheduleMode;
    JobReflectionData* reflectionData;
    void* jobStruct;
};

// Each returns the analysis error as an exception object, or null once the
// job is scheduled (or has run) with `handle` as its fence.
System::Object* ScheduleManagedJob(const JobScheduleParameters& parameters, JobFence& handle);
System::Object* ScheduleManagedParallelFor(const JobScheduleParameters& parameters, uint32_t length, uint32_t innerBatchCount,
                                           JobFence& handle);

// A parallel-for over a list whose length is known only once `dependency` is
// done: the length is read when the job starts; worker count + 1 indices run,
// none of them doing anything for an empty list.
System::Object* ScheduleManagedParallelForDeferArraySize(const JobScheduleParameters& parameters, uint32_t innerBatchCount,
                                                         const DeferredListData* list, JobFence& handle);

// Schedules `run(userData, index)` once for each group of `target`, then
// `completion(userData)`, all after `dependency`; returns the final fence.
using ManagedJobGroupScheduler = JobFence (*)(void* target, JobForEachFunc* run, JobFunc* completion, void* userData,
                                              JobFence dependency);
// A job run once per group of `target` (the roots of a transform access
// array), with `target` as the job's additional data and the group as index.
System::Object* ScheduleManagedJobPerGroup(const JobScheduleParameters& parameters, void* target, ManagedJobGroupScheduler schedule,
                                           JobFence& handle);

struct AudioGraphJobItem
{
    JobReflectionData* reflectionData;
    void* jobStruct;
};
// Runs entry `entry` (0 to 2) of the first item's job now, on the calling
// thread, with 1 to 3 item structs prepared as for a scheduled job; the entry
// gets the item structs, then data, extra, null ranges and index -1.
void ExecuteJobForAudioGraph(const AudioGraphJobItem* items, uint32_t count, uint32_t entry, void* data, void* extra);

void SetJobCompilerEnabled(bool enabled);

// Job handles: kick the calling thread's batch, then wait for one or all.
void ScheduleBatchedJobsAndComplete(JobFence& handle);
void ScheduleBatchedJobsAndCompleteAll(const JobFence* handles, uint32_t count);
// A handle that is done once every one of `count` handles is.
JobFence CombineDependencies(const JobFence* handles, uint32_t count);

// Finishes all jobs and frees every reflection record.
void CleanupAllJobReflectionData();
