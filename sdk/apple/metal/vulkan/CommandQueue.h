#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/vulkan/CommandBuffer.h"
#include "sdk/apple/metal/vulkan/CommandMemory.h"

namespace mtlvk {

// Finishes committed command buffers in commit order with two threads: one
// waits for the GPU and releases each buffer's surface writes at once, the
// other runs the scheduled and completed handlers. A handler may therefore
// wait for a surface that a later buffer writes. One per device, so that a
// queue may be released from a handler.
class CompletionThread {
 public:
  CompletionThread();
  // Finishes everything pending first; in a forked child, where neither
  // thread exists, leaves what they share as it is.
  ~CompletionThread();
  // `submitted` is the submission's result: anything but success completes
  // the buffer with an error without waiting for the GPU. In a forked child
  // the buffer completes with its error before push returns.
  void push(std::shared_ptr<CommandBuffer> commandBuffer, VkDevice device, VkSemaphore timeline, uint64_t value,
            VkResult submitted);
  // Whether the calling thread is the one that runs this device's handlers.
  bool runsHandlersHere() const;

 private:
  struct Pending {
    std::shared_ptr<CommandBuffer> commandBuffer;
    VkDevice device;
    VkSemaphore timeline;
    uint64_t value;
    VkResult submitted;
  };
  struct Shared;
  // Blocks for the next entry of `queue`; false once stopping with nothing left.
  bool next(std::deque<Pending>& queue, Pending& out);
  void waitForGPU();
  void runHandlers();

  const pid_t process_;  // where the threads run
  std::unique_ptr<Shared> shared_;
};

// A secondary command buffer with its pool and the pool's memory, reused by the
// queue once the GPU is done with it.
struct SecondaryRecording {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  std::unique_ptr<CommandMemory> memory;
};

// Command buffers of a queue run in commit order; each commit signals the next
// value of the queue's timeline semaphore.
class CommandQueue : public MTLCommandQueue, public std::enable_shared_from_this<CommandQueue> {
 public:
  static std::shared_ptr<CommandQueue> create(std::shared_ptr<Context> context, MTLDevice* device,
                                              CompletionThread* completion, NSUInteger maxCommandBufferCount);
  ~CommandQueue() override;

  MTLDevice* device() const override { return device_; }
  std::shared_ptr<MTLCommandBuffer> commandBuffer() override;
  std::shared_ptr<MTLCommandBuffer> commandBufferWithUnretainedReferences() override;
  std::shared_ptr<MTLCommandBuffer> commandBufferWithDescriptor(const MTLCommandBufferDescriptor& descriptor) override;

  Context& context() const { return *context_; }
  const CompletionThread& completion() const { return *completion_; }
  const std::shared_ptr<Context>& sharedContext() const { return context_; }
  // Submits a committed command buffer and hands it to the completion thread.
  void submit(std::shared_ptr<CommandBuffer> commandBuffer);
  // Returns a recording for reuse, and the command buffer's slot.
  void recycle(std::unique_ptr<Recording> recording);
  // A secondary command buffer ready to begin; any thread. Null, with a log
  // line, when the driver refused one.
  std::unique_ptr<SecondaryRecording> takeSecondary();
  // Resets a secondary the GPU is done with and keeps it for reuse.
  void recycleSecondary(std::unique_ptr<SecondaryRecording> secondary);

 private:
  CommandQueue(std::shared_ptr<Context> context, MTLDevice* device, CompletionThread* completion, NSUInteger maxCount);
  std::shared_ptr<MTLCommandBuffer> make(bool retainReferences);

  std::shared_ptr<Context> context_;
  MTLDevice* device_;
  const NSUInteger maxCount_;
  VkSemaphore timeline_ = VK_NULL_HANDLE;

  std::mutex mutex_;
  std::condition_variable slotFreed_;
  NSUInteger outstanding_ = 0;  // made and not yet completed
  uint64_t lastSignal_ = 0;
  std::vector<std::unique_ptr<Recording>> freeRecordings_;
  std::vector<std::unique_ptr<SecondaryRecording>> freeSecondaries_;
  CompletionThread* completion_;
};

}  // namespace mtlvk
