#include <algorithm>

#include "core/math/ColorUtility.h"

ColorRGBA CorrelatedColorTemperatureToRGB(float kelvin)
{
    // Rational fits in thousands of kelvin. A NaN reads as the low end: it would pass
    // through min and clamp and make the colour NaN.
    const float t = !(kelvin >= 1000.0f) ? 1.0f : std::min(kelvin, 40000.0f) / 1000.0f;
    const float t2 = t * t;
    float r, g, b;
    if (t < 6.57f)
    {
        r = 1.0f;
        g = (414.271f * t - 399.809f + 111.543f * t2) / (164.143f * t + 2779.24f + 84.7356f * t2);
    }
    else
    {
        r = (0.216422f * t + 1.35651f + 0.000633715f * t2) / (0.918711f * t - 3.24223f);
        g = (734.616f * t + 1370.38f + 0.689955f * t2) / (1699.87f * t - 4625.69f);
    }
    if (t > 6.57f)
        b = 1.0f;
    else
        b = (-523.53f * t + 348.963f + 183.62f * t2) / (-214.52f * t + 2848.82f + 78.8614f * t2);
    return ColorRGBA(std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f), 1.0f);
}
