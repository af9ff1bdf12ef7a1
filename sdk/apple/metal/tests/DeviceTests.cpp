#include "sdk/apple/metal/tests/MetalFixture.h"

namespace {

TEST_F(Metal, DeviceReportsFamilyAndLimits) {
  EXPECT_EQ(MTLCreateSystemDefaultDevice(), device.get());
  EXPECT_FALSE(device->name().empty());
  EXPECT_TRUE(device->supportsFamily(MTLGPUFamilyApple5));
  EXPECT_FALSE(device->supportsFamily(MTLGPUFamilyApple6));  // no sparse textures
  EXPECT_TRUE(device->supportsTextureSampleCount(1));
  EXPECT_TRUE(device->supportsTextureSampleCount(4));
  EXPECT_FALSE(device->supportsTextureSampleCount(3));
  EXPECT_NE(device->supportedUsageOfPixelFormat(MTLPixelFormatBGRA8Unorm) & MTLTextureUsageRenderTarget, 0u);
  NSError error;
  EXPECT_FALSE(MTLCaptureManager::sharedCaptureManager().startCaptureWithDescriptor({}, &error));
  EXPECT_FALSE(error.localizedDescription.empty());
}

TEST_F(Metal, CompileErrorIsReadable) {
  NSError error;
  auto lib = device->newLibraryWithSource("#version 450\n#pragma stage(fragment) broken\nvoid main() { undefined_call(); }\n",
                                          MTLCompileOptions(), &error);
  EXPECT_FALSE(lib);
  EXPECT_EQ(error.code, MTLLibraryErrorCompileFailure);
  EXPECT_NE(error.localizedDescription.find("undefined_call"), std::string::npos) << error.localizedDescription;
}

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
  NSError error;
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("square"), &error);
  ASSERT_TRUE(pipeline) << error.localizedDescription;
  std::vector<uint32_t> values(256);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  auto buffer = device->newBufferWithBytes(values.data(), values.size() * 4, MTLResourceStorageModeShared);
  const uint32_t add = 7;
  auto cb = queue->commandBuffer();
  auto encoder = cb->computeCommandEncoder();
  encoder->setComputePipelineState(pipeline);
  encoder->setBuffer(buffer, 0, 0);
  encoder->setBytes(&add, 4, 1);
  encoder->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
  encoder->endEncoding();
  run(cb);
  const uint32_t* out = static_cast<const uint32_t*>(buffer->contents());
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(out[i], i * i + add);
}

}  // namespace
