#include "sdk/apple/metal/vulkan/CommandQueue.h"

#include "sdk/apple/metal/vulkan/Buffer.h"

namespace mtlvk {

CompletionThread::CompletionThread() : thread_([this] { loop(); }) {}

CompletionThread::~CompletionThread() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void CompletionThread::push(std::shared_ptr<CommandBuffer> commandBuffer, VkDevice device, VkSemaphore timeline,
                            uint64_t value) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.push_back({std::move(commandBuffer), device, timeline, value});
  }
  changed_.notify_all();
}

void CompletionThread::loop() {
  for (;;) {
    Pending next;
    {
      std::unique_lock<std::mutex> guard(mutex_);
      changed_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    next.commandBuffer->markScheduled();
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &next.timeline;
    wait.pValues = &next.value;
    while (vkWaitSemaphores(next.device, &wait, 1000000000ull) == VK_TIMEOUT) {
    }
    next.commandBuffer->markCompleted();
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
  VkDevice device = context_->device();
  for (auto& recording : freeRecordings_) {
    vkDestroyCommandPool(device, recording->pool, nullptr);
    vkDestroyQueryPool(device, recording->times, nullptr);
    for (VkDescriptorPool pool : recording->descriptorPools) vkDestroyDescriptorPool(device, pool, nullptr);
  }
  if (timeline_) vkDestroySemaphore(device, timeline_, nullptr);
}

std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBuffer() { return make(true); }
std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBufferWithUnretainedReferences() { return make(false); }
std::shared_ptr<MTLCommandBuffer> CommandQueue::commandBufferWithDescriptor(const MTLCommandBufferDescriptor& descriptor) {
  return make(descriptor.retainedReferences);
}

std::shared_ptr<MTLCommandBuffer> CommandQueue::make(bool retainReferences) {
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
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = context_->queueFamily();
    vkCreateCommandPool(context_->device(), &poolInfo, nullptr, &recording->pool);
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = recording->pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    vkAllocateCommandBuffers(context_->device(), &allocInfo, &recording->commandBuffer);
    VkQueryPoolCreateInfo timesInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    timesInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    timesInfo.queryCount = 2;
    vkCreateQueryPool(context_->device(), &timesInfo, nullptr, &recording->times);
  }
  return std::make_shared<CommandBuffer>(shared_from_this(), std::move(recording), retainReferences);
}

void CommandQueue::submit(std::shared_ptr<CommandBuffer> commandBuffer) {
  uint64_t value;
  {
    // Values are taken and submitted under one lock, so they reach the queue in order.
    std::lock_guard<std::mutex> guard(mutex_);
    value = ++lastSignal_;
    const VkSubmitInfo2 info = commandBuffer->submitInfo(value, timeline_);
    if (context_->submit(info, VK_NULL_HANDLE) != VK_SUCCESS) logError("queue submission failed");
  }
  completion_->push(std::move(commandBuffer), context_->device(), timeline_, value);
}

void CommandQueue::recycle(std::unique_ptr<Recording> recording) {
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
