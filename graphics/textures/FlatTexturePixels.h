#pragma once
// Colours into and out of the texels of volumes and cube arrays, and the result codes
// of their pixel operations.

#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct ColorRGBA;

enum TexturePixelResult : int32_t
{
    kPixelsDone = 0,
    kPixelsNotReadable = 1,
    kPixelsTooFewColors = 2,
    kPixelsInvalidArgument = 4,
    kPixelsUnconvertibleFormat = 5,
    kPixelsInvalidMip = 6,
    kPixelsInvalidFace = 8,
    kPixelsInvalidElement = 9,
    kPixelsNativeTexture = 14,
};

// The converters cover 8-bit normalised and 32-bit float formats of one to four
// channels (the linear twin of `format`); any other format answers
// kPixelsUnconvertibleFormat. Too few colours answer kPixelsTooFewColors.
int32_t WriteColorsToTexels(uint8_t* texels, GraphicsFormat format, uint64_t texelCount, const ColorRGBA* colors, uint64_t colorCount);
int32_t ReadColorsFromTexels(const uint8_t* texels, GraphicsFormat format, uint64_t texelCount, ColorRGBA* out);

// A texel coordinate brought inside 0..size-1 by a wrap mode (0 repeat, 1 clamp,
// 2 mirror, 3 mirror once).
int32_t WrapTexelCoordinate(int32_t coordinate, int32_t size, int32_t wrapMode);
