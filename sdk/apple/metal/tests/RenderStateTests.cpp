/*
 * Checks how render state on an encoder decides which pixels a draw touches: blending, masks,
 * stencil, scissors, viewports, buffer ranges, indirect arguments and slot bindings. The fixture
 * supplies a flat-colour shader, a full-target quad and a single instance offset; a test makes a
 * pipeline, starts a pass with those streams bound, sets a colour, draws, waits and reads the
 * target. Draws that cannot be carried out are expected to leave the clear colour behind while the
 * command buffer still completes and the validation layer stays quiet. The later tests use a
 * second shader pair that puts each draw in its own grid cell, so one image records a whole
 * sequence of state changes.
 */
#include <algorithm>
#include <functional>
#include <limits>

#include "sdk/apple/metal/tests/MetalFixture.h"

namespace {

// Flat-coloured shapes: positions from buffer 0, a per-instance offset from
// buffer 1, the colour from fragment buffer 0.
const char* kFlatShaders = R"(
#pragma stage(vertex) flatVertex
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 offset;
void main() {
  gl_Position = vec4(position + offset, 0.5, 1.0);
  gl_PointSize = 1.0;
}

#pragma stage(fragment) flatFragment
layout(set = 0, binding = 0) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 result;
void main() { result = colour; }
)";

// Side of the square target in pixels. A clip-space x lands at (x + 1) * 8 and a y at (1 - y) * 8,
// so 0.5 is column 12 and row 4.
constexpr NSUInteger kSize = 16;

// Adds the flat shaders and default vertex streams to the base fixture. The usual order in a test
// is pipeline, begin, setRenderPipelineState, colour and draw; without colour the fragment stage
// has nothing in slot 0 to read.
class RenderState : public Metal {
 protected:
  void SetUp() override {
    Metal::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be noticed again
    // here before the null device is used.
    if (!device) return;
    library_ = library(kFlatShaders);
    // A quad over the whole target as two triangles, and one instance at the origin.
    const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    // Six vertices of 8 bytes, 48 bytes in all. The tests of buffer ranges count on this exact
    // length.
    quad_ = device->newBufferWithBytes(quad, sizeof quad, MTLResourceStorageModeShared);
    const float origin[2] = {0, 0};
    // Holds 8 bytes, enough for one instance; drawing two needs another buffer.
    origin_ = device->newBufferWithBytes(origin, sizeof origin, MTLResourceStorageModeShared);
  }

  // Builds a pipeline of the flat shaders with the caller's blend and mask settings. A failure is
  // reported without ending the test, and null is returned.
  std::shared_ptr<MTLRenderPipelineState> pipeline(
      const MTLRenderPipelineColorAttachmentDescriptor& colour,
      MTLPixelFormat stencil = MTLPixelFormatInvalid, NSUInteger samples = 1) {
    auto vd = std::make_shared<MTLVertexDescriptor>();
    vd->attributes[0] = {MTLVertexFormatFloat2, 0, 0};
    // Both attributes are two floats, but this one comes from buffer 1 and advances once per
    // instance, so it shifts a whole shape.
    vd->attributes[1] = {MTLVertexFormatFloat2, 0, 1};
    vd->layouts[0].stride = 8;
    vd->layouts[1].stride = 8;
    vd->layouts[1].stepFunction = MTLVertexStepFunctionPerInstance;
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library_->newFunctionWithName("flatVertex");
    pd.fragmentFunction = library_->newFunctionWithName("flatFragment");
    pd.vertexDescriptor = vd;
    // The format is set after this copy; the other way round, the descriptor passed in would
    // overwrite it.
    pd.colorAttachments[0] = colour;
    pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
    // One argument feeds both the depth and the stencil format, so a combined format describes the
    // single texture that begin attaches to both.
    pd.depthAttachmentPixelFormat = stencil;
    pd.stencilAttachmentPixelFormat = stencil;
    pd.rasterSampleCount = samples;
    NSErrorPtr error;
    auto state = device->newRenderPipelineStateWithDescriptor(pd, &error);
    EXPECT_TRUE(state) << describe(error);
    return state;
  }

  // Starts a pass over a target cleared to `clear`.
  std::shared_ptr<MTLRenderCommandEncoder> begin(const std::shared_ptr<MTLCommandBuffer>& cb,
                                                 const std::shared_ptr<MTLTexture>& target, MTLClearColor clear,
                                                 const std::shared_ptr<MTLTexture>& stencil = nullptr) {
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = clear;
    // With no stencil texture both attachments stay null and the pass has colour only. Otherwise
    // depth and stencil share the one texture and are both cleared.
    pass.depthAttachment.texture = stencil;
    pass.stencilAttachment.texture = stencil;
    pass.depthAttachment.loadAction = pass.stencilAttachment.loadAction = MTLLoadActionClear;
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    // Default streams, so that a test only binds what it wants to differ. The pipeline is left to
    // the caller.
    encoder->setVertexBuffer(quad_, 0, 0);
    encoder->setVertexBuffer(origin_, 0, 1);
    return encoder;
  }

  // Sets the colour for the draws that follow. The array dies when this returns, so the encoder
  // has to take its own copy of the 16 bytes at once.
  void colour(MTLRenderCommandEncoder& encoder, float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    encoder.setFragmentBytes(c, sizeof c, 0);
  }

  std::shared_ptr<MTLLibrary> library_;
  std::shared_ptr<MTLBuffer> quad_, origin_;
};

