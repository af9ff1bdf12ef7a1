#pragma once

#include "core/math/Vector3f.h"

struct ColorRGBA;

// A Vector4f in 16-byte aligned storage, ready for vector loads.
struct alignas(16) Vector4fAligned : Vector4f
{
    using Vector4f::Vector4f;
};

// Second-order spherical harmonics per colour channel: coefficients 0..8 red, 9..17 green,
// 18..26 blue. Basis order within a channel: 1, y, z, x, xy, yz, z^2 - 1/3, xz, x^2 - y^2.
class SphericalHarmonicsL2
{
public:
    static constexpr int kCoefficientCount = 9;
    static constexpr int kShaderVectorCount = 7;

    float sh[3 * kCoefficientCount];

    float& Get(int channel, int coefficient) { return sh[channel * kCoefficientCount + coefficient]; }
    float Get(int channel, int coefficient) const { return sh[channel * kCoefficientCount + coefficient]; }

    void Clear();
    void Add(const SphericalHarmonicsL2& other);
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    void AddAmbientLight(const ColorRGBA& color);
    // direction must be unit length.
    void AddDirectionalLight(const Vector3f& direction, const ColorRGBA& color);

    // The seven shader vectors "zeroza_SHAr", "zeroza_SHAg", "zeroza_SHAb", "zeroza_SHBr",
    // "zeroza_SHBg", "zeroza_SHBb", "zeroza_SHC", in that order.
    static void GetShaderConstants(const SphericalHarmonicsL2& sh, Vector4f out[kShaderVectorCount]);
    static void GetShaderConstants(const SphericalHarmonicsL2& sh, Vector4fAligned out[kShaderVectorCount]);
};
