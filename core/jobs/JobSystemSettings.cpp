#include "core/jobs/JobSystemSettings.h"

#include <unistd.h>

// The boot configuration keys are read through these few functions until the
// typed configuration store is part of the engine; each returns its key's
// built-in default meanwhile.

int32_t ReadJobWorkerCountSetting()
{
    return -1;
}

uint64_t ReadJobWorkerTempAllocatorSize()
{
    return 262144;
}

uint64_t ReadBackgroundWorkerTempAllocatorSize()
{
    return 32768;
}

uint32_t ReadMaxLoopsBeforeIdleSetting()
{
    return 10;
}

int32_t GetJobSystemProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int32_t>(count) : 1;
}