// Draws (1, 1, 0) at alpha 0.5 over a clear of (0, 0.2, 1). Red becomes 1 * 0.5 + 0 * 0.5 and blue
// 0 * 0.5 + 1 * 0.5, both 0.5.
TEST_F(RenderState, BlendingAndWriteMask) {
  MTLRenderPipelineColorAttachmentDescriptor blend;
  blend.blendingEnabled = true;
  blend.sourceRGBBlendFactor = MTLBlendFactorSourceAlpha;
  blend.destinationRGBBlendFactor = MTLBlendFactorOneMinusSourceAlpha;
  // Green is left out. Were it written, it would blend to 0.5 + 0.1 = 0.6, or 153, instead of
  // staying at 0.2, or 51.
  blend.writeMask = MTLColorWriteMask(MTLColorWriteMaskRed | MTLColorWriteMaskBlue | MTLColorWriteMaskAlpha);
  auto state = pipeline(blend);
  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0.2, 1, 1));
  encoder->setRenderPipelineState(state);
  colour(*encoder, 1, 1, 0, 0.5);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  encoder->endEncoding();
  run(cb);
  // Red and blue blend half and half; green keeps the clear value (masked).
  const uint32_t pixel = read(*target)[kSize * 8 + 8];
  // Half of 255 is 127.5, which may round either way, hence the tolerance of one; green is
  // untouched and must match exactly.
  EXPECT_NEAR(int(pixel & 0xff), 128, 1);
  EXPECT_EQ(int(pixel >> 8 & 0xff), 51);
  EXPECT_NEAR(int(pixel >> 16 & 0xff), 128, 1);
}

// The first draw marks a square in the stencil buffer without touching colour;
// the second paints green only where the mark is.
TEST_F(RenderState, StencilLimitsDrawing) {
  // Asked first because the format is optional on a device; the pipelines below could not be made
  // without it.
  if (device->supportedUsageOfPixelFormat(MTLPixelFormatDepth32Float_Stencil8) == MTLTextureUsageUnknown)
    GTEST_SKIP() << "no depth-stencil format";
  MTLRenderPipelineColorAttachmentDescriptor none;
  // With all colour writes off, the marking draw can change nothing but the stencil.
  none.writeMask = MTLColorWriteMaskNone;
  auto marker = pipeline(none, MTLPixelFormatDepth32Float_Stencil8);
  auto painter = pipeline(MTLRenderPipelineColorAttachmentDescriptor(), MTLPixelFormatDepth32Float_Stencil8);
  MTLTextureDescriptor sd = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float_Stencil8, kSize, kSize, false);
  sd.usage = MTLTextureUsageRenderTarget;
  sd.setStorageMode(MTLStorageModePrivate);
  auto stencil = device->newTextureWithDescriptor(sd);
  ASSERT_TRUE(stencil);
  auto mark = std::make_shared<MTLStencilDescriptor>();
  // Where the fragment passes, the reference value replaces what the stencil held.
  mark->depthStencilPassOperation = MTLStencilOperationReplace;
  MTLDepthStencilDescriptor writeMark;
  writeMark.frontFaceStencil = writeMark.backFaceStencil = mark;
  auto test = std::make_shared<MTLStencilDescriptor>();
  // Passes only where the stored value equals the reference, and has no write of its own.
  test->stencilCompareFunction = MTLCompareFunctionEqual;
  MTLDepthStencilDescriptor onlyMarked;
  onlyMarked.frontFaceStencil = onlyMarked.backFaceStencil = test;

  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  // Spans -0.5 to 0.5, which is columns and rows 4 to 11 of the target.
  const float small[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1), stencil);
  // Serves both draws: the first writes 7 into the cleared stencil and the second compares with 7.
  // It is set once, so it must survive the changes of pipeline and depth-stencil state in between.
  encoder->setStencilReferenceValue(7);
  encoder->setRenderPipelineState(marker);
  encoder->setDepthStencilState(device->newDepthStencilStateWithDescriptor(writeMark));
  // Replaces the fixture's quad in slot 0 for the marking draw; the full quad is bound again
  // before painting, so only the stencil can confine the green.
  encoder->setVertexBytes(small, sizeof small, 0);
  // Red would show up in the image if the write mask were ignored.
  colour(*encoder, 1, 0, 0, 1);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  encoder->setRenderPipelineState(painter);
  encoder->setDepthStencilState(device->newDepthStencilStateWithDescriptor(onlyMarked));
  encoder->setVertexBuffer(quad_, 0, 0);
  colour(*encoder, 0, 1, 0, 1);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  encoder->endEncoding();
  run(cb);
  const std::vector<uint32_t> image = read(*target);
  EXPECT_EQ(image[kSize * 8 + 8], rgba(0, 255, 0, 255));  // inside the mark
  EXPECT_EQ(image[kSize * 1 + 1], rgba(0, 0, 0, 255));    // outside: neither draw shows
}

