#include "sdk/apple/metal/tests/MetalFixture.h"

#include <atomic>

namespace {

TEST_F(Metal, CompletionHandlersRunInOrderWithThreeFramesInFlight) {
  std::atomic<int> next{0};
  std::atomic<bool> ordered{true};
  std::shared_ptr<MTLCommandBuffer> last;
  for (int frame = 0; frame < 12; ++frame) {
    auto cb = queue->commandBuffer();  // blocks while three are uncompleted
    cb->addCompletedHandler([&, frame](MTLCommandBuffer* done) {
      if (next.fetch_add(1) != frame || done->status() != MTLCommandBufferStatusCompleted) ordered = false;
    });
    cb->commit();
    last = cb;
  }
  last->waitUntilCompleted();
  EXPECT_EQ(next.load(), 12);
  EXPECT_TRUE(ordered.load());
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
