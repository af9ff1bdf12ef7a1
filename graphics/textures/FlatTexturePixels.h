#pragma once
// The result codes of the pixel operations of volumes and cube arrays. Their
// levels are converted by the rectangle reads and writes of the pixel codec,
// whose too-few-colours and unsupported-format codes are the same numbers.

#include <cstdint>

#include "graphics/textures/image/PixelAccess.h"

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

static_assert(int32_t(kPixelsTooFewColors) == int32_t(kPixelRectTooFewColors) &&
              int32_t(kPixelsUnconvertibleFormat) == int32_t(kPixelRectUnsupportedFormat));
