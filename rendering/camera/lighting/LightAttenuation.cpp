#include "rendering/camera/lighting/LightAttenuation.h"

#include <cmath>

namespace
{
    // One step above 0.64f: the square of 80 % of the range, where the fade starts.
    constexpr float kFadeStart = 0.64000005f;
    constexpr float kFadeLength = 0.35999995f;
}

float ComputeLightAttenuationConstant(float range)
{
    return 25.0f / (range * range);
}

float LightAttenuationAtDistance(float squaredDistance, float squaredRange)
{
    // An endless range reaches every distance at full strength, one whose square overflows too (not inf / inf).
    if (std::isinf(squaredRange))
        return 1.0f;
    return 1.0f / (1.0f + 25.0f * squaredDistance / squaredRange);
}

void ComputeLightAttenuation4(const float squaredDistances[4], const float squaredRanges[4], float out[4])
{
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = 1.0f / (25.0f / squaredRanges[lane] * squaredDistances[lane] + 1.0f);
}

float ComputeLightFalloff(float x)
{
    const float attenuation = 1.0f / (25.0f * x + 1.0f);
    if (x < kFadeStart)
        return attenuation;
    if (x > 1.0f)
        return 0.0f;
    return attenuation * ((x - kFadeStart) / -kFadeLength + 1.0f);
}
