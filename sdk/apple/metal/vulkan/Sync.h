/*
 * Declares the Vulkan side of fences, events and counter sample buffers. Events and sample buffers
 * share ownership of the context, whose device their destructors need, and come from create
 * functions because making their Vulkan handle can fail. The device pointer is plain: it is handed
 * back to callers and not owned.
 */
#pragma once

#include <memory>

#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/vulkan/Context.h"

namespace mtlvk {

// Holds no Vulkan object of its own, just the device it was made for.
class Fence : public MTLFence {
 public:
  explicit Fence(MTLDevice* device) : device_(device) {}
  MTLDevice* device() const override { return device_; }

 private:
  MTLDevice* device_;
};

// A timeline semaphore; the shared variant is the same object with CPU access.
class Event : public MTLSharedEvent {
 public:
  // Null when the semaphore cannot be made.
  static std::shared_ptr<Event> create(std::shared_ptr<Context> context, MTLDevice* device);
  ~Event() override;
  MTLDevice* device() const override { return device_; }
  uint64_t signaledValue() const override;
  void setSignaledValue(uint64_t value) override;
  bool waitUntilSignaledValue(uint64_t value, uint64_t timeoutMilliseconds) override;
  // The event keeps ownership: the handle is valid while the event lives.
  VkSemaphore semaphore() const { return semaphore_; }

 private:
  // Private because semaphore_ is still null here; create fills it in before a caller sees the
  // event.
  Event(std::shared_ptr<Context> context, MTLDevice* device) : context_(std::move(context)), device_(device) {}
  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

// A pool of timestamp queries, one for each sample.
class CounterSampleBuffer : public MTLCounterSampleBuffer, public std::enable_shared_from_this<CounterSampleBuffer> {
 public:
  static std::shared_ptr<CounterSampleBuffer> create(std::shared_ptr<Context> context, MTLDevice* device,
                                                     const MTLCounterSampleBufferDescriptor& descriptor,
                                                     NSErrorPtr* error);
  ~CounterSampleBuffer() override;
  MTLDevice* device() const override { return device_; }
  NSUInteger sampleCount() const override { return count_; }
  std::vector<MTLCounterResultTimestamp> resolveCounterRange(NSRange range) override;
  // Whether the index names a sample of the buffer; logged when not.
  bool holdsSample(NSUInteger index) const;
  VkQueryPool pool() const { return pool_; }

 private:
  CounterSampleBuffer(std::shared_ptr<Context> context, MTLDevice* device, NSUInteger count)
      : context_(std::move(context)), device_(device), count_(count) {}
  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  // At least 1 and at most 2^32 - 1, checked by create, so an index below it survives the cast to
  // the 32 bits that Vulkan takes.
  NSUInteger count_;
  VkQueryPool pool_ = VK_NULL_HANDLE;
};

}  // namespace mtlvk
