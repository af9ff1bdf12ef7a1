/*
 * Turns one call over a transform access array into a fan of jobs, one per root group, followed by
 * a single closing job. Script calls enter through the registered internal call, pass through the
 * managed job scheduler and come back via a callback to the same native function that C++ callers
 * use. The jobs share one heap block, which the closing job frees, so its lifetime is tied to the
 * final fence.
 */
#include "objects/transforms/TransformParallelFor.h"

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/ManagedJobs.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "core/strings/DynamicArray.h"
#include "objects/transforms/TransformAccessArray.h"
#include "sdk/runtime/Embedding.h"

namespace
{
    struct TransformParallelForJob;

    // A job function receives a single pointer, so each entry carries the way back to the shared
    // part along with its group number.
    struct RootJob
    {
        TransformParallelForJob* job;
        uint32_t root;
    };

    // One block per schedule: the shared part, then one entry per root group.
    struct TransformParallelForJob
    {
        JobForEachFunc* function;
        JobFunc* completion;
        void* userData;
        // Really `rootCount` entries long: the allocation extends past the declared one.
        RootJob roots[1];
    };

    void RunRoot(void* data)
    {
        const RootJob& root = *static_cast<RootJob*>(data);
        root.job->function(root.job->userData, root.root);
    }

    void Complete(void* data)
    {
        TransformParallelForJob* job = static_cast<TransformParallelForJob*>(data);
        if (job->completion != nullptr)
            job->completion(job->userData);
        // Nothing reads the block any more: this job waits for every root job's fence, and the
        // user's completion has returned.
        VISTREL_FREE(MemLabelIdentifier::TempJobAlloc, job);
    }

    JobFence ScheduleOverRoots(void* array, JobForEachFunc* function, JobFunc* completion, void* userData, JobFence dependency)
    {
        return ScheduleTransformParallelFor(*static_cast<TransformAccessArray*>(array), function, completion, userData, dependency);
    }

    // Managed transform jobs: once per root group of the access array.
    void ScheduleParallelForTransform(const JobScheduleParameters* parameters, void* transformAccessArray, JobFence* handle)
    {
        // The pointer comes from script code: a default array holds none.
        if (transformAccessArray == nullptr)
        {
            handle->Clear();
            brelt_raise_exception(brelt_get_exception_argument_null("transformAccessArray"));
        }
        if (System::Object* exception = ScheduleManagedJobPerGroup(*parameters, transformAccessArray, &ScheduleOverRoots, *handle))
            brelt_raise_exception(exception);
        // Mode 0 is a script's Run: the caller reads the results on return.
        if (parameters->scheduleMode == 0)
        {
            WaitForFence(*handle);
            handle->Clear();
        }
    }

    const ScriptingInternalCall s_ScheduleParallelForTransform("Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::ScheduleParallelForTransform_Injected",
                                                               reinterpret_cast<const void*>(&ScheduleParallelForTransform));
}

JobFence ScheduleTransformParallelFor(TransformAccessArray& array, JobForEachFunc* function, JobFunc* completion, void* userData,
                                      JobFence dependency)
{
    JobBatch& batch = GetThreadJobBatch();
    const uint32_t rootCount = array.GetRootCount();
    // Without groups and without a completion nothing is scheduled, and the caller gets its own
    // dependency back.
    JobFence final = dependency;
    if (rootCount == 0)
    {
        if (completion != nullptr)
            JobBatchScheduleJob(batch, final, completion, userData, dependency);
        array.SetFence(final);
        JobBatchKick(batch);
        return final;
    }

    // One entry is already inside the struct, so 3 groups add room for 2. The early return above
    // keeps `rootCount - 1` from wrapping at zero.
    const size_t size = sizeof(TransformParallelForJob) + sizeof(RootJob) * (rootCount - 1);
    TransformParallelForJob* job = static_cast<TransformParallelForJob*>(VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::TempJobAlloc, size, 16));
    job->function = function;
    job->completion = completion;
    job->userData = userData;
    dynamic_array<JobFence> rootFences(MemLabelIdentifier::TempAlloc);
    rootFences.resize_initialized(rootCount, JobFence());
    dynamic_array<JobFence> dependencies(MemLabelIdentifier::TempAlloc);
    for (uint32_t root = 0; root < rootCount; ++root)
    {
        // The job gets a pointer into the block, so the entry must be filled before it is
        // scheduled.
        job->roots[root] = RootJob{ job, root };
        dependencies.clear();
        dependencies.push_back(dependency);
        array.CollectRootFences(root, dependencies);
        ScheduleJobAfterAll(rootFences[root], batch, &RunRoot, &job->roots[root], dependencies.data(),
                            static_cast<uint32_t>(dependencies.size()), MemLabelIdentifier::TempJobAlloc);
    }
    // Scheduled even when `completion` is null, because it also frees the block.
    ScheduleJobAfterAll(final, batch, &Complete, job, rootFences.data(), rootCount, MemLabelIdentifier::TempJobAlloc);
    // Stored only after the loop, so the fences collected for each group there come from earlier
    // work, not from this schedule.
    for (uint32_t root = 0; root < rootCount; ++root)
        array.SetRootFence(root, rootFences[root]);
    array.SetFence(final);
    JobBatchKick(batch);
    return final;
}
