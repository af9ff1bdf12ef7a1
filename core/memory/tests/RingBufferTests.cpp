#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/RingBufferAllocator.h"
#include "core/memory/ScratchPagePool.h"
#include "core/memory/tests/MemoryTestSupport.h"

namespace
{
using L = MemLabelIdentifier;

TEST(RingBufferAllocator, OneItemCanFillTheBuffer)
{
    RingBufferAllocator ring(99, L::Default);
    EXPECT_EQ(ring.GetCapacity(), 100u);
    void* item = ring.Allocate(92);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ring.Allocate(1), nullptr);
    ring.Free(item);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_NE(ring.Allocate(1), nullptr);
}

TEST(RingBufferAllocator, ItemsAreReclaimedInAllocationOrder)
{
    RingBufferAllocator ring(64, L::Default);
    void* first = ring.Allocate(8);  // 16 bytes
    void* second = ring.Allocate(8); // 16 bytes
    void* third = ring.Allocate(24); // 32 bytes: full
    ASSERT_NE(third, nullptr);
    ring.Free(second);
    EXPECT_EQ(ring.Allocate(8), nullptr); // the older first item still holds the space
    EXPECT_FALSE(ring.IsEmpty());
    ring.Free(first);
    void* wrapped = ring.Allocate(24); // fits at the start, before the third item
    EXPECT_EQ(wrapped, first);
    ring.Free(third);
    ring.Free(wrapped);
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(RingBufferAllocator, WrapsToTheStartWhenTheEndIsTooSmall)
{
    RingBufferAllocator ring(100, L::Default);
    void* a = ring.Allocate(32); // 40 bytes at 0
    void* b = ring.Allocate(32); // 40 bytes at 40
    ring.Free(a);
    void* c = ring.Allocate(24); // 32 bytes: not before the end (80 + 32 > 100), fits at 0
    EXPECT_EQ(c, a);
    ring.Free(b);
    // Reclaim jumps from b to the start: c is now the oldest and the only item.
    void* d = ring.Allocate(40); // 48 bytes after c
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(d), static_cast<uint8_t*>(c) + 32);
    ring.Free(c);
    ring.Free(d);
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(ScratchPagePool, PagesAreRecordedAndFreedTogether)
{
    ScratchPagePool pool("Test", L::Default);
    ScratchPageBuffer buffer;
    buffer.Initialize(pool);
    EXPECT_NE(buffer.currentPage, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.currentPage) % 64, 0u);
    EXPECT_EQ(buffer.pageSize, 32768u);
    buffer.usedBytes = 100;
    ScratchPageBufferAcquirePage(buffer, 4096);
    EXPECT_EQ(buffer.pageSize, 4096u);
    EXPECT_EQ(buffer.usedBytes, 0u);
    EXPECT_EQ(pool.GetPageCount(), 2u);
    pool.Reset();
    EXPECT_EQ(pool.GetPageCount(), 0u);
    buffer.Clear();
    EXPECT_EQ(buffer.pool, nullptr);
}

TEST(ScratchPagePoolDeathTest, RunningOutOfPagesStops)
{
    ScratchPagePool pool("Test", L::Default);
    for (uint32_t page = 0; page < ScratchPagePool::kMaxPages; ++page)
        ASSERT_NE(pool.AcquirePage(16), nullptr);
    EXPECT_DEATH((RouteConsoleToStandardError(), pool.AcquirePage(16)), "Test Page Allocator out of memory\\. Maximum allowed memory: 256\\.0 MB");
}
}
