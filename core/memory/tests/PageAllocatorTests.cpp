/*
 * Tests three layers that build on one another: page reservations with their region table, a
 * reserver that bumps through tagged regions, and a heap that carves small blocks from pools and
 * gives large ones a reservation of their own. Tests that count reserved bytes or identifiers
 * create a private page allocator, so their numbers start from zero. The heap tests share the
 * global manager's pages and go by each heap's own counters, which must return to zero. Where
 * threads take part, the expectations are still checked on the calling thread. Blocks are filled
 * with known bytes, so an overlap shows as changed content.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/memory/AddressSpaceReserver.h"
#include "core/memory/DynamicHeapAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using PageAllocator = MemoryManager::VirtualAllocator;
constexpr size_t kRegion = PageAllocator::kRegionSize;

// The identifier sits in the low bits and the ordinal above it. Nothing is masked off after the
// shift, so the ordinal has to occupy the top bits of the entry.
uint32_t OrdinalOf(uint32_t entry)
{
    return entry >> PageAllocator::kOrdinalShift;
}

// 300 regions are more than an ordinal can count: regions 0, 1 and 254 read back their own number,
// while 255 and 299 both read 255. The start of the reservation must be found from all five of
// them regardless.
TEST(PageAllocator, RegionTableTagsReservationsWithOrdinals)
{
    auto pages = std::make_unique<PageAllocator>();
    auto* start = static_cast<uint8_t*>(pages->ReserveAddressSpace(300 * kRegion, 5));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % kRegion, 0u);
    EXPECT_EQ(pages->GetReservedBytes(), 300 * kRegion);
    for (size_t region : {size_t{0}, size_t{1}, size_t{254}, size_t{255}, size_t{299}})
    {
        // The extra 100 bytes put the probe inside the region, so the lookup has to work for
        // addresses that are not region starts.
        const uint32_t entry = pages->GetRegionEntry(start + region * kRegion + 100);
        EXPECT_EQ(entry & PageAllocator::kIdentifierMask, 5u);
        EXPECT_EQ(OrdinalOf(entry), region < 255 ? region : 255u) << region;
        EXPECT_EQ(pages->GetReservationStart(start + region * kRegion + 100), reinterpret_cast<uintptr_t>(start)) << region;
    }
    // The first region past the end must stay untagged; otherwise an address outside the
    // reservation would be taken for the allocator's own.
    EXPECT_EQ(pages->GetRegionEntry(start + 300 * kRegion) & PageAllocator::kIdentifierMask, 0u);

    pages->ReleaseAddressSpace(start, 300 * kRegion);
    EXPECT_EQ(pages->GetRegionEntry(start) & PageAllocator::kIdentifierMask, 0u);
    // Region 10 is probed as well as the first one, since a release has to clear the entries of
    // the whole range.
    EXPECT_EQ(pages->GetReservationStart(start + 10 * kRegion), 0u);
    EXPECT_EQ(pages->GetReservedBytes(), 0u);
}

// A request for a single byte works on its whole page, and both the return value and the counter
// are in bytes of whole pages. The write in between needs the commit, because pages that are only
// reserved cannot be accessed.
TEST(PageAllocator, CommitAndDecommitCountPages)
{
    auto pages = std::make_unique<PageAllocator>();
    auto* start = static_cast<uint8_t*>(pages->ReserveAddressSpace(kRegion, 1));
    EXPECT_EQ(pages->CommitPages(start, 1), pages->GetPageSize());
    start[0] = 42;
    EXPECT_EQ(pages->GetCommittedBytes(), pages->GetPageSize());
    EXPECT_EQ(pages->DecommitPages(start, 1), pages->GetPageSize());
    EXPECT_EQ(pages->GetCommittedBytes(), 0u);
    pages->ReleaseAddressSpace(start, kRegion);
}

// Identifier 0 means "no allocator": registration returns it when the table is full, and looking
// it up gives null. That is why the numbering starts at 1. The pointers are invented addresses
// which the test compares but never follows.
TEST(PageAllocator, IdentifiersAreHandedOutInOrderUpTo2047)
{
    auto pages = std::make_unique<PageAllocator>();
    for (uintptr_t expected = 1; expected < PageAllocator::kIdentifierCount; ++expected)
        ASSERT_EQ(pages->RegisterAllocatorId(reinterpret_cast<BaseAllocator*>(0x10000 + expected * 16)), expected);
    // Identifier 7 was registered with 0x10000 + 7 * 16, which is 0x10070.
    EXPECT_EQ(pages->GetAllocatorFromId(7), reinterpret_cast<BaseAllocator*>(0x10000 + 7 * 16));

    ConsoleCapture console;
    EXPECT_EQ(pages->RegisterAllocatorId(reinterpret_cast<BaseAllocator*>(0x90000)), 0);
    EXPECT_NE(console.Text().find("More than 2048 Allocators are registered. Reduce allocator count"), std::string::npos);

    // The table is full at this point, so the slot just given up is the one place where the next
    // registration can go. It must get 7 again.
    pages->UnregisterAllocatorId(7);
    EXPECT_EQ(pages->GetAllocatorFromId(7), nullptr);
    EXPECT_EQ(pages->RegisterAllocatorId(reinterpret_cast<BaseAllocator*>(0x90000)), 7);
    EXPECT_EQ(pages->GetAllocatorFromId(0), nullptr);
}

TEST(PageAllocator, BlockedPageOperationsWaitForTheHolder)
{
    PageAllocator& pages = GetMemoryManager().GetVirtualAllocator();
    // This flag is read while the other thread may still be running, so it is atomic. The plain
    // region pointer is read only after the join.
    std::atomic<bool> reserved{false};
    void* region = nullptr;
    pages.BlockPageOperations();
    std::thread reserver([&] {
        region = pages.ReserveAddressSpace(kRegion, 0);
        reserved = true;
    });
    // Gives the other thread time to reach the reservation and be held there before the flag is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(reserved.load());
    pages.UnblockPageOperations();
    reserver.join();
    EXPECT_TRUE(reserved.load());
    pages.ReleaseAddressSpace(region, kRegion);
}

TEST(AddressSpaceReserver, BumpsInsideTaggedRegions)
{
    auto pages = std::make_unique<PageAllocator>();
    {
        // The tag holds more than the identifier: 0x1005 has a bit above the identifier's range,
        // and the identifier part of the entry still reads 5. The inner scope ends the reserver
        // before the final check, so its destructor must have given back both regions, the retired
        // one included.
        AddressSpaceReserver reserver(*pages, 0x1005);
        auto* first = static_cast<uint8_t*>(reserver.Reserve(100));
        auto* second = static_cast<uint8_t*>(reserver.Reserve(pages->GetPageSize()));
        // The first 100 bytes used up a whole page, so the second reservation starts exactly one
        // page later.
        EXPECT_EQ(second, first + pages->GetPageSize());
        EXPECT_EQ(pages->GetRegionEntry(first) & PageAllocator::kIdentifierMask, 5u);
        // Too big for the rest of the region: a new region, the old one retired.
        auto* third = static_cast<uint8_t*>(reserver.Reserve(kRegion));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % kRegion, 0u);
        EXPECT_EQ(pages->GetReservedBytes(), 2 * kRegion);
        EXPECT_EQ(reserver.Commit(third, 10), pages->GetPageSize());
        third[0] = 1;
        EXPECT_EQ(reserver.Decommit(third, 10), pages->GetPageSize());
    }
    EXPECT_EQ(pages->GetReservedBytes(), 0u);
}

// The page allocator belongs to the global manager and outlives each test, so the tests judge a
// heap by its own counters and not by the totals of these pages.
class HeapAllocatorTest : public ::testing::Test
{
protected:
    PageAllocator& m_Pages = GetMemoryManager().GetVirtualAllocator();
};

// Sizes are rounded up to a power of two and then kept between 128 KiB and 256 MiB: 100000 becomes
// 131072, 3 MiB becomes 4 MiB, 0 is lifted to the minimum and 1 GiB is cut to the maximum.
TEST_F(HeapAllocatorTest, BlockSizeIsAPowerOfTwoWithinLimits)
{
    EXPECT_EQ(DynamicHeapAllocator::RoundBlockSize(100000), 131072u);
    EXPECT_EQ(DynamicHeapAllocator::RoundBlockSize(0), 131072u);
    EXPECT_EQ(DynamicHeapAllocator::RoundBlockSize(3 * 1024 * 1024), 4u * 1024 * 1024);
    EXPECT_EQ(DynamicHeapAllocator::RoundBlockSize(size_t{1} << 30), 256u * 1024 * 1024);
}

TEST_F(HeapAllocatorTest, SmallBlocksShareAPoolAndLargeOnesGetReservations)
{
    DynamicHeapAllocator heap(2 * 1024 * 1024, true, m_Pages, "AGC Allocator");
    std::vector<void*> blocks;
    for (size_t size : {1, 17, 100, 1000, 5000, 70000})
    {
        void* block = heap.Allocate(size, 16);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_GE(heap.BlockSize(block), size);
        EXPECT_TRUE(heap.Owns(block));
        // Writing the full requested size would fault on pages that were not committed.
        memset(block, 0x5A, size);
        blocks.push_back(block);
    }
    EXPECT_EQ(heap.GetPoolCount(), 1u);
    EXPECT_EQ(heap.GetLargeBlockCount(), 0u);

    // Half the block size is already large: with 2 MiB blocks, a request for 1 MiB gets its own
    // reservation, while the 70000 bytes above still came from the pool.
    void* large = heap.Allocate(heap.GetBlockSize() / 2, 64);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 64, 0u);
    EXPECT_EQ(heap.GetLargeBlockCount(), 1u);
    EXPECT_EQ(heap.BlockSize(large), heap.GetBlockSize() / 2);
    EXPECT_TRUE(heap.Owns(large));
    heap.Deallocate(large);
    EXPECT_EQ(heap.GetLargeBlockCount(), 0u);
    // The freed pointer serves only as a key into the region table. Identifier 0 there shows that
    // the reservation itself was returned.
    EXPECT_EQ(m_Pages.GetRegionEntry(large) & PageAllocator::kIdentifierMask, 0u);

    for (void* block : blocks)
        heap.Deallocate(block);
    EXPECT_EQ(heap.AllocatedBytes(), 0u);
    EXPECT_EQ(heap.AllocationCount(), 0u);
    int onStack = 0;
    EXPECT_FALSE(heap.Owns(&onStack));
}

using HeapAllocatorDeathTest = HeapAllocatorTest;

// Sizes that pass SIZE_MAX when rounded up to their alignment, or whose own
// reservation with the alignment does: reported as an overflow, never served by
// the small block the wrapped size would ask for, also when an existing block is resized.
TEST_F(HeapAllocatorDeathTest, SizesThatWrapWhenRoundedAreReported)
{
    // The hook has to be in place before each death check, so that the child process that dies
    // prints where the check looks.
    RouteConsoleToStandardError();
    DynamicHeapAllocator heap(2 * 1024 * 1024, true, m_Pages, "wrapping");
    void* block = heap.Allocate(64, 16);
    constexpr size_t kTwoTo62 = size_t{1} << 62;
    // The first three wrap when rounded up: SIZE_MAX - 5 plus 15 gives 9, which rounds down to 0.
    // The last two are multiples of their alignment or become one, but adding the alignment for
    // the reservation reaches 2^64: 2^63 + 2^63, and 3 * 2^62 + 2^62.
    const std::pair<size_t, size_t> requests[] = {
        {SIZE_MAX, 16}, {SIZE_MAX - 5, 16}, {SIZE_MAX - 100, 256}, {1, 2 * kTwoTo62}, {3 * kTwoTo62, kTwoTo62}};
    for (const auto& [size, alignment] : requests)
    {
        // The dying call runs in a child process, so this process still holds its one block,
        // unchanged, for the next request.
        EXPECT_DEATH(heap.Allocate(size, alignment), "Size overflow in allocator\\.") << size;
        EXPECT_DEATH(heap.Reallocate(block, size, alignment), "Size overflow in allocator\\.") << size;
    }
    // The hook is global and would otherwise stay in place for the tests that follow.
    SetConsolePrintHook(nullptr);
    heap.Deallocate(block);
}

// Blocks of every alignment share the pools without overlapping, and each is
// counted at its own size.
TEST_F(HeapAllocatorTest, BlocksOfMixedAlignmentsNeverOverlap)
{
    DynamicHeapAllocator heap(2 * 1024 * 1024, true, m_Pages, "aligned");
    struct Placed
    {
        uint8_t* data;
        size_t size;
    };
    std::vector<Placed> blocks;
    size_t counted = 0;
    // A fixed seed makes the sequence of sizes, alignments and frees the same in each run, so a
    // failure can be repeated.
    uint32_t random = 2463534242u;
    for (int index = 0; index < 3000; ++index)
    {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const size_t alignment = size_t{16} << (random % 4); // 16 to 128
        const size_t size = 1 + (random >> 8) % 700;
        auto* data = static_cast<uint8_t*>(heap.Allocate(size, alignment));
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % alignment, 0u) << alignment;
        memset(data, static_cast<int>(index & 0xFF), size);
        // Counts the size the heap reports and not the size asked for, because a block may be
        // larger than its request.
        counted += heap.BlockSize(data);
        blocks.push_back({data, size});
        if (random % 3 == 0)
        {
            // Free an earlier one, so that later blocks reuse merged space.
            Placed& victim = blocks[(random >> 4) % blocks.size()];
            // The pick may hit a block that was freed earlier. A null pointer marks those, which
            // prevents a second free here and makes the final check skip them.
            if (victim.data != nullptr)
            {
                counted -= heap.BlockSize(victim.data);
                EXPECT_TRUE(heap.DeallocateIfOwned(victim.data));
                victim.data = nullptr;
            }
        }
    }
    EXPECT_EQ(heap.AllocatedBytes(), counted);
    for (size_t index = 0; index < blocks.size(); ++index)
    {
        const Placed& block = blocks[index];
        if (block.data == nullptr)
            continue;
        // Each byte must still hold the low byte of the block's index, so a write from an
        // overlapping neighbour is found wherever it landed.
        for (size_t offset = 0; offset < block.size; ++offset)
            ASSERT_EQ(block.data[offset], static_cast<uint8_t>(index & 0xFF)) << index;
        heap.Deallocate(block.data);
    }
    EXPECT_EQ(heap.AllocatedBytes(), 0u);
    EXPECT_EQ(heap.AllocationCount(), 0u);
}

// A freed block finds its pool from its address, also far into a pool whose
// regions count past the last ordinal a region entry holds.
TEST_F(HeapAllocatorTest, FreedBlocksFindTheirPoolAnywhereInIt)
{
    for (const size_t blockSize : {size_t{2} << 20, size_t{256} << 20})
    {
        SCOPED_TRACE(blockSize);
        DynamicHeapAllocator heap(blockSize, false, m_Pages, "far");
        // Three eighths of the block size, 768 KiB of 2 MiB or 96 MiB of 256 MiB. This stays below
        // the half that would make it a large block, yet is big enough to push the next block far
        // into the pool.
        void* filler = heap.Allocate(blockSize / 2 - blockSize / 8, 16);
        void* far = heap.Allocate(100, 16);
        ASSERT_NE(filler, nullptr);
        ASSERT_NE(far, nullptr);
        ASSERT_EQ(heap.GetLargeBlockCount(), 0u);
        ASSERT_EQ(heap.GetPoolCount(), 1u);
        EXPECT_TRUE(heap.DeallocateIfOwned(far));
        heap.Deallocate(filler);
        EXPECT_EQ(heap.AllocationCount(), 0u);
        // Emptied, the pool is the cached one: a second empty pool releases it.
        void* first = heap.Allocate(blockSize / 2 - blockSize / 8, 16);
        void* second = heap.Allocate(blockSize / 2 - blockSize / 8, 16);
        // The first two take three quarters of a pool, and the remaining quarter cannot hold
        // another three eighths, so this one opens a second pool.
        void* third = heap.Allocate(blockSize / 2 - blockSize / 8, 16);
        EXPECT_EQ(heap.GetPoolCount(), 2u);
        heap.Deallocate(first);
        heap.Deallocate(second);
        heap.Deallocate(third);
        EXPECT_EQ(heap.GetPoolCount(), 1u);
        EXPECT_EQ(heap.AllocatedBytes(), 0u);
    }
}

TEST_F(HeapAllocatorTest, OnlyOneEmptyPoolStaysCommitted)
{
    DynamicHeapAllocator heap(128 * 1024, false, m_Pages, "pools");
    const size_t size = 50 * 1024; // two fit in a pool, a third does not
    void* first[2] = {heap.Allocate(size, 16), heap.Allocate(size, 16)};
    void* second[2] = {heap.Allocate(size, 16), heap.Allocate(size, 16)};
    ASSERT_EQ(heap.GetPoolCount(), 2u);
    heap.Deallocate(first[0]);
    heap.Deallocate(first[1]);
    EXPECT_EQ(heap.GetPoolCount(), 2u); // the first pool is cached
    heap.Deallocate(second[0]);
    heap.Deallocate(second[1]);
    EXPECT_EQ(heap.GetPoolCount(), 1u);
    // The reserved bytes are back to one block, so the second pool gave up its address space and
    // not just its committed pages.
    EXPECT_EQ(heap.ReservedBytes(), heap.GetBlockSize());
}

// Threads fill and empty small pools of their own heaps and free one another's
// blocks as they go, so pools keep entering and leaving the one-pool cache from
// different heaps: every block stays intact, and at the end only the cached
// pool is left.
TEST_F(HeapAllocatorTest, PoolsChurnSafelyAcrossThreadsAndOnlyOneEmptyPoolStays)
{
    DynamicHeapAllocator heap(128 * 1024, true, m_Pages, "churn");
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    constexpr int kBlocks = 12; // 12 x 20 KiB: two pools' worth per round
    constexpr size_t kSize = 20 * 1024;
    // The mutex guards the list only. A block put into it belongs to the receiving thread, which
    // checks and frees it.
    struct Inbox
    {
        std::mutex mutex;
        std::vector<uint8_t*> blocks;
    };
    Inbox inboxes[kThreads];
    std::atomic<int> failures{0};
    // The list is swapped out under the lock, so checking and freeing happen without holding up
    // the sender.
    auto drain = [&](int thread) {
        std::vector<uint8_t*> blocks;
        {
            std::lock_guard<std::mutex> lock(inboxes[thread].mutex);
            blocks.swap(inboxes[thread].blocks);
        }
        // Each thread sends to the next one in a ring, so thread 0 receives from thread 3: (0 + 4
        // - 1) % 4.
        const int sender = (thread + kThreads - 1) % kThreads;
        for (uint8_t* block : blocks)
        {
            if (block[0] != sender + 1 || block[kSize - 1] != sender + 1)
                ++failures;
            heap.Deallocate(block);
        }
    };
    auto churn = [&](int thread) {
        Inbox& next = inboxes[(thread + 1) % kThreads];
        for (int round = 0; round < kRounds; ++round)
        {
            std::vector<uint8_t*> blocks;
            for (int index = 0; index < kBlocks; ++index)
            {
                auto* block = static_cast<uint8_t*>(heap.Allocate(kSize, 16));
                if (block == nullptr || !heap.Owns(block))
                {
                    ++failures;
                    continue;
                }
                // Filled before the block is handed over; the inbox mutex makes these bytes
                // visible to the receiver. Adding 1 keeps zeroed memory from passing for thread
                // 0's pattern.
                memset(block, thread + 1, kSize);
                blocks.push_back(block);
            }
            for (size_t index = 0; index < blocks.size(); ++index)
            {
                // Blocks 0, 3, 6 and 9 go to the neighbour and the other eight are freed here, so
                // a pool is emptied partly by its own thread and partly by another.
                if (index % 3 != 0)
                {
                    heap.Deallocate(blocks[index]);
                    continue;
                }
                std::lock_guard<std::mutex> lock(next.mutex);
                next.blocks.push_back(blocks[index]);
            }
            drain(thread);
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back(churn, thread);
    for (std::thread& thread : threads)
        thread.join();
    // A thread may send blocks after its neighbour has drained for the last time. These are
    // collected once all threads have ended; otherwise the counters below could not reach zero.
    for (int thread = 0; thread < kThreads; ++thread)
        drain(thread);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(heap.AllocatedBytes(), 0u);
    EXPECT_EQ(heap.AllocationCount(), 0u);
    EXPECT_EQ(heap.GetPoolCount(), 1u);
    EXPECT_EQ(heap.ReservedBytes(), heap.GetBlockSize());
}

// Threads that start and end in turn beside one that stays (the runs of a batch,
// of a benchmark) must not come to share the heap, and its lock, of the one that
// stays: while they live, each holds blocks of a pool of its own.
TEST_F(HeapAllocatorTest, LivingThreadsBesideALongLivedOneTakeHeapsOfTheirOwn)
{
    DynamicHeapAllocator heap(128 * 1024, true, m_Pages, "spread");
    void* staying = heap.Allocate(64, 16);
    ASSERT_NE(staying, nullptr);
    constexpr int kOthers = 3;
    // Three new threads start in each round, six times as many in total as there are locking
    // heaps, so the choice of heap has to come round to the staying thread's again.
    for (int round = 0; round < 2 * DynamicHeapAllocator::kLockingHeapCount; ++round)
    {
        void* blocks[kOthers] = {};
        // The first latch waits until all three threads hold a block, and the second keeps them
        // alive until the pools have been compared. Without both, a thread could end early and its
        // heap be taken over quite rightly.
        std::latch allocated(kOthers);
        std::latch checked(1);
        std::vector<std::thread> threads;
        for (int index = 0; index < kOthers; ++index)
            threads.emplace_back([&, index] {
                blocks[index] = heap.Allocate(64, 16);
                allocated.count_down();
                checked.wait();
                heap.Deallocate(blocks[index]);
            });
        allocated.wait();
        // A pool is told apart by the start of its reservation, so four different starts mean that
        // no two of the four blocks share a pool.
        std::set<uintptr_t> pools = {m_Pages.GetReservationStart(staying)};
        for (void* block : blocks)
            pools.insert(m_Pages.GetReservationStart(block));
        EXPECT_EQ(pools.size(), size_t{kOthers + 1}) << "round " << round;
        // Has to be reached even when the check above fails, as the threads wait on it. That check
        // therefore must not leave the function.
        checked.count_down();
        for (std::thread& thread : threads)
            thread.join();
    }
    heap.Deallocate(staying);
    EXPECT_EQ(heap.AllocationCount(), 0u);
}

TEST_F(HeapAllocatorTest, ReallocateGrowsInPlaceOrMoves)
{
    DynamicHeapAllocator heap(1024 * 1024, true, m_Pages, "realloc");
    auto* block = static_cast<uint8_t*>(heap.Allocate(64, 16));
    for (int index = 0; index < 64; ++index)
        block[index] = static_cast<uint8_t>(index);
    EXPECT_EQ(heap.Reallocate(block, 256, 16), block); // its neighbour is free
    // Takes the space behind the grown block, and the 900 KiB asked for next is over half of the 1
    // MiB block size, so the block has to move.
    auto* blocker = heap.Allocate(64, 16);
    auto* moved = static_cast<uint8_t*>(heap.Reallocate(block, 900 * 1024, 16)); // becomes a large block
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, block);
    for (int index = 0; index < 64; ++index)
        ASSERT_EQ(moved[index], index);
    moved = static_cast<uint8_t*>(heap.Reallocate(moved, 100, 16));
    for (int index = 0; index < 64; ++index)
        ASSERT_EQ(moved[index], index);
    // Size 0 frees the block and returns null; the allocation count at the end confirms the free.
    EXPECT_EQ(heap.Reallocate(moved, 0, 16), nullptr);
    heap.Deallocate(blocker);
    EXPECT_EQ(heap.AllocationCount(), 0u);
    EXPECT_EQ(heap.GetLargeBlockCount(), 0u);
}

// The size word of a block also holds the free bit of the block before it, which a
// free of that block on another thread rewrites under the heap lock: a size asked for
// meanwhile (a reallocation that moves the block, the memory manager's copy across
// allocators) must be read under that lock too. Shown by the thread sanitizer.
TEST_F(HeapAllocatorTest, BlockSizeIsReadWhileTheBlockBeforeItIsFreed)
{
    DynamicHeapAllocator heap(1024 * 1024, true, m_Pages, "neighbours");
    for (int round = 0; round < 8; ++round)
    {
        void* before = heap.Allocate(64, 16);
        void* block = heap.Allocate(64, 16);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(block, nullptr);
        // Read before the other thread starts. The free of the neighbour may change the flag in
        // the shared word, but the size read during it must be this same one.
        const size_t size = heap.BlockSize(block);
        EXPECT_GE(size, 64u);
        std::thread freer([&] { heap.Deallocate(before); });
        EXPECT_EQ(heap.BlockSize(block), size);
        freer.join();
        heap.Deallocate(block);
    }
    EXPECT_EQ(heap.AllocationCount(), 0u);
}

TEST_F(HeapAllocatorTest, PrintsItsStatistics)
{
    DynamicHeapAllocator heap(1024 * 1024, true, m_Pages, "AGC Allocator");
    ConsoleCapture console;
    heap.PrintStatistics(0);
    const std::string output = console.Text();
    EXPECT_NE(output.find("[AGC Allocator]\n  Requested Block Size 1.0 MB\n  Peak Block count 0\n"), std::string::npos) << output;
}

TEST_F(HeapAllocatorTest, PrintsItsStatisticsWhileAnotherThreadTakesLargeBlocks)
{
    DynamicHeapAllocator heap(1024 * 1024, true, m_Pages, "busy");
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        // The factor runs through 2, 3, 4 and 1, and even one whole block is above the large
        // threshold, so each round adds and removes a reservation while the statistics are read.
        for (size_t round = 1; !stop; ++round)
            heap.Deallocate(heap.Allocate(heap.GetBlockSize() * (1 + round % 4), 16));
    });
    for (int i = 0; i < 200; ++i)
    {
        // The captured text has no lock, so nothing but this thread may print while it is
        // collected. Each capture starts empty, so the line must be printed anew in each round.
        ConsoleCapture console;
        heap.PrintStatistics(0);
        EXPECT_NE(console.Text().find("Peak Large allocation bytes"), std::string::npos);
    }
    stop = true;
    worker.join();
    EXPECT_EQ(heap.GetLargeBlockCount(), 0u);
}
}
