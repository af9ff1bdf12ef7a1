// Frame statistics count what a frame submitted, keep the last frame that drew
// and measure frame and device time, and their frame end reaches the profiler;
// the buffered frame timing publishes the newest presents first.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/profiler/ProfilerMarker.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "core/profiler/ProfilerRecorder.h"
#include "graphics/device/FrameStats.h"
#include "graphics/device/FrameTimingManagerBuffered.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/StubGfxDevice.h"

namespace
{
// Fake clock in seconds, handed to FrameStats as its time source through Now. A test that checks
// times sets it before building its FrameStats and moves it by hand, so the expected differences
// are exact and do not depend on how fast the test runs.
double s_Now = 0.0;
double Now() { return s_Now; }

// The first Finish has no earlier one to measure from, so it must report zero and not the raw
// clock value of 10.
TEST(FrameStats, FirstFinishHasNoFrameTimeAndLaterOnesMeasureFromThePrevious)
{
    s_Now = 10.0;
    FrameStats stats(&Now);
    stats.Finish();
    EXPECT_EQ(stats.GetFrameTime(), 0.0);
    s_Now = 10.25;
    // One draw call is needed for the next Finish to replace the snapshot; without it the new
    // frame time would never show up there.
    stats.Add(FrameStats::kDrawCalls, 1);
    // The snapshot takes the frame time before the counts are cleared.
    stats.Finish();
    // 10.25 less the 10.0 of the first Finish is 0.25.
    EXPECT_FLOAT_EQ(stats.GetSnapshot().frameTime, 0.25f);
    // Finish clears the running frame time along with the counts, so after it the measured value
    // can be read only from the snapshot.
    EXPECT_EQ(stats.GetFrameTime(), 0.0);
}

// A Finish replaces the snapshot only when the frame had draw calls. The first half fills such a
// frame and checks each field, the second half finishes a frame that has batches alone.
TEST(FrameStats, SnapshotKeepsTheLastFrameThatDrew)
{
    s_Now = 1.0;
    FrameStats stats(&Now);
    // The amounts all differ, so a snapshot field filled from the wrong counter fails. 5000000000
    // and 1 << 33 do not fit in 32 bits and would come out changed if a counter or a field were
    // narrower than 64 bits.
    const struct
    {
        FrameStats::Counter counter;
        uint64_t amount;
    } counts[] = {{FrameStats::kBatches, 3},         {FrameStats::kDrawCalls, 4},       {FrameStats::kTriangles, 5000000000ull},
                  {FrameStats::kVertices, 900},      {FrameStats::kShadowCasters, 2},   {FrameStats::kRenderTextureChanges, 6},
                  {FrameStats::kVertexUploads, 7},   {FrameStats::kVertexUploadBytes, 1ull << 33}, {FrameStats::kIndexUploads, 8},
                  {FrameStats::kIndexUploadBytes, 640}};
    for (const auto& count : counts)
        stats.Add(count.counter, count.amount);
    stats.Begin();
    s_Now = 1.5;
    stats.End();
    stats.Finish();
    const FrameStats::Snapshot& snapshot = stats.GetSnapshot();
    EXPECT_EQ(snapshot.batches, 3u);
    EXPECT_EQ(snapshot.drawCalls, 4u);
    EXPECT_EQ(snapshot.triangles, 5000000000ull);
    // Both triangle fields are filled from the one kTriangles counter.
    EXPECT_EQ(snapshot.trianglesCopy, 5000000000ull);
    EXPECT_EQ(snapshot.vertices, 900u);
    EXPECT_EQ(snapshot.shadowCasters, 2u);
    EXPECT_EQ(snapshot.renderTextureChanges, 6u);
    EXPECT_EQ(snapshot.vertexUploads, 7u);
    EXPECT_EQ(snapshot.vertexUploadBytes, 1ull << 33);
    EXPECT_EQ(snapshot.indexUploads, 8u);
    EXPECT_EQ(snapshot.indexUploadBytes, 640u);
    // Begin at 1.0 and End at 1.5 leave half a second of device time.
    EXPECT_FLOAT_EQ(snapshot.deviceTime, 0.5f);
    // Finish moves the counts out, so the next frame starts from zero. The same table drives the
    // additions and this check, so a counter added to it is covered by both.
    for (const auto& count : counts)
        EXPECT_EQ(stats.Get(count.counter), 0u);

    // Batches without draw calls: the snapshot stays.
    stats.Add(FrameStats::kBatches, 9);
    s_Now = 2.0;
    stats.Finish();
    EXPECT_EQ(stats.GetSnapshot().batches, 3u);
    // The snapshot still has the zero frame time of the very first Finish. Had this frame replaced
    // it, the value would be 2.0 - 1.5 = 0.5.
    EXPECT_FLOAT_EQ(stats.GetSnapshot().frameTime, 0.0f);
}

// Begin takes the current time off the running sum and End adds it back, so between the two calls
// the sum is not a usable duration. Both return the sum as it then stands.
TEST(FrameStats, BeginEndPairsAddTheirTimeToTheDeviceTime)
{
    s_Now = 100.0;
    FrameStats stats(&Now);
    // 0 - 100.0 = -100.0; the End at 100.5 then brings the sum to 0.5.
    EXPECT_DOUBLE_EQ(stats.Begin(), -100.0);
    EXPECT_TRUE(stats.IsTimingActive());
    s_Now = 100.5;
    EXPECT_DOUBLE_EQ(stats.End(), 0.5);
    EXPECT_FALSE(stats.IsTimingActive());
    // The second pair continues from the first: 0.5 - 100.5 = -100.0, and 101.0 added gives 1.0. A
    // Begin that started over would end at 0.5.
    stats.Begin();
    s_Now = 101.0;
    EXPECT_DOUBLE_EQ(stats.End(), 1.0);
    stats.Add(FrameStats::kSetPassCalls, 4);
    // Reset has to clear the device time as well as the counters, or time from before it would
    // leak into the next measurement.
    stats.Reset();
    EXPECT_EQ(stats.GetDeviceTime(), 0.0);
    EXPECT_EQ(stats.Get(FrameStats::kSetPassCalls), 0u);
}

// Native-job draws add from several job threads at once: no addition may be lost.
TEST(FrameStats, AdditionsFromSeveralThreadsAtOnceAreAllCounted)
{
    constexpr int32_t kThreads = 6;
    constexpr int32_t kAdditions = 100000;
    FrameStats stats(&Now);
    // The threads share one FrameStats without a lock, so each addition has to be atomic by
    // itself.
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&stats] {
            for (int32_t i = 0; i < kAdditions; ++i)
            {
                stats.Add(FrameStats::kSetPassCalls, 1);
                // A second counter with another step shows that additions to one counter do not
                // disturb its neighbour.
                stats.Add(FrameStats::kTriangles, 3);
            }
        });
    // Join first: the totals are final only after the last thread has ended.
    for (std::thread& thread : threads)
        thread.join();
    // Six threads with 100000 additions each make 600000 here, and 1800000 for the triangles that
    // go up by 3.
    EXPECT_EQ(stats.Get(FrameStats::kSetPassCalls), uint64_t(kThreads) * kAdditions);
    EXPECT_EQ(stats.Get(FrameStats::kTriangles), uint64_t(kThreads) * kAdditions * 3);
}