// A pipeline draws only into a pass whose attachments are of the pixel formats
// and samples it was made for: into any other the draw is refused and the pass
// keeps its clear colour.
TEST_F(RenderState, DrawsIntoAttachmentsOtherThanThePipelinesAreRefused) {
  // Three pipelines that differ only in the attachments they expect: colour alone, colour with
  // depth and stencil, and colour with four samples.
  auto plain = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  auto withStencil = pipeline(MTLRenderPipelineColorAttachmentDescriptor(), MTLPixelFormatDepth32Float_Stencil8);
  auto fourSamples = pipeline(MTLRenderPipelineColorAttachmentDescriptor(), MTLPixelFormatInvalid, 4);
  MTLTextureDescriptor dsd = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float_Stencil8, kSize, kSize, false);
  dsd.usage = MTLTextureUsageRenderTarget;
  dsd.setStorageMode(MTLStorageModePrivate);
  auto depthStencil = device->newTextureWithDescriptor(dsd);
  // A null pipeline or texture would make a case pass or fail for the wrong reason, so the test
  // stops here.
  ASSERT_TRUE(plain && withStencil && fourSamples && depthStencil);
  struct Case {
    const char* name;
    std::shared_ptr<MTLRenderPipelineState> state;
    MTLPixelFormat target;
    std::shared_ptr<MTLTexture> stencil;
  };
  // Each case differs from a matching pass in one respect, so a draw that gets through points at
  // the check that let it pass.
  const Case cases[] = {
      {"colour of another pixel format", plain, MTLPixelFormatBGRA8Unorm, nullptr},
      {"a depth and stencil the pipeline lacks", plain, MTLPixelFormatRGBA8Unorm, depthStencil},
      {"no depth and stencil for the pipeline's", withStencil, MTLPixelFormatRGBA8Unorm, nullptr},
      {"four samples into a target of one", fourSamples, MTLPixelFormatRGBA8Unorm, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = texture(c.target, kSize, kSize);
    auto cb = queue->commandBuffer();
    auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1), c.stencil);
    encoder->setRenderPipelineState(c.state);
    // White on black: a draw that was not refused would be plain to see in the centre pixel.
    colour(*encoder, 1, 1, 1, 1);
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
    encoder->endEncoding();
    // The helper expects the buffer to complete, so refusing a draw must not fail the rest of the
    // command buffer.
    run(cb);
    EXPECT_EQ(read(*target)[kSize * 8 + 8], rgba(0, 0, 0, 255));
  }
}

// Instances step through buffer 1 (set with an offset), scissor and viewport
// restrict where they land, and line fill leaves the inside empty.
TEST_F(RenderState, InstancesScissorViewportAndFillMode) {
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  // A square 0.5 wide in clip space, 4 pixels a side once placed.
  const float quarter[] = {-0.25f, -0.25f, 0.25f, -0.25f, 0.25f, 0.25f, -0.25f, -0.25f, 0.25f, 0.25f, -0.25f, 0.25f};
  auto shape = device->newBufferWithBytes(quarter, sizeof quarter, MTLResourceStorageModeShared);
  const float offsets[] = {9, 9, -0.5f, 0.5f, 0.5f, -0.5f};  // the first pair is skipped by the offset
  auto instances = device->newBufferWithBytes(offsets, sizeof offsets, MTLResourceStorageModeShared);

  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
  encoder->setRenderPipelineState(state);
  encoder->setVertexBuffer(shape, 0, 0);
  encoder->setVertexBuffer(instances, 0, 1);
  // Skips 8 bytes, one pair. Without it the first instance would sit at (9, 9), far outside the
  // view, and the upper left square would be missing.
  encoder->setVertexBufferOffset(8, 1);
  colour(*encoder, 1, 1, 1, 1);
  // The instances centre on pixels (4, 4) and (12, 12), covering 2 to 5 and 10 to 13 on each axis.
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 2);
  // A red full-target quad through a viewport of the right half, cut by a
  // scissor to its bottom half.
  encoder->setVertexBuffer(quad_, 0, 0);
  encoder->setVertexBuffer(origin_, 0, 1);
  // Origin 8, 0 and size 8 x 16, then the depth range. The full quad is squeezed into the right
  // half, and the scissor leaves its lower 8 x 8 corner.
  encoder->setViewport({8, 0, 8, 16, 0, 1});
  encoder->setScissorRect({8, 8, 8, 8});
  colour(*encoder, 1, 0, 0, 1);
  // Draws the edges of both triangles, the shared diagonal included, and leaves their insides
  // alone.
  encoder->setTriangleFillMode(MTLTriangleFillModeLines);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  encoder->endEncoding();
  run(cb);

  const std::vector<uint32_t> image = read(*target);
  auto at = [&](int x, int y) { return image[y * kSize + x]; };
  const uint32_t white = rgba(255, 255, 255, 255), black = rgba(0, 0, 0, 255), red = rgba(255, 0, 0, 255);
  EXPECT_EQ(at(4, 4), white);   // instance (-0.5, 0.5): upper left, since y points up
  EXPECT_EQ(at(11, 3), black);  // the scissor keeps the red lines out of the top half
  EXPECT_EQ(at(12, 12), white); // instance (0.5, -0.5): lower right, lines do not cover its middle
  EXPECT_EQ(at(4, 12), black);
  int redPixels = 0;
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      if (at(x, y) != red) continue;
      ++redPixels;
      EXPECT_TRUE(x >= 8 && y >= 8) << x << "," << y;  // only inside viewport and scissor
    }
  EXPECT_GT(redPixels, 0);
  // Filled, the corner would hold 64 red pixels, so the bound separates lines from areas with room
  // for how lines are rasterized.
  EXPECT_LT(redPixels, 40);  // outlines, not the filled 8x8 corner
}

