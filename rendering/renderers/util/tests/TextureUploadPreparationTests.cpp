#include <gtest/gtest.h>

#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "rendering/renderers/util/TextureUploadLayout.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
class TextureUploadPreparationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = GetTextureUploadLayoutHooks();
        m_SavedMaximum = GetGraphicsCaps().maxTextureSize;
        GetGraphicsCaps().maxTextureSize = 16384;
        InstallTextureUploadLayoutHooks();
    }
    void TearDown() override
    {
        GetTextureUploadLayoutHooks() = m_SavedHooks;
        GetGraphicsCaps().maxTextureSize = m_SavedMaximum;
    }

    static TextureDataUploadDesc Square(uint32_t side, uint32_t mips, const std::vector<uint8_t>& data)
    {
        TextureDataUploadDesc desc;
        desc.imageData = data.data();
        desc.dataSize = data.size();
        desc.width = desc.height = side;
        desc.mipCount = mips;
        desc.format = 4; // RGBA32
        return desc;
    }

private:
    TextureUploadLayoutHooks m_SavedHooks;
    int32_t m_SavedMaximum = 0;
};

TEST_F(TextureUploadPreparationTest, DropsTopLevelsUnderTheMasterTextureLimit)
{
    const std::vector<uint8_t> data(1024 * 1024 * 4 * 4 / 3 + 4);
    struct Case
    {
        uint32_t mipSkip, stripped, extra, expectedSkipped;
    } const cases[] = {{2, 1, 0, 1}, {0, 0, 0, 0}, {3, 1, 1, 1}, {1, 2, 0, 0}};
    for (const Case& c : cases)
    {
        TextureDataUploadDesc desc = Square(1024, 11, data);
        desc.mipSkip = c.mipSkip, desc.strippedMips = c.stripped, desc.extraSkippedMips = c.extra;
        TextureUploadData result;
        ASSERT_TRUE(PrepareTextureUpload(desc, result));
        EXPECT_EQ(result.skippedMips, c.expectedSkipped) << c.mipSkip;
        EXPECT_EQ(result.width, 1024u >> c.expectedSkipped);
        EXPECT_EQ(result.data - data.data(), c.expectedSkipped == 1 ? 1024 * 1024 * 4 : 0);
    }
}

TEST_F(TextureUploadPreparationTest, SmallTexturesAndCubes)
{
    const std::vector<uint8_t> small(4 * 4 * 4 + 2 * 2 * 4 + 4);
    TextureDataUploadDesc desc = Square(4, 3, small);
    desc.mipSkip = 3;
    TextureUploadData result;
    ASSERT_TRUE(PrepareTextureUpload(desc, result));
    EXPECT_EQ(result.skippedMips, 0u) << "no level that leaves a side below 8 texels";
    EXPECT_EQ(result.width, 4u);

    const std::vector<uint8_t> cube(6 * 16 * 16 * 4);
    TextureDataUploadDesc faces = Square(16, 1, cube);
    faces.dimension = 4;
    ASSERT_TRUE(PrepareTextureUpload(faces, result));
    EXPECT_EQ(result.dataSize, cube.size() / 6);
}

TEST_F(TextureUploadPreparationTest, OnePixelWhenNothingFits)
{
    GetGraphicsCaps().maxTextureSize = 256;
    const std::vector<uint8_t> data(1024 * 1024 * 4);
    TextureUploadData result;
    ASSERT_TRUE(PrepareTextureUpload(Square(1024, 1, data), result));
    EXPECT_EQ(result.format, 5);
    EXPECT_EQ(result.width, 1u);
    EXPECT_EQ(result.height, 1u);
    EXPECT_EQ(result.mipCount, 1u);
    ASSERT_EQ(result.dataSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + 4), (std::vector<uint8_t> {0xFF, 0x80, 0x80, 0xFF}));
}

TEST_F(TextureUploadPreparationTest, CrunchDataIsUnpackedFirst)
{
    std::vector<uint8_t> blocks(8 * 2 * 2 + 8, 0x42); // 8x8 ETC1, 2 levels
    const std::vector<uint8_t> container = WriteCrunchContainer(10, 8, 8, 2, 1, blocks);
    TextureDataUploadDesc desc = Square(8, 2, container);
    desc.format = 64;
    desc.uploadFlags = kUploadFromTexture2D | kUploadReadable;
    TextureUploadData result;
    ASSERT_TRUE(PrepareTextureUpload(desc, result));
    EXPECT_EQ(result.format, 34);
    EXPECT_EQ(result.uploadFlags, uint32_t(kUploadReadable));
    EXPECT_EQ(std::vector<uint8_t>(result.data, result.data + 40), blocks);

    // A block format is unpacked only when flagged as Crunch data.
    TextureDataUploadDesc flagged = desc;
    flagged.format = 34;
    flagged.uploadFlags = kUploadCrunched;
    ASSERT_TRUE(PrepareTextureUpload(flagged, result));
    EXPECT_EQ(result.dataSize, 40u);

    TextureDataUploadDesc missing = desc;
    missing.imageData = nullptr;
    LogCapture log;
    EXPECT_FALSE(PrepareTextureUpload(missing, result));
    EXPECT_TRUE(log.entries().empty());

    const std::vector<uint8_t> garbage(64, 7);
    TextureDataUploadDesc bad = Square(8, 2, garbage);
    bad.format = 28;
    EXPECT_FALSE(PrepareTextureUpload(bad, result));
    EXPECT_TRUE(log.Contains("Failed to decompress Crunch texture data (size 8x8 format 28 mips 2)"));
    ReleaseTextureUploadData(result);
}

TEST(TextureUploadFormat, SRGBOnlyWhereTheFormatHasATwin)
{
    EXPECT_EQ(GetTextureUploadGraphicsFormat(1, 1), GetTextureUploadGraphicsFormat(1, 0)) << "Alpha8";
    EXPECT_NE(GetTextureUploadGraphicsFormat(4, 1), GetTextureUploadGraphicsFormat(4, 0)) << "RGBA32";
}
} // namespace
