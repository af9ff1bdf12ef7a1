#pragma once

#include <cstdint>

// The sampler state of one texture as the device receives it (SetTextureParams).
struct GfxSamplerParams
{
    int32_t dimension = 2; // 2 2D, 3 3D, 4 cube, 5 2D array, 6 cube array
    int32_t filter = 1; // 0 point, 1 bilinear, 2 trilinear
    int32_t wrapU = 0; // 0 repeat, 1 clamp, 2 mirror, 3 mirror once
    int32_t wrapV = 0;
    int32_t wrapW = 0;
    int32_t anisotropy = 1;
    float mipBias = 0.0f;
    bool hasMipmaps = false;
    // 1: the texture stores sRGB data and the player renders in linear space.
    int32_t colorSpace = 0;
    int32_t shadowSamplingMode = 2; // 2: none
};
