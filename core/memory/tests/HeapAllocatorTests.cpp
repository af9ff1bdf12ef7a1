/*
 * Checks the heap allocators through the interface they share, from plain accounting to real
 * memory. The statistics come first, on an allocator that hands out none. The default allocator
 * follows, with its header layout, ownership answers, reallocation, racing frees and the small
 * blocks a thread keeps after freeing them. The system heap allocator and the debug allocator with
 * its guard pages close the file. Allocators are built inside the tests, so their counters start
 * from zero, but kept blocks belong to the thread and outlive an allocator, which is why the reuse
 * test empties that store before it counts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/BaseAllocator.h"
#include "core/memory/DebugAllocator.h"
#include "core/memory/IphoneNewLabelAllocator.h"
#include "core/memory/LowLevelAllocator.h"
#include "core/memory/ThreadBlockCache.h"
#include "core/memory/ZerozaDefaultAllocator.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using DefaultAllocator = ZerozaDefaultAllocator<LowLevelAllocator>;
using BlockCache = ThreadBlockCache<LowLevelAllocator>;

// Statistics without memory: every allocation is a size to account for.
class AccountingAllocator : public BaseAllocator
{
public:
    AccountingAllocator() : BaseAllocator("Accounting", true) {}
    // Hands back its own address as a non-null token that nobody may write through. The size is
    // not stored anywhere, so the caller has to remember it for Free.
    void* Allocate(size_t size, size_t) override
    {
        RegisterAllocation(size, 0, 0);
        return this;
    }
    void* Reallocate(void*, size_t, size_t) override { return nullptr; }
    void Deallocate(void*) override {}
    bool Owns(const void*) const override { return false; }
    size_t BlockSize(const void*) const override { return 0; }
    // Takes the size because there is no block to read it from. Deallocate does nothing here, so
    // only this call lowers the counters.
    void Free(size_t size) { RegisterDeallocation(size, 0, 0); }
};

// Copying the bytes out avoids reading a header through a pointer of another type, and works at
// any address.
uint32_t ReadU32(const void* address)
{
    uint32_t value;
    memcpy(&value, address, sizeof(value));
    return value;
}

uint64_t ReadU64(const void* address)
{
    uint64_t value;
    memcpy(&value, address, sizeof(value));
    return value;
}

TEST(BaseAllocator, NameIsCutAt63Characters)
{
    // Seven characters more than the name can hold, so the expected text is the first 63.
    const std::string name(70, 'n');
    DefaultAllocator allocator(name.c_str());
    EXPECT_EQ(std::string(allocator.GetName()), name.substr(0, 63));
    EXPECT_GT(allocator.GetAllocatorIdentifier(), 0);
}

TEST(BaseAllocator, FrameMaintenanceCountsFramePeaksInPowerOfTwoBuckets)
{
    const struct
    {
        // Bucket 0 takes peaks below 1 KiB, and bucket n those from 2^(n-1) KiB up to 2^n KiB. So
        // 1536 falls in [1 KiB, 2 KiB), bucket 1, 4096 opens bucket 3, and 2^32 bytes, being 2^22
        // KiB, opens bucket 23. By that rule 2^62 would need bucket 53, and it lands in 31, the
        // last one.
        size_t peak;
        int bucket;
    } cases[] = {{0, 0}, {1000, 0}, {1536, 1}, {4096, 3}, {size_t{1} << 32, 23}, {size_t{1} << 62, 31}};
    for (const auto& entry : cases)
    {
        AccountingAllocator allocator;
        allocator.FrameMaintenance(false); // starts the frame at 0 bytes
        allocator.Allocate(entry.peak, 16);
        // The bytes are gone again before the frame ends, so the second FrameMaintenance must
        // count the highest value of the frame and not the current one.
        allocator.Free(entry.peak);
        allocator.FrameMaintenance(false);
        // The first FrameMaintenance already counted an empty frame in bucket 0. A case that
        // belongs there finds two frames, the others find just their own.
        EXPECT_EQ(allocator.FrameHistogramCount(entry.bucket), entry.bucket == 0 ? 2u : 1u) << entry.peak;
    }
}

TEST(BaseAllocator, PrintsHistogramWithBounds)
{
    AccountingAllocator allocator;
    // No frame is closed before this allocation, so the histogram holds a single frame and the
    // printed line a single range.
    allocator.Allocate(1536, 16);
    allocator.FrameMaintenance(false);
    ConsoleCapture console;
    allocator.PrintStatistics(1);
    EXPECT_EQ(console.Text(), "    [Accounting]\n      Peak usage frame count: [1.0 KB-2.0 KB]: 1 frames\n");
}

TEST(ZerozaDefaultAllocator, BlockLayoutHasGapMarkerAndHeader)
{
    DefaultAllocator allocator("layout");
    // Read downwards from the data: eight bytes with the size shifted left by one and the lowest
    // bit set, here 100 * 2 + 1 = 201, then two four-byte values that fill the gap.
    auto* data = static_cast<uint8_t*>(allocator.Allocate(100, 16));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    // The system heap gives 16-byte blocks: an 8-byte gap before the header.
    EXPECT_EQ(ReadU64(data - 8), (100u << 1) | 1u);
    EXPECT_EQ(ReadU32(data - 12), 17u);
    EXPECT_EQ(ReadU32(data - 16), 0xABABABABu);
    EXPECT_EQ(allocator.BlockSize(data), 100u);
    EXPECT_EQ(allocator.AllocatedBytes(), 100u);
    // 23 bytes more than was asked for. Reserved bytes include the room for header and alignment,
    // allocated bytes only the caller's 100.
    EXPECT_EQ(allocator.ReservedBytes(), 123u);
    allocator.Deallocate(data);
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
    // The ownership tree's nodes (root, second, third level, leaf) stay for the
    // next block of the range until the allocator goes.
    EXPECT_EQ(allocator.OverheadBytes(), 1024u + 1024u + 256u + 64u);
}

TEST(ZerozaDefaultAllocator, OwnsOnlyLiveBlocks)
{
    DefaultAllocator allocator("owner");
    void* first = allocator.Allocate(24, 64);
    void* second = allocator.Allocate(24, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    EXPECT_TRUE(allocator.Owns(first));
    EXPECT_TRUE(allocator.Owns(second));
    // Still inside the 24 bytes, but only the address Allocate returned counts as owned. A pointer
    // into the middle of a block does not.
    EXPECT_FALSE(allocator.Owns(static_cast<char*>(first) + 16));
    int onStack = 0;
    EXPECT_FALSE(allocator.Owns(&onStack)); // a window without a tree
    allocator.Deallocate(first);
    EXPECT_FALSE(allocator.Owns(first));
    EXPECT_TRUE(allocator.Owns(second));
    allocator.Deallocate(second);
}

// Sizes whose request to the system (with the alignment and header room) wraps
// past the address limit are refused, and a block asked to grow to one stays as it was.
TEST(HeapAllocators, RefuseSizesNearTheAddressLimit)
{
    DefaultAllocator defaultAllocator("limit");
    DebugAllocator debugAllocator("debug limit");
    // Both allocators run the same steps through the base class, since refusing such sizes is a
    // rule for either of them.
    for (BaseAllocator* allocator : {static_cast<BaseAllocator*>(&defaultAllocator), static_cast<BaseAllocator*>(&debugAllocator)})
    {
        for (const size_t alignment : {size_t{16}, size_t{64}})
        {
            auto* data = static_cast<uint8_t*>(allocator->Allocate(100, alignment));
            ASSERT_NE(data, nullptr);
            std::memset(data, 0x5A, 100);
            for (size_t size : {SIZE_MAX, SIZE_MAX - 30, SIZE_MAX - 100})
            {
                SCOPED_TRACE(testing::Message() << allocator->GetName() << " " << alignment << " " << size);
                EXPECT_EQ(allocator->Allocate(size, alignment), nullptr);
                EXPECT_EQ(allocator->Reallocate(data, size, alignment), nullptr);
                EXPECT_TRUE(allocator->Owns(data));
                EXPECT_EQ(allocator->BlockSize(data), 100u);
                // One live block before and after: a refused Allocate must register nothing, and a
                // refused Reallocate must neither count a new block nor release the old one.
                EXPECT_EQ(allocator->AllocationCount(), 1u);
            }
            // Looked at after all refusals, so a Reallocate that copied, moved or released the
            // data before failing would show here.
            for (int index = 0; index < 100; ++index)
                ASSERT_EQ(data[index], 0x5A);
            allocator->Deallocate(data);
        }
    }
}

TEST(ZerozaDefaultAllocator, ReallocateMovesDataAndKeepsAlignment)
{
    // At alignment 16 small sizes move through the thread's kept blocks.
    for (const size_t alignment : {size_t{16}, size_t{32}})
    {
        SCOPED_TRACE(alignment);
        DefaultAllocator allocator("realloc");
        auto* data = static_cast<uint8_t*>(allocator.Allocate(64, alignment));
        for (int index = 0; index < 64; ++index)
            data[index] = static_cast<uint8_t>(index);
        // The sizes jump up and down between small blocks a thread may keep and large ones it may
        // not. The smallest is 40, so the first 40 bytes survive every step and are the only ones
        // compared below.
        for (size_t size : {size_t{100000}, size_t{40}, size_t{5000}, size_t{200}, size_t{500}, size_t{48}})
        {
            uint8_t* old = data;
            data = static_cast<uint8_t*>(allocator.Reallocate(data, size, alignment));
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignment, 0u);
            EXPECT_TRUE(allocator.Owns(data));
            // Reallocate is free to return the same address. Only after a move must the old one
            // have lost its owner.
            if (data != old)
            {
                EXPECT_FALSE(allocator.Owns(old));
            }
            EXPECT_EQ(allocator.BlockSize(data), size);
            // The old size has to leave the statistics when the new one enters. After 100000
            // shrinks to 40 the total is 40, not 100040.
            EXPECT_EQ(allocator.AllocatedBytes(), size);
            for (int index = 0; index < 40; ++index)
                ASSERT_EQ(data[index], index);
        }
        EXPECT_EQ(allocator.AllocationCount(), 1u);
        allocator.Deallocate(data);
        EXPECT_EQ(allocator.AllocationCount(), 0u);
    }
}

// Many threads allocating, checking and freeing at once, some blocks freed by
// another thread than the one that allocated them.
TEST(ZerozaDefaultAllocator, OwnershipAndStatisticsHoldUnderThreads)
{
    DefaultAllocator allocator("threads");
    constexpr int kThreads = 8;
    constexpr int kSlots = 128;
    constexpr int kSteps = 20000;
    // Sized before the threads start. Each thread appends only to its own element, so no lock is
    // needed.
    std::vector<std::vector<uint8_t*>> leftOver(kThreads);
    std::atomic<int> failures{0};
    auto traffic = [&](int thread) {
        uint8_t* slots[kSlots] = {};
        // State of a xorshift generator, which would stay at zero for ever if it started there.
        // Adding the thread number gives each thread its own repeatable sequence.
        uint32_t random = 2463534242u + static_cast<uint32_t>(thread);
        for (int step = 0; step < kSteps; ++step)
        {
            random ^= random << 13;
            random ^= random >> 17;
            random ^= random << 5;
            uint8_t*& slot = slots[random % kSlots];
            // Gives 8 to 512 bytes, small enough for freed blocks to be kept by their thread. One
            // random value picks both slot and size: 1000 means slot 104 and 8 + 495 = 503 bytes.
            const size_t size = 8 + random % 505;
            if (slot == nullptr)
            {
                slot = static_cast<uint8_t*>(allocator.Allocate(size, 16));
                // Filled to the last byte with the thread's number. If two threads were ever given
                // overlapping memory, the first or last byte would likely differ when the block is
                // checked before its release.
                memset(slot, thread, size);
                if (!allocator.Owns(slot) || allocator.BlockSize(slot) != size)
                    ++failures;
                continue;
            }
            // Has to be asked while the block is live, because the size locates the last byte to
            // check.
            const size_t held = allocator.BlockSize(slot);
            if (!allocator.Owns(slot) || slot[0] != thread || slot[held - 1] != thread)
                ++failures;
            if (!allocator.DeallocateIfOwned(slot))
                ++failures;
            slot = nullptr;
        }
        for (uint8_t* block : slots)
            if (block != nullptr)
                leftOver[thread].push_back(block);
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back(traffic, thread);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // With all threads joined, the counters must match the surviving blocks exactly. An update
    // lost between two threads would leave a difference.
    size_t liveBytes = 0;
    size_t liveCount = 0;
    for (const auto& blocks : leftOver)
        for (uint8_t* block : blocks)
        {
            liveBytes += allocator.BlockSize(block);
            ++liveCount;
        }
    EXPECT_EQ(allocator.AllocatedBytes(), liveBytes);
    EXPECT_EQ(allocator.AllocationCount(), liveCount);

    // Each thread frees what its neighbour left, while the owner answers for the rest.
    threads.clear();
    // The joined threads were cleared first, as joining them a second time would throw. Thread 0
    // frees the list of thread 1 and thread 7 wraps round to list 0, so every list is freed
    // exactly once.
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&, thread] {
            for (uint8_t* block : leftOver[(thread + 1) % kThreads])
                allocator.Deallocate(block);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
    // Reserved bytes are counted apart from allocated ones, so freeing from a foreign thread has
    // to bring both back to zero.
    EXPECT_EQ(allocator.ReservedBytes(), 0u);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
}

TEST(ZerozaDefaultAllocator, OnlyOneOfTwoRacingFreesFreesABlock)
{
    DefaultAllocator allocator("racing");
    std::vector<void*> blocks;
    for (int index = 0; index < 2000; ++index)
        blocks.push_back(allocator.Allocate(32, 16));
    std::atomic<int> freed{0};
    // Nothing is allocated while the two threads run. A freed address therefore cannot come back
    // as a new block and be freed a second time with good reason.
    auto freeAll = [&] {
        for (void* block : blocks)
            if (allocator.DeallocateIfOwned(block))
                ++freed;
    };
    // Both threads walk the same blocks: each block is either still owned (and
    // freed by exactly one of them) or already gone.
    std::thread first(freeAll);
    std::thread second(freeAll);
    first.join();
    second.join();
    // Fewer would mean that both threads were refused a block, more that one block was released
    // twice.
    EXPECT_EQ(freed.load(), 2000);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
}

TEST(ZerozaDefaultAllocator, PeaksCountBlocksFreedBeforeTheyAreRead)
{
    DefaultAllocator allocator("peaks");
    allocator.FrameMaintenance(false);
    void* first = allocator.Allocate(1000, 16);
    void* second = allocator.Allocate(3000, 16);
    allocator.Deallocate(first);
    allocator.Deallocate(second);
    // Nothing is live any more when the peak is first read, so it must have been recorded as the
    // blocks came: 1000 + 3000.
    EXPECT_EQ(allocator.PeakAllocatedBytes(), 4000u);
    allocator.FrameMaintenance(false);
    EXPECT_EQ(allocator.FrameHistogramCount(2), 1u); // [2 KiB, 4 KiB)
    allocator.FrameMaintenance(false);
    EXPECT_EQ(allocator.FrameHistogramCount(0), 2u); // the first and the empty frame
    // Closing a frame restarts the frame's peak only. The peak over the allocator's life stays.
    EXPECT_EQ(allocator.PeakAllocatedBytes(), 4000u);

    // A block made on one thread and freed on another leaves nothing behind.
    void* crossing = nullptr;
    // Joined at once, so the pointer is set before it is read here, and the thread that made the
    // block has ended before the block is freed.
    std::thread([&] { crossing = allocator.Allocate(5000, 16); }).join();
    allocator.Deallocate(crossing);
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
    // 5000 and not 9000, because the two earlier blocks were gone before this one was made.
    EXPECT_EQ(allocator.PeakAllocatedBytes(), 5000u);
}

// A freed small block stays with the thread that freed it, for that thread's
// next block of the same 16-byte size class at alignment 16; while kept it
// belongs to nobody.
TEST(ZerozaDefaultAllocator, FreedSmallBlocksServeTheNextBlockOfTheirClass)
{
    // The limits fit a size plus 23 bytes of room, rounded up to a multiple of 16. 100 + 23 = 123
    // and 105 + 23 = 128 both end at 128, while 106 + 23 = 129 needs 144. The largest class is
    // 576, which is 553 + 23.
    const struct
    {
        size_t freedSize;
        size_t nextSize;
        size_t nextAlignment;
        bool kept;
        bool reused;
    } cases[] = {
        {100, 100, 16, true, true},
        {100, 105, 16, true, true},   // same class
        {100, 106, 16, true, false},  // the class above
        {100, 100, 64, true, false},  // other alignments come from the heap
        {8, 1, 16, true, true},
        {553, 553, 16, true, true},   // the largest class kept
        {554, 554, 16, false, false}, // too large to keep
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.freedSize);
        DefaultAllocator allocator("reuse");
        // Gives back what the previous case left on this thread. Without it the counts of 0 and 1
        // below would depend on the order of the cases.
        allocator.ReleaseCurrentThread();
        EXPECT_EQ(BlockCache::CountOnThisThread(), 0u);
        void* freed = allocator.Allocate(entry.freedSize, 16);
        allocator.Deallocate(freed);
        EXPECT_FALSE(allocator.Owns(freed));
        EXPECT_EQ(BlockCache::CountOnThisThread(), entry.kept ? 1u : 0u);

        auto* next = static_cast<uint8_t*>(allocator.Allocate(entry.nextSize, entry.nextAlignment));
        ASSERT_NE(next, nullptr);
        // Only a kept block allows the comparison: while the thread holds it, the heap cannot hand
        // out its address. A block given back to the heap may come back at the same address by
        // chance.
        if (entry.kept)
        {
            EXPECT_EQ(next == freed, entry.reused);
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % entry.nextAlignment, 0u);
        memset(next, 0x5A, entry.nextSize); // the whole block is the caller's
        EXPECT_TRUE(allocator.Owns(next));
        EXPECT_EQ(allocator.BlockSize(next), entry.nextSize);
        EXPECT_EQ(allocator.AllocatedBytes(), entry.nextSize);
        // The room follows the new request, not the old one. Reusing a 100-byte block for 105
        // bytes reserves 128, and asking for 64-byte alignment does not change the 23.
        EXPECT_EQ(allocator.ReservedBytes(), entry.nextSize + 23);
        EXPECT_EQ(allocator.AllocationCount(), 1u);
        // A reused block needs its header written anew. When 105 bytes go into the block that held
        // 100, the size field must read 211 and no longer 201.
        if (entry.reused)
        {
            EXPECT_EQ(ReadU64(next - 8), (entry.nextSize << 1) | 1u);
            EXPECT_EQ(ReadU32(next - 12), 17u);
            EXPECT_EQ(ReadU32(next - 16), 0xABABABABu);
        }
        allocator.Deallocate(next);
        EXPECT_EQ(allocator.AllocatedBytes(), 0u);
        EXPECT_EQ(allocator.AllocationCount(), 0u);
    }
    // Any allocator of this type can empty the thread's store, even one that never made a block,
    // since the store belongs to the thread.
    DefaultAllocator("release").ReleaseCurrentThread();
    EXPECT_EQ(BlockCache::CountOnThisThread(), 0u);
}

// A second free of a block, live or kept, is refused and changes nothing.
TEST(ZerozaDefaultAllocator, FreeingABlockTwiceFreesItOnce)
{
    for (const size_t size : {size_t{64}, size_t{4000}}) // kept, and given back to the heap
    {
        SCOPED_TRACE(size);
        DefaultAllocator allocator("twice");
        // Stays live throughout. Its 32 bytes and single count are what must remain after the
        // repeated frees of the other block.
        void* kept = allocator.Allocate(32, 16);
        void* block = allocator.Allocate(size, 16);
        allocator.Deallocate(block);
        // No allocation may come between the first free and these two, or the address could belong
        // to a new block and be freed rightly.
        EXPECT_FALSE(allocator.DeallocateIfOwned(block));
        allocator.Deallocate(block);
        EXPECT_EQ(allocator.AllocationCount(), 1u);
        EXPECT_EQ(allocator.AllocatedBytes(), 32u);
        EXPECT_TRUE(allocator.Owns(kept));
        // The block was kept or given back once: two new blocks never share it.
        void* first = allocator.Allocate(size, 16);
        void* second = allocator.Allocate(size, 16);
        EXPECT_NE(first, second);
        allocator.Deallocate(first);
        allocator.Deallocate(second);
        allocator.Deallocate(kept);
    }
}

// Owners answer while other threads free and reuse neighbouring blocks.
TEST(ZerozaDefaultAllocator, OwnershipOfLiveBlocksHoldsWhileNeighboursAreReused)
{
    DefaultAllocator allocator("neighbours");
    std::vector<void*> stable;
    // Sizes run from 16 to 128 in steps of 16. Every eighth block has the 32 bytes the other
    // threads use, so live and reused blocks of one class can lie side by side.
    for (int index = 0; index < 256; ++index)
        stable.push_back(allocator.Allocate(16 + static_cast<size_t>(index % 8) * 16, 16));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> churners;
    for (int thread = 0; thread < 3; ++thread)
        churners.emplace_back([&] {
            void* own[32] = {};
            // Relaxed order is enough, as the flag only ends the loop and hands over no data.
            while (!stop.load(std::memory_order_relaxed))
                for (void*& block : own)
                {
                    if (block != nullptr)
                    {
                        // Asking for the owner after the free relies on the block staying with
                        // this thread. Had another thread received it in between, the answer could
                        // rightly be yes.
                        if (!allocator.DeallocateIfOwned(block) || allocator.Owns(block))
                            ++failures;
                        block = nullptr;
                    }
                    else
                    {
                        block = allocator.Allocate(32, 16);
                        if (!allocator.Owns(block))
                            ++failures;
                    }
                }
            // The flag is read only between full passes, and a pass flips every slot, so the slots
            // are now all full or all empty. In the second case Deallocate is handed null
            // pointers.
            for (void* block : own)
                allocator.Deallocate(block);
        });
    for (int round = 0; round < 200; ++round)
        for (void* block : stable)
            if (!allocator.Owns(block))
                ++failures;
    // Must come before the joins, since the threads run until they see it.
    stop = true;
    for (std::thread& thread : churners)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (void* block : stable)
        allocator.Deallocate(block);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
}

// Blocks made on one thread and freed on another: both threads agree on what
// is owned, the freeing thread reuses the blocks, and what it still keeps
// when it ends goes back to the heap (a leak would show under LeakSanitizer).
TEST(ZerozaDefaultAllocator, BlocksFreedOnAnotherThreadServeThatThread)
{
    DefaultAllocator allocator("crossing");
    std::vector<void*> made;
    // Fifteen blocks each of 40, 56, 72 and 88 bytes, which fall into four different size classes.
    for (int index = 0; index < 60; ++index)
        made.push_back(allocator.Allocate(40 + static_cast<size_t>(index % 4) * 16, 16));
    std::vector<void*> remade;
    std::thread([&] {
        for (void* block : made)
        {
            EXPECT_TRUE(allocator.Owns(block));
            EXPECT_TRUE(allocator.DeallocateIfOwned(block));
            EXPECT_FALSE(allocator.Owns(block));
            EXPECT_FALSE(allocator.DeallocateIfOwned(block));
        }
        // A new thread starts with no kept blocks, so the count is exactly the 60 it has just
        // freed.
        EXPECT_EQ(BlockCache::CountOnThisThread(), made.size());
        // Asks for at most eight blocks of a size, where fifteen are kept. All 30 requests are
        // therefore served from the store, which leaves 30.
        for (int index = 0; index < 30; ++index)
            remade.push_back(allocator.Allocate(40 + static_cast<size_t>(index % 4) * 16, 16));
        EXPECT_EQ(BlockCache::CountOnThisThread(), made.size() - remade.size());
    }).join();

    for (void* block : made)
    {
        // Blocks not made again went back to the heap when the thread ended, so their addresses
        // may only be asked about, never read.
        const bool again = std::find(remade.begin(), remade.end(), block) != remade.end();
        EXPECT_EQ(allocator.Owns(block), again);
    }
    for (void* block : remade)
        EXPECT_NE(std::find(made.begin(), made.end(), block), made.end());
    EXPECT_EQ(allocator.AllocationCount(), remade.size());
    for (void* block : remade)
        allocator.Deallocate(block);
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
    EXPECT_EQ(allocator.ReservedBytes(), 0u);
    EXPECT_EQ(allocator.AllocationCount(), 0u);
}

TEST(IphoneNewLabelAllocator, ServesTheSystemHeap)
{
    IphoneNewLabelAllocator allocator("system");
    auto* aligned = static_cast<char*>(allocator.Allocate(100, 128));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 128, 0u);
    strcpy(aligned, "kept");
    aligned = static_cast<char*>(allocator.Reallocate(aligned, 4000, 128));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 128, 0u);
    EXPECT_STREQ(aligned, "kept");
    EXPECT_TRUE(allocator.Owns(aligned));
    // A lower bound, because the system heap may report more usable bytes than were asked for.
    EXPECT_GE(allocator.BlockSize(aligned), 4000u);
    allocator.Deallocate(aligned);

    // Taken straight from malloc and still owned: this allocator answers for the whole system
    // heap, not only for blocks it handed out.
    void* system = malloc(10);
    EXPECT_TRUE(allocator.Owns(system));
    free(system);
    EXPECT_FALSE(allocator.Owns(nullptr));
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
}

TEST(DebugAllocator, BlockEndsAtTheGuardPage)
{
    DebugAllocator allocator("debug");
    const size_t pageSize = static_cast<size_t>(getpagesize());
    // 1024 is a multiple of 16, so the block can end exactly at a page boundary with its start
    // still aligned. With 4096-byte pages it starts at offset 3072.
    auto* data = static_cast<uint8_t*>(allocator.Allocate(1024, 16));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data + 1024) % pageSize, 0u);
    EXPECT_TRUE(allocator.Owns(data));
    EXPECT_EQ(allocator.BlockSize(data), 1024u);
    EXPECT_EQ(allocator.AllocatedBytes(), 1024u);
    memset(data, 1, 1024);

    // 1000 is not a multiple of 64, so an aligned start and an end at the page boundary cannot
    // both hold. The alignment has to win.
    auto* odd = static_cast<uint8_t*>(allocator.Allocate(1000, 64));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(odd) % 64, 0u);
    EXPECT_LE(reinterpret_cast<uintptr_t>(odd + 1000) % pageSize + 64, pageSize + 64);
    odd = static_cast<uint8_t*>(allocator.Reallocate(odd, 2000, 64));
    EXPECT_EQ(allocator.BlockSize(odd), 2000u);
    allocator.Deallocate(odd);
    allocator.Deallocate(data);
    EXPECT_EQ(allocator.AllocatedBytes(), 0u);
    EXPECT_EQ(allocator.ReservedBytes(), 0u);
}

// Alignments beyond a page leave whole spare pages around the block; the
// block must still be found, counted and unmapped in full.
TEST(DebugAllocator, AlignmentsAboveAPageAreServedAndGivenBackInFull)
{
    const size_t pageSize = static_cast<size_t>(getpagesize());
    DebugAllocator allocator("debug");
    for (size_t alignment : {size_t{16}, pageSize, 4 * pageSize, size_t{1} << 16, size_t{1} << 20})
    {
        // One byte, part of a page, and just over three pages, so the last size needs a fourth
        // page for its final five bytes.
        for (size_t size : {size_t{1}, size_t{1000}, 3 * pageSize + 5})
        {
            auto* data = static_cast<uint8_t*>(allocator.Allocate(size, alignment));
            ASSERT_NE(data, nullptr) << alignment << " " << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignment, 0u) << alignment;
            EXPECT_TRUE(allocator.Owns(data));
            EXPECT_EQ(allocator.BlockSize(data), size);
            memset(data, 0x5A, size);
            allocator.Deallocate(data);
            EXPECT_EQ(allocator.AllocatedBytes(), 0u) << alignment << " " << size;
            EXPECT_EQ(allocator.ReservedBytes(), 0u) << alignment << " " << size;
            // No bookkeeping stays behind here, unlike the default allocator's tree nodes.
            // Checking after every block names the alignment and size that left something.
            EXPECT_EQ(allocator.OverheadBytes(), 0u) << alignment << " " << size;
        }
    }
}

TEST(DebugAllocator, GuardModesFromTheArgument)
{
    EXPECT_EQ(DebugAllocator::GuardModeFromArgument("0"), DebugAllocator::kGuardNone);
    // Text after the digit is ignored, and a missing argument selects the strictest mode.
    EXPECT_EQ(DebugAllocator::GuardModeFromArgument("1x"), DebugAllocator::kGuardReadOnly);
    EXPECT_EQ(DebugAllocator::GuardModeFromArgument("2"), DebugAllocator::kGuardNoAccess);
    EXPECT_EQ(DebugAllocator::GuardModeFromArgument(nullptr), DebugAllocator::kGuardNoAccess);
}

// The size must let the block end at a page boundary. Otherwise the extra byte lands in the
// padding before the guard page and nothing faults.
void WriteOnePastTheEnd(DebugAllocator::GuardMode mode, size_t size = 1024, size_t alignment = 16)
{
    DebugAllocator allocator("guarded", mode);
    // Volatile keeps the compiler from dropping a store that nobody reads.
    auto* data = static_cast<volatile uint8_t*>(allocator.Allocate(size, alignment));
    data[size] = 1;
}

TEST(DebugAllocatorDeathTest, WritingPastTheBlockFaults)
{
    // The write runs in a child process, so the fault does not end the test run. The empty pattern
    // accepts any output, as only the death matters.
    EXPECT_DEATH(WriteOnePastTheEnd(DebugAllocator::kGuardNoAccess), "");
    EXPECT_DEATH(WriteOnePastTheEnd(DebugAllocator::kGuardReadOnly), "");
    // A page-sized block at an alignment above a page ends at a page boundary too.
    const size_t pageSize = static_cast<size_t>(getpagesize());
    EXPECT_DEATH(WriteOnePastTheEnd(DebugAllocator::kGuardNoAccess, pageSize, size_t{1} << 16), "");
}
}
