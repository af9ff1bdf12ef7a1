#include "sdk/apple/metal/MTLDevice.h"

#include <unistd.h>

#include <mutex>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSClassRegistry.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace {
// The framework is present in every process that links this library. Its
// descriptor classes are plain structs, so their entry only answers presence.
const bool metalRegistered = [] {
  NSRegisterFramework("Metal");
  NSRegisterClass({"MTLTextureDescriptor", [] { return NSObjectPtr(); }});
  return true;
}();
}  // namespace

std::shared_ptr<MTLDevice> MTLCopySystemDefaultDevice() {
  // One per process: a forked child has none of the threads behind its
  // parent's device, so it makes its own. The first is made with the slot, so
  // that it is released at exit before the driver's own state.
  struct Slot {
    pid_t owner;
    std::shared_ptr<MTLDevice> device;
  };
  static std::mutex mutex;
  static Slot slot{getpid(), mtlvk::Device::create()};
  std::lock_guard<std::mutex> guard(mutex);
  if (slot.owner != getpid()) slot = {getpid(), mtlvk::Device::create()};
  return slot.device;
}

extern "C" MTLDevice* MTLCreateSystemDefaultDevice() { return MTLCopySystemDefaultDevice().get(); }

MTLCaptureManager& MTLCaptureManager::sharedCaptureManager() {
  static MTLCaptureManager manager;
  return manager;
}

bool MTLCaptureManager::startCaptureWithDescriptor(const MTLCaptureDescriptor&, NSErrorPtr* error) {
  if (error) *error = NSError::errorWithDomain("MTLCaptureErrorDomain", 1, "GPU capture is not available on this platform");
  return false;
}

MTLTextureDescriptor MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger width,
                                                                              NSUInteger height, bool mipmapped) {
  MTLTextureDescriptor d;
  d.pixelFormat = format;
  d.width = width;
  d.height = height;
  if (mipmapped) d.mipmapLevelCount = 64 - NSUInteger(__builtin_clzl(std::max<NSUInteger>({width, height, 1})));
  return d;
}

MTLTextureDescriptor MTLTextureDescriptor::textureCubeDescriptorWithPixelFormat(MTLPixelFormat format, NSUInteger size,
                                                                                bool mipmapped) {
  MTLTextureDescriptor d = texture2DDescriptorWithPixelFormat(format, size, size, mipmapped);
  d.textureType = MTLTextureTypeCube;
  return d;
}
