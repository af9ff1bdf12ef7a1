#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/math/HalfFloat.h"
#include "core/threads/ThreadSanitizerSupport.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/image/MipMaps.h"

namespace
{
TEST(MipMaps, TwoDimensionalLevelsAverageTheLevelAbove)
{
    // 4x4 RGBA8 whose quadrants hold 2x2 groups of known values, then 2x2 and 1x1.
    std::vector<uint8_t> chain((16 + 4 + 1) * 4, 0);
    const uint8_t quadrant[2][2][4] = {{{0, 4, 8, 12}, {40, 44, 48, 52}}, {{100, 104, 108, 112}, {200, 204, 208, 212}}};
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* values = quadrant[y / 2][x / 2];
            for (int c = 0; c < 4; ++c)
                chain[(y * 4 + x) * 4 + c] = static_cast<uint8_t>(values[c] + (x % 2) * 2 + (y % 2));
        }
    }
    GenerateMipMaps(chain.data(), 4, 4, 1, 3, 8);
    for (int q = 0; q < 4; ++q)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(chain[64 + q * 4 + c], quadrant[q / 2][q % 2][c] + 1.5, 1.0) << "quadrant " << q << " channel " << c;
    }
    for (int c = 0; c < 4; ++c)
    {
        const double mean = (chain[64 + c] + chain[68 + c] + chain[72 + c] + chain[76 + c]) / 4.0;
        EXPECT_NEAR(chain[80 + c], mean, 1.0) << c;
    }
}

TEST(MipMaps, ANarrowImageKeepsItsWidth)
{
    // 1x8 R8: levels 1x8, 1x4, 1x2, 1x1 back to back, in a buffer of exactly that size.
    std::vector<uint8_t> chain = {10, 10, 20, 20, 30, 30, 40, 40, 0, 0, 0, 0, 0, 0, 0};
    GenerateMipMaps(chain.data(), 1, 8, 1, 4, 5);
    EXPECT_EQ(std::vector<uint8_t>(chain.begin() + 8, chain.end()), (std::vector<uint8_t> {10, 20, 30, 40, 15, 35, 25}));
}

TEST(MipMaps, VolumesAverageSlicePairsPerChannel)
{
    {
        // 4x4x3 RGBA floats: slices 1, 3 and 100; level 1 is 2x2x1 and ignores the third slice.
        std::vector<float> chain(4 * 4 * 3 * 4 + 2 * 2 * 4, -1.0f);
        for (int slice = 0; slice < 3; ++slice)
            std::fill_n(chain.begin() + slice * 64, 64, slice == 0 ? 1.0f : slice == 1 ? 3.0f : 100.0f);
        GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 4, 4, 3, 2, 52);
        EXPECT_EQ(std::vector<float>(chain.begin() + 192, chain.end()), std::vector<float>(16, 2.0f));
    }
    {
        // 2x2x2 RGBA halves: the mean of 1 and the next half up is a tie, rounded away from zero.
        std::vector<uint16_t> chain(2 * 2 * 2 * 4 + 4, 0);
        std::fill_n(chain.begin(), 16, uint16_t(0x3C00));
        std::fill_n(chain.begin() + 16, 16, uint16_t(0x3C01));
        GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 2, 2, 2, 2, 48);
        EXPECT_EQ(std::vector<uint16_t>(chain.begin() + 32, chain.end()), std::vector<uint16_t>(4, 0x3C01));
    }
    {
        // 2x2x2 R5G6B5: all red, then all green. A byte-wise mean would mix the channels' bits.
        std::vector<uint16_t> chain(2 * 2 * 2 + 1, 0);
        std::fill_n(chain.begin(), 4, uint16_t(0xF800));
        std::fill_n(chain.begin() + 4, 4, uint16_t(0x07E0));
        GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 2, 2, 2, 2, 69);
        const uint16_t mean = chain[8];
        EXPECT_NEAR(mean >> 11, 15.5, 0.5);
        EXPECT_NEAR((mean >> 5) & 63, 31.5, 0.5);
        EXPECT_EQ(mean & 31, 0);
    }
}

