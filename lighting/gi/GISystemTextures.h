#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"

class Texture2D;

// The kinds of texture that hold a GI system's output and debug data.
enum GITextureType : int32_t
{
    kGITextureCharting = 0,
    kGITextureAlbedo = 1,
    kGITextureEmissive = 2,
    kGITextureIrradiance = 3,
    kGITextureDirectionality = 4,
    kGITextureBaked = 5,
    kGITextureBakedDirectionality = 6,
    kGITextureInputWorkspace = 7,
    kGITextureBakedAlbedo = 9,
    kGITextureBakedEmissive = 10,
    kGITextureBakedCharting = 11,
    kGITextureBakedTexelValidity = 12,
    kGITextureBakedUVOverlap = 13,
    kGITextureBakedLightmapCulling = 14,
};

// A zeroed, uploaded texture of the type's format, name and sampling; null when
// the texture cannot be initialised. With a label, the pixels use it and are
// not filled at creation.
Texture2D* BuildSystemTexture(int32_t width, int32_t height, int32_t type, const MemLabelId* label);

// Whether realtime irradiance is kept in the shared-exponent format (else RGBM).
bool IsIrradianceRGB9E5();
