// Upload preparation against the bytes it is handed: whatever the level layout
// names must lie inside them before the device is asked to read.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/TextureUploadPreparation.h"

namespace
{
constexpr TextureFormat kRGBA32 = 4;
constexpr uint32_t kCube = 4;

// Levels back to back, level 0 first, nothing dropped: the device layout in its simplest form.
bool BackToBackLevels(int32_t, int32_t, TextureFormat format, int32_t mipCount, int32_t& width, int32_t& height, int32_t& mipsSkipped,
                      uint64_t& firstLevelOffset, uint64_t& dataSize, bool, const void*)
{
    mipsSkipped = 0;
    firstLevelOffset = 0;
    dataSize = GetTextureFormatMipChainSize(width, height, format, mipCount);
    return true;
}

// Reads every byte it is handed, as the device's copy into the texture does.
class CopyingDevice : public StubGfxDevice
{
public:
    void UploadTexture2D(TextureID, int32_t, const void* data, size_t size, int32_t, int32_t, GraphicsFormat, int32_t, uint32_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        copied.assign(bytes, bytes + size);
        ++uploads;
    }
    std::vector<uint8_t> copied;
    int32_t uploads = 0;
};

class UploadPreparationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = GetTextureUploadLayoutHooks();
        GetTextureUploadLayoutHooks().computeTextureLevelLayout = &BackToBackLevels;
    }
    void TearDown() override { GetTextureUploadLayoutHooks() = m_Saved; }

private:
    TextureUploadLayoutHooks m_Saved;
};

TEST_F(UploadPreparationTest, CubeDataMustHoldSixFaceChains)
{
    const uint64_t faceChain = GetTextureFormatMipChainSize(16, 16, kRGBA32, 3);
    struct Case
    {
        const char* name;
        uint64_t bytes;
        bool accepted;
    } const cases[] = {
        {"half of one face", faceChain / 2, false},
        {"one face", faceChain, false},
        {"five faces", faceChain * 5, false},
        {"six faces", faceChain * 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 0x5A);
        TextureDataUploadDesc desc;
        desc.dimension = kCube;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = desc.height = 16;
        desc.mipCount = 3;
        desc.format = kRGBA32;
        CopyingDevice device;
        EXPECT_EQ(UploadTextureFromUploadDesc(device, desc), c.accepted);
        EXPECT_EQ(device.uploads, c.accepted ? 1 : 0);
        if (c.accepted)
        {
            EXPECT_EQ(device.copied.size(), faceChain);
        }
    }
}
} // namespace
