// A PNG decoded into a texture and drawn through the Metal device on a full-screen
// quad comes out right side up, against a golden image.

#include <filesystem>
#include <gtest/gtest.h>

#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/tests/ImageFileWriters.h"
#include "graphics/textures/tests/TextureGoldenScene.h"
#include "objects/managers/DelayedDelete.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
constexpr uint32_t kGreen = rgba(0, 200, 0, 255), kRed = rgba(220, 20, 20, 255), kBlue = rgba(30, 60, 230, 255);

// 4 x 4, file rows top first: a green texel at the top left on a red top half, blue below.
std::vector<uint8_t> MarkedPng()
{
    PngImage image;
    image.width = image.height = 4;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint32_t colour = x == 0 && y == 0 ? kGreen : y < 2 ? kRed : kBlue;
            image.rows.insert(image.rows.end(), {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)});
        }
    return WritePng(image);
}

using Texture2DGoldenTest = TextureGoldenTest;

TEST_F(Texture2DGoldenTest, PngTextureDrawsRightSideUp)
{
    // Textures take their id from the real device when they are made.
    CurrentGfxDeviceScope current{*device};
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    const std::vector<uint8_t> png = MarkedPng();
    ASSERT_TRUE(LoadImageIntoTexture(*texture, png.data(), png.size(), false, false));
    // ARGB texels go up through the texture's own upload, which the device converts.
    ASSERT_EQ(texture->GetSharedTextureData()->GetTextureFormat(), 5);
    texture->UploadToDevice();
    const TextureID imageId = texture->GetTextureID();
    ASSERT_TRUE(texture->IsUploadedToDevice());
    GfxSamplerParams point;
    point.filter = 0;
    device->SetTextureParams(imageId, point);

    const std::vector<uint32_t> pixels = DrawTextureQuad(imageId);

    // Read back top row first: the file's top left is the image's top left.
    EXPECT_EQ(pixels[0], kGreen);
    EXPECT_EQ(pixels[15], kRed);
    EXPECT_EQ(pixels[15 * 16], kBlue);
    expectGolden(pixels, goldenBeside(__FILE__, "png_texture_16x16.rgba"));

    Object::DestroyAndUnregister(texture);
    ProcessDelayedDeletes();
}
} // namespace
