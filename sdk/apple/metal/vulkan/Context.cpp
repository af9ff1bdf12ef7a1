/*
 * Sets up the Vulkan instance, device and single queue, and provides the memory, submission and
 * barrier helpers built on them. create runs init, which picks a physical device, enables the
 * features it has and makes the objects that runNow uses for blocking uploads and readbacks.
 * submit serializes use of the queue with queueMutex_, and runNow holds its own lock around the
 * shared command buffer before it calls submit. The process id stored by init lets submission,
 * queue waits, release and destruction leave the driver alone in a forked child. Counters of
 * injected failures make submissions, allocations and pool creation fail on demand.
 */
#include "sdk/apple/metal/vulkan/Context.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mtlvk {

// Adds the prefix and the line end itself, so formats carry no newline. The arguments must match
// the format as for printf.
void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("[Metal] ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

namespace {

// The first call only asks for the count, the second fills the array. Requesting a layer that is
// not installed would make vkCreateInstance fail, hence this check beforehand.
bool layerAvailable(const char* name) {
  uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const VkLayerProperties& layer : layers)
    if (std::strcmp(layer.layerName, name) == 0) return true;
  return false;
}

bool deviceExtensionAvailable(VkPhysicalDevice physical, const char* name) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data());
  for (const VkExtensionProperties& e : extensions)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Drivers and layers that are unloaded at exit leave allocations behind that
// leak checkers report; keeping them loaded for the process avoids that.
void pinDriverLibraries() {
  // The handles are dropped on purpose: RTLD_NODELETE keeps a library mapped whatever is closed
  // later. A library that is not installed just yields null, which is ignored.
  for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

}  // namespace

// When init fails partway, dropping the pointer runs the destructor, which copes with the handles
// that were never made.
std::shared_ptr<Context> Context::create() {
  std::shared_ptr<Context> context(new Context());
  if (!context->init()) return nullptr;
  return context;
}

// Called by the validation layer, possibly on whichever thread made the Vulkan call. Errors are
// counted and logged; warnings are subscribed to in init but pass through here silently. Returning
// VK_FALSE lets the call that triggered the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL Context::onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    static_cast<Context*>(user)->validationErrors_++;
    logError("validation: %s", data->pMessage);
  }
  return VK_FALSE;
}

