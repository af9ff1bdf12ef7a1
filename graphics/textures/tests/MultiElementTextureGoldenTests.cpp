// Arrays, volumes, cubemaps and cube arrays uploaded to the Metal device: a shader
// sampling one slice, depth or face sees that element's texels, right side up, and
// none of the others', against golden images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/tests/TextureGoldenScene.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
constexpr uint32_t kGreen = rgba(0, 200, 0, 255), kRed = rgba(220, 20, 20, 255), kBlue = rgba(30, 60, 230, 255),
                   kWhite = rgba(250, 250, 250, 255);
constexpr GraphicsFormat kRGBA8 = 8;

// Each fragment stage samples one element at the quad's uv: element 1 of an array,
// volume or cube array, face 0 of a cubemap.
const char* kElementShaders = R"(
#version 450
#pragma stage(fragment) arraySlice
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform texture2DArray image;
layout(set = 2, binding = 0) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2DArray(image, imageSampler), vec3(vUV, 1.0)); }

#pragma stage(fragment) volumeDepth
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform texture3D image;
layout(set = 2, binding = 0) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler3D(image, imageSampler), vec3(vUV, 0.75)); }

// The +X face, whose s runs along -z and t along -y.
#pragma stage(fragment) cubeFace
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform textureCube image;
layout(set = 2, binding = 0) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(samplerCube(image, imageSampler), vec3(1.0, 1.0 - 2.0 * vUV.y, 1.0 - 2.0 * vUV.x)); }

#pragma stage(fragment) cubeArrayFace
layout(location = 0) in vec2 vUV;
layout(set = 1, binding = 0) uniform textureCubeArray image;
layout(set = 2, binding = 0) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(samplerCubeArray(image, imageSampler), vec4(1.0, 1.0 - 2.0 * vUV.y, 1.0 - 2.0 * vUV.x, 1.0)); }
)";

// 4x4 texels, bottom row first: green at the bottom left of a blue bottom half, white above.
void FillMarked(uint8_t* texels)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint32_t colour = x == 0 && y == 0 ? kGreen : y < 2 ? kBlue : kWhite;
            std::memcpy(texels + (y * 4 + x) * 4, &colour, 4);
        }
}

void FillRed(uint8_t* texels, uint64_t size)
{
    for (uint64_t i = 0; i + 4 <= size; i += 4)
        std::memcpy(texels + i, &kRed, 4);
}

class MultiElementTextureGoldenTest : public TextureGoldenTest
{
protected:
    // Draws the uploaded texture and checks that only the marked element was sampled.
    void ExpectMarkedElement(Texture& texture, const char* fragmentEntry, const char* golden)
    {
        ASSERT_TRUE(texture.IsUploadedToDevice());
        const std::vector<uint32_t> pixels = DrawTextureQuad(texture.GetTextureID(), kElementShaders, fragmentEntry);
        EXPECT_EQ(pixels[15 * 16], kGreen);
        EXPECT_EQ(pixels[15 * 16 + 15], kBlue);
        EXPECT_EQ(pixels[0], kWhite);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kRed), 0) << "texels of another element";
        expectGolden(pixels, goldenBeside(__FILE__, golden));
        Object::DestroyAndUnregister(&texture);
        ProcessDelayedDeletes();
    }
    // Point sampling, then the texture's own upload.
    void ApplyPointSampled(FlatTexture& texture)
    {
        texture.SetFilterMode(0);
        texture.Apply(false);
    }

    template<class T>
    T& NewTexture()
    {
        return *static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    }
};

TEST_F(MultiElementTextureGoldenTest, AShaderSamplesOneSliceOfAnArray)
{
    // Textures take their id from the real device when they are made.
    CurrentGfxDeviceScope current{*device};
    auto& array = NewTexture<Texture2DArray>();
    ASSERT_TRUE(array.InitTexture(4, 4, 3, kRGBA8, 0, 1));
    FillRed(array.GetImageData(), array.GetDataSize());
    FillMarked(array.GetImageData() + array.GetElementSize());
    ApplyPointSampled(array);
    ExpectMarkedElement(array, "arraySlice", "array_slice1_16x16.rgba");
}

TEST_F(MultiElementTextureGoldenTest, AShaderSamplesOneDepthOfAVolume)
{
    CurrentGfxDeviceScope current{*device};
    auto& volume = NewTexture<Texture3D>();
    ASSERT_TRUE(volume.InitTexture(4, 4, 2, kRGBA8, 0, 1, nullptr));
    FillRed(volume.GetImageData(), volume.GetDataSize());
    FillMarked(volume.GetImageData() + 4 * 4 * 4);
    ApplyPointSampled(volume);
    ExpectMarkedElement(volume, "volumeDepth", "volume_depth1_16x16.rgba");
}

TEST_F(MultiElementTextureGoldenTest, AShaderSamplesOneFaceOfOneCubemap)
{
    CurrentGfxDeviceScope current{*device};
    GetGraphicsCaps().hasCubeArrays = true;
    auto& cubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(cubes.InitTexture(4, 4, 2, kRGBA8, 0, 1));
    FillRed(cubes.GetImageData(), cubes.GetDataSize());
    // Face 0 (+X) of cubemap 1.
    FillMarked(cubes.GetImageData() + 6 * cubes.GetElementSize());
    ApplyPointSampled(cubes);
    ExpectMarkedElement(cubes, "cubeArrayFace", "cube_array1_face0_16x16.rgba");
}

TEST_F(MultiElementTextureGoldenTest, AShaderSamplesOneFaceOfACubemap)
{
    CurrentGfxDeviceScope current{*device};
    auto& cubemap = NewTexture<Cubemap>();
    ASSERT_TRUE(cubemap.InitTexture(4, 4, kRGBA8, 0, 1, nullptr));
    SharedTextureData& store = *cubemap.GetSharedTextureData();
    FillRed(store.GetDataMutable(), store.GetDataSize());
    FillMarked(store.GetDataMutable());
    cubemap.SetFilterMode(0);
    cubemap.ApplyImpl(false, false);
    ExpectMarkedElement(cubemap, "cubeFace", "cubemap_face0_16x16.rgba");
}
} // namespace
