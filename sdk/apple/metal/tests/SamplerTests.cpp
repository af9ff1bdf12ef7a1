#include "sdk/apple/metal/tests/MetalFixture.h"

#include <limits>

namespace {

// One kernel samples the middle of a texture at an explicit level of detail,
// or at a pixel position for samplers of pixel coordinates.
const char* kSampleShaders = R"(
#pragma stage(compute) sampleAtLod
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Result { vec4 colour; };
layout(set = 0, binding = 1) uniform Params { vec2 position; float lod; };
layout(set = 1, binding = 0) uniform texture2D image;
layout(set = 2, binding = 0) uniform sampler chosen;
void main() { colour = textureLod(sampler2D(image, chosen), position, lod); }
)";

const uint32_t kLevelColours[] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255)};

// An 8x8 texture of `levels` levels, each one colour: the colour read names the level sampled.
std::shared_ptr<MTLTexture> levelTexture(MTLDevice& device, NSUInteger levels) {
  MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 8, 8, levels > 1);
  d.mipmapLevelCount = levels;
  auto texture = device.newTextureWithDescriptor(d);
  for (NSUInteger level = 0; texture && level < levels; ++level) {
    const NSUInteger size = 8 >> level;
    const std::vector<uint32_t> texels(size * size, kLevelColours[level]);
    texture->replaceRegion(MTLRegionMake2D(0, 0, size, size), level, 0, texels.data(), size * 4, 0);
  }
  return texture;
}