// Signed and integer formats, which the blit does not scale, still get levels that
// average the level above, signed values as signed.
TEST(MipMaps, SignedAndIntegerFormatsAverageTheirValues)
{
    const struct
    {
        GraphicsFormat format;
        int32_t componentBytes;
        bool isSigned;
        std::vector<int64_t> pixels; // a 2x2 one-channel image
        int64_t mean;
    } cases[] = {
        {9, 1, true, {-100, 100, -50, 50}, 0}, // R8 SNorm: read unsigned, the mean would be -128
        {17, 1, true, {-100, -100, -20, -20}, -60}, // R8 SInt
        {13, 1, false, {10, 20, 30, 40}, 25},       // R8 UInt
        {25, 2, true, {-30000, 30000, -10000, 10000}, 0}, // R16 SNorm
        {33, 2, true, {-30000, -30000, -10000, -10000}, -20000}, // R16 SInt
        {29, 2, false, {60000, 60000, 50000, 50000}, 55000}, // R16 UInt
        {41, 4, true, {-2000000000, -2000000000, -1000000000, -1000000000}, -1500000000}, // R32 SInt
        {37, 4, false, {4000000000, 4000000000, 3000000000, 3000000000}, 3500000000}, // R32 UInt
    };
    const auto store = [](uint8_t* at, int64_t value, int32_t bytes) {
        for (int32_t b = 0; b < bytes; ++b)
            at[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
    };
    const auto load = [](const uint8_t* at, int32_t bytes, bool isSigned) {
        uint64_t value = 0;
        for (int32_t b = 0; b < bytes; ++b)
            value |= uint64_t(at[b]) << (8 * b);
        const int32_t unused = 64 - 8 * bytes;
        return isSigned ? static_cast<int64_t>(value << unused) >> unused : static_cast<int64_t>(value);
    };
    for (const auto& c : cases)
    {
        const int32_t n = c.componentBytes;
        // As a 2x2 image, and as two 1x2 slices of a volume (slice 0 holds the first pair).
        for (const int32_t depth : {1, 2})
        {
            std::vector<uint8_t> chain(5 * n, 0x37);
            for (size_t i = 0; i < 4; ++i)
                store(chain.data() + i * n, c.pixels[i], n);
            GenerateMipMaps(chain.data(), 3 - depth, 2, depth, 2, c.format);
            EXPECT_EQ(load(chain.data() + 4 * n, n, c.isSigned), c.mean) << "format " << c.format << ", depth " << depth;
        }
    }
}

TEST(MipMaps, HalfFormatsWithoutABlitKernelAverageToo)
{
    // 2x2 RGB16 SFloat: every channel 1, 2, 3 and 6, whose mean is 3; and the same as two
    // 1x2 slices of a volume.
    for (const int32_t depth : {1, 2})
    {
        std::vector<uint16_t> chain(5 * 3, 0x7BFF);
        const float values[4] = {1.0f, 2.0f, 3.0f, 6.0f};
        for (size_t i = 0; i < 4; ++i)
            std::fill_n(chain.begin() + i * 3, 3, FloatToHalf(values[i]));
        GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 3 - depth, 2, depth, 2, 47);
        EXPECT_EQ(std::vector<uint16_t>(chain.begin() + 12, chain.end()), std::vector<uint16_t>(3, FloatToHalf(3.0f))) << "depth " << depth;
    }
}

// Packed formats the blit has no kernel for are refused once, by name, and no level is
// written; the packed formats it reads are still filtered.
TEST(MipMaps, PackedFormatsWithoutAFilterAreRefused)
{
    const struct
    {
        GraphicsFormat format;
        const char* name;
        bool filtered;
    } cases[] = {
        {68, "R5G6B5", false}, {70, "RGB5A1", false},  {71, "BGR5A1", false}, {72, "A1RGB5", false}, {84, "BGR10XR", false},
        {141, "YUV", false},   {66, "RGBA4", true},    {69, "B5G6B5", true},  {75, "RGB10A2", true}, {77, "RGB10A2", true},
        {80, "BGR10A2", true}, {82, "BGR10A2XR", true}, {86, "BGRA10XR", true},
    };
    for (const auto& c : cases)
    {
        const size_t pixel = GetGraphicsFormatBlockSize(c.format);
        // A uniform 2x2 image (or two 1x2 slices) over a level 1 of other bytes.
        for (const int32_t depth : {1, 2})
        {
            std::vector<uint8_t> chain(5 * pixel, 0x11);
            std::fill(chain.begin() + 4 * pixel, chain.end(), 0x37);
            LogCapture log;
            GenerateMipMaps(chain.data(), 3 - depth, 2, depth, 2, c.format);
            const std::vector<uint8_t> level1(chain.begin() + 4 * pixel, chain.end());
            if (c.filtered)
            {
                EXPECT_TRUE(log.entries().empty()) << c.format << ", depth " << depth;
                EXPECT_EQ(level1, std::vector<uint8_t>(pixel, 0x11)) << c.format << ", depth " << depth;
            }
            else
            {
                EXPECT_EQ(log.entries().size(), 1u) << c.format << ", depth " << depth;
                EXPECT_TRUE(log.Contains("Mipmaps cannot be generated for images of format")) << c.format;
                EXPECT_TRUE(log.Contains(c.name)) << c.format;
                EXPECT_EQ(level1, std::vector<uint8_t>(pixel, 0x37)) << c.format << ", depth " << depth;
            }
        }
    }
}

