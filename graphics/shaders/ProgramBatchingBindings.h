#pragma once
// Where one compiled variant binds what the batched draw paths set: the
// per-draw textures, the builtin constant buffers and the material textures.

#include <cstdint>

#include "graphics/shaders/BuiltinBatchingNames.h"

struct ProgramBatchingBindings
{
    struct TextureBindPoints
    {
        int32_t texture = -1;
        int32_t sampler = -1;
    };
    int32_t perDrawTextureCount = 0;
    TextureBindPoints perDrawTextures[kPerDrawTextureCount];
    // By buffer class 0-5.
    int32_t constantBufferBindPoints[kBatchingBoundBufferClassCount] = {-1, -1, -1, -1, -1, -1};
    // The per-instance "ZerozaInstancing_PerDraw0" buffer, -1 when the variant has none.
    FastPropertyName instancedBuffer;
};

struct MaterialTextureBinding
{
    FastPropertyName name;
    // The shader's material texture slot.
    int32_t slot = -1;
    int32_t bindPoint = -1;
    int32_t samplerBindPoint = -1;
};
