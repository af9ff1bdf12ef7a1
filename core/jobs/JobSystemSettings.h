#pragma once

#include <cstdint>

// What the job system reads from the start-up configuration and the device.
int32_t ReadJobWorkerCountSetting();             // "job-worker-count", -1 by default
uint64_t ReadJobWorkerTempAllocatorSize();        // "memorysetup-temp-allocator-size-job-worker"
uint64_t ReadBackgroundWorkerTempAllocatorSize(); // "memorysetup-temp-allocator-size-background-worker"
int32_t GetJobSystemProcessorCount();
