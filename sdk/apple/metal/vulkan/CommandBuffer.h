#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/vulkan/CommandMemory.h"
#include "sdk/apple/metal/vulkan/Context.h"

class IOSurface;
class MTLBuffer;
class MTLCounterSampleBuffer;
class MTLTexture;

namespace mtlvk {

class Buffer;
class CommandQueue;
class Texture;

// A command pool with its command buffer and a scratch area for set*Bytes,
// reused by the queue once the GPU is done with it. The pool's memory stays
// with it, so a frame's commands reuse the last frame's blocks.
struct Recording {
  VkCommandPool pool = VK_NULL_HANDLE;
  std::unique_ptr<CommandMemory> memory;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkQueryPool times = VK_NULL_HANDLE;  // GPU timestamps of the start and the end
  // Submitted before the work: resets the counter samples it writes.
  VkCommandBuffer sampleResets = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<Buffer>> scratch;
  size_t scratchIndex = 0;
  VkDeviceSize scratchOffset = 0;
  // Descriptor sets of pipelines with more resources than a push holds.
  std::vector<VkDescriptorPool> descriptorPools;
  size_t descriptorPoolIndex = 0;
};

class CommandBuffer : public MTLCommandBuffer, public std::enable_shared_from_this<CommandBuffer> {
 public:
  CommandBuffer(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Recording> recording, bool retainReferences);
  ~CommandBuffer() override;

  MTLDevice* device() const override;
  MTLCommandBufferStatus status() const override;
  const NSErrorPtr* error() const override;
  bool retainedReferences() const override { return retainReferences_; }

  std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(
      const MTLRenderPassDescriptor& descriptor) override;
  std::shared_ptr<MTLParallelRenderCommandEncoder> parallelRenderCommandEncoderWithDescriptor(
      const MTLRenderPassDescriptor& descriptor) override;
  std::shared_ptr<MTLComputeCommandEncoder> computeCommandEncoder() override;
  std::shared_ptr<MTLBlitCommandEncoder> blitCommandEncoder() override;
  std::shared_ptr<MTLResourceStateCommandEncoder> resourceStateCommandEncoder() override;

  void addScheduledHandler(MTLCommandBufferHandler handler) override;
  void addCompletedHandler(MTLCommandBufferHandler handler) override;
  void presentDrawable(std::shared_ptr<MTLDrawable> drawable) override;
  void presentDrawableAfterMinimumDuration(std::shared_ptr<MTLDrawable> drawable, double duration) override;
  void encodeWaitForEvent(std::shared_ptr<MTLEvent> event, uint64_t value) override;
  void encodeSignalEvent(std::shared_ptr<MTLEvent> event, uint64_t value) override;

  void enqueue() override {}
  void commit() override;
  void waitUntilScheduled() override;
  void waitUntilCompleted() override;
  double GPUStartTime() const override;
  double GPUEndTime() const override;
  void pushDebugGroup(const std::string& name) override { (void)name; }
  void popDebugGroup() override {}

  // For encoders.
  Context& context() const;
  const std::shared_ptr<CommandQueue>& queue() const { return queue_; }
  VkCommandBuffer recordingCommandBuffer();
  void encoderEnded();
  // Keeps an object alive until the GPU is done: resources the work uses only
  // when references are retained, the stand-in's own objects (`always`) in any case.
  void retain(std::shared_ptr<void> object, bool always = false);
  // The same for objects that encoders receive as plain pointers.
  void retain(MTLBuffer* buffer);
  void retain(MTLTexture* texture);
  void retain(MTLCounterSampleBuffer* samples);
  // Notes that the work writes this texture (IOSurface-backed ones are recorded).
  void writes(Texture* texture);
  // Resets a counter sample before any of the work runs, in queue order: a
  // render pass cannot reset, and a CPU reset would race earlier work. False
  // when the work already takes that sample (already reset).
  bool resetSampleFirst(VkQueryPool pool, uint32_t index);
  // A descriptor set of the layout that lives until the GPU is done; null
  // handle when the device is out of memory.
  VkDescriptorSet descriptorSet(VkDescriptorSetLayout layout);
  // Copies bytes into GPU-visible scratch memory of this command buffer.
  bool scratch(const void* bytes, VkDeviceSize length, VkBuffer* buffer, VkDeviceSize* offset);

  // For the queue and its completion threads.
  VkSubmitInfo2 submitInfo(uint64_t signalValue, VkSemaphore timeline);
  // The GPU is done (or the work never ran: `result` is not success); the
  // surfaces the work wrote, its drawables (presented) and the queue slot are
  // released here, before any handler runs.
  void finishGPUWork(VkResult result);
  void markScheduled();
  // Waits for finishGPUWork, then sets Completed or Error and runs the handlers.
  void markCompleted();
  std::unique_ptr<Recording> takeRecording() { return std::move(recording_); }
  // For tests: whether the GPU work has ended; its queue slot is then given
  // back or about to be.
  bool gpuWorkEnded() const;
  // For tests: the memory of the pool this command buffer records into.
  const CommandMemory* commandMemory() const { return recording_ ? recording_->memory.get() : nullptr; }

 private:
  bool beginEncoder();
  void addHandler(std::vector<MTLCommandBufferHandler>& list, const bool& listRun, MTLCommandBufferHandler handler,
                  const char* kind);
  void runHandlers(std::vector<MTLCommandBufferHandler>& list, bool& listRun);
  void recordSampleResets();
  template <class Encoder>
  std::shared_ptr<Encoder> opened(std::shared_ptr<Encoder> encoder);

  std::shared_ptr<CommandQueue> queue_;
  std::unique_ptr<Recording> recording_;
  const bool retainReferences_;
  bool begun_ = false;
  bool encoderOpen_ = false;
  std::weak_ptr<MTLCommandEncoder> openEncoder_;
  bool committed_ = false;

  // The encoders of a parallel render encoder record on several threads.
  std::mutex encodingMutex_;
  std::vector<std::shared_ptr<void>> retained_;
  std::vector<std::shared_ptr<IOSurface>> surfaces_;
  std::vector<std::pair<std::shared_ptr<MTLDrawable>, double>> drawables_;
  std::vector<MTLCommandBufferHandler> scheduledHandlers_, completedHandlers_;
  std::vector<VkSemaphoreSubmitInfo> waits_, signals_;
  std::vector<std::pair<VkQueryPool, uint32_t>> sampleResets_;
  VkCommandBufferSubmitInfo commandInfos_[2]{};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  MTLCommandBufferStatus status_ = MTLCommandBufferStatusNotEnqueued;
  bool gpuDone_ = false;
  bool workEnded_ = false;
  VkResult gpuResult_ = VK_SUCCESS;
  NSErrorPtr error_;
  // The handlers of that kind have run: ones added from now on run at once.
  bool scheduledHandlersRun_ = false, completedHandlersRun_ = false;
  bool finished_ = false;  // completed and its handlers have run
  double startTime_ = 0, endTime_ = 0;
};

}  // namespace mtlvk
