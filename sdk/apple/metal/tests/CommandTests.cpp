#include "sdk/apple/metal/tests/MetalFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/vulkan/CommandQueue.h"
#include "sdk/apple/metal/vulkan/Context.h"

namespace {

// Each frame clears a target, so frames overlap on the device; the queue lets
// no more than three hold unfinished GPU work at once. A buffer's slot is given
// back when its GPU work ends, before the handler thread marks it completed, so
// the count goes by the GPU work, not by the status.
TEST_F(Metal, CompletionHandlersRunInOrderWithThreeFramesInFlight) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 256, 256);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  std::atomic<int> next{0};
  int mostInFlight = 0;
  std::atomic<bool> ordered{true};
  std::vector<std::shared_ptr<MTLCommandBuffer>> frames;
  for (int frame = 0; frame < 12; ++frame) {
    auto cb = queue->commandBuffer();  // blocks while three hold GPU work
    const auto onTheGPU = std::count_if(frames.begin(), frames.end(), [](const auto& earlier) {
      return !static_cast<mtlvk::CommandBuffer*>(earlier.get())->gpuWorkEnded();
    });
    mostInFlight = std::max(mostInFlight, int(onTheGPU) + 1);
    cb->addScheduledHandler([&, frame](MTLCommandBuffer* scheduled) {
      if (next.load() != frame || scheduled->status() < MTLCommandBufferStatusScheduled) ordered = false;
    });
    cb->addCompletedHandler([&, frame](MTLCommandBuffer* done) {
      if (next.fetch_add(1) != frame || done->status() != MTLCommandBufferStatusCompleted) ordered = false;
    });
    cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    cb->commit();
    frames.push_back(cb);
  }
  frames.back()->waitUntilCompleted();  // handlers included
  EXPECT_EQ(next.load(), 12);
  EXPECT_TRUE(ordered.load());
  EXPECT_LE(mostInFlight, 3);
  for (const auto& cb : frames) {
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
    EXPECT_GT(cb->GPUStartTime(), 0.0);
    EXPECT_LE(cb->GPUStartTime(), cb->GPUEndTime());
  }
}

// The driver's copies of recorded commands live in the command buffer's own
// pool memory, which the next command buffer of the queue records into again:
// a frame like the last takes no new memory.
TEST_F(Metal, CommandBuffersRecordIntoTheMemoryTheLastFrameLeft) {
  auto buffer = device->newBufferWithLength(4096, MTLResourceStorageModePrivate);
  auto oneQueue = device->newCommandQueueWithMaxCommandBufferCount(1);
  const mtlvk::CommandMemory* firstMemory = nullptr;
  size_t firstSlabs = 0;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    auto cb = oneQueue->commandBuffer();
    const mtlvk::CommandMemory* memory = static_cast<mtlvk::CommandBuffer*>(cb.get())->commandMemory();
    ASSERT_NE(memory, nullptr);
    auto blit = cb->blitCommandEncoder();
    for (int i = 0; i < 2000; ++i) blit->fillBuffer(buffer.get(), {NSUInteger(i % 64) * 64, 64}, uint8_t(i));
    blit->endEncoding();
    if (frame == 0) {
      firstMemory = memory;
      firstSlabs = memory->slabCount();
      EXPECT_GT(firstSlabs, 0u);  // the driver allocates through the pool's callbacks
    } else {
      EXPECT_EQ(memory, firstMemory);
      EXPECT_EQ(memory->slabCount(), firstSlabs);
    }
    run(cb);
  }
}

// A completed command buffer gives its place back before its completed
// handlers run, so a handler may ask a full queue for the next one.
TEST_F(Metal, CompletedHandlersMayTakeTheSlotOfTheirCommandBuffer) {
  auto oneQueue = device->newCommandQueueWithMaxCommandBufferCount(1);
  std::shared_ptr<MTLCommandBuffer> next;
  auto cb = oneQueue->commandBuffer();
  cb->addCompletedHandler([&](MTLCommandBuffer*) { next = oneQueue->commandBuffer(); });
  cb->commit();
  auto completed = std::async(std::launch::async, [&] { cb->waitUntilCompleted(); });
  if (completed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the handler waits for the slot its own command buffer holds";
    std::abort();
  }
  ASSERT_TRUE(next);
  run(next);
}

// The slots of later buffers free once their GPU work is done, not once the
// handler thread, busy with an earlier buffer's handler, has marked them.
TEST_F(Metal, CompletedHandlersMayTakeTheSlotsOfLaterCommandBuffers) {
  auto twoQueue = device->newCommandQueueWithMaxCommandBufferCount(2);
  std::shared_ptr<MTLCommandBuffer> taken[2];
  std::promise<void> made;
  auto first = twoQueue->commandBuffer();
  auto later = twoQueue->commandBuffer();
  first->addCompletedHandler([&](MTLCommandBuffer*) {
    for (auto& next : taken) next = twoQueue->commandBuffer();
    made.set_value();
  });
  first->commit();
  later->commit();
  if (made.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the handler waits for a slot only its own thread can free";
    std::abort();
  }
  for (auto& next : taken) {
    ASSERT_TRUE(next);
    run(next);
  }
  later->waitUntilCompleted();
  EXPECT_EQ(later->status(), MTLCommandBufferStatusCompleted);
}

