// Scripts' pixel access to volumes and cube arrays: whole levels in and out, their
// result codes, single texels placed by the wrap modes, and faces of cube arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/FlatTexturePixels.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"

namespace
{
constexpr GraphicsFormat kRGBA8 = 8, kRGFloat = 50, kDXT1 = 97;

using FlatTexturePixelTest = FlatTextureTest;

TEST_F(FlatTexturePixelTest, AVolumeLevelRoundTripsThroughItsFormat)
{
    // One format stores four channels in a byte each; the other keeps only red and green, as
    // floats.
    for (const GraphicsFormat format : {kRGBA8, kRGFloat})
    {
        SCOPED_TRACE(format);
        Texture3D& volume = NewTexture<Texture3D>();
        ASSERT_TRUE(volume.InitTexture(4, 4, 2, format, kFlatTextureMipChain, 0, nullptr));
        // Level 1 is 2x2x1.
        const std::vector<ColorRGBA> colors = {{1, 0, 0, 1}, {0, 1, 0, 0.2f}, {0, 0, 1, 1}, {0.4f, 0.4f, 0.4f, 1}};
        // Taken after creation, so that the difference below is due to the write alone.
        const uint32_t updates = volume.GetUpdateCount();
        ASSERT_EQ(volume.SetPixels(colors.data(), 4, 1), kPixelsDone);
        EXPECT_EQ(volume.GetUpdateCount(), updates + 1);
        std::vector<ColorRGBA> read(4);
        ASSERT_EQ(volume.GetPixels(read.data(), 1), kPixelsDone);
        for (size_t i = 0; i < 4; ++i)
        {
            // Half a step of an 8-bit channel is the most that rounding to the nearest value can
            // lose.
            EXPECT_NEAR(read[i].r, colors[i].r, 0.5 / 255);
            EXPECT_NEAR(read[i].g, colors[i].g, 0.5 / 255);
            // Two float channels keep no blue nor alpha: absent channels read 1.
            EXPECT_NEAR(read[i].b, format == kRGFloat ? 1.0f : colors[i].b, 0.5 / 255);
            EXPECT_NEAR(read[i].a, format == kRGFloat ? 1.0f : colors[i].a, 0.5 / 255);
        }
        // Level 0 is untouched: a new RGBA8 volume reads the 0xCD fill.
        std::vector<ColorRGBA> top(32);
        ASSERT_EQ(volume.GetPixels(top.data(), 0), kPixelsDone);
        // The fill is checked for RGBA8 only: the same 0xCD bytes read as floats would not give
        // 0xCD / 255.
        if (format == kRGBA8)
        {
            // Texel 31 is the last of level 0 and lies right before level 1, so a write that
            // started too early would show here.
            EXPECT_FLOAT_EQ(top[31].r, 0xCD / 255.0f);
        }
    }
}

// A slice of a block format is rounded up to whole blocks: a volume whose height is
// not a multiple of the block height must still read each slice from its own blocks.
TEST_F(FlatTexturePixelTest, ACompressedVolumeReadsEverySliceFromItsOwnBlocks)
{
    constexpr GraphicsFormat kASTC4x4 = 130;
    struct Case
    {
        // 4x4x2 reads correctly even if the slices are treated as one tall image; the others do
        // not. 4x2x4 stores one block for each of its four slices, yet 8 rows in one piece would
        // make only two. 8x6x3 stores two block rows per slice, six in all, where 18 rows in one
        // piece would make five.
        int32_t width, height, depth;
    } const cases[] = {{4, 4, 2}, {4, 2, 4}, {8, 6, 3}, {2, 1, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        Texture3D& volume = NewTexture<Texture3D>();
        // The skip flag makes creation independent of whether the device supports compressed
        // volumes.
        ASSERT_TRUE(volume.InitTexture(c.width, c.height, c.depth, kASTC4x4, kFlatTextureSkipDeviceCheck, 1, nullptr));
        // Every block one solid colour (a void-extent block) whose red byte numbers the block.
        const int32_t blocksAcross = (c.width + 3) / 4, blocksDown = (c.height + 3) / 4;
        const int32_t blocks = blocksAcross * blocksDown * c.depth;
        for (int32_t b = 0; b < blocks; ++b)
        {
            // The largest case has 12 blocks, so the red byte reaches at most 10 * 11 + 5 = 115
            // and stays unique to its block.
            const uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, uint8_t(10 * b + 5), 0, 0x80, 0, 0x40, 0xFF, 0xFF};
            std::memcpy(volume.GetImageData() + 16 * b, block, 16);
        }
        std::vector<ColorRGBA> texels(size_t(c.width) * c.height * c.depth);
        ASSERT_EQ(volume.GetPixels(texels.data(), 0), kPixelsDone);
        size_t fromAnotherBlock = 0;
        for (int32_t z = 0; z < c.depth; ++z)
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x)
                {
                    // Blocks run across, then down, then by slice. In the 8x6x3 volume texel (5,
                    // 4, 2) lies in block (2 * 2 + 1) * 2 + 1 = 11.
                    const int32_t block = (z * blocksDown + y / 4) * blocksAcross + x / 4;
                    // The output has no block padding: its rows and slices use the real width and
                    // height, so the same texel is at (2 * 6 + 4) * 8 + 5 = 133.
                    const float red = texels[(size_t(z) * c.height + y) * c.width + x].r;
                    // Neighbouring blocks are 10 steps apart in red, so a tolerance of 1.5 steps
                    // allows for rounding but cannot mistake one block for another.
                    fromAnotherBlock += std::fabs(red - (10 * block + 5) / 255.0f) > 1.5f / 255 ? 1 : 0;
                }
        EXPECT_EQ(fromAnotherBlock, 0u);
    }
}

