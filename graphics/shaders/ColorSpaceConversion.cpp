/*
 * Converts single colour channels between gamma and linear space, with a straight segment near
 * black, a power curve up to 1 and a simpler power above it.
 */
#include "graphics/shaders/ColorSpaceConversion.h"

#include <cmath>

#include "objects/settings/PlayerSettings.h"

float GammaToLinearSpace(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    // Returning 1 directly keeps full white exact, free of pow rounding.
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 2.2f);
}

float LinearToGammaSpace(float value)
{
    // Negative input becomes 0 here, whereas GammaToLinearSpace scales it by the linear segment.
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    if (value < 1.0f)
        return 1.055f * std::pow(value, 0.4166667f) - 0.055f;
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 0.45454547f);
}

bool IsLinearColorSpaceActive()
{
    return GetActiveColorSpace() == 1;
}
