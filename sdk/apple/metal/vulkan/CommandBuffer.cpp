/*
 * Carries a Metal command buffer from recording to completion. Encoders are opened one at a time
 * and record into one Vulkan command buffer; commit() closes it and hands it to the queue, after
 * which markScheduled(), finishGPUWork() and markCompleted() move the state on and wake waiters
 * through changed_. The lock mutex_ guards status, results and handler lists, while encodingMutex_
 * guards what encoders add: retained objects, surfaces, sample resets, descriptor pools and
 * scratch memory. Handlers run with neither lock held, so they may call back into the command
 * buffer.
 */
#include "sdk/apple/metal/vulkan/CommandBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/vulkan/BlitEncoder.h"
#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/CommandQueue.h"
#include "sdk/apple/metal/vulkan/ComputeEncoder.h"
#include "sdk/apple/metal/vulkan/RenderEncoder.h"
#include "sdk/apple/metal/vulkan/Sync.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {
// Both the size of one scratch chunk and the most that a single request may take.
constexpr VkDeviceSize kScratchChunk = 256 * 1024;
}  // namespace

// Takes over the recording, which goes back to the queue exactly once: from the destructor if
// never committed, else from finishGPUWork().
CommandBuffer::CommandBuffer(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Recording> recording,
                             bool retainReferences)
    : queue_(std::move(queue)), recording_(std::move(recording)), retainReferences_(retainReferences) {}

CommandBuffer::~CommandBuffer() {
  // Never committed: give the recording and the queue slot back.
  if (!committed_) queue_->recycle(std::move(recording_));
}

MTLDevice* CommandBuffer::device() const { return queue_->device(); }
Context& CommandBuffer::context() const { return queue_->context(); }

MTLCommandBufferStatus CommandBuffer::status() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return status_;
}

// Begins the Vulkan command buffer on first use, so one that is dropped without an encoder or a
// commit records nothing.
VkCommandBuffer CommandBuffer::recordingCommandBuffer() {
  if (!begun_) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(recording_->commandBuffer, &begin);
    // Queries must be reset before they are written. Number 0 takes the start time here and number
    // 1 the end time in commit().
    vkResetQueryPool(context().device(), recording_->times, 0, 2);
    vkCmdWriteTimestamp2(recording_->commandBuffer, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, recording_->times, 0);
    begun_ = true;
  }
  return recording_->commandBuffer;
}

// Marks an encoder as open before it exists. The caller must pass its encoder to opened(), which
// takes the mark back if creation failed.
bool CommandBuffer::beginEncoder() {
  if (committed_ || encoderOpen_) {
    logError(committed_ ? "encoder requested from a committed command buffer"
                        : "encoder requested while another encoder of the command buffer is open");
    return false;
  }
  encoderOpen_ = true;
  // Makes the new encoder's work wait for all that was recorded before it, so encoders need no
  // knowledge of each other.
  fullBarrier(recordingCommandBuffer());
  return true;
}

void CommandBuffer::encoderEnded() { encoderOpen_ = false; }

// The encoder is remembered through a weak reference, for commit() to end it if it is still open.
// A null encoder clears the mark, or no other could be opened on this command buffer.
template <class Encoder>
std::shared_ptr<Encoder> CommandBuffer::opened(std::shared_ptr<Encoder> encoder) {
  if (encoder) openEncoder_ = encoder;
  else encoderOpen_ = false;
  return encoder;
}

std::shared_ptr<MTLRenderCommandEncoder> CommandBuffer::renderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor& descriptor) {
  if (!beginEncoder()) return nullptr;
  return opened<MTLRenderCommandEncoder>(RenderEncoder::create(shared_from_this(), descriptor));
}

std::shared_ptr<MTLParallelRenderCommandEncoder> CommandBuffer::parallelRenderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor& descriptor) {
  if (!beginEncoder()) return nullptr;
  return opened<MTLParallelRenderCommandEncoder>(ParallelRenderEncoder::create(shared_from_this(), descriptor));
}