// A scissor reaching past the pass, or lying wholly outside it, is cut to the
// pass: draws stay inside the attachments (the smallest one, when they differ)
// and the device sees no invalid rectangle.
TEST_F(RenderState, ScissorsPastThePassAreCutToIt) {
  if (device->supportedUsageOfPixelFormat(MTLPixelFormatDepth32Float) == MTLTextureUsageUnknown)
    GTEST_SKIP() << "no 32-bit float depth on this device";
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  auto depthState = pipeline(MTLRenderPipelineColorAttachmentDescriptor(), MTLPixelFormatDepth32Float);
  // Three below the largest value, so huge + 4 wraps to 0 and 8 + huge wraps to 4. An end computed
  // as origin plus size would therefore come out before its origin.
  const NSUInteger huge = ~NSUInteger(0) - 3;
  struct ScissorCase {
    const char* name;
    MTLScissorRect scissor;
    NSUInteger depthSide;  // of a depth attachment smaller than the target; 0: none
    NSUInteger drawnFrom, drawnTo;  // red in this square of the target, black elsewhere
  };
  // The wrapping size must behave as 'from 8 to the edge', giving red from 8 to 16. An origin past
  // the target leaves nothing, written as the empty range 0 to 0. In the last case an 8 x 8 depth
  // attachment limits a 16 x 16 target to its first 8 rows and columns.
  const ScissorCase cases[] = {
      {"larger than the target", {0, 0, 4 * kSize, 4 * kSize}, 0, 0, kSize},
      {"starting past the target", {huge, 0, 4, 4}, 0, 0, 0},
      {"a size that wraps around", {8, 8, huge, huge}, 0, 8, kSize},
      {"past the smaller of two attachments", {0, 0, kSize, kSize}, kSize / 2, 0, kSize / 2},
  };
  for (const ScissorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted per case, so that a validation error is reported under the name of the rectangle
    // that caused it.
    const uint32_t errorsBefore = validationErrors(*device);
    auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
    auto depth = c.depthSide ? texture(MTLPixelFormatDepth32Float, c.depthSide, c.depthSide, MTLTextureUsageRenderTarget)
                             : nullptr;
    MTLRenderPassDescriptor pass;
    // Cleared whole first: a pass's own clear covers only the pass.
    commitClear(target, MTLClearColorMake(0, 0, 0, 1));
    pass.colorAttachments[0].texture = target;
    // Loading keeps the earlier clear. It was committed first on the same queue, so it takes
    // effect before this pass even though nobody waited for it.
    pass.colorAttachments[0].loadAction = MTLLoadActionLoad;
    pass.depthAttachment.texture = depth;
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    encoder->setVertexBuffer(quad_, 0, 0);
    encoder->setVertexBuffer(origin_, 0, 1);
    // The pipeline has to match the pass's attachments, or the draw would be refused for that
    // reason instead of being cut by the scissor.
    encoder->setRenderPipelineState(depth ? depthState : state);
    // Set to the whole target even when the pass is smaller, so that the quad is not scaled down
    // to fit and the cut is what limits it.
    encoder->setViewport({0, 0, double(kSize), double(kSize), 0, 1});
    encoder->setScissorRect(c.scissor);
    colour(*encoder, 1, 0, 0, 1);
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    const std::vector<uint32_t> image = read(*target);
    // A pixel is inside the square when its smaller coordinate reaches drawnFrom and its larger
    // one is below drawnTo. With both at 0 no pixel qualifies.
    for (NSUInteger y = 0; y < kSize; ++y)
      for (NSUInteger x = 0; x < kSize; ++x)
        ASSERT_EQ(image[y * kSize + x], std::min(x, y) >= c.drawnFrom && std::max(x, y) < c.drawnTo ? rgba(255, 0, 0, 255)
                                                                                                : rgba(0, 0, 0, 255))
            << x << "," << y;
  }
}

// A viewport of no width or no height (a camera rectangle past the target's
// edge) draws nothing, without a device error; the next real viewport draws.
// So does one the device cannot take: a negative or non-finite size or
// origin, a depth range outside 0..1, or one past the device's viewport bounds.
TEST_F(RenderState, EmptyViewportsDrawNothing) {
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Fields are origin x and y, width and height, then near and far depth. The first five have a
  // zero side; the others are negative, not finite, outside the depth range or far too large.
  const MTLViewport empties[] = {
      {0, 0, 0, 16, 0, 1},      {16, 0, 0, 16, 0, 1},     {0, 0, 16, 0, 0, 1},   {0, 16, 16, 0, 0, 1},
      {4, 4, 0, 0, 0, 1},       {16, 0, -16, 16, 0, 1},   {0, 16, 16, -16, 0, 1}, {0, 0, 16, nan, 0, 1},
      {nan, 0, 16, 16, 0, 1},   {0, nan, 16, 16, 0, 1},   {0, 0, inf, 16, 0, 1}, {0, 0, 16, 16, -1, 1},
      {0, 0, 16, 16, 0, 2},     {0, 0, 16, 16, nan, 1},   {0, 0, 16, 16, 0, nan}, {0, 0, 1e9, 16, 0, 1},
      {-1e5, 0, 16, 16, 0, 1},  {0, 1e5, 16, 16, 0, 1},  {0, 0, 16, 1e9, 0, 1}};
  for (const MTLViewport& empty : empties) {
    // The cases have no names, so the numbers themselves identify a failing one.
    SCOPED_TRACE(testing::Message() << "viewport " << empty.originX << "," << empty.originY << " " << empty.width
                                    << "x" << empty.height << " depth " << empty.znear << ".." << empty.zfar);
    const uint32_t errorsBefore = validationErrors(*device);
    auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
    auto cb = queue->commandBuffer();
    auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
    encoder->setRenderPipelineState(state);
    encoder->setViewport(empty);
    colour(*encoder, 1, 0, 0, 1);
    // If the viewport were replaced by a default one instead of being honoured as empty, this draw
    // would paint red over the target.
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
    // Then the left half only, in green.
    encoder->setViewport({0, 0, 8, 16, 0, 1});
    // The pipeline and streams are not set again, so this also shows that the skipped draw left
    // the encoder's state usable. Columns 0 to 7 turn green and the rest must keep the clear
    // colour.
    colour(*encoder, 0, 1, 0, 1);
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
    const std::vector<uint32_t> image = read(*target);
    for (int y = 0; y < int(kSize); ++y)
      for (int x = 0; x < int(kSize); ++x)
        ASSERT_EQ(image[y * kSize + x], x < 8 ? rgba(0, 255, 0, 255) : rgba(0, 0, 0, 255)) << x << "," << y;
  }
}

