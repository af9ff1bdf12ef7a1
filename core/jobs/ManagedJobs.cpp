/*
 * Runs jobs written in managed code on the job queue. CreateJobReflectionData makes a record per
 * job type and starts its layout analysis. Each schedule call waits for that analysis, requests
 * compiled entries once, copies the job struct into a JobData block and queues native functions
 * that call the entry through that block. The completion function frees the block, so it has to
 * run exactly once and last. Records live until CleanupAllJobReflectionData, which first finishes
 * the jobs using them.
 */
#include "core/jobs/ManagedJobs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/jobs/FulmenCompilerService.h"
#include "core/jobs/JobBatch.h"
#include "core/jobs/JobQueue.h"
#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/ManagedJobExecution.h"
#include "core/jobs/WorkStealingRanges.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/utilities/GlobalCallbacks.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Metadata.h"

// The fields other than the atomics, the fence and the layout are filled in before the record is
// published and not changed afterwards, so jobs read them without a lock.
struct JobReflectionData
{
    // Handles rather than raw delegate pointers: the delegate is looked up again at each call. 0
    // marks an entry that was not given.
    uint32_t delegateHandles[3];
    rt::Method* invokeMethods[3];
    // The pointer arguments each entry takes before its index; 0 when absent.
    uint32_t pointerCounts[3];
    // Null until the compiler delivers entry i, and for good if it fails; calls then go through
    // the managed runtime.
    std::atomic<void*> compiledEntries[3];
    // 0 while nothing was requested; otherwise entry i has the compile id base + i.
    std::atomic<uint64_t> compiledIdBase;
    // The mode of the thread that created the record, set again around compiled calls because they
    // may run on another thread.
    uint32_t executionMode;
    rt::Class* wrapperType;
    rt::Class* jobType;
    size_t structSize;
    JobFence analysisFence;
    // Set once the layout is written: later schedules need not look at the
    // fence, whose group is long reused by then.
    std::atomic<bool> analysed{ false };
    PackedJobStructLayout layout;
};

namespace
{
    constexpr int32_t kCompileSucceeded = 32;
    // Includes up to 63 bytes of alignment slack, so the largest struct copied on the stack has
    // 1936 bytes.
    constexpr size_t kStackCopyLimit = 1999;
    constexpr size_t kStructAlignment = 64;

    // A job entry takes one to three job structs, then data, extra data and ranges, then an index.
    constexpr uint32_t kMinEntryPointers = 4;
    // Three structs, data, extra data and ranges make 6; with one struct it is 4.
    constexpr uint32_t kMaxEntryPointers = 6;

    // The header of a job data block; the struct copy and the range tables follow.
    struct JobData
    {
        JobReflectionData* reflectionData;
        // The second pointer argument of the entry: null except for a job run per group, where it
        // is the target.
        void* additionalData;
        // Allocated by PrepareDeferredRanges and freed by CompleteDeferred; the other kinds of job
        // leave it null.
        void* extraBlock;
        // Points into this same block, so it is not freed by itself and becomes invalid with the
        // block.
        uint8_t* jobStruct;
        MemLabelId label;
        WorkStealingRanges ranges;
        // A deferred-length parallel-for: the list whose length is read when
        // the preparation job runs; the range tables then live in the extra block.
        const DeferredListData* deferredList;
    };

    JobAttributeClasses g_Attributes{};
    std::vector<JobReflectionData*> g_Records;
    ReadWriteSpinLock g_RecordsLock;
    std::atomic<uint64_t> g_CompiledIdCounter{ 0 };
    std::atomic<bool> g_DomainUnloading{ false };
    std::atomic<bool> g_CompilerEnabled{ false };

    // The flag is raised before the cleanup, so that CreateJobReflectionData refuses new records
    // from then on and no new compile requests begin.
    void BeginDomainUnload()
    {
        g_DomainUnloading.store(true);
        CleanupAllJobReflectionData();
    }

    void EndDomainUnload() { g_DomainUnloading.store(false); }

