/*
 * Tests for the block pool, the index free list and the slot allocator, mostly through the exact
 * order in which freed blocks and ids come back. Each test builds its own objects, and expected
 * values depend on all the calls before them, so inserting or moving an allocation changes the
 * results that follow. The delayed reuse of the slot allocator is also run in step with a simple
 * queue model. The log test shares a static buffer with the print hook that fills it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "core/log/Console.h"
#include "core/strings/BlockPool.h"
#include "core/strings/IndexFreeList.h"
#include "core/strings/SlotAllocator.h"

TEST(BlockPool, SizesAreRoundedAndBlocksReusedLastInFirstOut)
{
    BlockPool pool;
    // The block size 3 is rounded up to 8 and the page size 5000 to 8192, which makes 8192 / 8 =
    // 1024 blocks a page.
    pool.Init(MemLabelId::PoolAlloc, 3, 5000, 16);
    EXPECT_EQ(pool.GetBlockSize(), 8);
    EXPECT_EQ(pool.GetPageSize(), 8192);
    EXPECT_EQ(pool.GetBlocksPerPage(), 1024);

    void* a = pool.Allocate();
    void* b = pool.Allocate();
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 8);
    pool.Deallocate(a);
    pool.Deallocate(b);
    // Freeing null must leave the free list alone, or the next two allocations would not return b
    // and a.
    pool.Deallocate(nullptr);
    EXPECT_EQ(pool.Allocate(), b);
    EXPECT_EQ(pool.Allocate(), a);
}

TEST(BlockPool, GrowsByPagesOfOddBlockSizesAndResets)
{
    BlockPool pool;
    // 4096 / 56 leaves 73 blocks a page and 8 bytes over, so the page is not an exact multiple of
    // the block.
    pool.Init(MemLabelId::PoolAlloc, 56, 4096, 16);
    std::set<void*> blocks;
    for (int i = 0; i < 200; ++i)
    {
        void* block = pool.Allocate(56);
        ASSERT_NE(block, nullptr);
        // Fills the whole block before the next allocation, so a pool that still relied on bytes
        // of a block in use would go wrong here.
        std::memset(block, 0xAB, 56);
        blocks.insert(block);
    }
    // The set drops duplicates: 200 entries mean no block was handed out twice.
    EXPECT_EQ(blocks.size(), 200u);
    // Division rounded up: 272 / 73 gives 3 pages.
    EXPECT_EQ(pool.GetPageCount(), (200u + 72u) / 73u);
    pool.Reset();
    EXPECT_EQ(pool.GetPageCount(), 0u);

    BlockPool fixed;
    // With false as the last argument the pool adds no page on demand, so even the first
    // allocation gives null.
    fixed.Init(MemLabelId::PoolAlloc, 12, 4096, 16, false);
    EXPECT_EQ(fixed.Allocate(), nullptr);
}

namespace
{
char s_Message[256];
int32_t CaptureHook(int32_t, const char* format, va_list args)
{
    std::vsnprintf(s_Message, sizeof(s_Message), format, args);
    return 0;
}
} // namespace

TEST(BlockPool, OversizedRequestIsLoggedAndRefused)
{
    BlockPool pool;
    pool.Init(MemLabelId::PoolAlloc, 112, 32768, 16);
    // Sizes of 2 GiB and more are reported as they are, not wrapped.
    const struct
    {
        size_t size;
        const char* message;
    } cases[] = {
        { 113, "requested larger amount than block size! requested: 113, blocksize: 112\n" },
        { size_t{ 1 } << 31, "requested larger amount than block size! requested: 2147483648, blocksize: 112\n" },
        { (size_t{ 1 } << 32) + 5, "requested larger amount than block size! requested: 4294967301, blocksize: 112\n" },
    };
    // Cut to 32 bits the last size would be 5 and seem to fit a block. The messages all differ, so
    // text left by an earlier case cannot satisfy a later one.
    for (const auto& c : cases)
    {
        SetConsolePrintHook(&CaptureHook);
        EXPECT_EQ(pool.Allocate(c.size), nullptr);
        // The hook is needed for the one call only and is taken off before the checks.
        SetConsolePrintHook(nullptr);
        EXPECT_STREQ(s_Message, c.message);
    }
}

TEST(IndexFreeList, StartsAtOneAndRaisesGenerationOnReuse)
{
    IndexFreeList list(MemLabelId::Default);
    EXPECT_EQ(list.Allocate(), 1u);
    EXPECT_EQ(list.Allocate(), 2u);
    EXPECT_EQ(list.Allocate(), 3u);
    list.Free(2);
    // The handle has the index in its low 24 bits and the generation above them. Index 2 had
    // generation 1 on first use and gets 2 now.
    const uint32_t handle = list.AllocateHandle();
    EXPECT_EQ(handle & IndexFreeList::kIndexMask, 2u);
    EXPECT_EQ(handle >> 24, 2u);
    list.Free(3);
    list.Free(1);
    // Index 1 was freed last and comes back first; the new index 4 appears only once no freed one
    // is left.
    EXPECT_EQ(list.Allocate(), 1u);
    EXPECT_EQ(list.Allocate(), 3u);
    EXPECT_EQ(list.Allocate(), 4u);
    list.Destroy();
}

TEST(IndexFreeList, GenerationWrapsAfter256Reuses)
{
    IndexFreeList list;
    uint32_t handle = 0;
    // Index 1 is taken and freed each time, with generations 1 to 255 and then 0 on the 256th
    // round. The next handle starts over at 1.
    for (int i = 0; i < 256; ++i)
    {
        handle = list.AllocateHandle();
        // Free takes a bare index, so the generation has to be masked off.
        list.Free(handle & IndexFreeList::kIndexMask);
    }
    EXPECT_EQ(handle >> 24, 0u);
    EXPECT_EQ(list.AllocateHandle(), 1u | 1u << 24);
}

// Mesh ids come from one such list: past the last 24-bit index an id handed out
// twice would make two meshes share one slot.
TEST(IndexFreeList, FullListRefusesWithTheReservedIndex)
{
    IndexFreeList list;
    uint32_t last = 0;
    // Index 0 is reserved, so kIndexMask allocations use up every index from 1 to kIndexMask.
    for (uint32_t i = 0; i < IndexFreeList::kIndexMask; ++i)
        last = list.AllocateHandle();
    EXPECT_EQ(last, IndexFreeList::kIndexMask | 1u << 24);
    EXPECT_EQ(list.Allocate(), 0u);
    EXPECT_EQ(list.AllocateHandle(), 0u);

    list.Free(5);
    // A full list still serves freed indices: 5 returns with generation 2, and after that the list
    // is full again.
    EXPECT_EQ(list.AllocateHandle(), 5u | 2u << 24);
    EXPECT_EQ(list.Allocate(), 0u);
    list.Free(IndexFreeList::kIndexMask);
    EXPECT_EQ(list.Allocate(), IndexFreeList::kIndexMask);
    EXPECT_EQ(list.Allocate(), 0u);
    list.Destroy();
}

// Freeing what is not in use changes nothing: not the refusal 0 of a full list,
// not an index never handed out, not one freed already, and not a whole handle.
TEST(IndexFreeList, FreeingAnIndexNotInUseChangesNothing)
{
    // The last value is the handle of index 2, which is in use; freeing it by its low bits would
    // hand 2 out again.
    const uint32_t notInUse[] = { 0, 3, 4, 1000, 2 | 1u << 24 };
    for (const uint32_t index : notInUse)
    {
        SCOPED_TRACE(index);
        IndexFreeList list;
        EXPECT_EQ(list.Allocate(), 1u);
        EXPECT_EQ(list.Allocate(), 2u);
        EXPECT_EQ(list.Allocate(), 3u);
        list.Free(3);
        list.Free(index);
        // Only 3 is free at this point. Had the second call freed anything, the allocation after
        // this one would return a freed index instead of the new 4.
        EXPECT_EQ(list.Allocate(), 3u);
        EXPECT_EQ(list.Allocate(), 4u) << "each index is handed out once";
        list.Destroy();
    }
}

TEST(SlotAllocator, ReuseDelayHoldsFreedIdsBack)
{
    SlotAllocator delayed;
    delayed.SetReuseDelay(2);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(delayed.Allocate(), i);
    delayed.Free(0);
    delayed.Free(1);
    // Two ids wait, which is not more than the delay of 2, so a new id is made. Freeing 2 makes it
    // three, and 0, the oldest, comes back.
    EXPECT_EQ(delayed.Allocate(), 5u);
    delayed.Free(2);
    EXPECT_EQ(delayed.Allocate(), 0u);
    EXPECT_EQ(delayed.Allocate(), 6u);
    delayed.Free(3);
    EXPECT_EQ(delayed.Allocate(), 1u);

    SlotAllocator immediate;
    for (int i = 0; i < 3; ++i)
        immediate.Allocate();
    immediate.Free(0);
    immediate.Free(2);
    // Without a delay the order is reversed: the id freed last is taken first.
    EXPECT_EQ(immediate.Allocate(), 2u);
    EXPECT_EQ(immediate.Allocate(), 0u);
}

// Mass frees, churn and bursts, each followed against a plain FIFO of freed ids
// that hands one out only while more than the delay wait.
TEST(SlotAllocator, DelayedReuseKeepsFirstFreedFirstTakenThroughBursts)
{
    struct Case
    {
        int32_t delay;
        int rounds;
        int freedPerRound;
        int takenPerRound;
    };
    // The cases cover equal rates, more freed than taken, and more taken than freed. In {3, 50, 5,
    // 17} the first round reuses two of the five freed ids, until three wait, and makes 15 new
    // ones.
    const Case cases[] = {
        {1, 40, 300, 300}, {1, 30, 1, 1}, {3, 50, 17, 5}, {3, 50, 5, 17},
        {64, 20, 1000, 999}, {64, 200, 1, 2}, {1024, 6, 5000, 5000}, {1024, 4, 3000, 700},
    };
    for (const Case& c : cases)
    {
        SlotAllocator allocator;
        allocator.SetReuseDelay(c.delay);
        std::deque<uint32_t> waiting;
        std::deque<uint32_t> live;
        uint32_t next = 0;
        bool matched = true;
        // Each take advances model and allocator together, so waiting must receive the same ids in
        // the same order as Free does.
        auto take = [&] {
            uint32_t expected;
            if (static_cast<int32_t>(waiting.size()) > c.delay)
            {
                expected = waiting.front();
                waiting.pop_front();
            }
            else
            {
                expected = next++;
            }
            const uint32_t id = allocator.Allocate();
            // Mismatches are gathered in one flag, which ends the rounds early and gives one
            // message per case instead of thousands.
            matched = matched && id == expected;
            live.push_back(id);
        };
        // Nothing waits yet, so these are all new ids, enough for a full first round of frees with
        // delay ids still live.
        for (int i = 0; i < c.freedPerRound + c.delay; ++i)
            take();
        for (int round = 0; round < c.rounds && matched; ++round)
        {
            for (int i = 0; i < c.freedPerRound && !live.empty(); ++i)
            {
                allocator.Free(live.front());
                waiting.push_back(live.front());
                live.pop_front();
            }
            for (int i = 0; i < c.takenPerRound; ++i)
                take();
        }
        EXPECT_TRUE(matched) << "delay " << c.delay << ", " << c.freedPerRound << " freed, " << c.takenPerRound << " taken per round";
        // The count covers every id ever made, those waiting for reuse included.
        EXPECT_EQ(allocator.GetCount(), static_cast<int32_t>(next)) << "delay " << c.delay;
    }
}

TEST(SlotAllocator, ColumnsFollowIdsThroughGrowth)
{
    SlotAllocator allocator;
    uint32_t* visible = nullptr;
    uint32_t* hidden = reinterpret_cast<uint32_t*>(1);
    // Starts at 5 to show that adding the column resets the counter.
    int32_t visibleCount = 5;
    void* data = nullptr;
    const uint16_t fresh = 0x1111, freed = 0xDEAD;
    allocator.AddBitColumn(&visible, &visibleCount, 1);
    EXPECT_EQ(visibleCount, 0);
    EXPECT_EQ(visible, nullptr);
    // The last argument is the bit a newly allocated id gets: 1 above makes 40 ids count as 40, 0
    // here keeps the count at 0.
    SlotAllocator::ScopedBitColumn scoped(allocator, &hidden, nullptr, 0);
    allocator.AddDataColumn(sizeof(uint16_t), &data, &fresh, &freed);

    for (int i = 0; i < 40; ++i)
        allocator.Allocate();
    EXPECT_EQ(allocator.GetCapacity(), 64);
    EXPECT_EQ(visibleCount, 40);
    EXPECT_EQ(scoped.GetCount(), 0);
    // Ids 32 to 39 are the low eight bits of the second word.
    EXPECT_EQ(visible[1], 0xFFu);
    EXPECT_EQ(static_cast<uint16_t*>(data)[39], fresh);

    allocator.Free(33);
    EXPECT_EQ(visibleCount, 39);
    // Id 33 is bit 1 of word 1, hence the mask 2.
    EXPECT_EQ(visible[1] & 2u, 0u);
    EXPECT_EQ(static_cast<uint16_t*>(data)[33], freed);

    // Columns added after a Clear get storage for the current capacity at once.
    allocator.RemoveDataColumn(&data);
    EXPECT_EQ(data, nullptr);
    allocator.Clear();
    uint32_t* late = nullptr;
    allocator.AddBitColumn(&late, nullptr, 1);
    EXPECT_EQ(allocator.Allocate(), 0u);
    EXPECT_EQ(late[0] & 1u, 1u);
    EXPECT_EQ(allocator.GetDefaultCounter(), 1);
    allocator.RemoveBitColumn(&late);
    allocator.RemoveBitColumn(&visible);
    EXPECT_EQ(visible, nullptr);

    uint32_t words[3] = {};
    // The second argument counts words, not bits: two are filled and the third stays 0.
    SetAllBits(words, 2);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 0u);
}

// A column past 4 GiB: the element of a high id lies beyond what 32-bit offsets
// reach. The column is added once the ids exist, so that only the one element the
// test looks at is ever written (its pages stay untouched otherwise).
TEST(SlotAllocator, DataColumnElementsPastFourGibibytes)
{
    // Id 4095 starts at 4095 * 1052672 = 4310691840, just past 2^32 = 4294967296. A 32-bit offset
    // would wrap to 15724544 and hit a low element.
    constexpr uint32_t kElementSize = (1u << 20) + 4096;
    constexpr uint32_t kIdCount = 4096;
    SlotAllocator allocator;
    for (uint32_t i = 0; i < kIdCount; ++i)
        allocator.Allocate();
    const uint32_t high = kIdCount - 1;
    // Freed so that the allocation after AddDataColumn returns this id and fills its element.
    allocator.Free(high);

    const std::vector<uint8_t> fresh(kElementSize, 0x5A), freed(kElementSize, 0xA5);
    void* data = nullptr;
    allocator.AddDataColumn(kElementSize, &data, fresh.data(), freed.data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(allocator.Allocate(), high);
    const uint8_t* const element = static_cast<uint8_t*>(data) + static_cast<size_t>(high) * kElementSize;
    EXPECT_EQ(element[0], 0x5A);
    // First and last byte together show that the fill spans the whole element.
    EXPECT_EQ(element[kElementSize - 1], 0x5A);
    allocator.Free(high);
    EXPECT_EQ(element[0], 0xA5);
    allocator.RemoveDataColumn(&data);
}

// Past 2^30 ids the doubled capacity no longer fits 32 bits: growth stops at the
// largest count instead of wrapping to a negative capacity.
TEST(SlotAllocator, GrownCapacityDoublesUpToTheLargestCount)
{
    // 0 needs its own result, as doubling it would stay at 0. Twice 2^30 is one more than
    // INT32_MAX, so growth from there ends at INT32_MAX.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 1}, {1, 2}, {64, 128}, {1 << 29, 1 << 30}, {1 << 30, INT32_MAX}, {INT32_MAX - 1, INT32_MAX},
    };
    for (const auto& [from, expected] : cases)
        EXPECT_EQ(SlotAllocator::GrownCapacity(from), expected) << from;
}
