#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/jobs/JobSystem.h"
#include "graphics/textures/image/ETCCompression.h"
#include "graphics/textures/image/ETCDecoder.h"
#include "graphics/textures/image/ETCEncoder.h"

namespace
{
uint32_t Word(int32_t r, int32_t g, int32_t b)
{
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// The block's bytes as stored (little-endian), most significant standard byte first.
std::vector<uint8_t> Stored(uint64_t block)
{
    std::vector<uint8_t> bytes(8);
    for (int32_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(block >> (8 * i));
    return bytes;
}

// Decoded RGBA of one colour block, row-major.
std::vector<uint8_t> DecodeColour(uint64_t block)
{
    const std::vector<uint8_t> bytes = Stored(block);
    std::vector<uint8_t> rgba(64);
    DecodeETCRGBToRGBA(rgba.data(), bytes.data(), 4, 4, 4, 4);
    return rgba;
}

std::vector<uint8_t> DecodeAlpha(uint64_t block)
{
    const std::vector<uint8_t> bytes = Stored(block);
    std::vector<uint8_t> values(16);
    DecodeEACRToR8(values.data(), bytes.data(), 4, 4, 4, 4);
    return values;
}

TEST(ETCEncoder, SolidBlocksUseTruncatedDifferentialColours)
{
    uint32_t pixels[16];
    std::fill_n(pixels, 16, Word(10, 200, 30));
    for (const uint64_t block : {EncodeETC1Block(pixels), EncodeETC2RGBBlock(pixels)})
    {
        // 5-bit (1, 25, 3), delta 0, tables 0, differential, no flip, every index 0.
        EXPECT_EQ(Stored(block), (std::vector<uint8_t> {1 << 3, 25 << 3, 3 << 3, 0x02, 0, 0, 0, 0}));
        const std::vector<uint8_t> rgba = DecodeColour(block);
        EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 3), (std::vector<uint8_t> {10, 208, 26}));
    }
}

// A grey checkerboard of 0 and 8: every half has the same sums, all four candidates
// quantise to black with no error, so the first (individual, no flip) wins; table 0
// reaches both values exactly, 0 with -2 (clamped) and 8 with +8.
TEST(ETCEncoder, TiesGoToTheIndividualCandidateAndExactTables)
{
    uint32_t pixels[16];
    for (int32_t n = 0; n < 16; ++n)
        pixels[n] = ((n / 4 + n % 4) & 1) != 0 ? Word(8, 8, 8) : 0;
    const uint64_t block = EncodeETC1Block(pixels);
    // Pixels of value 8 (n = 1, 3, 4, 6, 9, 11, 12, 14) take index 1, the others index 2.
    EXPECT_EQ(Stored(block), (std::vector<uint8_t> {0, 0, 0, 0, 0xA5, 0xA5, 0x5A, 0x5A}));
    const std::vector<uint8_t> rgba = DecodeColour(block);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(rgba[(y * 4 + x) * 4], ((x + y) & 1) != 0 ? 8 : 0) << x << "," << y;
}

// Red 15x + 10y, green 10x + 20y, blue 20: a plane whose corners the planar codes hold
// exactly, so ETC2 picks the planar block and reproduces it; ETC1 cannot.
TEST(ETCEncoder, ExactGradientsBecomePlanarBlocks)
{
    uint32_t pixels[16];
    for (int32_t n = 0; n < 16; ++n)
    {
        const int32_t x = n / 4, y = n % 4;
        pixels[n] = Word(15 * x + 10 * y, 10 * x + 20 * y, 20);
    }
    const uint64_t planar = EncodeETC2RGBBlock(pixels);
    const std::vector<uint8_t> rgba = DecodeColour(planar);
    for (int32_t n = 0; n < 16; ++n)
    {
        const int32_t x = n / 4, y = n % 4;
        const uint8_t* texel = &rgba[(y * 4 + x) * 4];
        EXPECT_EQ((std::vector<int32_t> {texel[0], texel[1], texel[2]}), (std::vector<int32_t> {15 * x + 10 * y, 10 * x + 20 * y, 20}))
            << x << "," << y;
    }
    const auto blueOverflows = [](uint64_t block) {
        const std::vector<uint8_t> bytes = Stored(block);
        const int32_t delta = bytes[2] & 7;
        return (bytes[3] & 2) != 0 && ((bytes[2] >> 3) + (delta >= 4 ? delta - 8 : delta) < 0 || (bytes[2] >> 3) + (delta >= 4 ? delta - 8 : delta) > 31);
    };
    EXPECT_TRUE(blueOverflows(planar));
    EXPECT_FALSE(blueOverflows(EncodeETC1Block(pixels)));
}

TEST(ETCEncoder, AlphaBlocks)
{
    uint8_t equal[16];
    std::fill_n(equal, 16, 77);
    EXPECT_EQ(EncodeETC2AlphaBlock(equal), 77u) << "base only";
    EXPECT_EQ(DecodeAlpha(EncodeETC2AlphaBlock(equal)), std::vector<uint8_t>(16, 77));

    // Only 0 and 255: base 127; table 0's multiplier (255 * 2193 >> 16, + 1) is 9, and
    // 127 + 9 * 14 = 253 and 127 - 9 * 15 = -8 (clamped to 0) are its extremes.
    uint8_t extremes[16];
    for (int32_t n = 0; n < 16; ++n)
        extremes[n] = (n & 1) != 0 ? 255 : 0;
    const uint64_t block = EncodeETC2AlphaBlock(extremes);
    EXPECT_EQ(Stored(block)[0], 127);
    const std::vector<uint8_t> decoded = DecodeAlpha(block);
    for (int32_t n = 0; n < 16; ++n)
        EXPECT_LE(std::abs(decoded[(n % 4) * 4 + n / 4] - extremes[n]), 3) << n;
}

// Smooth images through every target and back stay within a small error.
TEST(ETCCompression, EncodeThenDecodeStaysClose)
{
    constexpr int32_t kSide = 32;
    struct Case
    {
        TextureFormat source, target;
        int32_t sourceBytes, blockBytes;
        void (*decode)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
        int32_t decodedBytes, channels;
        double maximumMeanError;
    } const cases[] = {
        {3, 34, 3, 8, &DecodeETCRGBToRGBA, 4, 3, 6.0},   {3, 45, 3, 8, &DecodeETCRGBToRGBA, 4, 3, 6.0},
        {4, 45, 4, 8, &DecodeETCRGBToRGBA, 4, 3, 6.0},   {4, 47, 4, 16, &DecodeETCRGBA8ToRGBA, 4, 4, 6.0},
        {63, 41, 1, 8, &DecodeEACRToR8, 1, 1, 2.0},      {62, 43, 2, 16, &DecodeEACRGToRG, 2, 2, 2.0},
        {63, 34, 1, 8, &DecodeETCRGBToRGBA, 4, 1, 6.0},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> source(kSide * kSide * c.sourceBytes);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                for (int32_t channel = 0; channel < c.sourceBytes; ++channel)
                    source[(y * kSide + x) * c.sourceBytes + channel] = static_cast<uint8_t>(40 + 2 * x + y + 30 * channel + (x * y) % 5);
        std::vector<uint8_t> blocks(kSide / 4 * kSide / 4 * c.blockBytes, 0xEE);
        CompressETCImage(kSide, kSide, source.data(), c.source, blocks.data(), c.target);
        std::vector<uint8_t> decoded(kSide * kSide * c.decodedBytes);
        c.decode(decoded.data(), blocks.data(), kSide, kSide, kSide, kSide);
        double error = 0;
        for (int32_t i = 0; i < kSide * kSide; ++i)
            for (int32_t channel = 0; channel < c.channels; ++channel)
                error += std::abs(decoded[i * c.decodedBytes + channel] - source[i * c.sourceBytes + channel]);
        EXPECT_LT(error / (kSide * kSide * c.channels), c.maximumMeanError) << c.source << " to " << c.target;
    }
}

class ETCCompressionLayoutTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam())
            JobSystem::CreateJobQueue("Job", "Worker", 3, true);
    }
    void TearDown() override
    {
        if (!GetParam())
            return;
        JobSystem::CleanupBeforeShutdown();
        JobSystem::Shutdown();
    }
};