    void AnalyseJob(void* userData)
    {
        auto* record = static_cast<JobReflectionData*>(userData);
        record->layout = PackedJobStructLayout(AnalyseJobStruct(record->jobType, g_Attributes));
        // The release store pairs with the acquire load in WaitForAnalysis: a thread that reads
        // true also sees the finished layout.
        record->analysed.store(true, std::memory_order_release);
    }

    // Other threads may be making the same record ready: the fence is only read.
    void WaitForAnalysis(const JobReflectionData& record)
    {
        if (!record.analysed.load(std::memory_order_acquire))
            WaitForFenceKeep(record.analysisFence);
    }

    // Returns null if the delegate's class lists no such method; EntryPointerCount then yields 0
    // and the record is refused.
    rt::Method* FindInvokeMethod(System::Object* delegate)
    {
        void* iterator = nullptr;
        while (rt::Method* method = brelt_class_get_methods(brelt_object_get_class(delegate), &iterator))
        {
            if (std::strcmp(brelt_method_get_name(method), "Invoke") == 0)
                return method;
        }
        return nullptr;
    }

    // The pointer count an entry's Invoke takes before its int32 index, or 0
    // when it takes anything else: its invoker would read the arguments the
    // entry points pass as other types or read past them.
    uint32_t EntryPointerCount(rt::Method* invoke)
    {
        if (invoke == nullptr)
            return 0;
        const uint32_t count = brelt_method_get_param_count(invoke);
        // The parameter count includes the index, so 5 to 7 parameters pass.
        if (count < kMinEntryPointers + 1 || count > kMaxEntryPointers + 1)
            return 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            rt::Type* type = brelt_method_get_param(invoke, i);
            const int32_t element = brelt_type_get_type(type);
            const bool pointer = element == rt::kElemI || element == rt::kElemU || element == rt::kElemPtr;
            // Every parameter but the last must be a native-sized integer or pointer, the last an
            // int32, and none by reference. Four pointers and an int32 return 4.
            if (brelt_type_is_byref(type) || (i + 1 < count ? !pointer : element != rt::kElemI4))
                return 0;
        }
        return count - 1;
    }

    // Called back by the compiler with the id it was given. A record with base 6 owns ids 6, 7 and
    // 8, so id 8 fills entry 2. Working with ids means a result that arrives after its record was
    // removed matches nothing, where a stored record pointer would dangle.
    void StoreCompiledEntry(uint64_t id, int32_t code, void* entryPoint)
    {
        if (code != kCompileSucceeded)
            return;
        // Cleanup takes the write lock to empty the list, so a record found here cannot be deleted
        // until the read lock is released.
        g_RecordsLock.ReadLock();
        for (JobReflectionData* record : g_Records)
        {
            const uint64_t base = record->compiledIdBase.load();
            if (base != 0 && id >= base && id < base + 3)
                record->compiledEntries[id - base].store(entryPoint, std::memory_order_release);
        }
        g_RecordsLock.ReadUnlock();
    }

    void LogCompileProblem(uint64_t, int32_t type, const char* message, const char* file, int32_t line)
    {
        FulmenLog(nullptr, type, message, file, line);
    }

    // Asks at most once per record, however many threads schedule it at the same time.
    void RequestCompiledEntries(JobReflectionData& record)
    {
        if (g_DomainUnloading.load() || record.compiledIdBase.load() != 0)
            return;
        uint64_t base = 0;
        // The first base is 3, the next 6. The loop passes over 0, which already means that
        // nothing was requested.
        while (base == 0)
            base = g_CompiledIdCounter.fetch_add(3) + 3;
        uint64_t expected = 0;
        // Of several threads only one installs its base; the others drop their three ids unused.
        // The base must be in place before compiling starts, since StoreCompiledEntry finds the
        // record through it.
        if (!record.compiledIdBase.compare_exchange_strong(expected, base))
            return;
        for (uint64_t i = 0; i < 3; ++i)
        {
            if (record.delegateHandles[i] != 0)
                FulmenCompileAsync(brelt_gchandle_get_target(record.delegateHandles[i]), base + i, &StoreCompiledEntry, &LogCompileProblem);
        }
    }

    // Waits for the analysis and asks for compiled entries; the analysis error, if any, as an exception.
    // A record that could not be made (the domain was unloading) is null: an error, never read.
    System::Object* MakeReady(JobReflectionData* reflectionData)
    {
        if (reflectionData == nullptr)
            return brelt_exception_from_name_msg(brelt_get_corlib(), "System", "InvalidOperationException",
                                                 "The job has no reflection data");
        JobReflectionData& record = *reflectionData;
        WaitForAnalysis(record);
        // Requested even when the layout has an error; the error test comes afterwards and stops
        // only the scheduling.
        RequestCompiledEntries(record);
        if (record.layout.error()[0] == '\0')
            return nullptr;
        return brelt_exception_from_name_msg(brelt_get_corlib(), "System", "InvalidOperationException", record.layout.error());
    }

    // Lays out header, struct copy and range tables in one allocation, each part starting at a
    // multiple of 64. A struct of 100 bytes takes up 128, so the tables begin 128 bytes after it.
    // One free releases everything.
    JobData* AllocateJobData(JobReflectionData& record, const void* jobStruct, size_t rangeTableSize)
    {
        const size_t structSize = record.structSize;
        const size_t structOffset = (sizeof(JobData) + kStructAlignment - 1) / kStructAlignment * kStructAlignment;
        const size_t tablesOffset = structOffset + (structSize + kStructAlignment - 1) / kStructAlignment * kStructAlignment;
        const MemLabelId label = MemLabelIdentifier::TempBackgroundJobAlloc;
        auto* memory = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(label, tablesOffset + rangeTableSize, kStructAlignment));
        JobData* data = new (memory) JobData{ &record, nullptr, nullptr, memory + structOffset, label, {}, nullptr };
        // The job works from this copy, so the caller's struct need not outlive the schedule call.
        std::memcpy(data->jobStruct, jobStruct, structSize);
        // With a table size of 0 this points just past the block and must not be read through.
        data->ranges.rangeTable = reinterpret_cast<std::atomic<uint32_t>*>(memory + tablesOffset);
        return data;
    }

    // The record's compiled form of entry `entry`, when the compiler is on and has delivered it.
    void* CompiledEntryToUse(JobReflectionData& record, uint32_t entry)
    {
        if (!g_CompilerEnabled.load(std::memory_order_relaxed))
            return nullptr;
        // The acquire load pairs with the release store in StoreCompiledEntry.
        return record.compiledEntries[entry].load(std::memory_order_acquire);
    }

    // Calls entry `entry` with the pointer arguments followed by `index`:
    // compiled in the record's execution mode, else through the managed runtime.
    void CallJobEntry(JobReflectionData& record, uint32_t entry, void* compiled, void* const* pointers, uint32_t pointerCount,
                      int32_t index)
    {
        // An absent entry has a count of 0 and is caught here too, so no null method or delegate
        // is invoked below.
        if (record.pointerCounts[entry] != pointerCount)
        {
            LogFormat(kLogError, "The managed job %s has no entry taking %u pointers", brelt_class_get_name(record.jobType), pointerCount);
            return;
        }
        void* p[kMaxEntryPointers];
        // The managed path passes the address of each pointer, so the values need local storage
        // that may be written to.
        std::copy(pointers, pointers + pointerCount, p);
        if (compiled != nullptr)
        {
            const uint32_t previousMode = FulmenGetCurrentExecutionMode();
            FulmenSetCurrentExecutionMode(record.executionMode);
            // The cast has to name the exact parameter list. The check above and the limits in
            // EntryPointerCount leave just 4, 5 and 6 as possible values.
            switch (pointerCount)
            {
                case 4: reinterpret_cast<void (*)(void*, void*, void*, void*, int32_t)>(compiled)(p[0], p[1], p[2], p[3], index); break;
                case 5: reinterpret_cast<void (*)(void*, void*, void*, void*, void*, int32_t)>(compiled)(p[0], p[1], p[2], p[3], p[4], index); break;
                case 6: reinterpret_cast<void (*)(void*, void*, void*, void*, void*, void*, int32_t)>(compiled)(p[0], p[1], p[2], p[3], p[4], p[5], index); break;
            }
            FulmenSetCurrentExecutionMode(previousMode);
            return;
        }
        // Pointer arguments are values: the runtime takes each by address.
        void* arguments[kMaxEntryPointers + 1];
        for (uint32_t i = 0; i < pointerCount; ++i)
            arguments[i] = &p[i];
        arguments[pointerCount] = &index;
        // An exception is caught and logged, not passed on: the job counts as finished, other
        // indices still run and the completion still frees the block.
        System::Object* exception = nullptr;
        brelt_runtime_invoke(record.invokeMethods[entry], brelt_gchandle_get_target(record.delegateHandles[entry]), arguments, &exception);
        if (exception != nullptr)
            LogFormat(kLogError, "Exception thrown from the managed job %s", brelt_class_get_name(record.jobType));
    }

    // The compiled entry is read once, so the flag set by the scope and the call made agree even
    // if the compiler delivers an entry in between. The entry gets the struct, the additional
    // data, this header as its extra data and the ranges.
    void RunOnStruct(JobData& data, uint8_t* jobStruct, uint32_t index)
    {
        JobReflectionData& record = *data.reflectionData;
        void* compiled = CompiledEntryToUse(record, 0);
        ManagedJobScope scope(compiled != nullptr);
        PrepareJobStruct(record.layout, jobStruct, scope.slot());
        void* const pointers[] = { jobStruct, data.additionalData, &data, &data.ranges };
        CallJobEntry(record, 0, compiled, pointers, 4, static_cast<int32_t>(index));
    }

    void RunSingle(void* userData)
    {
        auto& data = *static_cast<JobData*>(userData);
        // No second copy is needed: one thread runs the job, so the block's struct can be patched
        // in place.
        RunOnStruct(data, data.jobStruct, 0);
    }

    // Every index works on its own copy of the struct.
    void RunParallelIndex(void* userData, uint32_t index)
    {
        auto& data = *static_cast<JobData*>(userData);
        const size_t size = data.reflectionData->structSize;
        // 1936 + 63 is 1999 and stays on the stack; 1937 bytes go to the temporary allocator. The
        // copy is needed because PrepareJobStruct writes the slot into the struct while other
        // indices run in parallel.
        const bool onStack = size + kStructAlignment - 1 <= kStackCopyLimit;
        alignas(kStructAlignment) uint8_t stackCopy[kStackCopyLimit];
        uint8_t* copy = onStack ? stackCopy : static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelIdentifier::TempAlloc, size, kStructAlignment));
        std::memcpy(copy, data.jobStruct, size);
        RunOnStruct(data, copy, index);
        if (!onStack)
            VISTREL_FREE(MemLabelIdentifier::TempAlloc, copy);
    }

    // Runs once, after the last index. The containers go first, because their buffer pointers are
    // read from the struct inside the block. The label is copied out before the header that holds
    // it is destroyed.
    void CompleteJob(void* userData)
    {
        auto* data = static_cast<JobData*>(userData);
        DeallocateJobStructContainers(data->reflectionData->layout, data->jobStruct);
        const MemLabelId label = data->label;
        data->~JobData();
        VISTREL_FREE(label, data);
    }

    // Does both in one job, so a single job needs no separate completion function.
    void RunSingleAndComplete(void* userData)
    {
        RunSingle(userData);
        CompleteJob(userData);
    }

    void PrepareDeferredRanges(void* userData)
    {
        auto& data = *static_cast<JobData*>(userData);
        // Read only now, after the dependency has finished, so the jobs before may still change
        // the list's length. A negative length counts as 0.
        const uint32_t length = static_cast<uint32_t>(std::max(data.deferredList->length, 0));
        const uint32_t batchSize = data.ranges.batchSize;
        const uint32_t jobCount = data.ranges.jobCount;
        data.extraBlock = VISTREL_MALLOC_ALIGNED(data.label, WorkStealingRangesTableSize(length, batchSize, jobCount), kStructAlignment);
        // Batch size and job count were stored in the ranges at schedule time; they are read into
        // locals before this call sets the ranges up anew.
        InitializeWorkStealingRanges(data.ranges, data.extraBlock, length, batchSize, jobCount);
    }

    void RunDeferredIndex(void* userData, uint32_t index)
    {
        // An empty list still starts every job index, as their number was fixed before the length
        // was known, but the managed entry is not called.
        if (static_cast<JobData*>(userData)->ranges.totalLength != 0)
            RunParallelIndex(userData, index);
    }

    void CompleteDeferred(void* userData)
    {
        auto* data = static_cast<JobData*>(userData);
        // Must come before CompleteJob, which frees the block holding this pointer.
        VISTREL_FREE(data->label, data->extraBlock);
        CompleteJob(data);
    }
}