// The main thread counts its immediate draws while the render thread finishes
// the frame before: each addition counts in exactly one frame.
TEST(FrameStats, AdditionsMadeWhileFramesFinishCountInOneFrameEach)
{
    constexpr uint64_t kAdditions = 300000;
    FrameStats stats(&Now);
    std::atomic<bool> done{false};
    std::thread drawer([&stats, &done] {
        for (uint64_t i = 0; i < kAdditions; ++i)
            stats.Add(FrameStats::kBatches, 1);
        // Set after the last addition, so once the loop below sees it no more batches can arrive.
        // Batches added since the last Finish are then still in the live counter.
        done.store(true);
    });
    uint64_t counted = 0;
    while (!done.load())
    {
        // A frame that drew keeps its counts in the snapshot.
        stats.Add(FrameStats::kDrawCalls, 1);
        // This thread alone calls Finish, so the snapshot read next cannot change under it. The
        // draw call added in each round makes each Finish replace the snapshot; a kept one would
        // be summed twice.
        stats.Finish();
        counted += stats.GetSnapshot().batches;
    }
    drawer.join();
    // Picks up what came in after the last Finish. If Finish read and cleared a counter in two
    // separate steps, an addition between them would be lost and the sum would fall short.
    counted += stats.Get(FrameStats::kBatches);
    EXPECT_EQ(counted, kAdditions);
}
// A recording thread ends uploads while the thread that renders finishes
// frames: each upload counts in exactly one frame.
TEST(FrameStats, UploadsEndedWhileFramesFinishCountInOneFrameEach)
{
    // CountRecordingThreadUpload takes no FrameStats, so this test needs the shared instance.
    // Remember whether it existed beforehand: only an instance made here may be destroyed at the
    // end.
    const bool ownsStats = GetFrameStats() == nullptr;
    CreateFrameStats();
    FrameStats& stats = *GetFrameStats();
    // The shared instance may hold counts from earlier work, which would spoil the exact totals
    // below.
    stats.Reset();
    constexpr uint64_t kUploads = 300000;
    std::atomic<bool> done{false};
    std::thread recorder([&done] {
        // Each upload has 2 bytes, so the byte total must be exactly twice the count.
        for (uint64_t i = 0; i < kUploads; ++i)
            CountRecordingThreadUpload(kGfxBufferTargetVertex, 2);
        done.store(true);
    });
    uint64_t counted = 0;
    uint64_t bytes = 0;
    while (!done.load())
    {
        // A frame that drew keeps its counts in the snapshot.
        stats.Add(FrameStats::kDrawCalls, 1);
        stats.Finish();
        // Count and bytes are summed apart, because an upload must land in one frame with both of
        // its numbers, and losing either shows in its own total.
        counted += stats.GetSnapshot().vertexUploads;
        bytes += stats.GetSnapshot().vertexUploadBytes;
    }
    recorder.join();
    // Uploads ended after the last Finish are not in a snapshot yet; Get returns them once the
    // recorder has been joined.
    counted += stats.Get(FrameStats::kVertexUploads);
    bytes += stats.Get(FrameStats::kVertexUploadBytes);
    EXPECT_EQ(counted, kUploads);
    EXPECT_EQ(bytes, 2 * kUploads);
    stats.Reset();
    if (ownsStats)
    {
        DestroyFrameStats();
    }
}