// A scheduled or completed handler added while the handlers of its kind run,
// or once they have run, is not lost: whoever waits on it (frame pacing,
// readbacks) would wait forever.
TEST_F(Metal, HandlersAddedLateStillRun) {
  using Add = void (MTLCommandBuffer::*)(MTLCommandBufferHandler);
  const struct {
    const char* name;
    Add add;
    MTLCommandBufferStatus atLeast;
  } kinds[] = {
      {"scheduled", &MTLCommandBuffer::addScheduledHandler, MTLCommandBufferStatusScheduled},
      {"completed", &MTLCommandBuffer::addCompletedHandler, MTLCommandBufferStatusCompleted},
  };
  for (const auto& kind : kinds) {
    for (const bool fromHandler : {true, false}) {
      SCOPED_TRACE(testing::Message() << kind.name << (fromHandler ? ", added by a handler" : ", added afterwards"));
      std::atomic<int> ran{0};
      MTLCommandBufferStatus seen = MTLCommandBufferStatusNotEnqueued;
      const MTLCommandBufferHandler late = [&](MTLCommandBuffer* done) {
        seen = done->status();
        ++ran;
      };
      auto cb = queue->commandBuffer();
      if (fromHandler) ((*cb).*kind.add)([&](MTLCommandBuffer* done) { (done->*kind.add)(late); });
      run(cb);
      if (!fromHandler) ((*cb).*kind.add)(late);
      EXPECT_EQ(ran.load(), 1);
      EXPECT_GE(seen, kind.atLeast);
    }
  }
}

