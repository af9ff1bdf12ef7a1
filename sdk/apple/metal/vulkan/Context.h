#pragma once
// The Vulkan instance, device and queue behind every Metal object, with the
// memory allocation and one-off submissions they share.

#include <sys/types.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace mtlvk {

// printf-style error line of the stand-in.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether `length` units from `start` end within `limit`, without wrapping around.
inline bool fitsWithin(uint64_t start, uint64_t length, uint64_t limit) { return length <= limit && start <= limit - length; }

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  void* mapped = nullptr;  // host address of `offset`, when host visible
  uint32_t typeIndex = 0;
  bool imported = false;  // host memory wrapped, not counted in the allocated size
};

// The first memory type among `typeBits` with the `required` flags, or -1.
int memoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                    VkMemoryPropertyFlags required);
// The memory type imported host memory takes, or -1. The host reads and writes
// it (surfaces, uploads in place) with no flush or invalidation: it must be coherent.
int importedMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits);

class Context {
 public:
  // Null (with a log line) when Vulkan 1.3 or a needed feature is missing.
  static std::shared_ptr<Context> create();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  VkDevice device() const { return device_; }
  VkPhysicalDevice physicalDevice() const { return physical_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  uint32_t queueFamily() const { return queueFamily_; }
  bool hasHostMemoryImport() const { return hostMemoryImport_; }
  // Imported host memory starts and ends on multiples of this (0 without import).
  VkDeviceSize hostPointerAlignment() const { return hostPointerAlignment_; }
  // Optional features that were available and are on.
  const VkPhysicalDeviceFeatures& features() const { return features_; }
  bool hasDynamicDepthClamp() const { return dynamicDepthClamp_; }
  uint32_t maxPushDescriptors() const { return maxPushDescriptors_; }

  // Whether this is a forked child of the process that made the device. The
  // child's copy of the driver's locks stays as the fork found it, and one a
  // thread of the parent held is never given back, so the child leaves the
  // driver's objects alone rather than release them through it.
  bool inForkedChild() const;

  // Submits under the queue lock, the only way anything reaches the queue. In
  // a forked child, which has none of the driver's threads, nothing is
  // submitted: the result is VK_ERROR_DEVICE_LOST.
  VkResult submit(const VkSubmitInfo2& info, VkFence fence);
  // Waits until the queue has run everything submitted, so that objects the
  // submissions name may be destroyed.
  void waitForQueueIdle();
  // For tests: after `skip` more submissions, the next `count` fail with
  // `result` instead of reaching the GPU.
  void failNextSubmissions(VkResult result, uint32_t count, uint32_t skip = 0);
  // For tests: the next `count` allocations of device memory fail, as when it ran out.
  void failNextAllocations(uint32_t count) { failingAllocations_.store(count); }
  // For tests: the next `count` command buffers asked of a queue are not made.
  void failNextCommandBuffers(uint32_t count) { failingCommandBuffers_.store(count); }
  // Takes one of those failures: true when this command buffer is not to be made.
  bool takeCommandBufferFailure() { return takeFailure(failingCommandBuffers_); }
  // For tests: the next `count` command pools fail to be created, as when the
  // host ran out of memory.
  void failNextCommandPools(uint32_t count) { failingCommandPools_.store(count); }
  // Creates a transient command pool of the queue's family; null handle, with
  // the driver's result, on failure.
  VkResult createCommandPool(const VkAllocationCallbacks* callbacks, VkCommandPool* out);

  // Allocates memory of the requirements' types; host-visible memory is mapped.
  bool allocate(const VkMemoryRequirements& requirements, bool hostVisible, Allocation* out);
  // Wraps page-aligned host memory (an IOSurface's) as device memory.
  bool importHostMemory(void* pointer, VkDeviceSize size, uint32_t typeBits, Allocation* out);
  void release(Allocation& allocation);
  // Bytes allocated and not yet released (imported host memory is not counted).
  VkDeviceSize allocatedSize() const { return allocatedBytes_.load(); }

  // A semaphore whose value counts up from 0; null handle on failure.
  VkSemaphore createTimelineSemaphore() const;

  // Records and runs a command buffer and waits for it: uploads, readbacks and
  // image initialisation. Runs after everything submitted before. False, with a
  // log line, when the work could not be submitted or did not finish.
  [[nodiscard]] bool runNow(const std::function<void(VkCommandBuffer)>& record);

  // Function pointers of extensions.
  PFN_vkCmdPushDescriptorSetKHR cmdPushDescriptorSet = nullptr;
  PFN_vkCmdPushDescriptorSetWithTemplateKHR cmdPushDescriptorSetWithTemplate = nullptr;
  PFN_vkCmdSetDepthClampEnableEXT cmdSetDepthClampEnable = nullptr;

  // Errors the validation layers reported (when enabled by the environment
  // variable VISTREL_VULKAN_VALIDATION=1 and the layers are installed).
  uint32_t validationErrorCount() const { return validationErrors_.load(); }
  bool validationEnabled() const { return messenger_ != VK_NULL_HANDLE; }

 private:
  Context() = default;
  bool init();
  int memoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const;
  // Counts one injected failure down; false when none was left.
  static bool takeFailure(std::atomic<uint32_t>& failing);
  static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT types,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

  pid_t process_ = 0;  // the one the driver's threads run in
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memoryProperties_{};
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queueFamily_ = 0;
  bool hostMemoryImport_ = false;
  VkDeviceSize hostPointerAlignment_ = 0;
  bool dynamicDepthClamp_ = false;
  uint32_t maxPushDescriptors_ = 0;
  VkPhysicalDeviceFeatures features_{};
  PFN_vkGetMemoryHostPointerPropertiesEXT getMemoryHostPointerProperties_ = nullptr;

  std::mutex queueMutex_;
  VkResult injectedFailure_ = VK_SUCCESS;
  uint32_t injectedFailureCount_ = 0;
  uint32_t injectedFailureSkip_ = 0;
  std::atomic<uint32_t> failingAllocations_{0};
  std::atomic<uint32_t> failingCommandBuffers_{0};
  std::atomic<uint32_t> failingCommandPools_{0};
  std::mutex oneOffMutex_;
  VkCommandPool oneOffPool_ = VK_NULL_HANDLE;
  // Reused by every one-off submission: a pool reset keeps what it allocated.
  VkCommandBuffer oneOffCommands_ = VK_NULL_HANDLE;
  VkFence oneOffFence_ = VK_NULL_HANDLE;

  std::atomic<VkDeviceSize> allocatedBytes_{0};
  std::atomic<uint32_t> validationErrors_{0};
};

// A full memory barrier: encoders and command buffers see all earlier writes.
void fullBarrier(VkCommandBuffer commandBuffer);

}  // namespace mtlvk