bool Context::init() {
  // Stored before anything can fail, because the destructor compares it with the current process
  // before it cleans up.
  process_ = getpid();
  pinDriverLibraries();
  // The platform's validation switch ("METAL_DEVICE_WRAPPER_TYPE" = "1") turns on the Vulkan layers too.
  auto isOne = [](const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
  };
  // An environment switch alone is not enough: without the layer installed, init goes on without
  // validation instead of failing.
  const bool validation =
      (isOne("VISTREL_VULKAN_VALIDATION") || isOne("METAL_DEVICE_WRAPPER_TYPE")) && layerAvailable(kValidationLayer);

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "PellionVistrel";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instanceInfo.pApplicationInfo = &app;
  const char* debugExtension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messengerInfo.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messengerInfo.pfnUserCallback = &Context::onMessage;
  // The callback gets this raw pointer, so the messenger must be destroyed before the context's
  // memory goes away; the destructor does that.
  messengerInfo.pUserData = this;
  // Synchronization validation checks the barriers between encoders too.
  const VkValidationFeatureEnableEXT syncValidation = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = &syncValidation;
  if (validation) {
    instanceInfo.pNext = &features;
    instanceInfo.enabledLayerCount = 1;
    instanceInfo.ppEnabledLayerNames = &kValidationLayer;
    instanceInfo.enabledExtensionCount = 1;
    instanceInfo.ppEnabledExtensionNames = &debugExtension;
  }
  if (vkCreateInstance(&instanceInfo, nullptr, &instance_) != VK_SUCCESS) {
    logError("no Vulkan instance");
    return false;
  }
  if (validation) {
    // Extension functions are not exported by the loader as plain symbols, so they are looked up.
    // Without the function messenger_ stays null and errors are simply not counted.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(instance_, &messengerInfo, nullptr, &messenger_);
  }

  // Prefer a real GPU; the CPU rasterizer otherwise.
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> candidates(count);
  vkEnumeratePhysicalDevices(instance_, &count, candidates.data());
  int bestScore = -1;
  for (VkPhysicalDevice candidate : candidates) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(candidate, &p);
    // Both are required: the device is used through 1.3 calls such as vkCmdPipelineBarrier2, and
    // bindings are pushed instead of allocated from descriptor pools.
    if (p.apiVersion < VK_API_VERSION_1_3 || !deviceExtensionAvailable(candidate, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
      continue;
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
    for (uint32_t f = 0; f < familyCount; ++f) {
      const VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      // One family has to do graphics and compute, since a single queue carries all work. Zero
      // valid bits means that the family cannot write timestamps.
      if ((families[f].queueFlags & needed) != needed || families[f].timestampValidBits == 0) continue;
      const int score = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                        : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                                 : 1;
      // Strictly greater, so among equal scores the device listed first wins. With a CPU
      // rasterizer (1), an integrated GPU (2) and a discrete GPU (3), the discrete one is taken in
      // whatever order they are listed.
      if (score > bestScore) {
        bestScore = score;
        physical_ = candidate;
        queueFamily_ = f;
      }
      // The first fitting family of a device is enough, as the score depends on the device alone.
      break;
    }
  }
  if (!physical_) {
    logError("no Vulkan 1.3 device with graphics, compute, timestamps and push descriptors");
    return false;
  }
  vkGetPhysicalDeviceProperties(physical_, &properties_);
  hostMemoryImport_ = deviceExtensionAvailable(physical_, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT hostProperties{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
  // A structure may be chained only if the device knows its extension, so the host memory
  // properties join the query only when import is available.
  VkPhysicalDevicePushDescriptorPropertiesKHR pushProperties{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR, hostMemoryImport_ ? &hostProperties : nullptr};
  VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &pushProperties};
  vkGetPhysicalDeviceProperties2(physical_, &properties2);
  maxPushDescriptors_ = pushProperties.maxPushDescriptors;
  // 0 means that host memory cannot be imported. Otherwise Vulkan wants imported pointers and
  // sizes to be multiples of this value.
  hostPointerAlignment_ = hostMemoryImport_ ? hostProperties.minImportedHostPointerAlignment : 0;
  vkGetPhysicalDeviceMemoryProperties(physical_, &memoryProperties_);

  const bool hasDynamicState3 = deviceExtensionAvailable(physical_, VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT supportedState3{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
  // The query chain runs from the core features through 1.2 and 1.3 to dynamic state 3, the last
  // only where the extension exists. Left out, supportedState3 keeps its zeros and reads as
  // unsupported.
  VkPhysicalDeviceVulkan13Features supported13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                               hasDynamicState3 ? &supportedState3 : nullptr};
  VkPhysicalDeviceVulkan12Features supported12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &supported13};
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &supported12};
  vkGetPhysicalDeviceFeatures2(physical_, &supported);
  // These four have no fallback, so a device without one of them is refused. Optional features are
  // copied further down and may end up off.
  if (!supported13.dynamicRendering || !supported13.synchronization2 || !supported12.timelineSemaphore ||
      !supported12.hostQueryReset) {
    logError("%s lacks dynamic rendering, synchronization2, timeline semaphores or host query reset",
             properties_.deviceName);
    return false;
  }
  // Metal's depth clip mode is encoder state: a dynamic depth clamp when the device has one.
  dynamicDepthClamp_ = supported.features.depthClamp && supportedState3.extendedDynamicState3DepthClampEnable;
  // A second chain, apart from the queried one, so that only features chosen here are turned on
  // and not everything the device offers.
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT enabledState3{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
  enabledState3.extendedDynamicState3DepthClampEnable = dynamicDepthClamp_;
  VkPhysicalDeviceVulkan13Features enabled13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                             dynamicDepthClamp_ ? &enabledState3 : nullptr};
  enabled13.dynamicRendering = VK_TRUE;
  enabled13.synchronization2 = VK_TRUE;
  // shaderc's SPIR-V 1.6 output declares work-group sizes with LocalSizeId.
  enabled13.maintenance4 = supported13.maintenance4;
  VkPhysicalDeviceVulkan12Features enabled12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &enabled13};
  enabled12.timelineSemaphore = VK_TRUE;
  enabled12.hostQueryReset = VK_TRUE;
  enabled12.samplerMirrorClampToEdge = supported12.samplerMirrorClampToEdge;
  VkPhysicalDeviceFeatures2 enabled{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &enabled12};
  // Each optional feature is enabled exactly when the device has it, because asking for a missing
  // one makes vkCreateDevice fail. To use a further core feature, add it here.
  const VkPhysicalDeviceFeatures& s = supported.features;
  VkPhysicalDeviceFeatures& e = enabled.features;
  e.independentBlend = s.independentBlend;
  e.imageCubeArray = s.imageCubeArray;
  e.fillModeNonSolid = s.fillModeNonSolid;
  e.depthClamp = s.depthClamp;
  e.depthBiasClamp = s.depthBiasClamp;
  e.samplerAnisotropy = s.samplerAnisotropy;
  e.textureCompressionBC = s.textureCompressionBC;
  e.drawIndirectFirstInstance = s.drawIndirectFirstInstance;
  e.shaderStorageImageWriteWithoutFormat = s.shaderStorageImageWriteWithoutFormat;
  e.shaderStorageImageReadWithoutFormat = s.shaderStorageImageReadWithoutFormat;
  e.fragmentStoresAndAtomics = s.fragmentStoresAndAtomics;
  e.vertexPipelineStoresAndAtomics = s.vertexPipelineStoresAndAtomics;
  e.shaderInt16 = s.shaderInt16;
  // Keeps what was enabled rather than what the device supports, since only enabled features may
  // be used.
  features_ = e;

  // Each name added here was found on the device before; an unknown one would make device creation
  // fail.
  std::vector<const char*> extensions = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  if (hostMemoryImport_) extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
  if (dynamicDepthClamp_) extensions.push_back(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME);

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = queueFamily_;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  // The features travel in the pNext chain, so pEnabledFeatures has to stay null; Vulkan forbids
  // giving both.
  VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enabled};
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  deviceInfo.enabledExtensionCount = uint32_t(extensions.size());
  deviceInfo.ppEnabledExtensionNames = extensions.data();
  if (vkCreateDevice(physical_, &deviceInfo, nullptr, &device_) != VK_SUCCESS) {
    logError("cannot create a Vulkan device on %s", properties_.deviceName);
    return false;
  }
  vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
  cmdPushDescriptorSet =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
  cmdPushDescriptorSetWithTemplate = reinterpret_cast<PFN_vkCmdPushDescriptorSetWithTemplateKHR>(
      vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetWithTemplateKHR"));
  if (!cmdPushDescriptorSet || !cmdPushDescriptorSetWithTemplate) {
    logError("%s cannot push descriptors", properties_.deviceName);
    return false;
  }
  // Loaded only when the extension is enabled, so callers have to check for dynamic depth clamp
  // before they call through this pointer.
  if (dynamicDepthClamp_)
    cmdSetDepthClampEnable = reinterpret_cast<PFN_vkCmdSetDepthClampEnableEXT>(
        vkGetDeviceProcAddr(device_, "vkCmdSetDepthClampEnableEXT"));
  if (hostMemoryImport_)
    getMemoryHostPointerProperties_ = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(device_, "vkGetMemoryHostPointerPropertiesEXT"));

  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Without the flag for resetting single command buffers, runNow has to reset the pool as a
  // whole.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = queueFamily_;
  // Made unsignaled, as runNow needs it for its first submission.
  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkCreateCommandPool(device_, &poolInfo, nullptr, &oneOffPool_) != VK_SUCCESS ||
      vkCreateFence(device_, &fenceInfo, nullptr, &oneOffFence_) != VK_SUCCESS) {
    logError("cannot create the command pool and fence of uploads on %s", properties_.deviceName);
    return false;
  }
  VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocInfo.commandPool = oneOffPool_;
  allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocInfo.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(device_, &allocInfo, &oneOffCommands_) != VK_SUCCESS) {
    logError("cannot allocate the command buffer of uploads on %s", properties_.deviceName);
    return false;
  }
  return true;
}

