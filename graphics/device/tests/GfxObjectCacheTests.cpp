/*
 * Exercises a keyed object cache and the device state caches, first on one thread and then under
 * contention. A lookup calls its factory only on a miss and returns a reference to the stored
 * object, so the tests count factory calls or pass a factory returning -1 to expose a false miss.
 * Tables replaced by growth wait for delayed deletion, which is why several tests run
 * ProcessDelayedDeletes themselves.
 */
#include <atomic>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "graphics/device/GfxDeviceStateCaches.h"
#include "graphics/device/GfxDoubleCache.h"
#include "objects/managers/DelayedDelete.h"

namespace
{
// The tail after tag is spelled out as a member, so all eight bytes of a key can be set and none
// is left indeterminate.
struct TestKey
{
    uint32_t id;
    uint8_t tag;
    uint8_t padding[3];
};

// Clearing first gives equal ids equal bytes; pad then changes one padding byte, making a key that
// differs in nothing else.
TestKey Key(uint32_t id, uint8_t pad = 0)
{
    TestKey key;
    std::memset(&key, 0, sizeof(key));
    key.id = id;
    key.padding[1] = pad;
    return key;
}

using IntCache = GfxDoubleCache<TestKey, int>;
}  // namespace

// Heap bytes in use, known to sanitizer builds only.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace
{

TEST(GfxGenericHash, IsXXH32WithTheDeviceSeed)
{
    // XXH32 of no bytes and of "abc" under seed 0x8F37154B (the reference library's values).
    EXPECT_EQ(GfxGenericHashBytes("", 0), 0x2A9A86B7u);
    EXPECT_EQ(GfxGenericHashBytes("abc", 3), 0xBE5F11D1u);
}

TEST(GfxDoubleCache, CreatesOncePerKeyAndCachesFailures)
{
    IntCache cache;
    int created = 0;
    // Id 7 plays the failing creation. The count rises even then, so a retry would show.
    auto make = [&](const TestKey& key) { ++created; return key.id == 7 ? 0 : int(key.id) * 10; };
    EXPECT_EQ(cache.Get(Key(1), make), 10);
    EXPECT_EQ(cache.Get(Key(1), make), 10);
    // Zero stands for a failed creation: cached, never retried.
    EXPECT_EQ(cache.Get(Key(7), make), 0);
    EXPECT_EQ(cache.Get(Key(7), make), 0);
    EXPECT_EQ(created, 2);
    // Keys differing only in padding are different keys.
    EXPECT_EQ(cache.Get(Key(1, 1), make), 10);
    EXPECT_EQ(created, 3);
}

TEST(GfxDoubleCache, The17thKeyGrowsTheTableAndTheOldOneIsRetiredLater)
{
    IntCache cache;
    auto make = [](const TestKey& key) { return int(key.id) + 1; };
    // Sixteen keys fill half of the 32 buckets without growth; the seventeenth doubles the table
    // to 64.
    for (uint32_t id = 0; id < 16; ++id)
        cache.Get(Key(id), make);
    EXPECT_EQ(cache.BucketCount(), 32u);
    // A pointer to the cached int, not its value, tells a moved object from one that stayed put.
    const int* first = &cache.Get(Key(0), make);
    cache.Get(Key(16), make);
    EXPECT_EQ(cache.BucketCount(), 64u);
    // Objects keep their addresses across growth.
    EXPECT_EQ(&cache.Get(Key(0), make), first);
    for (uint32_t id = 0; id <= 16; ++id)
        EXPECT_EQ(cache.Get(Key(id), make), int(id) + 1);
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
    cache.Clear();
    EXPECT_EQ(cache.BucketCount(), 32u);
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(GfxDoubleCache, ThreadsAskingForOneNewKeyGetOneObjectCreatedOnce)
{
    IntCache cache;
    std::atomic<int> created{0};
    std::atomic<bool> go{false};
    // Sized up front, so each thread writes its own slot without a lock.
    std::vector<const int*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Every thread also fills the table past several growths.
            for (uint32_t id = 100; id < 400; ++id)
                cache.Get(Key(id), [&](const TestKey&) { ++created; return 1; });
            // The yield inside the factory gives other threads a chance to miss on key 42 while
            // its object is still being made.
            seen[t] = &cache.Get(Key(42), [&](const TestKey&) { ++created; std::this_thread::yield(); return 42; });
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (const int* value : seen)
        EXPECT_EQ(value, seen[0]);
    EXPECT_EQ(*seen[0], 42);
    // 300 filler keys, 100 to 399, plus key 42: eight threads asking for each add no further
    // calls.
    EXPECT_EQ(created.load(), 301);
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
}

// Lock-free readers of known keys run while another thread inserts new ones:
// they never probe a table being written (ThreadSanitizer watches) and always
// find their objects.
TEST(GfxDoubleCache, ReadersOfKnownKeysFindTheirObjectsWhileAnotherThreadInserts)
{
    IntCache cache;
    constexpr uint32_t kKnown = 8;
    auto make = [](const TestKey& key) { return int(key.id) + 1; };
    for (uint32_t id = 0; id < kKnown; ++id)
        cache.Get(Key(id), make);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // A known key must never reach this factory: -1 cannot equal id + 1, so a false miss
            // is counted.
            while (!done.load())
                for (uint32_t id = 0; id < kKnown; ++id)
                    if (cache.Get(Key(id), [](const TestKey&) { return -1; }) != int(id) + 1)
                        wrong.fetch_add(1);
        });
    for (uint32_t id = 100; id < 1100; ++id)
        cache.Get(Key(id), make);
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache.Size(), size_t(kKnown + 1000));
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
}