// Handlers run on one thread per device, which marks every buffer of the device
// scheduled and completed in commit order. A handler that waits on its own
// buffer or on a later one must not wait for that thread: every queue of the
// device would stop for good.
TEST_F(Metal, HandlersMayWaitForTheirOwnAndLaterCommandBuffers) {
  using Add = void (MTLCommandBuffer::*)(MTLCommandBufferHandler);
  using Wait = void (MTLCommandBuffer::*)();
  const struct {
    const char* name;
    Add add;
    bool onLater;  // waits on a buffer committed after the handler's own
    Wait wait;
  } cases[] = {
      {"completed handler waits for its buffer to complete", &MTLCommandBuffer::addCompletedHandler, false,
       &MTLCommandBuffer::waitUntilCompleted},
      {"scheduled handler waits for its buffer to complete", &MTLCommandBuffer::addScheduledHandler, false,
       &MTLCommandBuffer::waitUntilCompleted},
      {"completed handler waits for a later buffer to complete", &MTLCommandBuffer::addCompletedHandler, true,
       &MTLCommandBuffer::waitUntilCompleted},
      {"completed handler waits for a later buffer to be scheduled", &MTLCommandBuffer::addCompletedHandler, true,
       &MTLCommandBuffer::waitUntilScheduled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = queue->commandBuffer();
    auto later = queue->commandBuffer();
    std::promise<void> waited;
    ((*first).*c.add)([&](MTLCommandBuffer* own) {
      MTLCommandBuffer* target = c.onLater ? later.get() : own;
      (target->*c.wait)();
      waited.set_value();
    });
    first->commit();
    later->commit();
    if (waited.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the handler waits for the thread that runs it";
      std::abort();
    }
    later->waitUntilCompleted();
    EXPECT_EQ(first->status(), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(later->status(), MTLCommandBufferStatusCompleted);
  }
}

// A command buffer that is dropped without commit gives its place back.
TEST_F(Metal, UncommittedCommandBuffersFreeTheirSlot) {
  for (int i = 0; i < 10; ++i) {
    auto cb = queue->commandBuffer();  // would block forever on the fourth if slots leaked
    ASSERT_TRUE(cb);
  }
}

// A command buffer the queue could not make is null by every way of asking,
// and takes no slot: the queue's only one is still there for the next.
TEST_F(Metal, CommandBuffersThatCouldNotBeMadeAreNullAndTakeNoSlot) {
  auto single = device->newCommandQueueWithMaxCommandBufferCount(1);
  vulkanContext(*device).failNextCommandBuffers(3);
  EXPECT_FALSE(single->commandBuffer());
  EXPECT_FALSE(single->commandBufferWithUnretainedReferences());
  EXPECT_FALSE(single->commandBufferWithDescriptor(MTLCommandBufferDescriptor{}));
  auto made = std::async(std::launch::async, [&] { return single->commandBuffer(); });
  if (made.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a command buffer never made kept the queue's slot";
    std::abort();
  }
  auto cb = made.get();
  ASSERT_TRUE(cb);
  cb->blitCommandEncoder()->endEncoding();
  run(cb);
  EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
}

// A command pool the driver refuses makes no command buffer and no render
// encoder of a parallel encoder, and holds nothing: the queue's only slot is
// there for the next, and the parallel encoder's pass still runs.
TEST_F(Metal, RefusedCommandPoolsMakeNothingAndHoldNothing) {
  auto single = device->newCommandQueueWithMaxCommandBufferCount(1);
  vulkanContext(*device).failNextCommandPools(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(single->commandBuffer());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no command buffer could be made"), std::string::npos);
  auto made = std::async(std::launch::async, [&] { return single->commandBuffer(); });
  if (made.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a command buffer never made kept the queue's slot";
    std::abort();
  }
  auto cb = made.get();
  ASSERT_TRUE(cb);

  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
  auto parallel = cb->parallelRenderCommandEncoderWithDescriptor(pass);
  ASSERT_TRUE(parallel);
  vulkanContext(*device).failNextCommandPools(1);
  EXPECT_FALSE(parallel->renderCommandEncoder());
  auto next = parallel->renderCommandEncoder();
  ASSERT_TRUE(next);
  next->endEncoding();
  parallel->endEncoding();
  run(cb);
  EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
  for (uint32_t pixel : read(*target)) EXPECT_EQ(pixel, rgba(0, 255, 0, 255));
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

// An encoder that has ended records nothing more: not into the command buffer
// (where it would land inside later encoders' work) and not into the recording
// its completed buffer gave back, which the queue hands to the next buffer.
TEST_F(Metal, EndedEncodersRecordNothing) {
  auto oneQueue = device->newCommandQueueWithMaxCommandBufferCount(1);
  for (const bool completed : {false, true}) {
    SCOPED_TRACE(completed ? "after its command buffer completed" : "before the commit");
    auto target = device->newBufferWithLength(16, MTLResourceStorageModeShared);
    std::memset(target->contents(), 0, 16);
    auto cb = oneQueue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    ASSERT_TRUE(blit);
    blit->endEncoding();
    if (completed) {
      run(cb);
      cb = oneQueue->commandBuffer();  // records where the first one did
      auto next = cb->blitCommandEncoder();
      ASSERT_TRUE(next);
      blit->fillBuffer(target.get(), {0, 16}, 0xab);
      next->endEncoding();
    } else {
      blit->fillBuffer(target.get(), {0, 16}, 0xab);
    }
    run(cb);
    const uint8_t* bytes = static_cast<const uint8_t*>(target->contents());
    EXPECT_EQ(std::count(bytes, bytes + 16, 0), 16) << "the ended encoder filled the buffer";
  }
}

// Calls on encoders whose command buffer has completed are refused: they
// neither reach the recording nor keep what they name alive in the buffer.
TEST_F(Metal, EncodersOfCompletedBuffersRefuseCalls) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  const float bytes[4] = {1, 2, 3, 4};
  using Late = std::function<void(const std::shared_ptr<MTLCommandBuffer>&, const std::shared_ptr<MTLBuffer>&)>;
  const struct {
    const char* name;
    Late call;
  } cases[] = {
      {"render buffer", [&](const std::shared_ptr<MTLCommandBuffer>& cb, const std::shared_ptr<MTLBuffer>& b) {
         auto e = cb->renderCommandEncoderWithDescriptor(pass);
         e->endEncoding();
         run(cb);
         e->setFragmentBuffer(b, 0, 0);
       }},
      {"render bytes", [&](const std::shared_ptr<MTLCommandBuffer>& cb, const std::shared_ptr<MTLBuffer>&) {
         auto e = cb->renderCommandEncoderWithDescriptor(pass);
         e->endEncoding();
         run(cb);
         e->setVertexBytes(bytes, sizeof bytes, 0);
       }},
      {"compute buffer", [&](const std::shared_ptr<MTLCommandBuffer>& cb, const std::shared_ptr<MTLBuffer>& b) {
         auto e = cb->computeCommandEncoder();
         e->endEncoding();
         run(cb);
         e->setBuffer(b, 0, 0);
       }},
      {"compute bytes", [&](const std::shared_ptr<MTLCommandBuffer>& cb, const std::shared_ptr<MTLBuffer>&) {
         auto e = cb->computeCommandEncoder();
         e->endEncoding();
         run(cb);
         e->setBytes(bytes, sizeof bytes, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto named = device->newBufferWithLength(64, MTLResourceStorageModeShared);
    const std::weak_ptr<MTLBuffer> watched = named;
    auto cb = queue->commandBuffer();
    c.call(cb, named);
    named.reset();
    EXPECT_TRUE(watched.expired()) << "the completed command buffer keeps the buffer";
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
  }
}

// A drawable counting its presents.
struct CountingDrawable : MTLDrawable {
  std::atomic<int> presents{0};
  void present() override { ++presents; }
};

// A drawable is presented once the work of its command buffer completes, and
// let go then; one handed to a buffer already committed is refused, not kept
// by the buffer for a present that never comes.
TEST_F(Metal, DrawablesArePresentedOnceTheirWorkCompletes) {
  for (const bool afterCommit : {false, true}) {
    SCOPED_TRACE(afterCommit ? "presented after commit" : "presented before commit");
    auto drawable = std::make_shared<CountingDrawable>();
    const std::weak_ptr<CountingDrawable> watched = drawable;
    auto cb = queue->commandBuffer();
    if (!afterCommit) cb->presentDrawable(drawable);
    run(cb);
    if (afterCommit) cb->presentDrawable(drawable);
    EXPECT_EQ(drawable->presents.load(), afterCommit ? 0 : 1);
    drawable.reset();
    EXPECT_TRUE(watched.expired()) << "the command buffer keeps the drawable";
  }
}

// Event waits and signals encoded into a buffer already committed are refused:
// the submission has gone, and the buffer does not keep the event for it.
TEST_F(Metal, EventsEncodedAfterCommitAreRefused) {
  using Encode = void (*)(MTLCommandBuffer&, const std::shared_ptr<MTLSharedEvent>&);
  const struct {
    const char* name;
    Encode encode;
  } cases[] = {
      {"wait", [](MTLCommandBuffer& cb, const std::shared_ptr<MTLSharedEvent>& e) { cb.encodeWaitForEvent(e, 1); }},
      {"signal", [](MTLCommandBuffer& cb, const std::shared_ptr<MTLSharedEvent>& e) { cb.encodeSignalEvent(e, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = device->newSharedEvent();
    ASSERT_TRUE(event);
    const std::weak_ptr<MTLSharedEvent> watched = event;
    auto cb = queue->commandBuffer();
    run(cb);
    c.encode(*cb, event);
    EXPECT_EQ(event->signaledValue(), 0u);
    event.reset();
    EXPECT_TRUE(watched.expired()) << "the command buffer keeps the event";
  }
}

// Forgetting endEncoding is reported and repaired: the work still runs and the
// command buffer stays valid for the device.
TEST_F(Metal, EncodersLeftOpenAreEnded) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
  auto cb = queue->commandBuffer();
  cb->blitCommandEncoder();  // released at once, never ended
  auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
  ASSERT_TRUE(encoder);
  run(cb);  // committed while the render encoder is open
  for (uint32_t pixel : read(*target)) EXPECT_EQ(pixel, rgba(0, 255, 0, 255));
}

// A parallel encoder that has ended hands out no more render encoders: the
// pass ran without them, and their recordings would be lost with the encoder.
TEST_F(Metal, EndedParallelEncodersHandOutNoRenderEncoders) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "after the commit" : "after the end");
    auto cb = queue->commandBuffer();
    auto parallel = cb->parallelRenderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(parallel);
    parallel->endEncoding();
    if (committed) run(cb);
    auto late = parallel->renderCommandEncoder();
    EXPECT_FALSE(late);
    if (late) late->endEncoding();
    parallel.reset();
    if (!committed) run(cb);
    for (uint32_t pixel : read(*target)) EXPECT_EQ(pixel, rgba(0, 255, 0, 255));
  }
}

// A store action chosen after the pass ran changes nothing, and says so, for
// a parallel encoder as for a render encoder.
TEST_F(Metal, StoreActionsChosenAfterTheEndAreReported) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel encoder" : "render encoder");
    auto cb = queue->commandBuffer();
    std::shared_ptr<MTLRenderCommandEncoder> render;
    std::shared_ptr<MTLParallelRenderCommandEncoder> parallelEncoder;
    if (parallel) {
      parallelEncoder = cb->parallelRenderCommandEncoderWithDescriptor(pass);
      ASSERT_TRUE(parallelEncoder);
      parallelEncoder->endEncoding();
    } else {
      render = cb->renderCommandEncoderWithDescriptor(pass);
      ASSERT_TRUE(render);
      render->endEncoding();
    }
    testing::internal::CaptureStderr();
    if (parallel) {
      parallelEncoder->setColorStoreAction(MTLStoreActionMultisampleResolve, 0);
      parallelEncoder->setDepthStoreAction(MTLStoreActionMultisampleResolve);
      parallelEncoder->setStencilStoreAction(MTLStoreActionMultisampleResolve);
    } else {
      render->setColorStoreAction(MTLStoreActionMultisampleResolve, 0);
      render->setDepthStoreAction(MTLStoreActionMultisampleResolve);
      render->setStencilStoreAction(MTLStoreActionMultisampleResolve);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* call : {"setColorStoreAction", "setDepthStoreAction", "setStencilStoreAction"})
      EXPECT_NE(log.find(std::string(call) + " called on an encoder that has ended"), std::string::npos) << call;
    run(cb);
  }
}

// A parallel encoder ended (or committed) while render encoders of it are still
// open ends those first: their recordings are complete when the pass runs them,
// and releasing them later records nothing more.
TEST_F(Metal, ParallelEncodersEndTheRenderEncodersLeftOpen) {
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
  for (const bool commitOnly : {false, true}) {
    SCOPED_TRACE(commitOnly ? "committed with the parallel encoder open" : "parallel encoder ended");
    auto cb = queue->commandBuffer();
    auto parallel = cb->parallelRenderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(parallel);
    auto ended = parallel->renderCommandEncoder();
    auto open = parallel->renderCommandEncoder();
    ASSERT_TRUE(ended && open);
    ended->endEncoding();
    if (!commitOnly) parallel->endEncoding();
    run(cb);
    open.reset();
    for (uint32_t pixel : read(*target)) EXPECT_EQ(pixel, rgba(0, 255, 0, 255));
  }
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

  // A timeout of centuries, whose nanoseconds pass 64 bits (wrapped, they would
  // be half a millisecond), still waits for the value, which the GPU signals
  // after filling half a gigabyte. Not signalled by another host thread: when
  // that signal wakes the wait, the validation layers of Debian 12 may miss it
  // in their own bookkeeping and time out.
  constexpr NSUInteger kBusyBytes = NSUInteger{64} << 20;
  auto busy = device->newBufferWithLength(kBusyBytes, MTLResourceStorageModePrivate);
  ASSERT_TRUE(busy);
  auto late = queue->commandBuffer();
  auto fills = late->blitCommandEncoder();
  for (uint8_t fill = 0; fill < 8; ++fill) fills->fillBuffer(busy.get(), {0, kBusyBytes}, fill);
  fills->endEncoding();
  late->encodeSignalEvent(event, 4);
  late->commit();
  EXPECT_TRUE(event->waitUntilSignaledValue(4, 18446744073710ull));
  late->waitUntilCompleted();
  EXPECT_EQ(late->status(), MTLCommandBufferStatusCompleted);
}

// Samples taken by a blit encoder and by a render pass's sample attachments
// come back in the order the GPU passed them.
TEST_F(Metal, TimestampsIncrease) {
  const auto sets = device->counterSets();
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0]->name(), MTLCommonCounterSetTimestamp);
  ASSERT_TRUE(device->supportsCounterSampling(MTLCounterSamplingPointAtBlitBoundary));
  MTLCounterSampleBufferDescriptor d;
  d.counterSet = sets[0];
  d.sampleCount = 5;
  auto samples = device->newCounterSampleBufferWithDescriptor(d, nullptr);
  ASSERT_TRUE(samples);
  EXPECT_FALSE(device->newCounterSampleBufferWithDescriptor(MTLCounterSampleBufferDescriptor(), nullptr));
  // More samples than the device counts in 32 bits: a pool cut to the low bits
  // would take writes past its end at the indices the buffer claims to hold.
  MTLCounterSampleBufferDescriptor tooMany = d;
  tooMany.sampleCount = (NSUInteger(1) << 32) + 2;
  EXPECT_FALSE(device->newCounterSampleBufferWithDescriptor(tooMany, nullptr));

  auto buffer = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = texture(MTLPixelFormatRGBA8Unorm, 64, 64);
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.sampleBufferAttachments[0].sampleBuffer = samples;
  pass.sampleBufferAttachments[0].startOfVertexSampleIndex = 2;
  pass.sampleBufferAttachments[0].endOfFragmentSampleIndex = 3;
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->sampleCountersInBuffer(samples.get(), 0, true);
  blit->fillBuffer(buffer.get(), {0, 1 << 20}, 1);
  blit->sampleCountersInBuffer(samples.get(), 1, true);
  blit->endEncoding();
  cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  run(cb);

  const auto times = samples->resolveCounterRange({0, 5});
  ASSERT_EQ(times.size(), 5u);
  for (int i = 0; i < 4; ++i) ASSERT_NE(times[i].timestamp, MTLCounterErrorValue) << i;
  EXPECT_LE(times[0].timestamp, times[1].timestamp);
  EXPECT_LE(times[1].timestamp, times[2].timestamp);
  EXPECT_LE(times[2].timestamp, times[3].timestamp);
  EXPECT_EQ(times[4].timestamp, MTLCounterErrorValue);  // never written
  EXPECT_TRUE(samples->resolveCounterRange({3, 3}).empty());  // past the end: no data
  EXPECT_TRUE(samples->resolveCounterRange({~NSUInteger(0), 2}).empty());  // wrapping past the end

  uint64_t cpu = 0, gpu = 0;
  device->sampleTimestamps(&cpu, &gpu);
  EXPECT_NE(cpu, 0u);
  EXPECT_GE(gpu, times[3].timestamp);
}

namespace {
std::shared_ptr<MTLCounterSampleBuffer> timestampSamples(MTLDevice& device, NSUInteger count) {
  MTLCounterSampleBufferDescriptor d;
  d.counterSet = device.counterSets()[0];
  d.sampleCount = count;
  return device.newCounterSampleBufferWithDescriptor(d, nullptr);
}
}  // namespace

// A sample index taken twice in one command buffer holds the later value, and
// no write goes into a query not reset since the earlier one (the driver's
// validation reports it): inside a render pass, where no reset can be
// recorded, the second sample is dropped.
TEST_F(Metal, SamplesTakenTwiceInOneCommandBufferHoldTheLaterValue) {
  auto samples = timestampSamples(*device, 3);
  ASSERT_TRUE(samples);
  auto buffer = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = texture(MTLPixelFormatRGBA8Unorm, 16, 16);
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.sampleBufferAttachments[0].sampleBuffer = samples;
  pass.sampleBufferAttachments[0].endOfFragmentSampleIndex = 2;  // taken again by the blit below
  auto cb = queue->commandBuffer();
  auto render = cb->renderCommandEncoderWithDescriptor(pass);
  render->sampleCountersInBuffer(samples.get(), 0, true);
  render->sampleCountersInBuffer(samples.get(), 0, true);  // cannot be reset inside the pass: dropped
  render->endEncoding();
  auto blit = cb->blitCommandEncoder();
  blit->sampleCountersInBuffer(samples.get(), 0, true);
  blit->fillBuffer(buffer.get(), {0, 1 << 20}, 1);
  blit->sampleCountersInBuffer(samples.get(), 1, true);
  blit->sampleCountersInBuffer(samples.get(), 0, true);
  blit->sampleCountersInBuffer(samples.get(), 2, true);
  blit->endEncoding();
  run(cb);
  const auto times = samples->resolveCounterRange({0, 3});
  ASSERT_EQ(times.size(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_NE(times[i].timestamp, MTLCounterErrorValue) << i;
  EXPECT_GE(times[0].timestamp, times[1].timestamp);
  EXPECT_GE(times[2].timestamp, times[0].timestamp);
}

// A sample index may be taken again while earlier work that wrote it is still
// on the GPU: the earlier value stays readable (a completion handler resolves
// it) until the later command buffer runs, whose value then lands in queue order.
TEST_F(Metal, SamplesTakenAgainKeepTheEarlierValueUntilTheLaterWorkRuns) {
  auto samples = timestampSamples(*device, 2);
  ASSERT_TRUE(samples);
  constexpr NSUInteger kBusyBytes = NSUInteger{64} << 20;
  auto busy = device->newBufferWithLength(kBusyBytes, MTLResourceStorageModePrivate);
  ASSERT_TRUE(busy);
  for (int round = 0; round < 3; ++round) {
    auto first = queue->commandBuffer();
    auto fills = first->blitCommandEncoder();
    fills->sampleCountersInBuffer(samples.get(), 0, true);
    for (uint8_t fill = 0; fill < 4; ++fill) fills->fillBuffer(busy.get(), {0, kBusyBytes}, fill);
    fills->sampleCountersInBuffer(samples.get(), 1, true);
    fills->endEncoding();
    first->commit();
    // The first command buffer has written sample 0 and may still be filling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (samples->resolveCounterRange({0, 1})[0].timestamp == MTLCounterErrorValue &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();

    auto second = queue->commandBuffer();
    auto blit = second->blitCommandEncoder();
    blit->sampleCountersInBuffer(samples.get(), 0, true);
    blit->endEncoding();
    first->waitUntilCompleted();
    const auto earlier = samples->resolveCounterRange({0, 2});
    ASSERT_EQ(earlier.size(), 2u);
    ASSERT_NE(earlier[0].timestamp, MTLCounterErrorValue) << round << ": encoding again wiped the earlier value";
    EXPECT_LE(earlier[0].timestamp, earlier[1].timestamp) << round;

    second->commit();
    second->waitUntilCompleted();
    EXPECT_EQ(first->status(), MTLCommandBufferStatusCompleted) << round;
    EXPECT_EQ(second->status(), MTLCommandBufferStatusCompleted) << round;
    const auto later = samples->resolveCounterRange({0, 2});
    ASSERT_NE(later[0].timestamp, MTLCounterErrorValue) << round;
    EXPECT_GE(later[0].timestamp, earlier[1].timestamp) << round << ": sample 0 is not the later command buffer's";
  }
}

}  // namespace

namespace {

// Command buffers keep what they use alive: everything is released by the
// test before the work runs, and the device must not see a destroyed object;
// once the work is done they let it go.
TEST_F(Metal, CommandBuffersKeepTheirResourcesAlive) {
  auto lib = library(R"(
#pragma stage(compute) fill
layout(local_size_x = 16) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = 7u; }
)");
  ASSERT_TRUE(lib);
  auto readback = device->newBufferWithLength(80, MTLResourceStorageModeShared);
  auto cb = queue->commandBuffer();
  std::weak_ptr<MTLBuffer> kept;
  {
    auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("fill"), nullptr);
    auto values = device->newBufferWithLength(64, MTLResourceStorageModePrivate);
    kept = values;
    auto compute = cb->computeCommandEncoder();
    compute->setComputePipelineState(pipeline);
    compute->setBuffer(values, 0, 0);
    compute->dispatchThreadgroups({1, 1, 1}, {16, 1, 1});
    compute->endEncoding();
    // Blits name their resources by plain pointer; the source is used by this blit alone.
    const uint32_t eights[4] = {8, 8, 8, 8};
    auto extra = device->newBufferWithBytes(eights, sizeof eights, MTLResourceStorageModeShared);
    auto blit = cb->blitCommandEncoder();
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(values.get(), 0, readback.get(), 0, 64);
    blit->copyFromBufferSourceOffsetToBufferDestinationOffsetSize(extra.get(), 0, readback.get(), 64, 16);
    blit->endEncoding();
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = texture(MTLPixelFormatRGBA8Unorm, 8, 8);
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  }
  lib.reset();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(readback->contents());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 7u);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(out[i], 8u);
  // Once the work is done the buffer lets go, though it is still held itself.
  EXPECT_TRUE(kept.expired()) << "the completed command buffer still keeps its resources";
}