// Blocks lie row by row whether the job workers or the calling thread encode them;
// edge blocks repeat the last column and row.
TEST_P(ETCCompressionLayoutTest, BlocksLieRowByRowAndEdgesRepeat)
{
    // 8 x 8 RGB24 to ETC2 RGB: block (1, 0) is the encoding of columns 4..7 of rows 0..3.
    std::vector<uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 37 % 251);
    std::vector<uint8_t> blocks(32);
    CompressETCImage(8, 8, rgb.data(), 3, blocks.data(), 45);
    uint32_t pixels[16];
    for (int32_t n = 0; n < 16; ++n)
    {
        const uint8_t* texel = &rgb[((n % 4) * 8 + 4 + n / 4) * 3];
        pixels[n] = Word(texel[0], texel[1], texel[2]);
    }
    EXPECT_EQ(std::vector<uint8_t>(blocks.begin() + 8, blocks.begin() + 16), Stored(EncodeETC2RGBBlock(pixels)));

    // 6 x 6 equals the 8 x 8 image that repeats column 5 and row 5.
    std::vector<uint8_t> small(6 * 6 * 3), padded(8 * 8 * 3);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<uint8_t>(i * 53 % 241);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int32_t channel = 0; channel < 3; ++channel)
                padded[(y * 8 + x) * 3 + channel] = small[(std::min(y, 5) * 6 + std::min(x, 5)) * 3 + channel];
    std::vector<uint8_t> fromSmall(32), fromPadded(32);
    CompressETCImage(6, 6, small.data(), 3, fromSmall.data(), 45);
    CompressETCImage(8, 8, padded.data(), 3, fromPadded.data(), 45);
    EXPECT_EQ(fromSmall, fromPadded);

    // 8 x 4 RGBA32 to ETC2 RGBA8: two 16-byte blocks, each alpha half first.
    std::vector<uint8_t> rgba(8 * 4 * 4, 0x40);
    for (int32_t i = 0; i < 8 * 4; ++i)
        rgba[i * 4 + 3] = i < 4 ? 200 : 100; // first row's left half differs
    std::vector<uint8_t> pairs(32);
    CompressETCImage(8, 4, rgba.data(), 4, pairs.data(), 47);
    EXPECT_EQ(pairs[16], 100) << "the right block's alpha is solid 100";
    EXPECT_EQ(std::vector<uint8_t>(pairs.begin() + 17, pairs.begin() + 24), std::vector<uint8_t>(7, 0));

    // Many blocks at once: the same bytes as one block at a time.
    constexpr int32_t kSide = 100 * 4;
    std::vector<uint8_t> large(kSide * kSide * 3);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>((i / 3 % kSide) ^ (i / 3 / kSide) ^ (i % 3 * 85));
    std::vector<uint8_t> encoded(100 * 100 * 8);
    CompressETCImage(kSide, kSide, large.data(), 3, encoded.data(), 34);
    for (const int32_t block : {0, 99, 100, 5050, 9999})
    {
        const int32_t bx = block % 100, by = block / 100;
        for (int32_t n = 0; n < 16; ++n)
        {
            const uint8_t* texel = &large[((by * 4 + n % 4) * kSide + bx * 4 + n / 4) * 3];
            pixels[n] = Word(texel[0], texel[1], texel[2]);
        }
        EXPECT_EQ(std::vector<uint8_t>(encoded.begin() + block * 8, encoded.begin() + block * 8 + 8), Stored(EncodeETC1Block(pixels)))
            << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(OnWorkersAndInline, ETCCompressionLayoutTest, testing::Bool());

TEST(ETCCompression, SingleChannelSourcesFeedEmptyGreenAndBlue)
{
    std::vector<uint8_t> red(16);
    for (int32_t i = 0; i < 16; ++i)
        red[i] = static_cast<uint8_t>(i * 16);
    uint32_t pixels[16];
    for (int32_t n = 0; n < 16; ++n)
        pixels[n] = Word(red[(n % 4) * 4 + n / 4], 0, 0);
    std::vector<uint8_t> block(8);
    CompressETCImage(4, 4, red.data(), 63, block.data(), 34);
    EXPECT_EQ(block, Stored(EncodeETC1Block(pixels)));
    EXPECT_FALSE(CanCompressETCImage(5, 34));
    EXPECT_TRUE(UseETCCompression());
}
} // namespace