// A draw whose vertices or instances reach past the end of a bound vertex
// buffer (from the offset it was bound at) draws nothing; ranges that end with
// the buffer draw. Indexed draws check the instances.
TEST_F(RenderState, DrawsPastTheirVertexBuffersAreRefused) {
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  const uint16_t firstTriangle[] = {0, 1, 2};
  auto indices = device->newBufferWithBytes(firstTriangle, sizeof firstTriangle, MTLResourceStorageModeShared);
  // The same six vertices as the fixture's buffer, kept on the host for the case that passes them
  // as bytes.
  const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
  // Two below the largest value: huge + 6 wraps to 3, which would look like a range inside the six
  // vertices if the sum were not guarded.
  const NSUInteger huge = ~NSUInteger(0) - 2;
  struct StreamCase {
    const char* name;
    bool indexed;
    NSUInteger vertexStart, vertexCount, instanceCount;
    // May be empty, which keeps the buffers bound by begin; the loop tests for that before calling
    // it.
    std::function<void(MTLRenderCommandEncoder&)> bind;  // after the fixture's buffers
    bool draws;
  };
  // The quad's buffer holds six vertices, so start 3 with count 3 just fits and count 4 does not.
  // Bound 8 bytes in, five remain: a count of 6 is refused, while 5 draws one whole triangle and
  // ignores the two left over. The instance buffer holds a single offset, so two instances go past
  // it with or without indices.
  const StreamCase cases[] = {
      {"vertices ending with the buffer", false, 3, 3, 1, nullptr, true},
      {"vertices reaching past the buffer", false, 3, 4, 1, nullptr, false},
      {"vertex range that wraps around", false, huge, 6, 1, nullptr, false},
      {"vertices past a buffer bound at an offset", false, 0, 6, 1,
       [&](MTLRenderCommandEncoder& e) { e.setVertexBufferOffset(8, 0); }, false},
      {"vertices within a buffer bound at an offset", false, 0, 5, 1,
       [&](MTLRenderCommandEncoder& e) { e.setVertexBufferOffset(8, 0); }, true},
      {"vertices past bytes set for them", false, 0, 6, 1,
       [&](MTLRenderCommandEncoder& e) { e.setVertexBytes(quad, 5 * 8, 0); }, false},
      {"instances past their buffer", false, 0, 6, 2, nullptr, false},
      {"instances past their buffer, indexed", true, 0, 3, 2, nullptr, false},
      {"one instance, indexed", true, 0, 3, 1, nullptr, true},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
    auto cb = queue->commandBuffer();
    auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
    encoder->setRenderPipelineState(state);
    // Runs after begin, so it changes the default streams instead of being overwritten by them.
    if (c.bind) c.bind(*encoder);
    colour(*encoder, 1, 0, 0, 1);
    // An indexed case passes vertexCount as its index count and has no use for vertexStart.
    if (c.indexed)
      encoder->drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffsetInstanceCount(
          MTLPrimitiveTypeTriangle, c.vertexCount, MTLIndexTypeUInt16, indices, 0, c.instanceCount);
    else
      encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, c.vertexStart,
                                                                 c.vertexCount, c.instanceCount);
    encoder->endEncoding();
    run(cb);
    const std::vector<uint32_t> image = read(*target);
    // Asks only whether something was drawn, since the accepted cases cover different parts of the
    // target.
    const bool drawn = std::count(image.begin(), image.end(), rgba(255, 0, 0, 255)) > 0;
    EXPECT_EQ(drawn, c.draws);
  }
}

// Draw arguments read by the GPU from buffers: {vertex count, instances, first
// vertex, first instance} and {index count, instances, first index, base
// vertex, first instance}.
TEST_F(RenderState, IndirectDraws) {
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  // Two argument records packed back to back: four words for the plain draw, then five for the
  // indexed one, which therefore starts at byte 16.
  const uint32_t arguments[] = {3, 1, 0, 0,   // the lower-right triangle of the quad
                                3, 1, 0, 0, 0};
  auto indirect = device->newBufferWithBytes(arguments, sizeof arguments, MTLResourceStorageModeShared);
  // Vertices 3 to 5 are the quad's second triangle, so the indexed draw fills the half that the
  // plain draw leaves.
  const uint16_t upperLeft[] = {3, 4, 5};
  auto indices = device->newBufferWithBytes(upperLeft, sizeof upperLeft, MTLResourceStorageModeShared);
  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
  encoder->setRenderPipelineState(state);
  colour(*encoder, 1, 0, 0, 1);
  encoder->drawPrimitivesIndirectBufferIndirectBufferOffset(MTLPrimitiveTypeTriangle, indirect.get(), 0);
  // A second colour tells the draws apart: swapped or repeated arguments would put the wrong
  // colour on one side of the diagonal.
  colour(*encoder, 0, 0, 1, 1);
  encoder->drawIndexedPrimitivesIndexTypeIndexBufferIndexBufferOffsetIndirectBufferIndirectBufferOffset(
      MTLPrimitiveTypeTriangle, MTLIndexTypeUInt16, indices, 0, indirect.get(), 16);
  encoder->endEncoding();
  run(cb);
  const std::vector<uint32_t> image = read(*target);
  EXPECT_EQ(image[13 * kSize + 13], rgba(255, 0, 0, 255));  // below the diagonal (y up)
  EXPECT_EQ(image[2 * kSize + 2], rgba(0, 0, 255, 255));    // above it
}

}  // namespace