// A job thread adds vertex uploads one by one while this thread keeps handing
// one upload over by `handOver`; no addition of either side may be lost.
template<class HandOver>
void ExpectEveryUploadCountedWhileAJobThreadAdds(HandOver handOver)
{
    // The shared instance is used here because the handOver functions count into it without being
    // given a FrameStats.
    const bool ownsStats = GetFrameStats() == nullptr;
    CreateFrameStats();
    FrameStats& stats = *GetFrameStats();
    stats.Reset();
    constexpr uint64_t kAdditions = 200000;
    std::atomic<bool> done{false};
    std::thread job([&stats, &done] {
        for (uint64_t i = 0; i < kAdditions; ++i)
            stats.Add(FrameStats::kVertexUploads, 1);
        done.store(true);
    });
    // Counts the rounds really made. The job may finish before the first round, so the expected
    // total is built from this number and not from a fixed one.
    uint64_t handedOver = 0;
    while (!done.load())
    {
        handOver(stats);
        ++handedOver;
    }
    job.join();
    // Read after the join. With 200000 additions by the job and, say, 50 rounds, the counter must
    // be at 200050.
    EXPECT_EQ(stats.Get(FrameStats::kVertexUploads), kAdditions + handedOver);
    stats.Reset();
    if (ownsStats)
    {
        DestroyFrameStats();
    }
}

// Taking the recording threads' uploads adds to the words job threads add to
// at the same time: neither side may lose the other's additions.
TEST(FrameStats, UploadsTakenWhileJobThreadsAddToTheSameCounterAreAllCounted)
{
    ExpectEveryUploadCountedWhileAJobThreadAdds([](FrameStats& stats) {
        CountRecordingThreadUpload(kGfxBufferTargetVertex, 0);
        // Called for its side effect, and the result is dropped: reading the counter takes over
        // the pending upload, which is the addition that runs against the job's.
        stats.Get(FrameStats::kVertexUploads);
    });
}

// A write window that closes hands its sums to the same words.
TEST(FrameStats, UploadsAWriteWindowHandsOverWhileJobThreadsAddAreAllCounted)
{
    ExpectEveryUploadCountedWhileAJobThreadAdds([](FrameStats&) {
        // A new window for each round, so it hands over just the one upload set here. The sums are
        // written directly, as if one write had gone through the window.
        GfxBufferWriteWindow window;
        StartWindowUploads(window, kGfxBufferTargetVertex);
        window.uploads.count = 1;
        window.uploads.bytes = 16;
        FinishWindowUploads(window);
    });
}