uint32_t packed(const float* c) {
  auto byte = [](float v) { return uint8_t(v * 255.0f + 0.5f); };
  return rgba(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

class MetalSampling : public Metal {
 protected:
  // The colour the kernel reads from `texture` through `sampler` at (x, y) and `lod`.
  uint32_t sample(const std::shared_ptr<MTLComputePipelineState>& pipeline, const std::shared_ptr<MTLTexture>& texture,
                  const std::shared_ptr<MTLSamplerState>& sampler, float x, float y, float lod) {
    auto result = device->newBufferWithLength(16, MTLResourceStorageModeShared);
    struct {
      float position[2];
      float lod;
      float pad;
    } params = {{x, y}, lod, 0};
    auto cb = queue->commandBuffer();
    auto encoder = cb->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline);
    encoder->setBuffer(result, 0, 0);
    encoder->setBytes(&params, sizeof params, 1);
    encoder->setTexture(texture, 0);
    encoder->setSamplerState(sampler, 0);
    encoder->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    encoder->endEncoding();
    run(cb);
    return packed(static_cast<const float*>(result->contents()));
  }
};

// The level a sampler reads follows its mip filter and clamps as Metal defines
// them: without mipmapping only level 0, whatever the clamps say.
TEST_F(MetalSampling, SamplersReadTheLevelTheirMipFilterAndClampsChoose) {
  auto lib = library(kSampleShaders);
  ASSERT_TRUE(lib);
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("sampleAtLod"), nullptr);
  ASSERT_TRUE(pipeline);
  auto mipmapped = levelTexture(*device, 3), single = levelTexture(*device, 1);
  ASSERT_TRUE(mipmapped && single);
  struct Case {
    const char* name;
    MTLSamplerMipFilter mipFilter;
    float lodMinClamp, lodMaxClamp;
    bool normalizedCoordinates;
    bool mipmappedTexture;
    float lod;
    int level;
  } cases[] = {
      {"not mipmapped, asked for level 2", MTLSamplerMipFilterNotMipmapped, 0, 1000, true, true, 2, 0},
      {"not mipmapped, minimum clamp 1", MTLSamplerMipFilterNotMipmapped, 1, 1000, true, true, 2, 0},
      {"not mipmapped, minimum clamp 1, one level", MTLSamplerMipFilterNotMipmapped, 1, 1000, true, false, 0, 0},
      {"not mipmapped, maximum clamp 0", MTLSamplerMipFilterNotMipmapped, 0, 0, true, true, 2, 0},
      {"nearest, maximum clamp 0.25", MTLSamplerMipFilterNearest, 0, 0.25f, true, true, 2, 0},
      {"nearest, minimum clamp 1", MTLSamplerMipFilterNearest, 1, 1000, true, true, 0, 1},
      {"linear, maximum clamp 1", MTLSamplerMipFilterLinear, 0, 1, true, true, 2, 1},
      {"pixel coordinates", MTLSamplerMipFilterNotMipmapped, 0, 1000, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLSamplerDescriptor sd;
    sd.mipFilter = c.mipFilter;
    sd.lodMinClamp = c.lodMinClamp;
    sd.lodMaxClamp = c.lodMaxClamp;
    sd.normalizedCoordinates = c.normalizedCoordinates;
    auto sampler = device->newSamplerStateWithDescriptor(sd);
    ASSERT_TRUE(sampler);
    const float at = c.normalizedCoordinates ? 0.5f : 4.5f;
    EXPECT_EQ(sample(pipeline, c.mipmappedTexture ? mipmapped : single, sampler, at, at, c.lod), kLevelColours[c.level]);
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

// A read outside the texture returns what the address mode of the axis it left
// by says: zero for clamp-to-zero on any axis, whatever border colour is set.
TEST_F(MetalSampling, ReadsOutsideATextureFollowTheAddressModeOfTheirAxis) {
  auto lib = library(kSampleShaders);
  ASSERT_TRUE(lib);
  auto pipeline = device->newComputePipelineStateWithFunction(lib->newFunctionWithName("sampleAtLod"), nullptr);
  ASSERT_TRUE(pipeline);
  auto red = levelTexture(*device, 1);
  ASSERT_TRUE(red);
  struct Case {
    const char* name;
    MTLSamplerAddressMode s, t;
    float x, y;
    uint32_t read;
  } cases[] = {
      {"past the right edge, clamped to its edge", MTLSamplerAddressModeClampToEdge, MTLSamplerAddressModeClampToZero, 1.5f, 0.5f, kLevelColours[0]},
      {"past the right edge, clamped to the border", MTLSamplerAddressModeClampToBorderColor, MTLSamplerAddressModeClampToEdge, 1.5f, 0.5f, rgba(255, 255, 255, 255)},
      {"past the right edge, clamped to zero", MTLSamplerAddressModeClampToZero, MTLSamplerAddressModeClampToEdge, 1.5f, 0.5f, 0},
      {"past the bottom edge, clamped to zero", MTLSamplerAddressModeClampToEdge, MTLSamplerAddressModeClampToZero, 0.5f, 1.5f, 0},
      {"past the bottom edge, clamped to zero beside a border", MTLSamplerAddressModeClampToBorderColor, MTLSamplerAddressModeClampToZero, 0.5f, 1.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTLSamplerDescriptor sd;
    sd.sAddressMode = c.s;
    sd.tAddressMode = c.t;
    sd.borderColor = MTLSamplerBorderColorOpaqueWhite;
    auto sampler = device->newSamplerStateWithDescriptor(sd);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sample(pipeline, red, sampler, c.x, c.y, 0), c.read);
  }
}

// Pixel coordinates take one filter, no mipmap blending, no wrapping across an
// edge, no anisotropy and no comparison: a sampler of pixel coordinates asking
// for any of them is refused, and none reaches the device.
TEST_F(MetalSampling, PixelCoordinateSamplersAskingWhatPixelCoordinatesCannotDoAreRefused) {
  struct Case {
    const char* name;
    void (*change)(MTLSamplerDescriptor&);
  } cases[] = {
      {"a linear minification filter beside a nearest one", [](MTLSamplerDescriptor& d) { d.minFilter = MTLSamplerMinMagFilterLinear; }},
      {"linear mipmap blending", [](MTLSamplerDescriptor& d) { d.mipFilter = MTLSamplerMipFilterLinear; }},
      {"repeat along s", [](MTLSamplerDescriptor& d) { d.sAddressMode = MTLSamplerAddressModeRepeat; }},
      {"mirrored repeat along t", [](MTLSamplerDescriptor& d) { d.tAddressMode = MTLSamplerAddressModeMirrorRepeat; }},
      {"mirrored clamp along s", [](MTLSamplerDescriptor& d) { d.sAddressMode = MTLSamplerAddressModeMirrorClampToEdge; }},
      {"anisotropy", [](MTLSamplerDescriptor& d) { d.maxAnisotropy = 4; }},
      {"a comparison", [](MTLSamplerDescriptor& d) { d.compareFunction = MTLCompareFunctionLess; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLSamplerDescriptor sd;
    sd.normalizedCoordinates = false;
    c.change(sd);
    EXPECT_FALSE(device->newSamplerStateWithDescriptor(sd));
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
  MTLSamplerDescriptor linear;
  linear.normalizedCoordinates = false;
  linear.minFilter = linear.magFilter = MTLSamplerMinMagFilterLinear;
  linear.sAddressMode = MTLSamplerAddressModeClampToZero;
  linear.tAddressMode = MTLSamplerAddressModeClampToBorderColor;
  EXPECT_TRUE(device->newSamplerStateWithDescriptor(linear)) << "one filter and clamped axes are what pixel coordinates take";
}

// The level clamps bound the level read from below and above: clamps that
// cross, or are not numbers, bound nothing, and a mipmapped sampler of them is
// refused before it reaches the device.
TEST_F(MetalSampling, MipmappedSamplersWhoseLevelClampsCrossAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    MTLSamplerMipFilter mipFilter;
    float lodMinClamp, lodMaxClamp;
  } cases[] = {
      {"crossed, nearest levels", MTLSamplerMipFilterNearest, 2, 1},
      {"crossed, blended levels", MTLSamplerMipFilterLinear, 0.5f, 0.25f},
      {"lowest clamp not a number", MTLSamplerMipFilterNearest, nan, 4},
      {"highest clamp not a number", MTLSamplerMipFilterLinear, 0, nan},
      {"neither clamp a number", MTLSamplerMipFilterLinear, nan, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t errorsBefore = validationErrors(*device);
    MTLSamplerDescriptor sd;
    sd.mipFilter = c.mipFilter;
    sd.lodMinClamp = c.lodMinClamp;
    sd.lodMaxClamp = c.lodMaxClamp;
    EXPECT_FALSE(device->newSamplerStateWithDescriptor(sd));
    EXPECT_EQ(validationErrors(*device), errorsBefore);
  }
}

}  // namespace
