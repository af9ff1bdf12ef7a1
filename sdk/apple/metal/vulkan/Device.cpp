/*
 * Answers capability queries from the limits of one Vulkan physical device and makes the
 * Metal-side objects that run on it. create() builds the Context first, and everything later goes
 * through that shared context. The factories mostly forward to the create function of the concrete
 * class, passing the context and a plain pointer to this device. A few methods do more: texture
 * and buffer size queries make a throwaway object to ask Vulkan about, while private buffer
 * uploads and timestamp sampling submit work with runNow and block until it has finished.
 */
#include "sdk/apple/metal/vulkan/Device.h"

#include <chrono>
#include <cstring>

#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Buffer.h"
#include "sdk/apple/metal/vulkan/Heap.h"
#include "sdk/apple/metal/vulkan/Library.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"
#include "sdk/apple/metal/vulkan/Sync.h"
#include "sdk/apple/metal/vulkan/Texture.h"

namespace mtlvk {

namespace {
constexpr NSUInteger kDefaultMaxCommandBuffers = 64;
}  // namespace

std::shared_ptr<Device> Device::create() {
  std::shared_ptr<Context> context = Context::create();
  if (!context) return nullptr;
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<Device>(new Device(std::move(context)));
}

// The name is read through the member context_, since the parameter has already been moved from by
// then. This relies on context_ being declared before name_.
Device::Device(std::shared_ptr<Context> context) : context_(std::move(context)), name_(context_->properties().deviceName) {}

// A Vulkan device is no Apple GPU: it answers no Apple family and no iOS
// feature set, so engines take their non-Apple paths (no memoryless targets,
// no tile-based render passes).
bool Device::supportsFamily(NSInteger family) const { (void)family; return false; }

bool Device::supportsFeatureSet(NSUInteger featureSet) const { (void)featureSet; return false; }

bool Device::supportsTextureSampleCount(NSUInteger sampleCount) const {
  // A count must work for colour and depth attachments alike, so only bits set in both masks
  // survive.
  const VkSampleCountFlags counts = context_->properties().limits.framebufferColorSampleCounts &
                                    context_->properties().limits.framebufferDepthSampleCounts;
  // Vulkan's sample count bits equal the counts themselves, so the count doubles as its own mask.
  // The power of two test has to come along: with a mask of 15 (1, 2, 4 and 8 samples), 6 & 15 is
  // not zero, but 6 & 5 is 4, so 6 is refused, while 4 & 3 is 0 and 4 passes. Zero is refused
  // first.
  return sampleCount && sampleCount <= 64 && (sampleCount & (sampleCount - 1)) == 0 && (counts & sampleCount);
}

bool Device::supportsCounterSampling(MTLCounterSamplingPoint point) const {
  // Any sampling point other than these four is refused, whatever the device can do.
  return (point == MTLCounterSamplingPointAtDrawBoundary || point == MTLCounterSamplingPointAtDispatchBoundary ||
          point == MTLCounterSamplingPointAtBlitBoundary || point == MTLCounterSamplingPointAtStageBoundary) &&
         context_->properties().limits.timestampComputeAndGraphics;
}

std::vector<std::shared_ptr<MTLCounterSet>> Device::counterSets() const {
  // One counter set serves all devices and calls, so callers that compare pointers see the same
  // object each time.
  static const auto timestamps = std::make_shared<MTLCounterSet>(MTLCommonCounterSetTimestamp);
  // The same limit gates supportsCounterSampling, so a device without timestamps reports neither
  // sets nor sampling points.
  if (!context_->properties().limits.timestampComputeAndGraphics) return {};
  return {timestamps};
}

bool Device::hasUnifiedMemory() const {
  const VkPhysicalDeviceType type = context_->properties().deviceType;
  // Discrete, virtual and unclassified devices all count as having separate memory.
  return type == VK_PHYSICAL_DEVICE_TYPE_CPU || type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
}

// A fixed 1 GiB, not read from the device's limits.
NSUInteger Device::maxBufferLength() const { return NSUInteger(1) << 30; }
NSUInteger Device::maxThreadgroupMemoryLength() const { return context_->properties().limits.maxComputeSharedMemorySize; }
MTLSize Device::maxThreadsPerThreadgroup() const {
  const uint32_t* size = context_->properties().limits.maxComputeWorkGroupSize;
  return {size[0], size[1], size[2]};
}
// Also fixed, at 2 GiB. The cast comes before the shift because 2 << 30 is 2^31, one more than a
// 32-bit int holds.
uint64_t Device::recommendedMaxWorkingSetSize() const { return uint64_t(2) << 30; }

MTLTextureUsage Device::supportedUsageOfPixelFormat(MTLPixelFormat format) const {
  // What a small 2D texture of the format could be made with.
  auto makes = [&](NSUInteger usage) {
    // 4 by 4 texels without mipmaps, so the answer depends on the format and usage rather than on
    // size limits.
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, 4, 4, false);
    d.usage = MTLTextureUsage(usage);
    return Texture::supports(*context_, Texture::imageInfo(d, VK_IMAGE_TILING_OPTIMAL));
  };
  // A format that cannot be sampled is reported as unknown, with no probe of the other usages.
  if (!makes(MTLTextureUsageShaderRead)) return MTLTextureUsageUnknown;
  // Format views are granted along with reading and are not probed separately.
  NSUInteger usage = MTLTextureUsageShaderRead | MTLTextureUsagePixelFormatView;
  if (makes(MTLTextureUsageShaderWrite)) usage |= MTLTextureUsageShaderWrite;
  if (makes(MTLTextureUsageRenderTarget)) usage |= MTLTextureUsageRenderTarget;
  return MTLTextureUsage(usage);
}

