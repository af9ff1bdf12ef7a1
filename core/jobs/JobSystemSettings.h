#pragma once

#include <cstdint>

// What the job system reads from the start-up configuration and the device.
int32_t ReadJobWorkerCountSetting();             // "job-worker-count", -1 by default
uint64_t ReadJobWorkerTempAllocatorSize();        // "memorysetup-temp-allocator-size-job-worker"
uint64_t ReadBackgroundWorkerTempAllocatorSize(); // "memorysetup-temp-allocator-size-background-worker"
uint32_t ReadMaxLoopsBeforeIdleSetting();         // "max-num-loops-no-job-before-going-idle", 10 by default
int32_t GetJobSystemProcessorCount();
