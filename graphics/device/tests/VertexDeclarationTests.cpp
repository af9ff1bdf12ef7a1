/*
 * Checks that vertex declarations report the streams they read, carry rising serials, and are
 * created once per distinct layout. The helpers build layouts that differ in one byte and count
 * creations, destructions and requests, so cache hits and misses show up as numbers. A miss in the
 * small cache goes to the counting device, which forwards it to its own counting cache.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// Channels not listed stay zeroed and count as unused: the empty layout below expects mask 0,
// although its zeroed channels also name stream 0.
VertexChannelsInfo Layout(std::initializer_list<std::pair<int32_t, uint8_t>> channelStreams)
{
    VertexChannelsInfo layout{};
    for (auto [channel, stream] : channelStreams)
        layout.channels[channel] = {stream, 0, 1, 3};
    return layout;
}

// Different numbers give different layouts, since the number becomes the stream of channel 1.
VertexChannelsInfo NumberedLayout(uint8_t number) { return Layout({{0, 0}, {1, number}}); }

class CountingCache : public VertexDeclarationCache
{
public:
    // Atomic because one test asks the cache for declarations from several threads at once.
    std::atomic<int32_t> created{0};
    std::atomic<int32_t> destroyed{0};

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        ++created;
        return new VertexDeclaration(layout);
    }
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override
    {
        ++destroyed;
        delete declaration;
    }
};

class CountingDevice : public StubGfxDevice
{
public:
    int32_t requests = 0;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        ++requests;
        return cache.GetVertexDeclaration(layout);
    }
    // Clears while the cache is still a CountingCache: a virtual call made from a base class
    // destructor would no longer reach its DestroyVertexDeclaration.
    ~CountingDevice() override { cache.Clear(); }
    // Public so that a test can fetch the expected pointer directly, without raising requests.
    CountingCache cache;
};

class ThreadingModeScope
{
public:
    explicit ThreadingModeScope(int32_t mode) : m_Previous(GetGfxThreadingMode()) { SetGfxThreadingMode(mode); }
    ~ThreadingModeScope() { SetGfxThreadingMode(m_Previous); }

private:
    int32_t m_Previous;
};
}  // namespace

TEST(VertexDeclaration, StreamMaskHasABitPerStreamThatAUsedChannelReads)
{
    struct Case
    {
        VertexChannelsInfo layout;
        uint32_t mask;
    } cases[] = {
        {Layout({}), 0},
        {Layout({{0, 0}, {3, 0}}), 1},
        {Layout({{0, 0}, {2, 2}}), 5},
        // The low five bits of the stream byte select the bit.
        {Layout({{0, 33}}), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VertexDeclaration(c.layout).GetStreamMask(), c.mask) << c.mask;
}

TEST(VertexDeclaration, SerialsAreNeverReused)
{
    // Destroying one and making the next often reuses the address; the serial differs.
    uint64_t previous = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        auto declaration = std::make_unique<VertexDeclaration>(Layout({}));
        EXPECT_GT(declaration->GetSerial(), previous);
        previous = declaration->GetSerial();
    }
}

TEST(VertexDeclarationCache, EqualLayoutsShareOneDeclarationAndClearDestroysEachOnce)
{
    for (int32_t mode : {kGfxThreadingModeDirect, kGfxThreadingModeClientThreaded})
    {
        // Declared before the cache, so the cache is destroyed while this mode still holds.
        ThreadingModeScope scope(mode);
        CountingCache cache;
        VertexDeclaration* a = cache.GetVertexDeclaration(NumberedLayout(1));
        VertexDeclaration* b = cache.GetVertexDeclaration(NumberedLayout(2));
        EXPECT_EQ(cache.GetVertexDeclaration(NumberedLayout(1)), a) << mode;
        EXPECT_NE(a, b);
        EXPECT_EQ(cache.created, 2) << mode;

        cache.Clear();
        EXPECT_EQ(cache.destroyed, 2) << mode;
        cache.GetVertexDeclaration(NumberedLayout(1));
        EXPECT_EQ(cache.created, 3) << mode;
        cache.Clear();
    }
}

TEST(VertexDeclarationCache, ThreadsAskingForOneNewLayoutGetOneObjectCreatedOnce)
{
    ThreadingModeScope scope(kGfxThreadingModeClientThreaded);
    CountingCache cache;
    ASSERT_TRUE(cache.IsThreaded());
    constexpr int32_t kThreads = 4;
    std::atomic<int32_t> ready{0};
    VertexDeclaration* results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Each thread spins until all four have arrived, so that they ask for the same new
            // layouts at nearly the same time.
            while (ready < kThreads)
            {
            }
            for (uint8_t layout = 0; layout < 50; ++layout)
                results[t] = cache.GetVertexDeclaration(NumberedLayout(layout));
        });
    for (std::thread& thread : threads)
        thread.join();
    // A second object made in a race for any of the 50 layouts would raise this count. The
    // pointers compared below belong to the last layout, 49, because each round overwrites the
    // thread's slot.
    EXPECT_EQ(cache.created, 50);
    for (VertexDeclaration* result : results)
        EXPECT_EQ(result, results[0]);
    cache.Clear();
}

TEST(SmallDeclarationCache, KeepsTheFourMostRecentLayouts)
{
    struct Case
    {
        const char* sequence;
        int32_t requests;
    } cases[] = {
        {"ABA", 2},
        {"ABCDA", 4},
        // E evicts A, the least recently used.
        {"ABCDEA", 6},
        // A was used again, so E evicts B and A stays.
        {"ABCDAEA", 5},
    };
    for (const Case& c : cases)
    {
        CountingDevice device;
        SmallDeclarationCache small;
        for (const char* letter = c.sequence; *letter != 0; ++letter)
        {
            const VertexChannelsInfo layout = NumberedLayout(static_cast<uint8_t>(*letter));
            // The expected pointer comes from the device's cache directly, so requests counts just
            // the misses of the small cache. In ABCDAEA the first four letters miss, A hits, E
            // misses and A hits again: 5.
            EXPECT_EQ(small.Get(device, layout), device.cache.GetVertexDeclaration(layout)) << c.sequence;
        }
        EXPECT_EQ(device.requests, c.requests) << c.sequence;
    }
}