std::shared_ptr<MTLComputeCommandEncoder> CommandBuffer::computeCommandEncoder() {
  if (!beginEncoder()) return nullptr;
  return opened<MTLComputeCommandEncoder>(std::make_shared<ComputeEncoder>(shared_from_this()));
}

std::shared_ptr<MTLBlitCommandEncoder> CommandBuffer::blitCommandEncoder() {
  if (!beginEncoder()) return nullptr;
  return opened<MTLBlitCommandEncoder>(std::make_shared<BlitEncoder>(shared_from_this()));
}

std::shared_ptr<MTLResourceStateCommandEncoder> CommandBuffer::resourceStateCommandEncoder() {
  if (!beginEncoder()) return nullptr;
  return opened<MTLResourceStateCommandEncoder>(std::make_shared<ResourceStateEncoder>(shared_from_this()));
}

void CommandBuffer::addScheduledHandler(MTLCommandBufferHandler handler) {
  addHandler(scheduledHandlers_, scheduledHandlersRun_, std::move(handler), "scheduled");
}

void CommandBuffer::addCompletedHandler(MTLCommandBufferHandler handler) {
  addHandler(completedHandlers_, completedHandlersRun_, std::move(handler), "completed");
}

// listRun is a reference because it has to be read under the lock. runHandlers() sets it under the
// same lock, so a handler is either in the list before the last look or runs here; it cannot fall
// between.
void CommandBuffer::addHandler(std::vector<MTLCommandBufferHandler>& list, const bool& listRun,
                               MTLCommandBufferHandler handler, const char* kind) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!listRun) {
      list.push_back(std::move(handler));
      return;
    }
  }
  // The buffer's handlers of this kind have all run: one added now would never
  // be called, and whoever waits on it would wait forever. So it runs now.
  logError("%s handler added to a command buffer whose %s handlers have run; it runs now", kind, kind);
  // Called after the lock is released: the handler may ask for status() or add another handler,
  // and the mutex is not recursive.
  handler(this);
}

void CommandBuffer::runHandlers(std::vector<MTLCommandBufferHandler>& list, bool& listRun) {
  // Handlers may add handlers of their kind; those run here too, in order.
  std::vector<MTLCommandBufferHandler> handlers;
  // If A adds B while it runs, the first pass runs A, the second runs B, and the third finds the
  // list empty and ends.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handlers.swap(list);
      if (handlers.empty()) {
        // Set in the same locked section that found the list empty, so no handler can be added in
        // between and be forgotten.
        listRun = true;
        return;
      }
    }
    for (auto& handler : handlers) handler(this);
    handlers.clear();
  }
}

void CommandBuffer::presentDrawable(std::shared_ptr<MTLDrawable> drawable) {
  presentDrawableAfterMinimumDuration(std::move(drawable), 0.0);
}

void CommandBuffer::presentDrawableAfterMinimumDuration(std::shared_ptr<MTLDrawable> drawable, double duration) {
  if (!drawable) return;
  // The completion thread presents the list once the work is done: a drawable
  // added later would race it, and never be presented.
  if (committed_) {
    logError("drawable presented by a committed command buffer; it is not presented");
    return;
  }
  // Presented by finishGPUWork() in the order added. A duration of 0 means a plain present.
  drawables_.push_back({std::move(drawable), duration});
}

// An event that is null or of another class is ignored without a log.
void CommandBuffer::encodeWaitForEvent(std::shared_ptr<MTLEvent> event, uint64_t value) {
  auto e = std::dynamic_pointer_cast<Event>(event);
  if (!e) return;
  // The submission that would wait has gone out.
  if (committed_) return logError("event wait encoded into a committed command buffer; it is not encoded");
  // The wait belongs to the submission, not to a place in the recording: it holds back the whole
  // command buffer, including encoders recorded before this call.
  waits_.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, e->semaphore(), value,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  // The semaphore must live until the submission is done, whatever the reference mode.
  retain(e, true);
}