TEST(FrameStats, VideoMemoryIsRoundedMegabytesTimes1024)
{
    // The caps are shared by the whole process, so the old value is kept and put back at the end
    // for the tests that follow.
    GraphicsCaps& caps = GetGraphicsCaps();
    const float saved = caps.videoMemoryMB;
    FrameStats stats(&Now);
    const struct
    {
        float megabytes;
        // Megabytes are rounded to a whole number, then multiplied by 1024: 1023.5 becomes 1024
        // and gives 1048576, 1023.4 becomes 1023 and gives 1047552. 2.5 gives 3 * 1024 = 3072, so
        // halves go up and not to the even neighbour, and 0.4 gives 0.
        uint64_t reported;
    } cases[] = {{1023.5f, 1048576}, {1023.4f, 1047552}, {16.0f, 16384}, {0.4f, 0}, {2.5f, 3072}};
    for (const auto& test : cases)
    {
        caps.videoMemoryMB = test.megabytes;
        // The same FrameStats follows each new caps value, so the counter is read from the caps at
        // each Get and not stored when the object is made.
        EXPECT_EQ(stats.Get(FrameStats::kVideoMemoryBytes), test.reported) << test.megabytes;
    }
    // Sampled counters ignore additions and survive a reset.
    stats.Add(FrameStats::kVideoMemoryBytes, 5);
    stats.Reset();
    // Still the 2.5 MB of the last case. A stored counter would show 3077 after the addition, or 0
    // after the reset.
    EXPECT_EQ(stats.Get(FrameStats::kVideoMemoryBytes), 3072u);
    caps.videoMemoryMB = saved;
}

TEST(FrameStats, CountersArePublishedToTheProfilerByName)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    ASSERT_NE(registry, nullptr);
    FrameStats stats(&Now);
    // Added before the lookup, so the last check can tell a live counter from a marker that merely
    // exists.
    stats.Add(FrameStats::kDrawCalls, 12);
    const struct
    {
        const char* name;
        uint16_t flags;
    } published[] = {{"Batches Count", 0}, {"Draw Calls Count", 8}, {"Used Buffers Bytes", 4096}, {"Video Memory Bytes", 4096}};
    for (const auto& counter : published)
    {
        SCOPED_TRACE(counter.name);
        ProfilerMarker* marker = FindMarker(*registry, 0, counter.name);
        ASSERT_NE(marker, nullptr);
        EXPECT_NE(marker->flags & kProfilerMarkerCounter, 0);
        // With the counter bit masked out, the remaining flags must match exactly; an extra flag
        // fails as well as a missing one.
        EXPECT_EQ(marker->flags & ~kProfilerMarkerCounter, counter.flags);
        ASSERT_NE(marker->counter, nullptr);
    }
    // Reading through the marker's counter must give the 12 added to the FrameStats above, which
    // ties the published name to the right counter.
    EXPECT_EQ(GetCounterValue(*FindMarker(*registry, 0, "Draw Calls Count")->counter), 12u);
}

void SampleMarker(ProfilerMarker* marker, uint64_t value)
{
    // The item points at the parameter, so the value can be read only until this function returns.
    const ProfilerMetadataItem item{4, 0, 0, 8, &value};
    marker->Emit(kProfilerMarkerEventSingleSample, 1, &item);
}

NativeProfilerRecorder* StartFrameSum(ProfilerMarker* marker)
{
    // The marker is passed as an integer handle. The recorder starts at once and closes one summed
    // sample per frame; the caller has to release it.
    return CreateRecorderForMarker(reinterpret_cast<intptr_t>(marker), 4, kRecorderSumAllSamplesInFrame | kRecorderOptionStartImmediately,
                                   nullptr);
}

// The device's frame end is the GPU side of the profiler frame: were it to end
// the CPU frame as well, the player loop's own frame end would make two a frame.
TEST(FrameStats, FinishingTheDeviceFrameSamplesGpuTimedSumsAndLeavesTheProfilerFrameOpen)
{
    ProfilerMarkerRegistry* registry = GetProfilerMarkerRegistry();
    ASSERT_NE(registry, nullptr);
    // The two markers differ in the GPU flag, which decides which of the two frame ends closes
    // their sum.
    ProfilerMarker* gpuTimed = GetOrCreateMarker(*registry, kProfilerCategoryRender, "Test.GpuTimedFrameSum", kProfilerMarkerGpu);
    ProfilerMarker* cpuTimed = GetOrCreateMarker(*registry, kProfilerCategoryRender, "Test.CpuTimedFrameSum", 0);
    int32_t frameCallbacks = 0;
    const ProfilerFrameCallback countFrame = [](void* count) { ++*static_cast<int32_t*>(count); };
    // Registered with the address of a local, so it must be unregistered with the same function
    // and pointer before the test returns.
    RegisterFrameCallback(*registry, countFrame, &frameCallbacks);
    for (int32_t mode : {0, 1, 2})
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        StubGfxDevice device;
        std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(device, mode);
        NativeProfilerRecorder* gpuSum = StartFrameSum(gpuTimed);
        NativeProfilerRecorder* cpuSum = StartFrameSum(cpuTimed);
        // The profiler frame boundary of the previous mode raised it to 1.
        frameCallbacks = 0;

        SampleMarker(gpuTimed, 5);
        SampleMarker(cpuTimed, 7);
        DeviceForMode(device, client).FinishFrameStats();
        // With a client the frame end may still be queued; finish the commands so that the device
        // has run it before the recorders are read.
        if (client)
            client->FinishCommands();
        // The device's frame end closed one frame for the GPU sum, holding the single sample of 5.
        ASSERT_EQ(gpuSum->writeIndex.load(), 1u);
        EXPECT_EQ(gpuSum->samples[0].value, 5u);
        EXPECT_EQ(gpuSum->samples[0].count, 1u);
        EXPECT_EQ(cpuSum->writeIndex.load(), 0u) << "the CPU frame is still open";
        EXPECT_EQ(frameCallbacks, 0);

        // The profiler's own frame end closes the CPU sum with its 7 and runs the callback once.
        // The GPU sum stays at one closed frame, or each frame would count twice there.
        ProfilerFrameBoundary();
        ASSERT_EQ(cpuSum->writeIndex.load(), 1u);
        EXPECT_EQ(cpuSum->samples[0].value, 7u);
        EXPECT_EQ(gpuSum->writeIndex.load(), 1u) << "GPU-timed sums wait for the device's frame end";
        EXPECT_EQ(frameCallbacks, 1);
        ReleaseRecorder(gpuSum);
        ReleaseRecorder(cpuSum);
        client.reset();
    }
    UnregisterFrameCallback(*registry, countFrame, &frameCallbacks);
    ProfilerFrameBoundary();
}

