/*
 * Checks light attenuation against hand-worked values of 1 / (1 + 25x), with the range fade and
 * without it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rendering/camera/lighting/LightAttenuation.h"

TEST(LightAttenuation, FalloffFollowsTheCurveAndFadesOverTheLastFifthOfTheRange)
{
    const struct
    {
        // Squared distance over squared range: the fade starts at 0.8 * 0.8 = 0.64, and 0.82 lies
        // halfway to 1, hence the factor 0.5.
        float x;
        float expected;
    } cases[] = {
        { 0.0f, 1.0f },
        { 0.5f, 1.0f / 13.5f },
        { 0.64f, 1.0f / 17.0f }, // just below the fade start: no fade yet
        { 0.82f, 1.0f / 21.5f * 0.5f },
        { 1.0f, 0.0f },
        { 1.0001f, 0.0f },
        { 4.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ComputeLightFalloff(c.x), c.expected, 1e-6f) << "x " << c.x;
    // Exact, because the tolerance above would accept a faint remainder at the edge.
    EXPECT_EQ(ComputeLightFalloff(1.0f), 0.0f);
}

TEST(LightAttenuation, FourLanesAndTheConstant)
{
    const float distances[4] = { 0.0f, 100.0f, 25.0f, 4.0f };
    const float ranges[4] = { 100.0f, 100.0f, 100.0f, 1.0f };
    float out[4];
    ComputeLightAttenuation4(distances, ranges, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 26.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f / 7.25f);
    // Here x is 4 / 1, past the range, yet light remains: the lanes apply no fade or cut-off.
    EXPECT_FLOAT_EQ(out[3], 1.0f / 101.0f);

    // Takes the range unsquared: 25 / (10 * 10) = 0.25.
    EXPECT_FLOAT_EQ(ComputeLightAttenuationConstant(10.0f), 0.25f);
    EXPECT_FLOAT_EQ(ComputeLightAttenuationConstant(0.5f), 100.0f);
    EXPECT_TRUE(std::isinf(ComputeLightAttenuationConstant(0.0f)));
}
