/*
 * Checks the L2 spherical harmonics type by feeding it simple lights and comparing coefficients
 * with hand-computed numbers. The tests start from a cleared object, because adding lights and
 * adding other objects both accumulate into what is already stored. The last test covers the
 * packing of the 27 coefficients into shader vectors, for both the plain and the aligned output
 * type.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/SphericalHarmonicsL2.h"

namespace
{
SphericalHarmonicsL2 Cleared()
{
    SphericalHarmonicsL2 sh;
    sh.Clear();
    return sh;
}
} // namespace

TEST(SphericalHarmonicsL2, DirectionalLightAlongZTouchesOnlyZonalCoefficients)
{
    SphericalHarmonicsL2 sh = Cleared();
    sh.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBA(1, 1, 1));
    const float n = 2.956793f;
    for (int channel = 0; channel < 3; ++channel)
        for (int j = 0; j < SphericalHarmonicsL2::kCoefficientCount; ++j)
        {
            float expected = 0.0f;
            // At z = 1 only three coefficients per channel survive; here 0.07957747 * 2.956793
            // gives about 0.2353.
            if (j == 0) expected = 0.07957747f * n;
            if (j == 2) expected = 0.15915492f * n;
            if (j == 6) expected = 0.07460388f * (2.0f / 3.0f) * n;
            EXPECT_NEAR(expected, sh.Get(channel, j), 1e-6f) << channel << " " << j;
        }
}

TEST(SphericalHarmonicsL2, DirectionalLightSignsFollowTheBasis)
{
    // A light from (x, y, z) = (1, 1, 1)/sqrt(3) in red only.
    SphericalHarmonicsL2 sh = Cleared();
    const float c = 0.57735026f;
    sh.AddDirectionalLight(Vector3f(c, c, c), ColorRGBA(1, 0, 0));
    const float n = 2.956793f;
    EXPECT_NEAR(0.15915492f * c * n, sh.Get(0, 1), 1e-6f);
    EXPECT_NEAR(0.15915492f * c * n, sh.Get(0, 3), 1e-6f);
    EXPECT_NEAR(0.29841551f * c * c * n, sh.Get(0, 4), 1e-6f);
    EXPECT_NEAR(0.29841551f * c * c * n, sh.Get(0, 5), 1e-6f);
    EXPECT_NEAR(0.29841551f * c * c * n, sh.Get(0, 7), 1e-6f);
    // The direction has equal x and y, so the difference of their squares cancels in this
    // coefficient.
    EXPECT_NEAR(0.0f, sh.Get(0, 8), 1e-7f);
    EXPECT_EQ(0.0f, sh.Get(1, 0));
}

TEST(SphericalHarmonicsL2, AmbientAndWeightedSums)
{
    SphericalHarmonicsL2 sh = Cleared();
    sh.AddAmbientLight(ColorRGBA(0.5f, 0.25f, 1.0f));
    for (int i = 0; i < 27; ++i)
    {
        // Each channel owns nine consecutive floats, so the constant terms of red, green and blue
        // sit at 0, 9 and 18.
        const float expected = i == 0 ? 0.5f : i == 9 ? 0.25f : i == 18 ? 1.0f : 0.0f;
        EXPECT_EQ(expected, sh.sh[i]) << i;
    }

    SphericalHarmonicsL2 other = Cleared();
    other.sh[5] = 2.0f;
    // Index 5 receives 2 * 0.5 and then 2 * 1, giving 3, while the ambient term at index 0 must
    // stay untouched.
    sh.AddWeighted(other, 0.5f);
    sh.Add(other);
    EXPECT_EQ(3.0f, sh.sh[5]);
    EXPECT_EQ(0.5f, sh.sh[0]);
}

TEST(SphericalHarmonicsL2, ShaderConstantsLayout)
{
    Vector4f out[SphericalHarmonicsL2::kShaderVectorCount];
    SphericalHarmonicsL2::GetShaderConstants(Cleared(), out);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Vector4f(), out[i]);
    EXPECT_EQ(Vector4f(0, 0, 0, 1), out[6]);

    SphericalHarmonicsL2 sh;
    // Each coefficient holds its own index, so the expected vectors below read as a map of source
    // positions: out[0] is (sh[3], sh[1], sh[2], sh[0] - sh[6]).
    for (int i = 0; i < 27; ++i)
        sh.sh[i] = static_cast<float>(i);
    SphericalHarmonicsL2::GetShaderConstants(sh, out);
    EXPECT_EQ(Vector4f(3, 1, 2, 0 - 6), out[0]);                // SHAr
    EXPECT_EQ(Vector4f(12, 10, 11, 9 - 15), out[1]);            // SHAg
    EXPECT_EQ(Vector4f(22, 23, 3 * 24, 25), out[5]);            // SHBb
    EXPECT_EQ(Vector4f(8, 17, 26, 1), out[6]);                  // SHC

    Vector4fAligned aligned[SphericalHarmonicsL2::kShaderVectorCount];
    SphericalHarmonicsL2::GetShaderConstants(sh, aligned);
    for (int i = 0; i < SphericalHarmonicsL2::kShaderVectorCount; ++i)
    {
        EXPECT_EQ(out[i], static_cast<const Vector4f&>(aligned[i])) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&aligned[i]) % 16, 0u);
    }
}
