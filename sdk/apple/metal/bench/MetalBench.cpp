// Frame cost of 1,000 draws of a 1,000-triangle mesh at 1280x720 through the
// stand-in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"

namespace {

const char* kShaders = R"(
#version 450
#pragma stage(vertex) benchVertex
layout(location = 0) in vec3 position;
layout(set = 0, binding = 1) uniform Offset { vec4 offset; };
void main() { gl_Position = vec4(position * 0.05 + offset.xyz, 1.0); }
#pragma stage(fragment) benchFragment
layout(location = 0) out vec4 color;
void main() { color = vec4(0.2, 0.6, 0.9, 1.0); }
)";

constexpr int kDraws = 1000, kTriangles = 1000, kWidth = 1280, kHeight = 720;

void StandInFrame(benchmark::State& state) {
  auto device = MTLCopySystemDefaultDevice();
  if (!device) return state.SkipWithError("no device");
  NSError error;
  auto library = device->newLibraryWithSource(kShaders, MTLCompileOptions(), &error);
  auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
  vertexDescriptor->attributes[0] = {MTLVertexFormatFloat3, 0, 0};
  vertexDescriptor->layouts[0].stride = 12;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library->newFunctionWithName("benchVertex");
  pd.fragmentFunction = library->newFunctionWithName("benchFragment");
  pd.vertexDescriptor = vertexDescriptor;
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatBGRA8Unorm;
  auto pipeline = device->newRenderPipelineStateWithDescriptor(pd, &error);

  // A fan of thin triangles around the origin.
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  vertices.insert(vertices.end(), {0, 0, 0.5f});
  for (int i = 0; i <= kTriangles; ++i) {
    const float a = 6.2831853f * float(i) / kTriangles;
    vertices.insert(vertices.end(), {std::cos(a), std::sin(a), 0.5f});
  }
  for (int i = 0; i < kTriangles; ++i) indices.insert(indices.end(), {0, uint16_t(i + 1), uint16_t(i + 2)});
  auto vertexBuffer = device->newBufferWithBytes(vertices.data(), vertices.size() * 4, MTLResourceStorageModeShared);
  auto indexBuffer = device->newBufferWithBytes(indices.data(), indices.size() * 2, MTLResourceStorageModeShared);
  MTLTextureDescriptor td = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, kWidth, kHeight, false);
  td.usage = MTLTextureUsageRenderTarget;
  td.setStorageMode(MTLStorageModePrivate);
  auto target = device->newTextureWithDescriptor(td);
  auto queue = device->newCommandQueueWithMaxCommandBufferCount(3);
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadActionClear;

  for (auto _ : state) {
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBuffer(vertexBuffer, 0, 0);
    for (int d = 0; d < kDraws; ++d) {
      const float offset[4] = {float(d % 40) / 20.0f - 0.975f, float(d / 40) / 12.5f - 0.96f, 0, 0};
      encoder->setVertexBytes(offset, sizeof offset, 1);
      encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(
          MTLPrimitiveTypeTriangle, indices.size(), MTLIndexTypeUInt16, indexBuffer, 0);
    }
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  state.counters["draws"] = kDraws;
}
BENCHMARK(StandInFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
