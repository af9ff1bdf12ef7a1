#pragma once
// Where one compiled variant binds what the batched draw paths set: the
// per-draw textures, the builtin constant buffers and the material textures.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/BuiltinBatchingNames.h"
#include "graphics/shaders/InstancingBufferLayout.h"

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
    // That buffer's layout: flags, element stride and the members copied per instance.
    uint32_t instancingFlags = 0;
    int32_t instanceStride = 0;
    dynamic_array<InstancedProperty> instancedProperties{MemLabelId::Shader};
};

struct MaterialTextureBinding
{
    FastPropertyName name;
    // The shader's material texture slot.
    int32_t slot = -1;
    int32_t bindPoint = -1;
    int32_t samplerBindPoint = -1;
};
