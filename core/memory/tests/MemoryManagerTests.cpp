/*
 * Exercises the memory manager through its label-based entry points: which allocator a label
 * resolves to, how a refused request moves along the fallback labels, and how a block's owner is
 * found by address. The fixture tests work on a manager that is already running. The lifecycle
 * tests start and end managers themselves, beginning with LateStaticInitialize and ending with
 * MemoryManagerOnThreadExit on the main thread. The manager and its counters are shared by the
 * whole process, so tests compare counters with a snapshot taken earlier and free the blocks they
 * allocate. The last part covers blocks that outlive their manager and must still reach the
 * allocator that made them.
 */
#include "core/memory/MemoryManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemorySetup.h"
#include "core/memory/StackAllocator.h"
#include "core/memory/TLSAllocator.h"
#include "core/memory/ThreadsafeLinearAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using L = MemLabelIdentifier;

// The alignment is used as a divisor, so it must not be zero; callers pass the alignment they
// expect to be served, not the raw request.
bool IsAligned(const void* pointer, size_t alignment)
{
    return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

TEST(MemLabelNames, BuiltinAndCustomNames)
{
    EXPECT_STREQ(GetMemLabelName(L::TempAlloc), "TempAlloc");
    EXPECT_STREQ(GetMemLabelName(L::NewDelete), "NewDelete");
    EXPECT_STREQ(GetMemLabelName(L::TempOverflow), "TempOverflow");
    EXPECT_STREQ(GetMemLabelName(L::PhysicalGPUMemory), "PhysicalGPUMemory");
    // Ids without a built-in name share one answer, so the name alone cannot tell two custom
    // labels apart.
    EXPECT_STREQ(GetMemLabelName(MemLabelId{163}), "Custom");
    EXPECT_STREQ(GetMemLabelName(MemLabelId{674}), "Custom");
}

using MemoryManagerLabels = ActiveMemoryManagerTest;

TEST_F(MemoryManagerLabels, ResolveToTheirAllocators)
{
    // Several labels lead to one allocator: TempJobAlloc and TempJob4Frame both expect the
    // four-frame one, TempBackgroundJobAlloc and TempJobAsync the background one. Id 300 has no
    // allocator at all and is expected to read "(none)".
    const struct
    {
        MemLabelId label;
        const char* allocator;
    } cases[] = {
        {L::TempAlloc, "ALLOC_TEMP_TLS"},
        {L::TempJobAlloc, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)"},
        {L::TempJob1Frame, "ALLOC_TEMP_JOB_1_FRAME"},
        {L::TempJob2Frame, "ALLOC_TEMP_JOB_2_FRAMES"},
        {L::TempJob4Frame, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)"},
        {L::TempBackgroundJobAlloc, "ALLOC_TEMP_JOB_ASYNC (Background)"},
        {L::TempJobAsync, "ALLOC_TEMP_JOB_ASYNC (Background)"},
        {L::TempLabels, "ALLOC_DEFAULT"},
        {L::Default, "ALLOC_DEFAULT"},
        {L::Manager, "ALLOC_DEFAULT"},
        {L::TempOverflow, "ALLOC_DEFAULT"},
        {L::NewDelete, "IOS new_delete"},
        {L::DynamicGeometry, "ALLOC_GFX"},
        {L::VertexData, "ALLOC_GFX"},
        {L::ImmediateGeometry, "ALLOC_GFX"},
        {L::Geometry, "ALLOC_GFX"},
        {L::BatchedGeometry, "ALLOC_GFX"},
        {L::Texture, "ALLOC_GFX"},
        {L::Shader, "ALLOC_DEFAULT"},
        {L::Bootstrap, "IOS new_delete"},
        {MemLabelId{300}, "(none)"},
    };
    for (const auto& entry : cases)
        EXPECT_STREQ(AllocatorNameOf(entry.label), entry.allocator) << GetMemLabelName(entry.label);
    // NewDelete and Bootstrap show the same allocator name in the table, so only comparing the
    // objects proves that they are two different allocators.
    EXPECT_EQ(Manager().GetAllocator(L::Bootstrap), Manager().GetBootstrapAllocator());
    EXPECT_NE(Manager().GetAllocator(L::NewDelete), Manager().GetBootstrapAllocator());
}

TEST_F(MemoryManagerLabels, FallbacksAndTransferLabels)
{
    // TempAlloc has one fallback for each kind of thread: the main thread goes on to the
    // four-frame job allocator, other threads to the background one.
    const MemoryManager::LabelEntry& tempAlloc = Manager().GetLabelEntry(L::TempAlloc);
    EXPECT_EQ(tempAlloc.mainThreadFallback, L::TempJob4Frame);
    EXPECT_EQ(tempAlloc.otherThreadFallback, L::TempJobAsync);
    for (MemLabelId label : {L::TempJobAlloc, L::TempJob1Frame, L::TempJob2Frame, L::TempJob4Frame, L::TempBackgroundJobAlloc, L::TempJobAsync})
        EXPECT_EQ(Manager().GetLabelEntry(label).mainThreadFallback, L::TempOverflow) << GetMemLabelName(label);

    // A block that started as TempAlloc is handed over as TempJobAlloc; labels without such a
    // mapping, custom ones included, come back unchanged.
    EXPECT_EQ(Manager().GetTransferLabel(L::TempAlloc), L::TempJobAlloc);
    EXPECT_EQ(Manager().GetTransferLabel(L::Default), L::Default);
    EXPECT_EQ(Manager().GetTransferLabel(MemLabelId{300}), MemLabelId{300});

    // A label without a fallback, a custom label and an out-of-range id answer themselves.
    EXPECT_EQ(Manager().GetFallbackLabel(L::TempAlloc), L::TempJob4Frame);
    // Together with the line before, this gives the whole main-thread chain in its first half:
    // TempAlloc goes to TempJob4Frame, and each job label ends at TempOverflow.
    EXPECT_EQ(Manager().GetFallbackLabel(L::TempJobAsync), L::TempOverflow);
    EXPECT_EQ(Manager().GetFallbackLabel(L::Geometry), L::Geometry);
    EXPECT_EQ(Manager().GetFallbackLabel(MemLabelId{300}), MemLabelId{300});
    EXPECT_EQ(Manager().GetFallbackLabel(MemLabelId{5000}), MemLabelId{5000});
}

TEST_F(MemoryManagerLabels, ShareAllocatorOnlyWhenBothLabelsResolveAlike)
{
    // Only the address of this local is used; no allocator made it, so the answers below have to
    // come from the labels.
    int block = 0;
    EXPECT_TRUE(MemLabelsShareAllocator(&block, L::Default, L::Manager));
    EXPECT_FALSE(MemLabelsShareAllocator(&block, L::Default, L::Texture));
    // With a null block the answer is true even for labels that resolve to different allocators,
    // as TempAlloc and Default do.
    EXPECT_TRUE(MemLabelsShareAllocator(nullptr, L::TempAlloc, L::Default));
    EXPECT_TRUE(MemLabelsShareAllocator(&block, L::TempAlloc, L::TempAlloc));
}

TEST_F(MemoryManagerLabels, AllocationRaisesSizeAndAlignment)
{
    // All of these requests, zero included, must be raised to the minimum alignment of 16.
    for (size_t alignment : {size_t{0}, size_t{1}, size_t{4}, size_t{8}, size_t{16}})
    {
        void* block = MemAllocate(0, alignment, L::Default, AllocateOptions::None, __FILE__, __LINE__);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(IsAligned(block, 16)) << alignment;
        // The request was for zero bytes, and a recorded size of 1 shows that it was raised to the
        // smallest real block.
        EXPECT_EQ(Manager().GetAllocator(L::Default)->BlockSize(block), 1u);
        MemFree(block, L::Default, __FILE__, __LINE__);
    }
    void* wide = MemAllocate(100, 256, L::Texture, AllocateOptions::None, __FILE__, __LINE__);
    EXPECT_TRUE(IsAligned(wide, 256));
    MemFree(wide, L::Texture, __FILE__, __LINE__);
}

// An alignment that is not a power of two is served at the power of two above
// it, by every kind of allocator a label can stand for.
TEST_F(MemoryManagerLabels, AlignmentsBetweenPowersOfTwoRiseToTheNextOne)
{
    // One label for each kind of allocator: the default heap, the system heap, the thread's stack
    // and a job allocator.
    for (MemLabelId label : {L::Default, L::NewDelete, L::TempAlloc, L::TempJobAlloc})
    {
        // For example 24 must be served at 32, 100 at 128, 3000 at 4096 and 5000 at 8192. Testing
        // against the request itself would not do, since an address aligned to 32 need not be a
        // multiple of 24.
        for (size_t alignment : {size_t{24}, size_t{40}, size_t{48}, size_t{100}, size_t{3000}, size_t{5000}})
        {
            void* block = MemAllocate(100, alignment, label, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
            ASSERT_NE(block, nullptr) << GetMemLabelName(label) << " " << alignment;
            EXPECT_TRUE(IsAligned(block, std::bit_ceil(alignment))) << GetMemLabelName(label) << " " << alignment;
            // Growing from 100 to 5000 bytes may move the block, so the raised alignment has to
            // hold for the new address as well.
            block = MemReallocate(block, 5000, alignment, label, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
            ASSERT_NE(block, nullptr) << GetMemLabelName(label) << " " << alignment;
            EXPECT_TRUE(IsAligned(block, std::bit_ceil(alignment))) << GetMemLabelName(label) << " " << alignment;
            MemFree(block, label, __FILE__, __LINE__);
        }
    }
}

TEST_F(MemoryManagerLabels, ZeroedAllocationIsCleared)
{
    // The first two arguments are multiplied: 10 times 30 gives the 300 bytes that the loop reads
    // back.
    auto* bytes = static_cast<unsigned char*>(MemAllocateZeroed(10, 30, 16, L::Default, AllocateOptions::None, __FILE__, __LINE__));
    ASSERT_NE(bytes, nullptr);
    for (int index = 0; index < 300; ++index)
        ASSERT_EQ(bytes[index], 0);
    MemFree(bytes, L::Default, __FILE__, __LINE__);
}

TEST_F(MemoryManagerLabels, OwnersOfPointersAreFound)
{
    // The default allocator may already hold other blocks, so its count is compared with this
    // snapshot and not with zero.
    const uint32_t defaultCount = Manager().GetAllocator(L::Default)->AllocationCount();
    void* fromDefault = VISTREL_MALLOC(L::Default, 64);
    void* fromGfx = VISTREL_MALLOC(L::Geometry, 64);
    void* fromStack = VISTREL_MALLOC(L::TempAlloc, 64);
    void* fromJob = VISTREL_MALLOC(L::TempJob1Frame, 64);
    void* fromBackground = VISTREL_MALLOC(L::TempJobAsync, 64);
    // This block never passed through the manager, yet the lookup must still name the system heap
    // as its owner.
    void* fromSystem = malloc(64);

    EXPECT_STREQ(OwnerNameOf(fromDefault), "ALLOC_DEFAULT");
    EXPECT_STREQ(OwnerNameOf(fromGfx), "ALLOC_GFX");
    EXPECT_STREQ(OwnerNameOf(fromStack), "ALLOC_TEMP_TLS");
    EXPECT_STREQ(OwnerNameOf(fromJob), "ALLOC_TEMP_JOB_1_FRAME");
    EXPECT_STREQ(OwnerNameOf(fromBackground), "ALLOC_TEMP_JOB_ASYNC (Background)");
    EXPECT_STREQ(OwnerNameOf(fromSystem), "IOS new_delete");

    // Freed with a label that owns none of them: the owner is found by address.
    for (void* block : {fromDefault, fromGfx, fromStack, fromJob, fromBackground, fromSystem})
        MemFree(block, L::Shader, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocationCount(), defaultCount);
    // These allocators are expected to hold nothing else, so a leftover byte from the frees above
    // would show directly.
    EXPECT_EQ(Manager().GetAllocator(L::Geometry)->AllocatedBytes(), 0u);
    EXPECT_EQ(Manager().GetAllocator(L::TempJob1Frame)->AllocatedBytes(), 0u);
}

// Blocks allocated on one thread and freed by label, or by address, on another:
// the owner is found on every thread until the block is freed, and the
// statistics come back exactly.
TEST_F(MemoryManagerLabels, OwnersAnswerAlikeOnEveryThread)
{
    // Resolved once and used from every thread below; count and bytes are taken before the first
    // block so that both can be compared exactly at the end.
    BaseAllocator* defaultAllocator = Manager().GetAllocator(L::Default);
    const uint32_t countBefore = defaultAllocator->AllocationCount();
    const size_t bytesBefore = defaultAllocator->AllocatedBytes();
    std::vector<void*> blocks;
    // The vector is filled here and read below without a lock, so the worker must have finished by
    // the time this call returns.
    RunOnOtherThread([&] {
        // Sizes run 8, 32, 56 and so on up to 512, which makes 22 blocks of different sizes.
        for (size_t size = 8; size <= 512; size += 24)
            blocks.push_back(VISTREL_MALLOC(L::Default, size));
    });
    for (void* block : blocks)
        EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEFAULT");
    RunOnOtherThread([&] {
        for (size_t index = 0; index < blocks.size(); ++index)
        {
            EXPECT_STREQ(OwnerNameOf(blocks[index]), "ALLOC_DEFAULT");
            // Even indices are freed under their own label. Odd ones use Texture, which resolves
            // to ALLOC_GFX, so the right owner can only be reached by address.
            MemFree(blocks[index], index % 2 == 0 ? L::Default : L::Texture, __FILE__, __LINE__);
            // The freed pointer serves as a plain address here and is not read through; ownership
            // must end with the free, on this thread and on the main one.
            EXPECT_FALSE(defaultAllocator->Owns(blocks[index]));
        }
    });
    for (void* block : blocks)
        EXPECT_FALSE(defaultAllocator->Owns(block));
    EXPECT_EQ(defaultAllocator->AllocationCount(), countBefore);
    EXPECT_EQ(defaultAllocator->AllocatedBytes(), bytesBefore);
}

TEST_F(MemoryManagerLabels, ReallocateKeepsContentsAcrossAllocators)
{
    const uint32_t defaultCount = Manager().GetAllocator(L::Default)->AllocationCount();
    // The text walks through four allocators: thread stack, default heap, graphics heap and job
    // allocator. Each step passes the target label, not the label the block came from.
    auto* text = static_cast<char*>(VISTREL_MALLOC(L::TempAlloc, 32));
    strcpy(text, "carried across");
    text = static_cast<char*>(VISTREL_REALLOC(L::Default, text, 4096));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(OwnerNameOf(text), "ALLOC_DEFAULT");
    EXPECT_STREQ(text, "carried across");
    // Shrinking to 8 bytes keeps "carried " and cuts off the terminator, so from here on the
    // contents are compared with memcmp and no longer as a string.
    text = static_cast<char*>(VISTREL_REALLOC(L::Texture, text, 8));
    EXPECT_STREQ(OwnerNameOf(text), "ALLOC_GFX");
    EXPECT_EQ(memcmp(text, "carried ", 8), 0);
    text = static_cast<char*>(VISTREL_REALLOC(L::TempJob4Frame, text, 100000));
    EXPECT_STREQ(OwnerNameOf(text), "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)");
    EXPECT_EQ(memcmp(text, "carried ", 8), 0);
    VISTREL_FREE(L::TempJob4Frame, text);
    // Each move has to free the block it copied from; a source left behind would keep one of these
    // two counters up.
    EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocationCount(), defaultCount);
    EXPECT_EQ(Manager().GetAllocator(L::Texture)->AllocatedBytes(), 0u);
}

TEST_F(MemoryManagerLabels, ReallocateOfNullAllocatesAndToZeroFrees)
{
    const uint32_t defaultCount = Manager().GetAllocator(L::Default)->AllocationCount();
    void* block = VISTREL_REALLOC(L::Default, nullptr, 40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Manager().GetAllocator(L::Default)->BlockSize(block), 40u);
    // A new size of zero frees the block and returns null, so the old pointer must not be used or
    // freed again.
    EXPECT_EQ(VISTREL_REALLOC(L::Default, block, 0), nullptr);
    EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocationCount(), defaultCount);
}

TEST_F(MemoryManagerLabels, TempAllocFallsBackOnThreadsWithoutStack)
{
    // This thread never creates a temp stack, so TempAlloc takes its other-thread fallback,
    // TempJobAsync.
    RunOnOtherThread([] {
        void* block = VISTREL_MALLOC(L::TempAlloc, 128);
        EXPECT_STREQ(OwnerNameOf(block), "ALLOC_TEMP_JOB_ASYNC (Background)");
        VISTREL_FREE(L::TempAlloc, block);
    });
    // The block was freed as TempAlloc although the background allocator served it, and its byte
    // count must still drop to zero.
    EXPECT_EQ(Manager().GetAllocator(L::TempJobAsync)->AllocatedBytes(), 0u);
}

TEST_F(MemoryManagerLabels, OtherThreadsGetTheirOwnStacks)
{
    // Kept alive while the worker runs, so that two stacks hold a block at the same time.
    void* mainBlock = VISTREL_MALLOC(L::TempAlloc, 64);
    RunOnOtherThread([mainBlock] {
        // The stack belongs to the thread that creates it, so this call has to run on the worker
        // and before its first TempAlloc request.
        CreateThreadTempAllocator(64 * 1024, "ALLOC_TEMP_Worker");
        void* block = VISTREL_MALLOC(L::TempAlloc, 64);
        EXPECT_TRUE(Manager().GetTempAllocator()->GetCurrentThreadStack()->Owns(block));
        // Ownership is answered for the calling thread's stack alone: the same allocator disowns
        // mainBlock here and claims it again back on the main thread.
        EXPECT_FALSE(Manager().GetTempAllocator()->Owns(mainBlock));
        VISTREL_FREE(L::TempAlloc, block);
    });
    EXPECT_TRUE(Manager().GetTempAllocator()->Owns(mainBlock));
    VISTREL_FREE(L::TempAlloc, mainBlock);
}

TEST_F(MemoryManagerLabels, OversizedTemporaryRequestsOverflowToTempOverflow)
{
    // Larger than the main stack's reservation and the job allocators' largest request.
    const size_t size = 64 * 1024 * 1024;
    const uint32_t defaultCount = Manager().GetAllocator(L::Default)->AllocationCount();
    // The request passes the whole chain: the main stack cannot hold 64 MiB, TempJob4Frame refuses
    // it, and TempOverflow, which resolves to ALLOC_DEFAULT, serves it.
    void* block = MemAllocate(size, 16, L::TempAlloc, AllocateOptions::None, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEFAULT");
    // Freed under the label of the request, not of the allocator that served it; the count below
    // shows that the block still reached ALLOC_DEFAULT.
    MemFree(block, L::TempAlloc, __FILE__, __LINE__);
    EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocationCount(), defaultCount);
}

// The job allocators' largest request is 8 blocks (16 MiB): beyond it each
// temporary label is refused once, counted once, and served by TempOverflow.
TEST_F(MemoryManagerLabels, JobLabelsRefusedByTheirAllocatorAreCountedOnceAndServedByTheOverflowLabel)
{
    // 20 MiB lies above the job allocators' limit of 16 MiB, so each of the labels below is
    // refused.
    const size_t size = 20 * 1024 * 1024;
    for (MemLabelId label : {L::TempJobAlloc, L::TempJob1Frame, L::TempJob2Frame, L::TempJob4Frame, L::TempBackgroundJobAlloc, L::TempJobAsync})
    {
        // The cast is unchecked and relies on these six labels resolving to linear job allocators,
        // as they do when the job allocators are enabled.
        auto* job = static_cast<ThreadsafeLinearAllocator<false>*>(Manager().GetAllocator(label));
        // Read anew on each pass, because some labels share an allocator: TempJobAlloc and
        // TempJob4Frame raise the same counter one after the other.
        const uint64_t tooLarge = job->GetTooLargeCount();
        const uint32_t defaultCount = Manager().GetAllocator(L::Default)->AllocationCount();
        void* block = MemAllocate(size, 16, label, AllocateOptions::None, __FILE__, __LINE__);
        ASSERT_NE(block, nullptr) << GetMemLabelName(label);
        EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEFAULT") << GetMemLabelName(label);
        // Exactly one more: a request retried on the same allocator before falling back would
        // count twice.
        EXPECT_EQ(job->GetTooLargeCount(), tooLarge + 1) << GetMemLabelName(label);
        MemFree(block, label, __FILE__, __LINE__);
        EXPECT_EQ(Manager().GetAllocator(L::Default)->AllocationCount(), defaultCount) << GetMemLabelName(label);
    }
}

// A temporary block freed under another temporary label still reaches its
// owner, through the fallback chain or by address, and nothing is left counted.
TEST_F(MemoryManagerLabels, TemporaryBlocksFreedUnderAnotherTemporaryLabelReachTheirOwner)
{
    // The chain of TempAlloc passes TempJob4Frame but not TempJob1Frame, so the second row can be
    // solved by following labels while the first needs the lookup by address.
    const struct
    {
        MemLabelId allocatedWith, freedWith;
        const char* owner;
    } cases[] = {
        {L::TempJob1Frame, L::TempAlloc, "ALLOC_TEMP_JOB_1_FRAME"},
        {L::TempJob4Frame, L::TempAlloc, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)"},
        {L::TempAlloc, L::TempJobAlloc, "ALLOC_TEMP_TLS"},
        {L::TempJobAsync, L::TempJob2Frame, "ALLOC_TEMP_JOB_ASYNC (Background)"},
        {L::TempJob2Frame, L::TempJobAsync, "ALLOC_TEMP_JOB_2_FRAMES"},
    };
    for (const auto& c : cases)
    {
        BaseAllocator* owner = Manager().GetAllocator(c.allocatedWith);
        const size_t before = owner->AllocatedBytes();
        void* block = VISTREL_MALLOC(c.allocatedWith, 96);
        EXPECT_STREQ(OwnerNameOf(block), c.owner);
        VISTREL_FREE(c.freedWith, block);
        // Compared with the bytes before the allocation, so the check holds even if the allocator
        // was not empty.
        EXPECT_EQ(owner->AllocatedBytes(), before) << c.owner << " freed as " << GetMemLabelName(c.freedWith);
    }
}

TEST_F(MemoryManagerLabels, CustomLabelsWithoutAllocatorFallBackToTheTemporaryRoot)
{
    // This id is expected to have no allocator entry, so each call below has to find its way
    // without one.
    const MemLabelId custom{300};
    void* block = MemAllocate(64, 16, custom, AllocateOptions::None, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEFAULT");
    // The block does lie in ALLOC_DEFAULT, but the custom label resolves to no allocator, so the
    // two labels do not count as sharing one.
    EXPECT_FALSE(MemLabelsShareAllocator(block, custom, L::Default));
    // The label cannot say where the block lives, so the resize has to find the owner by address;
    // the result stays in ALLOC_DEFAULT.
    block = MemReallocate(block, 128, 16, custom, AllocateOptions::None, __FILE__, __LINE__);
    EXPECT_STREQ(OwnerNameOf(block), "ALLOC_DEFAULT");
    MemFree(block, custom, __FILE__, __LINE__);
}

TEST_F(MemoryManagerLabels, ConcurrentTrafficKeepsEveryAllocatorConsistent)
{
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
    {
        // The thread number is captured by value, since the loop variable changes while the
        // workers run.
        threads.emplace_back([thread] {
            CreateThreadTempAllocator(64 * 1024, "ALLOC_TEMP_Stress");
            const MemLabelId labels[] = {L::Default, L::Texture, L::TempAlloc, L::TempJob4Frame, L::TempJobAsync, L::NewDelete};
            // A null entry marks a free slot; each step either fills its slot or checks and frees
            // it.
            void* live[64] = {};
            for (int step = 0; step < 4000; ++step)
            {
                // 7 shares no factor with 64, so 64 steps visit each slot once and the next 64
                // visit them again to free them. The thread number shifts the start: thread 1
                // begins at slot 13.
                const int slot = (step * 7 + thread * 13) % 64;
                // Chosen from the slot and not from the step, so a block is freed under the label
                // it was allocated with. Slot 13 gives 13 % 6 = 1, which is Texture.
                const MemLabelId label = labels[slot % 6];
                if (live[slot] != nullptr)
                {
                    // Each block carries its slot number; another number here means that two live
                    // blocks overlapped.
                    ASSERT_EQ(*static_cast<int*>(live[slot]), slot);
                    MemFree(live[slot], label, __FILE__, __LINE__);
                    live[slot] = nullptr;
                }
                else
                {
                    // Sizes range from 16 to 315 bytes, so there is always room for the int
                    // written next.
                    live[slot] = MemAllocate(16 + static_cast<size_t>(step % 300), 16, label, AllocateOptions::None, __FILE__, __LINE__);
                    *static_cast<int*>(live[slot]) = slot;
                }
            }
            // 4000 steps are 62 full passes and half of another, so 32 slots are still filled here
            // and the other 32 hand null to MemFree.
            for (int slot = 0; slot < 64; ++slot)
                MemFree(live[slot], labels[slot % 6], __FILE__, __LINE__);
            // Runs on the worker itself and after its last free, because its TempAlloc blocks live
            // in the stack that belongs to this thread.
            MemoryManagerOnThreadExit();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // ALLOC_DEFAULT also holds the ended threads' bookkeeping; ALLOC_GFX serves only this traffic.
    EXPECT_EQ(Manager().GetAllocator(L::Texture)->AllocationCount(), 0u);
    EXPECT_EQ(Manager().GetAllocator(L::Texture)->AllocatedBytes(), 0u);
    EXPECT_EQ(Manager().GetAllocator(L::TempJob4Frame)->AllocatedBytes(), 0u);
    EXPECT_EQ(Manager().GetAllocator(L::TempJobAsync)->AllocatedBytes(), 0u);
}

TEST_F(MemoryManagerLabels, StatisticsSumOverAllocators)
{
    const size_t before = Manager().GetTotalAllocatedMemory();
    void* block = VISTREL_MALLOC(L::Default, 1000);
    // The total rises by exactly the 1000 bytes requested, so headers and rounding must not be
    // counted as allocated.
    EXPECT_EQ(Manager().GetTotalAllocatedMemory(), before + 1000);
    EXPECT_GE(Manager().GetTotalReservedMemory(), 1000u);
    VISTREL_FREE(L::Default, block);
    EXPECT_EQ(Manager().GetTotalAllocatedMemory(), before);
}

TEST_F(MemoryManagerLabels, PrintsStatisticsOfEveryAllocator)
{
    // The capture has to exist before the statistics are printed, as it collects console output
    // from then on.
    ConsoleCapture console;
    Manager().PrintStatistics();
    const std::string output = console.Text();
    // Position 0 means that nothing may be printed ahead of the heading.
    EXPECT_EQ(output.find("Memory Statistics:\n"), 0u);
    for (const char* name : {"[ALLOC_TEMP_TLS] TLS Allocator", "[ALLOC_TEMP_MAIN_THREAD]", "[ALLOC_DEFAULT]", "[ALLOC_GFX]", "[IOS new_delete]",
                             "[ALLOC_TEMP_JOB_1_FRAME]"})
        EXPECT_NE(output.find(name), std::string::npos) << name;
}

TEST_F(MemoryManagerLabels, SetupPrintsTheConfiguration)
{
    EXPECT_NE(m_SetupOutput.find("MemoryManager: Using 'Default' Allocator."), std::string::npos);
    EXPECT_NE(m_SetupOutput.find("[ZerozaMemory] Configuration Parameters - Can be set up in boot.config\n"), std::string::npos);
    // The defaults are 4 MiB for the main thread's stack and 2 MiB for a job block. Eight such
    // blocks give the 16 MiB request limit that the tests above rely on.
    EXPECT_NE(m_SetupOutput.find("    \"memorysetup-temp-allocator-size-main=4194304\"\n"), std::string::npos);
    EXPECT_NE(m_SetupOutput.find("    \"memorysetup-job-temp-allocator-block-size=2097152\"\n"), std::string::npos);
}

TEST(MemoryManagerLifecycle, BootstrapBlocksSurviveSetupAndEndServesFromBootstrap)
{
    SetCurrentThreadAsMainThread();
    // The test needs a process without a running manager, so tests before it must have ended
    // theirs.
    ASSERT_FALSE(GetMemoryManager().IsActive());
    // Allocated before set-up, so the bootstrap allocator serves it although Shader later resolves
    // to ALLOC_DEFAULT.
    void* early = MemAllocate(48, 16, L::Shader, AllocateOptions::None, __FILE__, __LINE__);
    {
        ConsoleCapture quiet;
        MemoryManager::LateStaticInitialize();
    }
    EXPECT_STREQ(GetMemoryManager().FindAllocatorOfPointer(early)->GetName(), "IOS new_delete");
    // Taken after set-up, when Shader already stands for ALLOC_DEFAULT; the free below must leave
    // this count alone.
    const uint32_t defaultCount = GetMemoryManager().GetAllocator(L::Shader)->AllocationCount();
    MemFree(early, L::Shader, __FILE__, __LINE__); // ALLOC_DEFAULT does not own it
    EXPECT_EQ(GetMemoryManager().GetAllocator(L::Shader)->AllocationCount(), defaultCount);

    // On the main thread this call ends the whole manager, whereas on a worker it ends only what
    // belongs to that thread.
    MemoryManagerOnThreadExit();
    EXPECT_FALSE(GetMemoryManager().IsActive());
    EXPECT_EQ(GetMemoryManager().GetTempAllocator(), nullptr);
    // With the manager ended there is no temp allocator left, and even TempAlloc resolves to the
    // bootstrap allocator.
    void* late = MemAllocate(48, 16, L::TempAlloc, AllocateOptions::None, __FILE__, __LINE__);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(GetMemoryManager().GetAllocator(L::TempAlloc), GetMemoryManager().GetBootstrapAllocator());
    MemFree(late, L::TempAlloc, __FILE__, __LINE__);
}

// Static objects keep blocks of a manager past its end: they resize and free
// them while the bootstrap allocator serves, or once another manager runs.
enum class NextManager
{
    // No manager follows, so resizing and freeing happen while the bootstrap allocator serves.
    None,
    Plain,
    Debug,
};

struct LateBlockCase
{
    const char* name;
    // Used for allocating, resizing and freeing alike, though it may resolve to another allocator
    // by then.
    MemLabelId label;
    bool debugAllocator; // in the manager that made the blocks
    NextManager next;
    // Name of the allocator that must still be found as the owner once its manager has ended.
    const char* maker;
};

const LateBlockCase kLateBlockCases[] = {
    {"default heap, after the end", L::Renderer, false, NextManager::None, "ALLOC_DEFAULT"},
    {"graphics heap, after the end", L::Texture, false, NextManager::None, "ALLOC_GFX"},
    {"default heap, under the next manager", L::Renderer, false, NextManager::Plain, "ALLOC_DEFAULT"},
    {"debug allocator, after the end", L::Renderer, true, NextManager::None, "ALLOC_DEBUG"},
    {"debug allocator, under the next manager", L::Renderer, true, NextManager::Plain, "ALLOC_DEBUG"},
    {"debug allocator, new and delete under the next manager", L::NewDelete, true, NextManager::Plain, "ALLOC_DEBUG"},
    {"debug allocator, under the next debug manager", L::Renderer, true, NextManager::Debug, "ALLOC_DEBUG"},
    {"job allocator, after the end", L::TempJobAlloc, false, NextManager::None, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)"},
    {"job allocator, under the next manager", L::TempJobAlloc, false, NextManager::Plain, "ALLOC_TEMP_JOB_4_FRAMES (JobTemp)"},
    {"background job allocator, under the next manager", L::TempJobAsync, false, NextManager::Plain, "ALLOC_TEMP_JOB_ASYNC (Background)"},
};

// Starts a manager on the calling thread, which it first declares the main thread. Each start
// needs a matching MemoryManagerOnThreadExit before the next one.
void StartMemoryManager(bool debugAllocator)
{
    static const char* const kArguments[] = {"player", "-debugallocator"};
    SetCurrentThreadAsMainThread();
    // Parsed before set-up, which decides there whether the debug allocator is used. An argument
    // count of zero goes with a null array.
    ParseCommandLine(debugAllocator ? 2 : 0, debugAllocator ? kArguments : nullptr);
    {
        ConsoleCapture quiet;
        MemoryManager::LateStaticInitialize();
    }
    // Clears the arguments again, so that a later manager does not inherit the debug flag.
    ParseCommandLine(0, nullptr);
}

TEST(MemoryManagerLifecycle, BlocksOutlivingTheirManagerStayWithTheAllocatorThatMadeThem)
{
    constexpr size_t kSize = 200;
    constexpr size_t kGrownSize = 5000;
    for (const LateBlockCase& c : kLateBlockCases)
    {
        StartMemoryManager(c.debugAllocator);
        auto* kept = static_cast<uint8_t*>(MemAllocate(kSize, 16, c.label, AllocateOptions::None, __FILE__, __LINE__));
        void* dropped = MemAllocate(kSize, 16, c.label, AllocateOptions::None, __FILE__, __LINE__);
        // 7 is odd, so the 200 byte values all differ: index 37 gives 259, stored as 3. A shifted
        // or partial copy therefore shows.
        for (size_t index = 0; index < kSize; ++index)
            kept[index] = static_cast<uint8_t>(index * 7);
        // Ends the manager while both blocks are still live, which is the situation under test.
        MemoryManagerOnThreadExit();
        if (c.next != NextManager::None)
            StartMemoryManager(c.next == NextManager::Debug);

        BaseAllocator* owner = GetMemoryManager().FindAllocatorOfPointer(kept);
        EXPECT_STREQ(owner != nullptr ? owner->GetName() : "(none)", c.maker) << c.name;
        if (c.next != NextManager::None)
        {
            // Same names, other objects: the blocks of each manager stay apart.
            BaseAllocator* current = GetMemoryManager().GetAllocator(c.label);
            EXPECT_NE(owner, current) << c.name << ": the next manager took the ended one's block";
            // The reverse check: a block made now must belong to the running manager's allocator
            // and not to the ended one of the same name.
            void* fresh = MemAllocate(kSize, 16, c.label, AllocateOptions::None, __FILE__, __LINE__);
            EXPECT_EQ(GetMemoryManager().FindAllocatorOfPointer(fresh), current) << c.name << ": an ended allocator took the next one's block";
            MemFree(fresh, c.label, __FILE__, __LINE__);
        }
        // Grows a block of the ended manager from 200 to 5000 bytes, which has to carry over the
        // contents whichever allocator serves the label now.
        auto* grown = static_cast<uint8_t*>(MemReallocate(kept, kGrownSize, 16, c.label, AllocateOptions::None, __FILE__, __LINE__));
        ASSERT_NE(grown, nullptr) << c.name;
        size_t keptBytes = 0;
        // Stops at the first wrong byte, so a failure reports how many leading bytes survived.
        // Only the first 200 are defined after growing.
        while (keptBytes < kSize && grown[keptBytes] == static_cast<uint8_t>(keptBytes * 7))
            ++keptBytes;
        EXPECT_EQ(keptBytes, kSize) << c.name;
        MemFree(grown, c.label, __FILE__, __LINE__);
        // The second block keeps the maker from becoming empty while the first is resized; this
        // free takes its last one.
        MemFree(dropped, c.label, __FILE__, __LINE__);
        if (owner != nullptr)
        {
            // Reads the maker after its last block is gone, so an emptied allocator must not
            // vanish at that very moment.
            EXPECT_EQ(owner->AllocationCount(), 0u) << c.name << ": the maker still counts blocks freed";
        }
        // Without a next manager the first one has already been ended above, and there is nothing
        // left to end.
        if (c.next != NextManager::None)
            MemoryManagerOnThreadExit();
    }
}

// Every free of the system heap asks the kept allocators whether the block is
// theirs, on any thread: one whose last block goes stays safe to ask.
TEST(MemoryManagerLifecycle, AnEndedAllocatorEmptiedWhileOtherThreadsAskItStaysAnswerable)
{
    // Fetched once and used through all rounds, as the bootstrap allocator serves before, between
    // and after managers.
    BaseAllocator* systemHeap = GetMemoryManager().GetBootstrapAllocator();
    void* probe = malloc(64);
    for (int round = 0; round < 20; ++round)
    {
        StartMemoryManager(false);
        BaseAllocator* maker = GetMemoryManager().GetAllocator(L::Renderer);
        // The only block of this manager that the test leaves behind, so freeing it later empties
        // the ended allocator.
        void* late = MemAllocate(200, 16, L::Renderer, AllocateOptions::None, __FILE__, __LINE__);
        MemoryManagerOnThreadExit();
        StartMemoryManager(false);
        std::atomic<bool> stop{false};
        std::atomic<bool> asking{false};
        std::atomic<int> disowned{0};
        std::thread asker([&] {
            while (!stop.load(std::memory_order_relaxed))
            {
                if (!systemHeap->Owns(probe))
                    disowned.fetch_add(1, std::memory_order_relaxed);
                // Set after the first question has been answered, so that the main thread frees
                // the block only once the asker is in its loop.
                asking.store(true);
            }
        });
        while (!asking.load())
            std::this_thread::yield();
        // Takes the maker's last block away while the other thread keeps asking; the second
        // manager then ends under the same questioning.
        MemFree(late, L::Renderer, __FILE__, __LINE__);
        MemoryManagerOnThreadExit();
        // As a thread that found the maker before its last block went would.
        EXPECT_FALSE(maker->Owns(late));
        stop = true;
        // The asker holds references to the flags and the counter of this round, so it must be
        // joined before they go out of scope.
        asker.join();
        // Read after the join, so the count is final.
        EXPECT_EQ(disowned.load(), 0) << "the system heap disowned its block " << disowned.load() << " times";
    }
    free(probe);
}

// A host starting and ending the engine again and again, a block freed late
// each time: every emptied allocator of an ended manager is destroyed in the
// end, giving back its identifier and pages.
TEST(MemoryManagerLifecycle, RestartsWithLateFreesDoNotPileUpAllocators)
{
    // Few rounds: every start carves its allocators from the static arena anew.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round)
    {
        StartMemoryManager(false);
        void* late = MemAllocate(200, 16, L::Renderer, AllocateOptions::None, __FILE__, __LINE__);
        MemoryManagerOnThreadExit();
        StartMemoryManager(false);
        // Freed under the second manager, which leaves the first one's allocator empty and ready
        // to be destroyed.
        MemFree(late, L::Renderer, __FILE__, __LINE__);
        MemoryManagerOnThreadExit();
    }
    int registered = 0;
    // Goes through the ids from 1 to 2047 and counts those that still lead to an allocator.
    for (uint32_t id = 1; id < 2048; ++id)
        registered += GetMemoryManager().GetVirtualAllocator().GetAllocatorFromId(id) != nullptr ? 1 : 0;
    // Each of the 8 rounds leaves one emptied allocator. If none were destroyed at least 8 would
    // be counted; fewer than 4 allows for some that are still registered.
    EXPECT_LT(registered, kRounds / 2) << "allocators of ended managers stay registered";
}

// Every set-up carves its allocators from the static arena, which gives
// nothing back: it must last for a few hundred set-ups in one process, as a
// host restarting the engine (or this suite run repeatedly) does.
TEST(MemoryManagerLifecycleDeathTest, AFewHundredSetUpsFitTheStaticArena)
{
    // Afresh, so that the set-ups earlier tests made do not count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The rounds run in a child process, so its set-ups do not use up this process's arena. Exit
    // code 0 is reached only after all 300 rounds, and _exit leaves without running exit handlers
    // or static destructors.
    EXPECT_EXIT(
        {
            for (int round = 0; round < 300; ++round)
            {
                StartMemoryManager(false);
                MemoryManagerOnThreadExit();
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MemoryManagerLifecycle, GlobalNewAndDeleteWork)
{
    // An array of zero elements still yields a pointer that has to be given to delete[].
    int* values = new int[0];
    delete[] values;
    // The language requires a non-null pointer from a successful request of zero bytes, so null
    // here would mean failure.
    void* nothing = operator new(0, std::nothrow);
    ASSERT_NE(nothing, nullptr);
    operator delete(nothing, std::nothrow);
}
}
