/*
 * Checks the graphics format table, the older texture format table, the pixel layouts and the size
 * functions against each other and against numbers worked out by hand. The table tests loop over
 * whole ranges of formats, so a row that disagrees with its twin, its flags or its block
 * description fails with its number in the message. The size tests recompute byte counts from
 * block width, block height and block size, then pin edge cases such as zero sizes, very deep mip
 * chains and sums past 64 bits. Formats are written as bare numbers, and the two enumerations
 * number their formats independently. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/PixelLayout.h"
#include "graphics/textures/TextureFormat.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
TEST(GraphicsFormatTable, SrgbAndLinearTwinsAreMutual)
{
    // The last format is itself a valid row, so the bound is inclusive. Row 0 takes part too and
    // has to satisfy the same rules.
    for (GraphicsFormat f = 0; f <= kGraphicsFormatLast; ++f)
    {
        const GraphicsFormat linear = GetGraphicsFormatLinearFormat(f);
        const GraphicsFormat srgb = GetSRGBFormat(f);
        // The comparison binds tighter than the &&, so this reads: if f is sRGB, asking for its
        // sRGB form must still give an sRGB format.
        EXPECT_FALSE(IsSRGBFormat(f) && IsSRGBFormat(srgb) == false) << f;
        if (linear != f)
        {
            EXPECT_TRUE(IsSRGBFormat(f)) << f;
            EXPECT_FALSE(IsSRGBFormat(linear)) << f;
            // The way back has to land on f itself. Two sRGB rows that named the same linear
            // format would fail here, since the lookup can return just one of them.
            EXPECT_EQ(GetSRGBFormat(linear), f) << f;
        }
        if (srgb != f)
        {
            EXPECT_FALSE(IsSRGBFormat(f)) << f;
            EXPECT_EQ(GetGraphicsFormatLinearFormat(srgb), f) << f;
        }
    }
}

TEST(GraphicsFormatTable, ReferencesNameValidFormats)
{
    for (GraphicsFormat f = 0; f <= kGraphicsFormatLast; ++f)
    {
        const FormatDesc& desc = GetGraphicsFormatDesc(f);
        EXPECT_TRUE(IsValidGraphicsFormat(desc.fallbackFormat)) << f;
        EXPECT_TRUE(IsValidGraphicsFormat(desc.alphaFormat)) << f;
        // Three answers are accepted: no alpha format at all, the format itself, or another format
        // that really carries alpha.
        EXPECT_TRUE(desc.alphaFormat == 0 || desc.alphaFormat == f || HasAlphaChannel(desc.alphaFormat)) << f;
        // List entries meet a stricter rule than the single fallback above, as 0 is ruled out
        // explicitly for them.
        for (size_t i = 0; i < desc.fallbackListLength; ++i)
            EXPECT_TRUE(IsValidGraphicsFormat(desc.fallbackList[i]) && desc.fallbackList[i] != 0) << f;
        // Checked in both directions: a list without the flag fails, and so does a flag without a
        // list.
        EXPECT_EQ(desc.fallbackListLength != 0, (desc.flags & kFormatHasFallbackList) != 0) << f;
        // A pixel has at most four channels, so colour and alpha counts are limited together and
        // not one by one.
        EXPECT_LE(desc.colorComponents + desc.alphaComponents, 4) << f;
        for (uint32_t source : desc.swizzle)
            EXPECT_LE(source, kFormatSwizzleOne) << f;
    }
}

// The legacy enumeration maps back onto the same formats (deprecated rows aside).
TEST(GraphicsFormatTable, TextureFormatsRoundTrip)
{
    for (GraphicsFormat f = 1; f <= kGraphicsFormatLast; ++f)
    {
        const uint32_t textureFormat = GraphicsFormatToTextureFormat(f);
        // A result of 0 means the older enumeration has no counterpart, so there is nothing to map
        // back.
        if (textureFormat == 0 || HasGraphicsFormatFlags(f, kFormatDeprecated))
            continue;
        // Passing false asks for the linear variant. An sRGB format therefore comes back as its
        // linear twin, which is why the expected value is not f itself.
        EXPECT_EQ(GetGraphicsFormatFromTextureFormat(textureFormat, false), GetGraphicsFormatLinearFormat(f)) << f;
        EXPECT_TRUE(IsValidTextureFormat(static_cast<TextureFormat>(textureFormat))) << f;
    }
    EXPECT_EQ(GetGraphicsFormatFromTextureFormat(4, true), 4u);
    EXPECT_EQ(GetGraphicsFormatFromTextureFormat(63, true), 5u); // no sRGB variant: the linear one
    EXPECT_EQ(GetGraphicsFormatFromTextureFormat(35, false), 0u);
    EXPECT_EQ(GetGraphicsFormatFromTextureFormat(75, false), 0u);
    EXPECT_EQ(GetGraphicsFormatFromTextureFormat(29, true), 100u); // Crunch: the decoded blocks
}

// Every size function agrees with the block description for every format, over
// odd sizes and mip chains.
TEST(GraphicsFormatSizes, AgreeWithTheBlockDescription)
{
    // Mostly odd or prime sizes, so that few are whole multiples of a block side and the rounding
    // up is really exercised. The smallest ones also lie below a single block.
    const int32_t sizes[] = {1, 2, 3, 5, 7, 13, 17, 31, 100};
    for (GraphicsFormat f = 1; f <= kGraphicsFormatLast; ++f)
    {
        const FormatDesc& desc = GetGraphicsFormatDesc(f);
        const bool compressed = IsCompressedGraphicsFormat(f);
        const bool pvrtc = IsPVRTCGraphicsFormat(f);
        EXPECT_EQ(pvrtc, HasGraphicsFormatFlags(f, kFormatMinimumTwoBlocks)) << f;
        // The larger block side decides. With the 8x4 blocks of 2-bit PVRTC this gives 2 * 8 = 16.
        EXPECT_EQ(GetMinimumTextureSize(f), pvrtc ? 2 * std::max(desc.blockWidth, desc.blockHeight) : 1u) << f;
        EXPECT_EQ(ComputeRowPitch(desc.blockWidth, f), desc.blockSize) << f;
        // PVRTC is left out because an image of one block is raised to two blocks per side and
        // would cost four times the block size.
        if (compressed && !pvrtc)
        {
            EXPECT_EQ(ComputeImageSize(desc.blockWidth, desc.blockHeight, f), desc.blockSize) << f;
        }

        for (int32_t w : sizes)
        {
            for (int32_t h : sizes)
            {
                // Division that rounds up: 13 texels in blocks of 4 give (13 + 3) / 4 = 4 blocks.
                // The sizes are all positive, so mixing signed and unsigned operands is harmless
                // here.
                const auto blocksAlong = [](int32_t size, uint32_t block) { return uint64_t((size + block - 1) / block); };
                const uint64_t blocks = blocksAlong(w, desc.blockWidth) * blocksAlong(h, desc.blockHeight);
                // PVRTC images hold at least two blocks per side.
                const uint64_t pvrtcBlocks = blocksAlong(std::max<int32_t>(w, 2 * desc.blockWidth), desc.blockWidth) *
                                             blocksAlong(std::max<int32_t>(h, 2 * desc.blockHeight), desc.blockHeight);
                const uint64_t image = ComputeImageSize(w, h, f);
                // Uncompressed formats are counted by texel and the others by block. The first
                // factor is widened to 64 bits before multiplying, so the expected value cannot
                // wrap in 32 bits.
                const uint64_t expected = !compressed ? uint64_t(w) * h * desc.blockSize : (pvrtc ? pvrtcBlocks : blocks) * desc.blockSize;
                EXPECT_EQ(image, expected) << f << " " << w << "x" << h;
                if (compressed)
                {
                    // The block variant does not apply the PVRTC minimum, so a single level is
                    // compared with the plain block count even for PVRTC.
                    EXPECT_EQ(ComputeBlockMipChainSize(w, h, 1, f, 1), blocks * desc.blockSize) << f;
                }
                EXPECT_EQ(ComputeImageSizeWithDepth(w, h, 3, f), image * 3) << f;
            }
        }

        // A single mip image covers one slice, so the test multiplies by the depth itself.
        // Starting from 9 the depths are 9, 4, 2, 1 and then 1 for the remaining levels.
        uint64_t sum = 0;
        for (int32_t mip = 0; mip < 8; ++mip)
            sum += std::max(1, 9 >> mip) * ComputeMipImageSize(100, 37, f, mip);
        EXPECT_EQ(ComputeMipChainSize(100, 37, 9, f, 8), sum) << f;
    }
}

TEST(GraphicsFormatSizes, HandComputedCases)
{
    EXPECT_EQ(ComputeImageSize(5, 5, 113), 32u); // PVRTC 4-bit: raised to 8x8, 2x2 blocks
    EXPECT_EQ(ComputeImageSize(5, 5, 111), 32u); // PVRTC 2-bit: raised to 16x8, 2x2 blocks
    // No minimum is involved here: 5 texels already need two 4-texel blocks per side, giving 4 * 8
    // = 32 bytes.
    EXPECT_EQ(ComputeBlockMipChainSize(5, 5, 1, 113, 1), 32u);
    EXPECT_EQ(ComputeBlockMipChainSize(1, 1, 1, 113, 1), 8u); // no PVRTC minimum
    EXPECT_EQ(ComputeImageSize(1, 1, 130), 16u);
    // Empty sizes, negative sizes and format 0 all give zero bytes. Callers get no error, just a
    // size of 0.
    EXPECT_EQ(ComputeImageSize(0, 4, 8), 0u);
    EXPECT_EQ(ComputeImageSize(4, -1, 8), 0u);
    EXPECT_EQ(ComputeImageSize(4, 4, 0), 0u);
    // Four texels of DXT1 fill one 8-byte block. A width of 5 starts a second block, hence the 16
    // bytes of the row pitch below.
    EXPECT_EQ(ComputeGraphicsFormatRowSize(4, 97), 8);
    EXPECT_EQ(ComputeGraphicsFormatRowSize(3, 0), 0);
    EXPECT_EQ(ComputeRowPitch(5, 97), 16u);
    // The result is in texels, not in blocks.
    EXPECT_EQ(RoundUpToBlockWidth(13, 137), 20u);
    EXPECT_EQ(RoundUpToBlockHeight(13, 110), 16u);
    // 4.9 billion texels already exceed 32 bits, so the product must be formed in 64 bits from the
    // start.
    EXPECT_EQ(ComputeImageSize(70000, 70000, 52), 70000ull * 70000ull * 16ull);
    // Past 64 bits of bytes the sizes saturate instead of wrapping to small ones.
    EXPECT_EQ(ComputeImageSize(1 << 30, 1 << 30, 52), UINT64_MAX);
    // 2^90 texels of 4 bytes would need 2^92 bytes, so the first level alone is enough to saturate
    // the sum.
    EXPECT_EQ(ComputeMipChainSize(1 << 30, 1 << 30, 1 << 30, 8, 2), UINT64_MAX);
    // Mip chains: 4x4 RGBA8 is 64 + 16 + 4; DXT1 8x8 is 32 + 8 + 8 + 8.
    EXPECT_EQ(ComputeMipChainSize(4, 4, 1, 8, 3), 84u);
    EXPECT_EQ(ComputeMipChainSize(8, 8, 1, 97, 4), 56u);
    EXPECT_EQ(ComputeMipChainSize(8, 8, 1, 97, 0), 0u);
    // Levels past the 31st are 1 texel (one block) on every side; there is no level below 0.
    EXPECT_EQ(ComputeMipChainSize(4, 4, 1, 8, 40), 84u + 37 * 4);
    // The first three levels make 84 bytes and each of the others adds one 4-byte texel. The total
    // no longer fits 32 bits.
    EXPECT_EQ(ComputeMipChainSize(4, 4, 1, 8, INT32_MAX), 84u + (uint64_t(INT32_MAX) - 3) * 4);
    // Level 0 is four blocks in each of two slices, 64 bytes. Level 1 is a single 4x4 slice of 8
    // bytes, and the other 32 levels cost one block each.
    EXPECT_EQ(ComputeBlockMipChainSize(8, 8, 2, 97, 34), 32u * 2 + 8 + 32 * 8);
    // Shifting a 32-bit size by 32 is undefined in C++, so such a level has to be handled apart
    // from the ordinary shift.
    EXPECT_EQ(ComputeMipImageSize(4, 4, 8, 32), 4u);
    EXPECT_EQ(ComputeMipImageSize(4, 4, 8, -1), 0u);
    // The level has a depth of 1, so slice 5 is limited to slice 0 and its offset is 0.
    EXPECT_EQ(ComputeVolumeSliceOffset(5, 8, 8, 8, 35, 8), 0u);
    // PVRTC levels keep their 32-byte minimum.
    EXPECT_EQ(ComputeMipChainSize(8, 8, 1, 113, 4), 128u);
    // 3D: depth halves with each level.
    EXPECT_EQ(ComputeMipChainSize(4, 4, 4, 8, 3), 4u * 64 + 2 * 16 + 1 * 4);
    EXPECT_EQ(ComputeVolumeSliceOffset(3, 4, 4, 4, 0, 8), 3u * 64);
    // Level 1 of 8x8x4 is 4x4x2. Slice 3 is limited to the last slice, 1, and each slice takes 64
    // bytes.
    EXPECT_EQ(ComputeVolumeSliceOffset(3, 8, 8, 4, 1, 8), 1u * 64);
    // Slice 9 of 8 becomes slice 7. Each slice is 2 blocks per row * 8 bytes * 2 block rows = 32
    // bytes.
    EXPECT_EQ(ComputeVolumeSliceOffset(9, 8, 8, 8, 0, 97), 7u * 2 * 8 * 2);
    EXPECT_EQ(ComputeVolumeSliceOffset(1, 8, 8, 8, 0, 0), 0u);

    int32_t w = 0, h = 0;
    // The block count is kept and the texel count changes: 3x5 texels of DXT1 are 1x2 blocks,
    // which become 1x2 RGBA8 texels. The other way round, each texel turns into a 4x4 block, so
    // 3x5 becomes 12x20.
    ConvertSizeBetweenBlockFormats(97, 3, 5, 8, w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    ConvertSizeBetweenBlockFormats(8, 3, 5, 97, w, h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 20);
}

TEST(GraphicsFormatQueries, NamesAndPredicates)
{
    // Includes 151, which has no name of its own and reads as "None", just like 0.
    const std::pair<GraphicsFormat, const char*> names[] = {
        {4, "RGBA8 sRGB"}, {57, "BGRA8 sRGB"}, {54, "Alpha8 UNorm"}, {69, "B5G6B5 UNorm"}, {97, "RGB Compressed DXT1|BC1 UNorm"},
        {142, "Depth Deprecated"}, {90, "D16 UNorm"}, {0, "None"}, {141, "YUV"}, {53, "Luminance8 UNorm"}, {73, "RGB9E5 UFloat"},
        {107, "RGB Compressed BC6H SFloat"}, {88, "ARGB8 UNorm"}, {52, "RGBA32 SFloat"}, {77, "RGB10A2 SInt"}, {151, "None"},
    };
    for (const auto& [format, name] : names)
        EXPECT_STREQ(GetGraphicsFormatString(format).c_str(), name) << format;

    EXPECT_FALSE(IsASTCGraphicsFormat(141));
    EXPECT_TRUE(IsASTCGraphicsFormat(150));
    EXPECT_TRUE(IsASTCHDRGraphicsFormat(145));
    EXPECT_EQ(GetGraphicsFormatDepthBits(92), 24u);
    EXPECT_EQ(GetGraphicsFormatDepthBits(95), 0u);
    // A count of 3 is not a power of two and falls back to index 0, while 8 = 2^3 gives index 3.
    EXPECT_EQ(FindSampleCountIndex(3), 0);
    EXPECT_EQ(FindSampleCountIndex(8), 3);
    EXPECT_EQ(GetSampleCountUsage(3), 13u);
    EXPECT_EQ(GetSwizzleR(53), 4u);
    EXPECT_EQ(GetSwizzleA(53), 0u);
    EXPECT_TRUE(IsFloat32Format(89));
    // RGB9E5 is named a float format, yet its channels are not 32-bit floats, so the predicate
    // must reject it.
    EXPECT_FALSE(IsFloat32Format(73));
    EXPECT_TRUE(IsHalfFloatFormat(47));
    EXPECT_FALSE(IsHalfFloatFormat(106));
    EXPECT_TRUE(IsUNormFormat(8) && IsSNormFormat(12) && IsUIntFormat(16) && IsSIntFormat(20));
    EXPECT_TRUE(IsDepthOnlyFormat(93));
    EXPECT_FALSE(IsDepthOnlyFormat(94));
    EXPECT_TRUE(IsAlphaOnlyFormat(55));
    EXPECT_TRUE(CanDecompressFormat(120, false));
    EXPECT_FALSE(CanDecompressFormat(126, true));
    // The second argument decides for this PVRTC format: false refuses it and true accepts it. It
    // does not open up the others, as 126 and 97 are refused even with true.
    EXPECT_FALSE(CanDecompressFormat(113, false));
    EXPECT_TRUE(CanDecompressFormat(113, true));
    EXPECT_FALSE(CanDecompressFormat(97, true));
}

// Reference values of the shared-exponent encoding (9-bit mantissas, bias 15).
TEST(GraphicsFormatQueries, SharedExponentPacking)
{
    struct Case
    {
        float r, g, b;
        uint32_t packed;
    };
    // Red sits in the lowest 9 bits, green 9 bits higher and the exponent at bit 27. A channel is
    // mantissa * 2^(exponent - 24), so 1.0 is 256 * 2^-8 with exponent 16, and the largest value
    // is 511 * 2^7 = 65408.
    const Case cases[] = {
        {1.0f, 0.5f, 0.0f, 256u | 128u << 9 | 16u << 27},
        {65408.0f, 65408.0f, 65408.0f, 0xFFFFFFFFu},
        {1e9f, -3.0f, std::nanf(""), 511u | 31u << 27}, // clamped to the largest value and to 0
        {511.9f, 0.0f, 0.0f, 256u | 25u << 27},         // rounding to 512 raises the exponent
        {std::ldexp(1.0f, -24), 0.0f, 0.0f, 1u},        // the smallest step
        {0.0f, 0.0f, 0.0f, 0u},
    };
    for (const Case& test : cases)
        EXPECT_EQ(PackRGB9E5(test.r, test.g, test.b), test.packed) << test.r;

    float rgba[4];
    // These values are exact in the encoding, so strict equality works. Alpha is not stored and is
    // filled in as 1.
    UnpackRGB9E5(PackRGB9E5(1.0f, 0.5f, 0.0f), rgba);
    EXPECT_EQ(rgba[0], 1.0f);
    EXPECT_EQ(rgba[1], 0.5f);
    EXPECT_EQ(rgba[2], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);
    UnpackRGB9E5(0xFFFFFFFFu, rgba);
    EXPECT_EQ(rgba[0], 65408.0f);
}

// Numbers passed to these functions are texture formats, not graphics formats: shared-exponent RGB
// is 22 here but 73 in the other table.
TEST(TextureFormatQueries, TablesAndSizes)
{
    EXPECT_FALSE(IsValidTextureFormat(0));
    EXPECT_FALSE(IsValidTextureFormat(35));
    EXPECT_FALSE(IsValidTextureFormat(54));
    EXPECT_TRUE(IsValidTextureFormat(62));
    EXPECT_EQ(GetBytesFromTextureFormat(0), 0u);
    EXPECT_EQ(GetBytesFromTextureFormat(6), 16u);
    EXPECT_EQ(GetRowBytesFromWidthAndFormat(10, 73), 60u);
    EXPECT_STREQ(GetTextureFormatString(0), "Unsupported");
    EXPECT_STREQ(GetTextureFormatString(22), "RGB9e5 32 bit Shared Exponent Float");
    EXPECT_STREQ(GetTextureFormatString(74), "RGBA 64 bit");
    EXPECT_EQ(GetTextureFormatBlockSize(48), 1u);
    EXPECT_EQ(GetTextureFormatBlockSize(65), 4u);
    EXPECT_EQ(GetMinimumTextureMipSize(30), 16u);
    EXPECT_EQ(GetMinimumTextureMipSize(33), 8u);
    EXPECT_EQ(GetMinimumTextureMipSize(47), 4u);
    EXPECT_EQ(GetUncrunchedTextureFormat(65), 47);
    EXPECT_EQ(RemapLegacyASTCTextureFormat(57), 51);
    EXPECT_EQ(RemapLegacyASTCTextureFormat(60), 60);
    EXPECT_TRUE(HasAlphaTextureFormat(74));
    EXPECT_FALSE(HasAlphaTextureFormat(3));
    // A half format is not a float format, but the combined query accepts it.
    EXPECT_TRUE(IsHalfTextureFormat(17) && !IsFloatTextureFormat(17) && IsFloatOrHDRTextureFormat(17));

    struct Case
    {
        int32_t width, height;
        TextureFormat format;
        uint64_t bytes;
    };
    // For {17, 1, 30}, 17 texels need three blocks of width 8 and the single row is raised to two
    // block rows, so 3 * 8 * 2 = 48 bytes. In format 49, 5x5 fits one 16-byte block, while 6x6
    // spills into 2x2 blocks. Format 28 gives 0 even at a valid size.
    const Case cases[] = {
        {1, 1, 10, 8}, {1, 1, 32, 32}, {1, 1, 30, 32}, {17, 1, 30, 3 * 8 * 2}, {5, 5, 49, 16}, {6, 6, 49, 64}, {28, 28, 71, 144},
        {7, 3, 21, 42}, {5, 9, 12, 2 * 3 * 16}, {9, 2, 4, 72}, {4, 4, 28, 0}, {0, 4, 4, 0},
    };
    for (const Case& test : cases)
        EXPECT_EQ(GetTextureFormatImageSize(test.width, test.height, test.format), test.bytes) << test.format << " " << test.width;

    // The longer side sets the length: 256 halves down to 1 in nine levels. The height of 64
    // reaches 1 after six halvings and has to stay there.
    uint64_t nineLevels = 0;
    for (int level = 0; level < 9; ++level)
        nineLevels += GetTextureFormatImageSize(std::max(1, 256 >> level), std::max(1, 64 >> level), 4);
    EXPECT_EQ(GetTextureFormatFullMipChainSize(256, 64, 4), nineLevels);
    EXPECT_EQ(GetTextureFormatFullMipChainSize(0, 0, 4), 0u);
    EXPECT_EQ(GetTextureFormatMipChainSize(8, 8, 10, 4), 8u * 4 + 8 + 8 + 8);
    // Levels past the 32nd are one texel each (4x4 RGBA32 is 64 + 16 + 4, then 1 x 1 levels).
    EXPECT_EQ(GetTextureFormatMipChainSize(4, 4, 4, 40), 84u + 37 * 4);
    EXPECT_EQ(GetTextureFormatMipChainSize(4, 4, 4, INT32_MAX), 84u + (uint64_t(INT32_MAX) - 3) * 4);
    // The largest of the three sides counts: 32, 16, 8, 4, 2, 1 makes six levels. One nonzero side
    // is enough for a level, and none gives 0.
    EXPECT_EQ(CalculateMipMapCount3D(16, 4, 32), 6);
    EXPECT_EQ(CalculateMipMapCount3D(0, 0, 0), 0);
    EXPECT_EQ(CalculateMipMapCount3D(1, 0, 0), 1);
}

TEST(TextureFormatQueries, EdgeReplicationClampsToTheValidRegion)
{
    // 4x4 one-byte image, valid 3x3 region holding 1..9 row by row.
    std::vector<uint8_t> pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0};
    ImageReplicateEdges(ImageReference(5, 4, 4, 4, pixels.data()), 3, 3);
    // The corner takes 9, the nearest valid pixel, so the bottom row matches the third row after
    // its own extension.
    EXPECT_EQ(pixels, (std::vector<uint8_t> {1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 7, 8, 9, 9}));

    // Two-byte pixels and padded rows; the padding is not touched.
    std::vector<uint16_t> wide = {1, 0, 0xEEEE, 0, 0, 0xEEEE};
    // A row is 6 bytes: two 2-byte pixels and one 2-byte padding value, here 0xEEEE.
    ImageReplicateEdges(ImageReference(69, 2, 2, 6, wide.data()), 1, 1);
    EXPECT_EQ(wide, (std::vector<uint16_t> {1, 1, 0xEEEE, 1, 1, 0xEEEE}));
}

TEST(PixelLayouts, DescribeChannels)
{
    const PixelLayoutDesc& argb = GetPixelLayoutDesc(88);
    EXPECT_EQ(argb.GetComponentType(), 1u);
    EXPECT_EQ(argb.GetBytesPerPixel(), 4u);
    // Blue occupies the top byte and green the one below it, so the masks describe the packed
    // 32-bit value, with alpha at the low end.
    EXPECT_EQ(argb.GetMask(PixelLayoutDesc::kBlue), 0xff000000u);
    EXPECT_EQ(argb.GetShift(PixelLayoutDesc::kGreen), 16u);

    const PixelLayoutDesc& rgba16 = GetPixelLayoutDesc(24);
    EXPECT_EQ(rgba16.GetMask(PixelLayoutDesc::kAlpha), 0xffff000000000000u);
    EXPECT_EQ(rgba16.GetShift(PixelLayoutDesc::kAlpha), 16u); // bit 48 modulo 32
    EXPECT_EQ(rgba16.GetBits(PixelLayoutDesc::kBlue), 16u);

    const PixelLayoutDesc& halves = GetPixelLayoutDesc(48);
    EXPECT_EQ(halves.GetComponentType(), 8u);
    // Channels of 16 bits would start at multiples of 16, so a shift of 3 cannot be a bit position
    // in this layout.
    EXPECT_EQ(halves.GetShift(PixelLayoutDesc::kAlpha), 3u);

    // Formats without a layout of their own read as 8-bit alpha.
    for (GraphicsFormat f : {97u, 0u, 47u, 151u})
    {
        // The lookup returns a reference even for 0 and for the out-of-range 151, so callers have
        // no null case to handle.
        const PixelLayoutDesc& alpha = GetPixelLayoutDesc(f);
        EXPECT_EQ(alpha.GetBytesPerPixel(), 1u) << f;
        EXPECT_EQ(alpha.GetBits(PixelLayoutDesc::kAlpha), 8u) << f;
        EXPECT_EQ(alpha.GetMask(PixelLayoutDesc::kAlpha), 0xffu) << f;
    }
}
} // namespace
