#pragma once
// What a program stage binds per texture and sampler slot.

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"

struct GfxTextureBinding
{
    TextureID texture = 0;
    int32_t bindIndex = 0;
    int32_t samplerIndex = 0;
    int32_t multisampled = 0;
};
static_assert(sizeof(GfxTextureBinding) == 16, "value streams carry bindings raw");

// The serialized sampler: its first field in the high half, its second in the low half.
struct GfxSamplerBinding
{
    uint64_t word = 0;
};
static_assert(sizeof(GfxSamplerBinding) == 8, "value streams carry sampler words raw");
