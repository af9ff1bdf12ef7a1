#pragma once
// What the display surfaces ask of the player settings and the screen. Each
// answers its default while no player settings are loaded.

#include <cstdint>

int32_t SurfaceSRGBRequested();
int32_t SurfaceWideColorRequested();
// The GPU renders wide colour and the main screen shows Display P3.
int32_t SurfaceWideColorSupported();
int32_t SurfaceHDRRequested();
int32_t SurfaceFramebufferOnly();
// Mode 1 of the player setting always, mode 2 while the engine permits it;
// only on devices with memoryless render targets.
int32_t SurfaceMemorylessDepth();
int32_t SurfaceTransparentBackground();
// sRGB always; Display P3 (3) only where wide colour is supported.
bool IsColorGamutSupported(int32_t gamut);