// Must run before the first record is created, because the analysis reads the attributes. A
// repeated call replaces them but registers the callbacks only once.
void InitializeManagedJobs(const JobAttributeClasses& attributes)
{
    g_Attributes = attributes;
    CallbackArray<>& unload = GetGlobalCallbacks().beforeDomainUnload;
    if (!unload.IsRegistered(&BeginDomainUnload))
        unload.Register(&BeginDomainUnload);
    CallbackArray<>& reload = GetGlobalCallbacks().afterDomainReload;
    if (!reload.IsRegistered(&EndDomainUnload))
        reload.Register(&EndDomainUnload);
}

JobReflectionData* CreateJobReflectionData(rt::Class* wrapperType, rt::Class* jobType, System::Object* const delegates[3])
{
    if (g_DomainUnloading.load())
    {
        LogFormat(kLogError, "Cannot create job reflection data during domain unloading");
        return nullptr;
    }
    // The type comes from script code; a null one has no layout to analyse.
    if (jobType == nullptr)
    {
        LogFormat(kLogError, "Cannot create job reflection data without a job type");
        return nullptr;
    }
    rt::Method* invokeMethods[3] = {};
    uint32_t pointerCounts[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        // An absent delegate is allowed and leaves its count at 0, which CallJobEntry refuses if
        // that entry is ever asked for.
        if (delegates[i] == nullptr)
            continue;
        invokeMethods[i] = FindInvokeMethod(delegates[i]);
        pointerCounts[i] = EntryPointerCount(invokeMethods[i]);
        // All three entries are checked before anything is allocated, so a refusal leaves no
        // handle or record to release.
        if (pointerCounts[i] == 0)
        {
            LogFormat(kLogError, "The entry %d of the managed job %s cannot be called as a job entry", i, brelt_class_get_name(jobType));
            return nullptr;
        }
    }
    auto* record = VISTREL_NEW(JobReflectionData, MemLabelIdentifier::NativeArray)();
    for (int i = 0; i < 3; ++i)
    {
        record->delegateHandles[i] = delegates[i] != nullptr ? brelt_gchandle_new(delegates[i], false) : 0;
        record->invokeMethods[i] = invokeMethods[i];
        record->pointerCounts[i] = pointerCounts[i];
    }
    record->executionMode = FulmenGetCurrentExecutionMode();
    record->wrapperType = wrapperType;
    record->jobType = jobType;
    // An instance size of 40 gives a struct of 24 bytes once the 16-byte boxed header is taken
    // off.
    record->structSize = static_cast<size_t>(brelt_class_instance_size(jobType) - kBoxedHeaderSize);
    // Comes after the fields are set, since the analysis may start at once and reads jobType.
    ScheduleJob(record->analysisFence, &AnalyseJob, record);

    g_RecordsLock.WriteLock();
    g_Records.push_back(record);
    g_RecordsLock.WriteUnlock();
    return record;
}

