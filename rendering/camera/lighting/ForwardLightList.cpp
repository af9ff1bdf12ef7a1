/*
 * Compares two light records, cheapest fields first; the arrays behind them are read only once
 * both counts agree.
 */
#include "rendering/camera/lighting/ForwardLightList.h"

namespace
{
    bool Near(float x, float y)
    {
        // A NaN on either side fails both comparisons, and so do two equal infinities, whose
        // difference is NaN.
        return x - y <= 1e-6f && y - x <= 1e-6f;
    }
}

bool ForwardLightListEquals(const ForwardLightList& a, const ForwardLightList& b)
{
    if (a.mainLight != b.mainLight || a.pixelLightCount != b.pixelLightCount || a.vertexLightCount != b.vertexLightCount ||
        (a.ambientMode == 0) != (b.ambientMode == 0))
        return false;
    // The main light's colour is scaled by its fade when the pass is set up.
    if (!Near(a.mainLightFade, b.mainLightFade) || !Near(a.lastPixelLightFade, b.lastPixelLightFade) ||
        !Near(a.lastVertexLightFade, b.lastVertexLightFade))
        return false;
    // Lights match by address and slot, so the same lights in another order differ.
    for (int32_t i = 0; i < a.GetLightCount(); ++i)
        if (a.GetLights()[i] != b.GetLights()[i] || !Near(a.GetOcclusionFactors()[i], b.GetOcclusionFactors()[i]))
            return false;
    return true;
}
