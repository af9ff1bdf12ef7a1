#include "sdk/apple/metal/vulkan/CommandQueue.h"

#include <unistd.h>

#include <thread>

#include "sdk/apple/metal/vulkan/Buffer.h"

namespace mtlvk {

namespace {
// A pool of its own and one command buffer of `level` from it; on a refusal
// the pool, when made, is left for the caller to destroy.
VkResult makePooledCommandBuffer(Context& context, CommandMemory& memory, VkCommandBufferLevel level, VkCommandPool& pool,
                                 VkCommandBuffer& commandBuffer) {
  VkResult result = context.createCommandPool(memory.callbacks(), &pool);
  if (result != VK_SUCCESS) return result;
  VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocInfo.commandPool = pool;
  allocInfo.level = level;
  allocInfo.commandBufferCount = 1;
  return vkAllocateCommandBuffers(context.device(), &allocInfo, &commandBuffer);
}

// The completion thread whose handlers the calling thread runs, if any.
thread_local const CompletionThread* tRunningHandlersOf = nullptr;
}  // namespace

struct CompletionThread::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Pending> gpuPending, handlerPending;
  bool stopping = false;
  std::thread gpuThread, handlerThread;
};

CompletionThread::CompletionThread() : process_(getpid()), shared_(std::make_unique<Shared>()) {
  shared_->gpuThread = std::thread([this] { waitForGPU(); });
  shared_->handlerThread = std::thread([this] { runHandlers(); });
}

CompletionThread::~CompletionThread() {
  if (getpid() != process_) {
    // A forked child has the memory of the threads but not the threads: the
    // condition still counts them as waiters, so destroying it, joining them
    // or finishing their buffers would wait for good. The child leaves it all.
    shared_.release();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  shared_->gpuThread.join();
  shared_->handlerThread.join();
}

void CompletionThread::push(std::shared_ptr<CommandBuffer> commandBuffer, VkDevice device, VkSemaphore timeline,
                            uint64_t value, VkResult submitted) {
  if (getpid() != process_) {
    // No thread would ever finish the buffer in a forked child: it ends here,
    // with the error its submission had.
    commandBuffer->finishGPUWork(submitted != VK_SUCCESS ? submitted : VK_ERROR_DEVICE_LOST);
    commandBuffer->markScheduled();
    commandBuffer->markCompleted();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->gpuPending.push_back({commandBuffer, device, timeline, value, submitted});
    shared_->handlerPending.push_back({std::move(commandBuffer), device, timeline, value, submitted});
  }
  shared_->changed.notify_all();
}

bool CompletionThread::next(std::deque<Pending>& queue, Pending& out) {
  std::unique_lock<std::mutex> guard(shared_->mutex);
  shared_->changed.wait(guard, [&] { return shared_->stopping || !queue.empty(); });
  if (queue.empty()) return false;
  out = std::move(queue.front());
  queue.pop_front();
  return true;
}

// Each entry lives for one pass only: one kept while waiting for the next would
// keep the finished buffer, and its queue, alive until the next commit.
void CompletionThread::waitForGPU() {
  for (;;) {
    Pending pending;
    if (!next(shared_->gpuPending, pending)) return;
    VkResult result = pending.submitted;
    if (result == VK_SUCCESS) {
      VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      wait.semaphoreCount = 1;
      wait.pSemaphores = &pending.timeline;
      wait.pValues = &pending.value;
      do {
        result = vkWaitSemaphores(pending.device, &wait, 1000000000ull);
      } while (result == VK_TIMEOUT);
    }
    pending.commandBuffer->finishGPUWork(result);
  }
}

bool CompletionThread::runsHandlersHere() const { return tRunningHandlersOf == this; }

void CompletionThread::runHandlers() {
  tRunningHandlersOf = this;
  for (;;) {
    Pending pending;
    if (!next(shared_->handlerPending, pending)) return;
    pending.commandBuffer->markScheduled();
    pending.commandBuffer->markCompleted();
  }
}

std::shared_ptr<CommandQueue> CommandQueue::create(std::shared_ptr<Context> context, MTLDevice* device,
                                                   CompletionThread* completion, NSUInteger maxCommandBufferCount) {
  std::shared_ptr<CommandQueue> queue(
      new CommandQueue(std::move(context), device, completion, std::max<NSUInteger>(maxCommandBufferCount, 1)));
  queue->timeline_ = queue->context_->createTimelineSemaphore();
  return queue->timeline_ ? queue : nullptr;
}

CommandQueue::CommandQueue(std::shared_ptr<Context> context, MTLDevice* device, CompletionThread* completion,
                           NSUInteger maxCount)
    : context_(std::move(context)), device_(device), maxCount_(maxCount), completion_(completion) {}

CommandQueue::~CommandQueue() {
  if (context_->inForkedChild()) return;
  VkDevice device = context_->device();
  for (auto& recording : freeRecordings_) {
    vkDestroyCommandPool(device, recording->pool, recording->memory->callbacks());
    vkDestroyQueryPool(device, recording->times, nullptr);
    for (VkDescriptorPool pool : recording->descriptorPools) vkDestroyDescriptorPool(device, pool, nullptr);
  }
  for (auto& secondary : freeSecondaries_) vkDestroyCommandPool(device, secondary->pool, secondary->memory->callbacks());
  if (timeline_) {
    // The queue's last signal was seen, but the driver may still hold the semaphore.
    context_->waitForQueueIdle();
    vkDestroySemaphore(device, timeline_, nullptr);
  }
}

std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBuffer() { return make(true); }
std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBufferWithUnretainedReferences() { return make(false); }
std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBufferWithDescriptor(const MTLCommandBufferDescriptor& descriptor) {
  return make(descriptor.retainedReferences);
}

std::shared_ptr<MTLCommandBuffer> CommandQueue::make(bool retainReferences) {
  if (context_->takeCommandBufferFailure()) return nullptr;
  std::unique_ptr<Recording> recording;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    slotFreed_.wait(guard, [this] { return outstanding_ < maxCount_; });
    ++outstanding_;
    if (!freeRecordings_.empty()) {
      recording = std::move(freeRecordings_.back());
      freeRecordings_.pop_back();
    }
  }
  if (!recording) {
    recording = std::make_unique<Recording>();
    recording->memory = std::make_unique<CommandMemory>();
    VkResult result = makePooledCommandBuffer(*context_, *recording->memory, VK_COMMAND_BUFFER_LEVEL_PRIMARY, recording->pool,
                                              recording->commandBuffer);
    if (result == VK_SUCCESS) {
      VkQueryPoolCreateInfo timesInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      timesInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
      timesInfo.queryCount = 2;
      result = vkCreateQueryPool(context_->device(), &timesInfo, nullptr, &recording->times);
    }
    if (result != VK_SUCCESS) {
      logError("no command buffer could be made: its recording was refused (%d)", int(result));
      // The pool frees its command buffer with it.
      if (recording->pool) vkDestroyCommandPool(context_->device(), recording->pool, recording->memory->callbacks());
      {
        std::lock_guard<std::mutex> guard(mutex_);
        --outstanding_;
      }
      slotFreed_.notify_one();
      return nullptr;
    }
  }
  return std::make_shared<CommandBuffer>(shared_from_this(), std::move(recording), retainReferences);
}

