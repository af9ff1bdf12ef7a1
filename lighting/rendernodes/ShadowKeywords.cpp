#include "lighting/rendernodes/ShadowKeywords.h"

#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "lighting/lights/LightTypes.h"

namespace
{
    // Directional shadows fitted to spheres around the cascades.
    constexpr int32_t kStableFitProjection = 1;
}

void SetLightShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, int32_t shadowType, int32_t shadowProjection,
                            bool screenSpace, bool softShadowsEnabled)
{
    keywords.Set(kKeywordShadowsSoft, shadowType == kShadowsSoft && softShadowsEnabled);
    keywords.Set(kKeywordShadowsSplitSpheres,
                 lightType == kLightDirectional && shadowType != kShadowsNone && shadowProjection == kStableFitProjection);
    const bool point = lightType == kLightPoint;
    keywords.Enable(screenSpace ? kKeywordShadowsScreen : point ? kKeywordShadowsCube : kKeywordShadowsDepth);
    keywords.Disable(screenSpace || point ? kKeywordShadowsDepth : kKeywordShadowsCube);
    keywords.Disable(screenSpace ? kKeywordShadowsCube : kKeywordShadowsScreen);
}