// Returns null on success or the exception to raise. After an exception the handle is empty and
// nothing was allocated.
System::Object* ScheduleManagedJob(const JobScheduleParameters& parameters, JobFence& handle)
{
    handle.Clear();
    if (System::Object* exception = MakeReady(parameters.reflectionData))
        return exception;
    JobReflectionData& record = *parameters.reflectionData;
    JobData* data = AllocateJobData(record, parameters.jobStruct, 0);
    // Mode 0 runs the job on the calling thread once the dependency is done. The handle stays
    // empty, which reads as finished.
    if (parameters.scheduleMode == 0)
    {
        WaitForFenceKeep(parameters.dependency);
        RunSingleAndComplete(data);
        return nullptr;
    }
    // From here on the block belongs to the job, which frees it itself.
    JobBatchScheduleJob(GetThreadJobBatch(), handle, &RunSingleAndComplete, data, parameters.dependency);
    return nullptr;
}

System::Object* ScheduleManagedParallelFor(const JobScheduleParameters& parameters, uint32_t length, uint32_t innerBatchCount,
                                           JobFence& handle)
{
    handle.Clear();
    if (System::Object* exception = MakeReady(parameters.reflectionData))
        return exception;
    JobReflectionData& record = *parameters.reflectionData;
    // With no iterations the dependency alone stands for the job. If the layout marks buffers for
    // deallocation, the job is scheduled all the same, so that CompleteJob frees them.
    if (length == 0 && record.layout.count(kJobFieldDeallocateBuffer) == 0)
    {
        handle = parameters.dependency;
        return nullptr;
    }
    const uint32_t jobCount = ParallelForJobCount(length, innerBatchCount, GetJobWorkerCount());
    // The tables are sized and initialised with the same three values; they must stay in step or
    // the initialisation would not match the space reserved.
    JobData* data = AllocateJobData(record, parameters.jobStruct, WorkStealingRangesTableSize(length, innerBatchCount, jobCount));
    InitializeWorkStealingRanges(data->ranges, data->ranges.rangeTable, length, innerBatchCount, jobCount);
    if (parameters.scheduleMode == 0)
    {
        WaitForFenceKeep(parameters.dependency);
        RunParallelIndex(data, 0);
        CompleteJob(data);
        return nullptr;
    }
    JobBatchScheduleParallelJob(GetThreadJobBatch(), handle, &RunParallelIndex, data, jobCount, &CompleteJob, parameters.dependency);
    return nullptr;
}

