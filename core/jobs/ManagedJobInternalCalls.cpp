/*
 * Adapts the managed runtime's calls to the job functions: raw pointers and signed integers come
 * in, fences go out through pointers, and errors are raised as managed exceptions. The reflection
 * data pointer returned at creation comes back inside the schedule parameters of later calls. The
 * table at the end pairs each managed method name with its function.
 */
#include <cstdint>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/ManagedJobExecution.h"
#include "core/jobs/ManagedJobs.h"
#include "core/jobs/WorkStealingRanges.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace
{
    // An analysis error reaches managed code as the exception it raises.
    void RaiseIfFailed(System::Object* exception)
    {
        if (exception != nullptr)
            brelt_raise_exception(exception);
    }

    // A null type stays null; CreateJobReflectionData then refuses a null job type with a log
    // message instead of an exception here.
    rt::Class* ClassOf(System::Type* type)
    {
        return type != nullptr ? type->RuntimeClass() : nullptr;
    }

    // A null result is not raised at this point. It surfaces when the job is scheduled, where
    // MakeReady turns it into an InvalidOperationException.
    void* CreateReflectionData(System::Type* wrapperType, System::Type* jobType, System::Object* execute0, System::Object* execute1,
                               System::Object* execute2)
    {
        System::Object* const delegates[3] = { execute0, execute1, execute2 };
        return CreateJobReflectionData(ClassOf(wrapperType), ClassOf(jobType), delegates);
    }

    void Schedule(const JobScheduleParameters* parameters, JobFence* handle)
    {
        RaiseIfFailed(ScheduleManagedJob(*parameters, *handle));
    }

    void ScheduleParallelFor(const JobScheduleParameters* parameters, int32_t length, int32_t innerBatchCount, JobFence* handle)
    {
        // A negative length counts as 0. Without this, -1 would turn into 4294967295 iterations in
        // the cast.
        RaiseIfFailed(ScheduleManagedParallelFor(*parameters, static_cast<uint32_t>(length < 0 ? 0 : length),
                                                 static_cast<uint32_t>(innerBatchCount), *handle));
    }

    void ScheduleParallelForDeferArraySize(const JobScheduleParameters* parameters, int32_t innerBatchCount, const DeferredListData* list,
                                           void* /*listSafety*/, JobFence* handle)
    {
        RaiseIfFailed(ScheduleManagedParallelForDeferArraySize(*parameters, static_cast<uint32_t>(innerBatchCount), list, *handle));
    }

    bool GetRange(WorkStealingRanges* ranges, int32_t jobIndex, int32_t* begin, int32_t* end)
    {
        // Starting from zero gives the caller defined bounds even if the call finds no range and
        // leaves them alone.
        uint32_t first = 0;
        uint32_t last = 0;
        const bool found = GetWorkStealingRange(*ranges, static_cast<uint32_t>(jobIndex), first, last);
        *begin = static_cast<int32_t>(first);
        *end = static_cast<int32_t>(last);
        return found;
    }

    bool IsExecutingJob() { return IsExecutingManagedJob(); }
    // Reports the queue's thread count, not the active worker count that
    // ScheduleManagedParallelFor divides its work by.
    int32_t JobWorkerMaximumCount() { return static_cast<int32_t>(GetJobQueueThreadCount()); }
    void ScheduleBatchedJobs() { JobBatchKick(GetThreadJobBatch()); }
    // The handle is cleared by the wait, so managed code sees it as done afterwards.
    void Complete(JobFence* handle) { ScheduleBatchedJobsAndComplete(*handle); }
    // The handles are const and keep their values, unlike in Complete. A negative count waits for
    // nothing.
    void CompleteAll(const JobFence* handles, int32_t count) { ScheduleBatchedJobsAndCompleteAll(handles, count < 0 ? 0 : count); }

    void Combine2(const JobFence* first, const JobFence* second, JobFence* combined)
    {
        // The fences are copied into one contiguous array, as CombineDependencies expects. The
        // copies also allow combined to be the same object as one of the inputs.
        const JobFence fences[2] = { *first, *second };
        *combined = CombineDependencies(fences, 2);
    }

    void Combine3(const JobFence* first, const JobFence* second, const JobFence* third, JobFence* combined)
    {
        const JobFence fences[3] = { *first, *second, *third };
        *combined = CombineDependencies(fences, 3);
    }

// The method name is joined to the class prefix as adjacent string literals, so it must be a
// literal itself. The cast drops the function's signature, so no compiler check ties it to the
// managed declaration.
#define JOBS_UTILITY_CALL(method, function) \
    ScriptingInternalCall("Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::" method, reinterpret_cast<const void*>(function))
#define JOB_HANDLE_CALL(method, function) \
    ScriptingInternalCall("Zeroza.Jobs.JobHandle::" method, reinterpret_cast<const void*>(function))
    // Changing a parameter list here means changing the managed side with it, and the names must
    // match the managed ones exactly.
    const ScriptingInternalCall kCalls[] = {
        JOBS_UTILITY_CALL("CreateJobReflectionData", &CreateReflectionData),
        JOBS_UTILITY_CALL("Schedule_Injected", &Schedule),
        JOBS_UTILITY_CALL("ScheduleParallelFor_Injected", &ScheduleParallelFor),
        JOBS_UTILITY_CALL("ScheduleParallelForDeferArraySize_Injected", &ScheduleParallelForDeferArraySize),
        JOBS_UTILITY_CALL("GetWorkStealingRange", &GetRange),
        JOBS_UTILITY_CALL("get_IsExecutingJob", &IsExecutingJob),
        JOBS_UTILITY_CALL("set_JobCompilerEnabled", &SetJobCompilerEnabled),
        JOBS_UTILITY_CALL("get_JobWorkerMaximumCount", &JobWorkerMaximumCount),
        JOB_HANDLE_CALL("ScheduleBatchedJobs", &ScheduleBatchedJobs),
        JOB_HANDLE_CALL("ScheduleBatchedJobsAndComplete", &Complete),
        JOB_HANDLE_CALL("ScheduleBatchedJobsAndCompleteAll", &CompleteAll),
        JOB_HANDLE_CALL("CombineDependenciesInternal2_Injected", &Combine2),
        JOB_HANDLE_CALL("CombineDependenciesInternal3_Injected", &Combine3),
    };
#undef JOB_HANDLE_CALL
#undef JOBS_UTILITY_CALL
}
