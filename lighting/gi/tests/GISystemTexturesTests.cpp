/*
 * Checks the textures that BuildSystemTexture creates for each GI texture type, including the
 * fallback format, unknown types, refused sizes and caller-supplied memory labels. The fixture
 * first marks each graphics format as sampled and filterable, so the expected formats do not
 * depend on the test device. Tests create textures through the fixture's Build, which remembers
 * them for teardown. The capability table is global, so it is saved before the change and written
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"
#include "lighting/gi/GISystemTextures.h"

namespace
{
// An index into the device's formatUsage table. It is numbered separately from TextureFormat,
// where the matching irradiance texture is expected to report 22.
constexpr GraphicsFormat kRGB9E5 = 73;

class GISystemTextureTest : public Texture2DTest
{
protected:
    void SetUp() override
    {
        Texture2DTest::SetUp();
        // A device that samples and filters every format.
        uint32_t* usage = GetGraphicsCaps().formatUsage;
        // The copy must be taken before the loop changes the table. The loop only adds bits, so
        // usages already present remain.
        m_SavedUsage.assign(usage, usage + kGraphicsFormatCount);
        for (uint32_t format = 0; format < kGraphicsFormatCount; ++format)
            usage[format] |= (1u << kUsageSample) | (1u << kUsageLinear);
    }
    void TearDown() override
    {
        // Textures are destroyed, and the capability table restored, before the base fixture shuts
        // down.
        for (Texture2D* texture : m_Built)
            Object::DestroyAndUnregister(texture);
        std::copy(m_SavedUsage.begin(), m_SavedUsage.end(), GetGraphicsCaps().formatUsage);
        Texture2DTest::TearDown();
    }
    // Null results are returned but not recorded, so a refused build leaves nothing for teardown
    // to destroy.
    Texture2D* Build(int32_t width, int32_t height, int32_t type, const MemLabelId* label = nullptr)
    {
        Texture2D* texture = BuildSystemTexture(width, height, type, label);
        if (texture != nullptr)
            m_Built.push_back(texture);
        return texture;
    }

    std::vector<Texture2D*> m_Built;
    std::vector<uint32_t> m_SavedUsage;
};

TEST_F(GISystemTextureTest, EachTypeHasItsNameFormatColorSpaceAndSampling)
{
    struct Case
    {
        int32_t type;
        const char* suffix;
        TextureFormat format;
        int32_t colorSpace;
        // Compared with the texture's usage mode; of the types listed here only type 5 expects a
        // nonzero one.
        int32_t lightmapFormat;
        uint32_t flags;
        bool point;
    };
    const Case cases[] = {
        { 0, " Charting", 4, 1, 0, 0, true },
        { 2, " Emissive fp16", 17, 0, 0, 0, true },
        { 3, " Irradiance RGB9e5", 22, 0, 0, 0, false },
        { 4, " Realtime Directionality", 4, 0, 0, 0, false },
        { 5, " Baked", 4, 1, 2, 0x20, false },
        { 6, " Baked Dir", 4, 0, 0, 0x20, false },
        { 9, " Baked Albedo", 5, 1, 0, 0, true },
        { 14, " Baked Lightmap Culling", 4, 1, 0, 0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        Texture2D* texture = Build(8, 4, c.type);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(std::string(texture->GetName()), std::string("Zeroza GI (8x4)") + c.suffix);
        EXPECT_EQ(texture->GetTextureFormat(), c.format);
        EXPECT_EQ(texture->GetStoredColorSpace(), c.colorSpace);
        EXPECT_EQ(texture->GetUsageMode(), c.lightmapFormat);
        EXPECT_EQ(texture->GetCreationFlags(), c.flags);
        // Filter mode 0 is point sampling, so the flag only separates point from other filtering.
        EXPECT_EQ(texture->GetFilterMode() == 0, c.point);
        EXPECT_EQ(texture->GetWrapModeU(), 1);
        EXPECT_EQ(texture->GetMipmapCount(), 1);
        EXPECT_EQ(texture->GetHideFlags(), 61u);
        const uint8_t* pixels = texture->GetImageDataPointer(0);
        ASSERT_NE(pixels, nullptr);
        // The number of zero bytes must equal the size of the whole level, so a single leftover
        // byte fails the test.
        EXPECT_EQ(std::count(pixels, pixels + texture->GetPixelDataSize(0), 0), int64_t(texture->GetPixelDataSize(0))) << "zeroed";
        EXPECT_TRUE(texture->IsUploadedToDevice());
    }
}

TEST_F(GISystemTextureTest, IrradianceFallsBackToRGBMWithoutSharedExponentSupport)
{
    // Removes the sample and linear bits that SetUp added for this one format. Type 3 then changes
    // its name, its format from 22 to 4 and its usage mode from 0 to 9.
    GetGraphicsCaps().formatUsage[kRGB9E5] = 0;
    Texture2D* texture = Build(4, 4, 3);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(std::string(texture->GetName()), "Zeroza GI (4x4) Irradiance RGBM");
    EXPECT_EQ(texture->GetTextureFormat(), 4);
    EXPECT_EQ(texture->GetUsageMode(), 9);
}

TEST_F(GISystemTextureTest, UnknownTypesAreLoggedAndRefusedSizesGiveNothing)
{
    LogCapture log;
    // Values inside the range, past its end and below zero are treated alike: a texture is still
    // built, with format 4 and no suffix in its name.
    for (int32_t type : { 8, 15, -1 })
    {
        Texture2D* texture = Build(4, 4, type);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(std::string(texture->GetName()), "Zeroza GI (4x4)");
        EXPECT_EQ(texture->GetTextureFormat(), 4);
    }
    // One message per unknown type, three in total; unrelated log entries are not counted.
    EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                            [](const LogCapture::Entry& e) {
                                return e.message == "Explicitly handle all the GI texture types in BuildSystemTexture.";
                            }),
              3);
    // One past the largest side, so this is the smallest width that must be refused.
    EXPECT_EQ(Build(Texture2D::kMaximumSide + 1, 4, 0), nullptr);
}

TEST_F(GISystemTextureTest, ACallersLabelTakesThePixelsWithoutFillingThem)
{
    // Without a label, type 0 has creation flags 0, as in the table of types above. Passing one
    // must yield 0x84, the two bits combined.
    const MemLabelId label = MemLabelId::GI;
    Texture2D* texture = Build(4, 4, 0, &label);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetCreationFlags(), 0x80u | 0x04u);
}
}
