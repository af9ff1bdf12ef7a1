#include "sdk/apple/metal/tests/MetalFixture.h"

#include <atomic>

namespace {

// Each frame clears a target, so frames overlap on the device; the queue lets
// no more than three be uncompleted at once.
TEST_F(Metal, CompletionHandlersRunInOrderWithThreeFramesInFlight) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 256, 256);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  std::atomic<int> next{0}, inFlight{0}, mostInFlight{0};
  std::atomic<bool> ordered{true};
  std::vector<std::shared_ptr<MTLCommandBuffer>> frames;
  for (int frame = 0; frame < 12; ++frame) {
    auto cb = queue->commandBuffer();  // blocks while three are uncompleted
    mostInFlight = std::max(mostInFlight.load(), ++inFlight);
    cb->addScheduledHandler([&, frame](MTLCommandBuffer* scheduled) {
      if (next.load() != frame || scheduled->status() < MTLCommandBufferStatusScheduled) ordered = false;
    });
    cb->addCompletedHandler([&, frame](MTLCommandBuffer* done) {
      if (next.fetch_add(1) != frame || done->status() != MTLCommandBufferStatusCompleted) ordered = false;
      --inFlight;
    });
    cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    cb->commit();
    frames.push_back(cb);
  }
  frames.back()->waitUntilCompleted();  // handlers included
  EXPECT_EQ(next.load(), 12);
  EXPECT_TRUE(ordered.load());
  EXPECT_LE(mostInFlight.load(), 3);
  for (const auto& cb : frames) {
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
    EXPECT_LE(cb->GPUStartTime(), cb->GPUEndTime());
  }
}

// A command buffer that is dropped without commit gives its place back.
TEST_F(Metal, UncommittedCommandBuffersFreeTheirSlot) {
  for (int i = 0; i < 10; ++i) {
    auto cb = queue->commandBuffer();  // would block forever on the fourth if slots leaked
    ASSERT_TRUE(cb);
  }
}

TEST_F(Metal, OneEncoderAtATimeAndNoneAfterCommit) {
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  ASSERT_TRUE(blit);
  EXPECT_FALSE(cb->computeCommandEncoder());  // the blit encoder is still open
  blit->endEncoding();
  auto compute = cb->computeCommandEncoder();
  ASSERT_TRUE(compute);
  compute->endEncoding();
  run(cb);
  EXPECT_FALSE(cb->blitCommandEncoder());
}

// Waits are only encoded for values already signalled or signalled by work
// committed earlier: the validation layers of Debian 12 time out on a wait
// that is submitted before its signal (the device itself handles it).
TEST_F(Metal, EventsOrderWorkBetweenCPUAndGPU) {
  auto event = device->newSharedEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->signaledValue(), 0u);
  event->setSignaledValue(1);

  auto first = queue->commandBuffer();
  first->encodeWaitForEvent(event, 1);
  first->encodeSignalEvent(event, 2);
  first->commit();
  auto other = device->newCommandQueue();
  auto second = other->commandBuffer();
  std::atomic<bool> orderedAfterFirst{false};
  second->addCompletedHandler([&](MTLCommandBuffer*) { orderedAfterFirst = event->signaledValue() >= 2; });
  second->encodeWaitForEvent(event, 2);  // another queue, ordered by the event
  second->encodeSignalEvent(event, 3);
  second->commit();
  EXPECT_TRUE(event->waitUntilSignaledValue(3, 10000));
  second->waitUntilCompleted();
  EXPECT_TRUE(orderedAfterFirst.load());

  // Values only grow.
  event->setSignaledValue(1);
  EXPECT_EQ(event->signaledValue(), 3u);
  EXPECT_FALSE(event->waitUntilSignaledValue(4, 0));
}

TEST_F(Metal, TimestampsIncrease) {
  MTLCounterSampleBufferDescriptor d;
  d.sampleCount = 3;
  auto samples = device->newCounterSampleBufferWithDescriptor(d, nullptr);
  ASSERT_TRUE(samples);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  auto buffer = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
  blit->sampleCountersInBuffer(samples.get(), 0, true);
  blit->fillBuffer(buffer.get(), {0, 1 << 20}, 1);
  blit->sampleCountersInBuffer(samples.get(), 1, true);
  blit->endEncoding();
  run(cb);
  auto times = samples->resolveCounterRange({0, 3});
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LE(times[0].timestamp, times[1].timestamp);
  EXPECT_NE(times[1].timestamp, MTLCounterErrorValue);
  EXPECT_EQ(times[2].timestamp, MTLCounterErrorValue);  // never written
}

}  // namespace
