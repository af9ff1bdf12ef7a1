/*
 * Checks how gradient keys are stored, evaluated and baked into a table of samples. Colour and
 * alpha share the entries of m_Keys but have separate 16-bit times, and the setters quantize those
 * times, sort the keys and cap their number. Some cases go through the setters, while others write
 * the fields directly to get unsorted, infinite or NaN keys in. Evaluate gives the colour at one
 * time; BakeGradient merges both sets of times and packs the colours into bytes, so several cases
 * run both on the same gradient.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/math/Gradient.h"

namespace
{
GradientColorKey ColorKey(float r, float g, float b, float time)
{
    return GradientColorKey { ColorRGBA(r, g, b, 1), time };
}

float QuantizedTime(float t)
{
    return static_cast<uint16_t>(t * 65535.0f + 0.5f) / 65535.0f;
}

void ExpectColorNear(const ColorRGBA& expected, const ColorRGBA& actual, float tolerance)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance) << "channel " << i;
}
} // namespace

TEST(Gradient, DefaultIsOpaqueWhiteOverTwoKeys)
{
    const Gradient g;
    EXPECT_EQ(2, g.m_NumColorKeys);
    EXPECT_EQ(2, g.m_NumAlphaKeys);
    EXPECT_EQ(65535, g.m_ColorTimes[1]);
    EXPECT_EQ(ColorRGBA(0, 0, 0, 0), g.m_Keys[2]);
    ExpectColorNear(ColorRGBA(1, 1, 1, 1), g.Evaluate(0.4f), 0.0f);
    // Pins the size: eight four-float colours take 128 bytes and two sets of eight 16-bit times
    // take 32, which leaves 8 for everything else.
    EXPECT_EQ(168u, sizeof(Gradient));
}

TEST(Gradient, SetColorKeysQuantizesSortsAndCaps)
{
    Gradient g;
    // Red repeats the time, so after sorting the red channel tells which input key landed in which
    // entry.
    const GradientColorKey unsorted[] = { ColorKey(0.8f, 0, 0, 0.8f), ColorKey(0.2f, 0, 0, 0.2f), ColorKey(0.5f, 0, 0, 0.5f) };
    g.SetColorKeys(unsorted, 3);
    EXPECT_EQ(3, g.m_NumColorKeys);
    const uint16_t expectedTimes[] = { 13107, 32768, 52428 };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expectedTimes[i], g.m_ColorTimes[i]);
        // Maps the sorted position back to the input: entries 0, 1, 2 come from inputs 1, 2, 0.
        EXPECT_EQ(unsorted[i == 0 ? 1 : i == 1 ? 2 : 0].color.r, g.m_Keys[i].r);
    }
    EXPECT_EQ(1.0f, g.m_Keys[0].a); // alpha untouched by colour keys

    // Red is the index here, so a last entry of 7 shows that the ninth key was dropped and the
    // first eight were kept.
    std::vector<GradientColorKey> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(ColorKey(static_cast<float>(i), 0, 0, i / 8.0f));
    g.SetColorKeys(nine.data(), 9);
    EXPECT_EQ(8, g.m_NumColorKeys);
    EXPECT_EQ(7.0f, g.m_Keys[7].r);

    const GradientColorKey ties[] = { ColorKey(1, 0, 0, 0.5f), ColorKey(0, 1, 0, 0.5f), ColorKey(0, 0, 1, 0.1f) };
    g.SetColorKeys(ties, 3);
    EXPECT_EQ(1.0f, g.m_Keys[0].b);
    EXPECT_EQ(1.0f, g.m_Keys[1].r); // equal times keep their order
    EXPECT_EQ(1.0f, g.m_Keys[2].g);

    struct Case { float time; uint16_t stored; };
    // Times are clamped to 0 to 1 before they are quantized, and NaN counts as 0.
    for (const Case& c : { Case { 1.5f, 65535 }, Case { -0.2f, 0 }, Case { 0.5f, 32768 }, Case { std::numeric_limits<float>::quiet_NaN(), 0 } })
    {
        const GradientAlphaKey keys[] = { { 1, 0.0f }, { 0.5f, c.time } };
        g.SetAlphaKeys(keys, 2);
        // The other key sits at time 0. A stored 0 therefore ties with it and is found in entry 0,
        // while a larger time sorts into entry 1.
        EXPECT_EQ(c.stored, g.m_AlphaTimes[c.stored == 0 ? 0 : 1]) << c.time;
    }
}

TEST(Gradient, FewerThanTwoKeysSpanTheWholeRange)
{
    Gradient g;
    const GradientColorKey one[] = { ColorKey(0.25f, 0.5f, 0.75f, 0.3f) };
    // A single key loses its own time of 0.3: its colour is written to both ends, at 0 and 65535,
    // so evaluation still has two keys to work between.
    g.SetColorKeys(one, 1);
    EXPECT_EQ(2, g.m_NumColorKeys);
    EXPECT_EQ(0, g.m_ColorTimes[0]);
    EXPECT_EQ(65535, g.m_ColorTimes[1]);
    EXPECT_EQ(0.5f, g.m_Keys[1].g);

    g.SetColorKeys(nullptr, 0);
    EXPECT_EQ(2, g.m_NumColorKeys);
    EXPECT_EQ(0.75f, g.m_Keys[0].b); // entry 0 keeps its previous colour
    EXPECT_EQ(0.75f, g.m_Keys[1].b);
}

TEST(Gradient, BlendAndFixedEvaluation)
{
    Gradient g;
    const GradientColorKey blackWhite[] = { ColorKey(0, 0, 0, 0), ColorKey(1, 1, 1, 1) };
    // Each alpha key is the alpha followed by its time: 0 at 0.25 and 1 at 0.75, so 0.5 lies
    // halfway and gives 0.5. Outside the two times the nearer key holds.
    const GradientAlphaKey alpha[] = { { 0.0f, 0.25f }, { 1.0f, 0.75f } };
    g.SetKeys(blackWhite, 2, alpha, 2);
    ExpectColorNear(ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f), g.Evaluate(0.5f), 1e-4f);
    EXPECT_EQ(0.0f, g.Evaluate(0.1f).a); // clamped to the first alpha key
    EXPECT_EQ(1.0f, g.Evaluate(0.9f).a);

    const GradientColorKey three[] = { ColorKey(1, 0, 0, 0), ColorKey(0, 1, 0, 0.5f), ColorKey(0, 0, 1, 1) };
    g.SetColorKeys(three, 3);
    g.m_Mode = Gradient::kFixed;
    // Fixed mode takes the first key at or after the time, so 0.3 gives the green key at 0.5. The
    // expected alpha is read from the gradient itself, which leaves only the colour under test
    // here.
    ExpectColorNear(ColorRGBA(0, 1, 0, g.Evaluate(0.3f).a), g.Evaluate(0.3f), 0.0f);
    ExpectColorNear(ColorRGBA(1, 0, 0, 0), g.Evaluate(0.0f), 0.0f);
}

// Fixed mode has to hand back the key itself. Infinity times 0 and infinity minus infinity are
// both NaN, so blending arithmetic on these keys could spoil a channel.
TEST(Gradient, FixedModeGivesInfiniteKeysUnchanged)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        ColorRGBA key; // the second key of a black-to-key gradient
    };
    const Case cases[] = {
        { "infinite red", ColorRGBA(inf, 0, 0, 1) },
        { "minus infinite green", ColorRGBA(0, -inf, 0, 1) },
        { "infinite alpha", ColorRGBA(0, 0, 1, inf) },
    };
    for (const Case& c : cases)
    {
        Gradient g;
        g.m_Mode = Gradient::kFixed;
        // The default gradient already has two keys at 0 and 1, so replacing their colours is
        // enough. Both times below then resolve to the second key.
        g.m_Keys[0] = ColorRGBA(0, 0, 0, 0);
        g.m_Keys[1] = c.key;
        for (float t : { 0.5f, 1.0f })
        {
            const ColorRGBA got = g.Evaluate(t);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(c.key[i], got[i]) << c.name << " t " << t << " channel " << i;
        }

        BakedGradient baked;
        BakeGradient(g, baked);
        // Samples just before the second key and at 1 take its colour, clamped into a byte.
        const ColorRGBA32 packed(c.key.r > 0 ? 255 : 0, 0, c.key.b > 0 ? 255 : 0, c.key.a > 0 ? 255 : 0);
        EXPECT_EQ(packed.AsUInt32(), baked.colors[1]) << c.name;
        EXPECT_EQ(packed.AsUInt32(), baked.colors[2]) << c.name;
    }
}

TEST(Gradient, KeysReadOutOfOrderEvaluateAsTheSetterSortsThem)
{
    // Times as a file may hold them: not sorted, and left as written.
    struct Case
    {
        const char* name;
        int mode;
        float colorTimes[3];
        float alphaTimes[2];
    };
    const Case cases[] = {
        { "descending blend", Gradient::kBlend, { 1.0f, 0.5f, 0.0f }, { 0.75f, 0.25f } },
        { "descending fixed", Gradient::kFixed, { 1.0f, 0.5f, 0.0f }, { 0.75f, 0.25f } },
        { "middle key last", Gradient::kBlend, { 0.2f, 0.9f, 0.6f }, { 0.1f, 0.1f } },
    };
    // The alphas of the first two colours also serve as the alpha keys. The third alpha goes
    // unused, since there are only two alpha keys.
    const ColorRGBA colors[] = { ColorRGBA(1, 0, 0, 0.2f), ColorRGBA(0, 1, 0, 0.9f), ColorRGBA(0, 0, 1, 0) };
    for (const Case& c : cases)
    {
        Gradient read;
        read.m_Mode = c.mode;
        read.m_NumColorKeys = 3;
        GradientColorKey colorKeys[3];
        GradientAlphaKey alphaKeys[2];
        for (int i = 0; i < 3; ++i)
        {
            read.m_Keys[i] = colors[i];
            // The same rounding as in the setter, so both gradients hold equal times and differ
            // only in key order.
            read.m_ColorTimes[i] = static_cast<uint16_t>(c.colorTimes[i] * 65535.0f + 0.5f);
            colorKeys[i] = GradientColorKey { colors[i], c.colorTimes[i] };
        }
        for (int i = 0; i < 2; ++i)
        {
            read.m_AlphaTimes[i] = static_cast<uint16_t>(c.alphaTimes[i] * 65535.0f + 0.5f);
            alphaKeys[i] = GradientAlphaKey { colors[i].a, c.alphaTimes[i] };
        }
        // Kept from before any evaluation, to show at the end that Evaluate and BakeGradient left
        // the order of the keys as it was.
        const Gradient stored = read;
        // The reference: the same keys passed through the setters, which sort them.
        Gradient sorted;
        sorted.m_Mode = c.mode;
        sorted.SetKeys(colorKeys, 3, alphaKeys, 2);

        for (float t : { 0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.95f, 1.0f })
        {
            const ColorRGBA expected = sorted.Evaluate(t);
            const ColorRGBA got = read.Evaluate(t);
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(expected[i], got[i]) << c.name << " t " << t << " channel " << i;
        }
        BakedGradient expectedBake, gotBake;
        BakeGradient(sorted, expectedBake);
        BakeGradient(read, gotBake);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(expectedBake.colors[i], gotBake.colors[i]) << c.name << " sample " << i;
        EXPECT_TRUE(Gradient::Equals(stored, read)) << c.name;
    }
}

TEST(Gradient, EqualsComparesUsedKeysOnly)
{
    Gradient a, b;
    EXPECT_TRUE(Gradient::Equals(a, b));
    b.m_Keys[5] = ColorRGBA(1, 2, 3, 4); // beyond the used keys
    b.m_ColorTimes[4] = 7;
    EXPECT_TRUE(Gradient::Equals(a, b));
    b.m_Keys[1].g = 0.5f;
    EXPECT_FALSE(Gradient::Equals(a, b));
    // Brings back equality first, so the mode is the only difference in the next check.
    b = a;
    b.m_Mode = Gradient::kFixed;
    EXPECT_FALSE(Gradient::Equals(a, b));
}

TEST(BakeGradient, DefaultGradientInBothModes)
{
    Gradient g;
    BakedGradient baked;
    BakeGradient(g, baked);
    // Two distinct key times plus the closing sample at 1 make three samples.
    EXPECT_EQ(3, baked.count);
    EXPECT_EQ(0.0f, baked.times[0]);
    EXPECT_EQ(1.0f, baked.times[1]);
    EXPECT_EQ(1.0f, baked.times[2]);
    EXPECT_EQ(1.0f, baked.times[3]); // padding of the group of four
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0xFFFFFFFFu, baked.colors[i]);
    // Each entry is 1 over the distance to the sample before it. The first has none and holds 0;
    // the last two samples both sit at 1, and that zero distance gives 1e6 instead of a division
    // by zero.
    EXPECT_EQ(0.0f, baked.invSpans[0]);
    EXPECT_EQ(1.0f, baked.invSpans[1]);
    EXPECT_EQ(1e6f, baked.invSpans[2]);

    g.m_Mode = Gradient::kFixed;
    BakeGradient(g, baked);
    EXPECT_EQ(3, baked.count);
    // Fixed mode places the key samples one 16-bit step before their keys, which takes the first
    // one below 0. The closing sample stays at 1.
    EXPECT_FLOAT_EQ(-1.0f / 65535, baked.times[0]);
    EXPECT_FLOAT_EQ(1.0f - 1.0f / 65535, baked.times[1]);
    EXPECT_EQ(1.0f, baked.times[2]);
}

TEST(BakeGradient, MergesTimesAndPacksColours)
{
    Gradient g;
    const GradientColorKey colors[] = { ColorKey(1, 0, 0, 0), ColorKey(0, 0, 1, 0.5f), ColorKey(0, 1, 0, 1) };
    const GradientAlphaKey alphas[] = { { 1.0f, 0.0f }, { 0.0f, 0.25f }, { 1.0f, 0.5f } };
    g.SetKeys(colors, 3, alphas, 3);
    BakedGradient baked;
    BakeGradient(g, baked);
    // Times 0, 0.25, 0.5, 1 after merging duplicates, plus the final sample at 1.
    ASSERT_EQ(5, baked.count);
    const float expected[] = { 0, 16384 / 65535.0f, 32768 / 65535.0f, 1, 1 };
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(expected[i], baked.times[i]);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255).AsUInt32(), baked.colors[0]);
    // 0.25 is stored as 16384 and 0.5 as 32768, so this sample is exactly halfway from red to
    // blue: 0.5 * 255 = 127.5 rounds to 128. The alpha key at 0.25 makes it fully transparent.
    EXPECT_EQ(ColorRGBA32(128, 0, 128, 0).AsUInt32(), baked.colors[1]);
    EXPECT_EQ(ColorRGBA32(0, 255, 0, 255).AsUInt32(), baked.colors[3]);
    EXPECT_NEAR(65535.0f / 16384, baked.invSpans[1], 1e-3f);

    // Sixteen distinct times: the largest is replaced by 1.
    std::vector<GradientColorKey> c;
    std::vector<GradientAlphaKey> a;
    for (int i = 0; i < 8; ++i)
    {
        c.push_back(ColorKey(1, 1, 1, i * 0.1f));
        a.push_back(GradientAlphaKey { 1, 0.05f + i * 0.1f });
    }
    // Colour times run from 0 to 0.7 and alpha times from 0.05 to 0.75, which fills all sixteen
    // samples and leaves no room for a closing one. 0.75 gives way to it, so 0.7 is the last key
    // time left.
    g.SetKeys(c.data(), 8, a.data(), 8);
    BakeGradient(g, baked);
    EXPECT_EQ(16, baked.count);
    EXPECT_EQ(1.0f, baked.times[15]);
    EXPECT_FLOAT_EQ(QuantizedTime(0.7f), baked.times[14]);
}

// Casting NaN to an integer is undefined in C++, so packing has to turn it into 0 beforehand.
// Clamping handles the rest: 2 gives 255 and -1 gives 0.
TEST(BakeGradient, NaNChannelsPackAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        Gradient::Mode mode;
        ColorRGBA key; // both keys of the two-key gradient
        uint32_t expected; // the first two samples
    };
    const Case cases[] = {
        { "NaN red", Gradient::kBlend, ColorRGBA(nan, 1, 0, 1), ColorRGBA32(0, 255, 0, 255).AsUInt32() },
        { "NaN alpha, fixed", Gradient::kFixed, ColorRGBA(1, 0, 1, nan), ColorRGBA32(255, 0, 255, 0).AsUInt32() },
        // inf + (inf - inf) * f is NaN at every time.
        { "infinite blue blended", Gradient::kBlend, ColorRGBA(0, 0, inf, 1), ColorRGBA32(0, 0, 0, 255).AsUInt32() },
        { "out of range, fixed", Gradient::kFixed, ColorRGBA(2, -1, 0.5f, 1), ColorRGBA32(255, 0, 128, 255).AsUInt32() },
    };
    for (const Case& c : cases)
    {
        Gradient g;
        g.m_Mode = c.mode;
        // With both keys equal, every finite channel keeps its value whatever the blend factor.
        g.m_Keys[0] = g.m_Keys[1] = c.key;
        BakedGradient baked;
        BakeGradient(g, baked);
        ASSERT_EQ(3, baked.count) << c.name;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(c.expected, baked.colors[i]) << c.name << " sample " << i;
    }
}
