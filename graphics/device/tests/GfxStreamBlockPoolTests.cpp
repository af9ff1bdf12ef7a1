// The block pool behind job clients' streams: standard blocks come back for
// reuse, other lengths are freed, and job threads share it safely.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/threads/ThreadedBlockAllocatingBuffer.h"
#include "graphics/device/GfxStreamBlockPool.h"

namespace
{
constexpr uint32_t kBlock = GfxStreamBlockPool::kBlockSize;

bool AllBytesAre(const void* block, uint32_t length, uint8_t value)
{
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::all_of(bytes, bytes + length, [value](uint8_t b) { return b == value; });
}
}  // namespace

TEST(GfxStreamBlockPool, StandardBlocksAreReusedLastInFirstOutAndOtherLengthsAreFreed)
{
    GfxStreamBlockPool pool;
    void* first = pool.Allocate(kBlock);
    void* second = pool.Allocate(kBlock);
    EXPECT_EQ(pool.GetLivePooledBlocks(), 2);
    pool.Release(first, kBlock);
    pool.Release(second, kBlock);
    // The latest release comes back first, and reuse leaves the block count at 2.
    EXPECT_EQ(pool.Allocate(kBlock), second);
    EXPECT_EQ(pool.Allocate(kBlock), first);
    EXPECT_EQ(pool.GetLivePooledBlocks(), 2);

    // Another length is not pooled: the next standard block is a new one.
    for (const uint32_t length : {kBlock / 2, kBlock + 16, 64u})
    {
        void* odd = pool.Allocate(length);
        pool.Release(odd, length);
    }
    // Both earlier blocks are still held, so this one must be new and the count rises to 3.
    void* third = pool.Allocate(kBlock);
    EXPECT_EQ(pool.GetLivePooledBlocks(), 3);

    for (void* block : {first, second, third})
        pool.Release(block, kBlock);
    // Allocations are 2 + 2 + 3 odd lengths + 1 = 8, and releases 2 + 3 + 3 = 8. Odd lengths are
    // counted as operations even though they are not pooled.
    EXPECT_EQ(pool.GetAllocationCount(), 8);
    EXPECT_EQ(pool.GetReleaseCount(), 8);
    EXPECT_EQ(pool.GetOperationCount(), 16);
    pool.Trim();
    EXPECT_EQ(pool.GetLivePooledBlocks(), 0);
    // After a trim the pool starts from nothing and still works.
    void* fresh = pool.Allocate(kBlock);
    EXPECT_EQ(pool.GetLivePooledBlocks(), 1);
    pool.Release(fresh, kBlock);
}

TEST(GfxStreamBlockPool, DebugFillsMarkNewAndReleasedBlocks)
{
    GfxStreamBlockPool pool;
    pool.SetFillNewBlocks(true);
    void* block = pool.Allocate(kBlock);
    EXPECT_TRUE(AllBytesAre(block, kBlock, 0xA9));
    // Filling of new blocks goes off first, leaving the release fill as the only one at work for
    // the bytes checked below.
    pool.SetFillNewBlocks(false);
    pool.SetFillReleasedBlocks(true);
    pool.Release(block, kBlock);
    void* again = pool.Allocate(kBlock);
    // The released contents are read through a block that is owned again, which relies on the pool
    // handing back the same one.
    ASSERT_EQ(again, block);
    EXPECT_TRUE(AllBytesAre(again, kBlock, 0xDE));
    pool.Release(again, kBlock);
}

TEST(GfxStreamBlockPool, JobThreadsTakeAndReturnBlocksAtOnce)
{
    GfxStreamBlockPool pool;
    constexpr int32_t kThreads = 4;
    constexpr int32_t kRounds = 2000;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&pool, t] {
            for (int32_t round = 0; round < kRounds; ++round)
            {
                // Each holder writes its mark; a block handed to two threads at once shows as a torn mark.
                auto* words = static_cast<int32_t*>(pool.Allocate(kBlock));
                // The marks sit in the first and last word, so a second holder is noticed at
                // either end; the yield gives it time to overwrite them.
                words[0] = t;
                words[kBlock / sizeof(int32_t) - 1] = round;
                std::this_thread::yield();
                EXPECT_EQ(words[0], t);
                EXPECT_EQ(words[kBlock / sizeof(int32_t) - 1], round);
                pool.Release(words, kBlock);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread holds one block at a time, so four are enough; fewer will do when the threads do
    // not overlap.
    EXPECT_LE(pool.GetLivePooledBlocks(), kThreads);
    EXPECT_EQ(pool.GetAllocationCount(), kThreads * kRounds);
    EXPECT_EQ(pool.GetReleaseCount(), kThreads * kRounds);
}

TEST(GfxStreamBlockPool, BlockStreamOverTheProcessPoolCarriesDataAcrossBlocksAndReturnsThem)
{
    GfxStreamBlockPool& pool = GetGfxStreamBlockPool();
    // The pool is shared by the whole process, so only the difference from this count belongs to
    // the stream.
    const int32_t releasedBefore = pool.GetReleaseCount();
    ThreadedBlockAllocatingBuffer stream;
    stream.Create(kBlock, &AllocateGfxStreamBlock, &ReleaseGfxStreamBlock);
    stream.SetReadOnly(false);
    // Three blocks' worth of values, so the data must cross block borders; the stream may use more
    // blocks than that.
    constexpr uint32_t kValues = 3 * kBlock / sizeof(uint32_t);
    std::thread reader([&stream] {
        for (uint32_t i = 0; i < kValues; ++i)
            ASSERT_EQ(stream.ReadValueType<uint32_t>(), i * 3u);
    });
    for (uint32_t i = 0; i < kValues; ++i)
        stream.WriteValueType<uint32_t>(i * 3u);
    // The tail must be submitted before the join, or the reader could wait for values that have
    // not been handed over.
    stream.SubmitWrites();
    reader.join();
    // Taken after the join, when the reader is done with the blocks, and before Reset gives them
    // back.
    const size_t blocks = stream.GetBlockCount();
    EXPECT_GE(blocks, 3u);
    stream.Reset();
    EXPECT_EQ(pool.GetReleaseCount() - releasedBefore, static_cast<int32_t>(blocks));
}
