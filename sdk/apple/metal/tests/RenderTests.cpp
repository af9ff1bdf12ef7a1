/*
 * Runs whole render passes through the Metal API on top of a Vulkan device and checks the pixels,
 * depths or refusals that come out. A typical test fills its targets with a known value, records
 * passes into a command buffer, runs it, then reads the result back through a texture, a blit into
 * a shared buffer or a locked surface. The refusal tests expect a null encoder or pipeline and an
 * unchanged count of validation errors, which shows that the bad request was stopped before the
 * driver saw it. MeshScene and FilteredQuad hold the shared drawing resources for the golden image
 * tests, both using the shaders in kMeshShaders. Golden files fix the exact picture, and a few
 * checks beside them hold without the file.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "sdk/apple/iosurface/IOSurface.h"
#include "sdk/apple/metal/vulkan/Context.h"

namespace {

// A private RGBA8 render target of four samples.
MTLTextureDescriptor FourSampleTarget(NSUInteger width, NSUInteger height) {
  // The pixel format is a default: callers that need depth samples overwrite pixelFormat on the
  // returned descriptor, which is passed by value.
  MTLTextureDescriptor md = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, width, height, false);
  md.textureType = MTLTextureType2DMultisample;
  md.sampleCount = 4;
  md.usage = MTLTextureUsageRenderTarget;
  // The CPU cannot reach private storage, so the tests see these samples through what a resolve
  // writes elsewhere.
  md.setStorageMode(MTLStorageModePrivate);
  return md;
}

// A resolve the pass begins with, and one the encoder chooses before it ends.
struct ResolveTiming {
  // `begun` goes into the pass descriptor before the encoder exists; `chosen` is handed to
  // setColorStoreAction while the encoder is open, and that call is skipped when it is Unknown.
  MTLStoreAction begun, chosen;  // chosen Unknown: none chosen
};
// Both rows have to end in the same picture, so the tests that loop over them use one set of
// expectations for either timing.
const ResolveTiming kResolveTimings[] = {{MTLStoreActionMultisampleResolve, MTLStoreActionUnknown},
                                         {MTLStoreActionUnknown, MTLStoreActionMultisampleResolve}};

// Nine combinations of load and store run, and four have their contents compared: Load or Clear
// with Store or Unknown. The five with a DontCare need only get an encoder and run. Colour and
// depth use the same pair of actions, so one round checks both kinds of attachment.
TEST_F(Metal, ClearWithEveryLoadAndStoreAction) {
  const uint32_t initial = rgba(10, 20, 30, 40), red = rgba(255, 0, 0, 255);
  // 0.75 and the pass's 0.25 are exact in binary floating point, so the depths can be compared for
  // equality without a tolerance.
  const float initialDepth = 0.75f;
  const MTLLoadAction loads[] = {MTLLoadActionDontCare, MTLLoadActionLoad, MTLLoadActionClear};
  const MTLStoreAction stores[] = {MTLStoreActionDontCare, MTLStoreActionStore, MTLStoreActionUnknown};
  // Room for 8x4 depths of four bytes each, 128 in all. Every round overwrites the same buffer, so
  // it has to be read before the next round begins.
  auto depthReadback = device->newBufferWithLength(8 * 4 * 4, MTLResourceStorageModeShared);
  for (MTLLoadAction load : loads) {
    for (MTLStoreAction store : stores) {
      SCOPED_TRACE(testing::Message() << "load " << load << ", store " << store);
      auto color = texture(MTLPixelFormatRGBA8Unorm, 8, 4);
      const std::vector<uint32_t> start(32, initial);
      // The 32 before the last argument is the bytes in a row, 8 pixels of 4 bytes; it matches the
      // 32 pixels of `start` by coincidence.
      color->replaceRegion(MTLRegionMake2D(0, 0, 8, 4), 0, 0, start.data(), 32, 0);
      MTLTextureDescriptor dd = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, 8, 4, false);
      dd.usage = MTLTextureUsageRenderTarget;
      // A private depth texture cannot be filled by replaceRegion, so a pass of its own clears it
      // to the starting value, and a blit brings the result back.
      dd.setStorageMode(MTLStorageModePrivate);
      auto depth = device->newTextureWithDescriptor(dd);
      ASSERT_TRUE(depth);
      MTLRenderPassDescriptor prepare;
      prepare.depthAttachment.texture = depth;
      prepare.depthAttachment.loadAction = MTLLoadActionClear;
      prepare.depthAttachment.clearDepth = initialDepth;
      auto cb = queue->commandBuffer();
      cb->renderCommandEncoderWithDescriptor(prepare)->endEncoding();

      // Recorded into the same command buffer as the preparing pass, so the starting depth is in
      // place before this pass loads it.
      MTLRenderPassDescriptor pass;
      pass.colorAttachments[0].texture = color;
      pass.colorAttachments[0].loadAction = load;
      // With Unknown, nothing is chosen before endEncoding. The contents are still compared below,
      // so an undecided store has to keep them.
      pass.colorAttachments[0].storeAction = store;
      pass.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
      pass.depthAttachment.texture = depth;
      pass.depthAttachment.loadAction = load;
      pass.depthAttachment.storeAction = store;
      pass.depthAttachment.clearDepth = 0.25;
      auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
      ASSERT_TRUE(encoder);
      encoder->endEncoding();
      auto blit = cb->blitCommandEncoder();
      // Copies the whole 8x4 depth image tightly packed: 32 bytes a row and 128 an image, the
      // layout the loop over `depths` expects.
      blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
          depth.get(), 0, 0, {0, 0, 0}, {8, 4, 1}, depthReadback.get(), 0, 32, 128);
      blit->endEncoding();
      run(cb);

      // Don't-care loads or stores leave undefined contents; the rest is exact.
      if (load == MTLLoadActionDontCare || store == MTLStoreActionDontCare) continue;
      // The store action no longer matters at this point: a cleared round shows red and 0.25, a
      // loaded one still shows the values set up before the pass.
      const bool cleared = load == MTLLoadActionClear;
      for (uint32_t pixel : read(*color)) ASSERT_EQ(pixel, cleared ? red : initial);
      const float* depths = static_cast<const float*>(depthReadback->contents());
      for (int i = 0; i < 32; ++i) ASSERT_EQ(depths[i], cleared ? 0.25f : initialDepth);
    }
  }
}

// Passes render into one slice (array element, cube face) or depth plane and
// leave the others alone.
TEST_F(Metal, PassesTargetOneSliceOrPlane) {
  // `first` is cleared to red, then `second` to green. The two always differ and the lower index
  // comes second, so an index that was ignored would let green overwrite red, and the red check
  // would fail. `arrayLength` is 1 for the cube, whose six faces are its slices.
  struct Case {
    MTLTextureType type;
    NSUInteger arrayLength, depth, first, second;
  } cases[] = {{MTLTextureType2DArray, 3, 1, 2, 0}, {MTLTextureTypeCube, 1, 1, 4, 1}, {MTLTextureType3D, 1, 4, 3, 1}};
  // Two images of 4x4 pixels at 4 bytes, 64 bytes each. The first target lands at offset 0, the
  // second at 64, which is where pixels[16 + i] starts.
  auto readback = device->newBufferWithLength(2 * 64, MTLResourceStorageModeShared);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "texture type " << c.type);
    MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
    d.textureType = c.type;
    d.arrayLength = c.arrayLength;
    d.depth = c.depth;
    d.usage = MTLTextureUsageRenderTarget;
    d.setStorageMode(MTLStorageModePrivate);
    auto t = device->newTextureWithDescriptor(d);
    ASSERT_TRUE(t);
    // A 3D texture has one slice and is addressed by depth plane; the other types are addressed by
    // slice. The flag therefore picks the attachment field to set as well as whether the blit
    // takes the target as its source slice or as its origin's z.
    const bool is3D = c.type == MTLTextureType3D;
    auto cb = queue->commandBuffer();
    // One pass per target, in the same command buffer, so the second clear runs with the first
    // already in the texture and would show any spill into it.
    for (int pass = 0; pass < 2; ++pass) {
      const NSUInteger target = pass ? c.second : c.first;
      MTLRenderPassDescriptor rp;
      rp.colorAttachments[0].texture = t;
      (is3D ? rp.colorAttachments[0].depthPlane : rp.colorAttachments[0].slice) = target;
      rp.colorAttachments[0].loadAction = MTLLoadActionClear;
      // A clear with no draws is enough to mark the target, so no pipeline is needed.
      rp.colorAttachments[0].clearColor = pass ? MTLClearColorMake(0, 1, 0, 1) : MTLClearColorMake(1, 0, 0, 1);
      cb->renderCommandEncoderWithDescriptor(rp)->endEncoding();
    }
    auto blit = cb->blitCommandEncoder();
    for (int pass = 0; pass < 2; ++pass) {
      const NSUInteger target = pass ? c.second : c.first;
      blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
          t.get(), is3D ? 0 : target, 0, {0, 0, is3D ? target : 0}, {4, 4, 1}, readback.get(), pass * 64, 16, 64);
    }
    blit->endEncoding();
    run(cb);
    const uint32_t* pixels = static_cast<const uint32_t*>(readback->contents());
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(pixels[i], rgba(255, 0, 0, 255)) << i;
      ASSERT_EQ(pixels[16 + i], rgba(0, 255, 0, 255)) << i;
    }
  }
}

// A pass whose attachment names a level, slice or depth plane its texture lacks,
// or a texture made without render-target usage, gets no encoder rather than an
// invalid attachment; the command buffer stays usable for a pass that fits.
TEST_F(Metal, PassesWithAttachmentsOutsideTheirTexturesAreRefused) {
  auto plain = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  auto sampledOnly = texture(MTLPixelFormatRGBA8Unorm, 4, 4, MTLTextureUsageShaderRead);
  MTLTextureDescriptor volumeDescriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
  volumeDescriptor.textureType = MTLTextureType3D;
  // Planes 0 and 1 exist, which makes 2 the first plane outside. The other cases likewise name the
  // first index past the end.
  volumeDescriptor.depth = 2;
  volumeDescriptor.usage = MTLTextureUsageRenderTarget;
  auto volume = device->newTextureWithDescriptor(volumeDescriptor);
  MTLTextureDescriptor msDescriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
  msDescriptor.textureType = MTLTextureType2DMultisample;
  msDescriptor.sampleCount = 4;
  msDescriptor.usage = MTLTextureUsageRenderTarget;
  auto multisample = device->newTextureWithDescriptor(msDescriptor);
  ASSERT_TRUE(plain && sampledOnly && volume && multisample);
  // `attach` fills in the first colour attachment. The lambdas capture the textures by reference,
  // so those must outlive the loop that calls them.
  struct PassCase {
    const char* name;
    std::function<void(MTLRenderPassColorAttachmentDescriptor&)> attach;
  };
  const PassCase cases[] = {
      {"level the texture lacks", [&](auto& a) { a.texture = plain; a.level = 1; }},
      {"slice the texture lacks", [&](auto& a) { a.texture = plain; a.slice = 1; }},
      {"depth plane the texture lacks", [&](auto& a) { a.texture = volume; a.depthPlane = 2; }},
      {"texture without render-target usage", [&](auto& a) { a.texture = sampledOnly; }},
      {"resolve level the texture lacks", [&](auto& a) {
         // The multisample attachment is valid in itself, as in the two cases below, so the
         // resolve target's level is the one thing that can cause the refusal.
         a.texture = multisample;
         a.resolveTexture = plain;
         a.resolveLevel = 1;
         a.storeAction = MTLStoreActionMultisampleResolve;
       }},
      {"resolve slice the texture lacks", [&](auto& a) {
         a.texture = multisample;
         a.resolveTexture = plain;
         a.resolveSlice = 1;
         a.storeAction = MTLStoreActionMultisampleResolve;
       }},
      {"resolve depth plane the texture lacks", [&](auto& a) {
         a.texture = multisample;
         a.resolveTexture = volume;
         a.resolveDepthPlane = 2;
         a.storeAction = MTLStoreActionMultisampleResolve;
       }},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is compared before and after instead of with zero, so errors raised earlier on the
    // same device do not fail this case.
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPassDescriptor pass;
    c.attach(pass.colorAttachments[0]);
    auto cb = queue->commandBuffer();
    EXPECT_FALSE(cb->renderCommandEncoderWithDescriptor(pass));
    // Uses the command buffer that has just refused a pass: a refusal must not leave it believing
    // that an encoder is still open, or this second encoder could not begin.
    MTLRenderPassDescriptor fits;
    fits.colorAttachments[0].texture = plain;
    fits.colorAttachments[0].loadAction = MTLLoadActionClear;
    fits.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
    auto encoder = cb->renderCommandEncoderWithDescriptor(fits);
    ASSERT_TRUE(encoder);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(read(*plain)[0], rgba(0, 255, 0, 255));
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// Attachments of one pass that disagree on their samples, or resolves that
// cannot be made, refuse the pass rather than reach the driver.
TEST_F(Metal, PassesWhoseAttachmentsDisagreeAreRefused) {
  // `plain` is both an attachment in several refused passes and the target of the fitting pass
  // that follows each of them.
  auto plain = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  auto other = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
  // Has the same size and bytes per pixel as `plain` and differs in channel order, so resolving
  // into it tests the format comparison and nothing else.
  auto bgra = texture(MTLPixelFormatBGRA8Unorm, 4, 4);
  auto depth = texture(MTLPixelFormatDepth32Float, 4, 4, MTLTextureUsageRenderTarget);
  auto multisample = device->newTextureWithDescriptor(FourSampleTarget(4, 4));
  MTLTextureDescriptor msDepthDescriptor = FourSampleTarget(4, 4);
  // FourSampleTarget describes a colour texture; changing the format gives a four-sample depth
  // texture of the same size and usage.
  msDepthDescriptor.pixelFormat = MTLPixelFormatDepth32Float;
  auto multisampleDepth = device->newTextureWithDescriptor(msDepthDescriptor);
  ASSERT_TRUE(plain && other && bgra && depth && multisample && multisampleDepth);
  // Unlike a single attachment, `attach` here gets the whole pass, because the faults lie in how
  // its attachments fit together.
  struct PassCase {
    const char* name;
    std::function<void(MTLRenderPassDescriptor&)> attach;
  };
  const PassCase cases[] = {
      {"four-sample colour, one-sample depth", [&](auto& p) {
         p.colorAttachments[0].texture = multisample;
         p.depthAttachment.texture = depth;
       }},
      {"one-sample colour, four-sample depth", [&](auto& p) {
         p.colorAttachments[0].texture = plain;
         p.depthAttachment.texture = multisampleDepth;
       }},
      {"colours of different sample counts", [&](auto& p) {
         p.colorAttachments[0].texture = plain;
         p.colorAttachments[1].texture = multisample;
       }},
      {"resolve of a one-sample colour", [&](auto& p) {
         p.colorAttachments[0].texture = plain;
         p.colorAttachments[0].resolveTexture = other;
         p.colorAttachments[0].storeAction = MTLStoreActionMultisampleResolve;
       }},
      {"resolve into a multisampled texture", [&](auto& p) {
         // The same texture stands on both sides of the resolve, so format and size agree and the
         // destination's four samples remain as a fault.
         p.colorAttachments[0].texture = multisample;
         p.colorAttachments[0].resolveTexture = multisample;
         p.colorAttachments[0].storeAction = MTLStoreActionMultisampleResolve;
       }},
      {"resolve into another pixel format", [&](auto& p) {
         p.colorAttachments[0].texture = multisample;
         p.colorAttachments[0].resolveTexture = bgra;
         p.colorAttachments[0].storeAction = MTLStoreActionMultisampleResolve;
       }},
      {"resolve into another pixel format, chosen later", [&](auto& p) {
         // No resolve has been asked for yet, but the encoder could still choose one while it is
         // open. The pair of textures therefore has to be checked when the pass begins, since by
         // endEncoding there is no longer an encoder to refuse.
         p.colorAttachments[0].texture = multisample;
         p.colorAttachments[0].resolveTexture = bgra;
         p.colorAttachments[0].storeAction = MTLStoreActionUnknown;
       }},
      {"depth texture as a colour", [&](auto& p) { p.colorAttachments[0].texture = depth; }},
      {"colour texture as the depth", [&](auto& p) { p.depthAttachment.texture = plain; }},
      {"colour texture as the stencil", [&](auto& p) { p.stencilAttachment.texture = plain; }},
      {"depth-only texture as the stencil", [&](auto& p) { p.stencilAttachment.texture = depth; }},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPassDescriptor pass;
    c.attach(pass);
    auto cb = queue->commandBuffer();
    auto refused = cb->renderCommandEncoderWithDescriptor(pass);
    EXPECT_FALSE(refused);
    // EXPECT_FALSE lets the test carry on, so an encoder that was made by mistake is closed here;
    // otherwise the next encoder would begin while this one was still open. The store action is
    // chosen first because one case begins with Unknown.
    if (refused) {
      refused->setColorStoreAction(MTLStoreActionMultisampleResolve, 0);
      refused->endEncoding();
    }
    // A single-sample clear without depth or resolve, which has to succeed on the command buffer
    // that refused the pass before it.
    MTLRenderPassDescriptor fits;
    fits.colorAttachments[0].texture = plain;
    fits.colorAttachments[0].loadAction = MTLLoadActionClear;
    fits.colorAttachments[0].clearColor = MTLClearColorMake(0, 1, 0, 1);
    auto encoder = cb->renderCommandEncoderWithDescriptor(fits);
    ASSERT_TRUE(encoder);
    encoder->endEncoding();
    run(cb);
    EXPECT_EQ(read(*plain)[0], rgba(0, 255, 0, 255));
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

const char* kMeshShaders = R"(
#version 450
#pragma stage(vertex) meshVertex
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(set = 0, binding = 1) uniform Shift { vec4 shift; };
layout(location = 0) out vec2 vUV;
void main() { gl_Position = vec4(position + shift.xyz, 1.0); vUV = uv; }

#pragma stage(fragment) meshFragment
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform texture2D image;
layout(set = 2, binding = 0) uniform sampler wrap;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(image, wrap), vUV); }
)";

// The golden image of the mesh is 32x32, and the pixel positions checked by hand depend on this
// size too.
constexpr NSUInteger kSceneSize = 32;

// The mesh shaders over vertices of a position and a texture coordinate.
MTLRenderPipelineDescriptor meshPipelineDescriptor(MTLLibrary& library, MTLPixelFormat colorFormat) {
  // Every call makes a fresh vertex descriptor, and the result holds it by shared pointer. A test
  // may therefore change it through pd.vertexDescriptor without touching the descriptors of its
  // other cases, though copies of one `pd` share it.
  auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
  // The values are format, byte offset and buffer index. Three floats of position take bytes 0 to
  // 11, two floats of texture coordinate bytes 12 to 19, which gives the stride of 20. Vertex
  // arrays in these tests must keep this order of five floats.
  vertexDescriptor->attributes[0] = {MTLVertexFormatFloat3, 0, 0};
  vertexDescriptor->attributes[1] = {MTLVertexFormatFloat2, 12, 0};
  vertexDescriptor->layouts[0].stride = 20;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library.newFunctionWithName("meshVertex");
  pd.fragmentFunction = library.newFunctionWithName("meshFragment");
  pd.vertexDescriptor = vertexDescriptor;
  // Depth format, sample count and blending stay at their defaults; a caller whose pass differs
  // has to set them before making the pipeline, because they must match the attachments.
  pd.colorAttachments[0].pixelFormat = colorFormat;
  return pd;
}

// A tilted quad with a red and white checker (z 0.2 on the left to 0.8 on the
// right) cut by a blue triangle at z 0.5, both indexed from one buffer and
// depth tested: the triangle shows only right of where the quad passes z 0.5.
struct MeshScene {
  std::shared_ptr<MTLRenderPipelineState> pipeline;
  std::shared_ptr<MTLDepthStencilState> depthState;
  std::shared_ptr<MTLSamplerState> sampler;
  // One vertex buffer holds seven vertices, 0 to 3 for the quad and 4 to 6 for the triangle, and
  // one index buffer holds both draws back to back.
  std::shared_ptr<MTLBuffer> vertices, indices;
  std::shared_ptr<MTLTexture> checker, blue;

  // A constructor cannot use the ASSERT macros, which return from the function, so a failed
  // pipeline is reported here and left null. Tests must check `pipeline` before they draw.
  explicit MeshScene(Metal& test, MTLDevice& device, std::shared_ptr<MTLLibrary> library) {
    MTLRenderPipelineDescriptor pd = meshPipelineDescriptor(*library, MTLPixelFormatRGBA8Unorm);
    // pass() always attaches a Depth32Float texture, and the pipeline has to name the same format.
    pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
    NSErrorPtr error;
    pipeline = device.newRenderPipelineStateWithDescriptor(pd, &error);
    EXPECT_TRUE(pipeline) << describe(error);

    // Each vertex is x, y, z, u, v. Both shapes wind counterclockwise with y up, which setUp
    // declares as the front. The quad's coordinates run to 2, so the 4x4 checker repeats twice
    // each way; the triangle's are all 0 because its texture is a single texel.
    const float data[] = {-0.7f, -0.5f, 0.2f, 0, 0,  0.6f, -0.7f, 0.8f, 2, 0,  0.7f, 0.6f, 0.8f, 2, 2,
                          -0.6f, 0.7f,  0.2f, 0, 2,  -0.8f, 0.0f, 0.5f, 0, 0,  0.8f, -0.2f, 0.5f, 0, 0,
                          0.0f,  0.9f,  0.5f, 0, 0};
    // The quad's two triangles take the first six indices. The last three belong to the blue
    // triangle and start at byte 12, six indices of two bytes, the offset drawTriangle passes.
    const uint16_t order[] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    vertices = device.newBufferWithBytes(data, sizeof data, MTLResourceStorageModeShared);
    indices = device.newBufferWithBytes(order, sizeof order, MTLResourceStorageModeShared);

    checker = test_texture(device, 4, 4);
    std::vector<uint32_t> texels(16);
    // Column plus row decides the colour: texel 1 (column 1, row 0) is odd and white, texel 5
    // (column 1, row 1) sums to 2 and is red.
    for (int i = 0; i < 16; ++i) texels[i] = ((i % 4 + i / 4) % 2) ? rgba(255, 255, 255, 255) : rgba(220, 20, 20, 255);
    checker->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, texels.data(), 16, 0);
    blue = test_texture(device, 1, 1);
    const uint32_t blueTexel = rgba(30, 60, 230, 255);
    blue->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &blueTexel, 4, 0);

    MTLSamplerDescriptor sd;
    // The quad's texture coordinates go past 1, so without repeating, most of it would show the
    // checker's edge texels stretched out.
    sd.sAddressMode = sd.tAddressMode = MTLSamplerAddressModeRepeat;
    sampler = device.newSamplerStateWithDescriptor(sd);
    MTLDepthStencilDescriptor dd;
    // Less together with depth writes makes the nearer surface win at each pixel whichever shape
    // is drawn first. ParallelEncodersRenderLikeOne relies on this when it swaps the two draws.
    dd.depthCompareFunction = MTLCompareFunctionLess;
    dd.depthWriteEnabled = true;
    depthState = device.newDepthStencilStateWithDescriptor(dd);
    (void)test;
  }

  // Static, so the constructor can call it while the object is still being filled. Usage and
  // storage are the descriptor's defaults, and the caller uploads the texels afterwards.
  static std::shared_ptr<MTLTexture> test_texture(MTLDevice& device, NSUInteger w, NSUInteger h) {
    return device.newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, w, h, false));
  }

  // Each call makes its own depth texture, kept alive by the returned descriptor, so passes built
  // from one scene share no depth. The clear depth stays at its default, which must lie beyond the
  // scene's largest z of 0.8 or Less would reject the draws.
  MTLRenderPassDescriptor pass(MTLDevice& device, std::shared_ptr<MTLTexture> color) const {
    MTLTextureDescriptor dd =
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, kSceneSize, kSceneSize, false);
    dd.usage = MTLTextureUsageRenderTarget;
    dd.setStorageMode(MTLStorageModePrivate);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = std::move(color);
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    // 0.1 of 255 is 25.5, stored as 26, the value the golden test expects in the corner.
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0.1, 0.1, 0.1, 1);
    pass.depthAttachment.texture = device.newTextureWithDescriptor(dd);
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    // Depth matters during the pass alone; nothing reads it afterwards.
    pass.depthAttachment.storeAction = MTLStoreActionDontCare;
    return pass;
  }

  // Binds what both draws share and must run on an encoder before drawQuad or drawTriangle.
  // Encoders do not inherit state from one another, so each encoder of a parallel pass needs its
  // own call. The method is const and changes nothing in the scene, which lets two threads use it
  // at once on different encoders.
  void setUp(MTLRenderCommandEncoder& encoder) const {
    encoder.setRenderPipelineState(pipeline);
    encoder.setDepthStencilState(depthState);
    // With back faces culled, a wrong winding or an unhandled flip of y makes the shapes vanish
    // instead of merely turning them over.
    encoder.setCullMode(MTLCullModeBack);
    encoder.setFrontFacingWinding(MTLWindingCounterClockwise);
    encoder.setVertexBuffer(vertices, 0, 0);
    // The vertex shader adds this vec4 to every position, so it has to be bound even when nothing
    // moves; four floats fill its 16 bytes.
    const float noShift[4] = {0, 0, 0, 0};
    encoder.setVertexBytes(noShift, sizeof noShift, 1);
    encoder.setFragmentSamplerState(sampler, 0);
  }
  void drawQuad(MTLRenderCommandEncoder& encoder) const {
    // The texture is the one binding that differs between the two draws, so each sets its own and
    // they can come in either order.
    encoder.setFragmentTexture(checker, 0);
    encoder.drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, 6,
                                                                                 MTLIndexTypeUInt16, indices, 0);
  }
  void drawTriangle(MTLRenderCommandEncoder& encoder) const {
    encoder.setFragmentTexture(blue, 0);
    // Shares the index buffer with drawQuad; byte offset 12 skips the quad's six 16-bit indices.
    encoder.drawIndexedPrimitivesIndexCountIndexTypeIndexBufferIndexBufferOffset(MTLPrimitiveTypeTriangle, 3,
                                                                                 MTLIndexTypeUInt16, indices, 12);
  }
};

std::filesystem::path goldenPath(const char* name) {
  // `__FILE__` expands to the path of the source it is written in, so this call has to stay in the
  // source that the golden files belong to.
  return goldenBeside(__FILE__, name);
}

TEST_F(Metal, IndexedDepthTestedTexturedMeshMatchesGolden) {
  MeshScene scene(*this, *device, library(kMeshShaders));
  ASSERT_TRUE(scene.pipeline);
  auto color = texture(MTLPixelFormatRGBA8Unorm, kSceneSize, kSceneSize);
  auto cb = queue->commandBuffer();
  auto encoder = cb->renderCommandEncoderWithDescriptor(scene.pass(*device, color));
  scene.setUp(*encoder);
  scene.drawQuad(*encoder);
  scene.drawTriangle(*encoder);
  encoder->endEncoding();
  run(cb);
  const std::vector<uint32_t> image = read(*color);
  // The parallel encoder test compares against this same file, so a new golden image changes what
  // both tests accept.
  expectGolden(image, goldenPath("textured_mesh_32x32.rgba"));

  // Independent of the golden file: orientation and the depth test.
  auto at = [&](int x, int y) { return image[y * kSceneSize + x]; };
  EXPECT_EQ(at(0, 0), rgba(26, 26, 26, 255));    // clear colour in the corner
  // Rows count from the top. The centre of pixel (16, 3) is x = 16.5 / 16 - 1 = 0.03 and y = 1 -
  // 3.5 / 16 = 0.78, below the triangle's tip at 0.9 and above the quad's top edge, which is near
  // 0.65 there. An upside-down image would fail here.
  EXPECT_EQ(at(16, 3), rgba(30, 60, 230, 255));  // the triangle's top (y up) sticks out above the quad
  // The pixel's centre is about (-0.59, -0.41), just inside the quad's corner at (-0.7, -0.5) and
  // below the blue triangle, so the checker's first texel has to show.
  EXPECT_EQ(at(6, 22), rgba(220, 20, 20, 255));  // texel (0, 0) at the bottom-left corner (uv 0, 0)
}

// Vertex attributes read one of the 31 buffer bindings: a pipeline whose
// attribute names a later one is refused with the reason.
TEST_F(Metal, PipelinesReadingBuffersPastTheBindingsAreRefused) {
  auto lib = library(kMeshShaders);
  ASSERT_TRUE(lib);
  // 30 is the last valid binding and 31 the first past it; 40 lies well outside. The first must
  // make a pipeline, which shows that the limit is not set one too low.
  for (const NSUInteger bufferIndex : {NSUInteger(30), NSUInteger(31), NSUInteger(40)}) {
    SCOPED_TRACE(bufferIndex);
    MTLRenderPipelineDescriptor pd = meshPipelineDescriptor(*lib, MTLPixelFormatRGBA8Unorm);
    pd.vertexDescriptor->attributes[1].bufferIndex = bufferIndex;
    // An index outside the bindings must not be used to write into `layouts`, so those cases put
    // the stride in layout 0 instead; their pipeline is refused for the attribute's index anyway.
    // The stride of 8 is the size of the two floats read.
    pd.vertexDescriptor->layouts[bufferIndex < kMTLMaxBufferBindings ? bufferIndex : 0].stride = 8;
    NSErrorPtr error;
    const bool made = device->newRenderPipelineStateWithDescriptor(pd, &error) != nullptr;
    EXPECT_EQ(made, bufferIndex < kMTLMaxBufferBindings);
    // Compares two truths: the message has to be there when no pipeline was made and absent when
    // one was, so a refusal for some other reason fails too.
    EXPECT_EQ(describe(error).find("past the 31 buffer bindings") != std::string::npos, !made) << describe(error);
  }
}

// An attribute the device cannot read (a format it has no vertex reads of,
// an offset or a buffer stride past its limits) makes no pipeline: it is
// refused with the reason before it reaches the device.
TEST_F(Metal, PipelinesWithVertexAttributesTheDeviceCannotReadAreRefused) {
  auto lib = library(kMeshShaders);
  ASSERT_TRUE(lib);
  // These limits differ between devices, so the offset and stride cases are worked out at run time
  // to lie just past whatever this device reports.
  const VkPhysicalDeviceLimits& limits = vulkanContext(*device).properties().limits;
  // `reason` is a word the error has to contain, which ties each refusal to its own fault. The
  // offset case takes the largest stride the device allows, so that the stride itself is not what
  // gets refused.
  struct Case {
    const char* name;
    MTLVertexFormat format;
    NSUInteger offset, stride;
    const char* reason;
  } cases[] = {
      {"a format of no vertex reads", MTLVertexFormat(40), 12, 20, "format"},
      {"a format past every known one", MTLVertexFormat(1000), 12, 20, "format"},
      {"an offset past the device's", MTLVertexFormatFloat2, NSUInteger(limits.maxVertexInputAttributeOffset) + 4,
       NSUInteger(limits.maxVertexInputBindingStride), "offset"},
      {"a stride past the device's", MTLVertexFormatFloat2, 12, NSUInteger(limits.maxVertexInputBindingStride) + 4,
       "stride"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    // Starts from a descriptor that is valid as it stands, then replaces the second attribute and
    // the stride, leaving the position attribute as it was.
    MTLRenderPipelineDescriptor pd = meshPipelineDescriptor(*lib, MTLPixelFormatRGBA8Unorm);
    pd.vertexDescriptor->attributes[1] = {c.format, c.offset, 0};
    pd.vertexDescriptor->layouts[0].stride = c.stride;
    NSErrorPtr error;
    EXPECT_FALSE(device->newRenderPipelineStateWithDescriptor(pd, &error));
    EXPECT_NE(describe(error).find(c.reason), std::string::npos) << describe(error);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// Colour targets are drawn as their formats allow: blending only into formats
// that blend, rendering only into formats that can be rendered to, with a
// sample count the device has. A pipeline asking for more is refused with the
// reason before it reaches the device.
TEST_F(Metal, PipelinesDrawingIntoTargetsAsTheirFormatsDoNotAllowAreRefused) {
  auto lib = library(kMeshShaders);
  ASSERT_TRUE(lib);
  // The formats with `blending` false and one sample fail for being render targets at all. The
  // last case uses an ordinary format, so its sample count is the one thing wrong.
  struct Case {
    const char* name;
    MTLPixelFormat format;
    bool blending;
    NSUInteger samples;
  } cases[] = {
      {"blending into integers", MTLPixelFormatRGBA8Uint, true, 1},
      {"rendering into a shared-exponent format", MTLPixelFormatRGB9E5Float, false, 1},
      {"rendering into a compressed format", MTLPixelFormatBC1_RGBA, false, 1},
      {"three samples a pixel", MTLPixelFormatRGBA8Unorm, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPipelineDescriptor pd = meshPipelineDescriptor(*lib, c.format);
    // The fragment shader writes floats, which do not match an integer target. Leaving it out
    // keeps the shader's output from being a second ground for refusal.
    pd.fragmentFunction = nullptr;
    pd.colorAttachments[0].blendingEnabled = c.blending;
    // Vulkan's sample counts are powers of two, so no device can offer three.
    pd.rasterSampleCount = c.samples;
    NSErrorPtr error;
    EXPECT_FALSE(device->newRenderPipelineStateWithDescriptor(pd, &error));
    // Any error will do here; its wording is not compared, unlike in the vertex attribute tests.
    EXPECT_TRUE(error) << "no reason was given";
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// A pass without attachments renders over the size it gives, which the device
// must be able to render: a larger one is refused, not cut to the size's low bits.
TEST_F(Metal, PassesWithoutAttachmentsRenderOnlySizesTheDeviceHas) {
  // Read from the device so that the table can hold both the largest width that must work and the
  // first that must not.
  const uint32_t widest = vulkanContext(*device).properties().limits.maxFramebufferWidth;
  const uint32_t tallest = vulkanContext(*device).properties().limits.maxFramebufferHeight;
  // The sums are done in NSUInteger so that adding 1 to a 32-bit limit cannot wrap to 0. The last
  // case, 2^32 + 8, becomes 8 when cut to 32 bits, the size of the first case that succeeds, so
  // the limit has to be compared before the value is narrowed.
  struct Case {
    const char* name;
    NSUInteger width, height;
    bool made;
  } cases[] = {
      {"8x8", 8, 8, true},
      {"the widest the device has", widest, 8, true},
      {"wider than the device's", NSUInteger(widest) + 1, 8, false},
      {"taller than the device's", 8, NSUInteger(tallest) + 1, false},
      {"8 past 32 bits wide", (NSUInteger(1) << 32) + 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLRenderPassDescriptor pass;
    // With no textures attached, these two fields are the pass's only source of a size.
    pass.renderTargetWidth = c.width;
    pass.renderTargetHeight = c.height;
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    EXPECT_EQ(encoder != nullptr, c.made);
    // Refused sizes give no encoder to end, and the command buffer then runs empty, which must
    // raise no validation error either.
    if (encoder) encoder->endEncoding();
    run(cb);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// The same scene split over two encoders of a parallel encoder gives the same
// image; later frames record into the secondaries the queue reuses, with the
// two halves swapped between the encoders.
TEST_F(Metal, ParallelEncodersRenderLikeOne) {
  // Built once and used by every frame and both threads; they call its const methods, which only
  // read the shared pointers.
  MeshScene scene(*this, *device, library(kMeshShaders));
  ASSERT_TRUE(scene.pipeline);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    // A new target each frame, so a frame that drew nothing cannot pass on the picture left by the
    // one before.
    auto color = texture(MTLPixelFormatRGBA8Unorm, kSceneSize, kSceneSize);
    auto cb = queue->commandBuffer();
    auto parallel = cb->parallelRenderCommandEncoderWithDescriptor(scene.pass(*device, color));
    ASSERT_TRUE(parallel);
    auto first = parallel->renderCommandEncoder();
    auto second = parallel->renderCommandEncoder();
    // In frames 0 and 2 the quad is in the first encoder and so runs first; in frame 1 the
    // triangle does. The depth test makes the picture the same either way.
    MTLRenderCommandEncoder& quadEncoder = frame % 2 == 0 ? *first : *second;
    MTLRenderCommandEncoder& triangleEncoder = frame % 2 == 0 ? *second : *first;
    // Recorded at the same time on two threads; run in the order the encoders were made.
    std::thread triangle([&] {
      scene.setUp(triangleEncoder);
      scene.drawTriangle(triangleEncoder);
      triangleEncoder.endEncoding();
    });
    std::thread quad([&] {
      scene.setUp(quadEncoder);
      scene.drawQuad(quadEncoder);
      quadEncoder.endEncoding();
    });
    // Both threads must finish before the parallel encoder ends, since its child encoders have to
    // be ended first. The lambdas also hold references to locals of this loop.
    triangle.join();
    quad.join();
    parallel->endEncoding();
    run(cb);
    expectGolden(read(*color), goldenPath("textured_mesh_32x32.rgba"));
  }
}

// Resolving averages the samples, so edge pixels fall between the clear colour
// and the triangle's; a store action left Unknown resolves only when the
// encoder chooses a resolving action before it ends.
TEST_F(Metal, MultisampleResolveFollowsTheStoreAction) {
  // The rest of the test makes four-sample textures and a pipeline to match, which a device
  // without that sample count cannot do.
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no 4-sample textures";
  auto lib = library(kMeshShaders);
  // Same vertex layout as meshPipelineDescriptor: 20 bytes a vertex, with the texture coordinate
  // at byte 12.
  MTLRenderPipelineDescriptor pd;
  auto vertexDescriptor = std::make_shared<MTLVertexDescriptor>();
  vertexDescriptor->attributes[0] = {MTLVertexFormatFloat3, 0, 0};
  vertexDescriptor->attributes[1] = {MTLVertexFormatFloat2, 12, 0};
  vertexDescriptor->layouts[0].stride = 20;
  pd.vertexFunction = lib->newFunctionWithName("meshVertex");
  pd.fragmentFunction = lib->newFunctionWithName("meshFragment");
  pd.vertexDescriptor = vertexDescriptor;
  pd.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
  // Has to equal the sample count of the attachment that the pipeline draws into.
  pd.rasterSampleCount = 4;
  auto pipeline = device->newRenderPipelineStateWithDescriptor(pd, nullptr);
  ASSERT_TRUE(pipeline);
  const MTLTextureDescriptor md = FourSampleTarget(16, 16);
  auto white = texture(MTLPixelFormatRGBA8Unorm, 1, 1, MTLTextureUsageShaderRead);
  // Blue has no red, so a texture that was never written counts as neither full nor partial
  // coverage in the loop over `after`.
  const uint32_t whiteTexel = rgba(255, 255, 255, 255), untouched = rgba(0, 0, 255, 255);
  white->replaceRegion(MTLRegionMake2D(0, 0, 1, 1), 0, 0, &whiteTexel, 4, 0);
  auto sampler = device->newSamplerStateWithDescriptor(MTLSamplerDescriptor());
  // The slanted sides cross pixels at an angle, which leaves some of them with part of their
  // samples covered. All texture coordinates are 0, since the texture is a single white texel.
  const float triangle[] = {-0.9f, -0.9f, 0.5f, 0, 0, 0.9f, -0.7f, 0.5f, 0, 0, -0.3f, 0.9f, 0.5f, 0, 0};
  const float noShift[4] = {};

  struct Case {
    MTLStoreAction begun;
    MTLStoreAction chosen;  // Unknown: none chosen
    // Whether the resolve texture has to change. It is attached in every case, also in the last,
    // where choosing a plain Store must leave it blue.
    bool resolves;
  } cases[] = {{MTLStoreActionMultisampleResolve, MTLStoreActionUnknown, true},
               {MTLStoreActionUnknown, MTLStoreActionMultisampleResolve, true},
               {MTLStoreActionUnknown, MTLStoreActionStoreAndMultisampleResolve, true},
               {MTLStoreActionUnknown, MTLStoreActionStore, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "begun " << c.begun << ", chosen " << c.chosen);
    auto resolved = texture(MTLPixelFormatRGBA8Unorm, 16, 16);
    const std::vector<uint32_t> before(256, untouched);
    // Gives the resolve texture known contents, without which a resolve that never happened could
    // not be told from one that did.
    resolved->replaceRegion(MTLRegionMake2D(0, 0, 16, 16), 0, 0, before.data(), 64, 0);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = device->newTextureWithDescriptor(md);
    pass.colorAttachments[0].resolveTexture = resolved;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].storeAction = c.begun;
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBytes(triangle, sizeof triangle, 0);
    encoder->setVertexBytes(noShift, sizeof noShift, 1);
    encoder->setFragmentTexture(white, 0);
    encoder->setFragmentSamplerState(sampler, 0);
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 3, 1);
    // Comes after the draw and before endEncoding, the last moment at which an undecided store
    // action can be settled.
    if (c.chosen != MTLStoreActionUnknown) encoder->setColorStoreAction(c.chosen, 0);
    encoder->endEncoding();
    run(cb);
    const std::vector<uint32_t> after = read(*resolved);
    if (!c.resolves) {
      EXPECT_EQ(after, before);
      continue;
    }
    int full = 0, partial = 0;
    for (uint32_t pixel : after) {
      // Red is the lowest byte. White over a clear without red gives about 64, 128 or 191 for one,
      // two or three covered samples out of four, and 255 for all of them.
      const int red = pixel & 0xff;
      full += red == 255;
      partial += red > 0 && red < 255;
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0);  // coverage between 1 and 3 samples on the edges
  }
}

// A depth attachment begun with store action Unknown resolves only when the
// encoder chooses a resolve (or chooses nothing); Store and DontCare leave the
// resolve texture as it was.
TEST_F(Metal, DepthResolveFollowsTheChosenStoreAction) {
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no 4-sample textures";
  MTLTextureDescriptor md = FourSampleTarget(8, 4);
  md.pixelFormat = MTLPixelFormatDepth32Float;
  MTLTextureDescriptor rd = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatDepth32Float, 8, 4, false);
  rd.usage = MTLTextureUsageRenderTarget;
  // Private storage rules out filling or reading the texture from the CPU, so a clear pass sets it
  // and a blit copies it out.
  rd.setStorageMode(MTLStorageModePrivate);
  auto readback = device->newBufferWithLength(8 * 4 * 4, MTLResourceStorageModeShared);
  // Unlike the colour cases, this table includes Unknown with nothing chosen, which has to
  // resolve.
  struct Case {
    MTLStoreAction begun;
    MTLStoreAction chosen;  // Unknown: none chosen
    bool resolves;
  } cases[] = {{MTLStoreActionMultisampleResolve, MTLStoreActionUnknown, true},
               {MTLStoreActionUnknown, MTLStoreActionUnknown, true},
               {MTLStoreActionUnknown, MTLStoreActionMultisampleResolve, true},
               {MTLStoreActionUnknown, MTLStoreActionStoreAndMultisampleResolve, true},
               {MTLStoreActionUnknown, MTLStoreActionStore, false},
               {MTLStoreActionUnknown, MTLStoreActionDontCare, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "begun " << c.begun << ", chosen " << c.chosen);
    // New textures in each round, so the depth found at the end was written in this round.
    auto resolved = device->newTextureWithDescriptor(rd), multisampled = device->newTextureWithDescriptor(md);
    ASSERT_TRUE(resolved && multisampled);
    auto cb = queue->commandBuffer();
    MTLRenderPassDescriptor prepare;
    prepare.depthAttachment.texture = resolved;
    prepare.depthAttachment.loadAction = MTLLoadActionClear;
    // The resolve texture starts at 0.75 and the samples are cleared to 0.25, so the value read
    // back tells whether the resolve took place.
    prepare.depthAttachment.clearDepth = 0.75;
    cb->renderCommandEncoderWithDescriptor(prepare)->endEncoding();
    MTLRenderPassDescriptor pass;
    pass.depthAttachment.texture = multisampled;
    pass.depthAttachment.resolveTexture = resolved;
    pass.depthAttachment.loadAction = MTLLoadActionClear;
    // Every sample of a pixel gets the same depth, so the result is 0.25 whichever way the resolve
    // picks or combines the samples.
    pass.depthAttachment.clearDepth = 0.25;
    pass.depthAttachment.storeAction = c.begun;
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    // Passing Unknown would not be a choice, so those rows make no call and the encoder ends
    // undecided.
    if (c.chosen != MTLStoreActionUnknown) encoder->setDepthStoreAction(c.chosen);
    encoder->endEncoding();
    auto blit = cb->blitCommandEncoder();
    blit->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToBufferDestinationOffsetDestinationBytesPerRowDestinationBytesPerImage(
        resolved.get(), 0, 0, {0, 0, 0}, {8, 4, 1}, readback.get(), 0, 32, 128);
    blit->endEncoding();
    run(cb);
    const float* depths = static_cast<const float*>(readback->contents());
    for (int i = 0; i < 32; ++i) ASSERT_EQ(depths[i], c.resolves ? 0.25f : 0.75f) << "texel " << i;
  }
}

// A resolve into a 3D texture lands in the named depth plane and leaves the
// others, whether the pass resolves from the start or the encoder chooses to.
TEST_F(Metal, MultisampleResolvesIntoOneDepthPlane) {
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no 4-sample textures";
  const MTLTextureDescriptor md = FourSampleTarget(4, 4);
  MTLTextureDescriptor vd = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, false);
  vd.textureType = MTLTextureType3D;
  vd.depth = 3;
  vd.usage = MTLTextureUsageRenderTarget;
  const uint32_t untouched = rgba(0, 0, 255, 255), red = rgba(255, 0, 0, 255);
  // Three planes of 16 texels, 48 in all, enough to fill the whole volume before the pass.
  const std::vector<uint32_t> before(16 * 3, untouched);
  for (const ResolveTiming& c : kResolveTimings) {
    SCOPED_TRACE(testing::Message() << "begun " << c.begun << ", chosen " << c.chosen);
    auto volume = device->newTextureWithDescriptor(vd);
    ASSERT_TRUE(volume);
    // The last two numbers are 16 bytes a row (4 texels) and 64 bytes a plane (4 rows), which is
    // how the upload finds the start of each plane.
    volume->replaceRegion(MTLRegionMake3D(0, 0, 0, 4, 4, 3), 0, 0, before.data(), 16, 64);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = device->newTextureWithDescriptor(md);
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    // The pass draws nothing: all samples are the same red, so their average is exactly red too.
    pass.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
    pass.colorAttachments[0].storeAction = c.begun;
    pass.colorAttachments[0].resolveTexture = volume;
    // The middle plane has a neighbour on both sides, so a resolve that lands one plane off or
    // spills over shows in either direction.
    pass.colorAttachments[0].resolveDepthPlane = 1;
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    if (c.chosen != MTLStoreActionUnknown) encoder->setColorStoreAction(c.chosen, 0);
    encoder->endEncoding();
    run(cb);
    std::vector<uint32_t> after(16 * 3);
    for (NSUInteger plane = 0; plane < 3; ++plane)
      volume->getBytes(after.data() + 16 * plane, 16, MTLRegionMake3D(0, 0, plane, 4, 4, 1), 0);
    // Texel index over 16 gives the plane: texel 20 is in plane 1 and must be red, texel 47 is in
    // plane 2 and must still be blue.
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], i / 16 == 1 ? red : untouched) << "texel " << i;
  }
}

// A resolve texture smaller than the multisample texture bounds the pass like
// any attachment: the resolve fills it and writes nothing past it.
TEST_F(Metal, MultisampleResolvesIntoSmallerTexturesStayInside) {
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no 4-sample textures";
  // Twice as wide and high as the 4x4 resolve texture, so a pass sized by this texture alone would
  // reach outside the other.
  const MTLTextureDescriptor md = FourSampleTarget(8, 8);
  for (const ResolveTiming& c : kResolveTimings) {
    SCOPED_TRACE(testing::Message() << "begun " << c.begun << ", chosen " << c.chosen);
    // A write past the small texture would not show in its own pixels, so the validation count is
    // what catches it.
    const uint32_t errorsBefore = validationErrors(*device);
    auto small = texture(MTLPixelFormatRGBA8Unorm, 4, 4);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = device->newTextureWithDescriptor(md);
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = MTLClearColorMake(1, 0, 0, 1);
    pass.colorAttachments[0].storeAction = c.begun;
    pass.colorAttachments[0].resolveTexture = small;
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    if (c.chosen != MTLStoreActionUnknown) encoder->setColorStoreAction(c.chosen, 0);
    encoder->endEncoding();
    run(cb);
    // All 16 pixels must be red, which also rules out a pass that avoided the overrun by resolving
    // too little.
    EXPECT_EQ(read(*small), std::vector<uint32_t>(16, rgba(255, 0, 0, 255)));
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// A slanted quad that magnifies a 4x4 texture of distinct colours with linear
// filtering: its inside shows the filter, its edges the coverage of samples.
// Drawn with one pipeline per target format and sample count.
struct FilteredQuad {
  // Sets the side of the targets and matches the 32x32 of the golden files.
  static constexpr NSUInteger kSize = 32;
  std::shared_ptr<MTLLibrary> library;
  std::shared_ptr<MTLTexture> image;
  std::shared_ptr<MTLSamplerState> linear;

  // `imageFormat` changes how the texels are interpreted and not their bytes, so two scenes built
  // with plain and sRGB formats start from identical data. It must be a format of four bytes a
  // pixel.
  FilteredQuad(Metal& test, MTLDevice& device, std::shared_ptr<MTLLibrary> shaders, MTLPixelFormat imageFormat)
      : library(std::move(shaders)) {
    image = device.newTextureWithDescriptor(
        MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(imageFormat, 4, 4, false));
    std::vector<uint32_t> texels(16);
    // Each channel steps differently so that all 16 texels are distinct: texel 1 is (17, 242, 64),
    // texel 5 is (85, 190, 64) because 5 * 64 = 320 wraps to 64, and texel 15 is (255, 60, 192).
    for (uint32_t i = 0; i < 16; ++i) texels[i] = rgba(uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 64 % 256), 255);
    image->replaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, 0, texels.data(), 16, 0);
    MTLSamplerDescriptor sd;
    sd.minFilter = sd.magFilter = MTLSamplerMinMagFilterLinear;
    linear = device.newSamplerStateWithDescriptor(sd);
    (void)test;
  }

  // Renders into `target` (resolving into `resolve` when given).
  void draw(MTLDevice& device, MTLCommandQueue& queue, const std::shared_ptr<MTLTexture>& target,
            const std::shared_ptr<MTLTexture>& resolve = nullptr) const {
    // Format and sample count come from the target itself, so the pipeline matches whatever
    // texture the caller passes. It is built anew on every call.
    MTLRenderPipelineDescriptor pd = meshPipelineDescriptor(*library, target->pixelFormat());
    pd.rasterSampleCount = target->sampleCount();
    NSErrorPtr error;
    auto pipeline = device.newRenderPipelineStateWithDescriptor(pd, &error);
    // A fatal failure returns from draw() alone; the calling test carries on with whatever the
    // target holds.
    ASSERT_TRUE(pipeline) << describe(error);
    // Two triangles without indices, so the corners at (-0.8, -0.6) and (0.8, 0.6) appear twice.
    // Texture coordinates run from 0 to 1, which stretches four texels over more than 20 pixels.
    const float quad[] = {-0.8f, -0.6f, 0.5f, 0, 0,  0.6f, -0.8f, 0.5f, 1, 0,  0.8f, 0.6f, 0.5f, 1, 1,
                          -0.8f, -0.6f, 0.5f, 0, 0,  0.8f, 0.6f, 0.5f, 1, 1,   -0.6f, 0.8f, 0.5f, 0, 1};
    const float noShift[4] = {};
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].resolveTexture = resolve;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    // A blue of 0.25 is stored as 64 in a plain 8-bit target. The quad does not reach the corners,
    // so the tests can check pixel 0 for it.
    pass.colorAttachments[0].clearColor = MTLClearColorMake(0, 0, 0.25, 1);
    // When resolving, the samples themselves are not stored; without a resolve texture the target
    // is the result and has to be kept.
    pass.colorAttachments[0].storeAction = resolve ? MTLStoreActionMultisampleResolve : MTLStoreActionStore;
    auto cb = queue.commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBytes(quad, sizeof quad, 0);
    encoder->setVertexBytes(noShift, sizeof noShift, 1);
    encoder->setFragmentTexture(image, 0);
    encoder->setFragmentSamplerState(linear, 0);
    encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 6, 1);
    encoder->endEncoding();
    cb->commit();
    // Waits here, so callers may read the target, or let go of a temporary one, as soon as draw()
    // returns.
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
  }
};

// Channels of one RGBA8 pixel as integers, for tolerances.
int channel(uint32_t pixel, int index) { return int(pixel >> (8 * index) & 0xff); }

TEST_F(Metal, LinearFilteringMatchesGolden) {
  FilteredQuad scene(*this, *device, library(kMeshShaders), MTLPixelFormatRGBA8Unorm);
  auto target = texture(MTLPixelFormatRGBA8Unorm, FilteredQuad::kSize, FilteredQuad::kSize);
  scene.draw(*device, *queue, target);
  const std::vector<uint32_t> image = read(*target);
  expectGolden(image, goldenPath("filtered_quad_32x32.rgba"));
  // Independent of the file: magnified texels blend, so many distinct colours appear.
  std::set<uint32_t> colours(image.begin(), image.end());
  // Nearest filtering could show 17 colours at most, the 16 texels and the clear colour. More than
  // 200 among the 1024 pixels can only come from blending.
  EXPECT_GT(colours.size(), 200u);
}

// An sRGB texture decodes when sampled and an sRGB target encodes when
// written, so the filter blends in linear light.
TEST_F(Metal, SrgbTexturesAndTargetsMatchGolden) {
  // The two scenes upload the same bytes and differ in the format of image and target alone, so
  // differences between their pictures come from the sRGB conversion.
  FilteredQuad linearScene(*this, *device, library(kMeshShaders), MTLPixelFormatRGBA8Unorm);
  FilteredQuad srgbScene(*this, *device, library(kMeshShaders), MTLPixelFormatRGBA8Unorm_sRGB);
  auto plain = texture(MTLPixelFormatRGBA8Unorm, FilteredQuad::kSize, FilteredQuad::kSize);
  auto encoded = texture(MTLPixelFormatRGBA8Unorm_sRGB, FilteredQuad::kSize, FilteredQuad::kSize);
  linearScene.draw(*device, *queue, plain);
  srgbScene.draw(*device, *queue, encoded);
  const std::vector<uint32_t> image = read(*encoded);
  expectGolden(image, goldenPath("filtered_quad_srgb_32x32.rgba"));
  // Stored values round-trip, so the clear colour reads back encoded
  // (0.25 linear is 137 in sRGB), and blends between texels differ from the
  // plain ones.
  EXPECT_NEAR(channel(image[0], 2), 137, 1);
  const std::vector<uint32_t> plainImage = read(*plain);
  // In the plain target the same clear value is stored unencoded: 0.25 * 255 = 63.75, which rounds
  // to 64.
  EXPECT_EQ(channel(plainImage[0], 2), 64);
  int blendsDiffering = 0;
  // Compares the red channel, which is 0 in both backgrounds, so every pixel counted lies on the
  // quad. Differences of up to 2 are taken as rounding.
  for (size_t i = 0; i < image.size(); ++i) blendsDiffering += std::abs(channel(image[i], 0) - channel(plainImage[i], 0)) > 2;
  EXPECT_GT(blendsDiffering, 100);
}

// Rendering into a BGRA surface stores blue first in the surface's memory.
TEST_F(Metal, BgraSurfaceMatchesGolden) {
  const SurfaceTarget onSurface = bgraSurfaceTarget(FilteredQuad::kSize, FilteredQuad::kSize);
  // References into `onSurface`, which owns the surface and the texture and stays alive to the end
  // of the test.
  const IOSurfaceRef& surface = onSurface.surface;
  const std::shared_ptr<MTLTexture>& target = onSurface.texture;
  ASSERT_TRUE(target);
  FilteredQuad scene(*this, *device, library(kMeshShaders), MTLPixelFormatRGBA8Unorm);
  scene.draw(*device, *queue, target);

  // Packed rows of 128 bytes. The surface may pad its rows, so they are copied one by one using
  // its own bytes per row, and the padding never reaches the golden comparison.
  std::vector<uint32_t> stored(FilteredQuad::kSize * FilteredQuad::kSize);
  surface->lock(kIOSurfaceLockReadOnly, nullptr);
  for (size_t y = 0; y < FilteredQuad::kSize; ++y)
    std::memcpy(&stored[y * FilteredQuad::kSize], static_cast<const char*>(surface->getBaseAddress()) + y * surface->getBytesPerRow(),
                FilteredQuad::kSize * 4);
  surface->unlock(kIOSurfaceLockReadOnly, nullptr);
  // These words keep the surface's byte order, with blue lowest, unlike the RGBA golden files. The
  // background is 0xFF000040, bytes 40 00 00 ff, where 0x40 is the 64 that a blue of 0.25 is
  // stored as.
  expectGolden(stored, goldenPath("filtered_quad_bgra_surface_32x32.raw"));
  // The clear colour's blue comes first in memory.
  EXPECT_EQ(stored[0], 0xFF000040u);
}

// Four samples resolved: edges take the share of covered samples.
TEST_F(Metal, MultisampleResolveMatchesGolden) {
  if (!device->supportsTextureSampleCount(4)) GTEST_SKIP() << "no 4-sample textures";
  const MTLTextureDescriptor md = FourSampleTarget(FilteredQuad::kSize, FilteredQuad::kSize);
  auto resolved = texture(MTLPixelFormatRGBA8Unorm, FilteredQuad::kSize, FilteredQuad::kSize);
  FilteredQuad scene(*this, *device, library(kMeshShaders), MTLPixelFormatRGBA8Unorm);
  // The four-sample texture is a temporary: draw() waits for the GPU, and the picture is in
  // `resolved` by then.
  scene.draw(*device, *queue, device->newTextureWithDescriptor(md), resolved);
  const std::vector<uint32_t> image = read(*resolved);
  expectGolden(image, goldenPath("filtered_quad_msaa4_32x32.rgba"));

  // Against the single-sample image: same inside, softer edges.
  auto single = texture(MTLPixelFormatRGBA8Unorm, FilteredQuad::kSize, FilteredQuad::kSize);
  scene.draw(*device, *queue, single);
  const std::vector<uint32_t> plain = read(*single);
  int edgesSoftened = 0;
  // Inside the quad a pixel is shaded once for all four samples, so the average equals the
  // single-sample result. The pixels that differ are those an edge cuts through.
  for (size_t i = 0; i < image.size(); ++i) edgesSoftened += image[i] != plain[i];
  EXPECT_GT(edgesSoftened, 20);
  // The four edges cross somewhere near a hundred of the 1024 pixels; far more differences would
  // mean that the resolve had changed the inside as well.
  EXPECT_LT(edgesSoftened, 200);
}

TEST_F(Metal, RenderingIntoSurfaceLandsInItsMemory) {
  const SurfaceTarget onSurface = bgraSurfaceTarget(32, 8);
  const IOSurfaceRef& surface = onSurface.surface;
  const std::shared_ptr<MTLTexture>& t = onSurface.texture;
  ASSERT_TRUE(t);
  // The texture has to report the very surface it was made over, not a copy.
  EXPECT_EQ(t->iosurface(), surface.get());
  // The seed marks changes to the surface's contents, so it is taken before the GPU writes and
  // must differ afterwards.
  const uint32_t seed = surface->getSeed();
  commitClear(t, MTLClearColorMake(0, 0, 1, 1));
  surface->lock(kIOSurfaceLockReadOnly, nullptr);  // waits for the command buffer
  EXPECT_EQ(surface->pendingGPUWrites(), 0u);
  EXPECT_NE(surface->getSeed(), seed);
  for (size_t y = 0; y < 8; ++y) {
    // The pointer counts 32-bit pixels, so the row length in bytes is divided by 4; rows may be
    // longer than the 32 pixels drawn.
    const auto* row = static_cast<const uint32_t*>(surface->getBaseAddress()) + y * surface->getBytesPerRow() / 4;
    for (size_t x = 0; x < 32; ++x) ASSERT_EQ(row[x], 0xFF0000FFu) << x << "," << y;  // bytes B G R A: ff 00 00 ff
  }
  surface->unlock(kIOSurfaceLockReadOnly, nullptr);

  // The other way: what the CPU writes, the GPU reads.
  surface->lock(0, nullptr);
  // Writes the pixel at x 5, y 3: three whole rows of the surface, padding included, then five
  // pixels.
  static_cast<uint32_t*>(surface->getBaseAddress())[surface->getBytesPerRow() / 4 * 3 + 5] = 0x11223344u;
  surface->unlock(0, nullptr);
  uint32_t pixel = 0;
  // The region names the same pixel as (5, 3), so the texture's view of rows must agree with the
  // surface's row length.
  t->getBytes(&pixel, 4, MTLRegionMake2D(5, 3, 1, 1), 0);
  EXPECT_EQ(pixel, 0x11223344u);
}

// A texture over the chroma plane of a two-plane surface writes that plane only.
TEST_F(Metal, TexturesOverOnePlaneOfASurface) {
  IOSurfaceProperties p;
  p.pixelFormat = 0x34323076;  // '420v'
  // Plane 0 is 16x8 with one byte per element, plane 1 is 8x4 with two: chroma at half the size in
  // both directions, holding a pair of values per element.
  p.planes = {{16, 8, 1, 0}, {8, 4, 2, 0}};
  IOSurfaceRef surface = IOSurface::create(p);
  // Two channels of 8 bits fill plane 1's two-byte elements exactly, and 8x4 is that plane's full
  // size.
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRG8Unorm, 8, 4, false);
  d.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
  auto chroma = device->newTextureWithDescriptorIosurfacePlane(d, surface.get(), 1);
  ASSERT_TRUE(chroma);
  EXPECT_EQ(chroma->iosurfacePlane(), 1u);
  // RG8 keeps just the first two values. 0.5 of 255 is 127.5, which may be stored as 127 or 128,
  // hence the tolerance of 1 below.
  commitClear(chroma, MTLClearColorMake(1, 0.5, 0, 0));
  surface->lock(kIOSurfaceLockReadOnly, nullptr);
  const auto* luma = static_cast<const uint8_t*>(surface->getBaseAddressOfPlane(0));
  // Covers all eight rows of the first plane with their padding, so any stray write by the clear
  // into that plane would be found.
  for (size_t i = 0; i < surface->getBytesPerRowOfPlane(0) * 8; ++i) ASSERT_EQ(luma[i], 0) << i;
  for (size_t y = 0; y < 4; ++y) {
    const auto* row = static_cast<const uint8_t*>(surface->getBaseAddressOfPlane(1)) + y * surface->getBytesPerRowOfPlane(1);
    for (size_t x = 0; x < 8; ++x) {
      ASSERT_EQ(row[2 * x], 255);
      ASSERT_NEAR(row[2 * x + 1], 128, 1);
    }
  }
  surface->unlock(kIOSurfaceLockReadOnly, nullptr);

  // Formats or sizes the plane cannot hold are refused.
  MTLTextureDescriptor wide = d;
  // Four bytes a pixel do not fit elements of two. `wide` and `large` are copies of the descriptor
  // that worked, each with a single change.
  wide.pixelFormat = MTLPixelFormatRGBA8Unorm;
  EXPECT_FALSE(device->newTextureWithDescriptorIosurfacePlane(wide, surface.get(), 1));
  MTLTextureDescriptor large = d;
  // One more than the plane's width of 8, the smallest size that cannot fit.
  large.width = 9;
  EXPECT_FALSE(device->newTextureWithDescriptorIosurfacePlane(large, surface.get(), 1));
  // The surface has planes 0 and 1, so 2 is the first index that names none.
  EXPECT_FALSE(device->newTextureWithDescriptorIosurfacePlane(d, surface.get(), 2));
}

}  // namespace