namespace {

// One pipeline state whose descriptor leaves the primitive class open draws
// triangles, lines and points.
TEST_F(RenderState, OnePipelineDrawsEveryPrimitiveClass) {
  // The pipeline helper sets no topology, so the same state object has to serve all three draws.
  auto state = pipeline(MTLRenderPipelineColorAttachmentDescriptor());
  // Six vertices in one buffer; the draws pick them by first vertex: 0 for the triangle, 3 for the
  // line and 5 for the point.
  const float shapes[] = {-1, 0.2f, -0.2f, 0.2f, -0.6f, 0.9f,   // a triangle, upper left
                          0.2f, -0.5f, 0.9f, -0.5f,             // a horizontal line, lower right
                          -0.53f, -0.53f};                      // a point, lower left
  auto vertices = device->newBufferWithBytes(shapes, sizeof shapes, MTLResourceStorageModeShared);
  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
  encoder->setRenderPipelineState(state);
  encoder->setVertexBuffer(vertices, 0, 0);
  colour(*encoder, 1, 1, 1, 1);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 3, 1);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeLine, 3, 2, 1);
  encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypePoint, 5, 1, 1);
  encoder->endEncoding();
  run(cb);
  const std::vector<uint32_t> image = read(*target);
  // Counts white pixels in a rectangle whose right and lower edges are exclusive, so neighbouring
  // quarters of the image do not share pixels.
  auto lit = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) count += image[y * kSize + x] == rgba(255, 255, 255, 255);
    return count;
  };
  EXPECT_GT(lit(0, 0, 8, 8), 4);     // the triangle fills an area
  // From x 0.2 to 0.9 the line is about 6 pixels long. Two rows of that length would reach 12,
  // which the upper bound rejects.
  EXPECT_GT(lit(8, 8, 16, 16), 2);   // the line
  EXPECT_LT(lit(8, 8, 16, 16), 12);  // ... one pixel high
  // At -0.53 the point falls in column 3, row 12, well away from a pixel border.
  EXPECT_GE(lit(0, 8, 8, 16), 1);    // the point
}

}  // namespace

namespace {

// Each draw lands in its own cell of a 4x4 grid, placed by a vertex uniform and
// coloured by a fragment uniform times a texture.
const char* kCellShaders = R"(
#pragma stage(vertex) cellVertex
layout(location = 0) in vec2 position;
layout(set = 0, binding = 2) uniform Place { vec2 place; };
void main() { gl_Position = vec4(position * vec2(0.25, 0.25) + place, 0.5, 1.0); }

#pragma stage(fragment) cellFragment
layout(set = 0, binding = 0) uniform Tint { vec4 tint; };
layout(set = 1, binding = 0) uniform texture2D image;
layout(set = 2, binding = 0) uniform sampler nearest;
layout(location = 0) out vec4 result;
void main() { result = tint * texelFetch(sampler2D(image, nearest), ivec2(0), 0); }
)";

// The cells' draws read their places at this stride, above any uniform offset alignment.
constexpr NSUInteger kStride = 256;
// Also the limit on the number of steps in the tests below, as each step needs a cell of its own.
constexpr int kCells = 16;

// The centre of each cell of a 4 x 4 grid, one per stride.
std::vector<float> cellPlaces() {
  // A stride is 64 floats, of which the first two hold the place; the rest is padding between
  // uniform offsets.
  std::vector<float> places(kStride / sizeof(float) * kCells);
  for (int cell = 0; cell < kCells; ++cell) {
    // Columns go right and rows go down from the top. Cell 6 is column 2, row 1: its place is
    // (0.25, 0.25), stored from float 384, and its quad covers columns 8 to 11 and rows 4 to 7.
    places[cell * kStride / sizeof(float)] = -0.75f + 0.5f * float(cell % 4);
    places[cell * kStride / sizeof(float) + 1] = 0.75f - 0.5f * float(cell / 4);
  }
  return places;
}

// A pipeline of the cell shaders: positions from vertex buffer 0.
std::shared_ptr<MTLRenderPipelineState> cellPipeline(MTLDevice& device, MTLLibrary& lib,
                                                     MTLColorWriteMask mask = MTLColorWriteMaskAll) {
  // Only the positions come through the vertex layout. The place is a uniform in slot 2, so moving
  // a cell does not touch the streams.
  auto vd = std::make_shared<MTLVertexDescriptor>();
  vd->attributes[0] = {MTLVertexFormatFloat2, 0, 0};
  vd->layouts[0].stride = 8;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = lib.newFunctionWithName("cellVertex");
  pd.fragmentFunction = lib.newFunctionWithName("cellFragment");
  pd.vertexDescriptor = vd;
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
  // The mask gives the tests a way to make two distinct pipelines from the same shaders.
  pd.colorAttachments[0].writeMask = mask;
  NSErrorPtr error;
  auto state = device.newRenderPipelineStateWithDescriptor(pd, &error);
  EXPECT_TRUE(state) << describe(error);
  return state;
}

