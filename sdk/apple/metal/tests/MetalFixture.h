#pragma once
// The fixture of the Metal stand-in's tests: the system device with validation
// on, a queue, and helpers to make and read textures.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/apple/foundation/NSError.h"
#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLSync.h"

class Metal : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<MTLTexture> texture(MTLPixelFormat format, NSUInteger width, NSUInteger height,
                                      NSUInteger usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
  // Every pixel of level 0 of a 4-byte-per-pixel texture.
  std::vector<uint32_t> read(MTLTexture& texture);
  std::shared_ptr<MTLLibrary> library(const char* source);
  // Commits and waits.
  void run(const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
  // Commits a pass that only clears `target`, without waiting for it.
  std::shared_ptr<MTLCommandBuffer> commitClear(const std::shared_ptr<MTLTexture>& target, MTLClearColor colour);
  // A BGRA surface and a render-target texture over its plane (null when it cannot be made).
  struct SurfaceTarget {
    IOSurfaceRef surface;
    std::shared_ptr<MTLTexture> texture;
  };
  SurfaceTarget bgraSurfaceTarget(NSUInteger width, NSUInteger height);

  std::shared_ptr<MTLDevice> device;
  std::shared_ptr<MTLCommandQueue> queue;

 private:
  uint32_t validationErrorsBefore_ = 0;
};

namespace mtlvk {
class Context;
}
// The Vulkan stand-in behind a device, for its test switches.
mtlvk::Context& vulkanContext(MTLDevice& device);

// The validation layer's view of a device: whether it is on (the layer comes
// with the project's packages, so tests require it) and how many errors it
// reported so far.
bool validationEnabled(MTLDevice& device);
uint32_t validationErrors(MTLDevice& device);

// The error's text, or a note that there is none.
inline std::string describe(const NSErrorPtr& error) { return error ? error->localizedDescription() : "(no error)"; }

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
