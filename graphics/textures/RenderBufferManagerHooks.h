#pragma once

#include <cstdint>

// Filled by the camera code: the pixel size of the camera rendering now, false
// when none is. Empty, no camera renders, so requests sized relative to the
// camera are refused (they return no texture).
struct RenderBufferManagerHooks
{
    bool (*getCurrentCameraPixelSize)(int32_t& width, int32_t& height) = nullptr;
};
RenderBufferManagerHooks& GetRenderBufferManagerHooks();