void CommandBuffer::encodeSignalEvent(std::shared_ptr<MTLEvent> event, uint64_t value) {
  auto e = std::dynamic_pointer_cast<Event>(event);
  if (!e) return;
  if (committed_) return logError("event signal encoded into a committed command buffer; it is not encoded");
  // Signalled when the whole submission has finished, together with the queue's timeline value
  // that submitInfo() adds.
  signals_.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, e->semaphore(), value,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  retain(e, true);
}

// Holds the object until the completed handlers have run. With always set it is held even when the
// command buffer does not retain references, for things the GPU needs that the application cannot
// know about.
void CommandBuffer::retain(std::shared_ptr<void> object, bool always) {
  if (!(retainReferences_ || always) || !object) return;
  std::lock_guard<std::mutex> guard(encodingMutex_);
  retained_.push_back(std::move(object));
}

// The encoders pass plain pointers; shared_from_this() turns one into an owning reference, so the
// object must already be held by a shared_ptr.
void CommandBuffer::retain(MTLBuffer* buffer) {
  if (buffer) retain(static_cast<Buffer*>(buffer)->shared_from_this());
}

void CommandBuffer::retain(MTLTexture* texture) {
  if (texture) retain(static_cast<Texture*>(texture)->shared_from_this());
}

void CommandBuffer::retain(MTLCounterSampleBuffer* samples) {
  // The query pool must outlive the work whatever the reference mode.
  if (samples) retain(static_cast<CounterSampleBuffer*>(samples)->shared_from_this(), true);
}

// Lists a surface once however many textures or commands write it, so beginGPUWrite() and
// endGPUWrite() are called in pairs. Textures without a surface need no tracking.
void CommandBuffer::writes(Texture* texture) {
  if (!texture || !texture->surface()) return;
  std::lock_guard<std::mutex> guard(encodingMutex_);
  for (const auto& surface : surfaces_)
    if (surface == texture->surface()) return;
  surfaces_.push_back(texture->surface());
}

// True the first time this command buffer sees the sample, false for a repeat. The list is
// replayed as resets by recordSampleResets().
bool CommandBuffer::resetSampleFirst(VkQueryPool pool, uint32_t index) {
  std::lock_guard<std::mutex> guard(encodingMutex_);
  const std::pair<VkQueryPool, uint32_t> sample{pool, index};
  if (std::find(sampleResets_.begin(), sampleResets_.end(), sample) != sampleResets_.end()) return false;
  sampleResets_.push_back(sample);
  return true;
}

// Allocates a set from the recording's pools, adding a pool when the last one is full. Null, with
// a log, when that fails.
VkDescriptorSet CommandBuffer::descriptorSet(VkDescriptorSetLayout layout) {
  std::lock_guard<std::mutex> guard(encodingMutex_);
  Recording& r = *recording_;
  VkDevice device = context().device();
  // The index moves on only past a full pool and stays there for later calls, so full pools are
  // not tried again.
  for (;; ++r.descriptorPoolIndex) {
    const bool fresh = r.descriptorPoolIndex == r.descriptorPools.size();
    if (fresh) {
      const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},
                                            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512},
                                            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 512},
                                            {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 128},
                                            {VK_DESCRIPTOR_TYPE_SAMPLER, 256},
                                            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 512}};
      VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      // A pool is full after 64 sets, or sooner if one of the descriptor counts above runs out.
      info.maxSets = 64;
      info.poolSizeCount = uint32_t(std::size(sizes));
      info.pPoolSizes = sizes;
      VkDescriptorPool pool = VK_NULL_HANDLE;
      if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) break;
      r.descriptorPools.push_back(pool);
    }
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = r.descriptorPools[r.descriptorPoolIndex];
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    const VkResult result = vkAllocateDescriptorSets(device, &info, &set);
    if (result == VK_SUCCESS) return set;
    // A full pool moves on to the next; a fresh pool that cannot hold one set never will.
    if (fresh || (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL)) break;
  }
  logError("out of descriptor memory");
  return VK_NULL_HANDLE;
}