TEST_F(FlatTexturePixelTest, VolumeLevelOperationsAnswerTheirCodes)
{
    std::vector<ColorRGBA> colors(64, ColorRGBA(1, 1, 1, 1));
    struct Case
    {
        const char* name;
        std::function<Texture3D&(FlatTextureTest&)> make;
        const ColorRGBA* colors;
        int32_t count, mip, expected;
    };
    // One level of 64 texels: mip 1 is already past the chain, and 63 colours are one too few.
    auto plain = [](FlatTextureTest& t) -> Texture3D& {
        auto& volume = t.NewTexture<Texture3D>();
        EXPECT_TRUE(volume.InitTexture(4, 4, 4, kRGBA8, 0, 1, nullptr));
        return volume;
    };
    // Static, so that the lambda with an empty capture list can still take its address.
    static int handle = 0;
    const Case cases[] = {
        {"native", [](FlatTextureTest& t) -> Texture3D& {
             auto& volume = t.NewTexture<Texture3D>();
             EXPECT_TRUE(volume.InitTexture(4, 4, 4, kRGBA8, kFlatTextureNative, 1, &handle));
             return volume;
         },
         colors.data(), 64, 0, kPixelsNativeTexture},
        {"made non-readable", [&](FlatTextureTest& t) -> Texture3D& {
             Texture3D& volume = plain(t);
             // The second argument makes the volume non-readable, so later pixel writes must be
             // refused.
             volume.ApplyImpl(false, true);
             return volume;
         },
         colors.data(), 64, 0, kPixelsNotReadable},
        {"no colours", plain, nullptr, 64, 0, kPixelsInvalidArgument},
        {"a count of 0", plain, colors.data(), 0, 0, kPixelsInvalidArgument},
        {"a negative mip", plain, colors.data(), 64, -1, kPixelsInvalidMip},
        {"a mip past the chain", plain, colors.data(), 64, 1, kPixelsInvalidMip},
        {"one colour short", plain, colors.data(), 63, 0, kPixelsTooFewColors},
        {"a compressed format", [](FlatTextureTest& t) -> Texture3D& {
             auto& volume = t.NewTexture<Texture3D>();
             EXPECT_TRUE(volume.InitTexture(4, 4, 4, kDXT1, kFlatTextureSkipDeviceCheck, 1, nullptr));
             return volume;
         },
         colors.data(), 64, 0, kPixelsUnconvertibleFormat},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Texture3D& volume = c.make(*this);
        // Read after the volume is made, because only the refused write is being judged.
        const uint32_t updates = volume.GetUpdateCount();
        EXPECT_EQ(volume.SetPixels(c.colors, c.count, c.mip), c.expected);
        // A refused write must not count as an update, or an unchanged texture would look changed.
        EXPECT_EQ(volume.GetUpdateCount(), updates);
    }
}

