#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "core/math/ColorUtility.h"
#include "core/math/HalfFloat.h"
#include "core/math/PerlinNoise.h"

namespace
{
bool Parse(const char* text, ColorRGBA32& out)
{
    return ParseHtmlColor(core::string_ref(text), out);
}
} // namespace

TEST(ColorTemperature, MatchesKnownValues)
{
    // Values of the rational fits worked out apart from the code. Below 1000 K
    // reads as 1000 K and above 40000 K as 40000 K; at 6570 K red and green
    // already take the upper fits while blue still takes the lower one; at
    // 1500 K blue comes out negative and clamps to 0.
    struct Case
    {
        float kelvin, r, g, b;
    };
    const Case cases[] = {
        {500.0f, 1.00000f, 0.04161f, 0.00334f},
        {1000.0f, 1.00000f, 0.04161f, 0.00334f},
        {1500.0f, 1.00000f, 0.14694f, 0.00000f},
        {2000.0f, 1.00000f, 0.25386f, 0.01330f},
        {3000.0f, 1.00000f, 0.45780f, 0.14784f},
        {4000.0f, 1.00000f, 0.63486f, 0.36672f},
        {5500.0f, 1.00000f, 0.84109f, 0.74585f},
        {6500.0f, 1.00000f, 0.94336f, 0.98279f},
        {6570.0f, 1.00000f, 0.95172f, 0.99832f},
        {6600.0f, 0.99689f, 0.94774f, 1.00000f},
        {8000.0f, 0.76165f, 0.81258f, 1.00000f},
        {10000.0f, 0.60289f, 0.71006f, 1.00000f},
        {20000.0f, 0.39244f, 0.55627f, 1.00000f},
        {40000.0f, 0.32911f, 0.50275f, 1.00000f},
        {50000.0f, 0.32911f, 0.50275f, 1.00000f},
        // Not a temperature: read as the low end, like a negative one, never a NaN colour.
        {std::numeric_limits<float>::quiet_NaN(), 1.00000f, 0.04161f, 0.00334f},
        {-std::numeric_limits<float>::infinity(), 1.00000f, 0.04161f, 0.00334f},
        {std::numeric_limits<float>::infinity(), 0.32911f, 0.50275f, 1.00000f},
    };
    for (const Case& c : cases)
    {
        const ColorRGBA color = CorrelatedColorTemperatureToRGB(c.kelvin);
        EXPECT_NEAR(color.r, c.r, 2e-5f) << c.kelvin;
        EXPECT_NEAR(color.g, c.g, 2e-5f) << c.kelvin;
        EXPECT_NEAR(color.b, c.b, 2e-5f) << c.kelvin;
        EXPECT_EQ(color.a, 1.0f) << c.kelvin;
    }
}

TEST(ParseHtmlColor, AcceptsHexFormsAndNames)
{
    struct Case { const char* text; ColorRGBA32 expected; };
    const Case cases[] = {
        { "#F0A", { 255, 0, 170, 255 } },
        { "#F0A8", { 255, 0, 170, 136 } },
        { "#12ab3C", { 0x12, 0xAB, 0x3C, 255 } },
        { "#12ab3C80", { 0x12, 0xAB, 0x3C, 0x80 } },
        { "RED", { 255, 0, 0, 255 } },
        { "lightBlue", { 173, 216, 230, 255 } },
        { "aqua", { 0, 255, 255, 255 } },
    };
    for (const Case& c : cases)
    {
        ColorRGBA32 out;
        EXPECT_TRUE(Parse(c.text, out)) << c.text;
        EXPECT_EQ(c.expected, out) << c.text;
    }
}

TEST(ParseHtmlColor, RejectsMalformedText)
{
    for (const char* text : { "", "#", "#1", "#12", "#12345", "#1234567", "#GG0000", "#12 456", "#123456789", "reddish", "gray" })
    {
        ColorRGBA32 out(1, 2, 3, 4);
        EXPECT_FALSE(Parse(text, out)) << text;
    }
    // Only the given length is read.
    ColorRGBA32 out;
    EXPECT_TRUE(ParseHtmlColor(core::string_ref("bluered", 4), out));
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), out);
}