// Copies the bytes into shared memory that the GPU can read and returns where they lie. The
// caller's bytes may change after the call. On failure the two outputs are left as they were.
bool CommandBuffer::scratch(const void* bytes, VkDeviceSize length, VkBuffer* buffer, VkDeviceSize* offset) {
  std::lock_guard<std::mutex> guard(encodingMutex_);
  Recording& r = *recording_;
  // Vulkan's offset alignments are powers of two, so the larger is a multiple of the smaller and
  // suits uniform and storage buffers alike.
  const VkDeviceSize alignment = std::max<VkDeviceSize>(context().properties().limits.minStorageBufferOffsetAlignment,
                                                        context().properties().limits.minUniformBufferOffsetAlignment);
  if (length > kScratchChunk) {
    logError("set*Bytes of %lu bytes is above the limit of %lu", (unsigned long)length, (unsigned long)kScratchChunk);
    return false;
  }
  // Rounds up to the alignment: with 64, an offset of 100 becomes 128.
  r.scratchOffset = (r.scratchOffset + alignment - 1) / alignment * alignment;
  // A request has to lie in one chunk, so the rest of the current one is skipped. With 262080 of
  // the 262144 bytes used, 64 more still fit, while 65 go to the start of the next chunk.
  if (r.scratchIndex < r.scratch.size() && r.scratchOffset + length > kScratchChunk) {
    ++r.scratchIndex;
    r.scratchOffset = 0;
  }
  // Chunks the recording already owns are used up before a new one is created.
  if (r.scratchIndex == r.scratch.size()) {
    auto chunk = Buffer::create(queue_->sharedContext(), device(), kScratchChunk, MTLResourceStorageModeShared);
    if (!chunk) return false;
    r.scratch.push_back(std::move(chunk));
  }
  Buffer& chunk = *r.scratch[r.scratchIndex];
  std::memcpy(static_cast<char*>(chunk.mapped()) + r.scratchOffset, bytes, length);
  *buffer = chunk.handle();
  *offset = r.scratchOffset;
  r.scratchOffset += length;
  return true;
}

// The steps depend on their order: the open encoder is ended while recording is still possible,
// the recording is closed, and the state is set to committed before the queue can move it further.
void CommandBuffer::commit() {
  if (committed_) {
    logError("command buffer committed twice");
    return;
  }
  if (encoderOpen_) {
    logError("command buffer committed with an encoder open; the encoder is ended first");
    if (auto encoder = openEncoder_.lock()) encoder->endEncoding();
  }
  committed_ = true;
  // Begins the command buffer if no encoder ever did, so an empty one is still valid to submit and
  // has both timestamps.
  VkCommandBuffer cmd = recordingCommandBuffer();
  fullBarrier(cmd);
  vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, recording_->times, 1);
  vkEndCommandBuffer(cmd);
  // Comes before the submit because submitInfo() includes the resets only if their command buffer
  // exists.
  recordSampleResets();
  // Recorded before the submit, so that a lock taken after commit waits.
  for (const auto& surface : surfaces_) surface->beginGPUWrite();
  {
    // After submit() another thread may already mark the buffer scheduled, and setting the status
    // then would move it backwards.
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = MTLCommandBufferStatusCommitted;
  }
  queue_->submit(shared_from_this());
}

