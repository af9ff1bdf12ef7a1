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

TEST(ColorTemperature, ClampsRangeAndSwitchesFormulasAt6570)
{
    EXPECT_EQ(CorrelatedColorTemperatureToRGB(1000), CorrelatedColorTemperatureToRGB(500));
    EXPECT_EQ(CorrelatedColorTemperatureToRGB(40000), CorrelatedColorTemperatureToRGB(50000));

    const ColorRGBA warm = CorrelatedColorTemperatureToRGB(2000);
    EXPECT_EQ(1.0f, warm.r);
    EXPECT_LT(warm.b, warm.g);
    EXPECT_EQ(1.0f, warm.a);

    // At 6570 K red and green use the upper formulas while blue uses the lower one.
    const ColorRGBA edge = CorrelatedColorTemperatureToRGB(6570);
    const float t = 6.57f;
    const float upperRed = (0.216422f * t + 1.35651f + 0.000633715f * t * t) / (0.918711f * t - 3.24223f);
    const float lowerBlue = (-523.53f * t + 348.963f + 183.62f * t * t) / (-214.52f * t + 2848.82f + 78.8614f * t * t);
    EXPECT_FLOAT_EQ(std::fmin(upperRed, 1.0f), edge.r);
    EXPECT_FLOAT_EQ(std::fmin(lowerBlue, 1.0f), edge.b);

    const ColorRGBA cold = CorrelatedColorTemperatureToRGB(20000);
    EXPECT_EQ(1.0f, cold.b);
    EXPECT_LT(cold.r, 1.0f);
    for (float k : { 1000.0f, 3000.0f, 6570.0f, 10000.0f, 40000.0f })
    {
        const ColorRGBA c = CorrelatedColorTemperatureToRGB(k);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_GE(c[i], 0.0f);
            EXPECT_LE(c[i], 1.0f);
        }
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