TEST_F(FlatTexturePixelTest, RefusalsAreLoggedOncePerText)
{
    // A text is logged once per process: each run of the test needs a name of its own.
    static int32_t run = 0;
    const std::string name = "fog " + std::to_string(++run);
    Texture3D& volume = NewTexture<Texture3D>();
    volume.SetName(name.c_str());
    ASSERT_TRUE(volume.InitTexture(4, 4, 4, kRGBA8, 0, 1, nullptr));
    volume.ApplyImpl(false, true);
    ColorRGBA color;
    LogCapture log;
    volume.SetPixel(0, 0, 0, 0, color);
    // Another texel but the same text, so this second refusal adds no entry.
    volume.SetPixel(0, 1, 0, 0, color);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Texture '" + name +
                                            "' is not readable; the script can not access the texture memory. You can make the texture "
                                            "readable in the Texture Import Settings.");

    Texture3D& readable = NewTexture<Texture3D>();
    ASSERT_TRUE(readable.InitTexture(4, 4, 4, kRGBA8, 0, 1, nullptr));
    // The first argument is the mip. The volume has one level, so 0 is the only valid value.
    readable.SetPixel(1, 0, 0, 0, color);
    EXPECT_TRUE(log.Contains("SetPixel called on an undefined mip (valid values are 0 - 0"));
}

TEST_F(FlatTexturePixelTest, SetPixelPlacesTexelsThroughTheWrapModes)
{
    struct Case
    {
        int32_t wrapMode, coordinate, expectedTexel;
    };
    // Repeat takes the remainder and keeps it positive: -1 becomes 3, INT_MAX leaves 3, and
    // INT_MIN, a multiple of 4, gives 0. The extremes also catch arithmetic that overflows on the
    // way.
    const Case cases[] = {
        {0, -1, 3}, {0, 4, 0}, {0, INT_MAX, 3}, {0, INT_MIN, 0},
        {1, -1, 0}, {1, 4, 3}, {1, INT_MAX, 3}, {1, INT_MIN, 0},
        // Every mode but repeat clamps, the mirror modes too.
        {2, -1, 0}, {2, 4, 3}, {2, 5, 3}, {2, -5, 0}, {2, INT_MAX, 3}, {2, INT_MIN, 0},
        {3, -1, 0}, {3, -3, 0}, {3, 9, 3}, {3, INT_MIN, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "wrap mode " << c.wrapMode << ", x " << c.coordinate);
        // A new volume for each case, so that every byte other than 0xCD comes from this one
        // write.
        Texture3D& volume = NewTexture<Texture3D>();
        ASSERT_TRUE(volume.InitTexture(4, 2, 2, kRGBA8, 0, 1, nullptr));
        volume.SetWrapModeU(c.wrapMode);
        volume.SetWrapModeV(1);
        volume.SetWrapModeW(0);
        // y clamps to 1; z 3 repeats to 1.
        volume.SetPixel(0, c.coordinate, 7, 3, ColorRGBA(0, 0, 0, 0));
        const uint8_t* texels = volume.GetImageData();
        // With y and z both placed at 1, the texel index is 12 plus the expected x; for x = 3 that
        // is texel 15, at byte 60.
        const size_t written = ((1 * 2 + 1) * 4 + static_cast<size_t>(c.expectedTexel)) * 4;
        EXPECT_EQ(texels[written], 0);
        size_t changed = 0;
        for (uint64_t i = 0; i < volume.GetDataSize(); ++i)
            changed += texels[i] != 0xCD;
        // All four bytes written are 0 and so differ from the fill. Exactly four changes mean that
        // one texel was written and nothing else.
        EXPECT_EQ(changed, 4u);
    }
}