void Device::sampleTimestamps(uint64_t* cpuTimestamp, uint64_t* gpuTimestamp) {
  MTLCounterSampleBufferDescriptor d;
  // Without timestamp support the counter set stays null; a sample buffer that cannot be made
  // leads to a GPU time of 0 below.
  d.counterSet = counterSets().empty() ? nullptr : counterSets()[0];
  d.sampleCount = 1;
  auto samples = CounterSampleBuffer::create(context_, this, d, nullptr);
  // runNow returns only once the work has finished, so the sample can be resolved straight
  // afterwards.
  const bool sampled =
      samples && context_->runNow([&](VkCommandBuffer cmd) {
        // A new pool starts reset.
        vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, samples->pool(), 0);
      });
  // The CPU clock is read after the wait, so its value lies later than the moment the GPU wrote
  // its own. It is a steady clock in nanoseconds, good for differences but not for the time of
  // day.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (cpuTimestamp) *cpuTimestamp = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // Either pointer may be null. A GPU time of 0 means that no sample was taken.
  if (gpuTimestamp) *gpuTimestamp = sampled ? samples->resolveCounterRange({0, 1})[0].timestamp : 0;
}

std::shared_ptr<MTLCommandQueue> Device::newCommandQueue() {
  return newCommandQueueWithMaxCommandBufferCount(kDefaultMaxCommandBuffers);
}

std::shared_ptr<MTLCommandQueue> Device::newCommandQueueWithMaxCommandBufferCount(NSUInteger maxCount) {
  // Every queue gets the address of the same completion_, which belongs to the device.
  return CommandQueue::create(context_, this, &completion_, maxCount);
}

std::shared_ptr<MTLBuffer> Device::newBufferWithLength(NSUInteger length, MTLResourceOptions options) {
  return Buffer::create(context_, this, length, options);
}

std::shared_ptr<MTLBuffer> Device::newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options) {
  auto buffer = Buffer::create(context_, this, length, options);
  // With null bytes the buffer is returned without anything being written to it.
  if (!buffer || !bytes) return buffer;
  if (buffer->storageMode() != MTLStorageModePrivate) {
    std::memcpy(buffer->mapped(), bytes, length);
    return buffer;
  }
  // Private memory need not be one the host can map: the bytes go through a shared buffer.
  auto staging = Buffer::create(context_, this, length, MTLResourceStorageModeShared);
  // The new buffer is dropped here too, so the caller never receives one whose bytes were not
  // copied.
  if (!staging) return nullptr;
  std::memcpy(staging->mapped(), bytes, length);
  // Because runNow waits for the copy, the staging buffer can be released when this function
  // returns.
  const bool copied = context_->runNow([&](VkCommandBuffer cmd) {
    const VkBufferCopy region{0, 0, length};
    vkCmdCopyBuffer(cmd, staging->handle(), buffer->handle(), 1, &region);
  });
  // A failed copy yields null rather than a buffer with undefined contents.
  return copied ? buffer : nullptr;
}

