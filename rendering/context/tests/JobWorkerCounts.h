#pragma once

#include <cstdint>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/JobSystem.h"

inline void StartJobSystemWithWorkers(int32_t workers)
{
    JobSystem::CreateJobQueue("Job", "Worker", workers, true);
    CreateBackgroundJobQueue();
}

inline void StopJobSystem()
{
    JobSystem::CleanupBeforeShutdown();
    JobSystem::Shutdown();
}

// Runs `run` once with the engine's job system started with each worker count,
// shutting it down after each, so that results can be compared across counts.
// A job system running before is stopped meanwhile and started again after.
template<class Run>
void ForEachJobWorkerCount(std::initializer_list<int32_t> counts, Run run)
{
    const bool running = IsJobSystemCreated();
    const int32_t previousWorkers = running ? static_cast<int32_t>(GetJobWorkerCount()) : 0;
    if (running)
        StopJobSystem();
    for (int32_t workers : counts)
    {
        StartJobSystemWithWorkers(workers);
        run(workers);
        StopJobSystem();
    }
    if (running)
        StartJobSystemWithWorkers(previousWorkers);
}
