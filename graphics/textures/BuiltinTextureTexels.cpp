/*
 * Computes the contents of the builtin textures one value at a time. The halo, attenuation,
 * roughness and dither functions depend on nothing but their arguments, while the rotation noise
 * draws from the shared state gRandom, so its texels depend on how often the generator ran before.
 */
#include "graphics/textures/BuiltinTextureTexels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/shaders/ColorSpaceConversion.h"

namespace
{
struct XorShift128
{
    uint32_t x, y, z, w;
};
// Seeded from 0: each word is the previous times 1812433253 plus 1.
XorShift128 gRandom{0u, 1u, 1812433254u, 1812433254u * 1812433253u + 1u};

uint8_t UnitToByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

constexpr uint8_t kDither[16] = {0, 12, 3, 15, 8, 4, 11, 7, 2, 14, 1, 13, 10, 6, 9, 5};
constexpr uint8_t kLodDither[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};
}

uint32_t NextBuiltinRandom()
{
    const uint32_t t = gRandom.x ^ (gRandom.x << 11);
    gRandom.x = gRandom.y;
    gRandom.y = gRandom.z;
    gRandom.z = gRandom.w;
    gRandom.w = gRandom.w ^ (gRandom.w >> 19) ^ t ^ (t >> 8);
    return gRandom.w;
}

void RandomRotationTexel(uint8_t out[4])
{
    const float angle = float(NextBuiltinRandom() & 0x7FFFFFu) * 1.1920930e-7f * 6.2831855f;
    const float s = std::sin(angle), c = std::cos(angle);
    // The bytes are cos, -sin, sin and cos moved from [-1, 1] to [0, 255]; angle 0 gives 255, 128,
    // 128, 255.
    out[0] = out[3] = UnitToByte(c * 0.5f + 0.5f);
    out[1] = UnitToByte(0.5f - s * 0.5f);
    out[2] = UnitToByte(s * 0.5f + 0.5f);
}

uint8_t HaloTexel(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const float halfWidth = float(width / 2), halfHeight = float(height / 2);
    const float dx = (float(x) - halfWidth + 0.5f) / halfWidth, dy = (float(y) - halfHeight + 0.5f) / halfHeight;
    return static_cast<uint8_t>((1.0f - std::min(dx * dx + dy * dy, 1.0f)) * 255.0f + 0.5f);
}

float AttenuationValue(int32_t x, int32_t width)
{
    // t stays below 1 even in the last column, so without this test that column would keep a small
    // non-zero value.
    if (x >= width - 1)
        return 0.0f;
    const float t = float(x) / float(width);
    if (t > 1.0f)
        return 0.0f;
    float f = 1.0f / (1.0f + 25.0f * t);
    // From t = 0.64 on, a linear factor runs from 1 down to 0 at t = 1; at t = 0.82 it is 0.5.
    if (t >= 0.64000005f)
        f *= (t - 0.64000005f) / -0.35999995f + 1.0f;
    return f;
}

float NHxRoughnessValue(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const float n = std::pow(float(x) / float(width - 1), 0.25f);
    // Dividing by height - 0.5 keeps r below 1, so the logarithm's argument lies between 0.03 and
    // 0.998 and p is not zero when it becomes a divisor.
    const float r = float(y) / (float(height) - 0.5f);
    float p = std::log2((1.0f - r) * 0.968f + 0.03f);
    p = (10.0f / p) * (10.0f / p) * 0.25f;
    float v = std::pow(n, p) * ((p + 2.0f) / 6.2831855f) / 445.72195f;
    v = LinearToGammaSpace(std::clamp(v, 0.0f, 1.0f));
    if (x >= width - 1 && r <= 0.05f)
        v *= r / 0.05f;
    return v;
}

uint8_t DitherMaskTexel(int32_t index) { return uint8_t(16 * kDither[index]); }

// Layer 15 - n is the exact complement of layer n: layer 7 sets 7 of the 16 texels, layer 8 the
// other 9, and layer 0 sets none.
uint8_t DitherLayerTexel(int32_t layer, int32_t index)
{
    if (layer < 8)
        return layer > kLodDither[index] ? 255 : 0;
    return 15 - layer <= kLodDither[index] ? 255 : 0;
}

uint16_t FloatToHalfRoundHalfUp(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0)
    {
        // 2^-25 has exponent -10 here and still rounds up to the smallest subnormal; smaller
        // values become a signed zero.
        if (exponent < -10)
            return uint16_t(sign);
        const uint32_t full = mantissa | 0x800000u;
        const int32_t shift = 14 - exponent;
        return uint16_t(sign | ((full + (1u << (shift - 1))) >> shift));
    }
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00u);
    // A carry out of the mantissa correctly bumps the exponent.
    return uint16_t(sign | ((uint32_t(exponent) << 10 | mantissa >> 13) + ((mantissa >> 12) & 1u)));
}
