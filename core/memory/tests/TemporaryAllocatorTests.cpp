/*
 * Tests the allocators for short-lived memory: a stack that commits pages as it grows, the TLS
 * allocator that gives each thread such a stack, a linear job allocator that recycles its blocks,
 * and scoped block allocators kept in a pool. The stack and job tests take pages straight from the
 * global manager, while the thread and scope tests set the manager up and end it around each test.
 * A page layer that can refuse commits stands in front of the real one to produce failures on
 * demand. Order matters at the end: a stack object goes before its pages, and a worker gives up
 * its stack before it exits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/MemorySetup.h"
#include "core/memory/ScopeBlockAllocator.h"
#include "core/memory/StackAllocator.h"
#include "core/memory/TLSAllocator.h"
#include "core/memory/ThreadTempAllocatorScope.h"
#include "core/memory/ThreadsafeLinearAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using L = MemLabelIdentifier;
constexpr size_t kKiB = 1024;

// A stack of 64 KiB committed within 128 KiB of reserved pages.
class StackAllocatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reserves a whole region, although the stack is told that it may use only 128 KiB of it.
        // Its limit is therefore the size it was given and not the end of the mapping.
        m_Start = m_Pages.ReserveAddressSpace(m_Reservation, 0);
        ASSERT_NE(m_Pages.CommitPages(m_Start, 64 * kKiB), 0u);
        // Built in place because the pages must be reserved and committed first, which happens
        // only here and not when the fixture is constructed.
        m_Stack = new (m_Storage) StackAllocator(m_Start, 64 * kKiB, 128 * kKiB, "stack", &m_Pages);
    }
    void TearDown() override
    {
        // The stack was built with placement new, so it has to be destroyed by hand, and before
        // the pages it manages go away.
        m_Stack->~StackAllocator();
        // Covers the full reservation because the tests let the stack commit different amounts.
        m_Pages.DecommitPages(m_Start, m_Reservation);
        m_Pages.ReleaseAddressSpace(m_Start, m_Reservation);
    }

    MemoryManager::VirtualAllocator& m_Pages = GetMemoryManager().GetVirtualAllocator();
    const size_t m_Reservation = MemoryManager::VirtualAllocator::kRegionSize;
    void* m_Start = nullptr;
    alignas(StackAllocator) unsigned char m_Storage[sizeof(StackAllocator)];
    StackAllocator* m_Stack = nullptr;
};

// A block freed below the top is only marked. Its bytes leave the count at once, 300 down to 200,
// but its space comes back when the block above it is freed too.
TEST_F(StackAllocatorTest, LowerBlockFreedFirstReturnsWithTheTop)
{
    void* lower = m_Stack->Allocate(100, 16);
    void* top = m_Stack->Allocate(200, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(top) % 64, 0u);
    EXPECT_EQ(m_Stack->BlockSize(top), 200u);
    m_Stack->Deallocate(lower);
    EXPECT_EQ(m_Stack->AllocatedBytes(), 200u);
    void* above = m_Stack->Allocate(8, 16);
    EXPECT_GT(above, top); // the top stays while it lives
    m_Stack->Deallocate(above);
    m_Stack->Deallocate(top);
    // Getting the lowest address again proves that freeing the top also popped the block freed
    // earlier.
    EXPECT_EQ(m_Stack->Allocate(100, 16), lower); // both were popped
    EXPECT_EQ(m_Stack->AllocationCount(), 1u);
}

TEST_F(StackAllocatorTest, GrowsByCommittingUpToItsReservation)
{
    // 100 KiB is more than the 64 KiB committed at the start but within the 128 KiB reservation,
    // so the stack must commit more. The fill would fault if it had not.
    void* block = m_Stack->Allocate(100 * kKiB, 16);
    ASSERT_NE(block, nullptr);
    memset(block, 1, 100 * kKiB);
    EXPECT_GE(m_Stack->GetCommittedBytes(), 100 * kKiB);
    // 200 KiB cannot fit into 128 KiB at all. The request returns null and is counted as an
    // overflow, and the stack stays usable.
    EXPECT_EQ(m_Stack->Allocate(200 * kKiB, 16), nullptr);
    EXPECT_EQ(m_Stack->GetOverflowCount(), 1u);
    EXPECT_EQ(m_Stack->ReservedBytes(), 64 * kKiB); // the statistic keeps the initial size
    m_Stack->Deallocate(block);
}

TEST_F(StackAllocatorTest, ReallocateResizesTheTopInPlace)
{
    auto* lower = static_cast<char*>(m_Stack->Allocate(32, 16));
    strcpy(lower, "lower");
    auto* top = static_cast<char*>(m_Stack->Allocate(32, 16));
    strcpy(top, "top");
    // Nothing lies above the top block, so it grows where it is, here also past the 64 KiB
    // committed at the start.
    EXPECT_EQ(m_Stack->Reallocate(top, 90 * kKiB, 16), top);
    EXPECT_EQ(m_Stack->BlockSize(top), 90 * kKiB);
    // Eight bytes still hold "lower" with its terminator, which is six bytes, so the text survives
    // for the move that follows.
    EXPECT_EQ(m_Stack->Reallocate(lower, 8, 16), lower); // shrinking never moves
    // The block is not on top and its recorded size is now 8, so 64 bytes need a new place above
    // the top block. The old place counts as freed, which the zero at the end confirms.
    auto* moved = static_cast<char*>(m_Stack->Reallocate(lower, 64, 16));
    EXPECT_NE(moved, lower);
    EXPECT_EQ(memcmp(moved, "lower", 6), 0);
    int outside = 0;
    EXPECT_EQ(m_Stack->Reallocate(&outside, 8, 16), nullptr);
    m_Stack->Deallocate(moved);
    m_Stack->Deallocate(top);
    EXPECT_EQ(m_Stack->AllocatedBytes(), 0u);
}

// Sizes that the memory manager lets through but that wrap the top block's new
// end back below the reservation: refused, the block left as it was.
TEST_F(StackAllocatorTest, ReallocateRefusesSizesThatWrapPastTheReservation)
{
    // Puts the top block more than 60 KiB into the stack. Adding SIZE_MAX - 32 KiB to its start
    // then wraps to an end 32 KiB and one byte below it, which is still inside the stack and would
    // look like a valid end.
    void* lower = m_Stack->Allocate(60 * kKiB, 16);
    auto* top = static_cast<char*>(m_Stack->Allocate(100, 16));
    strcpy(top, "top");
    for (size_t size : {SIZE_MAX, SIZE_MAX - 1000, SIZE_MAX - 32 * kKiB})
    {
        EXPECT_EQ(m_Stack->Reallocate(top, size, 16), nullptr) << size;
        EXPECT_EQ(m_Stack->BlockSize(top), 100u) << size;
        EXPECT_EQ(m_Stack->AllocatedBytes(), 60 * kKiB + 100) << size;
    }
    EXPECT_STREQ(top, "top");
    m_Stack->Deallocate(top);
    m_Stack->Deallocate(lower);
}

// A block header holds the size in 31 bits: a reservation larger than that must
// not hand out blocks whose size it would cut.
TEST(StackAllocatorSizes, BlocksLargerThanTheHeaderHoldsAreRefused)
{
    constexpr size_t kGiB = 1024 * 1024 * 1024;
    MemoryManager::VirtualAllocator& pages = GetMemoryManager().GetVirtualAllocator();
    // Far more than either size below, so a refusal comes from the limit of the header and not
    // from lack of space.
    const size_t reservation = 5 * kGiB;
    void* start = pages.ReserveAddressSpace(reservation, 0);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(pages.CommitPages(start, 64 * kKiB), 0u);
    // Noted inside the scope and used after it, when the stack is gone. Just the committed part is
    // decommitted, not all 5 GiB.
    size_t committed = 0;
    {
        StackAllocator stack(start, 64 * kKiB, reservation, "big", &pages);
        // 2 GiB is the first size that needs a 32nd bit. 4 GiB + 32 cut to 31 bits would read as
        // 32, a believable but wrong size.
        for (size_t size : {2 * kGiB, 4 * kGiB + 32})
        {
            EXPECT_EQ(stack.Allocate(size, 16), nullptr) << size;
            auto* top = static_cast<char*>(stack.Allocate(100, 16));
            ASSERT_NE(top, nullptr);
            strcpy(top, "top");
            EXPECT_EQ(stack.Reallocate(top, size, 16), nullptr) << size;
            EXPECT_EQ(stack.BlockSize(top), 100u) << size;
            EXPECT_STREQ(top, "top");
            stack.Deallocate(top);
        }
        // Each of the two sizes is refused once by Allocate and once by Reallocate, and both count
        // as overflows.
        EXPECT_EQ(stack.GetOverflowCount(), 4u);
        EXPECT_EQ(stack.AllocatedBytes(), 0u);
        committed = stack.GetCommittedBytes();
    }
    pages.DecommitPages(start, committed);
    pages.ReleaseAddressSpace(start, reservation);
}

TEST_F(StackAllocatorTest, ForeignPointersAreRefusedWithAWarning)
{
    int outside = 0;
    // DeallocateIfOwned answers false for a foreign pointer, so a caller can go on to ask another
    // allocator. Null counts as handled. Deallocate has no result to give, so it prints a warning.
    EXPECT_FALSE(m_Stack->DeallocateIfOwned(&outside));
    EXPECT_TRUE(m_Stack->DeallocateIfOwned(nullptr));
    ConsoleCapture console;
    m_Stack->Deallocate(&outside);
    EXPECT_NE(console.Text().find("Calling Deallocate on pointer, that can not be deallocated by allocator stack"),
              std::string::npos);
}

using ThreadStacks = ActiveMemoryManagerTest;

TEST_F(ThreadStacks, SizesAreClampedAndReservationsRecycled)
{
    TLSAllocator& temp = *Manager().GetTempAllocator();
    EXPECT_EQ(temp.GetCurrentThreadStack()->GetInitialCommittedBytes(), 4194304u);
    void* firstStart = nullptr;
    RunOnOtherThread([&] {
        // 1 GiB is cut to 256 MiB of initial commit, and the reservation is twice that, 512 MiB.
        temp.CreateThreadStackAllocator(size_t{1} << 30, "ALLOC_TEMP_Big");
        EXPECT_EQ(temp.GetCurrentThreadStack()->GetInitialCommittedBytes(), 256u * 1024 * 1024);
        EXPECT_EQ(temp.GetCurrentThreadStack()->GetReservationSize(), 512u * 1024 * 1024);
    });
    RunOnOtherThread([&] {
        // The other end of the range: a request for 0 bytes is raised to a single page.
        temp.CreateThreadStackAllocator(0, "ALLOC_TEMP_Tiny");
        EXPECT_EQ(temp.GetCurrentThreadStack()->GetInitialCommittedBytes(), Manager().GetVirtualAllocator().GetPageSize());
        // Written on the other thread and read by the next one. The join in between orders the
        // two.
        firstStart = temp.GetCurrentThreadStack()->GetStart();
    });
    RunOnOtherThread([&] {
        // One byte is also raised to one page, the same size as before, so this thread must get
        // the reservation that the previous thread left behind.
        CreateThreadTempAllocator(1, "ALLOC_TEMP_Tiny");
        EXPECT_EQ(temp.GetCurrentThreadStack()->GetStart(), firstStart);
    });
    ConsoleCapture console;
    temp.PrintStatistics(0);
    const std::string output = console.Text();
    // Both threads have ended by now, yet their stacks are still listed, with equal names folded
    // into one line and a count.
    EXPECT_NE(output.find("    [ALLOC_TEMP_Tiny] x 2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("    [ALLOC_TEMP_Big]\n"), std::string::npos) << output;
}

TEST_F(ThreadStacks, SecondCreateOnAThreadKeepsItsStackAndLeavesNothingLive)
{
    TLSAllocator& temp = *Manager().GetTempAllocator();
    // Compared once the thread has ended: a second stack created and then forgotten would keep
    // this total higher.
    const size_t reservedBefore = temp.ReservedBytes();
    RunOnOtherThread([&] {
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Twice");
        StackAllocator* first = temp.GetCurrentThreadStack();
        void* block = temp.Allocate(100, 16);
        // A failure here leaves only the lambda, so the thread still releases its allocator state.
        ASSERT_NE(block, nullptr);
        // Replacing the stack here would orphan the block allocated from the first one, so the
        // second request must leave the current stack in place.
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Twice");
        // A block of the thread's stack must still be freeable by that thread.
        EXPECT_EQ(temp.GetCurrentThreadStack(), first);
        EXPECT_TRUE(temp.Owns(block));
        temp.Deallocate(block);
    });
    EXPECT_EQ(temp.ReservedBytes(), reservedBefore);
}

// The manager's pages, except that commits fail while `refuse` is set.
class RefusingPages final : public LowLevelVirtualAllocator
{
public:
    // Keeps a reference only, so the wrapped pages have to outlive this object, and this object
    // has to outlive any allocator built on it.
    explicit RefusingPages(LowLevelVirtualAllocator& pages) : m_Pages(pages) {}

    void* ReserveAddressSpace(size_t size, uint32_t tag) override { return m_Pages.ReserveAddressSpace(size, tag); }
    void ReleaseAddressSpace(void* address, size_t size) override { m_Pages.ReleaseAddressSpace(address, size); }
    size_t CommitPages(void* address, size_t size) override
    {
        // A refused commit reports 0 bytes, the failure result, and records the address so that a
        // test can recognise the same reservation later.
        if (!refuse)
            return m_Pages.CommitPages(address, size);
        refused.push_back(address);
        return 0;
    }
    size_t DecommitPages(void* address, size_t size) override { return m_Pages.DecommitPages(address, size); }
    uintptr_t GetReservationStart(const void* address) const override { return m_Pages.GetReservationStart(address); }
    uint32_t GetRegionEntry(const void* address) const override { return m_Pages.GetRegionEntry(address); }

    std::atomic<bool> refuse{false};
    // Has no lock: a test reads it after the thread that commits has been joined, or commits on
    // its own thread.
    std::vector<void*> refused;

private:
    LowLevelVirtualAllocator& m_Pages;
};

// A thread whose stack cannot be committed runs without one; the address
// space set aside for it goes to the next thread asking the same size.
TEST_F(ThreadStacks, ReservationOfAStackThatCouldNotBeCommittedIsReused)
{
    // Declared before the allocator that uses it, so it is destroyed after it.
    RefusingPages pages(Manager().GetVirtualAllocator());
    ConsoleCapture console; // a second TLS allocator says it should be the only one
    TLSAllocator temp(pages, "ALLOC_TEMP_REFUSED");
    pages.refuse = true;
    RunOnOtherThread([&] {
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Refused");
        EXPECT_EQ(temp.GetCurrentThreadStack(), nullptr);
    });
    pages.refuse = false;
    // Exactly one commit was tried, so entry 0 is the address of the stack that failed.
    ASSERT_EQ(pages.refused.size(), 1u);
    RunOnOtherThread([&] {
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Refused");
        ASSERT_NE(temp.GetCurrentThreadStack(), nullptr);
        EXPECT_EQ(temp.GetCurrentThreadStack()->GetStart(), pages.refused[0]);
        // This allocator stands beside the manager's own, so the thread gives its stack back
        // explicitly before it ends.
        temp.ReleaseCurrentThread();
    });
}

// The profiler sums every allocator's totals on the main thread each frame,
// while workers keep allocating from their own stacks.
TEST_F(ThreadStacks, TotalsAreReadWhileAnotherThreadUsesItsStack)
{
    TLSAllocator& temp = *Manager().GetTempAllocator();
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Busy");
        started = true;
        while (!stop)
        {
            // These 1000 bytes are the slack allowed in the comparison below: one of the two
            // readings may include the block while the other does not.
            void* block = temp.Allocate(1000, 16);
            temp.Deallocate(block);
        }
        // A plain thread is used because the main thread has to read while it runs, so the release
        // at thread exit is called by hand.
        MemoryManagerOnThreadExit();
    });
    // Waits until the worker has its stack, so the readings really overlap with its use.
    while (!started)
        std::this_thread::yield();
    // The worker holds at most one block between two reads.
    for (int i = 0; i < 2000; ++i)
        EXPECT_LE(temp.AllocatedBytes(), Manager().GetTotalAllocatedMemory() + 1000);
    stop = true;
    worker.join();
}

// The statistics command lists every thread's stack, with its size and
// overflows, while those threads grow their stacks and overflow them.
TEST_F(ThreadStacks, StatisticsArePrintedWhileAnotherThreadGrowsItsStack)
{
    TLSAllocator& temp = *Manager().GetTempAllocator();
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        temp.CreateThreadStackAllocator(64 * 1024, "ALLOC_TEMP_Growing");
        started = true;
        // Sizes go from 16 KiB to 120 KiB in 4 KiB steps and then start over. They pass the 64 KiB
        // committed at first, so the stack has to grow while its size is being printed.
        for (size_t size = 16 * 1024; !stop; size = size < 120 * 1024 ? size + 4096 : 16 * 1024)
        {
            void* block = temp.Allocate(size, 16);
            // Does not fit, so the overflow count changes in each round while the statistics read
            // it.
            EXPECT_EQ(temp.Allocate(1024 * 1024, 16), nullptr);
            temp.Deallocate(block);
        }
        MemoryManagerOnThreadExit();
    });
    while (!started)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i)
    {
        // A new capture each time, so the line must come from this round's output and not from an
        // earlier one.
        ConsoleCapture console;
        temp.PrintStatistics(0);
        EXPECT_NE(console.Text().find("[ALLOC_TEMP_Growing]"), std::string::npos);
    }
    stop = true;
    worker.join();
}

// Job allocators here take their blocks from the global manager's pages, which live longer than
// any single test.
class JobAllocatorTest : public ::testing::Test
{
protected:
    MemoryManager::VirtualAllocator& m_Pages = GetMemoryManager().GetVirtualAllocator();
};

using JobAllocator = ThreadsafeLinearAllocator<false>;

TEST_F(JobAllocatorTest, AllocationsCarryHeadersAndAreOwned)
{
    JobAllocator jobs(64 * kKiB, 4, 4, true, "jobs", m_Pages);
    void* block = jobs.Allocate(100, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    EXPECT_TRUE(jobs.Owns(block));
    EXPECT_EQ(jobs.BlockSize(block), 100u);
    // A lower bound only, because the allocator may count the header and alignment along with the
    // 100 bytes.
    EXPECT_GE(jobs.AllocatedBytes(), 100u);
    EXPECT_EQ(jobs.Reallocate(block, 50, 16), block);
    // The shrink above stayed in place, but growing always means a new allocation here. The old
    // one is freed by the call, so freeing the grown one brings the count to zero.
    void* grown = jobs.Reallocate(block, 1000, 16);
    EXPECT_NE(grown, block);
    jobs.Deallocate(grown);
    EXPECT_EQ(jobs.AllocatedBytes(), 0u);
    int outside = 0;
    EXPECT_FALSE(jobs.Owns(&outside));
}

// Each time the allocator fills up while no page can be committed, the block
// it fails to add must not keep address space: a frame loop would use it up.
TEST_F(JobAllocatorTest, BlocksThatCannotBeCommittedKeepNoAddressSpace)
{
    RefusingPages pages(m_Pages);
    JobAllocator jobs(64 * kKiB, 4, 4, true, "refused", pages);
    // Set after the construction, so the first block is committed and only the attempts to add
    // another one fail.
    pages.refuse = true;
    const size_t reservedBefore = m_Pages.GetReservedBytes();
    for (int frame = 0; frame < 32; ++frame)
    {
        void* first = jobs.Allocate(40 * kKiB, 16);
        ASSERT_NE(first, nullptr) << frame;
        // One 40 KiB allocation fits into the 64 KiB block and a second does not. The allocator
        // then reserves another block, fails to commit it and must hand that reservation back.
        EXPECT_EQ(jobs.Allocate(40 * kKiB, 16), nullptr) << frame;
        // Empties the one block, so the next frame can start in it again.
        jobs.Deallocate(first);
    }
    // One refused commit per frame shows that the failing path was taken all 32 times. Unchanged
    // reserved bytes alone would not prove that.
    EXPECT_EQ(pages.refused.size(), 32u);
    EXPECT_EQ(m_Pages.GetReservedBytes(), reservedBefore);
    EXPECT_EQ(jobs.GetUsedBlockCount(), 1u);
}

TEST_F(JobAllocatorTest, TooLargeAndFullRequestsFail)
{
    JobAllocator jobs(4 * kKiB, 1, 4, true, "small", m_Pages);
    // Eight blocks' worth plus its header is beyond the largest request served, so it is counted
    // as too large and not as full.
    EXPECT_EQ(jobs.Allocate(8 * 4 * kKiB, 16), nullptr);
    EXPECT_EQ(jobs.GetTooLargeCount(), 1u);
    // Sizes whose claim with the alignment and header wraps past the address limit.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 22, SIZE_MAX - 100})
        EXPECT_EQ(jobs.Allocate(size, 16), nullptr) << size;
    // One from the first request and three from the sizes that wrap.
    EXPECT_EQ(jobs.GetTooLargeCount(), 4u);
    std::vector<void*> blocks;
    while (void* block = jobs.Allocate(1000, 16))
        blocks.push_back(block);
    // Four times 1000 bytes leave 96 of the 4096, enough for the headers but not for a fifth. The
    // failed fifth request ends the loop and is the single one counted as full.
    EXPECT_EQ(blocks.size(), 4u);
    EXPECT_EQ(jobs.GetFullCount(), 1u);
    for (void* block : blocks)
        jobs.Deallocate(block);
    EXPECT_NE(jobs.Allocate(1000, 16), nullptr); // the emptied block serves again
}

// Threads allocating, filling, checking and freeing up to three blocks each at
// once, while the calling thread reads the allocated bytes.
struct TrafficOutcome
{
    // Counted once per block, not per byte. The other field is the highest value that the calling
    // thread happened to read, so a short peak between two readings can be missed.
    int overwritten; // held blocks someone else wrote into
    size_t mostAllocated;
};

constexpr int kTrafficThreads = 12;

// Each step picks one of the thread's three slots: an empty one is allocated and filled, a full
// one is checked and freed. The calling thread keeps reading the total until the last worker is
// done, so the counter is also read under load.
TrafficOutcome RecyclingTraffic(JobAllocator& jobs, size_t largestSize)
{
    constexpr int kSlots = 3;
    constexpr int kSteps = 60000;
    std::atomic<int> overwritten{0};
    auto traffic = [&](int thread) {
        uint8_t* slots[kSlots] = {};
        // Each thread gets its own fixed seed, so the threads differ from one another but repeat
        // from run to run. The seed must not be 0, where this generator would stay.
        uint32_t random = 2463534242u + static_cast<uint32_t>(thread) * 7919u;
        for (int step = 0; step < kSteps; ++step)
        {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            uint8_t*& slot = slots[random % kSlots];
            if (slot == nullptr)
            {
                // Gives 8 to largestSize inclusive: with 48, the remainder runs from 0 to 40.
                const size_t size = 8 + random % (largestSize - 7);
                slot = static_cast<uint8_t*>(jobs.Allocate(size, 8));
                // When all blocks are full the slot stays empty and a later step tries again; this
                // is not counted as an error.
                if (slot != nullptr)
                {
                    memset(slot, thread + 1, size);
                }
                continue;
            }
            // The size is read back from the allocator, so damage to the header would also show up
            // as a mismatch.
            const size_t size = jobs.BlockSize(slot);
            for (size_t index = 0; index < size; ++index)
            {
                if (slot[index] != thread + 1)
                {
                    ++overwritten;
                    break;
                }
            }
            jobs.Deallocate(slot);
            slot = nullptr;
        }
        // Frees what is still held, so the total can be checked against zero. Slots that are empty
        // at this point pass null.
        for (uint8_t* block : slots)
            jobs.Deallocate(block);
    };
    std::atomic<int> running{kTrafficThreads};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kTrafficThreads; ++thread)
        threads.emplace_back([&, thread] {
            traffic(thread);
            --running;
        });
    size_t mostAllocated = 0;
    while (running.load() > 0)
        mostAllocated = std::max(mostAllocated, jobs.AllocatedBytes());
    for (std::thread& thread : threads)
        thread.join();
    return {overwritten.load(), mostAllocated};
}

// Tiny blocks are emptied, reused and replaced by bigger ones all the time
// while other threads still hold the index they read as current.
TEST_F(JobAllocatorTest, LiveAllocationsStayApartWhileBlocksAreRecycled)
{
    struct Case
    {
        const char* name;
        size_t blockSize;
        uint32_t blocks;
        size_t largestSize;
    };
    // In the first case requests of up to 48 bytes fit a 256-byte block, so blocks are reused as
    // they are. The other two ask for up to 400 or 480 bytes from 64-byte blocks, which forces
    // bigger replacements but stays below eight times the block size, 512.
    const Case cases[] = {
        {"reused", 256, 3, 48},
        {"replaced", 64, 2, 400},
        {"replaced among three", 64, 3, 480},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        JobAllocator jobs(test.blockSize, test.blocks, 4, false, test.name, m_Pages);
        const TrafficOutcome outcome = RecyclingTraffic(jobs, test.largestSize);
        EXPECT_EQ(outcome.overwritten, 0);
        // Full blocks, and a claim still to be taken back per thread.
        EXPECT_LE(outcome.mostAllocated, (test.blocks + kTrafficThreads) * 8 * test.blockSize);
        EXPECT_EQ(jobs.AllocatedBytes(), 0u);
        void* after = jobs.Allocate(8, 8); // every block is empty again
        EXPECT_NE(after, nullptr);
        jobs.Deallocate(after);
    }
}

// The main thread's frame step looks at blocks that job threads empty and reuse.
TEST_F(JobAllocatorTest, FramesAdvanceWhileJobsRecycleBlocks)
{
    SilenceConsole(); // every frame finds allocations older than their lifetime
    JobAllocator jobs(256, 3, 1, true, "frames", m_Pages);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            while (!stop.load())
            {
                // Three allocations held at a time by four threads keep filling and emptying the
                // small blocks while the frame step looks at them.
                void* blocks[3];
                for (void*& block : blocks)
                    block = jobs.Allocate(40, 8);
                for (void* block : blocks)
                    jobs.Deallocate(block);
            }
        });
    for (int frame = 0; frame < 5000; ++frame)
        jobs.FrameMaintenance(false);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // The console returns only after the join, because a worker that frees an old allocation
    // prints as well.
    SetConsolePrintHook(nullptr);
    EXPECT_EQ(jobs.AllocatedBytes(), 0u);
}

TEST_F(JobAllocatorTest, WarnsAboutAllocationsOlderThanTheirLifetime)
{
    JobAllocator jobs(64 * kKiB, 4, 4, true, "aged", m_Pages);
    void* old = jobs.Allocate(64, 16);
    ConsoleCapture console;
    // Eight frames against a lifetime of four: the allocation is too old from the fifth on, and
    // its age is 8 when it is freed.
    for (int frame = 0; frame < 8; ++frame)
        jobs.FrameMaintenance(false);
    jobs.Deallocate(old);
    const std::string output = console.Text();
    const std::string leak = "JobTempAlloc has allocations that are more than 4 frames old";
    EXPECT_NE(output.find(leak), std::string::npos);
    // The first and the last match are the same one, so the warning came once although several
    // frames found the block too old.
    EXPECT_EQ(output.find(leak), output.rfind(leak)); // once per block
    EXPECT_NE(output.find("Internal: deleting an allocation that is older than its permitted lifetime of 4 frames (age = 8)"), std::string::npos)
        << output;
}

TEST_F(JobAllocatorTest, FinalMaintenanceReportsRemainingAllocations)
{
    JobAllocator jobs(64 * kKiB, 4, 4, true, "final", m_Pages);
    void* block = jobs.Allocate(64, 16);
    ConsoleCapture console;
    jobs.FrameMaintenance(true);
    EXPECT_NE(console.Text().find("Internal: There are remaining Allocations on the JobTempAlloc"), std::string::npos);
    jobs.Deallocate(block);
    // Drops the messages so far, so the one expected below can only come from the second free of
    // the same block.
    ConsoleCapture::Text().clear();
    jobs.Deallocate(block);
    EXPECT_NE(console.Text().find("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!"),
              std::string::npos);
}

class TempScopes : public ActiveMemoryManagerTest
{
    // The pool is emptied while the manager is still active, because its entries were allocated
    // through it. The base class ends the manager afterwards.
    void TearDown() override
    {
        TempScopePool::Cleanup();
        ActiveMemoryManagerTest::TearDown();
    }
};

TEST_F(TempScopes, BlockAllocatorAlignsAndGrows)
{
    ScopeBlockAllocator blocks(L::Utility);
    void* small = blocks.Allocate(10, 8);
    // An alignment of 8 was asked for, but the first allocation sits at the start of a block,
    // which is aligned to 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
    // More than the first block can hold, so a second one is added.
    void* big = blocks.Allocate(300 * kKiB, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(blocks.GetBlockCount(), 2);
    memset(big, 3, 300 * kKiB);
    // Counts the sizes as requested, without padding.
    EXPECT_EQ(blocks.GetTotalAllocatedBytes(), 10 + 300 * kKiB);
    blocks.Reset();
    EXPECT_EQ(blocks.GetBlockCount(), 1);
    // The same address as before shows that the reset kept the first block and rewound it.
    EXPECT_EQ(blocks.Allocate(10, 8), small);
}

// A size so large that it wraps both the address past a block's end and the
// size of a new block is refused without touching the blocks.
TEST_F(TempScopes, BlockAllocatorRefusesSizesNearTheAddressLimit)
{
    ScopeBlockAllocator blocks(L::Utility);
    void* first = blocks.Allocate(10, 8);
    // Leaves one empty block, so any change made by a refused request shows in the two counters.
    blocks.Reset();
    // The last is the smallest size that wraps when rounded up to the block alignment: adding the
    // alignment less one gives exactly 2^64, which becomes 0.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 100, SIZE_MAX - (ScopeBlockAllocator::kBlockAlignment - 2)})
    {
        EXPECT_EQ(blocks.Allocate(size, 16), nullptr) << size;
        EXPECT_EQ(blocks.GetBlockCount(), 1) << size;
        EXPECT_EQ(blocks.GetTotalAllocatedBytes(), 0u) << size;
    }
    EXPECT_EQ(blocks.Allocate(10, 8), first);
}

TEST_F(TempScopes, NestedScopesRestoreAndRecycle)
{
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), nullptr);
    ThreadTempAllocatorScope outer;
    PushThreadTempAllocatorScope(outer, false);
    ScopeBlockAllocator* outerAllocator = outer.allocator;
    ThreadTempAllocatorScope inner;
    PushThreadTempAllocatorScope(inner, false);
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), &inner);
    // The outer scope is still open, so its allocator must not be lent to the inner one.
    EXPECT_NE(inner.allocator, outerAllocator);
    EXPECT_NE(inner.allocator->Allocate(1000, 16), nullptr);
    // Scopes end in reverse order, and each pop makes the previous scope current again.
    PopThreadTempAllocatorScope(inner);
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), &outer);
    PopThreadTempAllocatorScope(outer);
    EXPECT_EQ(GetCurrentThreadTempAllocatorScope(), nullptr);

    // The outer allocator was returned last, so it is the first to be lent out again, and it must
    // come back empty.
    ThreadTempAllocatorScope again;
    PushThreadTempAllocatorScope(again, false);
    EXPECT_EQ(again.allocator, outerAllocator); // entries are recycled
    EXPECT_EQ(again.allocator->GetTotalAllocatedBytes(), 0u);
    PopThreadTempAllocatorScope(again);
}

TEST_F(TempScopes, DiscardingDropsTheFallbackScope)
{
    // Allocated and not placed on the stack, because the push that discards the fallback has to
    // dispose of it; the test never frees it.
    auto* fallback = static_cast<ThreadTempAllocatorScope*>(VISTREL_MALLOC(L::TempJobAlloc, sizeof(ThreadTempAllocatorScope)));
    new (fallback) ThreadTempAllocatorScope();
    PushThreadTempAllocatorScope(*fallback, false);
    PopThreadTempAllocatorScope(*fallback); // leaves the thread without a current scope
    // The pop above gave the scope's entry back, so it is given one again, as a fallback scope in
    // use would have.
    fallback->entry = TempScopePool::Get().PopEntry();
    TempScopePool::Get().fallbackScope = fallback;

    ThreadTempAllocatorScope scope;
    PushThreadTempAllocatorScope(scope, true);
    EXPECT_EQ(TempScopePool::Get().fallbackScope, nullptr);
    // The dropped fallback must not be remembered as the previous scope, or the pop below would
    // make a scope that is gone current again.
    EXPECT_EQ(scope.previous, nullptr);
    PopThreadTempAllocatorScope(scope);
}
}
