#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalCounters.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
constexpr uint64_t kUnresolved = ~uint64_t(0);

class MetalTimerQueryTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        if (!GetGraphicsCaps().hasCounterSamplingAtDraw)
            GTEST_SKIP() << "the GPU takes no timestamps";
        MTLRenderPassDescriptor descriptor;
        descriptor.colorAttachments[0].texture = TextureOf(Color(4, 4));
        descriptor.colorAttachments[0].loadAction = MTLLoadActionClear;
        pass = descriptor;
    }
    void TearDown() override
    {
        device->EndTimerQueries();
        MetalDeviceTest::TearDown();
    }
    MetalContext& context() { return device->GetContext(); }
    void FailTheNextSubmission() { static_cast<mtlvk::Device&>(*metal).context().failNextSubmissions(VK_ERROR_DEVICE_LOST, 1); }

    // Samples index 5 once, with the resolve queued behind the sample, and
    // reads that round's value into `previous`.
    void ResolveAFirstRound(uint64_t& previous)
    {
        ASSERT_TRUE(device->BeginTimerQueries());
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        device->ResolveTimerQueries(5, 1);
        device->FinishCommands();
        ASSERT_TRUE(device->GetTimerQueryData(&previous, 5, 1));
    }

    // Resolves a first round of index 5 into `previous`, then opens a command
    // buffer the GPU holds until `held` goes up and samples index 5 again in it.
    void SampleAgainBehindAHeldGpu(uint64_t& previous, std::shared_ptr<MTLSharedEvent>& held)
    {
        ASSERT_TRUE(device->BeginTimerQueries());
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        device->FinishCommands();
        device->ResolveTimerQueries(5, 1);
        ASSERT_TRUE(device->GetTimerQueryData(&previous, 5, 1));
        held = metal->newSharedEvent();
        ASSERT_NE(held, nullptr);
        context().GetCommandBuffer(true)->encodeWaitForEvent(held, 1);
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u) << "sampled on the frame's render encoder";
    }

    struct HeldResolve
    {
        bool returnedWhileHeld = false;
        bool resolvedWhileHeld = false;
        uint64_t value = 0;
    };
    // Resolves index 5 while `held` keeps the GPU back. A resolve that waits for
    // the GPU would wait for good: the event goes up after thirty seconds at the latest,
    // long enough that only such a wait, not a loaded machine, reaches it.
    HeldResolve ResolveWhileHeld(MTLSharedEvent& held)
    {
        std::promise<void> asked;
        std::atomic<bool> released{false};
        std::thread release([&held, &released, done = asked.get_future()] {
            done.wait_for(std::chrono::seconds(30));
            released = true;
            held.setSignaledValue(1);
        });
        device->ResolveTimerQueries(5, 1);
        HeldResolve result;
        result.returnedWhileHeld = !released;
        result.resolvedWhileHeld = device->GetTimerQueryData(&result.value, 5, 1) && !released;
        asked.set_value();
        release.join();
        return result;
    }
    // Submits the work sampling index 5 again while `held` keeps the GPU back:
    // a resolve asked for meanwhile gives no result until that work completed,
    // and then one newer than `previous`.
    void SubmitAndExpectTheResolveToWaitForTheHeldWork(MTLSharedEvent& held, uint64_t previous)
    {
        device->SubmitCommands();
        ASSERT_EQ(context().GetCommandBufferRef(), nullptr);
        const HeldResolve resolve = ResolveWhileHeld(held);
        EXPECT_TRUE(resolve.returnedWhileHeld) << "the resolve waited for the held GPU";
        EXPECT_FALSE(resolve.resolvedWhileHeld) << "read " << resolve.value << " while the previous round gave " << previous;
        device->FinishCommands();
        uint64_t value = 0;
        ASSERT_TRUE(device->GetTimerQueryData(&value, 5, 1)) << "the new round's value is resolved once its work completed";
        EXPECT_GT(value, previous);
    }

    MTLRenderPassDescriptor pass;
};

