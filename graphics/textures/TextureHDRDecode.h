#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"

// The vector shaders use to decode a texture whose usage mode stores high-range
// colour in 8-bit channels (RGBM or double-LDR); (1, 1, 0, 0) for plain data.
Vector4f GetTextureHDRDecodeValues(int32_t usageMode, bool linearColorSpace);
// The same scaled by an intensity, given in gamma space when `intensityColorSpace` is 1.
Vector4f GetTextureHDRDecodeValuesForIntensity(int32_t usageMode, bool linearColorSpace, int32_t intensityColorSpace, float intensity);