// The resets get a command buffer of their own, because which samples are used is known only once
// the recording is complete, and the resets have to run ahead of it.
void CommandBuffer::recordSampleResets() {
  if (sampleResets_.empty()) return;
  Recording& r = *recording_;
  VkDevice device = context().device();
  // Allocated once per recording and begun again when the recording is reused.
  if (!r.sampleResets) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = r.pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &info, &r.sampleResets) != VK_SUCCESS) {
      // Left null so that submitInfo() leaves the resets out and the work is still submitted.
      r.sampleResets = VK_NULL_HANDLE;
      logError("out of memory for the counter sample resets; the samples of this command buffer are not reset");
      return;
    }
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(r.sampleResets, &begin);
  // Query commands on one query run in submission order: the work's writes
  // follow these resets, and these follow the writes of earlier work.
  for (const auto& [pool, index] : sampleResets_) vkCmdResetQueryPool(r.sampleResets, pool, index, 1);
  vkEndCommandBuffer(r.sampleResets);
}

// To be called once per commit, as it appends the timeline signal to signals_. The result points
// into members of this object, so it must stay alive, and its lists unchanged, until the
// submission is made.
VkSubmitInfo2 CommandBuffer::submitInfo(uint64_t signalValue, VkSemaphore timeline) {
  signals_.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, timeline, signalValue,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
  uint32_t count = 0;
  // The resets come first in the array, which puts them first in submission order.
  if (!sampleResets_.empty() && recording_->sampleResets)
    commandInfos_[count++] = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, recording_->sampleResets, 0};
  commandInfos_[count++] = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, recording_->commandBuffer, 0};
  VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  info.waitSemaphoreInfoCount = uint32_t(waits_.size());
  info.pWaitSemaphoreInfos = waits_.data();
  info.commandBufferInfoCount = count;
  info.pCommandBufferInfos = commandInfos_;
  info.signalSemaphoreInfoCount = uint32_t(signals_.size());
  info.pSignalSemaphoreInfos = signals_.data();
  return info;
}

// The status is set and waiters are woken before the handlers run, so waitUntilScheduled() does
// not depend on them.
void CommandBuffer::markScheduled() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = MTLCommandBufferStatusScheduled;
  }
  changed_.notify_all();
  runHandlers(scheduledHandlers_, scheduledHandlersRun_);
}

// Runs once the GPU is done, whether it succeeded or not. It gives back what others may be waiting
// for and sets gpuDone_ last, which lets markCompleted() go on.
void CommandBuffer::finishGPUWork(VkResult result) {
  for (const auto& surface : surfaces_) surface->endGPUWrite();
  surfaces_.clear();
  uint64_t ticks[2] = {};
  // After a failure the queries may never be written, and waiting for them could hang. The ticks
  // then stay 0.
  if (result == VK_SUCCESS)
    vkGetQueryPoolResults(context().device(), recording_->times, 0, 2, sizeof ticks, ticks, sizeof ticks[0],
                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  // The device gives nanoseconds a tick; the factor makes it seconds. At 10 ns a tick, 1,000,000
  // ticks are 0.01 s.
  const double period = context().properties().limits.timestampPeriod * 1e-9;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    startTime_ = double(ticks[0]) * period;
    endTime_ = double(ticks[1]) * period;
    // Set before the drawables are presented, so gpuWorkEnded() is already true for code that a
    // present reaches.
    workEnded_ = true;
  }
  // The drawables are shown and given back, and the work no longer counts
  // against the queue's limit. Here, not on the handler thread: a handler of an
  // earlier buffer may be waiting for a drawable or a slot.
  for (auto& [drawable, duration] : drawables_) duration > 0 ? drawable->presentAfterMinimumDuration(duration) : drawable->present();
  drawables_.clear();
  queue_->recycle(takeRecording());
  {
    std::lock_guard<std::mutex> guard(mutex_);
    gpuDone_ = true;
    gpuResult_ = result;
  }
  changed_.notify_all();
}

namespace {
NSErrorPtr errorOfResult(VkResult result) {
  switch (result) {
    case VK_ERROR_DEVICE_LOST:
      return NSError::errorWithDomain(MTLCommandBufferErrorDomain, MTLCommandBufferErrorDeviceRemoved,
                                      "The device was lost; the command buffer did not run.");
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return NSError::errorWithDomain(MTLCommandBufferErrorDomain, MTLCommandBufferErrorOutOfMemory,
                                      "Out of memory; the command buffer did not run.");
    default:
      return NSError::errorWithDomain(MTLCommandBufferErrorDomain, MTLCommandBufferErrorInternal,
                                      "Internal error " + std::to_string(int(result)) + "; the command buffer did not run.");
  }
}
}  // namespace