// Between draws only some slots change; every draw must see the changed slots
// and keep the others, also across a change of pipeline, and a slot set to what
// it holds, or back to what it held before, must still draw with that value.
TEST_F(RenderState, DrawsSeeChangedSlotsAndKeepTheRest) {
  auto lib = library(kCellShaders);
  ASSERT_TRUE(lib);
  auto first = cellPipeline(*device, *lib);
  // Leaves alpha unwritten. The clear already set alpha to 1 and the tints use 1 too, so the
  // expected pixels are the same under either pipeline.
  auto second =
      cellPipeline(*device, *lib, MTLColorWriteMask(MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue));
  ASSERT_TRUE(first && second);

  const std::vector<float> places = cellPlaces();
  auto placeBuffer = device->newBufferWithBytes(places.data(), places.size() * sizeof(float), MTLResourceStorageModeShared);
  // Two tints one stride apart: white at byte 0 and yellow at byte 256, so that an offset alone
  // can switch between them.
  std::vector<float> tints(kStride / sizeof(float) * 2);
  const float white[4] = {1, 1, 1, 1}, yellow[4] = {1, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  std::copy(white, white + 4, tints.begin());
  std::copy(yellow, yellow + 4, tints.begin() + kStride / sizeof(float));
  auto tintBuffer = device->newBufferWithBytes(tints.data(), tints.size() * sizeof(float), MTLResourceStorageModeShared);
  // Makes a texture of a single colour. The shader multiplies it with the tint, so white shows the
  // tint and green shows green under either buffer tint.
  auto solid = [&](uint32_t pixel) {
    auto t = texture(MTLPixelFormatRGBA8Unorm, 1, 1, MTLTextureUsageShaderRead);
    t->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &pixel, 4, 0);
    return t;
  };
  auto whiteTexture = solid(rgba(255, 255, 255, 255)), greenTexture = solid(rgba(0, 255, 0, 255));

  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
  encoder->setRenderPipelineState(first);
  encoder->setVertexBuffer(placeBuffer, 0, 2);
  encoder->setFragmentBuffer(tintBuffer, 0, 0);
  encoder->setFragmentTexture(whiteTexture, 0);
  auto sampler = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
  encoder->setFragmentSamplerState(sampler, 0);
  // A step changes some slots and names the colour its cell must then have. Slots it leaves alone
  // carry over from the steps before, so the order of the list is part of the test.
  struct Step {
    const char* change;
    std::function<void()> apply;
    uint32_t expected;
  };
  const uint32_t whitePixel = rgba(255, 255, 255, 255), yellowPixel = rgba(255, 255, 0, 255),
                 greenPixel = rgba(0, 255, 0, 255), bluePixel = rgba(0, 0, 255, 255);
  // Moves only the offset of slot 2, so it needs a buffer bound there; after bytes were set in
  // that slot, the buffer has to be bound again.
  auto place = [&](int cell) { encoder->setVertexBufferOffset(NSUInteger(cell) * kStride, 2); };
  // The position in the list must equal the cell that the step places itself in, because the check
  // at the end looks up the expected colour by cell number. A step put in the middle therefore
  // shifts the places of those after it.
  const Step steps[kCells] = {
      {"everything bound", [] {}, whitePixel},
      {"the place's offset", [&] { place(1); }, whitePixel},
      {"the tint's offset", [&] { place(2); encoder->setFragmentBufferOffset(kStride, 0); }, yellowPixel},
      {"the texture", [&] { place(3); encoder->setFragmentTexture(greenTexture, 0); }, greenPixel},
      {"the pipeline", [&] { place(4); encoder->setRenderPipelineState(second); }, greenPixel},
      {"the pipeline back, tint bytes, texture",
       [&] {
         place(5);
         encoder->setRenderPipelineState(first);
         // Bytes take over the slot that held the tint buffer, and the next two steps must go on
         // seeing blue without setting it again.
         encoder->setFragmentBytes(blue, sizeof blue, 0);
         encoder->setFragmentTexture(whiteTexture, 0);
       },
       bluePixel},
      {"the place's offset after bytes", [&] { place(6); }, bluePixel},
      {"the place as bytes", [&] { encoder->setVertexBytes(&places[7 * kStride / sizeof(float)], 8, 2); }, bluePixel},
      {"the place's and the tint's buffers after bytes",
       [&] {
         // Both slots held bytes until now. Place 8 comes from the offset given here, and the tint
         // returns to the yellow entry at one stride.
         encoder->setVertexBuffer(placeBuffer, 8 * kStride, 2);
         encoder->setFragmentBuffer(tintBuffer, kStride, 0);
       },
       yellowPixel},
      {"the tint's buffer and offset set as they are",
       [&] {
         place(9);
         // Repeats the current buffer and offset exactly. An encoder that skips redundant settings
         // must still draw with yellow.
         encoder->setFragmentBuffer(tintBuffer, kStride, 0);
         encoder->setFragmentBufferOffset(kStride, 0);
       },
       yellowPixel},
      {"the tint's offset back to the start", [&] { place(10); encoder->setFragmentBufferOffset(0, 0); }, whitePixel},
      {"the texture set as it is, then another",
       [&] {
         place(11);
         // The first call changes nothing and the second does, so a skipped update must not hide
         // the one that follows.
         encoder->setFragmentTexture(whiteTexture, 0);
         encoder->setFragmentTexture(greenTexture, 0);
       },
       greenPixel},
      {"the texture back to the first", [&] { place(12); encoder->setFragmentTexture(whiteTexture, 0); }, whitePixel},
      {"the place's buffer set again at a new offset",
       [&] { encoder->setVertexBuffer(placeBuffer, 13 * kStride, 2); }, whitePixel},
      {"the pipeline, sampler and stream set as they are",
       [&] {
         // These are all set to what they already hold. The draw must come out as before, moved
         // only by the new place.
         place(14);
         encoder->setRenderPipelineState(first);
         encoder->setFragmentSamplerState(sampler, 0);
         encoder->setVertexBuffer(quad_, 0, 0);
       },
       whitePixel},
      {"the other pipeline, then the tint's offset", [&] {
         place(15);
         // Changes pipeline and offset together, so the new offset has to reach the draw made with
         // the other pipeline.
         encoder->setRenderPipelineState(second);
         encoder->setFragmentBufferOffset(kStride, 0);
       },
       yellowPixel},
  };
  for (const Step& step : steps) {
    // One encoder takes the whole sequence; starting a new pass for each step would reset the
    // slots whose carrying over is under test.
    step.apply();
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  }
  encoder->endEncoding();
  run(cb);

  const std::vector<uint32_t> image = read(*target);
  for (int cell = 0; cell < kCells; ++cell) {
    // The cells are 4 pixels a side, so cell 6 is sampled at (10, 6), away from its borders.
    const int x = 2 + 4 * (cell % 4), y = 2 + 4 * (cell / 4);  // the cell's middle; rows from the top
    EXPECT_EQ(image[y * kSize + x], steps[cell].expected) << "cell " << cell << ", changed " << steps[cell].change;
  }
}