// A dispatch whose kernel reads an empty slot is refused, also where the slot
// was emptied by a refused setting, so it cannot read the buffer an earlier
// dispatch used there.
TEST_F(Metal, DispatchesReadingAnEmptySlotAreRefused) {
  auto lib = library(R"(
#pragma stage(compute) copyValue
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Result { uint result; };
layout(set = 0, binding = 1) readonly buffer Source { uint value; };
void main() { result = value; }
)");
  ASSERT_TRUE(lib);
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("copyValue"), nullptr);
  ASSERT_TRUE(pipeline);
  const uint32_t seven = 7;
  auto source = device->newBufferWithBytes(&seven, sizeof seven, MTLResourceStorageModeShared);
  struct Case {
    const char* name;
    std::function<void(MTLComputeCommandEncoder&)> empty;
  } cases[] = {
      {"no buffer", [](auto& e) { e.setBuffer(nullptr, 0, 1); }},
      {"the buffer at its length", [&](auto& e) { e.setBuffer(source, source->length(), 1); }},
      {"the offset moved past the end", [&](auto& e) { e.setBufferOffset(source->length(), 1); }},
      {"no bytes", [&](auto& e) { e.setBytes(&seven, 0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = device->newBufferWithLength(4, MTLResourceStorageModeShared);
    auto second = device->newBufferWithLength(4, MTLResourceStorageModeShared);
    std::memset(second->contents(), 0, 4);
    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    compute->setComputePipelineState(pipeline);
    compute->setBuffer(source, 0, 1);
    compute->setBuffer(first, 0, 0);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    c.empty(*compute);
    compute->setBuffer(second, 0, 0);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    compute->endEncoding();
    run(cb);
    EXPECT_EQ(*static_cast<const uint32_t*>(first->contents()), 7u);
    EXPECT_EQ(*static_cast<const uint32_t*>(second->contents()), 0u);
  }
}

// A submission that fails (the device lost, out of memory) completes its
// command buffer with an error and runs its handlers; work of other queues
// committed after it still completes, and the queue itself recovers.
TEST_F(Metal, FailedSubmissionsEndInAnErrorAndOtherQueuesKeepRunning) {
  struct Case {
    VkResult failure;
    NSInteger code;
  };
  const Case cases[] = {{VK_ERROR_DEVICE_LOST, MTLCommandBufferErrorDeviceRemoved},
                        {VK_ERROR_OUT_OF_DEVICE_MEMORY, MTLCommandBufferErrorOutOfMemory},
                        {VK_ERROR_UNKNOWN, MTLCommandBufferErrorInternal}};
  auto failing = device->newCommandQueue();
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    vulkanContext(*device).failNextSubmissions(c.failure, 1);
    auto lost = failing->commandBuffer();
    std::atomic<MTLCommandBufferStatus> statusInHandler{MTLCommandBufferStatusNotEnqueued};
    lost->addCompletedHandler([&](MTLCommandBuffer* done) { statusInHandler = done->status(); });
    lost->blitCommandEncoder()->endEncoding();
    lost->commit();

    auto other = commitClear(target, MTLClearColorMake(0, 1, 0, 1));
    other->waitUntilCompleted();
    EXPECT_EQ(other->status(), MTLCommandBufferStatusCompleted);
    EXPECT_EQ(read(*target)[0], rgba(0, 255, 0, 255));

    lost->waitUntilCompleted();
    EXPECT_EQ(lost->status(), MTLCommandBufferStatusError);
    EXPECT_EQ(statusInHandler.load(), MTLCommandBufferStatusError);
    ASSERT_NE(lost->error(), nullptr);
    EXPECT_EQ((*lost->error())->domain(), MTLCommandBufferErrorDomain);
    EXPECT_EQ((*lost->error())->code(), c.code);

    auto after = failing->commandBuffer();
    after->blitCommandEncoder()->endEncoding();
    run(after);
    EXPECT_EQ(after->error(), nullptr);
  }
}

// Uploads, readbacks and image set-up run at once and wait for the GPU. When
// their submission fails they end at once and say so: nothing is made, a
// readback leaves the caller's bytes as they were, and nothing waits for work
// that never reached the GPU. The next ones run again.
TEST_F(Metal, FailedImmediateWorkIsReportedAndNotWaitedFor) {
  const uint32_t kUnread = 0xdeadbeef;
  const std::vector<uint32_t> green(16, rgba(0, 255, 0, 255));
  auto shared = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  ASSERT_TRUE(shared);
  shared->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, green.data(), 16, 0);
  const struct {
    const char* name;
    std::function<bool()> failedCleanly;
  } cases[] = {
      {"private buffer from bytes",
       [&] { return !device->newBufferWithBytes(green.data(), 64, MTLResourceStorageModePrivate); }},
      {"texture", [&] { return !texture(MTLPixelFormatRGBA8Unorm, 4, 4); }},
      {"readback",
       [&] {
         std::vector<uint32_t> pixels(16, kUnread);
         shared->getBytes(pixels.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 0);
         return pixels == std::vector<uint32_t>(16, kUnread);
       }},
      {"timestamps",
       [&] {
         uint64_t cpu = 0, gpu = 1;
         device->sampleTimestamps(&cpu, &gpu);
         return cpu > 0 && gpu == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vulkanContext(*device).failNextSubmissions(VK_ERROR_DEVICE_LOST, 1);
    auto ran = std::async(std::launch::async, c.failedCleanly);
    if (ran.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "waits for work that was never submitted";
      std::abort();
    }
    EXPECT_TRUE(ran.get());
    EXPECT_EQ(read(*shared), green);
  }
}

// Every upload and readback records into one command buffer: a pool reset
// keeps the buffers it allocated, so one allocated per call stayed for the
// device's life and made each later reset walk them all.
TEST_F(Metal, ImmediateWorkRecordsIntoOneCommandBuffer) {
  std::set<VkCommandBuffer> used;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(vulkanContext(*device).runNow([&](VkCommandBuffer cmd) { used.insert(cmd); }));
  ASSERT_TRUE(texture(MTLPixelFormatRGBA8Unorm, 4, 4));
  EXPECT_TRUE(vulkanContext(*device).runNow([&](VkCommandBuffer cmd) { used.insert(cmd); }));
  EXPECT_EQ(used.size(), 1u);
}

// A queue released right after its work completed (its last command buffer
// releases it on the completion thread, or the caller does) waits for the
// driver before it destroys what the submissions named: the thread sanitizer
// sees the validation layer still using the queue's semaphore otherwise.
TEST_F(Metal, QueuesReleasedRightAfterTheirWorkLeaveTheDriverDone) {
  for (int i = 0; i < 100; ++i) {
    auto shortLived = device->newCommandQueue();
    auto cb = shortLived->commandBuffer();
    cb->blitCommandEncoder()->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
  }
}

// The completion threads let go of a buffer once its handlers have run: the
// last one finished must not keep itself, its queue and the queue's Vulkan
// objects alive until some later commit on the device.
TEST_F(Metal, ReleasedQueuesGoOnceTheirLastWorkIsDone) {
  auto shortLived = device->newCommandQueue();
  std::weak_ptr<MTLCommandQueue> watchQueue = shortLived;
  std::weak_ptr<MTLCommandBuffer> watchBuffer;
  {
    auto cb = shortLived->commandBuffer();
    watchBuffer = cb;
    cb->blitCommandEncoder()->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  shortLived.reset();
  // The threads drop their reference just after the handlers have run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watchQueue.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watchBuffer.expired());
  EXPECT_TRUE(watchQueue.expired());
}

// Released memory leaves the device's count.
TEST_F(Metal, AllocatedSizeFallsWhenResourcesAreReleased) {
  const NSUInteger before = device->currentAllocatedSize();
  {
    auto buffer = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
    auto image = texture(MTLPixelFormatRGBA8Unorm, 256, 256);
    MTLHeapDescriptor heapDescriptor;
    heapDescriptor.size = 1 << 20;
    auto heap = device->newHeapWithDescriptor(heapDescriptor);
    ASSERT_TRUE(buffer && image && heap);
    EXPECT_GE(device->currentAllocatedSize(), before + (1 << 20) + 256 * 256 * 4 + (1 << 20));
  }
  EXPECT_EQ(device->currentAllocatedSize(), before);
}

// A completed handler that waits for a surface a later command buffer writes
// must not wait forever: the write ends when the GPU is done with it, whatever
// the handlers of earlier buffers are doing.
TEST_F(Metal, HandlersMayWaitForSurfacesThatLaterBuffersWrite) {
  const SurfaceTarget target = bgraSurfaceTarget(8, 8);
  const IOSurfaceRef& surface = target.surface;
  const std::shared_ptr<MTLTexture>& onSurface = target.texture;
  ASSERT_TRUE(onSurface);

  std::mutex mutex;
  std::condition_variable changed;
  bool laterCommitted = false, handlerDone = false;
  uint32_t seenByHandler = 0;
  auto first = queue->commandBuffer();
  first->addCompletedHandler([&](MTLCommandBuffer*) {
    {
      std::unique_lock<std::mutex> guard(mutex);
      changed.wait(guard, [&] { return laterCommitted; });
    }
    surface->lock(kIOSurfaceLockReadOnly, nullptr);  // waits for the later buffer's write
    seenByHandler = *static_cast<const uint32_t*>(surface->getBaseAddress());
    surface->unlock(kIOSurfaceLockReadOnly, nullptr);
    std::lock_guard<std::mutex> guard(mutex);
    handlerDone = true;
    changed.notify_all();
  });
  first->blitCommandEncoder()->endEncoding();
  first->commit();
  auto later = commitClear(onSurface, MTLClearColorMake(0, 0, 1, 1));
  {
    std::unique_lock<std::mutex> guard(mutex);
    laterCommitted = true;
    changed.notify_all();
    if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return handlerDone; })) {
      ADD_FAILURE() << "the handler still waits for the surface";
      std::fflush(stdout);
      std::_Exit(1);  // the completion thread is stuck: the process cannot end normally
    }
  }
  EXPECT_EQ(seenByHandler, 0xFF0000FFu);
  later->waitUntilCompleted();
}

}  // namespace

