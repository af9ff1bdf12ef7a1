#pragma once
// What a surface rebuild asks for; a render delegate may change it before the rebuild.

#include <cstdint>

// Ten 32-bit values in this order; a render size of 0 or less means the system size.
struct RenderingSurfaceParams
{
    int32_t msaaSampleCount;
    int32_t renderW;
    int32_t renderH;
    int32_t srgb;
    int32_t wideColor;
    int32_t hdr;
    int32_t metalFramebufferOnly;
    int32_t metalMemorylessDepth;
    int32_t disableDepthAndStencil;
    int32_t useCVTextureCache;

    bool operator==(const RenderingSurfaceParams&) const = default;
};