// A draw whose shaders read an empty slot is refused, so it cannot read what an
// earlier draw bound there; the slot filled again draws as before.
TEST_F(RenderState, DrawsReadingAnEmptySlotAreRefused) {
  auto lib = library(kCellShaders);
  ASSERT_TRUE(lib);
  auto pipeline = cellPipeline(*device, *lib);
  ASSERT_TRUE(pipeline);
  const std::vector<float> places = cellPlaces();
  auto placeBuffer = device->newBufferWithBytes(places.data(), places.size() * sizeof(float), MTLResourceStorageModeShared);
  const float white[4] = {1, 1, 1, 1};
  // Exactly 16 bytes, one tint, so any offset of 16 or more leaves the shader nothing to read.
  auto tintBuffer = device->newBufferWithBytes(white, sizeof white, MTLResourceStorageModeShared);
  auto whiteTexture = texture(MTLPixelFormatRGBA8Unorm, 1, 1, MTLTextureUsageShaderRead);
  const uint32_t whitePixel = rgba(255, 255, 255, 255), clearPixel = rgba(0, 0, 0, 255);
  whiteTexture->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &whitePixel, 4, 0);
  auto sampler = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
  // One mebibyte of inline bytes, more than the encoder is expected to accept for a slot.
  const std::vector<uint8_t> oversized(1 << 20, 0xff);

  auto target = texture(MTLPixelFormatRGBA8Unorm, kSize, kSize);
  auto cb = queue->commandBuffer();
  auto encoder = begin(cb, target, MTLClearColorMake(0, 0, 0, 1));
  encoder->setRenderPipelineState(pipeline);
  // Restores the four slots that the steps empty. Slot 2 with the place is left out, since the
  // loop sets it for each step and a change here would move the cell.
  auto bindAll = [&] {
    encoder->setVertexBuffer(quad_, 0, 0);
    encoder->setFragmentBuffer(tintBuffer, 0, 0);
    encoder->setFragmentTexture(whiteTexture, 0);
    encoder->setFragmentSamplerState(sampler, 0);
  };
  struct Step {
    const char* change;
    std::function<void()> apply;
    uint32_t expected;
  };
  // Steps that must leave their cell clear alternate with ones that fill the slots again, so a
  // lasting effect of a refused draw would show up as a missing white cell.
  const Step steps[] = {
      {"everything bound", bindAll, whitePixel},
      {"the tint removed", [&] { encoder->setFragmentBuffer(nullptr, 0, 0); }, clearPixel},
      {"the tint back", bindAll, whitePixel},
      {"the texture removed", [&] { encoder->setFragmentTexture(nullptr, 0); }, clearPixel},
      {"a draw after one refused, the slot still empty", [] {}, clearPixel},
      {"the texture back, the sampler removed",
       [&] {
         // The texture returns as the sampler goes, so the refusal can only be due to the sampler.
         encoder->setFragmentTexture(whiteTexture, 0);
         encoder->setFragmentSamplerState(nullptr, 0);
       },
       clearPixel},
      {"the sampler back", bindAll, whitePixel},
      // Refused settings: the slot does not keep what it held.
      {"the tint at its buffer's length", [&] { encoder->setFragmentBuffer(tintBuffer, tintBuffer->length(), 0); },
       clearPixel},
      {"the tint back", bindAll, whitePixel},
      {"the tint's offset moved past its end", [&] { encoder->setFragmentBufferOffset(4 * sizeof white, 0); },
       clearPixel},
      {"the tint as bytes above the limit",
       [&] {
         // Fills the slot with a valid tint first. If the oversized bytes were dropped and the old
         // binding kept, the cell would come out white.
         bindAll();
         encoder->setFragmentBytes(oversized.data(), oversized.size(), 0);
       },
       clearPixel},
      {"the tint as no bytes",
       [&] {
         bindAll();
         // A valid address with a length of zero; the next step passes a null address as well, and
         // both must empty the slot.
         encoder->setFragmentBytes(white, 0, 0);
       },
       clearPixel},
      {"the tint as no bytes from no address",
       [&] {
         bindAll();
         encoder->setFragmentBytes(nullptr, 0, 0);
       },
       clearPixel},
      {"the positions at their buffer's length", [&] {
         bindAll();
         // An offset equal to the length leaves no vertex to read, so the bind has to count as
         // empty.
         encoder->setVertexBuffer(quad_, quad_->length(), 0);
       },
       clearPixel},
      {"the positions' offset moved past their end", [&] {
         bindAll();
         // At 48 + 8 = 56 bytes, this goes beyond the end, where the step before stopped exactly
         // at it.
         encoder->setVertexBufferOffset(quad_->length() + 8, 0);
       },
       clearPixel},
      {"everything back", bindAll, whitePixel},
  };
  // A seventeenth step would read its place past the end of the place buffer and its pixel from
  // row 18 of a 16-row image.
  static_assert(sizeof steps / sizeof steps[0] <= kCells);
  int cell = 0;
  for (const Step& step : steps) {
    // The place is bound before the step runs, refused or not, so a draw that wrongly got through
    // would land in its own cell and be blamed on the right step.
    encoder->setVertexBuffer(placeBuffer, NSUInteger(cell++) * kStride, 2);
    step.apply();
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
  }
  encoder->endEncoding();
  run(cb);

  const std::vector<uint32_t> image = read(*target);
  // Counts again from 0 so that cells and steps pair up as they did while drawing.
  cell = 0;
  for (const Step& step : steps) {
    const int x = 2 + 4 * (cell % 4), y = 2 + 4 * (cell / 4);
    EXPECT_EQ(image[y * kSize + x], step.expected) << "cell " << cell << ", changed " << step.change;
    ++cell;
  }
}

}  // namespace
