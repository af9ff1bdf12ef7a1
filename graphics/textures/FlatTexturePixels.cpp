/*
 * Converts between ColorRGBA values and tightly packed texels of one to four channels, and maps
 * out-of-range texel coordinates back into a texture. Both conversions take the linear counterpart
 * of the format, let ChannelCount choose channel count and storage, and refuse other layouts
 * before touching any memory. sRGB bytes are thus copied as stored, with no gamma applied.
 */
#include "graphics/textures/FlatTexturePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/ColorRGBA.h"

namespace
{
constexpr GraphicsFormat kFirstUNorm8 = 5, kLastUNorm8 = 8, kFirstFloat32 = 49, kLastFloat32 = 52;

// Channels of one texel, and whether each is a float (else an 8-bit normalised byte); 0 when unconvertible.
int32_t ChannelCount(GraphicsFormat linear, bool& isFloat)
{
    isFloat = linear >= kFirstFloat32 && linear <= kLastFloat32;
    if (isFloat)
        return static_cast<int32_t>(linear - kFirstFloat32) + 1;
    return linear >= kFirstUNorm8 && linear <= kLastUNorm8 ? static_cast<int32_t>(linear - kFirstUNorm8) + 1 : 0;
}

uint8_t ToUNorm8(float value)
{
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}
} // namespace

int32_t WriteColorsToTexels(uint8_t* texels, GraphicsFormat format, uint64_t texelCount, const ColorRGBA* colors, uint64_t colorCount)
{
    bool isFloat = false;
    const int32_t channels = ChannelCount(GetGraphicsFormatLinearFormat(format), isFloat);
    if (channels == 0)
        return kPixelsUnconvertibleFormat;
    // Checked before the loop, so a short array leaves the texels untouched; surplus colours are
    // ignored.
    if (colorCount < texelCount)
        return kPixelsTooFewColors;
    for (uint64_t texel = 0; texel < texelCount; ++texel)
    {
        const float values[4] = {colors[texel].r, colors[texel].g, colors[texel].b, colors[texel].a};
        // RGB texels keep no alpha; a single channel keeps red.
        if (isFloat)
            std::memcpy(texels + texel * channels * sizeof(float), values, channels * sizeof(float));
        else
            for (int32_t c = 0; c < channels; ++c)
                texels[texel * channels + c] = ToUNorm8(values[c]);
    }
    return kPixelsDone;
}

int32_t ReadColorsFromTexels(const uint8_t* texels, GraphicsFormat format, uint64_t texelCount, ColorRGBA* out)
{
    bool isFloat = false;
    const int32_t channels = ChannelCount(GetGraphicsFormatLinearFormat(format), isFloat);
    if (channels == 0)
        return kPixelsUnconvertibleFormat;
    for (uint64_t texel = 0; texel < texelCount; ++texel)
    {
        // Missing colour channels read 0, a missing alpha 1.
        float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (isFloat)
            std::memcpy(values, texels + texel * channels * sizeof(float), channels * sizeof(float));
        else
            for (int32_t c = 0; c < channels; ++c)
                values[c] = texels[texel * channels + c] / 255.0f;
        out[texel] = ColorRGBA(values[0], values[1], values[2], values[3]);
    }
    return kPixelsDone;
}

int32_t WrapTexelCoordinate(int32_t coordinate, int32_t size, int32_t wrapMode)
{
    if (size <= 1)
        return 0;
    // 64 bits keep -c and 2 * n from overflowing at the int32_t limits.
    const int64_t c = coordinate, n = size;
    switch (wrapMode)
    {
        // Repeat: % keeps the sign of c, hence the added n. With n = 4, -1 gives 3.
        case 0: return static_cast<int32_t>(((c % n) + n) % n);
        case 2:
        {
            // Mirror with a period of 2n, edge texels appearing twice: with n = 4, 5 gives 7 - 5 =
            // 2 and -1 gives 0.
            const int64_t period = ((c % (2 * n)) + 2 * n) % (2 * n);
            return static_cast<int32_t>(period < n ? period : 2 * n - 1 - period);
        }
        case 3:
        {
            // Mirrors once around zero, then clamps: with n = 4, -2 gives 1 and -10 gives 3.
            const int64_t mirrored = c < 0 ? -c - 1 : c;
            return static_cast<int32_t>(std::min(mirrored, n - 1));
        }
        default: return static_cast<int32_t>(std::clamp<int64_t>(c, 0, n - 1));
    }
}