// A texel is stored as its format's linear twin stores it, as the whole-level writes do:
// an sRGB volume (what a linear-space project makes of RGBA32) takes single texels too.
TEST_F(FlatTexturePixelTest, SetPixelWritesSRGBVolumesAsTheirLinearTwins)
{
    LogCapture log;
    for (GraphicsFormat format : {GraphicsFormat(8), GetSRGBFormat(8)})
    {
        Texture3D& volume = NewTexture<Texture3D>();
        ASSERT_TRUE(volume.InitTexture(2, 2, 2, format, 0, 1, nullptr));
        const uint32_t updates = volume.GetUpdateCount();
        volume.SetPixel(0, 1, 0, 1, ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f));
        // Texel (1, 0, 1) of the 2x2x2 volume has index 5 and starts at byte 20.
        const uint8_t* texel = volume.GetImageData() + ((1 * 2 + 0) * 2 + 1) * 4;
        // 0.5 is stored as 128 in both formats; encoding it as sRGB would give a value near 188.
        EXPECT_EQ(std::vector<uint8_t>(texel, texel + 4), (std::vector<uint8_t>{255, 128, 0, 255})) << int(format);
        EXPECT_EQ(volume.GetUpdateCount(), updates + 1) << int(format);
    }
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(FlatTexturePixelTest, CubeArrayFacesAreWrittenInPlace)
{
    CubemapArray& cubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(cubes.InitTexture(2, 2, 2, kRGBA8, 0, 1));
    const std::vector<ColorRGBA> black(4, ColorRGBA(0, 0, 0, 0));
    struct Case
    {
        const char* name;
        const ColorRGBA* colors;
        int32_t count, face, element, mip, expected;
    };
    // Mip 9 is invalid too in the face 6 and element 2 cases, so the code returned shows which
    // check comes first.
    const Case cases[] = {
        {"no colours", nullptr, 4, 0, 0, 0, kPixelsInvalidArgument},
        {"face 6, before the mip is looked at", black.data(), 4, 6, 0, 9, kPixelsInvalidFace},
        {"element past the count, before the mip", black.data(), 4, 0, 2, 9, kPixelsInvalidElement},
        {"negative element", black.data(), 4, 0, -1, 0, kPixelsInvalidElement},
        {"mip past the chain", black.data(), 4, 0, 0, 1, kPixelsInvalidMip},
        {"too few colours", black.data(), 3, 0, 0, 0, kPixelsTooFewColors},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cubes.SetPixels(c.colors, c.count, c.face, c.element, c.mip), c.expected);
    }
    // The arguments after the count are face 2, element 1, mip 0.
    ASSERT_EQ(cubes.SetPixels(black.data(), 4, 2, 1, 0), kPixelsDone);
    // Faces are stored cubemap by cubemap: face 2 of the second one is slice 8, bytes 128 to 143.
    // All other bytes must still be 0xFF, which also shows that the refused calls above wrote
    // nothing.
    const uint64_t faceStart = (1 * 6 + 2) * cubes.GetElementSize();
    for (uint64_t i = 0; i < cubes.GetDataSize(); ++i)
        ASSERT_EQ(cubes.GetImageData()[i], i >= faceStart && i < faceStart + 16 ? 0 : 0xFF) << "byte " << i;

    cubes.ApplyFromScript(false, true);
    // These arguments were valid before the apply call, so the refusal can only come from the lost
    // readability.
    EXPECT_EQ(cubes.SetPixels(black.data(), 4, 0, 0, 0), kPixelsNotReadable);
}
} // namespace
