#pragma once

#include <cstdint>

class ShaderKeywordSet;

// Selects the shadow keywords for drawing with a light's shadows: soft or hard,
// split spheres for directional cascades, and exactly one of depth, screen
// space or cube sampling.
void SetLightShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, int32_t shadowType, int32_t shadowProjection,
                            bool screenSpace, bool softShadowsEnabled);