// Waits for finishGPUWork(), then publishes the result, runs the completed handlers, releases the
// retained objects and wakes waitUntilCompleted(), in that order.
void CommandBuffer::markCompleted() {
  VkResult result;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return gpuDone_; });
    result = gpuResult_;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (result == VK_SUCCESS) {
      status_ = MTLCommandBufferStatusCompleted;
    } else {
      // Error and status change under one lock, so whoever reads the error status also finds the
      // error.
      error_ = errorOfResult(result);
      status_ = MTLCommandBufferStatusError;
    }
  }
  // The retained objects are still held here, so handlers can use the resources of the work.
  runHandlers(completedHandlers_, completedHandlersRun_);
  // Taken under the lock retain() holds; released outside it, since a
  // released object may run a destructor that takes locks of its own.
  std::vector<std::shared_ptr<void>> retained;
  {
    std::lock_guard<std::mutex> guard(encodingMutex_);
    retained.swap(retained_);
  }
  retained.clear();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set last, so waitUntilCompleted() on another thread returns after the handlers have returned
    // and the references are gone.
    finished_ = true;
  }
  changed_.notify_all();
}

// Points at a member, so it is valid as long as the command buffer is. The error is written once,
// before the status becomes an error.
const NSErrorPtr* CommandBuffer::error() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return error_ ? &error_ : nullptr;
}

// A handler's thread marks every buffer of its device in commit order: one it
// has not marked yet waits for the handler to return, so a handler waiting for
// that mark would stop the device's queues for good.
void CommandBuffer::waitUntilScheduled() {
  std::unique_lock<std::mutex> guard(mutex_);
  // A buffer that was not committed would never be marked, so waiting for it would not end.
  if (status_ == MTLCommandBufferStatusNotEnqueued) return;
  if (status_ < MTLCommandBufferStatusScheduled && queue_->completion().runsHandlersHere()) {
    // Its work has been submitted; only the mark is left.
    logError("waitUntilScheduled in a handler for a command buffer not marked scheduled yet; it returns at once");
    return;
  }
  // Relies on the order of the status values: completed and error compare as later than scheduled
  // and end the wait too.
  changed_.wait(guard, [this] { return status_ >= MTLCommandBufferStatusScheduled; });
}

void CommandBuffer::waitUntilCompleted() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (status_ == MTLCommandBufferStatusNotEnqueued) return;
  // On the handler thread finished_ cannot be waited for, since this same thread would have to set
  // it. gpuDone_ is set by finishGPUWork(), which does not need this thread.
  if (queue_->completion().runsHandlersHere()) {
    // In its own completed handlers the buffer has completed; elsewhere on this
    // thread only its GPU work can be waited for.
    if (status_ < MTLCommandBufferStatusCompleted)
      logError("waitUntilCompleted in a handler for a command buffer not marked completed yet; it waits for the GPU only");
    changed_.wait(guard, [this] { return gpuDone_; });
    return;
  }
  // finished_ rather than the status, which already reads completed while the handlers are still
  // running.
  changed_.wait(guard, [this] { return finished_; });
}

bool CommandBuffer::gpuWorkEnded() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return workEnded_;
}

// Seconds on the device's clock, or 0 until the buffer has completed. A failed one keeps reporting
// 0.
double CommandBuffer::GPUStartTime() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return status_ == MTLCommandBufferStatusCompleted ? startTime_ : 0.0;
}

double CommandBuffer::GPUEndTime() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return status_ == MTLCommandBufferStatusCompleted ? endTime_ : 0.0;
}

}  // namespace mtlvk