Context::~Context() {
  // A forked child leaves the parent's driver state as it is: waiting for the
  // queue or destroying the device would wait for threads it does not have.
  if (getpid() != process_) return;
  if (device_) {
    // Objects that the GPU still uses must not be destroyed, so the wait comes first. Destroying
    // the pool also frees oneOffCommands_, and null handles left by a partial init are ignored.
    vkDeviceWaitIdle(device_);
    vkDestroyFence(device_, oneOffFence_, nullptr);
    vkDestroyCommandPool(device_, oneOffPool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  // The messenger belongs to the instance and has to go before it.
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

bool Context::inForkedChild() const { return getpid() != process_; }

// Submits one batch and returns the driver's result or an injected one. In a forked child it
// reports a lost device without touching the queue. On failure the batch's fence and semaphores
// are not signaled, so callers must not wait for them.
VkResult Context::submit(const VkSubmitInfo2& info, VkFence fence) {
  if (getpid() != process_) {
    logError("the Vulkan device was made before the process forked; its work cannot run in the child");
    return VK_ERROR_DEVICE_LOST;
  }
  // Vulkan requires that a queue is used by one thread at a time; waitForQueueIdle takes the same
  // lock.
  std::lock_guard<std::mutex> guard(queueMutex_);
  // Skipped submissions count down first and go to the driver, then the failing ones return
  // without reaching it. With count 2 and skip 1 the next submission runs, the two after it fail
  // and later ones run again.
  if (injectedFailureSkip_ > 0) {
    --injectedFailureSkip_;
  } else if (injectedFailureCount_ > 0) {
    --injectedFailureCount_;
    return injectedFailure_;
  }
  return vkQueueSubmit2(queue_, 1, &info, fence);
}

void Context::waitForQueueIdle() {
  // Nothing this process submitted can be running on another process's device.
  if (getpid() != process_) return;
  // The lock is held for the whole wait, so other threads' submissions block until the queue has
  // drained.
  std::lock_guard<std::mutex> guard(queueMutex_);
  vkQueueWaitIdle(queue_);
}

// Replaces a former setting instead of adding to it. A count of 0 switches injection off and
// clears the skip as well.
void Context::failNextSubmissions(VkResult result, uint32_t count, uint32_t skip) {
  std::lock_guard<std::mutex> guard(queueMutex_);
  injectedFailure_ = result;
  injectedFailureCount_ = count;
  injectedFailureSkip_ = count > 0 ? skip : 0;
}

// Returns the first type that typeBits allows and that has all the required flags, or -1. With
// typeBits 6 (types 1 and 2) and only type 2 host visible, a host visible request gives 2. Vulkan
// lists faster types before slower ones with the same flags, so the first match is the one to
// take.
int memoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                    VkMemoryPropertyFlags required) {
  for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
    if ((typeBits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & required) == required) return int(i);
  return -1;
}

int importedMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits) {
  return memoryTypeIndex(properties, typeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

int Context::memoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const {
  return memoryTypeIndex(memoryProperties_, typeBits, required);
}

// Takes one injected failure from the counter, if any is left. Threads may race here: a failed
// exchange reloads left, so the counter never drops below 0 and each failure is taken once. After
// a successful exchange left still holds the old value, so a counter of 1 returns true and leaves
// 0.
bool Context::takeFailure(std::atomic<uint32_t>& failing) {
  uint32_t left = failing.load();
  while (left > 0 && !failing.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

VkResult Context::createCommandPool(const VkAllocationCallbacks* callbacks, VkCommandPool* out) {
  *out = VK_NULL_HANDLE;
  if (takeFailure(failingCommandPools_)) return VK_ERROR_OUT_OF_HOST_MEMORY;
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  info.queueFamilyIndex = queueFamily_;
  const VkResult result = vkCreateCommandPool(device_, &info, callbacks, out);
  // Vulkan does not promise what the output holds after a failure, so it is cleared again and
  // callers can test the handle.
  if (result != VK_SUCCESS) *out = VK_NULL_HANDLE;
  return result;
}

// On false, out is not touched. On success the allocation counts toward allocatedBytes_ until
// release.
bool Context::allocate(const VkMemoryRequirements& requirements, bool hostVisible, Allocation* out) {
  if (takeFailure(failingAllocations_)) return false;
  const VkMemoryPropertyFlags hostFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  int type = memoryType(requirements.memoryTypeBits, hostVisible ? hostFlags : VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  // Device-local memory is a preference, so the second try takes whichever type the resource
  // allows. Host visible memory is a must: its second try repeats the first and fails alike.
  if (type < 0) type = memoryType(requirements.memoryTypeBits, hostVisible ? hostFlags : 0);
  if (type < 0) return false;
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = requirements.size;
  info.memoryTypeIndex = uint32_t(type);
  Allocation a;
  if (vkAllocateMemory(device_, &info, nullptr, &a.memory) != VK_SUCCESS) return false;
  a.size = requirements.size;
  a.typeIndex = uint32_t(type);
  // Goes by the type found and not by hostVisible, so device-local memory that the CPU can reach,
  // as on integrated GPUs, is mapped too. The mapping stays until the memory is freed.
  if (memoryProperties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
    vkMapMemory(device_, a.memory, 0, VK_WHOLE_SIZE, 0, &a.mapped);
  allocatedBytes_ += a.size;
  *out = a;
  return true;
}

// Wraps memory the caller already has, without a copy. The pointer and size must be multiples of
// the import alignment, which is not checked here, and the pages must stay valid until the
// allocation is released. On false, out is not touched and the caller needs another way.
bool Context::importHostMemory(void* pointer, VkDeviceSize size, uint32_t typeBits, Allocation* out) {
  if (!hostMemoryImport_) return false;
  VkMemoryHostPointerPropertiesEXT hostProperties{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  if (getMemoryHostPointerProperties_(device_, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, pointer,
                                      &hostProperties) != VK_SUCCESS)
    return false;
  // The type must suit both the resource and this pointer, so the two masks are intersected. Masks
  // 6 and 12, for example, leave only type 2.
  const int type = importedMemoryType(memoryProperties_, typeBits & hostProperties.memoryTypeBits);
  if (type < 0) return false;
  VkImportMemoryHostPointerInfoEXT import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  import.pHostPointer = pointer;
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import};
  info.allocationSize = size;
  info.memoryTypeIndex = uint32_t(type);
  Allocation a;
  if (vkAllocateMemory(device_, &info, nullptr, &a.memory) != VK_SUCCESS) return false;
  a.size = size;
  // The caller's own pointer serves as the mapping, so vkMapMemory is not needed.
  a.mapped = pointer;
  a.typeIndex = uint32_t(type);
  // Tells release that these bytes were never added to allocatedBytes_.
  a.imported = true;
  *out = a;
  return true;
}

// Clears the allocation, so a second call does nothing. Freeing also ends the mapping; for
// imported memory only the Vulkan object goes, and the host pages remain the caller's. In a forked
// child the handle is just forgotten.
void Context::release(Allocation& allocation) {
  if (!allocation.memory) return;
  if (inForkedChild()) {
    allocation = {};
    return;
  }
  vkFreeMemory(device_, allocation.memory, nullptr);
  if (!allocation.imported) allocatedBytes_ -= allocation.size;
  allocation = {};
}

// The initial value is left at 0, so the first value signaled has to be greater than 0.
VkSemaphore Context::createTimelineSemaphore() const {
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  vkCreateSemaphore(device_, &info, nullptr, &semaphore);
  return semaphore;
}

// Records, submits and waits, so on true the GPU has finished the work. The lock is held
// throughout because the command buffer, pool and fence are shared; record must therefore not call
// runNow itself.
bool Context::runNow(const std::function<void(VkCommandBuffer)>& record) {
  std::lock_guard<std::mutex> guard(oneOffMutex_);
  const VkCommandBuffer cmd = oneOffCommands_;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  // This barrier makes writes of earlier submissions visible to the recorded commands, and the one
  // after record makes their writes visible to later work and to the CPU. Ordering among the
  // recorded commands is up to record.
  fullBarrier(cmd);
  record(cmd);
  fullBarrier(cmd);
  vkEndCommandBuffer(cmd);
  VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
  cmdInfo.commandBuffer = cmd;
  VkSubmitInfo2 submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submitInfo.commandBufferInfoCount = 1;
  submitInfo.pCommandBufferInfos = &cmdInfo;
  // A submission that failed never signals the fence: nothing waits for it then.
  VkResult result = submit(submitInfo, oneOffFence_);
  if (result == VK_SUCCESS) {
    result = vkWaitForFences(device_, 1, &oneOffFence_, VK_TRUE, UINT64_MAX);
    // The fence has to be unsignaled again before the next call submits with it.
    vkResetFences(device_, 1, &oneOffFence_);
  }
  // Puts the command buffer back in its initial state for the next call, also after a failed
  // submission.
  vkResetCommandPool(device_, oneOffPool_, 0);
  if (result != VK_SUCCESS) logError("an upload or readback failed: %d", int(result));
  return result == VK_SUCCESS;
}

// A global barrier between everything recorded before it and everything after. It names no image,
// so it changes no image layouts.
void fullBarrier(VkCommandBuffer commandBuffer) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  // Only writes have to be made available. For a write that follows a read, the stage masks alone
  // give the needed order.
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  // The host stage makes GPU writes visible to CPU reads after completion.
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commandBuffer, &dependency);
}

}  // namespace mtlvk