TEST(PerlinNoise2D, IsSymmetricZeroOnLatticeAndBounded)
{
    std::set<int> values;
    for (int i = 0; i < 256; ++i)
        values.insert(static_cast<int>(std::lround(PerlinNoise2D(static_cast<float>(i) + 0.5f, 0.5f) * 1e6f)));
    EXPECT_GT(values.size(), 10u); // not constant

    for (float x : { 0.0f, 3.0f, 17.0f, 300.0f })
        EXPECT_EQ(0.0f, PerlinNoise2D(x, 5.0f));
    for (float x = 0.05f; x < 20.0f; x += 0.37f)
    {
        const float y = x * 0.7f + 1.3f;
        EXPECT_EQ(PerlinNoise2D(x, y), PerlinNoise2D(-x, y));
        EXPECT_EQ(PerlinNoise2D(x, y), PerlinNoise2D(x, -y));
        EXPECT_LE(std::fabs(PerlinNoise2D(x, y)), 1.0f);
    }
    // The lattice repeats every 256 cells.
    EXPECT_FLOAT_EQ(PerlinNoise2D(1.25f, 2.5f), PerlinNoise2D(257.25f, 2.5f));
    // Huge and non-finite inputs are defined.
    EXPECT_EQ(0.0f, PerlinNoise2D(3e30f, 1e20f));
    EXPECT_TRUE(std::isnan(PerlinNoise2D(std::numeric_limits<float>::quiet_NaN(), 0.5f)));
}

TEST(FloatToHalf, ConvertsNormalsSubnormalsOverflowAndNaN)
{
    struct Case { float value; uint16_t half; };
    const Case cases[] = {
        { 1.0f, 0x3C00 }, { -2.0f, 0xC000 }, { 0.5f, 0x3800 }, { 65504.0f, 0x7BFF }, { 65520.0f, 0x7C00 },
        { 1e10f, 0x7C00 }, { 1e-10f, 0 }, { -0.0f, 0x8000 }, { 5.9604645e-8f, 0x0001 }, { 6.1035156e-5f, 0x0400 },
        { 3.0517578e-5f, 0x0200 }, { 1.00048828125f, 0x3C01 } /* tie rounds up */, { 1.000244140625f, 0x3C00 },
        { std::numeric_limits<float>::infinity(), 0x7C00 }, { -std::numeric_limits<float>::infinity(), 0xFC00 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.half, FloatToHalf(c.value)) << c.value;

    const uint16_t nan = FloatToHalf(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(0x7C00, nan & 0x7C00);
    EXPECT_NE(0, nan & 0x03FF);
}

TEST(HalfToFloat, DecodesEveryPatternExactly)
{
    // Published binary16 values: signed zeros, the smallest and largest subnormals,
    // the smallest normal, 1/3 rounded, the largest finite value and infinities.
    struct Case { uint16_t half; float value; };
    const Case cases[] = {
        { 0x0000, 0.0f }, { 0x0001, 5.9604644775390625e-8f }, { 0x03FF, 6.097555160522461e-5f },
        { 0x0400, 6.103515625e-5f }, { 0x3555, 0.333251953125f }, { 0x3C00, 1.0f }, { 0x3C01, 1.0009765625f },
        { 0xC000, -2.0f }, { 0x7BFF, 65504.0f }, { 0x7C00, std::numeric_limits<float>::infinity() },
        { 0xFC00, -std::numeric_limits<float>::infinity() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, HalfToFloat(c.half)) << std::hex << c.half;
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(0.0f, HalfToFloat(0x8000));

    // Every finite and infinite pattern survives the way back; NaNs stay NaN with their payload.
    for (uint32_t h = 0; h <= 0xFFFF; ++h)
    {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        if ((h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0)
        {
            ASSERT_TRUE(std::isnan(f)) << std::hex << h;
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            ASSERT_EQ((h & 0x03FFu) << 13, bits & 0x007FFFFFu) << std::hex << h;
            continue;
        }
        ASSERT_EQ(h, FloatToHalf(f)) << std::hex << h;
    }
}