// The command pools' memory: every block is aligned as asked, a released block
// of a size class is handed out again, and growing a block keeps its bytes.
TEST(CommandMemory, BlocksAreAlignedReusedAndKeptOnGrowth) {
  mtlvk::CommandMemory memory;
  const VkAllocationCallbacks& callbacks = *memory.callbacks();
  struct Case {
    size_t size, alignment;
  };
  const Case cases[] = {{1, 8}, {16, 16}, {17, 8}, {1024, 16}, {1025, 8}, {64, 64}, {100000, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes aligned " << c.alignment);
    void* block = callbacks.pfnAllocation(callbacks.pUserData, c.size, c.alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    std::memset(block, 0x5A, c.size);
    void* grown = callbacks.pfnReallocation(callbacks.pUserData, block, c.size * 3, c.alignment, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % c.alignment, 0u);
    const unsigned char* bytes = static_cast<const unsigned char*>(grown);
    EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](unsigned char b) { return b == 0x5A; }));
    callbacks.pfnFree(callbacks.pUserData, grown);
  }
  void* first = memory.allocate(40, 8);
  memory.release(first);
  EXPECT_EQ(memory.allocate(48, 8), first);  // 33..48 bytes share a class
  EXPECT_NE(memory.allocate(48, 8), first);
  EXPECT_EQ(memory.reallocate(nullptr, 0, 8), nullptr);
}
