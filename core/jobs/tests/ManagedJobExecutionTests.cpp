/*
 * Checks the three steps around a managed job's run: marking the running thread with
 * ManagedJobScope, patching the job struct before the call, and freeing its marked containers
 * afterwards. The last two tests build a JobStructLayout by hand from offsetof values and pack it,
 * so neither a reflected type nor a job queue is involved. Job and Container are plain structs,
 * and the code under test learns of their members only through that layout.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "core/jobs/JobStructAnalysis.h"
#include "core/jobs/JobThreadIndex.h"
#include "core/jobs/ManagedJobExecution.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/tests/LogCapture.h"

namespace
{
    struct Container
    {
        void* buffer;
        int32_t length;
        int32_t allocator;
    };

    // Each container member is one case of the preparation test; the completion test uses only
    // deferred.
    struct Job
    {
        int32_t threadIndex;
        Container deferred;
        Container alreadyFilled;
        Container untagged;
        Container ofNoList;
        int32_t queueThreadIndex;
    };
}

TEST(ManagedJobExecution, ScopeMarksTheThreadAndBorrowsASlotWhenItHasNone)
{
    // The test needs a thread whose index value is still 0, so it starts one. A failed ASSERT
    // returns from the lambda only, and the join still happens.
    std::thread([] {
        ASSERT_EQ(GetJobThreadIndexValue(), 0u);
        EXPECT_FALSE(IsExecutingManagedJob());
        {
            ManagedJobScope scope(true);
            ASSERT_TRUE(scope.HasSlot());
            const uint32_t value = GetJobThreadIndexValue();
            // A compiled scope sets the compiled flag and not the managed one, yet
            // IsExecutingManagedJob still answers true.
            EXPECT_EQ(value, kJobThreadIndexFlag | kJobThreadIndexCompiledFlag | static_cast<uint32_t>(scope.slot()));
            EXPECT_TRUE(IsExecutingManagedJob());
        }
        // The borrowed slot went back.
        EXPECT_EQ(GetJobThreadIndexValue(), 0u);
        EXPECT_FALSE(IsExecutingManagedJob());

        // With an index already held the scope borrows nothing: it adds the managed flag, reports
        // the held slot, and leaves the held value as it was when it ends.
        AcquireJobThreadIndex();
        const uint32_t held = GetJobThreadIndexValue();
        {
            ManagedJobScope scope(false);
            EXPECT_EQ(GetJobThreadIndexValue(), held | kJobThreadIndexManagedFlag);
            EXPECT_EQ(static_cast<uint32_t>(scope.slot()), held & ~kJobThreadIndexFlag);
        }
        EXPECT_EQ(GetJobThreadIndexValue(), held);
        ReleaseJobThreadIndex();
    }).join();
}

TEST(ManagedJobExecution, PreparationWritesThreadIndicesAndResolvesOnlyEmptyTaggedDeferredLists)
{
    int32_t listItems[3] = { 1, 2, 3 };
    DeferredListData list{ listItems, 3 };
    // Bit 0 marks the pointer as a deferred list. It is free for that because the list struct
    // holds a pointer and so has an even address.
    const auto tagged = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&list) | 1);
    int32_t own[1] = {};

    Job job{};
    job.deferred = { tagged, 0, 0 };
    job.alreadyFilled = { tagged, 5, 0 }; // a length means the buffer is real
    job.untagged = { own, 0, 0 };
    // A list never allocated on the managed side tags a null pointer.
    job.ofNoList = { reinterpret_cast<void*>(uintptr_t{ 1 }), 0, 0 };

    JobStructLayout layout;
    layout.offsets[kJobFieldThreadIndex] = { offsetof(Job, threadIndex), offsetof(Job, queueThreadIndex) };
    layout.offsets[kJobFieldDeferredList] = { offsetof(Job, deferred), offsetof(Job, alreadyFilled), offsetof(Job, untagged),
                                                 offsetof(Job, ofNoList) };
    // The argument 6 is stored as 7 in both index fields, one higher than passed.
    PrepareJobStruct(PackedJobStructLayout(layout), reinterpret_cast<uint8_t*>(&job), 6);

    EXPECT_EQ(job.threadIndex, 7);
    EXPECT_EQ(job.queueThreadIndex, 7);
    EXPECT_EQ(job.deferred.buffer, listItems);
    EXPECT_EQ(job.deferred.length, 3);
    EXPECT_EQ(job.alreadyFilled.buffer, tagged);
    EXPECT_EQ(job.alreadyFilled.length, 5);
    EXPECT_EQ(job.untagged.buffer, own);
    EXPECT_EQ(job.ofNoList.buffer, nullptr);
    EXPECT_EQ(job.ofNoList.length, 0);
}

// A block freed twice or never is caught by the sanitizers: the test frees
// exactly the blocks the completion must leave alone.
TEST(ManagedJobExecution, CompletionFreesMarkedContainersByTheirAllocator)
{
    struct Case
    {
        int32_t allocator;
        MemLabelId label;
        bool freed;
        bool reportsMissingAudio;
    };
    // Allocator 3 frees under TempJobAlloc and 4 under NativeArray. 5 frees nothing and logs the
    // missing module, while 1 is left alone without a message.
    const Case cases[] = {
        { 3, MemLabelIdentifier::TempJobAlloc, true, false },
        { 4, MemLabelIdentifier::NativeArray, true, false },
        { 5, MemLabelIdentifier::NativeArray, false, true },
        { 1, MemLabelIdentifier::NativeArray, false, false },
    };
    JobStructLayout layout;
    // Offsets count from the start of Job, so the container's own offset and the member's are
    // added.
    layout.offsets[kJobFieldDeallocateBuffer] = { offsetof(Job, deferred) + offsetof(Container, buffer) };
    layout.offsets[kJobFieldDeallocateLabel] = { offsetof(Job, deferred) + offsetof(Container, allocator) };
    for (const Case& c : cases)
    {
        Job job{};
        job.deferred = { VISTREL_MALLOC(c.label, 64), 16, c.allocator };
        LogCapture log;
        DeallocateJobStructContainers(PackedJobStructLayout(layout), reinterpret_cast<uint8_t*>(&job));
        EXPECT_EQ(log.Contains("Sonoweave module is no longer loaded"), c.reportsMissingAudio) << c.allocator;
        if (!c.freed)
            VISTREL_FREE(c.label, job.deferred.buffer);
    }
}
