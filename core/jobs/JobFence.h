#pragma once

#include <cstdint>

struct JobGroup;

// A handle on scheduled work: {group, version}. The empty fence is always done;
// a fence stays valid, and answers "done", after its group has been reused.
struct JobFence
{
    JobGroup* group = nullptr;
    uint32_t version = 0;

    bool IsEmpty() const { return group == nullptr; }
    void Clear() { *this = JobFence(); }
    bool operator==(const JobFence&) const = default;
};

typedef void JobFunc(void* userData);
typedef void JobForEachFunc(void* userData, uint32_t index);

struct JobFunctionAndData
{
    JobFunc* function;
    void* userData;
};

// Priority 1 puts a group's jobs straight onto the job stack.
enum JobPriority : int
{
    kJobPriorityNormal = 0,
    kJobPriorityHigh = 1,
};

// How a thread waits for a fence.
enum JobWaitMode : int
{
    kWaitHelp = 0,        // run queued jobs meanwhile
    kWaitWakeWorkers = 1, // wake workers for all pending jobs and block
    kWaitNoHelp = 2,      // block without running jobs
};
