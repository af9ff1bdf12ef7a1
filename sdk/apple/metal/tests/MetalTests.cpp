/*
 * Exercises the Metal interface end to end on a real device: limits, render passes, compute,
 * blits, surfaces, completion handlers, timestamps and heaps. Most tests follow one path: create
 * resources, encode into a command buffer from the fixture's queue, commit, wait, then compare
 * pixels or buffer contents with values worked out on the CPU. The wait before reading matters,
 * since the GPU may still be writing until then. Around each test the fixture compares the
 * validation error count, so a test with correct pixels still fails if the layer complained.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLSync.h"
#include "sdk/apple/metal/vulkan/Device.h"

// The validation layer's synchronization checks keep reference cycles of their
// own alive at exit; only that library's blocks are exempt from leak checks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libVkLayer_khronos_validation.so\n"; }

namespace {

// Validation layers on, driver caches inside the build tree.
struct Environment : ::testing::Environment {
  void SetUp() override {
    // These have to be set before the first device is created; a value already in the environment
    // wins.
    setenv("VISTREL_VULKAN_VALIDATION", "1", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    if (const char* tmp = std::getenv("VISTREL_TEST_TMP")) setenv("XDG_CACHE_HOME", tmp, 0);
  }
};
// A namespace-scope initializer, so the environment is registered before main runs the tests and
// its SetUp comes ahead of the first fixture's.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Gives each test a device and a fresh queue. Tests read results back through the helpers, which
// assume one mip level and four bytes per pixel.
class Metal : public ::testing::Test {
 protected:
  void SetUp() override {
    device = MTLCopySystemDefaultDevice();
    // Without a device the test body is skipped, but TearDown still runs, with both pointers null.
    if (!device) GTEST_SKIP() << "no Vulkan 1.3 device";
    // The limit of three is what the test of completion handlers relies on to keep at most three
    // frames in flight.
    queue = device->newCommandQueueWithMaxCommandBufferCount(3);
    // Stored after the queue is made, so only errors from the test itself count against it.
    errorsBefore = static_cast<mtlvk::Device&>(*device).context().validationErrorCount();
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(static_cast<mtlvk::Device&>(*device).context().validationErrorCount(), errorsBefore);
    }
  }

  std::shared_ptr<MTLTexture> texture(MTLPixelFormat format, NSUInteger w, NSUInteger h,
                                      NSUInteger usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget) {
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, w, h, false);
    d.usage = MTLTextureUsage(usage);
    return device->newTextureWithDescriptor(d);
  }
  std::vector<uint32_t> read(MTLTexture& t) {
    std::vector<uint32_t> pixels(t.width() * t.height());
    // The row pitch is the packed width times four, matching the vector's size; a format with
    // another pixel size would not fit it.
    t.getBytes(pixels.data(), t.width() * 4, MTLRegionMake2D(0, 0, t.width(), t.height()), 0);
    return pixels;
  }
  std::shared_ptr<MTLLibrary> library(const char* source) {
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(source, MTLCompileOptions(), &error);
    // The streamed text is evaluated only when the expectation fails, so the error is not
    // dereferenced after a successful compile.
    EXPECT_TRUE(lib) << error->localizedDescription();
    return lib;
  }

  std::shared_ptr<MTLDevice> device;
  std::shared_ptr<MTLCommandQueue> queue;
  uint32_t errorsBefore = 0;
};

// Red sits in the lowest byte, the order in which an RGBA8 texel lies in little-endian memory. For
// example rgba(10, 20, 30, 40) is 0x281E140A.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

TEST_F(Metal, DeviceReportsFamilyAndLimits) {
  // The raw pointer from the create call and the shared one from the copy call must name the same
  // device object.
  EXPECT_EQ(MTLCreateSystemDefaultDevice(), device.get());
  EXPECT_FALSE(device->name().empty());
  EXPECT_TRUE(device->supportsFamily(MTLGPUFamilyApple5));
  EXPECT_FALSE(device->supportsFamily(MTLGPUFamilyApple6));  // no sparse textures
  EXPECT_TRUE(device->supportsTextureSampleCount(1));
  EXPECT_TRUE(device->supportsTextureSampleCount(4));
  EXPECT_FALSE(device->supportsTextureSampleCount(3));
  EXPECT_NE(device->supportedUsageOfPixelFormat(MTLPixelFormatBGRA8Unorm) & MTLTextureUsageRenderTarget, 0u);
  NSErrorPtr error;
  // Starting a capture is expected to fail, and to say why, instead of pretending to record.
  EXPECT_FALSE(MTLCaptureManager::sharedCaptureManager().startCaptureWithDescriptor({}, &error));
  EXPECT_FALSE(error->localizedDescription().empty());
}

// Starts from a texture of known pixels and runs a pass with no draws, so whatever changes comes
// from the load and store actions alone. Clearing with an unknown store action is expected to keep
// the clear, just as an explicit store does.
TEST_F(Metal, ClearWithEveryLoadAndStoreAction) {
  const uint32_t initial = rgba(10, 20, 30, 40);
  struct Case {
    MTLLoadAction load;
    MTLStoreAction store;
    bool cleared;  // a stored clear shows; everything else keeps the old pixels
  } cases[] = {{MTLLoadActionClear, MTLStoreActionStore, true},
               {MTLLoadActionLoad, MTLStoreActionStore, false},
               {MTLLoadActionClear, MTLStoreActionUnknown, true}};
  for (const Case& c : cases) {
    auto target = texture(MTLPixelFormatRGBA8Unorm, 8, 4);
    std::vector<uint32_t> start(32, initial);
    // The upload's row pitch is 32 bytes: 8 pixels of 4 bytes each.
    target->replaceRegion(MTLRegionMake2D(0, 0, 8, 4), 0, 0, start.data(), 32, 0);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = c.load;
    pass.colorAttachments[0].storeAction = c.store;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
    for (uint32_t pixel : read(*target)) ASSERT_EQ(pixel, c.cleared ? rgba(255, 0, 0, 255) : initial);
  }
}

const char* kMeshShaders = R"(
#version 450
#pragma stage(vertex) meshVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(set = 0, binding = 1) uniform Offset { vec4 offset; };
layout(location = 0) out vec2 vUV;
void main() { gl_Position = vec4(position + offset.xyz, 1.0); vUV = uv; }
#pragma stage(fragment) meshFragment
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform texture2D image;
layout(set = 2, binding = 0) uniform sampler nearest;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(image, nearest), vUV); }
)";

// Two overlapping quads: the near one (z 0.2) is red on its left half and
// green on its right, the far one (z 0.8) is a blue square drawn after it.
TEST_F(Metal, IndexedDepthTestedTexturedMesh) {
  auto lib = library(kMeshShaders);
  ASSERT_TRUE(lib);
  auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
  // Each attribute is a format, a byte offset and a buffer index. Position takes bytes 0 to 11 and
  // uv bytes 12 to 19, hence the stride of 20.
  vertexDescriptor->attributes[0] = {MTLVertexFormatFloat3, 0, 0};
  vertexDescriptor->attributes[1] = {MTLVertexFormatFloat2, 12, 0};
  vertexDescriptor->layouts[0].stride = 20;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = lib->newFunctionWithName("meshVertex");
  pd.fragmentFunction = lib->newFunctionWithName("meshFragment");
  pd.vertexDescriptor = vertexDescriptor;
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
  pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
  NSErrorPtr error;
  auto pipeline = device->newRenderPipelineStateWithDescriptor(pd, &error);
  ASSERT_TRUE(pipeline) << error->localizedDescription();

  const float vertices[] = {-0.5f, -0.5f, 0.2f, 0, 1, 0.5f, -0.5f, 0.2f, 1, 1,
                            0.5f,  0.5f,  0.2f, 1, 0, -0.5f, 0.5f, 0.2f, 0, 0};
  // Both triangles run counterclockwise with y up, so they count as front faces under the winding
  // set below; the reverse order would be culled and leave the target black.
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  auto vertexBuffer = device->newBufferWithBytes(vertices, sizeof vertices, MTLResourceStorageModeShared);
  auto indexBuffer = device->newBufferWithBytes(indices, sizeof indices, MTLResourceStorageModeShared);
  // Two texels side by side: u below 0.5 picks red and above it green, which splits the quad down
  // the middle.
  auto redGreen = texture(MTLPixelFormatRGBA8Unorm, 2, 1, MTLTextureUsageShaderRead);
  const uint32_t texels[] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)};
  redGreen->replaceRegion(MTLRegionMake2D(0, 0, 2, 1), 0, 0, texels, 8, 0);
  auto blue = texture(MTLPixelFormatRGBA8Unorm, 1, 1, MTLTextureUsageShaderRead);
  const uint32_t blueTexel = rgba(0, 0, 255, 255);
  blue->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &blueTexel, 4, 0);
  auto sampler = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
  MTLDepthStencilDescriptor dd;
  // A fragment must be strictly nearer than the stored depth. The near quad writes 0.2, so the
  // later one at 0.8 loses wherever the two overlap.
  dd.depthCompareFunction = MTLCompareFunctionLess;
  dd.depthWriteEnabled = true;
  auto depthState = device->newDepthStencilStateWithDescriptor(dd);

  auto color = texture(MTLPixelFormatRGBA8Unorm, 16, 16);
  MTLTextureDescriptor depthDesc = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, 16, 16, false);
  depthDesc.usage = MTLTextureUsageRenderTarget;
  depthDesc.setStorageMode(MTLStorageModePrivate);
  auto depth = device->newTextureWithDescriptor(depthDesc);
  ASSERT_TRUE(depth);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = color;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  pass.depthAttachment.texture = depth;
  pass.depthAttachment.loadAction = MTLLoadActionClear;
  // Depth is needed only while the pass runs, so its contents need not survive it.
  pass.depthAttachment.storeAction = MTLStoreActionDontCare;

  auto cb = queue->commandBuffer();
  auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
  encoder->setRenderPipelineState(pipeline);
  encoder->setDepthStencilState(depthState);
  encoder->setCullMode(MTLCullModeBack);
  encoder->setFrontFacingWinding(MTLWindingCounterClockwise);
  encoder->setVertexBuffer(vertexBuffer, 0, 0);
  encoder->setFragmentSamplerState(sampler, 0);
  // Offsets added to the same vertices. The near quad covers columns and rows 4 to 11 of the 16 x
  // 16 target; the far one moves to depth 0.2 + 0.6 = 0.8 and covers columns 6 to 13 and rows 2 to
  // 9, counted from the top.
  const float near[4] = {0, 0, 0, 0}, far[4] = {0.25f, 0.25f, 0.6f, 0};
  encoder->setVertexBytes(near, sizeof near, 1);
  encoder->setFragmentTexture(redGreen, 0);
  encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, 6, MTLIndexTypeUInt16, indexBuffer, 0);
  // Changing the bytes between draws must not alter the draw already encoded, since both are
  // recorded before anything executes.
  encoder->setVertexBytes(far, sizeof far, 1);
  encoder->setFragmentTexture(blue, 0);
  encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, 6, MTLIndexTypeUInt16, indexBuffer, 0);
  encoder->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();

  const std::vector<uint32_t> image = read(*color);
  auto at = [&](int x, int y) { return image[y * 16 + x]; };
  const uint32_t red = rgba(255, 0, 0, 255), green = rgba(0, 255, 0, 255), black = rgba(0, 0, 0, 255);
  EXPECT_EQ(at(0, 0), black);
  EXPECT_EQ(at(5, 8), red);
  EXPECT_EQ(at(10, 10), green);       // the near quad hides the far one
  // Pixel (12, 2) is inside the far quad only: the near one ends at column 11 and starts at row 4.
  EXPECT_EQ(at(12, 2), blueTexel);  // the far quad shows above and right of it (y up)
  EXPECT_EQ(at(14, 14), black);
}

// Squares 256 numbers on the GPU and checks each against the same sum on the CPU. Unsigned 32-bit
// arithmetic does not overflow here: the largest result is 255 * 255 + 7 = 65032.
TEST_F(Metal, ComputeDispatchResultMatchesCPU) {
  auto lib = library(R"(
#version 450
#pragma stage(compute) square
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
layout(set = 0, binding = 1) uniform Params { uint add; };
void main() { uint i = gl_GlobalInvocationID.x; values[i] = values[i] * values[i] + add; }
)");
  ASSERT_TRUE(lib);
  NSErrorPtr error;
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("square"), &error);
  ASSERT_TRUE(pipeline) << error->localizedDescription();
  std::vector<uint32_t> values(256);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  auto buffer = device->newBufferWithBytes(values.data(), values.size() * 4, MTLResourceStorageModeShared);
  const uint32_t add = 7;
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setBuffer(buffer, 0, 0);
  // Inline bytes share the index space with buffers, so index 1 feeds the uniform at binding 1
  // beside the storage buffer at 0.
  encoder->setBytes(&add, 4, 1);
  // Four groups of 64 make 256 invocations, one per value; the group size repeats local_size_x of
  // the shader.
  encoder->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
  encoder->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  const uint32_t* out = static_cast<const uint32_t*>(buffer->contents());
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(out[i], i * i + add);
}

TEST_F(Metal, CompileErrorIsReadable) {
  NSErrorPtr error;
  // The call in the source has no definition, so the library must be null and the error text must
  // name the culprit, which is what makes it usable to a shader writer.
  auto lib = device->newLibraryWithSource("#version 450\n#pragma stage(fragment) broken\nvoid main() { undefined_call(); }\n",
                                          MTLCompileOptions(), &error);
  EXPECT_FALSE(lib);
  EXPECT_EQ(error->code(), MTLLibraryErrorCompileFailure);
  EXPECT_NE(error->localizedDescription().find("undefined_call"), std::string::npos) << error->localizedDescription();
}

TEST_F(Metal, BlitCopiesAndMipmaps) {
  // With mipmapping on, a 4 x 4 texture has levels of 4, 2 and 1 pixels a side, hence the three
  // expected below.
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
  auto t = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->mipmapLevelCount(), 3u);
  std::vector<uint32_t> level0(16, rgba(200, 100, 50, 255));
  t->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, level0.data(), 16, 0);
  auto readback = device->newBufferWithLength(64, MTLResourceStorageModeShared);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  // The order inside the encoder matters: the fill must land before the copy, or it would wipe the
  // copied texel, and the mipmaps must exist before level 2 is read.
  blit->fillBuffer(readback.get(), {0, 64}, 0xAB);
  blit->generateMipmapsForTexture(t.get());
  // Copies the single pixel of level 2 to byte offset 4. The words before and after it keep the
  // fill pattern, which shows that the copy wrote four bytes and no more.
  blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
      t.get(), 0, 2, {0, 0, 0}, {1, 1, 1}, readback.get(), 4, 4, 4);
  blit->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  const uint32_t* out = static_cast<const uint32_t*>(readback->contents());
  EXPECT_EQ(out[0], 0xABABABABu);
  EXPECT_EQ(out[1], rgba(200, 100, 50, 255));  // level 2 averaged from a uniform level 0
  EXPECT_EQ(out[2], 0xABABABABu);
}

TEST_F(Metal, RenderingIntoSurfaceLandsInItsMemory) {
  IOSurfaceProperties p;
  p.width = 32;
  p.height = 8;
  p.pixelFormat = 0x42475241;
  p.bytesPerElement = 4;
  IOSurfaceRef surface = IOSurface::create(p);
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 32, 8, false);
  d.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
  auto t = device->newTextureWithDescriptorIosurfacePlane(d, surface.get(), 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->iosurface(), surface.get());
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = t;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;
  // Blue alone is set, so the first byte of a BGRA pixel is 255; with red and blue swapped it
  // would be 0.
  pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 0, 1, 1);
  auto cb = queue->commandBuffer();
  auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
  encoder->endEncoding();
  cb->commit();
  surface->lock(kIOSurfaceLockReadOnly, nullptr);  // waits for the command buffer
  EXPECT_EQ(surface->pendingGPUWrites(), 0u);
  for (size_t y = 0; y < 8; ++y) {
    // Rows are stepped by the surface's own pitch, which may be more than the 128 bytes that 32
    // pixels need.
    const auto* row = reinterpret_cast<const uint8_t*>(static_cast<char*>(surface->getBaseAddress()) + y * surface->getBytesPerRow());
    for (size_t x = 0; x < 32; ++x) ASSERT_EQ(row[4 * x], 255) << x << "," << y;  // blue first in BGRA
  }
  surface->unlock(kIOSurfaceLockReadOnly, nullptr);
}

// Commits twelve frames through a queue that admits three at a time. Each handler takes the next
// ticket from a counter and compares it with its own frame number, so a late, early or repeated
// handler breaks the match.
TEST_F(Metal, CompletionHandlersRunInOrderWithThreeFramesInFlight) {
  std::atomic<int> next{0};
  std::atomic<bool> ordered{true};
  std::shared_ptr<MTLCommandBuffer> last;
  for (int frame = 0; frame < 12; ++frame) {
    auto cb = queue->commandBuffer();  // blocks while three are uncompleted
    // The frame number is captured by value because the loop variable moves on; the counters are
    // captured by reference and outlive the handlers thanks to the wait below. They are atomic
    // since handlers may run on another thread.
    cb->addCompletedHandler([&, frame](MTLCommandBuffer* done) {
      if (next.fetch_add(1) != frame || done->status() != MTLCommandBufferStatusCompleted) ordered = false;
    });
    cb->commit();
    last = cb;
  }
  // The count is checked right after this wait, so it must not return before the last buffer's
  // handler has run.
  last->waitUntilCompleted();
  EXPECT_EQ(next.load(), 12);
  EXPECT_TRUE(ordered.load());
}

TEST_F(Metal, TimestampsIncrease) {
  MTLCounterSampleBufferDescriptor d;
  // Three slots are asked for but only two are sampled, so the third shows what an unwritten slot
  // resolves to.
  d.sampleCount = 3;
  auto samples = device->newCounterSampleBufferWithDescriptor(d, nullptr);
  ASSERT_TRUE(samples);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  auto buffer = device->newBufferWithLength(1 << 20, MTLResourceStorageModePrivate);
  blit->sampleCountersInBuffer(samples.get(), 0, true);
  // Filling 1 MiB puts real GPU work between the samples. Equal times are still accepted below,
  // since a coarse clock may not advance.
  blit->fillBuffer(buffer.get(), {0, 1 << 20}, 1);
  blit->sampleCountersInBuffer(samples.get(), 1, true);
  blit->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  auto times = samples->resolveCounterRange({0, 3});
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LE(times[0].timestamp, times[1].timestamp);
  EXPECT_NE(times[1].timestamp, MTLCounterErrorValue);
  EXPECT_EQ(times[2].timestamp, MTLCounterErrorValue);  // never written
}

// The heap holds 1024 KiB and each buffer takes 600 KiB, so two cannot live side by side (1200
// KiB). A second one fits only once the first gives up its claim on the range.
TEST_F(Metal, HeapPlacesAndReusesAliasableMemory) {
  MTLHeapDescriptor hd;
  hd.size = 1 << 20;
  hd.storageMode = MTLStorageModeShared;
  auto heap = device->newHeapWithDescriptor(hd);
  ASSERT_TRUE(heap);
  auto a = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->heap(), heap.get());
  EXPECT_FALSE(heap->newBufferWithLength(600 << 10, 0));  // no room
  // The first buffer object stays alive; only its memory becomes available to later allocations,
  // so both report the same contents address.
  a->makeAliasable();
  auto b = heap->newBufferWithLength(600 << 10, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->contents(), b->contents());  // the same memory
  b.reset();
  // With the second buffer gone and the first aliasable, nothing counts as used, even though the
  // first still exists.
  EXPECT_EQ(heap->usedSize(), 0u);
}

}  // namespace
