/*
 * Drives render textures, texture copies, ReadPixels and async readbacks through the Metal device
 * and compares the resulting texels with values worked out beforehand. Each test first makes the
 * fixture's device current, then creates its textures through the fixture helpers, which remember
 * the pointers for TearDown. Rendered results are looked at only after a second texture has been
 * bound, because that bind ends rendering to the first. ReadPixels and readback results are
 * checked against a pattern in which a texel's colour names its own position.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/math/ColorRGBA.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/AsyncReadback.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/TextureCopy.h"
#include "objects/managers/DelayedDelete.h"

// Render textures on the Metal device over the stand-in: what the binding code
// asks of the device really lands in the textures shaders sample.
namespace
{
constexpr TextureFormat kRGBA32 = 4;

class RenderTextureMetalTest : public MetalDeviceTest
{
protected:
    // Makes a square texture. A test that needs other settings, such as height, samples or mips,
    // changes them before the first bind or copy that uses the texture.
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
    // A readable RGBA32 texture whose texel (x, y) is bytes x, y, 7, 255, uploaded.
    Texture2D& NewMarkedTexture(int32_t width, int32_t height)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        texture->InitTexture(width, height, kRGBA32, 0, 1, 1, nullptr, 2);
        uint8_t* texels = texture->GetImageDataPointer(0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const uint32_t colour = rgba(uint8_t(x), uint8_t(y), 7, 255);
                // Rows are tightly packed at four bytes a texel: in an 8 wide texture, texel (3,
                // 2) starts at byte (2 * 8 + 3) * 4 = 76.
                std::memcpy(texels + (y * width + x) * 4, &colour, 4);
            }
        // The loop above wrote only the CPU copy, so this upload must follow it. Texels() still
        // reads the CPU copy afterwards.
        texture->Apply(false, false);
        m_Textures2D.push_back(texture);
        return *texture;
    }
    // Copies the CPU side of the texture, not what the device holds, so it sees what ReadPixels
    // wrote without another Apply. It assumes four bytes a texel.
    static std::vector<uint32_t> Texels(Texture2D& texture)
    {
        std::vector<uint32_t> texels(size_t(texture.GetImageWidth()) * texture.GetImageHeight());
        std::memcpy(texels.data(), texture.GetImageDataPointer(0), texels.size() * 4);
        return texels;
    }
    void TearDown() override
    {
        for (RenderTexture* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        for (Texture2D* texture : m_Textures2D)
            Object::DestroyAndUnregister(texture);
        // Flushes the queued deletions before the base class takes its own state down.
        ProcessDelayedDeletes();
        MetalDeviceTest::TearDown();
    }

    std::vector<RenderTexture*> m_Textures;
    std::vector<Texture2D*> m_Textures2D;
};

TEST_F(RenderTextureMetalTest, FourSampleTextureIsResolvedWhenAnotherTargetIsBound)
{
    CurrentGfxDeviceScope current(*device);
    RenderTexture& msaa = NewTexture(8);
    // The sample count is set before the first bind, and the asserts below check that the bound
    // surface really has four samples and a separate resolve target.
    msaa.SetAntiAliasing(4);
    RenderTexture& next = NewTexture(8);
    RenderTexture::SetActive(&msaa, 0, -1, 0, 0);
    ASSERT_EQ(msaa.GetColorSurface()->samples, 4);
    ASSERT_NE(msaa.GetResolvedColorSurface(), nullptr);
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    // Nothing here asks for a resolve: this bind alone has to trigger it.
    RenderTexture::SetActive(&next, 0, -1, 0, 0);
    EXPECT_EQ(Read(TextureOf(msaa.GetResolvedColorSurface())), std::vector<uint32_t>(64, rgba(0, 255, 0, 255)));
}

TEST_F(RenderTextureMetalTest, GeneratedMipsCarryTheRenderedColourDown)
{
    CurrentGfxDeviceScope current(*device);
    RenderTexture& texture = NewTexture(8);
    texture.SetUseMipMap(true);
    // With automatic generation off, levels 1 to 3 are left to the explicit GenerateMips call
    // below.
    texture.SetAutoGenerateMips(false);
    RenderTexture::SetActive(&texture, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    RenderTexture& next = NewTexture(8);
    RenderTexture::SetActive(&next, 0, -1, 0, 0);
    RenderTexture::GenerateMips(texture);
    // An 8 texel wide texture has levels of 8, 4, 2 and 1. Level 0 was cleared directly, so the
    // loop checks the 16, 4 and 1 pixels of the generated ones.
    for (uint32_t level = 1; level < 4; ++level)
    {
        const size_t pixels = size_t(8 >> level) * (8 >> level);
        EXPECT_EQ(Read(TextureOf(texture.GetColorSurface()), level), std::vector<uint32_t>(pixels, rgba(255, 0, 0, 255))) << "level " << level;
    }
}
// ReadPixels from a render texture holding a copied texture. The device reads the
// target bottom row first while copied texels keep the texture's row order, so the
// rows come back mirrored; with flip, the rectangle written is mirrored again.
TEST_F(RenderTextureMetalTest, ReadPixelsFromARenderTextureMirrorsCopiedRowsAndFlipsOnRequest)
{
    CurrentGfxDeviceScope current(*device);
    // The Metal caps do not grant the read-pixels usage yet.
    GetGraphicsCaps().formatUsage[8] |= kUsageMaskReadPixels;
    Texture2D& source = NewMarkedTexture(8, 4);
    RenderTexture& target = NewTexture(8);
    // Must come before the copy, so that the target has the source's 8 by 4 size.
    target.SetHeight(4);
    ASSERT_TRUE(CopyTexture(&source, &target));
    ASSERT_TRUE(RenderTexture::SetActive(&target, 0, -1, 0, 0));
    // Same pattern as NewMarkedTexture, used to work out the expected texels.
    const auto marked = [](int32_t x, int32_t y) { return rgba(uint8_t(x), uint8_t(y), 7, 255); };

    struct Case
    {
        int32_t sourceX, sourceY, width, height, destinationX, destinationY;
        bool flip;
    };
    // The whole image, then a 4 by 2 part, each with and without flip. The part uses different x
    // and y offsets for source and destination, so mixing them up changes the result.
    const Case cases[] = {
        {0, 0, 8, 4, 0, 0, false},
        {0, 0, 8, 4, 0, 0, true},
        {2, 1, 4, 2, 3, 2, false},
        {2, 1, 4, 2, 3, 2, true},
    };
    for (const Case& c : cases)
    {
        Texture2D& read = NewMarkedTexture(8, 4);
        // A marked texel has alpha 255 and so is never zero. Clearing the CPU copy lets the loop
        // below tell written texels from those ReadPixels must leave alone.
        std::memset(read.GetImageDataPointer(0), 0, 8 * 4 * 4);
        read.ReadPixels(0, c.sourceX, c.sourceY, c.width, c.height, c.destinationX, c.destinationY, c.flip, false);
        const std::vector<uint32_t> texels = Texels(read);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                // Position inside the written rectangle; it is negative or too large for texels
                // outside it.
                const int32_t row = y - c.destinationY, column = x - c.destinationX;
                const bool written = column >= 0 && column < c.width && row >= 0 && row < c.height;
                // Row r of the read rectangle is target row sourceY + r, which holds texture row 3 - (sourceY + r).
                const int32_t rectangleRow = c.flip ? c.height - 1 - row : row;
                // In the third case, texel (3, 2) is column 0, row 0, so it expects source texel
                // (2, 3 - 1) = (2, 2). With flip the rectangle row becomes 1 and it expects (2,
                // 1).
                const uint32_t expected = written ? marked(c.sourceX + column, 3 - (c.sourceY + rectangleRow)) : 0u;
                EXPECT_EQ(texels[y * 8 + x], expected) << "case " << (&c - cases) << " at " << x << "," << y;
            }
    }
}

// Readbacks of a texture region and of a buffer range on the Metal device, compared
// with the bytes the CPU holds.
TEST_F(RenderTextureMetalTest, AsyncReadbacksBringBackWhatTheCPUCopyHolds)
{
    CurrentGfxDeviceScope current(*device);
    Texture2D& texture = NewMarkedTexture(8, 4);
    CreateAsyncReadbackManager();
    AsyncReadbackManager& manager = *GetAsyncReadbackManager();

    // Each origin is followed by its extent: columns 2 to 5 and rows 1 to 2.
    const AsyncGPUReadbackRequest region = manager.RequestTexture(texture, 0, 2, 4, 1, 2, 0, 1, 8, nullptr);
    ASSERT_NE(region.request, nullptr);
    std::vector<uint32_t> bufferBytes(16);
    // Every word differs, so a range read from the wrong offset cannot match.
    for (size_t i = 0; i < bufferBytes.size(); ++i)
        bufferBytes[i] = uint32_t(0x01020304u * (i + 1));
    GfxBufferDesc desc;
    desc.size = bufferBytes.size() * 4;
    desc.bufferID = AllocateGfxBufferID();
    GfxBuffer* buffer = device->CreateBuffer(desc);
    ASSERT_NE(buffer, nullptr);
    device->UpdateBuffer(buffer, bufferBytes.data(), kGfxBufferUpdateImmutable);
    // Of the 64 bytes, asks for 16 starting at byte 8, which are words 2 to 5. The buffer is named
    // by its ID, so the ID is set in the description before the buffer is created.
    const AsyncGPUReadbackRequest range = manager.RequestBuffer(desc.bufferID, 64, 16, 8, nullptr);
    ASSERT_NE(range.request, nullptr);

    // Both requests have to finish before their status and data are read.
    manager.WaitAll();
    ASSERT_EQ(region.request->buffer.GetStatus(), GfxAsyncReadbackData::kDone);
    const auto* regionTexels = static_cast<const uint32_t*>(region.request->buffer.GetData());
    const std::vector<uint32_t> texels = Texels(texture);
    // The region comes back packed at 4 texels a row while the texture has 8, so its first texel
    // matches index 1 * 8 + 2 = 10. Unlike ReadPixels above, the rows are not mirrored.
    for (int32_t row = 0; row < 2; ++row)
        for (int32_t column = 0; column < 4; ++column)
            EXPECT_EQ(regionTexels[row * 4 + column], texels[(1 + row) * 8 + 2 + column]) << column << "," << row;
    ASSERT_EQ(range.request->buffer.GetStatus(), GfxAsyncReadbackData::kDone);
    EXPECT_EQ(0, std::memcmp(range.request->buffer.GetData(), bufferBytes.data() + 2, 16));

    DestroyAsyncReadbackManager();
    device->ReleaseBuffer(buffer);
}
} // namespace
