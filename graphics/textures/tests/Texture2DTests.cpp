#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"

namespace
{
class Texture2DTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedReal = GetRealGfxDevice();
        m_SavedMain = GetGfxDevice();
        SetRealGfxDevice(&m_Device);
        SetGfxDevice(&m_Device);
        m_SavedNPOT = GetGraphicsCaps().npotSupport;
        GetGraphicsCaps().npotSupport = 2;
    }
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            Object::DestroyAndUnregister(texture);
        SetRealGfxDevice(m_SavedReal);
        SetGfxDevice(m_SavedMain);
        GetGraphicsCaps().npotSupport = m_SavedNPOT;
    }

    Texture2D& NewTexture()
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        m_Textures.push_back(texture);
        return *texture;
    }

    StubGfxDevice m_Device;

private:
    std::vector<Texture2D*> m_Textures;
    GfxDevice* m_SavedReal = nullptr;
    GfxDevice* m_SavedMain = nullptr;
    int32_t m_SavedNPOT = 0;
};

TEST_F(Texture2DTest, CreationRulesAndMessages)
{
    struct Case
    {
        const char* name;
        int32_t width, height;
        TextureFormat format;
        uint32_t flags;
        int32_t mipCount;
        int32_t npotSupport;
        bool created;
        int32_t mips;
        const char* message; // null: nothing logged
    } const cases[] = {
        {"largest side", 16384, 16, 4, 0, 1, 2, true, 1, nullptr},
        {"one past the largest width", 16385, 16, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"one past the largest height", 16, 16385, 4, 0, 1, 2, false, 0, "Texture has out of range width / height"},
        {"format 0", 4, 4, 0, 0, 1, 2, false, 0, "Invalid texture format (0) for Texture2D"},
        {"format 35", 4, 4, 35, 0, 1, 2, false, 0, "Invalid texture format (35) for Texture2D"},
        {"format 40", 4, 4, 40, 0, 1, 2, false, 0, "Invalid texture format (40) for Texture2D"},
        {"format 54", 4, 4, 54, 0, 1, 2, false, 0, "Invalid texture format (54) for Texture2D"},
        {"format 61", 4, 4, 61, 0, 1, 2, false, 0, "Invalid texture format (61) for Texture2D"},
        {"full chain of an NPOT size", 100, 60, 4, kTextureCreateMipChain, -1, 2, true, 7, nullptr},
        {"NPOT without full support", 100, 60, 4, kTextureCreateMipChain, -1, 1, true, 1,
         "NPOT Textures are not supported on the current graphics API. Mipmapping is disabled for 100 by 60 Texture2D."},
        {"no chain asked", 64, 64, 4, 0, 0, 2, true, 1, nullptr},
        {"DXT1 of a size off the blocks", 102, 60, 10, 0, 1, 2, false, 0, "Compressed TextureFormat RGB Compressed DXT1|BC1 requires a texture size that is a multiple of 4"},
        {"crunched DXT1 of a size off the blocks", 102, 60, 10, kTextureCreateCrunched, 1, 2, false, 0,
         "Crunched TextureFormat RGB Crunched DXT1|BC1 requires a texture size that is a multiple of 4"},
        {"too many mips", 1024, 1024, 4, 0, 12, 2, false, 0, "Invalid mip count (12) for 1024 by 1024 Texture2D with a max mip count of 11."},
        {"the most mips", 1024, 1024, 4, 0, 11, 2, true, 11, nullptr},
        {"empty", 0, 0, 4, 0, 1, 2, true, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().npotSupport = c.npotSupport;
        Texture2D& texture = NewTexture();
        LogCapture log;
        EXPECT_EQ(texture.InitTexture(c.width, c.height, c.format, c.flags, 1, c.mipCount, nullptr, 2), c.created) << c.name;
        if (c.message == nullptr)
            EXPECT_TRUE(log.entries().empty()) << c.name << ": " << (log.entries().empty() ? "" : log.entries()[0].message);
        else
        {
            ASSERT_EQ(log.entries().size(), 1u) << c.name;
            EXPECT_EQ(log.entries()[0].message, c.message) << c.name;
            EXPECT_EQ(log.entries()[0].instanceID, texture.GetInstanceID()) << c.name;
        }
        if (c.created)
        {
            EXPECT_EQ(texture.GetMipmapCount(), c.mips) << c.name;
        }
    }
}

TEST_F(Texture2DTest, StoreFollowsTheDescription)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(8, 4, 4, kTextureCreateMipChain, 1, -1, nullptr, 2));
    ASSERT_NE(texture.GetSharedTextureData(), nullptr);
    const SharedTextureData& store = *texture.GetSharedTextureData();
    EXPECT_EQ(store.GetDataSize(), (8u * 4 + 4 * 2 + 2 + 1) * 4);
    EXPECT_EQ(store.GetData()[0], 0xCD);
    EXPECT_EQ(texture.GetTexelSizeX(), 1.0f / 8);
    EXPECT_EQ(texture.GetTexelSizeY(), 1.0f / 4);

    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoFill, 1, 1, nullptr, 2));
    ASSERT_TRUE(texture.InitTexture(0, 0, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetSharedTextureData()->GetDataSize(), 0u);
    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoStore, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetSharedTextureData(), nullptr);
    EXPECT_EQ(texture.GetImageDataPointer(), nullptr);

    // A Crunch format stores the container, so its image size is not known yet.
    ASSERT_TRUE(texture.InitTexture(8, 8, 28, 0, 1, 1, nullptr, 2));
    EXPECT_NE(texture.GetCreationFlags() & kTextureCreateCrunched, 0u);
    EXPECT_EQ(texture.GetSharedTextureData()->GetImageSize(), 0u);
}

