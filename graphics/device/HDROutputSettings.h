#pragma once
// A display's HDR output state; the screen manager keeps the main display's.
// This player never turns HDR output on, so the record keeps its start values.

#include <cstdint>

struct HDROutputSettings
{
    bool active = false;
    bool available = false;
    bool automaticToneMapping = true;
    // 0 while no gamut is active; otherwise it decides the display surface's gamut.
    int32_t activeColorGamut = 0;
    float paperWhiteNits = 160.0f;
    // Chromaticities (x, y) of the Rec. 709 primaries and the D65 white point.
    float redPrimary[2] = {0.64f, 0.33f};
    float greenPrimary[2] = {0.30f, 0.60f};
    float bluePrimary[2] = {0.15f, 0.06f};
    float whitePoint[2] = {0.3127f, 0.3290f};
};