System::Object* ScheduleManagedParallelForDeferArraySize(const JobScheduleParameters& parameters, uint32_t innerBatchCount,
                                                         const DeferredListData* list, JobFence& handle)
{
    handle.Clear();
    if (System::Object* exception = MakeReady(parameters.reflectionData))
        return exception;
    // The list comes from script code; its length is read only once the job runs.
    if (list == nullptr)
        return brelt_get_exception_argument_null("listData");
    JobReflectionData& record = *parameters.reflectionData;
    // The length is still unknown, so the number of jobs cannot be fitted to it: 7 workers give 8
    // jobs.
    const uint32_t jobCount = GetJobWorkerCount() + 1;
    JobData* data = AllocateJobData(record, parameters.jobStruct, 0);
    data->deferredList = list;
    data->ranges.batchSize = innerBatchCount;
    data->ranges.jobCount = jobCount;
    if (parameters.scheduleMode == 0)
    {
        WaitForFenceKeep(parameters.dependency);
        PrepareDeferredRanges(data);
        RunDeferredIndex(data, 0);
        CompleteDeferred(data);
        return nullptr;
    }
    JobBatch& batch = GetThreadJobBatch();
    // The chain is dependency, preparation, parallel indices, completion. The indices must wait
    // for the preparation, which reads the length and builds the tables they draw from.
    JobFence prepared;
    JobBatchScheduleJob(batch, prepared, &PrepareDeferredRanges, data, parameters.dependency);
    JobBatchScheduleParallelJob(batch, handle, &RunDeferredIndex, data, jobCount, &CompleteDeferred, prepared);
    return nullptr;
}

