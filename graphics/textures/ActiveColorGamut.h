#pragma once
// The colour gamut the player renders for: sRGB (0) or Display P3 (3), the
// first gamut of the player settings that this device and screen can show.

#include <cstdint>

// Filled by the platform layer, which knows the screen.
struct ColorGamutDisplayHooks
{
    bool (*isMainScreenDisplayGamutP3)() = nullptr;
};
ColorGamutDisplayHooks& GetColorGamutDisplayHooks();

// sRGB always; Display P3 where the GPU renders wide colour and the main screen shows P3.
bool IsColorGamutUsable(uint32_t gamut);
// Computed at most once per frame while the time manager runs.
uint32_t GetActiveColorGamut();
bool IsActiveColorGamutP3();
// The list is copied from the player settings once; replaced settings start a new copy.
void ResetActiveColorGamutCache();
