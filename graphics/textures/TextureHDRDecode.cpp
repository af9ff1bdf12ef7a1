/*
 * Maps a texture's usage mode to a four-component decode vector. Both functions first reduce the
 * mode to an encoding through one shared switch, then pick that encoding's row, which for RGBM and
 * double-LDR also depends on the colour space. The second function folds an intensity into the
 * first component.
 */
#include "graphics/textures/TextureHDRDecode.h"

#include "graphics/shaders/ColorSpaceConversion.h"

namespace
{
// 5 and 2 raised to 2.2.
constexpr float kRGBMRangeLinear = 34.493244f;
constexpr float kDoubleLDRLinear = 4.5947938f;

enum class Encoding
{
    kPlain,
    kRGBM,
    kDoubleLDR,
    kNormalMap, // mode 4
};

Encoding EncodingOf(int32_t usageMode)
{
    switch (usageMode)
    {
        case 2: case 5: case 9: return Encoding::kRGBM;
        case 1: case 7: return Encoding::kDoubleLDR;
        case 4: return Encoding::kNormalMap;
        default: return Encoding::kPlain;
    }
}
} // namespace

Vector4f GetTextureHDRDecodeValues(int32_t usageMode, bool linearColorSpace)
{
    switch (EncodingOf(usageMode))
    {
        case Encoding::kRGBM: return linearColorSpace ? Vector4f(kRGBMRangeLinear, 2.2f, 0, 1) : Vector4f(5, 1, 0, 1);
        case Encoding::kDoubleLDR: return linearColorSpace ? Vector4f(kDoubleLDRLinear, 1, 0, 0) : Vector4f(2, 1, 0, 0);
        case Encoding::kNormalMap: return Vector4f(2, 1, -1, 0);
        default: return Vector4f(1, 1, 0, 0);
    }
}

Vector4f GetTextureHDRDecodeValuesForIntensity(int32_t usageMode, bool linearColorSpace, int32_t intensityColorSpace, float intensity)
{
    const float converted = intensityColorSpace == 1 ? GammaToLinearSpace(intensity) : intensity;
    // Mode 0 is the one plain mode that takes the intensity. Others, such as 3 or 6, also map to
    // plain but end in the default row, which ignores it.
    if (usageMode == 0)
        return Vector4f(converted, 1, 0, 0);
    switch (EncodingOf(usageMode))
    {
        // Double-LDR and the linear RGBM row use the raw intensity whatever its colour space.
        case Encoding::kDoubleLDR: return Vector4f(linearColorSpace ? GammaToLinearSpace(2 * intensity) : 2 * intensity, 1, 0, 0);
        // In the gamma row an intensity of 2 with colour space 0 gives 5 * 2 = 10.
        case Encoding::kRGBM:
            return linearColorSpace ? Vector4f(GammaToLinearSpace(intensity) * kRGBMRangeLinear, 2.2f, 0, 1) : Vector4f(5 * converted, 1, 0, 1);
        case Encoding::kNormalMap: return Vector4f(2, 1, -1, 0);
        default: return Vector4f(1, 1, 0, 0);
    }
}
