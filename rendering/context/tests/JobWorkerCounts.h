#pragma once

#include <cstdint>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"

// Runs `run` once with the engine's job system started with each worker count,
// shutting it down after each, so that results can be compared across counts.
template<class Run>
void ForEachJobWorkerCount(std::initializer_list<int32_t> counts, Run run)
{
    for (int32_t workers : counts)
    {
        JobSystem::CreateJobQueue("Job", "Worker", workers, true);
        CreateBackgroundJobQueue();
        run(workers);
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
}