// 10-10-10-2 words average field by field (signed fields as signed, flooring):
// averaging their bytes would carry bits of one field into the next.
TEST(MipMaps, TenBitFieldsAverageEachField)
{
    const auto pack = [](const int32_t (&fields)[4]) {
        return uint32_t(fields[0] & 0x3FF) | uint32_t(fields[1] & 0x3FF) << 10 | uint32_t(fields[2] & 0x3FF) << 20 | uint32_t(fields[3] & 3) << 30;
    };
    const struct
    {
        GraphicsFormat format;
        int32_t pixels[4][4];
        int32_t mean[4];
    } cases[] = {
        {75, {{512, 0, 1023, 3}, {511, 4, 1, 0}, {512, 0, 0, 1}, {511, 8, 2, 2}}, {511, 3, 256, 1}},
        {78, {{512, 0, 1023, 3}, {511, 4, 1, 0}, {512, 0, 0, 1}, {511, 8, 2, 2}}, {511, 3, 256, 1}},
        {77, {{-512, -4, 100, -2}, {511, -4, 102, 1}, {-1, -4, 104, -1}, {0, -4, 106, 0}}, {-1, -4, 103, -1}},
    };
    for (const auto& c : cases)
    {
        // A 2x2 image, or two 1x2 slices, then level 1.
        for (const int32_t depth : {1, 2})
        {
            std::vector<uint32_t> chain(5, 0x11111111u);
            for (int i = 0; i < 4; ++i)
                chain[size_t(i)] = pack(c.pixels[i]);
            LogCapture log;
            GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 3 - depth, 2, depth, 2, c.format);
            EXPECT_TRUE(log.entries().empty()) << c.format << ", depth " << depth;
            EXPECT_EQ(chain[4], pack(c.mean)) << c.format << ", depth " << depth;
        }
    }
}

// Test-side codecs for the packed float formats, exact for the small integers used here.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// 5-bit exponent (bias 15) over `mantissa` bits.
uint32_t SmallFloatField(float value, int32_t mantissa)
{
    return value == 0.0f ? 0 : (FloatBits(value) - 0x38000000u) >> (23 - mantissa);
}

float SmallFloatValue(uint32_t field, int32_t mantissa)
{
    return field == 0 ? 0.0f : BitsFloat((field << (23 - mantissa)) + 0x38000000u);
}

// Shared exponent, bias 15, 9-bit mantissas; every channel a multiple of 2^(exponent - 24).
uint32_t EncodeRGB9E5(const float (&rgb)[3], int32_t exponent)
{
    uint32_t packed = static_cast<uint32_t>(exponent) << 27;
    for (int32_t c = 0; c < 3; ++c)
        packed |= static_cast<uint32_t>(std::ldexp(rgb[c], 24 - exponent)) << (9 * c);
    return packed;
}

void DecodeRGB9E5(uint32_t packed, float (&rgb)[3])
{
    for (int32_t c = 0; c < 3; ++c)
        rgb[c] = std::ldexp(static_cast<float>(packed >> (9 * c) & 0x1FF), static_cast<int32_t>(packed >> 27) - 24);
}

uint32_t EncodeRG11B10(const float (&rgb)[3])
{
    return SmallFloatField(rgb[0], 6) | SmallFloatField(rgb[1], 6) << 11 | SmallFloatField(rgb[2], 5) << 22;
}

void DecodeRG11B10(uint32_t packed, float (&rgb)[3])
{
    rgb[0] = SmallFloatValue(packed & 0x7FF, 6);
    rgb[1] = SmallFloatValue(packed >> 11 & 0x7FF, 6);
    rgb[2] = SmallFloatValue(packed >> 22, 5);
}