// Numbers each record by its present and keeps the scales it was given.
class NumberedFrameTiming : public FrameTimingManagerBuffered
{
public:
    void FillFrameTiming(FrameTiming& record) override
    {
        // The present number goes into the first field, which PublishedFrames reads back as
        // frameStartTicks. It is raised before use, so the first record is 1. The values are
        // positional and must follow the field order of FrameTiming.
        record = FrameTiming{++m_Presents, 0.0, 0, 0.0, m_SecondScale, m_FirstScale, m_ScaleValue};
    }

private:
    uint64_t m_Presents = 0;
};

// Lists the published records in the manager's own order, so a test can compare count and order in
// one step; it is empty when nothing was published.
std::vector<uint64_t> PublishedFrames(const FrameTimingManager& manager)
{
    std::vector<uint64_t> frames;
    for (uint32_t i = 0; i < manager.GetLatestCount(); ++i)
        frames.push_back(manager.GetLatestTimings()[i].frameStartTicks);
    return frames;
}

TEST(FrameTimingManagerBuffered, PublishesTheNewestPresentsNewestFirst)
{
    const struct
    {
        int presents;
        uint32_t wanted;
        // The list is cut by the smaller of the two numbers: 1 present with 10 wanted gives one
        // record, 5 presents with 2 wanted give 5 and 4. No presents or none wanted give an empty
        // list.
        std::vector<uint64_t> published;
    } cases[] = {{0, 3, {}}, {1, 10, {1}}, {2, 3, {2, 1}}, {5, 2, {5, 4}}, {5, 3, {5, 4, 3}}, {7, 0, {}}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.presents << " presents, " << test.wanted << " wanted");
        // A new manager for each case, so the numbering starts again at 1.
        NumberedFrameTiming manager;
        for (int i = 0; i < test.presents; ++i)
            manager.OnFramePresented();
        manager.PublishLatestTimings(test.wanted);
        EXPECT_EQ(PublishedFrames(manager), test.published);
    }
    NumberedFrameTiming manager;
    for (int i = 0; i < 4; ++i)
        manager.OnFramePresented();
    manager.CaptureTimings();
    // Four presents were recorded, but CaptureTimings publishes the newest three, so record 1 is
    // left out.
    EXPECT_EQ(PublishedFrames(manager), (std::vector<uint64_t>{4, 3, 2}));
}

TEST(FrameTimingManagerBuffered, ScalesGoWithTheNextRecord)
{
    NumberedFrameTiming manager;
    manager.OnFramePresented();
    // Set between two presents: the record already taken must keep its old scales, and the next
    // one gets the new ones.
    manager.SetResolutionScales(7, 0.5f, 0.75f);
    manager.OnFramePresented();
    manager.CaptureTimings();
    const FrameTiming* timings = manager.GetLatestTimings();
    // Newest first, so index 0 is the present after the change and index 1 the one before it.
    EXPECT_EQ(timings[0].scaleValue, 7u);
    EXPECT_EQ(timings[0].widthScale, 0.5f);
    EXPECT_EQ(timings[0].heightScale, 0.75f);
    EXPECT_EQ(timings[1].scaleValue, 0u);
}
}  // namespace
