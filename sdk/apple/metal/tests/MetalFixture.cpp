/*
 * Runs each test on a device with the Vulkan validation layer on and turns validation errors
 * reported during the test into a failure. The environment object sets process variables before
 * the first SetUp asks for a device; SetUp then records the device's error count, and TearDown
 * compares the count with it. The texture, library and clear helpers work through that device and
 * queue, so they need a SetUp that was neither skipped nor failed.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"

#include <cstdlib>

#include "sdk/apple/metal/vulkan/Device.h"

// The validation layer's synchronization checks keep reference cycles of their
// own alive at exit; only that library's blocks are exempt from leak checks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libVkLayer_khronos_validation.so\n"; }

namespace {

// Validation layers on, driver caches inside the build tree.
struct Environment : ::testing::Environment {
  void SetUp() override {
    // The last argument 0 keeps a value that is already set, so whoever starts the tests can
    // override each of these variables.
    setenv("VISTREL_VULKAN_VALIDATION", "1", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (const char* tmp = std::getenv("VISTREL_TEST_TMP")) setenv("XDG_CACHE_HOME", tmp, 0);
    // The layer's shader cache has one fixed name there, which programs run at once would share.
    setenv("VK_LAYER_DISABLES", "VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT", 0);
  }
};
// Registered during static initialization, ahead of RUN_ALL_TESTS; googletest takes ownership of
// the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

// The cast is unchecked, so the device passed in must really be an mtlvk::Device.
mtlvk::Context& vulkanContext(MTLDevice& device) { return static_cast<mtlvk::Device&>(device).context(); }

bool validationEnabled(MTLDevice& device) { return vulkanContext(device).validationEnabled(); }

uint32_t validationErrors(MTLDevice& device) { return vulkanContext(device).validationErrorCount(); }

void Metal::SetUp() {
  device = MTLCopySystemDefaultDevice();
  // The skip leaves SetUp here, but googletest still calls TearDown, which is why that tests the
  // device for null.
  if (!device) GTEST_SKIP() << "no Vulkan 1.3 device";
  ASSERT_TRUE(validationEnabled(*device)) << "the Vulkan validation layer is missing";
  queue = device->newCommandQueueWithMaxCommandBufferCount(3);
  // Taken as a baseline, so errors counted before this point are not blamed on this test.
  validationErrorsBefore_ = validationErrors(*device);
}

void Metal::TearDown() {
  if (device) {
    EXPECT_EQ(validationErrors(*device), validationErrorsBefore_) << "the validation layers reported errors";
  }
}

std::shared_ptr<MTLTexture> Metal::texture(MTLPixelFormat format, NSUInteger width, NSUInteger height,
                                           NSUInteger usage) {
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
  d.usage = MTLTextureUsage(usage);
  return device->newTextureWithDescriptor(d);
}

std::vector<uint32_t> Metal::read(MTLTexture& t) {
  std::vector<uint32_t> pixels(t.width() * t.height());
  // Rows are packed without padding: an 8 x 4 texture gives 32 values, copied at 32 bytes per row.
  t.getBytes(pixels.data(), t.width() * 4, MTLRegionMake2D(0, 0, t.width(), t.height()), 0);
  return pixels;
}

std::shared_ptr<MTLLibrary> Metal::library(const char* source) {
  NSErrorPtr error;
  auto lib = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
  // Not fatal: after a failed compile the null library goes back to the caller, who has to check
  // it before use.
  EXPECT_TRUE(lib) << describe(error);
  return lib;
}

void Metal::run(const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
  commandBuffer->commit();
  commandBuffer->waitUntilCompleted();
  EXPECT_EQ(commandBuffer->status(), MTLCommandBufferStatusCompleted);
}

std::shared_ptr<MTLCommandBuffer> Metal::commitClear(const std::shared_ptr<MTLTexture>& target, MTLClearColor colour) {
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.colorAttachments[0].clearColor = colour;
  auto cb = queue->commandBuffer();
  // No draw is encoded; the load action alone does the clearing.
  cb->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  cb->commit();
  return cb;
}

Metal::SurfaceTarget Metal::bgraSurfaceTarget(NSUInteger width, NSUInteger height) {
  IOSurfaceProperties p;
  p.width = width;
  p.height = height;
  p.pixelFormat = 0x42475241;  // 'BGRA'
  p.bytesPerElement = 4;
  SurfaceTarget target{IOSurface::create(p), nullptr};
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, width, height, false);
  d.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
  target.texture = device->newTextureWithDescriptorIosurfacePlane(d, target.surface.get(), 0);
  return target;
}