void CommandQueue::submit(std::shared_ptr<CommandBuffer> commandBuffer) {
  uint64_t value;
  VkResult submitted;
  {
    // Values are taken and submitted under one lock, so they reach the queue in order.
    std::lock_guard<std::mutex> guard(mutex_);
    value = ++lastSignal_;
    const VkSubmitInfo2 info = commandBuffer->submitInfo(value, timeline_);
    submitted = context_->submit(info, VK_NULL_HANDLE);
    // The value was never signalled; the next submission signals past it.
    if (submitted != VK_SUCCESS) logError("queue submission failed: %d", int(submitted));
  }
  completion_->push(std::move(commandBuffer), context_->device(), timeline_, value, submitted);
}

std::unique_ptr<SecondaryRecording> CommandQueue::takeSecondary() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!freeSecondaries_.empty()) {
      std::unique_ptr<SecondaryRecording> secondary = std::move(freeSecondaries_.back());
      freeSecondaries_.pop_back();
      return secondary;
    }
  }
  auto secondary = std::make_unique<SecondaryRecording>();
  secondary->memory = std::make_unique<CommandMemory>();
  VkResult result = makePooledCommandBuffer(*context_, *secondary->memory, VK_COMMAND_BUFFER_LEVEL_SECONDARY, secondary->pool,
                                            secondary->commandBuffer);
  if (result != VK_SUCCESS) {
    logError("no secondary command buffer could be made (%d)", int(result));
    if (secondary->pool) vkDestroyCommandPool(context_->device(), secondary->pool, secondary->memory->callbacks());
    return nullptr;
  }
  return secondary;
}

void CommandQueue::recycleSecondary(std::unique_ptr<SecondaryRecording> secondary) {
  if (context_->inForkedChild()) return;
  vkResetCommandPool(context_->device(), secondary->pool, 0);
  std::lock_guard<std::mutex> guard(mutex_);
  freeSecondaries_.push_back(std::move(secondary));
}

void CommandQueue::recycle(std::unique_ptr<Recording> recording) {
  // A forked child keeps no recording: it could not be reset.
  if (context_->inForkedChild()) recording.reset();
  if (recording) {
    vkResetCommandPool(context_->device(), recording->pool, 0);
    recording->scratchIndex = 0;
    recording->scratchOffset = 0;
    for (VkDescriptorPool pool : recording->descriptorPools) vkResetDescriptorPool(context_->device(), pool, 0);
    recording->descriptorPoolIndex = 0;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (recording) freeRecordings_.push_back(std::move(recording));
    --outstanding_;
  }
  slotFreed_.notify_one();
}

}  // namespace mtlvk
