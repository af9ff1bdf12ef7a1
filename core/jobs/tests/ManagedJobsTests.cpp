/*
 * Runs job structs through the managed job API on queues created afresh for each test. A static
 * kernel is bound to a delegate, CreateJobReflectionData turns it into a record, and a schedule
 * call takes that record with a pointer to the job struct. The kernel counts its visits in the
 * fixture's hits array, which the test reads once the work is complete. A bad entry or a missing
 * job type is refused when the record is made, while a struct that fails analysis still gets a
 * record and fails on scheduling. One compiled kernel is registered during static initialisation
 * and runs only while the compiler switch is on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/jobs/BackgroundJobQueue.h"
#include "core/jobs/FulmenCompilerService.h"
#include "core/jobs/JobBatch.h"
#include "core/jobs/JobQueue.h"
#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/JobSystem.h"
#include "core/jobs/JobThreadIndex.h"
#include "core/jobs/ManagedJobExecution.h"
#include "core/jobs/ManagedJobs.h"
#include "core/jobs/WorkStealingRanges.h"
#include "core/scripting/tests/DeclaredInternalCalls.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace ManagedJobsTests
{
    // constinit has the image ready before dynamic initialisers run, so code that refers to it
    // during static initialisation doesn't depend on their order.
    constinit rt::Image gImage{ "ManagedJobsTests", "ManagedJobsTests.dll" };

    // Counts, per element, how often a job visited it.
    struct CountJob
    {
        // The struct holds no counts itself, only untyped pointers that the kernels cast back.
        // Counts therefore reach the test even if a kernel is given a copy of the struct.
        RT_STRUCT(CountJob)
        void* hits;
        // Points to a std::atomic<bool>. Execute stores through it without a null check when it
        // runs as a managed job, so it may be null only in a struct that Execute is not run on.
        void* sawManagedFlag;
    };

    // Holds a managed reference, which the struct analysis rejects. A record can still be created
    // for it, and the error comes out of the schedule call.
    struct StringJob
    {
        RT_STRUCT(StringJob)
        System::String* name;
    };

    class Kernels final : public System::Object
    {
        RT_CLASS(Kernels, System::Object)

    public:
        // Serves single and parallel-for jobs alike. Without ranges it adds one to element 0; with
        // ranges it keeps taking index ranges until none are left, adding one to each element in
        // them.
        static void Execute(void* jobStruct, void*, void*, void* ranges, int32_t index)
        {
            auto* job = static_cast<CountJob*>(jobStruct);
            auto* hits = static_cast<std::atomic<int32_t>*>(job->hits);
            if (IsExecutingManagedJob())
                static_cast<std::atomic<bool>*>(job->sawManagedFlag)->store(true);
            uint32_t begin = 0;
            uint32_t end = 0;
            // A single job is recognised by a null ranges pointer or a jobCount of 0. Its index is
            // not looked at.
            if (ranges == nullptr || static_cast<WorkStealingRanges*>(ranges)->jobCount == 0)
            {
                hits[0].fetch_add(1);
                return;
            }
            // The index says which of the parallel jobs is asking. Ranges are half open: begin 7
            // and end 14 touch elements 7 to 13. The counters are atomic, so an element handed out
            // twice shows up as 2 rather than as a lost update.
            while (GetWorkStealingRange(*static_cast<WorkStealingRanges*>(ranges), static_cast<uint32_t>(index), begin, end))
            {
                for (uint32_t i = begin; i < end; ++i)
                    hits[i].fetch_add(1);
            }
        }

        // Adds the additional data's value to the element of its index.
        static void ExecuteGroup(void* jobStruct, void* additional, void*, void*, int32_t index)
        {
            auto* hits = static_cast<std::atomic<int32_t>*>(static_cast<CountJob*>(jobStruct)->hits);
            // Missing data adds -1000, so the mistake appears as a wrong count instead of a null
            // read.
            hits[index].fetch_add(additional != nullptr ? *static_cast<int32_t*>(additional) : -1000);
        }

        // An audio kernel over two structs: counts the data value into the
        // first struct's element given by the second.
        static void ProcessAudio(void* kernel, void* parameters, void* data, void* extra, void* ranges, int32_t index)
        {
            auto* hits = static_cast<std::atomic<int32_t>*>(static_cast<CountJob*>(kernel)->hits);
            // Here the second struct's hits points to a plain int32 holding an element number, not
            // to an array of counters.
            const int32_t element = *static_cast<int32_t*>(static_cast<CountJob*>(parameters)->hits);
            // An audio call passes no ranges and the index -1, and this test passes no extra
            // pointer. Any deviation, or a thread not marked as executing a managed job, turns the
            // added value into -1000.
            const bool expected = extra == nullptr && ranges == nullptr && index == -1 && IsExecutingManagedJob();
            hits[element].fetch_add(expected ? *static_cast<int32_t*>(data) : -1000);
        }

        // Entries a script may declare that the job entry points cannot call:
        // each would read an argument the call does not pass.
        static void TooManyPointers(void*, void*, void*, void*, void*, void*, void*, int32_t) {}
        static void ObjectFirst(System::Object*, void*, void*, void*, int32_t) {}
        static void PointerAsIndex(void*, void*, void*, void*, void*) {}
        static void WideIndex(void*, void*, void*, void*, int64_t) {}
        static void TooFewPointers(void*, int32_t) {}
    };
}

RT_REFLECT(ManagedJobsTests::CountJob)
{
    b.Describe("ManagedJobsTests", "CountJob", ManagedJobsTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    b.Field("hits", &ManagedJobsTests::CountJob::hits);
    b.Field("sawManagedFlag", &ManagedJobsTests::CountJob::sawManagedFlag);
}
RT_REFLECT(ManagedJobsTests::StringJob)
{
    b.Describe("ManagedJobsTests", "StringJob", ManagedJobsTests::gImage, rt::kTypePublic | rt::kTypeSequentialLayout);
    // The only field of the struct, and so the one that makes its analysis fail.
    b.Field("name", &ManagedJobsTests::StringJob::name);
}
RT_REFLECT(ManagedJobsTests::Kernels)
{
    b.Describe("ManagedJobsTests", "Kernels", ManagedJobsTests::gImage, rt::kTypePublic | rt::kTypeSealed);
    // The name registered here, with the class and parameter types, has to agree with the
    // signature string hashed in CompiledKernels. If only one of them is renamed, the compiled
    // function is no longer found for this kernel.
    b.Method("Execute", &ManagedJobsTests::Kernels::Execute);
    b.Method("ProcessAudio", &ManagedJobsTests::Kernels::ProcessAudio);
    b.Method("ExecuteGroup", &ManagedJobsTests::Kernels::ExecuteGroup);
    b.Method("TooManyPointers", &ManagedJobsTests::Kernels::TooManyPointers);
    b.Method("ObjectFirst", &ManagedJobsTests::Kernels::ObjectFirst);
    b.Method("PointerAsIndex", &ManagedJobsTests::Kernels::PointerAsIndex);
    b.Method("WideIndex", &ManagedJobsTests::Kernels::WideIndex);
    b.Method("TooFewPointers", &ManagedJobsTests::Kernels::TooFewPointers);
}

namespace
{
    using namespace ManagedJobsTests;
    using ExecuteDelegate = rt::Func<void, void*, void*, void*, void*, int32_t>;
    using AudioDelegate = rt::Func<void, void*, void*, void*, void*, void*, int32_t>;

    // Both values are written by CompiledExecute while it runs and read by the test after the
    // schedule has returned.
    std::atomic<uint32_t> g_CompiledThreadValue{ 0 };
    std::atomic<uint32_t> g_CompiledExecutionMode{ 0 };

    // The compiled form of Kernels::Execute, linked in as the job compiler would.
    void CompiledExecute(void* jobStruct, void*, void*, WorkStealingRanges*, int32_t)
    {
        // Taken inside the job because the thread's mark and the execution mode are put back once
        // the run ends.
        g_CompiledThreadValue.store(GetJobThreadIndexValue());
        g_CompiledExecutionMode.store(FulmenGetCurrentExecutionMode());
        // Counts in element 1, whereas Execute counts a single run in element 0, so the two
        // counters tell which of them ran.
        static_cast<std::atomic<int32_t>*>(static_cast<CountJob*>(jobStruct)->hits)[1].fetch_add(1);
    }

    // Owns the data behind the registration. The method entry points into the hash string and the
    // module points to the method entry, so the object must neither move nor die while the module
    // is in use.
    struct CompiledKernels
    {
        CompiledKernels()
        {
            // The hash is copied into a member because the returned value is a temporary. The
            // method entry takes its pointer only after this assignment, and changing the string
            // later could leave that pointer dangling.
            hash = FulmenSignatureHash(
                       "ManagedJobsTests.Kernels::Execute(System.IntPtr|System.IntPtr|System.IntPtr|System.IntPtr|System.Int32)")
                       .c_str();
            method = { hash.c_str(), reinterpret_cast<void*>(&CompiledExecute) };
            module.methods = &method;
            module.methodCount = 1;
            FulmenRegisterCompiledModule(module);
        }
        std::string hash;
        FulmenCompiledMethod method;
        FulmenCompiledModule module{};
    };
    // Constructed during static initialisation, so the module is registered before a test creates
    // its first record.
    CompiledKernels g_CompiledKernels;

    class ManagedJobsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            JobSystem::CreateJobQueue("Job", "Worker", 3, true);
            CreateBackgroundJobQueue();
            // No attribute classes are supplied; the test structs declare no attributes either.
            InitializeManagedJobs(JobAttributeClasses{});
        }
        // gtest calls this before the fixture's members are destroyed, so hits and job still exist
        // while the queues shut down.
        void TearDown() override
        {
            JobSystem::CleanupBeforeShutdown();
            JobSystem::Shutdown();
        }

        // Makes a record with Execute in the first of the three entry slots and the same type as
        // both wrapper and job type. The result is null when creation is refused, which some tests
        // rely on.
        JobReflectionData* Create(rt::Class* jobType)
        {
            System::Object* delegates[3] = { ExecuteDelegate::BindStatic<&Kernels::Execute, Kernels>(), nullptr, nullptr };
            return CreateJobReflectionData(jobType, jobType, delegates);
        }

        // As long as the largest range scheduled here, 10000 elements, all starting at 0. Its size
        // is fixed at construction, since atomics can't be moved to a larger block.
        std::vector<std::atomic<int32_t>> hits = std::vector<std::atomic<int32_t>>(10000);
        std::atomic<bool> sawManagedFlag{ false };
        // Must stay declared after hits and sawManagedFlag: members are initialised in declaration
        // order, and this one takes pointers into both.
        CountJob job{ hits.data(), &sawManagedFlag };
    };
}

TEST_F(ManagedJobsTest, ParallelForVisitsEveryElementOnceAcrossWorkers)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    ASSERT_NE(record, nullptr);
    JobFence handle;
    // The schedule mode 1 queues the job, while 0 runs it within the call. With a batch size of 7
    // the 10000 elements don't divide evenly: 1428 batches cover 9996 and leave 4 over, so the
    // tail is tested too.
    ASSERT_EQ(ScheduleManagedParallelFor({ JobFence(), 1, record, &job }, 10000, 7, handle), nullptr);
    EXPECT_FALSE(handle.IsEmpty());
    JobBatchKick(GetThreadJobBatch());
    WaitForFence(handle);
    int32_t wrong = 0;
    // Comparing with exactly 1 catches skipped elements as well as ones visited twice, and the sum
    // gives one failure message instead of thousands.
    for (auto& hit : hits)
        wrong += hit.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(sawManagedFlag.load());
}

TEST_F(ManagedJobsTest, ImmediateModeRunsBeforeReturningAnEmptyHandle)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    JobFence handle;
    ASSERT_EQ(ScheduleManagedJob({ JobFence(), 0, record, &job }, handle), nullptr);
    EXPECT_TRUE(handle.IsEmpty());
    EXPECT_EQ(hits[0].load(), 1);

    // Element 0 already holds 1 from the single job, so the last element of the range, 99, is the
    // one to check.
    ASSERT_EQ(ScheduleManagedParallelFor({ JobFence(), 0, record, &job }, 100, 10, handle), nullptr);
    EXPECT_TRUE(handle.IsEmpty());
    EXPECT_EQ(hits[99].load(), 1);
}

TEST_F(ManagedJobsTest, EmptyParallelForReturnsTheDependencyAndRunsNothing)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    // A real fence is used as the dependency, so that getting it back differs from getting an
    // empty handle.
    JobFence dependency = ScheduleJobForFence([](void*) {}, nullptr);
    JobFence handle;
    ASSERT_EQ(ScheduleManagedParallelFor({ dependency, 1, record, &job }, 0, 8, handle), nullptr);
    EXPECT_EQ(handle, dependency);
    WaitForFence(handle);
    // Drains the queue before the count is read; a job scheduled by mistake would have run by
    // then.
    GetJobQueue().CompleteAllJobs();
    EXPECT_EQ(hits[0].load(), 0);
}

// Three groups, each after the dependency; the target counts the calls.
static JobFence ScheduleThreeGroups(void* target, JobForEachFunc* run, JobFunc* completion, void* userData, JobFence dependency)
{
    // The target is a pair: element 0 is the value each kernel call adds, element 1 counts calls
    // to this function. The count is raised during the schedule call, so tests read it without
    // waiting for the groups.
    ++static_cast<int32_t*>(target)[1];
    JobFence fence;
    ScheduleParallelJobAfter(fence, run, userData, 3, completion, dependency);
    return fence;
}

TEST_F(ManagedJobsTest, PerGroupJobsGetTheGroupAsIndexAndTheTargetAsData)
{
    System::Object* delegates[3] = { ExecuteDelegate::BindStatic<&Kernels::ExecuteGroup, Kernels>(), nullptr, nullptr };
    JobReflectionData* record = CreateJobReflectionData(CountJob::StaticClass(), CountJob::StaticClass(), delegates);
    int32_t target[2] = { 5, 0 };
    JobFence handle;
    // Groups 0, 1 and 2 each add the target's first value, 5, to the element of their own index.
    // Element 3 stays 0, which shows that no fourth group ran.
    ASSERT_EQ(ScheduleManagedJobPerGroup({ JobFence(), 1, record, &job }, target, &ScheduleThreeGroups, handle), nullptr);
    EXPECT_EQ(target[1], 1);
    WaitForFence(handle);
    EXPECT_EQ(hits[0].load(), 5);
    EXPECT_EQ(hits[1].load(), 5);
    EXPECT_EQ(hits[2].load(), 5);
    EXPECT_EQ(hits[3].load(), 0);

    JobReflectionData* invalid = Create(StringJob::StaticClass());
    StringJob stringJob{ nullptr };
    // The handle still holds the fence of the first schedule here, so finding it empty below shows
    // that the failed call cleared it.
    EXPECT_NE(ScheduleManagedJobPerGroup({ JobFence(), 1, invalid, &stringJob }, target, &ScheduleThreeGroups, handle), nullptr);
    EXPECT_EQ(target[1], 1) << "nothing scheduled for an invalid job";
    EXPECT_TRUE(handle.IsEmpty());
}

// Several threads meet the record while its analysis may still run: none may
// change what the others read (a ThreadSanitizer build reports it).
TEST_F(ManagedJobsTest, ThreadsSchedulingOneNewRecordAtOnce)
{
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round)
    {
        hits[0].store(0);
        // A fresh record each round, because only the first schedules of a record can meet its
        // analysis.
        JobReflectionData* record = Create(CountJob::StaticClass());
        ASSERT_NE(record, nullptr);
        std::atomic<bool> go{ false };
        std::atomic<int> failures{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&] {
                // Holds the threads back until all have been created, so that their schedules
                // overlap as much as possible.
                while (!go.load())
                {
                }
                JobFence handle;
                if (ScheduleManagedJob({ JobFence(), 0, record, &job }, handle) != nullptr)
                    failures.fetch_add(1);
            });
        }
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        // Mode 0 runs the job on each calling thread before the call returns, so four threads
        // leave exactly 4 in element 0 after the joins.
        EXPECT_EQ(hits[0].load(), kThreads);
    }
}

TEST_F(ManagedJobsTest, AnalysisErrorsComeBackAsExceptionsEverySchedule)
{
    JobReflectionData* record = Create(StringJob::StaticClass());
    // The record exists even though the struct is invalid; the error belongs to the schedule.
    ASSERT_NE(record, nullptr);
    StringJob stringJob{ nullptr };
    // The second attempt shows that the failure is remembered with the record and not reported
    // only by the schedule that first met it.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        JobFence handle;
        System::Object* exception = ScheduleManagedJob({ JobFence(), 1, record, &stringJob }, handle);
        ASSERT_NE(exception, nullptr);
        EXPECT_TRUE(handle.IsEmpty());
    }
}

TEST_F(ManagedJobsTest, NoRecordsAreCreatedWhileTheDomainUnloads)
{
    // Raises the global callback directly, which puts creation into the state of an unloading
    // domain without unloading one.
    GetGlobalCallbacks().beforeDomainUnload.Invoke();
    {
        LogCapture log;
        EXPECT_EQ(Create(CountJob::StaticClass()), nullptr);
        EXPECT_TRUE(log.Contains("Cannot create job reflection data during domain unloading"));
    }
    // Ends the refusal started by the first callback, and the same creation succeeds again.
    GetGlobalCallbacks().afterDomainReload.Invoke();
    EXPECT_NE(Create(CountJob::StaticClass()), nullptr);
}

// Script code reaches creation with whatever type it holds: without a job
// type there is nothing to analyse, and the record is refused.
TEST_F(ManagedJobsTest, NoRecordIsCreatedWithoutAJobType)
{
    System::Object* delegates[3] = { ExecuteDelegate::BindStatic<&Kernels::Execute, Kernels>(), nullptr, nullptr };
    LogCapture log;
    // Only the second type is null. The wrapper type and the delegates are valid, so the refusal
    // can come only from the missing job type.
    EXPECT_EQ(CreateJobReflectionData(CountJob::StaticClass(), nullptr, delegates), nullptr);
    EXPECT_TRUE(log.Contains("without a job type"));
}

// A job producer whose record was refused during a domain unload schedules with
// null reflection data: every entry fails with an exception and runs nothing.
TEST_F(ManagedJobsTest, SchedulesWithoutReflectionDataFailWithAnExceptionAndRunNothing)
{
    GetGlobalCallbacks().beforeDomainUnload.Invoke();
    // The null record is obtained through a real refusal, not just assumed, and the assertion
    // below makes sure of it.
    JobReflectionData* refused = nullptr;
    {
        LogCapture log;
        refused = Create(CountJob::StaticClass());
    }
    GetGlobalCallbacks().afterDomainReload.Invoke();
    ASSERT_EQ(refused, nullptr);

    const JobScheduleParameters parameters{ JobFence(), 1, refused, &job };
    const DeferredListData list{ hits.data(), 4 };
    int32_t target[2] = { 1, 0 };
    using Schedule = System::Object* (*)(const JobScheduleParameters&, JobFence&, const DeferredListData&, int32_t*);
    // Gives the four schedule calls one common signature so that a single loop can test them. The
    // lambdas capture nothing, which lets them convert to plain function pointers; what they need
    // arrives as arguments.
    const std::pair<const char*, Schedule> schedules[] = {
        { "single", [](const JobScheduleParameters& p, JobFence& h, const DeferredListData&, int32_t*) { return ScheduleManagedJob(p, h); } },
        { "parallel-for", [](const JobScheduleParameters& p, JobFence& h, const DeferredListData&, int32_t*) {
             return ScheduleManagedParallelFor(p, 4, 1, h);
         } },
        { "deferred", [](const JobScheduleParameters& p, JobFence& h, const DeferredListData& l, int32_t*) {
             return ScheduleManagedParallelForDeferArraySize(p, 1, &l, h);
         } },
        { "per group", [](const JobScheduleParameters& p, JobFence& h, const DeferredListData&, int32_t* t) {
             return ScheduleManagedJobPerGroup(p, t, &ScheduleThreeGroups, h);
         } },
    };
    for (const auto& [name, schedule] : schedules)
    {
        for (int32_t mode : { 0, 1 })
        {
            // The handle starts out with a real fence, so an empty one afterwards proves that the
            // failed call reset it. The copy is kept because the original fence would otherwise be
            // lost and could not be waited for.
            JobFence handle = ScheduleJobForFence([](void*) {}, nullptr);
            JobFence previous = handle;
            JobScheduleParameters withMode = parameters;
            withMode.scheduleMode = mode;
            EXPECT_NE(schedule(withMode, handle, list, target), nullptr) << name << " mode " << mode;
            EXPECT_TRUE(handle.IsEmpty()) << name << " mode " << mode;
            WaitForFence(previous);
        }
    }
    // Anything queued by mistake runs here, before the counters are checked.
    GetJobQueue().CompleteAllJobs();
    EXPECT_EQ(hits[0].load(), 0);
    EXPECT_EQ(target[1], 0) << "no groups scheduled";

    LogCapture log;
    // The audio entry point is checked through its log message, since no exception is handed back
    // to look at.
    const AudioGraphJobItem items[] = { { refused, &job } };
    ExecuteJobForAudioGraph(items, 1, 0, nullptr, nullptr);
    EXPECT_TRUE(log.Contains("has no reflection data"));
    EXPECT_EQ(hits[0].load(), 0);
}

TEST_F(ManagedJobsTest, CompiledEntryRunsOnlyWhileTheCompilerIsEnabled)
{
    // The mode is 5 only while the record is created and 0 again before it is scheduled. The
    // compiled kernel can therefore see 5 only if the record kept it.
    FulmenSetCurrentExecutionMode(5);
    JobReflectionData* record = Create(CountJob::StaticClass());
    FulmenSetCurrentExecutionMode(0);
    JobFence handle;

    ASSERT_EQ(ScheduleManagedJob({ JobFence(), 0, record, &job }, handle), nullptr);
    EXPECT_EQ(hits[0].load(), 1); // through the managed runtime
    EXPECT_EQ(hits[1].load(), 0);

    // The same record is used again without being recreated, so the switch is looked at when the
    // job runs and not when the record is made.
    SetJobCompilerEnabled(true);
    ASSERT_EQ(ScheduleManagedJob({ JobFence(), 0, record, &job }, handle), nullptr);
    SetJobCompilerEnabled(false);
    EXPECT_EQ(hits[0].load(), 1);
    EXPECT_EQ(hits[1].load(), 1);
    // The compiled path marks the thread with bit 30 and runs in the creator's execution mode.
    EXPECT_EQ(g_CompiledThreadValue.load() & (kJobThreadIndexCompiledFlag | kJobThreadIndexManagedFlag), kJobThreadIndexCompiledFlag);
    EXPECT_EQ(g_CompiledExecutionMode.load(), 5u);
    // Mode 0 ran the job on this very thread, so its execution mode must have been put back from 5
    // to 0.
    EXPECT_EQ(FulmenGetCurrentExecutionMode(), 0u);
}

TEST_F(ManagedJobsTest, CombinedHandleWaitsForEveryJob)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    JobFence handles[3];
    // The three jobs share one struct and don't depend on each other. They may overlap, and the
    // atomic counter still reaches 3.
    for (JobFence& handle : handles)
        ASSERT_EQ(ScheduleManagedJob({ JobFence(), 1, record, &job }, handle), nullptr);
    JobFence combined = CombineDependencies(handles, 3);
    ScheduleBatchedJobsAndComplete(combined);
    EXPECT_EQ(hits[0].load(), 3);
    // Only the combined fence was waited for; each single fence must be done as a result.
    EXPECT_TRUE(IsFenceDone(handles[0]) && IsFenceDone(handles[1]) && IsFenceDone(handles[2]));
}

TEST_F(ManagedJobsTest, DeferredParallelForReadsTheListLengthWhenItStarts)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    struct Case
    {
        int32_t lengthSetByDependency;
        int32_t scheduleMode;
    };
    // The first case grows the list from 0 to 6000 elements, the second leaves it empty so that
    // nothing may run, and the third takes the immediate path with 2500.
    const Case cases[] = { { 6000, 1 }, { 0, 1 }, { 2500, 0 } };
    for (const Case& c : cases)
    {
        for (auto& hit : hits)
            hit.store(0);
        // The length is 0 when the job is scheduled and is changed only by the dependency. Reading
        // it too early would visit no elements in the 6000 case.
        DeferredListData list{ hits.data(), 0 };
        // The dependency job receives a pointer to this local and through it to the list. Both
        // stay valid because the loop body waits for the fence that depends on that job before it
        // ends.
        std::pair<DeferredListData*, int32_t> grow{ &list, c.lengthSetByDependency };
        JobFence dependency;
        ScheduleJob(dependency, [](void* user) {
            auto* grow = static_cast<std::pair<DeferredListData*, int32_t>*>(user);
            grow->first->length = grow->second;
        }, &grow);
        // In immediate mode the job runs inside the schedule call, so the length is settled
        // beforehand.
        if (c.scheduleMode == 0)
            WaitForFence(dependency);

        JobFence handle;
        ASSERT_EQ(ScheduleManagedParallelForDeferArraySize({ dependency, c.scheduleMode, record, &job }, 16, &list, handle), nullptr);
        ScheduleBatchedJobsAndComplete(handle);
        int32_t wrong = 0;
        // With a length of 6000, elements 0 to 5999 must hold 1 and elements 6000 to 9999 must
        // hold 0, so running past the end of the list is caught too.
        for (size_t i = 0; i < hits.size(); ++i)
            wrong += hits[i].load() != (static_cast<int32_t>(i) < c.lengthSetByDependency ? 1 : 0);
        EXPECT_EQ(wrong, 0) << c.lengthSetByDependency;
    }
}

// Script code can hand over a null list: the schedule fails as a null
// argument, leaves the handle empty and runs nothing, now or later.
TEST_F(ManagedJobsTest, DeferredParallelForWithoutAListFailsAndRunsNothing)
{
    JobReflectionData* record = Create(CountJob::StaticClass());
    for (int32_t mode : { 0, 1 })
    {
        JobFence handle = ScheduleJobForFence([](void*) {}, nullptr);
        // The earlier fence is kept apart, since the failing call empties the handle and the job
        // behind it still has to be waited for.
        JobFence previous = handle;
        System::Object* exception = ScheduleManagedParallelForDeferArraySize({ JobFence(), mode, record, &job }, 16, nullptr, handle);
        ASSERT_NE(exception, nullptr) << "mode " << mode;
        EXPECT_STREQ(brelt_class_get_name(brelt_object_get_class(exception)), "ArgumentNullException") << "mode " << mode;
        EXPECT_TRUE(handle.IsEmpty()) << "mode " << mode;
        WaitForFence(previous);
    }
    // Sends off this thread's batch and then drains the queue, so a job left behind by the failed
    // calls would show in the counter.
    JobBatchKick(GetThreadJobBatch());
    GetJobQueue().CompleteAllJobs();
    EXPECT_EQ(hits[0].load(), 0);
}

TEST_F(ManagedJobsTest, AudioGraphRunsTheChosenEntryNowWithItsItems)
{
    // The audio entry sits in slot 1, which is the entry index passed to ExecuteJobForAudioGraph
    // below.
    System::Object* delegates[3] = { nullptr, AudioDelegate::BindStatic<&Kernels::ProcessAudio, Kernels>(), nullptr };
    JobReflectionData* kernelRecord = CreateJobReflectionData(CountJob::StaticClass(), CountJob::StaticClass(), delegates);
    JobReflectionData* parametersRecord = Create(CountJob::StaticClass());
    int32_t element = 42;
    CountJob parameters{ &element, nullptr };
    // The first item's record supplies the entry to call. The items' structs become the leading
    // pointers in order: job arrives as the kernel and parameters as the second argument, followed
    // by the data and extra pointers.
    const AudioGraphJobItem items[] = { { kernelRecord, &job }, { parametersRecord, &parameters } };
    int32_t data = 3;
    // The kernel reads 42 through the second struct and adds the data value 3 to that element of
    // the first struct's array.
    ExecuteJobForAudioGraph(items, 2, 1, &data, nullptr);
    EXPECT_EQ(hits[42].load(), 3);

    LogCapture log;
    // Passing no items and asking for entry 3, when the slots are 0 to 2, are both rejected with
    // one message each.
    ExecuteJobForAudioGraph(items, 0, 1, &data, nullptr);
    ExecuteJobForAudioGraph(items, 2, 3, &data, nullptr);
    EXPECT_EQ(log.entries().size(), 2u);

    JobReflectionData* invalid = Create(StringJob::StaticClass());
    StringJob stringJob{ nullptr };
    const AudioGraphJobItem withInvalid[] = { { kernelRecord, &job }, { invalid, &stringJob } };
    // The first item is valid, but an invalid second one is enough to stop the call, and element
    // 42 keeps its 3.
    ExecuteJobForAudioGraph(withInvalid, 2, 1, &data, nullptr);
    EXPECT_EQ(hits[42].load(), 3);
}

// The entries are called with pointers then an int32 index: a delegate taking
// anything else is refused when the record is made.
TEST_F(ManagedJobsTest, RecordsWithEntriesOfAnotherShapeAreRefused)
{
    // Entries with four pointers, like Execute, and five, like ProcessAudio, are accepted before
    // the int32 index. These have seven or one, or the wrong type in the first or last place, and
    // the last entry is a type object and no delegate at all.
    const std::pair<const char*, System::Object*> entries[] = {
        { "too many pointers",
          rt::Func<void, void*, void*, void*, void*, void*, void*, void*, int32_t>::BindStatic<&Kernels::TooManyPointers, Kernels>() },
        { "object first", rt::Func<void, System::Object*, void*, void*, void*, int32_t>::BindStatic<&Kernels::ObjectFirst, Kernels>() },
        { "pointer as index", rt::Func<void, void*, void*, void*, void*, void*>::BindStatic<&Kernels::PointerAsIndex, Kernels>() },
        { "wide index", rt::Func<void, void*, void*, void*, void*, int64_t>::BindStatic<&Kernels::WideIndex, Kernels>() },
        { "too few pointers", rt::Func<void, void*, int32_t>::BindStatic<&Kernels::TooFewPointers, Kernels>() },
        { "not a delegate", System::Type::Of(CountJob::StaticClass()) },
    };
    for (const auto& [name, entry] : entries)
    {
        // Each bad entry is tried in all three slots. For slots 1 and 2 a valid Execute stays in
        // slot 0, which shows that one bad entry refuses the whole record.
        for (int slot = 0; slot < 3; ++slot)
        {
            System::Object* delegates[3] = { ExecuteDelegate::BindStatic<&Kernels::Execute, Kernels>(), nullptr, nullptr };
            delegates[slot] = entry;
            LogCapture log;
            EXPECT_EQ(CreateJobReflectionData(CountJob::StaticClass(), CountJob::StaticClass(), delegates), nullptr)
                << name << " in slot " << slot;
            EXPECT_TRUE(log.Contains("cannot be called as a job entry")) << name << " in slot " << slot;
        }
    }
}

// A record is made before it is known how it runs: an entry is called only
// with the pointer count it takes, and a missing entry is not called at all.
TEST_F(ManagedJobsTest, EntriesRunOnlyWithThePointersTheyTake)
{
    // Five pointers is a valid shape, so the record is accepted, but a single job calls slot 0
    // with four.
    System::Object* audioFirst[3] = { AudioDelegate::BindStatic<&Kernels::ProcessAudio, Kernels>(), nullptr, nullptr };
    System::Object* none[3] = { nullptr, nullptr, nullptr };
    for (System::Object** delegates : { audioFirst, none })
    {
        JobReflectionData* record = CreateJobReflectionData(CountJob::StaticClass(), CountJob::StaticClass(), delegates);
        ASSERT_NE(record, nullptr);
        LogCapture log;
        JobFence handle;
        // No exception comes back for an entry that can't be called; the log message is the only
        // sign.
        EXPECT_EQ(ScheduleManagedJob({ JobFence(), 0, record, &job }, handle), nullptr);
        EXPECT_TRUE(log.Contains("has no entry taking"));

        int32_t data = 3;
        const AudioGraphJobItem items[] = { { record, &job } };
        // Asks for slot 1, which is null in both records. This adds the second log entry.
        ExecuteJobForAudioGraph(items, 1, 1, &data, nullptr);
        EXPECT_EQ(log.entries().size(), 2u);
    }
    int32_t touched = 0;
    // Looks at the whole array, because a kernel called with the wrong arguments could have
    // counted in any element.
    for (auto& hit : hits)
        touched += hit.load() != 0;
    EXPECT_EQ(touched, 0);
}

// Managed code reaches all of the above through internal calls found by name.
TEST_F(ManagedJobsTest, ManagedEntryPointsScheduleCombineAndComplete)
{
    // Registers the internal calls by name, so it has to come before the first lookup.
    AddDeclaredInternalCallsOnce();
    auto find = [](const char* name) {
        void* function = const_cast<void*>(rt::FindInternalCall(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    };
    const std::string utility = "Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::";
    const std::string handleClass = "Zeroza.Jobs.JobHandle::";
    // The lookup returns an untyped pointer, so nothing checks these casts: each parameter list
    // must match the native function behind the name. The _Injected forms take structs by pointer
    // and write their result through the last pointer.
    auto create = reinterpret_cast<void* (*)(System::Type*, System::Type*, System::Object*, System::Object*, System::Object*)>(
        find((utility + "CreateJobReflectionData").c_str()));
    auto schedule = reinterpret_cast<void (*)(const JobScheduleParameters*, JobFence*)>(find((utility + "Schedule_Injected").c_str()));
    auto parallelFor = reinterpret_cast<void (*)(const JobScheduleParameters*, int32_t, int32_t, JobFence*)>(
        find((utility + "ScheduleParallelFor_Injected").c_str()));
    auto workerCount = reinterpret_cast<int32_t (*)()>(find((utility + "get_JobWorkerMaximumCount").c_str()));
    auto executing = reinterpret_cast<bool (*)()>(find((utility + "get_IsExecutingJob").c_str()));
    auto combine2 = reinterpret_cast<void (*)(const JobFence*, const JobFence*, JobFence*)>(
        find((handleClass + "CombineDependenciesInternal2_Injected").c_str()));
    auto complete = reinterpret_cast<void (*)(JobFence*)>(find((handleClass + "ScheduleBatchedJobsAndComplete").c_str()));
    // For these names being found is enough; the test doesn't call them.
    for (const char* name : { "ScheduleParallelForDeferArraySize_Injected", "GetWorkStealingRange", "set_JobCompilerEnabled" })
        find((utility + name).c_str());
    for (const char* name : { "ScheduleBatchedJobs", "ScheduleBatchedJobsAndCompleteAll", "CombineDependenciesInternal3_Injected" })
        find((handleClass + name).c_str());

    EXPECT_EQ(workerCount(), static_cast<int32_t>(GetJobQueueThreadCount()));
    // The test thread is not inside a job here, so the query must answer false.
    EXPECT_FALSE(executing());

    System::Type* countType = System::Type::Of(CountJob::StaticClass());
    auto* record = static_cast<JobReflectionData*>(
        create(countType, countType, ExecuteDelegate::BindStatic<&Kernels::Execute, Kernels>(), nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    const JobScheduleParameters parameters{ JobFence(), 1, record, &job };
    JobFence single;
    JobFence ranged;
    // The single job and the parallel-for are independent and share one struct. Both count in
    // element 0, which ends at 2, while only the parallel-for reaches element 99.
    schedule(&parameters, &single);
    parallelFor(&parameters, 100, 8, &ranged);
    JobFence both;
    combine2(&single, &ranged, &both);
    complete(&both);
    EXPECT_TRUE(IsFenceDone(single));
    EXPECT_TRUE(IsFenceDone(ranged));
    EXPECT_EQ(hits[0].load(), 2) << "once by the single job, once by the parallel-for";
    EXPECT_EQ(hits[99].load(), 1);

    // An analysis error is raised in the managed caller.
    System::Type* stringType = System::Type::Of(StringJob::StaticClass());
    auto* invalid = static_cast<JobReflectionData*>(
        create(stringType, stringType, ExecuteDelegate::BindStatic<&Kernels::Execute, Kernels>(), nullptr, nullptr));
    StringJob stringJob{ nullptr };
    const JobScheduleParameters invalidParameters{ JobFence(), 1, invalid, &stringJob };
    JobFence handle;
    // The native schedule functions return the exception object, whereas this entry throws it, so
    // the handle is the only result left to check.
    EXPECT_THROW(schedule(&invalidParameters, &handle), rt::ManagedThrow);
    EXPECT_TRUE(handle.IsEmpty());

    // So is a schedule whose reflection data was refused.
    const JobScheduleParameters refusedParameters{ JobFence(), 1, nullptr, &job };
    // A null record takes the same path as a failed analysis, for the single job and the
    // parallel-for alike, and the handle stays empty.
    EXPECT_THROW(schedule(&refusedParameters, &handle), rt::ManagedThrow);
    EXPECT_THROW(parallelFor(&refusedParameters, 100, 8, &handle), rt::ManagedThrow);
    EXPECT_TRUE(handle.IsEmpty());
}
