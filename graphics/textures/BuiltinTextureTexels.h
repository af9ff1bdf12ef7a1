#pragma once
// The contents of the builtin lookup and noise textures, texel by texel.

#include <cstdint>

// The engine-wide generator of the rotation noise; seeded once, never re-seeded.
uint32_t NextBuiltinRandom();
// Bytes R, G, B, A of one random rotation.
void RandomRotationTexel(uint8_t out[4]);
uint8_t HaloTexel(int32_t x, int32_t y, int32_t width, int32_t height);
// The light falloff at column x of a `width`-wide table; 0 in the last column.
float AttenuationValue(int32_t x, int32_t width);
// The NHxRoughness lookup, sRGB-encoded, in [0, 1].
float NHxRoughnessValue(int32_t x, int32_t y, int32_t width, int32_t height);
// The 4x4 ordered-dither alpha and the 16 layers of the LOD dither mask.
uint8_t DitherMaskTexel(int32_t index);
uint8_t DitherLayerTexel(int32_t layer, int32_t index);
// IEEE half with the dropped bits rounded half up.
uint16_t FloatToHalfRoundHalfUp(float value);
