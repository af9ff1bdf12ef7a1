/*
 * Checks the format description table by exact numbers: sample rows field by field, the descriptor
 * that out-of-range values share, swizzles and counterpart formats, and the fallback lists. The
 * tests reach the table through GetGraphicsFormatDesc and the small query functions and only read
 * it, so they can run in any order. Formats are plain integers here, so renumbering them would
 * invalidate the expected values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/textures/GraphicsFormat.h"

namespace
{
// Rows of the description table, pinned field by field.
TEST(GraphicsFormat, DescriptionRows)
{
    struct Case
    {
        GraphicsFormat format;
        uint32_t blockSize, blockWidth, blockHeight;
        GraphicsFormat fallback, alpha, linear, srgb;
        uint32_t textureFormat, renderTextureFormat, flags;
    };
    // Values follow the member order of Case, since the initialisation is positional. Format 57,
    // for example, has 4-byte 1 x 1 blocks, falls back to 4, has 59 as its linear counterpart and
    // is its own sRGB format.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 29, 0x0},
        {4, 4, 1, 1, 8, 4, 8, 4, 4, 0, 0x1c},
        {8, 4, 1, 1, 0, 8, 8, 4, 4, 0, 0x18},
        {24, 8, 1, 1, 0, 24, 24, 24, 74, 10, 0x4018},
        {48, 8, 1, 1, 52, 48, 48, 48, 17, 2, 0xa0},
        {57, 4, 1, 1, 4, 57, 59, 57, 14, 20, 0x1c},
        {65, 4, 1, 1, 20, 65, 65, 65, 0, 29, 0x60},
        {69, 2, 1, 1, 68, 67, 69, 69, 7, 4, 0x1a},
        {92, 4, 1, 1, 0, 0, 92, 92, 0, 29, 0x30a},
        {97, 8, 4, 4, 8, 101, 97, 96, 10, 29, 0x1019},
        {110, 8, 8, 4, 4, 114, 111, 110, 30, 29, 0x41d},
        {139, 16, 12, 12, 4, 139, 140, 139, 53, 29, 0x1d},
        {142, 2, 1, 1, 66, 0, 142, 142, 13, 1, 0x811a},
        {150, 16, 12, 12, 73, 150, 150, 150, 71, 29, 0x91},
    };
    for (const Case& test : cases)
    {
        const FormatDesc& desc = GetGraphicsFormatDesc(test.format);
        // EXPECT lets the remaining fields be checked after a mismatch, and the streamed number
        // tells which row failed.
        EXPECT_EQ(desc.blockSize, test.blockSize) << test.format;
        EXPECT_EQ(desc.blockWidth, test.blockWidth) << test.format;
        EXPECT_EQ(desc.blockHeight, test.blockHeight) << test.format;
        EXPECT_EQ(desc.fallbackFormat, test.fallback) << test.format;
        EXPECT_EQ(desc.alphaFormat, test.alpha) << test.format;
        EXPECT_EQ(desc.linearFormat, test.linear) << test.format;
        EXPECT_EQ(desc.srgbFormat, test.srgb) << test.format;
        EXPECT_EQ(desc.textureFormat, test.textureFormat) << test.format;
        EXPECT_EQ(desc.renderTextureFormat, test.renderTextureFormat) << test.format;
        EXPECT_EQ(desc.flags, test.flags) << test.format;
    }
}

TEST(GraphicsFormat, ValuesAboveTheLastReadNone)
{
    EXPECT_TRUE(IsValidGraphicsFormat(150));
    EXPECT_FALSE(IsValidGraphicsFormat(151));
    // Addresses are compared, so both values must yield the very descriptor of format 0, not an
    // equal copy. 0xFFFFFFFF would pass as -1 if the upper bound were checked on a signed value.
    EXPECT_EQ(&GetGraphicsFormatDesc(151), &GetGraphicsFormatDesc(0));
    EXPECT_EQ(&GetGraphicsFormatDesc(0xFFFFFFFFu), &GetGraphicsFormatDesc(0));
}

TEST(GraphicsFormat, SwizzlesAndCounterparts)
{
    // Luminance8 reads like Alpha8: constants for R, G, B and the stored component for A.
    const FormatDesc& luminance = GetGraphicsFormatDesc(53);
    EXPECT_EQ(luminance.swizzle[0], kFormatSwizzleZero);
    EXPECT_EQ(luminance.swizzle[3], 0u);
    EXPECT_EQ(GetGraphicsFormatDesc(87).swizzle[0], 3u);
    EXPECT_EQ(GetGraphicsFormatDesc(1).swizzle[3], kFormatSwizzleOne);
    // A format without a counterpart answers itself, as 65 does here, while 4 leads to 8.
    EXPECT_EQ(GetGraphicsFormatLinearFormat(65), 65u);
    EXPECT_EQ(GetSRGBFormat(4), 4u);
    EXPECT_EQ(GetGraphicsFormatLinearFormat(4), 8u);
    EXPECT_TRUE(IsSRGBFormat(4));
    EXPECT_TRUE(IsCompressedGraphicsFormat(130));
    EXPECT_TRUE(IsDepthGraphicsFormat(94) && IsStencilGraphicsFormat(94));
    EXPECT_FALSE(IsDepthGraphicsFormat(95));
    EXPECT_TRUE(HasAlphaChannel(54));
    EXPECT_FALSE(HasAlphaChannel(7));
    EXPECT_STREQ(GetGraphicsFormatDesc(97).name, "DXT1|BC1");
    EXPECT_STREQ(GetGraphicsFormatDesc(142).name, "Depth");
}

TEST(GraphicsFormat, ExplicitFallbackLists)
{
    const std::pair<GraphicsFormat, std::vector<GraphicsFormat>> cases[] = {
        {21, {49, 45, 48, 5, 8}}, {22, {50, 46, 48, 6, 8}}, {23, {51, 52, 47, 48, 8}}, {24, {52, 48, 8}},
        {25, {49, 45, 48, 9, 12, 8}}, {26, {50, 46, 48, 6, 12, 8}}, {27, {51, 52, 47, 48, 12, 8}}, {28, {52, 48, 12, 8}},
    };
    for (const auto& [format, list] : cases)
    {
        const FormatDesc& desc = GetGraphicsFormatDesc(format);
        // Ends the test before the pointer and length are used if the flag is missing. The vectors
        // compare in order, so the sequence of the candidates is pinned too.
        ASSERT_TRUE(desc.flags & kFormatHasFallbackList) << format;
        EXPECT_EQ(std::vector<GraphicsFormat>(desc.fallbackList, desc.fallbackList + desc.fallbackListLength), list) << format;
    }
    // Formats 21 to 28 are the eight cases above; counting over the whole table shows that no
    // other format has the flag.
    int withList = 0;
    for (GraphicsFormat format = 0; format <= kGraphicsFormatLast; ++format)
        withList += (GetGraphicsFormatDesc(format).flags & kFormatHasFallbackList) != 0;
    EXPECT_EQ(withList, 8);
}
}  // namespace
