/*
 * Declares the job system's start-up parameters with their defaults and hands each out through a
 * plain function, so callers need not know the configuration type.
 */
#include "core/jobs/JobSystemSettings.h"

#include <unistd.h>

#include "core/config/BootConfig.h"

namespace
{
// The default of -1 passes through ResolveJobWorkerCount and is turned into a count from the
// processor number in CreateJobQueue.
BootConfigParameter<int32_t> s_JobWorkerCount("job-worker-count", -1);
BootConfigParameter<uint32_t> s_MaxLoopsBeforeIdle("max-num-loops-no-job-before-going-idle", 10);
BootConfigParameter<uint64_t> s_JobWorkerTempAllocatorSize("memorysetup-temp-allocator-size-job-worker", 262144);
BootConfigParameter<uint64_t> s_BackgroundWorkerTempAllocatorSize("memorysetup-temp-allocator-size-background-worker", 32768);
} // namespace

int32_t ReadJobWorkerCountSetting()
{
    return s_JobWorkerCount();
}

uint32_t ReadMaxLoopsBeforeIdleSetting()
{
    return s_MaxLoopsBeforeIdle();
}

uint64_t ReadJobWorkerTempAllocatorSize()
{
    return s_JobWorkerTempAllocatorSize();
}

uint64_t ReadBackgroundWorkerTempAllocatorSize()
{
    return s_BackgroundWorkerTempAllocatorSize();
}

int32_t GetJobSystemProcessorCount()
{
    // Counts the processors online at this moment, so two calls may differ. sysconf returns -1 on
    // failure, which becomes 1 to keep processorCount - 1 from going negative.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 1;
}
