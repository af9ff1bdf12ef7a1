#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"

// Collects small groups so that they reach the workers together. Pending
// groups are chained through their queue nodes and already count as pending
// work held by the queue. A stack batch kicks what it holds when it goes out of scope.
struct JobBatch
{
    // -1: never kicks by itself; -2: kicks at the main queue's active worker count.
    static constexpr int32_t kNoAutomaticKick = -1;
    static constexpr int32_t kKickAtWorkerCount = -2;

    explicit JobBatch(int32_t threshold = kNoAutomaticKick);
    ~JobBatch();
    JobBatch(const JobBatch&) = delete;
    JobBatch& operator=(const JobBatch&) = delete;

    JobGroup* firstGroup;
    JobGroup* lastGroup;
    int32_t kickThreshold;
    int32_t pendingJobs;
};

void JobBatchConstruct(JobBatch& batch, int32_t threshold);
void JobBatchDestruct(JobBatch& batch);
void JobBatchScheduleJob(JobBatch& batch, JobFence& output, JobFunc* function, void* userData, JobFence dependency);
void JobBatchScheduleParallelJob(JobBatch& batch, JobFence& output, JobForEachFunc* function, void* userData, uint32_t count,
                                 JobFunc* completion, JobFence dependency);
void JobBatchKick(JobBatch& batch);

// One batch per thread, created on first use; the kick and destroy passes run at clean-up.
JobBatch& GetThreadJobBatch();
void KickAllThreadJobBatches();
void DestroyAllThreadJobBatches();
