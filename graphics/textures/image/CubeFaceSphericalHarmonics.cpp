/*
 * Integrates one face of a cube map over the solid angle it covers. Each texel centre becomes a
 * unit direction, and its colour, weighted by that angle and by nine basis values, is summed into
 * a local table. The weight total is known only after the last texel, so scaling and the final
 * factors are applied then, in one addition to the caller's accumulator. The accumulator is not
 * cleared here, so calls for several faces add up.
 */
#include "graphics/textures/image/CubeFaceSphericalHarmonics.h"

#include <cmath>
#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/textures/image/ImageReference.h"

namespace
{
constexpr GraphicsFormat kFormatARGB8 = 88;
constexpr GraphicsFormat kFormatARGBFloat = 89;

// Band factors times the cosine-lobe weights 1, 2/3 and 1/4, with the odd terms' signs.
constexpr float kFinalFactors[SphericalHarmonicsL2::kCoefficientCount] = {
    0.2820948f, -0.3257350f, 0.3257350f, -0.3257350f, 0.2731371f, -0.2731371f, 0.0788479f, -0.2731371f, 0.1365685f,
};

// Alpha comes first in both layouts, so colour starts at byte 1 of a four-byte texel or byte 4 of
// a sixteen-byte one. The sRGB conversion applies to float texels too.
void ReadTexel(const uint8_t* texel, GraphicsFormat format, bool srgb, float colour[3])
{
    for (int c = 0; c < 3; ++c)
    {
        if (format == kFormatARGB8)
            colour[c] = texel[1 + c] * 0.003921569f;
        else
            std::memcpy(&colour[c], texel + 4 * (1 + c), sizeof(float));
        if (srgb)
            colour[c] = GammaToLinearSpace(colour[c]);
    }
}
}

void AddCubeFaceToSphericalHarmonics(SphericalHarmonicsL2& accumulator, const ImageReference& face, const Vector3f& h,
                                     const Vector3f& v, const Vector3f& centre, bool srgb)
{
    if (face.format != kFormatARGB8 && face.format != kFormatARGBFloat)
        return;
    const int32_t width = face.width, height = face.height;
    const size_t texelBytes = face.format == kFormatARGB8 ? 4 : 16;
    float local[3][SphericalHarmonicsL2::kCoefficientCount] = {};
    float weightSum = 0.0f;
    for (int32_t i = 0; i < height; ++i)
    {
        const uint8_t* row = face.GetRowPtr(i);
        for (int32_t j = 0; j < width; ++j)
        {
            // Texel centres on a -1 to 1 plane: four rows give -0.75, -0.25, 0.25 and 0.75.
            const float fv = -1.0f + 1.0f / height + 2.0f * i / height;
            const float fu = -1.0f + 1.0f / width + 2.0f * j / width;
            const float t = fu * fu + fv * fv + 1.0f;
            // Shrinks away from the face centre as a texel's solid angle does: 4 where t is 1,
            // about 0.77 at a corner where t is 3.
            const float weight = 4.0f / (t * std::sqrt(t));
            Vector3f d(centre.x + h.x * fu + v.x * fv, centre.y + h.y * fu + v.y * fv, centre.z + h.z * fu + v.z * fv);
            const float inverseLength = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const float x = d.x * inverseLength, y = d.y * inverseLength, z = d.z * inverseLength;
            float colour[3];
            ReadTexel(row + j * texelBytes, face.format, srgb, colour);
            // Entry k here is later multiplied by kFinalFactors[k], so the two orders must stay in
            // step.
            const float basis[SphericalHarmonicsL2::kCoefficientCount] = {
                0.282094806f,
                0.488602519f * -y,
                0.488602519f * z,
                0.488602519f * -x,
                1.092548490f * (x * y),
                1.092548490f * (-y * z),
                0.946174681f * (z * z - 0.333333343f),
                1.092548490f * (-x * z),
                0.546274245f * (x * x - y * y),
            };
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
                    local[c][k] += basis[k] * weight * colour[c];
            weightSum += weight;
        }
    }
    // A face without texels leaves the sum at zero and would divide by it below.
    if (weightSum <= 0.0f)
        return;
    // Makes the weights add up to a sixth of the sphere at any face size: a 1x1 face has weight 4
    // and factor 0.5236, together 2.094.
    const float normalisation = 12.566371f / weightSum / 6.0f;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
            accumulator.Get(c, k) += local[c][k] * kFinalFactors[k] * normalisation;
}
