#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GpuSampleRing.h"

namespace
{
struct RecordingSampler : GpuSampler
{
    void SampleIntoSlot(uint32_t slot, uint32_t endFlag) override { samples.push_back({slot, endFlag}); }
    std::vector<std::pair<uint32_t, uint32_t>> samples;
};
}  // namespace

TEST(GpuSampleRing, OnlyTimedMarkersOfAnActiveRingWithRoomAreSampled)
{
    static ProfilerMarker timed(0, "GpuSampleRingTimed", kProfilerMarkerGpuTimingFlag);
    static ProfilerMarker untimed(0, "GpuSampleRingUntimed", 0);
    auto ring = std::make_unique<GpuSampleRing>();
    RecordingSampler sampler;

    RecordGpuSampleBegin(*ring, &sampler, timed);
    EXPECT_TRUE(sampler.samples.empty()) << "inactive ring";
    ring->active = true;
    RecordGpuSampleBegin(*ring, &sampler, untimed);
    RecordGpuSampleBegin(*ring, nullptr, timed);
    EXPECT_EQ(ring->writeIndex.load(), 0u) << "markers without GPU timing or sampler take no slot";

    RecordGpuSampleBegin(*ring, &sampler, timed);
    RecordGpuSampleEnd(*ring, &sampler, timed);
    EXPECT_EQ(sampler.samples, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(ring->entries[1].marker, &timed);
    EXPECT_EQ(ring->entries[1].endFlag, 1u);

    // 8,192 unread samples fill the ring; the slots wrap once the reader moved on.
    ring->writeIndex = kGpuSampleRingSize + 3;
    ring->readIndex = 3;
    RecordGpuSampleBegin(*ring, &sampler, timed);
    EXPECT_EQ(sampler.samples.size(), 2u);
    ring->readIndex = 5;
    RecordGpuSampleEnd(*ring, &sampler, timed);
    EXPECT_EQ(sampler.samples.back(), (std::pair<uint32_t, uint32_t>{3, 1}));
}

// The reader takes every index below the write index as a written sample: a
// dropped sample must not claim one, or the reader gets a slot nobody wrote
// (or, past a full ring, an unread older sample a second time).
TEST(GpuSampleRing, DroppedSamplesClaimNoIndex)
{
    static ProfilerMarker timed(0, "GpuSampleRingDropped", kProfilerMarkerGpuTimingFlag);
    auto ring = std::make_unique<GpuSampleRing>();
    RecordingSampler sampler;

    RecordGpuSampleBegin(*ring, &sampler, timed);
    EXPECT_EQ(ring->writeIndex.load(), 0u) << "inactive ring";

    ring->active = true;
    ring->writeIndex = kGpuSampleRingSize + 3;
    ring->readIndex = 3;
    RecordGpuSampleBegin(*ring, &sampler, timed);
    RecordGpuSampleEnd(*ring, &sampler, timed);
    EXPECT_EQ(ring->writeIndex.load(), kGpuSampleRingSize + 3) << "full ring";
    EXPECT_TRUE(sampler.samples.empty());

    // Once the reader took one sample, the next one goes into its slot.
    ring->readIndex = 4;
    RecordGpuSampleEnd(*ring, &sampler, timed);
    EXPECT_EQ(sampler.samples, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}}));
    EXPECT_EQ(ring->writeIndex.load(), kGpuSampleRingSize + 4);
}

// A writer checks for room against the reader's index. The reader may move past
// the write index the writer loaded (other writers moved it on): that ring has
// room, and the sample must be kept, not dropped as if the ring were full.
TEST(GpuSampleRing, SamplesAreKeptWhileTheReaderMovesPastAWritersIndex)
{
    static ProfilerMarker timed(0, "GpuSampleRingRacing", kProfilerMarkerGpuTimingFlag);
    struct CountingSampler : GpuSampler
    {
        void SampleIntoSlot(uint32_t, uint32_t) override { count.fetch_add(1, std::memory_order_relaxed); }
        std::atomic<uint32_t> count{0};
    };
    auto ring = std::make_unique<GpuSampleRing>();
    ring->active = true;
    CountingSampler sampler;
    // Each round writes fewer samples than the ring holds, starting from an
    // empty ring, so none may be dropped however far behind the reader is.
    constexpr uint32_t kWriters = 4, kPerWriter = kGpuSampleRingSize / kWriters - 1, kRounds = 40;
    for (uint32_t round = 0; round < kRounds; ++round)
    {
        std::atomic<uint32_t> writing{kWriters};
        std::thread reader([&] {
            while (writing.load() != 0)
                ring->readIndex = ring->writeIndex.load();
        });
        std::vector<std::thread> writers;
        for (uint32_t w = 0; w < kWriters; ++w)
            writers.emplace_back([&] {
                for (uint32_t i = 0; i < kPerWriter; ++i)
                    RecordGpuSampleBegin(*ring, &sampler, timed);
                writing.fetch_sub(1);
            });
        for (std::thread& writer : writers)
            writer.join();
        reader.join();
        ring->readIndex = ring->writeIndex.load();
        ASSERT_EQ(sampler.count.load(), (round + 1) * kWriters * kPerWriter) << "round " << round;
    }
}
