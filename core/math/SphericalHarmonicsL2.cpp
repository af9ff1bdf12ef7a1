/*
 * Sums lights into nine coefficients for each of three colour channels and repacks the sum for a
 * shader. The adding methods accumulate into sh, so it must hold defined values beforehand, for
 * instance through Clear. GetShaderConstants only reads the sum, and both overloads share one
 * template so that their packing cannot differ.
 */
#include "core/math/SphericalHarmonicsL2.h"

#include "core/math/ColorRGBA.h"

void SphericalHarmonicsL2::Clear()
{
    for (float& c : sh)
        c = 0.0f;
}

void SphericalHarmonicsL2::Add(const SphericalHarmonicsL2& other)
{
    AddWeighted(other, 1.0f);
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < 3 * kCoefficientCount; ++i)
        sh[i] += other.sh[i] * weight;
}

void SphericalHarmonicsL2::AddAmbientLight(const ColorRGBA& color)
{
    for (int channel = 0; channel < 3; ++channel)
        Get(channel, 0) += color[channel];
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& d, const ColorRGBA& color)
{
    // Each weight is the basis normalisation times the cosine-lobe convolution factor.
    const float k[kCoefficientCount] = {
        0.2820948f * 0.2820948f,
        (-0.48860252f * d.y) * -0.32573497f,
        (0.48860252f * d.z) * 0.32573497f,
        (-0.48860252f * d.x) * -0.32573497f,
        (1.0925485f * d.x * d.y) * 0.27313709f,
        (-1.0925485f * d.y * d.z) * -0.27313709f,
        (0.94617468f * (d.z * d.z - 1.0f / 3.0f)) * 0.078847893f,
        (-1.0925485f * d.x * d.z) * -0.27313709f,
        (0.54627424f * (d.x * d.x - d.y * d.y)) * 0.13656855f,
    };
    // Scales the lobe so that a surface facing the light gets the full colour back. For d = (0, 0,
    // 1) and a channel value of 1, coefficients 0, 2 and 6 gain 4/17, 8/17 and 2.5/17; along z the
    // packed form then gives (4 - 2.5 + 8 + 3 * 2.5) / 17 = 1.
    const float normalisation = 2.956793f; // 16 pi / 17
    for (int channel = 0; channel < 3; ++channel)
    {
        const float c = color[channel] * normalisation;
        for (int j = 0; j < kCoefficientCount; ++j)
            Get(channel, j) += k[j] * c;
    }
}

namespace
{
template<typename Vector>
void WriteShaderConstants(const SphericalHarmonicsL2& sh, Vector* out)
{
    for (int c = 0; c < 3; ++c)
    {
        // 3 * sh6 * (z^2 - 1/3) equals 3 * sh6 * z^2 - sh6, so the constant part is folded in here
        // and the z^2 part goes to the second vector.
        out[c] = Vector(sh.Get(c, 3), sh.Get(c, 1), sh.Get(c, 2), sh.Get(c, 0) - sh.Get(c, 6));
        out[3 + c] = Vector(sh.Get(c, 4), sh.Get(c, 5), 3.0f * sh.Get(c, 6), sh.Get(c, 7));
    }
    out[6] = Vector(sh.Get(0, 8), sh.Get(1, 8), sh.Get(2, 8), 1.0f);
}
} // namespace

void SphericalHarmonicsL2::GetShaderConstants(const SphericalHarmonicsL2& sh, Vector4f out[kShaderVectorCount])
{
    WriteShaderConstants(sh, out);
}

void SphericalHarmonicsL2::GetShaderConstants(const SphericalHarmonicsL2& sh, Vector4fAligned out[kShaderVectorCount])
{
    WriteShaderConstants(sh, out);
}
