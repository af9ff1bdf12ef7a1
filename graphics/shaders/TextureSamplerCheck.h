#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"

struct TexEnv;

// The texture a draw binds to one sampler of a program.
struct TextureSamplerBinding
{
    int32_t bindIndex;
    int32_t samplerIndex;
    int32_t multisampled;
    TextureID texture;
};

// A multisampled texture may only meet a multisampled sampler and the reverse;
// a mismatch is logged and binds the default texture of the property's
// dimension instead, as does an unset texture. Multisampled 2D-array eye
// textures (VR usage 2) fit either sampler. Returns out.texture.
TextureID CheckTextureSamplerMultisampling(const TexEnv& env, int32_t bindIndex, int32_t samplerIndex, bool samplerMultisampled,
                                           TextureSamplerBinding& out);
