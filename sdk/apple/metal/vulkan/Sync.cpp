/*
 * Implements events over timeline semaphores and timestamp samples over query pools. Both are
 * built by a factory that makes the object first and its Vulkan handle second, so on failure the
 * destructor meets a null handle and skips it. A sample is reset before it is written, on the CPU
 * at creation and by the command buffers later, and it is read back together with a flag telling
 * whether it was written.
 */
#include "sdk/apple/metal/vulkan/Sync.h"

#include <cstdint>

#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/vulkan/CommandBuffer.h"
#include "sdk/apple/metal/vulkan/EncoderBase.h"

namespace mtlvk {

std::shared_ptr<Event> Event::create(std::shared_ptr<Context> context, MTLDevice* device) {
  std::shared_ptr<Event> event(new Event(std::move(context), device));
  // If no semaphore comes back, the half-made event dies with this pointer and the caller gets
  // null.
  event->semaphore_ = event->context_->createTimelineSemaphore();
  return event->semaphore_ ? event : nullptr;
}

Event::~Event() {
  // A forked child makes no Vulkan call here and just drops its copy of the handle.
  if (semaphore_ && !context_->inForkedChild()) vkDestroySemaphore(context_->device(), semaphore_, nullptr);
}

uint64_t Event::signaledValue() const {
  // Stays 0 if the query fails.
  uint64_t value = 0;
  vkGetSemaphoreCounterValue(context_->device(), semaphore_, &value);
  return value;
}

void Event::setSignaledValue(uint64_t value) {
  // A timeline only moves forward.
  if (value <= signaledValue()) return;
  // Vulkan demands a value strictly above the current one, which is why an equal value has
  // returned already.
  VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  info.semaphore = semaphore_;
  info.value = value;
  vkSignalSemaphore(context_->device(), &info);
}

bool Event::waitUntilSignaledValue(uint64_t value, uint64_t timeoutMilliseconds) {
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &semaphore_;
  info.pValues = &value;
  // A timeout whose nanoseconds pass 64 bits waits as long as the device can.
  uint64_t nanoseconds = 0;
  // The product passes 64 bits from 18446744073710 ms on; wrapped, such a wait would end almost at
  // once.
  if (__builtin_mul_overflow(timeoutMilliseconds, uint64_t(1000000), &nanoseconds)) nanoseconds = UINT64_MAX;
  // A timeout and a device error both give false.
  return vkWaitSemaphores(context_->device(), &info, nanoseconds) == VK_SUCCESS;
}

std::shared_ptr<CounterSampleBuffer> CounterSampleBuffer::create(std::shared_ptr<Context> context, MTLDevice* device,
                                                                 const MTLCounterSampleBufferDescriptor& d,
                                                                 NSErrorPtr* error) {
  // The device counts queries in 32 bits: a larger count would make a pool cut to its low bits.
  if (!d.counterSet || d.counterSet->name() != MTLCommonCounterSetTimestamp || d.sampleCount == 0 ||
      d.sampleCount > UINT32_MAX) {
    const std::string message =
        "only timestamp counter sample buffers with at least one sample and at most 2^32 - 1 are supported";
    logError("%s", message.c_str());
    if (error) *error = NSError::errorWithDomain("MTLCounterErrorDomain", 1, message);
    return nullptr;
  }
  std::shared_ptr<CounterSampleBuffer> buffer(new CounterSampleBuffer(std::move(context), device, d.sampleCount));
  buffer->setLabel(d.label);
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = uint32_t(d.sampleCount);
  if (vkCreateQueryPool(buffer->context_->device(), &info, nullptr, &buffer->pool_) != VK_SUCCESS) return nullptr;
  // A query has to be reset before its first use. After this one, samples not yet written read as
  // unavailable.
  vkResetQueryPool(buffer->context_->device(), buffer->pool_, 0, info.queryCount);
  return buffer;
}

CounterSampleBuffer::~CounterSampleBuffer() {
  if (pool_ && !context_->inForkedChild()) vkDestroyQueryPool(context_->device(), pool_, nullptr);
}

bool CounterSampleBuffer::holdsSample(NSUInteger index) const {
  if (index < count_) return true;
  logError("counter sample %lu is past the %lu samples of its buffer", index, count_);
  return false;
}

std::vector<MTLCounterResultTimestamp> CounterSampleBuffer::resolveCounterRange(NSRange range) {
  std::vector<MTLCounterResultTimestamp> results;
  if (!fitsWithin(range.location, range.length, count_) || range.length == 0) return results;
  // Two words a sample, the ticks and then the availability: samples 4 and 5 land as t4, a4, t5,
  // a5. The words start at zero, so a query that yields nothing reads as unavailable.
  std::vector<uint64_t> raw(range.length * 2);
  // Without the wait flag the call does not block on samples still to be written; they come back
  // with availability 0 and turn into MTLCounterErrorValue below.
  vkGetQueryPoolResults(context_->device(), pool_, uint32_t(range.location), uint32_t(range.length),
                        raw.size() * sizeof(uint64_t), raw.data(), 2 * sizeof(uint64_t),
                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  // The period is in nanoseconds a tick: 25 ticks at a period of 40 give 1000.
  const double period = context_->properties().limits.timestampPeriod;
  for (NSUInteger i = 0; i < range.length; ++i)
    results.push_back({raw[2 * i + 1] ? uint64_t(double(raw[2 * i]) * period) : MTLCounterErrorValue});
  return results;
}

// Records nothing for a null buffer or an index past its end. The first use of a sample in a
// command buffer relies on the reset that resetSampleFirst arranges ahead of the work; a later use
// resets the query inline, which Vulkan forbids inside a render pass.
void writeTimestamp(CommandBuffer& commandBuffer, VkCommandBuffer cmd, MTLCounterSampleBuffer* buffer,
                    NSUInteger sampleIndex, bool insideRenderPass) {
  auto* samples = static_cast<CounterSampleBuffer*>(buffer);
  if (!samples || !samples->holdsSample(sampleIndex)) return;
  // Not reset on the CPU: earlier work still in flight may write the sample,
  // and its value must stay readable until this work runs.
  if (!commandBuffer.resetSampleFirst(samples->pool(), uint32_t(sampleIndex))) {
    // Taken again by this work: the reset before the work is behind the
    // earlier write, so this write needs one of its own.
    if (insideRenderPass) {
      logError("counter sample %lu is taken again inside a render pass, which cannot reset it; it keeps the earlier "
               "value",
               sampleIndex);
      return;
    }
    vkCmdResetQueryPool(cmd, samples->pool(), uint32_t(sampleIndex), 1);
  }
  // With all commands as the stage, the time is taken once the commands recorded before have
  // finished.
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, samples->pool(), uint32_t(sampleIndex));
}

}  // namespace mtlvk
