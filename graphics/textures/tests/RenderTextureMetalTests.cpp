#include <gtest/gtest.h>

#include "core/math/ColorRGBA.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/RenderTexture.h"

// Render textures on the Metal device over the stand-in: what the binding code
// asks of the device really lands in the textures shaders sample.
namespace
{
class RenderTextureMetalTest : public MetalDeviceTest
{
protected:
    RenderTexture& NewTexture(int32_t size)
    {
        auto* texture = static_cast<RenderTexture*>(Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0,
                                                                         MemLabelId::Texture, kCreateObjectDefault));
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDepthStencilFormat(0);
        m_Textures.push_back(texture);
        return *texture;
    }
    void TearDown() override
    {
        for (RenderTexture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        MetalDeviceTest::TearDown();
    }

    std::vector<RenderTexture*> m_Textures;
};

TEST_F(RenderTextureMetalTest, FourSampleTextureIsResolvedWhenAnotherTargetIsBound)
{
    CurrentGfxDeviceScope current(*device);
    RenderTexture& msaa = NewTexture(8);
    msaa.SetAntiAliasing(4);
    RenderTexture& next = NewTexture(8);
    RenderTexture::SetActive(&msaa, 0, -1, 0, 0);
    ASSERT_EQ(msaa.GetColorSurface()->samples, 4);
    ASSERT_NE(msaa.GetResolvedColorSurface(), nullptr);
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    RenderTexture::SetActive(&next, 0, -1, 0, 0);
    EXPECT_EQ(Read(TextureOf(msaa.GetResolvedColorSurface())), std::vector<uint32_t>(64, rgba(0, 255, 0, 255)));
}

TEST_F(RenderTextureMetalTest, GeneratedMipsCarryTheRenderedColourDown)
{
    CurrentGfxDeviceScope current(*device);
    RenderTexture& texture = NewTexture(8);
    texture.SetUseMipMap(true);
    texture.SetAutoGenerateMips(false);
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    RenderTexture& next = NewTexture(8);
    RenderTexture::SetActive(&next, 0, -1, 0, 0);
    RenderTexture::GenerateMips(texture);
    for (uint32_t level = 1; level < 4; ++level)
    {
        const size_t pixels = size_t(8 >> level) * (8 >> level);
        EXPECT_EQ(Read(TextureOf(texture.GetColorSurface()), level), std::vector<uint32_t>(pixels, rgba(255, 0, 0, 255))) << "level " << level;
    }
}
} // namespace
