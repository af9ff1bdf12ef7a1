/*
 * Gives draws and dispatches arguments on both sides of a limit and checks that exactly the valid
 * ones leave a mark. A draw marks the target red over a clear to zero, and a dispatch adds 1 to a
 * counter. Each test runs a table of cases over shared pipelines and a shared target, one command
 * buffer per case, and also requires that the case adds no validation error.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"

#include <cstring>

namespace {

// The vertex function needs no vertex buffer: indices 0, 1 and 2 give the positions (-1,-1),
// (3,-1) and (-1,3), a triangle that covers the whole target. That is why the tests look at a
// single pixel.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) cover
void main() {
  const vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}

#pragma stage(fragment) red
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }

#pragma stage(compute) count
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Counter { uint runs; };
void main() { atomicAdd(runs, 1u); }
)";

// Selects the encoder call of a case and the size of its arguments: 16 bytes for a draw, 20 for an
// indexed draw, 12 for a dispatch.
enum class Work { Draw, IndexedDraw, Dispatch };

// The pipeline that covers an RGBA8 target with red.
std::shared_ptr<MTLRenderPipelineState> coverRed(MTLDevice& device, MTLLibrary& lib) {
  // Returns null after recording the failure, because gtest's ASSERT macros need a function
  // returning void. Callers assert on the result to stop their test.
  NSErrorPtr error;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = lib.newFunctionWithName("cover");
  pd.fragmentFunction = lib.newFunctionWithName("red");
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
  auto pipeline = device.newRenderPipelineStateWithDescriptor(pd, &error);
  if (!pipeline) ADD_FAILURE() << describe(error);
  return pipeline;
}

// Indirect arguments must lie whole in their buffer at a multiple of 4 bytes;
// others are refused and nothing runs. Arguments that end with the buffer run.
TEST_F(Metal, IndirectArgumentsOutsideTheirBufferAreRefused) {
  constexpr NSUInteger kLength = 64;
  struct IndirectCase {
    const char* name;
    Work work;
    NSUInteger offset;
    bool runs;
  };
  // A multiple of 4, so alignment does not decide these cases. Adding the 16 bytes of a draw wraps
  // around to 8, which a plain `offset + size <= length` would accept.
  const NSUInteger huge = ~NSUInteger(0) - 7;
  // Each kind is tried at the last offset that fits and one 4-byte step beyond it: a draw at 48
  // ends at 64, at 52 it would end at 68. The draw at offset 2 ends at 18, well inside the buffer,
  // so only its alignment can refuse it.
  const IndirectCase cases[] = {
      {"draw ending with the buffer", Work::Draw, kLength - 16, true},
      {"draw reaching past the buffer", Work::Draw, kLength - 12, false},
      {"draw at an offset that wraps around", Work::Draw, huge, false},
      {"draw at an unaligned offset", Work::Draw, 2, false},
      {"indexed draw ending with the buffer", Work::IndexedDraw, kLength - 20, true},
      {"indexed draw reaching past the buffer", Work::IndexedDraw, kLength - 16, false},
      {"dispatch ending with the buffer", Work::Dispatch, kLength - 12, true},
      {"dispatch reaching past the buffer", Work::Dispatch, kLength - 8, false},
      {"dispatch at an offset that wraps around", Work::Dispatch, huge, false},
  };
  auto lib = library(kShaders);
  ASSERT_TRUE(lib);
  auto drawing = coverRed(*device, *lib);
  ASSERT_TRUE(drawing);
  NSErrorPtr error;
  auto counting = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("count"), &error);
  ASSERT_TRUE(counting) << describe(error);
  const uint16_t indices[] = {0, 1, 2};
  auto indexBuffer = device->newBufferWithBytes(indices, sizeof indices, MTLResourceStorageModeShared);
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  auto counter = device->newBufferWithLength(4, MTLResourceStorageModeShared);
  auto arguments = device->newBufferWithLength(kLength, MTLResourceStorageModeShared);
  ASSERT_TRUE(indexBuffer && target && counter && arguments);

  for (const IndirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cases that run have arguments: 3 vertices or indices and 1
    // instance, or 1 group; the rest of the buffer is zeros.
    std::memset(arguments->contents(), 0, kLength);
    if (c.runs) {
      // One array serves both draws: the plain one takes the first four words and the indexed one
      // all five. Only the leading 3 and 1 matter, as the starts and the base are 0.
      const uint32_t draw[] = {3, 1, 0, 0, 0}, dispatch[] = {1, 1, 1};
      const NSUInteger size = c.work == Work::Draw ? 16 : c.work == Work::IndexedDraw ? 20 : 12;
      std::memcpy(static_cast<char*>(arguments->contents()) + c.offset, c.work == Work::Dispatch ? dispatch : draw, size);
    }
    // The counter is shared by the cases. Without the reset, the 1 left by the dispatch that runs
    // would show up in the refused ones after it.
    std::memset(counter->contents(), 0, 4);
    // Taken anew for each case, so that an error is blamed on the case that caused it.
    const uint32_t errorsBefore = validationErrors(*device);
    auto cb = queue->commandBuffer();
    if (c.work == Work::Dispatch) {
      auto encoder = cb->computeCommandEncoder();
      encoder->setComputePipelineState(counting);
      encoder->setBuffer(counter, 0, 0);
      // The threadgroup size matches the shader's local size of 1, so a single group adds exactly
      // 1 to the counter.
      encoder->dispatchThreadgroupsWithIndirectBuffer(arguments.get(), c.offset, {1, 1, 1});
      encoder->endEncoding();
    } else {
      MTLRenderPassDescriptor pass;
      pass.colorAttachments[0].texture = target;
      // The clear belongs to the pass and not to the draw, so it wipes the red of an earlier case
      // even when this draw is refused. Clearing alpha to 0 as well makes an untouched pixel read
      // as 0.
      pass.colorAttachments[0].loadAction = MTLLoadActionClear;
      pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 0, 0, 0);
      auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
      encoder->setRenderPipelineState(drawing);
      if (c.work == Work::Draw)
        encoder->drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveTypeTriangle, arguments.get(), c.offset);
      else
        encoder->drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
            MTLPrimitiveTypeTriangle, MTLIndexTypeUInt16, indexBuffer, 0, arguments.get(), c.offset);
      encoder->endEncoding();
    }
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    if (c.work == Work::Dispatch)
      EXPECT_EQ(*static_cast<const uint32_t*>(counter->contents()), c.runs ? 1u : 0u);
    else
      EXPECT_EQ(read(*target)[0], c.runs ? rgba(255, 0, 0, 255) : 0u);
  }
}

// An indexed draw reads its indices from the buffer's offset on: indices that
// reach past the buffer, or an offset that is not a whole index, draw nothing.
TEST_F(Metal, IndexedDrawsPastTheirIndicesAreRefused) {
  // `count` is in indices and `offset` in bytes; a case draws only if offset + count * index size
  // stays within the 16-byte buffer and the offset is a multiple of the index size.
  struct IndexCase {
    const char* name;
    MTLIndexType type;
    NSUInteger count, offset;
    bool draws;
  };
  // The cases that draw end exactly at byte 16: 10 + 3 * 2 and 4 + 3 * 4. The refused ones would
  // reach 18 and 20. A single 32-bit index at offset 2 ends at 6, so only the split index refuses
  // it, and the last offset plus 6 bytes wraps around to 2.
  const IndexCase cases[] = {
      {"16-bit indices ending with the buffer", MTLIndexTypeUInt16, 3, 10, true},
      {"32-bit indices ending with the buffer", MTLIndexTypeUInt32, 3, 4, true},
      {"16-bit indices reaching past the buffer", MTLIndexTypeUInt16, 3, 12, false},
      {"32-bit indices reaching past the buffer", MTLIndexTypeUInt32, 4, 4, false},
      {"offset inside an index", MTLIndexTypeUInt32, 1, 2, false},
      {"offset that wraps around", MTLIndexTypeUInt16, 3, ~NSUInteger(0) - 3, false},
  };
  auto lib = library(kShaders);
  ASSERT_TRUE(lib);
  auto drawing = coverRed(*device, *lib);
  ASSERT_TRUE(drawing);
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  // 16 bytes: the 16-bit indices 0, 1, 2 at byte 10, the 32-bit ones at byte 4.
  const uint32_t wide[] = {0, 0, 1, 2};
  const uint16_t narrow[] = {0, 0, 0, 0, 0, 0, 1, 2};
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto indices = device->newBufferWithBytes(c.type == MTLIndexTypeUInt32 ? static_cast<const void*>(wide) : narrow, 16,
                                              MTLResourceStorageModeShared);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 0, 0, 0);
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(drawing);
    encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, c.count,
                                                                                 c.type, indices, c.offset);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    EXPECT_EQ(read(*target)[0], c.draws ? rgba(255, 0, 0, 255) : 0u);
  }
}

// The device counts vertices, indices and instances in 32 bits: a count, or a
// last vertex, beyond that is refused, not cut down to a smaller draw.
TEST_F(Metal, DrawCountsBeyond32BitsAreRefused) {
  // `start` is used by the plain draws only; the indexed branch begins at index buffer offset 0.
  struct CountCase {
    const char* name;
    bool indexed;
    NSUInteger start, count, instances;
    bool draws;
  };
  constexpr NSUInteger k4G = NSUInteger(1) << 32;
  // Each oversized value would become a valid one if cut to 32 bits: k4G + 3 turns into 3
  // vertices, k4G into first vertex 0 and k4G + 1 into 1 instance. A draw cut down that way would
  // paint the target red and fail its case.
  const CountCase cases[] = {
      {"a plain draw", false, 0, 3, 1, true},
      {"vertices beyond 32 bits", false, 0, k4G + 3, 1, false},
      {"a first vertex beyond 32 bits", false, k4G, 3, 1, false},
      {"instances beyond 32 bits", false, 0, 3, k4G + 1, false},
      {"a plain indexed draw", true, 0, 3, 1, true},
      {"indexed instances beyond 32 bits", true, 0, 3, k4G + 1, false},
  };
  auto lib = library(kShaders);
  ASSERT_TRUE(lib);
  auto drawing = coverRed(*device, *lib);
  ASSERT_TRUE(drawing);
  auto target = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  const uint16_t indices[] = {0, 1, 2};
  auto indexBuffer = device->newBufferWithBytes(indices, sizeof indices, MTLResourceStorageModeShared);
  ASSERT_TRUE(target && indexBuffer);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 0, 0, 0);
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(drawing);
    if (c.indexed)
      encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
          MTLPrimitiveTypeTriangle, c.count, MTLIndexTypeUInt16, indexBuffer, 0, c.instances);
    else
      encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, c.start, c.count,
                                                                 c.instances);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    // The plain cases must come out red, which shows that the refused ones stay clear because of
    // their counts and not because of the pipeline or the indices.
    EXPECT_EQ(read(*target)[0], c.draws ? rgba(255, 0, 0, 255) : 0u);
  }
}

}  // namespace
