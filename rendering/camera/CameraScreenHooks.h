#pragma once

#include <cstdint>

// What cameras need of the screen, filled by the platform layer that owns the
// screen manager. Empty (no screen yet), screen cameras see a 0 x 0 target.
struct CameraScreenHooks
{
    // False while there is no screen.
    bool (*getScreenSize)(int32_t& width, int32_t& height) = nullptr;
};
CameraScreenHooks& GetCameraScreenHooks();