// Misses between two frame steps copy the table only when it grows, so what
// waits for the frame step stays near the size of the live table.
TEST(GfxDoubleCache, MissesBetweenFrameStepsHoldLittleMoreThanTheLiveTable)
{
    // The weak declaration leaves this address null when no sanitizer runtime defines the
    // function, so it must be tested before the first call.
    if (__sanitizer_get_current_allocated_bytes == nullptr)
        GTEST_SKIP() << "needs a sanitizer build";
    // Deletions left by earlier tests run first; freed inside the measured span they would lower
    // both figures.
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
    const size_t before = __sanitizer_get_current_allocated_bytes();
    IntCache cache;
    auto make = [](const TestKey& key) { return int(key.id) + 1; };
    for (uint32_t id = 0; id < 2000; ++id)
        cache.Get(Key(id), make);
    // Counts the live table, the objects and the tables still waiting. Doubling from 32 to 4096
    // leaves 32 + 64 + ... + 2048 = 4064 old buckets, fewer than the live table has, so three
    // times the steady size is ample. A copy per miss would go far beyond it.
    const size_t held = __sanitizer_get_current_allocated_bytes() - before;
    ProcessDelayedDeletes();
    ProcessDelayedDeletes();
    const size_t steady = __sanitizer_get_current_allocated_bytes() - before;
    EXPECT_EQ(cache.BucketCount(), 4096u);
    EXPECT_LT(held, 3 * steady) << "steady " << steady;
    for (uint32_t id = 0; id < 2000; ++id)
        EXPECT_EQ(cache.Get(Key(id), [](const TestKey&) { return -1; }), int(id) + 1);
}

TEST(GfxDeviceStateCaches, EqualDescriptionsShareAHandleUntilCleared)
{
    GfxDeviceStateCaches caches;
    std::vector<const DeviceBlendState*> handles;
    // Each write mask value makes a distinct description, so i = 15 stores the 16th entry and i =
    // 16 the 17th, which brings the growth.
    for (int i = 0; i < 100; ++i)
    {
        GfxBlendState blend;
        blend.renderTargetWriteMask[1] = uint8_t(i);
        handles.push_back(caches.GetBlendState(blend));
        if (i == 15)
        {
            EXPECT_EQ(caches.blend.BucketCount(), 32u);
        }
        if (i == 16)
        {
            EXPECT_EQ(caches.blend.BucketCount(), 64u);
        }
    }
    EXPECT_GT(caches.blend.BucketCount(), 64u);
    for (int i = 0; i < 100; ++i)
    {
        GfxBlendState blend;
        blend.renderTargetWriteMask[1] = uint8_t(i);
        EXPECT_EQ(caches.GetBlendState(blend), handles[i]);
        EXPECT_EQ(handles[i]->sourceState, blend);
    }

    // Raster descriptions differing only in padding are one state.
    // Raster descriptions differing only in their padding bytes are one state.
    const GfxRasterState plain{};
    unsigned char bytes[sizeof(GfxRasterState)];
    std::memcpy(bytes, &plain, sizeof(bytes));
    // Bytes 14 and 15 are padding only while this layout holds; a member placed there would make
    // the two descriptions truly different.
    static_assert(sizeof(GfxRasterState) == 16 && offsetof(GfxRasterState, conservative) == 13);
    bytes[14] = bytes[15] = 0xAB;
    GfxRasterState padded;
    std::memcpy(static_cast<void*>(&padded), bytes, sizeof(bytes));
    EXPECT_EQ(caches.GetRasterState(padded), caches.GetRasterState(plain));

    // After a clear a known description gets a fresh object.
    GfxDepthState depth;
    depth.depthFunc = 7;
    caches.GetDepthState(depth);
    caches.depth.Clear();
    // The checks do not compare with the pointer from before the clear, since a new object may
    // land at an old address.
    const DeviceDepthState* after = caches.GetDepthState(depth);
    EXPECT_EQ(after->sourceState, depth);
    EXPECT_EQ(caches.GetDepthState(depth), after);
}

TEST(GfxDeviceStateCaches, ThreadsAskingForOneNewDescriptionGetOneState)
{
    GfxDeviceStateCaches caches;
    std::atomic<bool> go{false};
    std::vector<const DeviceStencilState*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Every thread asks for the same 64 read masks, so the wanted description is requested
            // while the table is also being filled and grown.
            for (int i = 0; i < 64; ++i)
            {
                GfxStencilState filler;
                filler.readMask = uint8_t(i);
                caches.GetStencilState(filler);
            }
            GfxStencilState wanted;
            wanted.stencilEnable = true;
            seen[t] = caches.GetStencilState(wanted);
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    for (const DeviceStencilState* state : seen)
        EXPECT_EQ(state, seen[0]);
    EXPECT_TRUE(seen[0]->sourceState.stencilEnable);
}
}  // namespace