TEST_F(MetalTimerQueryTest, TimestampsResolveOnlyOnceTheirCommandBufferCompletes)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    EXPECT_EQ(device->CreateTimerQuery(0), 0u) << "no encoder is open to sample on";

    ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
    EXPECT_NE(context().GetPassDescriptor()->sampleBufferAttachments[0].sampleBuffer, nullptr)
        << "render passes carry the counter buffer";
    EXPECT_EQ(device->CreateTimerQuery(0), 1u);
    EXPECT_EQ(device->CreateTimerQuery(1), 1u);
    EXPECT_EQ(device->CreateTimerQuery(8192), 0u) << "past the sample buffer";
    device->ResolveTimerQueries(0, 3);

    uint64_t values[3] = {};
    EXPECT_FALSE(device->GetTimerQueryData(values, 0, 2)) << "the command buffer has not run yet";
    device->FinishCommands();
    ASSERT_TRUE(device->GetTimerQueryData(values, 0, 2));
    EXPECT_NE(values[0], kUnresolved);
    EXPECT_GE(values[1], values[0]);

    uint64_t withUnsampled[3] = {};
    EXPECT_FALSE(device->GetTimerQueryData(withUnsampled, 0, 3)) << "index 2 was never sampled";
    EXPECT_EQ(withUnsampled[0], values[0]) << "every value is copied all the same";
    EXPECT_EQ(withUnsampled[1], values[1]);
    EXPECT_EQ(withUnsampled[2], kUnresolved);

    device->EndTimerQueries();
    EXPECT_FALSE(device->GetTimerQueryData(values, 0, 2)) << "after the end nothing answers";
}

// Sample indices come round again: a slot sampled anew reads as not resolved
// until its new resolve has run, not as the value of its previous round.
TEST_F(MetalTimerQueryTest, AReusedIndexIsUnresolvedUntilItsNewResolveRuns)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    uint64_t rounds[2] = {};
    for (uint64_t& value : rounds)
    {
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        device->ResolveTimerQueries(5, 1);
        EXPECT_FALSE(device->GetTimerQueryData(&value, 5, 1)) << "the command buffer has not run yet";
        device->FinishCommands();
        ASSERT_TRUE(device->GetTimerQueryData(&value, 5, 1));
    }
    EXPECT_GE(rounds[1], rounds[0]);
}

// Frames in flight resolve the same index: the resolve of an earlier round,
// completing after the index was resolved again, must not make the new
// round read as resolved before its own resolve has run.
TEST_F(MetalTimerQueryTest, AnEarlierRoundCompletingLateLeavesTheNewRoundUnresolved)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    // Each round's completion, once the GPU ran it, waits for its gate before the resolve runs.
    std::promise<void> gates[2], held[2];
    std::shared_ptr<MTLCommandBuffer> rounds[2];
    for (int32_t round = 0; round < 2; ++round)
    {
        MTLCommandBuffer* commandBuffer = context().GetCommandBuffer(true);
        ASSERT_NE(commandBuffer, nullptr);
        commandBuffer->addCompletedHandler([&held, round, gate = gates[round].get_future().share()](MTLCommandBuffer*) {
            held[round].set_value();
            gate.wait();
        });
        rounds[round] = context().GetCommandBufferRef();
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        device->ResolveTimerQueries(5, 1);
        context().Submit(kMetalCommitNoWait);
        // The first round's sample has landed before the second takes the same index.
        if (round == 0)
            held[0].get_future().wait();
    }
    gates[0].set_value();
    rounds[0]->waitUntilCompleted();
    uint64_t value = 0;
    EXPECT_FALSE(device->GetTimerQueryData(&value, 5, 1)) << "the second round's resolve has not run yet";
    EXPECT_EQ(value, kUnresolved);
    gates[1].set_value();
    rounds[1]->waitUntilCompleted();
    EXPECT_TRUE(device->GetTimerQueryData(&value, 5, 1));
    EXPECT_NE(value, kUnresolved);
}

TEST_F(MetalTimerQueryTest, WithNoCommandBufferOpenTheResolveIsImmediate)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
    ASSERT_EQ(device->CreateTimerQuery(7), 1u);
    device->FinishCommands();
    ASSERT_EQ(context().GetCommandBufferRef(), nullptr);
    device->ResolveTimerQueries(7, 1);
    uint64_t value = 0;
    EXPECT_TRUE(device->GetTimerQueryData(&value, 7, 1));
}

// A resolve made once the sampling work is committed, but before the GPU ran
// it, must not read what the sample buffer held before: neither the previous
// round's value as a result, nor an all-ones value that stays for good. The
// GPU is held by an event until the resolve has been asked for.
TEST_F(MetalTimerQueryTest, AResolveAfterTheCommitWaitsForTheCommittedSamples)
{
    uint64_t previous = 0;
    std::shared_ptr<MTLSharedEvent> held;
    ASSERT_NO_FATAL_FAILURE(SampleAgainBehindAHeldGpu(previous, held));
    SubmitAndExpectTheResolveToWaitForTheHeldWork(*held, previous);
}