// Runs the job through a scheduler supplied by the caller. That scheduler takes over the block and
// must call the completion function once, after the last index. scheduleMode is not consulted
// here.
System::Object* ScheduleManagedJobPerGroup(const JobScheduleParameters& parameters, void* target, ManagedJobGroupScheduler schedule,
                                           JobFence& handle)
{
    handle.Clear();
    if (System::Object* exception = MakeReady(parameters.reflectionData))
        return exception;
    JobReflectionData& record = *parameters.reflectionData;
    JobData* data = AllocateJobData(record, parameters.jobStruct, 0);
    data->additionalData = target;
    handle = schedule(target, &RunParallelIndex, &CompleteJob, data, parameters.dependency);
    return nullptr;
}

// Runs one entry at once on the calling thread, with one to three job structs. The structs are
// patched in place, not copied, and their containers are not deallocated here. Failures are logged
// and nothing is returned.
void ExecuteJobForAudioGraph(const AudioGraphJobItem* items, uint32_t count, uint32_t entry, void* data, void* extra)
{
    if (count < 1 || count > 3 || entry > 2)
    {
        LogFormat(kLogError, "ExecuteJobForAudioGraph: %u items for entry %u", count, entry);
        return;
    }
    // Every item is checked before any struct is changed, so a bad second item leaves the first
    // untouched.
    for (uint32_t i = 0; i < count; ++i)
    {
        if (items[i].reflectionData == nullptr)
        {
            LogFormat(kLogError, "ExecuteJobForAudioGraph: item %u has no reflection data", i);
            return;
        }
        JobReflectionData& record = *items[i].reflectionData;
        WaitForAnalysis(record);
        if (record.layout.error()[0] != '\0')
        {
            LogFormat(kLogError, "%s", record.layout.error());
            return;
        }
    }
    // The first item's record supplies the entry and its execution mode; the other records supply
    // only their layouts.
    JobReflectionData& record = *items[0].reflectionData;
    RequestCompiledEntries(record);
    void* compiled = CompiledEntryToUse(record, entry);
    ManagedJobScope scope(compiled != nullptr);
    void* pointers[kMaxEntryPointers] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        PrepareJobStruct(items[i].reflectionData->layout, static_cast<uint8_t*>(items[i].jobStruct), scope.slot());
        pointers[i] = items[i].jobStruct;
    }
    pointers[count] = data;
    pointers[count + 1] = extra;
    // The ranges pointer stays null from the array's initialisation. Two items give struct,
    // struct, data, extra and null, which is 5 pointers, and the index is -1.
    CallJobEntry(record, entry, compiled, pointers, count + 3, -1);
}