TEST_F(Texture2DTest, ReinitializeAndScriptSizes)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(16, 16, 4, 0, 1, 1, nullptr, 2));
    texture.SetIsReadable(false);
    LogCapture log;
    EXPECT_FALSE(texture.Reinitialize(32, 32, 8, 0));
    EXPECT_TRUE(log.Contains("Texture is not readable."));
    EXPECT_EQ(texture.GetImageWidth(), 16);
    texture.SetIsReadable(true);
    EXPECT_FALSE(texture.Reinitialize(32, 32, 8, kTextureCreateCrunched));
    EXPECT_TRUE(log.Contains("Can't reinitialize to a crunched texture format"));

    // An sRGB format sets the colour space.
    ASSERT_TRUE(texture.Reinitialize(32, 32, 8, 0));
    EXPECT_EQ(texture.GetStoredColorSpace(), 0);
    ASSERT_TRUE(texture.Reinitialize(32, 32, 4, kTextureCreateMipChain));
    EXPECT_EQ(texture.GetStoredColorSpace(), 1);
    EXPECT_EQ(texture.GetMipmapCount(), 6);

    texture.SetOriginalSize(2048, 0);
    EXPECT_EQ(texture.GetScriptWidth(), 2048);
    EXPECT_EQ(texture.GetScriptHeight(), 32);
}

// An upload still holds the store: writing through the texture makes a private copy.
TEST_F(Texture2DTest, WritesCopyAStoreThatAnUploadHolds)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(4, 4, 4, kTextureCreateNoFill, 1, 1, nullptr, 2));
    SharedTextureData* pending = texture.GetSharedTextureData();
    std::fill(pending->GetDataMutable(), pending->GetDataMutable() + 64, 1);
    pending->Retain();
    std::vector<uint8_t> seen;
    std::thread upload([pending, &seen] {
        seen.assign(pending->GetData(), pending->GetData() + 64);
        pending->Release();
    });
    ImageReference pixels;
    ASSERT_TRUE(texture.GetWritableImageReference(0, 0, pixels));
    std::fill_n(static_cast<uint8_t*>(pixels.data), 64, 2);
    upload.join();
    EXPECT_EQ(seen, std::vector<uint8_t>(64, 1));
    EXPECT_NE(texture.GetSharedTextureData(), pending);
    EXPECT_EQ(texture.GetSharedTextureData()->GetReferenceCount(), 1);
    EXPECT_EQ(texture.GetUpdateCount(), 1u);
    // Unshared stores are written in place.
    const SharedTextureData* own = texture.GetSharedTextureData();
    EXPECT_NE(texture.GetImageDataPointer(), nullptr);
    EXPECT_EQ(texture.GetSharedTextureData(), own);
}

TEST_F(Texture2DTest, MasterTextureLimitAppliesToMipmapped2DTextures)
{
    Texture2D& texture = NewTexture();
    ASSERT_TRUE(texture.InitTexture(64, 64, 4, 0, 1, 4, nullptr, 2));
    Texture::SetMasterTextureLimit(2, false);
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 2);
    texture.SetIgnoreMasterTextureLimit(true);
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 0);
    texture.SetIgnoreMasterTextureLimit(false);
    ASSERT_TRUE(texture.InitTexture(64, 64, 4, 0, 1, 1, nullptr, 2));
    EXPECT_EQ(texture.GetMipSkipForTextureLimit(), 0);
    Texture::SetMasterTextureLimit(0, false);
    EXPECT_TRUE(texture.HasReloadableData());
}
} // namespace