// Work that failed on the GPU wrote none of its samples: what the sample
// buffer holds is the previous round's, and must not read as this round's
// result, whether the resolve was queued before the failure or asked after it.
TEST_F(MetalTimerQueryTest, SamplesOfAFailedCommandBufferNeverReadAsResolved)
{
    enum Resolve
    {
        kQueuedOnTheFailingBuffer,
        kAfterTheFailure,
        // Work committed since let go of the failed buffer.
        kAfterLaterWork,
    };
    for (Resolve resolve : {kQueuedOnTheFailingBuffer, kAfterTheFailure, kAfterLaterWork})
    {
        SCOPED_TRACE(resolve == kQueuedOnTheFailingBuffer ? "resolve queued on the failing buffer"
                     : resolve == kAfterTheFailure        ? "resolve after the failed buffer"
                                                          : "resolve after later work");
        uint64_t previous = 0;
        ASSERT_NO_FATAL_FAILURE(ResolveAFirstRound(previous));

        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        const std::weak_ptr<MTLCommandBuffer> failing = context().GetCommandBufferRef();
        if (resolve == kQueuedOnTheFailingBuffer)
            device->ResolveTimerQueries(5, 1);
        FailTheNextSubmission();
        device->FinishCommands();
        ASSERT_FALSE(failing.expired());
        ASSERT_EQ(failing.lock()->status(), MTLCommandBufferStatusError);
        if (resolve == kAfterLaterWork)
        {
            ASSERT_NE(context().GetCommandBuffer(true), nullptr);
            device->FinishCommands();
            ASSERT_TRUE(failing.expired());
        }
        if (resolve != kQueuedOnTheFailingBuffer)
            device->ResolveTimerQueries(5, 1);
        device->FinishCommands();
        uint64_t value = 0;
        EXPECT_FALSE(device->GetTimerQueryData(&value, 5, 1)) << "read " << value << " while the previous round gave " << previous;

        // The next round that runs resolves as usual.
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        device->ResolveTimerQueries(5, 1);
        device->FinishCommands();
        ASSERT_TRUE(device->GetTimerQueryData(&value, 5, 1));
        EXPECT_GT(value, previous);
        device->EndTimerQueries();
    }
}

// A failed buffer reads as failed before its completion handlers run: a
// resolve asked in between must not take the previous round's samples either.
TEST_F(MetalTimerQueryTest, AResolveBeforeTheFailedBuffersHandlersRunStaysUnresolved)
{
    uint64_t previous = 0;
    ASSERT_NO_FATAL_FAILURE(ResolveAFirstRound(previous));

    // A handler added ahead of the sample holds the completion thread.
    std::promise<void> entered, release;
    std::future<void> inHandler = entered.get_future();
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
    context().GetCommandBufferRef()->addCompletedHandler([&entered, released](MTLCommandBuffer*) {
        entered.set_value();
        released.wait_for(std::chrono::seconds(30));
    });
    ASSERT_EQ(device->CreateTimerQuery(5), 1u);
    const std::weak_ptr<MTLCommandBuffer> failing = context().GetCommandBufferRef();
    FailTheNextSubmission();
    context().Submit(kMetalCommitNoWait);
    ASSERT_EQ(inHandler.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(failing.lock()->status(), MTLCommandBufferStatusError);
    device->ResolveTimerQueries(5, 1);
    release.set_value();
    device->FinishCommands();
    uint64_t value = 0;
    EXPECT_FALSE(device->GetTimerQueryData(&value, 5, 1)) << "read " << value << " while the previous round gave " << previous;
}

// A range resolved together may hold samples of several command buffers: one
// that failed leaves its own indices unresolved even when a later buffer,
// sampled since, ran well.
TEST_F(MetalTimerQueryTest, IndicesOfAFailedBufferStayUnresolvedAfterALaterBufferSampled)
{
    for (bool resolveQueued : {false, true})
    {
        SCOPED_TRACE(resolveQueued ? "resolve queued on the later buffer" : "resolve at once");
        ASSERT_TRUE(device->BeginTimerQueries());
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        ASSERT_EQ(device->CreateTimerQuery(6), 1u);
        device->ResolveTimerQueries(5, 2);
        device->FinishCommands();
        uint64_t previous[2] = {};
        ASSERT_TRUE(device->GetTimerQueryData(previous, 5, 2));

        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(5), 1u);
        FailTheNextSubmission();
        device->FinishCommands();
        ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
        ASSERT_EQ(device->CreateTimerQuery(6), 1u);
        if (!resolveQueued)
            device->FinishCommands();
        device->ResolveTimerQueries(5, 2);
        device->FinishCommands();
        uint64_t value = 0;
        EXPECT_FALSE(device->GetTimerQueryData(&value, 5, 1)) << "read " << value << " while the previous round gave " << previous[0];
        EXPECT_TRUE(device->GetTimerQueryData(&value, 6, 1)) << "the later buffer ran";
        device->EndTimerQueries();
    }
}

