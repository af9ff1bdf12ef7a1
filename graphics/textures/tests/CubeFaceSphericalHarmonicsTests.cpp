/*
 * Checks AddCubeFaceToSphericalHarmonics on small in-memory faces against values worked out by
 * hand. Each test builds texels, wraps them in an ImageReference that points at the caller's
 * buffer, starts from cleared coefficients and adds one face or all six. The expected numbers rest
 * on 0.2820948 squared times 4 pi being about 1, so a white face is worth about 1/6 in coefficient
 * 0 and a full white cube about 1. The texel buffer has to outlive the image that refers to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/textures/image/CubeFaceSphericalHarmonics.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
struct Face
{
    Vector3f h, v, c;
};
// +X, -X, +Y, -Y, +Z, -Z with the usual face frames.
const Face kFaces[6] = {
    { { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 } },  { { 0, 0, 1 }, { 0, -1, 0 }, { -1, 0, 0 } },
    { { 1, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 } },    { { 1, 0, 0 }, { 0, 0, -1 }, { 0, -1, 0 } },
    { { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },   { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },
};

// Texels are four floats with the colour in the last three, so a row takes n * 16 bytes, the
// stride the callers pass with format 89.
std::vector<float> FloatFace(int32_t n, float r, float g, float b)
{
    std::vector<float> texels;
    for (int32_t i = 0; i < n * n; ++i)
        texels.insert(texels.end(), { 1.0f, r, g, b });
    return texels;
}

// Adding a face accumulates into the coefficients, so each sum has to start from cleared ones.
SphericalHarmonicsL2 Zero()
{
    SphericalHarmonicsL2 sh;
    sh.Clear();
    return sh;
}
}

TEST(CubeFaceSphericalHarmonics, AConstantWhiteFaceAddsOneSixthToTheConstantTermAtAnySize)
{
    // Size 1 has a single centre sample and 5 has an odd edge; the result must not depend on how
    // many texels cover the face.
    for (int32_t n : { 1, 2, 5 })
    {
        std::vector<float> texels = FloatFace(n, 1, 1, 1);
        ImageReference image(89, n, n, n * 16, texels.data());
        SphericalHarmonicsL2 sh = Zero();
        AddCubeFaceToSphericalHarmonics(sh, image, kFaces[0].h, kFaces[0].v, kFaces[0].c, false);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sh.Get(c, 0), 0.2820948f * 0.2820948f * 12.566371f / 6.0f, 1e-5f) << n;
    }
}

TEST(CubeFaceSphericalHarmonics, SixConstantFacesGiveAnAmbientTermOnly)
{
    std::vector<float> texels = FloatFace(4, 0.5f, 0.25f, 1.0f);
    ImageReference image(89, 4, 4, 4 * 16, texels.data());
    SphericalHarmonicsL2 sh = Zero();
    // The same sum takes all six faces. Contributions to the higher coefficients cancel only over
    // the whole cube, so leaving out a face would make some of them non-zero.
    for (const Face& face : kFaces)
        AddCubeFaceToSphericalHarmonics(sh, image, face.h, face.v, face.c, false);
    const float scale = 0.2820948f * 0.2820948f * 12.566371f;
    EXPECT_NEAR(sh.Get(0, 0), 0.5f * scale, 1e-5f);
    EXPECT_NEAR(sh.Get(1, 0), 0.25f * scale, 1e-5f);
    EXPECT_NEAR(sh.Get(2, 0), 1.0f * scale, 1e-5f);
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
            EXPECT_NEAR(sh.Get(c, k), 0.0f, 1e-5f) << c << "," << k;
}

TEST(CubeFaceSphericalHarmonics, ByteFacesDecodeSrgbAndOtherFormatsAddNothing)
{
    // A 1x1 face samples its centre with weight 4: coefficient 0 gets colour / 6 times 0.2820948^2 * 4pi.
    const float scale = 0.2820948f * 0.2820948f * 12.566371f / 6.0f;
    // 10 / 255 is about 0.039, on the linear part of the sRGB curve, hence the division by 12.92.
    // 255 decodes to 1 with or without sRGB, and format 8 must leave the coefficients at zero.
    struct Case
    {
        GraphicsFormat format;
        uint8_t value;
        bool srgb;
        float expected;
    } cases[] = {
        { 88, 10, true, (10 / 255.0f) / 12.92f * scale },
        { 88, 255, true, scale },
        { 88, 255, false, scale },
        { 8, 255, false, 0.0f },
    };
    for (const Case& test : cases)
    {
        uint8_t texel[4] = { 255, test.value, test.value, test.value };
        ImageReference image(test.format, 1, 1, 4, texel);
        SphericalHarmonicsL2 sh = Zero();
        AddCubeFaceToSphericalHarmonics(sh, image, kFaces[2].h, kFaces[2].v, kFaces[2].c, test.srgb);
        EXPECT_NEAR(sh.Get(0, 0), test.expected, 1e-6f) << int(test.format) << " " << int(test.value);
    }
}

// A face that is not square is sampled over its own width and height: with its first
// half white and its second half black it adds half of what a white face adds.
TEST(CubeFaceSphericalHarmonics, AFaceThatIsNotSquareIsSampledOverBothSizes)
{
    const struct
    {
        int32_t width, height;
    } cases[] = { { 1, 2 }, { 2, 1 }, { 4, 2 }, { 2, 4 } };
    const float white = 0.2820948f * 0.2820948f * 12.566371f / 6.0f;
    for (const auto& c : cases)
    {
        const int32_t count = c.width * c.height;
        std::vector<float> texels;
        for (int32_t i = 0; i < count; ++i)
        {
            // For 4x2 the first four texels are the whole top row; for 2x1 the first one is the
            // left texel. Either way the white part mirrors the black one, so both weigh the same.
            const float value = i < count / 2 ? 1.0f : 0.0f;
            texels.insert(texels.end(), { 1.0f, value, value, value });
        }
        ImageReference image(89, c.width, c.height, c.width * 16, texels.data());
        SphericalHarmonicsL2 sh = Zero();
        AddCubeFaceToSphericalHarmonics(sh, image, kFaces[4].h, kFaces[4].v, kFaces[4].c, false);
        EXPECT_NEAR(sh.Get(0, 0), 0.5f * white, 1e-5f) << c.width << "x" << c.height;
    }
}