// Affects which form the next call uses. Entries are requested and stored while this is off too,
// so turning it on can take effect at once.
void SetJobCompilerEnabled(bool enabled)
{
    g_CompilerEnabled.store(enabled);
}

void ScheduleBatchedJobsAndComplete(JobFence& handle)
{
    // The awaited job may still sit in this thread's batch, so the batch goes to the queue before
    // the wait.
    JobBatchKick(GetThreadJobBatch());
    WaitForFence(handle);
}

void ScheduleBatchedJobsAndCompleteAll(const JobFence* handles, uint32_t count)
{
    JobBatchKick(GetThreadJobBatch());
    WaitForFences(handles, count);
}

JobFence CombineDependencies(const JobFence* handles, uint32_t count)
{
    JobFence combined;
    // Without a function only a fence results: empty for no handles, the handle itself if all are
    // equal, otherwise that of a new group.
    ScheduleJobAfterAll(combined, GetThreadJobBatch(), nullptr, nullptr, handles, count, MemLabelIdentifier::TempBackgroundJobAlloc);
    return combined;
}

// Record pointers held by managed code are invalid after this call.
void CleanupAllJobReflectionData()
{
    KickAllThreadJobBatches();
    g_RecordsLock.WriteLock();
    std::vector<JobReflectionData*> records;
    // Swapping under the lock hides the records from StoreCompiledEntry. The lock is not kept
    // during the waits below, so compiler callbacks are not held up.
    records.swap(g_Records);
    g_RecordsLock.WriteUnlock();
    // Jobs read their record until they complete, so all of them must finish before any record is
    // deleted.
    if (!records.empty() && IsJobSystemCreated())
        GetJobQueue().CompleteAllJobs();
    for (JobReflectionData* record : records)
    {
        // The analysis job writes into the record and has to be done before the delete.
        WaitForFence(record->analysisFence);
        for (uint32_t handle : record->delegateHandles)
        {
            if (handle != 0)
                brelt_gchandle_free(handle);
        }
        VISTREL_DELETE(record, MemLabelIdentifier::NativeArray);
    }
}