std::shared_ptr<MTLTexture> Device::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) {
  return Texture::create(context_, this, descriptor);
}

std::shared_ptr<MTLTexture> Device::newTextureWithDescriptorIosurfacePlane(const MTLTextureDescriptor& descriptor,
                                                                          IOSurface* surface, NSUInteger plane) {
  return Texture::createOnSurface(context_, this, descriptor, surface, plane);
}

std::shared_ptr<MTLSamplerState> Device::newSamplerStateWithDescriptor(const MTLSamplerDescriptor& descriptor) {
  return SamplerState::create(context_, this, descriptor);
}

std::shared_ptr<MTLDepthStencilState> Device::newDepthStencilStateWithDescriptor(
    const MTLDepthStencilDescriptor& descriptor) {
  return std::make_shared<DepthStencilState>(this, descriptor);
}

std::shared_ptr<MTLHeap> Device::newHeapWithDescriptor(const MTLHeapDescriptor& descriptor) {
  return Heap::create(context_, this, descriptor);
}

MTLSizeAndAlign Device::heapTextureSizeAndAlignWithDescriptor(const MTLTextureDescriptor& descriptor) {
  // Vulkan reports memory requirements for an existing image, so one is created, queried and
  // destroyed without memory ever being bound to it.
  const VkImageCreateInfo info = Texture::imageInfo(descriptor, VK_IMAGE_TILING_OPTIMAL);
  VkImage image = VK_NULL_HANDLE;
  // The support check runs first, so an unsupported description never reaches vkCreateImage.
  // Either failure gives a size and alignment of 0.
  if (!Texture::supports(*context_, info) || vkCreateImage(context_->device(), &info, nullptr, &image) != VK_SUCCESS)
    return {};
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(context_->device(), image, &requirements);
  vkDestroyImage(context_->device(), image, nullptr);
  return {NSUInteger(requirements.size), NSUInteger(requirements.alignment)};
}

MTLSizeAndAlign Device::heapBufferSizeAndAlignWithLength(NSUInteger length, MTLResourceOptions options) {
  // The probe is made just as newBufferWithLength makes its buffers, so the requirements match a
  // real one. It is released on return, and failure gives zeros.
  auto probe = Buffer::create(context_, this, length, options);
  if (!probe) return {};
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(context_->device(), probe->handle(), &requirements);
  return {NSUInteger(requirements.size), NSUInteger(requirements.alignment)};
}

std::shared_ptr<MTLLibrary> Device::newLibraryWithSource(const std::string& source, const MTLCompileOptions& options,
                                                         NSErrorPtr* error) {
  return Library::create(context_, this, source, options, error);
}

std::shared_ptr<MTLRenderPipelineState> Device::newRenderPipelineStateWithDescriptor(
    const MTLRenderPipelineDescriptor& descriptor, NSErrorPtr* error) {
  return RenderPipelineState::create(context_, this, descriptor, error);
}

// The options and the reflection pointer are ignored; nothing is written through the latter.
std::shared_ptr<MTLComputePipelineState> Device::newComputePipelineStateWithDescriptor(
    const MTLComputePipelineDescriptor& descriptor, NSUInteger, void*, NSErrorPtr* error) {
  return ComputePipelineState::create(context_, this, descriptor, error);
}

std::shared_ptr<MTLComputePipelineState> Device::newComputePipelineStateWithFunction(
    const std::shared_ptr<MTLFunction>& function, NSErrorPtr* error) {
  // Everything but the function keeps its descriptor default, and creation then takes the same
  // route as with a full descriptor.
  MTLComputePipelineDescriptor descriptor;
  descriptor.computeFunction = function;
  return ComputePipelineState::create(context_, this, descriptor, error);
}

std::shared_ptr<MTLFence> Device::newFence() { return std::make_shared<Fence>(this); }
std::shared_ptr<MTLEvent> Device::newEvent() { return Event::create(context_, this); }
// Plain and shared events are the same class here, made in the same way.
std::shared_ptr<MTLSharedEvent> Device::newSharedEvent() { return Event::create(context_, this); }

std::shared_ptr<MTLCounterSampleBuffer> Device::newCounterSampleBufferWithDescriptor(
    const MTLCounterSampleBufferDescriptor& descriptor, NSErrorPtr* error) {
  return CounterSampleBuffer::create(context_, this, descriptor, error);
}

}  // namespace mtlvk
