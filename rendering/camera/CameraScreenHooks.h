#pragma once

#include <cstdint>

struct HDROutputSettings;
struct RenderSurfaceBase;

// What cameras need of the screen, filled by the platform layer that owns the
// screen manager. Empty (no screen yet), screen cameras see a 0 x 0 target.
struct CameraScreenHooks
{
    // False while there is no screen.
    bool (*getScreenSize)(int32_t& width, int32_t& height) = nullptr;
    // The size of display `index` (1 and up); false when no display has that index.
    bool (*getDisplaySize)(int32_t index, int32_t& width, int32_t& height) = nullptr;
    // The HDR output of the display that shows back-buffer surface `surface`; null when none does.
    const HDROutputSettings* (*displayHDROutput)(const RenderSurfaceBase& surface) = nullptr;
};
CameraScreenHooks& GetCameraScreenHooks();