// The packed float formats go through the float blit: each level holds the per-channel
// mean of the 2 x 2 pixels (and, in a volume, the two slices) above it.
TEST(MipMaps, PackedFloatFormatsAverageTheirChannels)
{
    const struct
    {
        GraphicsFormat format;
        const char* name;
        uint32_t (*encode)(const float (&)[3]);
        void (*decode)(uint32_t, float (&)[3]);
    } cases[] = {
        {73, "RGB9E5", [](const float (&rgb)[3]) { return EncodeRGB9E5(rgb, 22); }, DecodeRGB9E5},
        {74, "RG11B10", EncodeRG11B10, DecodeRG11B10},
    };
    // Per 2 x 2 block of a 4 x 4 slice: four pixels whose channels differ, means 3, 6 and 12
    // times the block's scale; the second slice of a volume holds the same doubled.
    const float pixel[4] = {1.0f, 2.0f, 3.0f, 6.0f};
    const float blockScale[4] = {1.0f, 0.5f, 2.0f, 0.25f};
    const auto value = [&](int32_t slice, int32_t x, int32_t y, int32_t c) {
        return pixel[(y % 2) * 2 + x % 2] * blockScale[(y / 2) * 2 + x / 2] * float(1 << c) * float(slice + 1);
    };
    for (const auto& t : cases)
    {
        for (const int32_t depth : {1, 2})
        {
            // Levels 4x4xd, 2x2x1, 1x1x1.
            std::vector<uint32_t> chain(16 * depth + 4 + 1, 0xFFFFFFFFu);
            for (int32_t slice = 0; slice < depth; ++slice)
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < 4; ++x)
                    {
                        const float rgb[3] = {value(slice, x, y, 0), value(slice, x, y, 1), value(slice, x, y, 2)};
                        chain[slice * 16 + y * 4 + x] = t.encode(rgb);
                    }
            LogCapture log;
            GenerateMipMaps(reinterpret_cast<uint8_t*>(chain.data()), 4, 4, depth, 3, t.format);
            EXPECT_TRUE(log.entries().empty()) << t.name << ", depth " << depth;
            const float sliceMean = depth == 1 ? 1.0f : 1.5f;
            float overall[3] = {0, 0, 0};
            for (int32_t block = 0; block < 4; ++block)
            {
                float rgb[3];
                t.decode(chain[16 * depth + block], rgb);
                for (int32_t c = 0; c < 3; ++c)
                {
                    overall[c] += rgb[c] / 4;
                    EXPECT_NEAR(rgb[c], 3.0f * blockScale[block] * float(1 << c) * sliceMean, 1.0f / 16)
                        << t.name << ", depth " << depth << ", block " << block << ", channel " << c;
                }
            }
            float last[3];
            t.decode(chain.back(), last);
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(last[c], overall[c], overall[c] / 32) << t.name << ", depth " << depth << ", channel " << c;
        }
    }
}

// Mipmaps of images whose scratch is more than the sanitizer ever hands out,
// mapped as address space only and never touched; 0 when each was refused.
int32_t MipMapsWithoutScratch()
{
    const struct
    {
        int32_t width, height, depth;
    } cases[] = {{1 << 18, 1 << 18, 1}, {1 << 21, 1 << 20, 2}};
    int32_t code = 0;
    for (const auto& t : cases)
    {
        const size_t level0 = size_t(t.width) * t.height * t.depth * 4;
        const size_t bytes = level0 + level0 / 4;
        void* chain = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (chain == MAP_FAILED)
            return 2;
        LogCapture log;
        GenerateMipMaps(static_cast<uint8_t*>(chain), t.width, t.height, t.depth, 2, 74);
        if (!log.Contains("the levels from there on are left as they were"))
            code |= 4 << t.depth;
        munmap(chain, bytes);
    }
    return code;
}

// RG11B10 levels are filtered through floats, five times the image's bytes. A
// large image whose scratch cannot be had keeps its levels and reports it,
// instead of stopping the player. Run in a child told that an impossible
// allocation returns null, as it does without the sanitizer.
TEST(MipMaps, ScratchThatCannotBeHadLeavesTheLevels)
{
    // Its shadow memory cannot cover images of hundreds of gigabytes.
    if (kThreadSanitizerBuild)
        GTEST_SKIP() << "the images lie beyond the thread sanitizer's application memory";
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string saved = inherited != nullptr ? inherited : "";
    setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(MipMapsWithoutScratch()), testing::ExitedWithCode(0), "");
    if (inherited != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

TEST(MipMaps, ZeroSizeIsRefusedWithAWarning)
{
    LogCapture log;
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    GenerateMipMaps(data, 0, 2, 1, 2, 8);
    EXPECT_TRUE(log.Contains("Invalid width (0) or height (2) used for creating mipmaps."));
    EXPECT_EQ(data[7], 8);
    GenerateMipMaps(nullptr, 4, 4, 1, 3, 8); // no data: nothing to write
}
} // namespace