TEST_F(MetalTimerQueryTest, AnEncoderTheCapsDoNotAllowIsNeverSampled)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    GetGraphicsCaps().hasCounterSamplingAtBlit = false;
    ASSERT_NE(context().GetBlitEncoder(), nullptr);
    EXPECT_EQ(context().GetSamplingEncoder(), nullptr);
    EXPECT_FALSE(context().SampleTimestamp(3));
    GetGraphicsCaps().hasCounterSamplingAtBlit = true;
    EXPECT_NE(context().GetSamplingEncoder(), nullptr);
    EXPECT_TRUE(context().SampleTimestamp(3));
}

TEST_F(MetalTimerQueryTest, BeforeOS14NothingIsCreatedOrSampled)
{
    context().SetHasOS14Features(false);
    EXPECT_FALSE(device->BeginTimerQueries());
    EXPECT_EQ(context().GetCounterSampleBuffer(), nullptr);
    ASSERT_NE(context().BeginRenderEncoder(pass), nullptr);
    EXPECT_EQ(device->CreateTimerQuery(0), 0u);
    uint64_t value = 0;
    EXPECT_FALSE(device->GetTimerQueryData(&value, 0, 1));
}

TEST_F(MetalTimerQueryTest, ElapsedTimeNeedsBothClocksToAdvance)
{
    ASSERT_TRUE(device->BeginTimerQueries());
    uint64_t ticks = 12345;
    EXPECT_FALSE(device->GetTimerQueryElapsed(4, &ticks)) << "equal (never taken) samples";
    EXPECT_EQ(ticks, 12345u) << "the output is left alone";
    device->MeasureTimerQueryStart(4);
    device->MeasureTimerQueryEnd(4);
    if (device->GetTimerQueryElapsed(4, &ticks))
    {
        EXPECT_GT(ticks, 0u);
    }
    EXPECT_FALSE(device->GetTimerQueryElapsed(8192, &ticks));
}

TEST(MetalCounters, ResolvingAndSamplingTheirEdges)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    ASSERT_NE(metal, nullptr);
    std::shared_ptr<MTLCounterSampleBuffer> samples = metal::CreateCounterSampleBuffer(*metal);
    if (samples == nullptr)
        GTEST_SKIP() << "the GPU has no timestamp counter set";
    EXPECT_EQ(samples->sampleCount(), metal::kCounterSampleCount);

    uint64_t untouched[2] = {7, 7};
    metal::ResolveTimestampCounters(samples.get(), 0, 0, untouched);
    EXPECT_EQ(untouched[0], 7u) << "a count of 0 writes nothing";

    uint64_t outside[2] = {};
    metal::ResolveTimestampCounters(samples.get(), metal::kCounterSampleCount, 2, outside);
    EXPECT_EQ(outside[0], kUnresolved) << "a range without data reads as all ones";
    EXPECT_EQ(outside[1], kUnresolved);

    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    std::shared_ptr<MTLCommandBuffer> commands = queue->commandBuffer();
    std::shared_ptr<MTLResourceStateCommandEncoder> resources = commands->resourceStateCommandEncoder();
    metal::SampleCounter(resources.get(), samples.get(), 9);
    resources->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    uint64_t value = 0;
    metal::ResolveTimestampCounters(samples.get(), 9, 1, &value);
    EXPECT_EQ(value, kUnresolved) << "a resource-state encoder is never sampled";
}

// A sample on the asynchronous compute encoder is newer than one on the
// frame's render encoder, but its command buffer is committed and completes
// first: the resolve must still wait for the frame's work.
TEST_F(MetalTimerQueryTest, AnAsyncSampleCompletingFirstLeavesAnOlderFrameSampleWaiting)
{
    GetGraphicsCaps().hasCounterSamplingAtDispatch = true;
    uint64_t previous = 0;
    std::shared_ptr<MTLSharedEvent> held;
    ASSERT_NO_FATAL_FAILURE(SampleAgainBehindAHeldGpu(previous, held));
    context().EndEncoders(kMetalEncoderRender);
    ASSERT_NE(context().GetAsyncComputeEncoder(), nullptr);
    ASSERT_TRUE(context().IsComputeEncoderAsync());
    const std::shared_ptr<MTLCommandBuffer> async = context().GetEncodingCommandBuffer();
    ASSERT_EQ(device->CreateTimerQuery(6), 1u) << "sampled on the asynchronous compute encoder";
    // The stand-in's queue lets nothing past a held buffer: the kernels' buffer
    // completes first here, as it may on a GPU while the frame's buffer runs.
    context().EndComputeEncoder();
    async->commit();
    async->waitUntilCompleted();
    ASSERT_NO_FATAL_FAILURE(SubmitAndExpectTheResolveToWaitForTheHeldWork(*held, previous));
}
}  // namespace
