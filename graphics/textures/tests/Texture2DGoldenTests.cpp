// A PNG decoded into a texture and drawn through the Metal device on a full-screen
// quad comes out right side up, against a golden image.

#include <filesystem>
#include <gtest/gtest.h>

#include "core/math/ColorRGBA.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GfxSamplerParams.h"
#include "graphics/device/GfxTextureBinding.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/VertexDeclaration.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/device/tests/ImmutableTestBuffer.h"
#include "graphics/metal/tests/TexturedMeshPrograms.h"
#include "graphics/textures/ImageLoading.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/tests/ImageFileWriters.h"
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

using Texture2DGoldenTest = MetalDeviceTest;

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

    const MetalProgramDeviceInfo info{metal.get()};
    GfxProgramStages stages = CreateTexturedMeshPrograms(info);
    ASSERT_TRUE(stages.programs[1]->IsSupported());
    ASSERT_TRUE(stages.programs[2]->IsSupported());
    device->SetShadersThreadable(stages);

    // Full screen, v = 0 at the bottom.
    const float vertices[] = {-1, -1, 0.5f, 0, 0, 1, -1, 0.5f, 1, 0, 1, 1, 0.5f, 1, 1, -1, 1, 0.5f, 0, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    GfxBuffer* vertexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetVertex, 20, vertices, sizeof(vertices));
    GfxBuffer* indexBuffer = CreateImmutableBuffer(*device, kGfxBufferTargetIndex, 2, indices, sizeof(indices));

    RenderSurfaceBase* color = Color(16, 16);
    SetRenderTargetsSimple(*device, 1, &color, Depth(16, 16), 0, -1, 0, 0);
    device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    device->SetRasterState(device->CreateRasterState(noCulling));
    VertexChannelsInfo layout{};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[3] = {0, 12, 0, 2};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    const VertexStreamSource streams[1] = {{vertexBuffer}};
    const DrawBuffersRange quad{kPrimitiveTriangles, 0, 6, 0, 0, 4, 1, 0};
    const GfxTextureBinding binding{imageId, 0, 0, 0};
    device->SetTextures(2, 1, &binding);
    device->DrawBuffers(indexBuffer, kPrimitiveTriangles, streams, nullptr, 1, &quad, 1, declaration);
    device->EndCurrentRenderPass(kMetalCommitNoWait);

    // Read back top row first: the file's top left is the image's top left.
    const std::vector<uint32_t> pixels = Read(TextureOf(color));
    EXPECT_EQ(pixels[0], kGreen);
    EXPECT_EQ(pixels[15], kRed);
    EXPECT_EQ(pixels[15 * 16], kBlue);
    expectGolden(pixels, std::filesystem::path(__FILE__).parent_path() / "golden" / "png_texture_16x16.rgba");

    device->ReleaseBuffer(vertexBuffer);
    device->ReleaseBuffer(indexBuffer);
    device->DestroyGpuProgram(stages.programs[1]);
    device->DestroyGpuProgram(stages.programs[2]);
    Object::DestroyAndUnregister(texture);
    ProcessDelayedDeletes();
}
} // namespace
