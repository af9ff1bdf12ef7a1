#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

// Near 4 GiB an item's length or end no longer fits 32 bits: wrapped, an item that
// does not fit would be placed past the buffer's end or over older items. The buffer
// is only reserved: the allocator writes nothing but the item headers.
TEST(RingBufferAllocator, ItemsWhoseLengthOrEndPassesFourGibibytesDoNotFit)
{
    struct Case
    {
        const char* name;
        std::vector<size_t> held; // allocated first, in order
        size_t freeOldestAfter;   // the first is freed once this many are held (0: never)
        size_t size;
        bool fits;
    };
    constexpr uint32_t kCapacity = 0xFFFFFFFC;
    const Case cases[] = {
        {"the whole buffer", {}, 0, kCapacity - 8, true},
        {"length wrapping to a few bytes", {}, 0, kCapacity, false},
        {"end past the buffer end wrapping", {0x7FFFFFF8}, 0, 0x7FFFFFF8, false},
        // The first item freed, the second ends the buffer and the third wrapped to its
        // start: only the space between the third and the second is free.
        {"end past the tail wrapping", {0xBFFFFFF8, 0x3FFFFFF4, 8}, 2, 0xFFFFFFE8, false},
    };
    // One buffer for every case (each reserves 4 GiB): emptied, it starts over at offset 0.
    RingBufferAllocator ring(kCapacity, L::Default);
    ASSERT_EQ(ring.GetCapacity(), kCapacity);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<void*> items;
        for (const size_t size : c.held)
        {
            items.push_back(ring.Allocate(size));
            ASSERT_NE(items.back(), nullptr);
            if (items.size() == c.freeOldestAfter)
                ring.Free(items.front());
        }
        items.push_back(ring.Allocate(c.size));
        EXPECT_EQ(items.back() != nullptr, c.fits);
        for (void* item : items)
            ring.Free(item);
        ASSERT_TRUE(ring.IsEmpty());
    }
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
