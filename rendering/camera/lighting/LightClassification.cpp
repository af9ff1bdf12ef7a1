/*
 * Answers questions about one light from its type, size, baking record and render mode alone; the
 * bake type is resolved first, and the fully baked and lightmap usage answers build on it.
 */
#include "rendering/camera/lighting/LightClassification.h"

#include "rendering/camera/lighting/LightSetupData.h"
#include "rendering/context/LightCullingTypes.h"

namespace
{
    constexpr int32_t kBakeTypeMixed = 1;
    constexpr int32_t kBakeTypeBaked = 2;
    constexpr int32_t kBakeTypeRealtime = 4;
    constexpr int32_t kMixedLightingShadowmask = 1;
    constexpr int32_t kRenderModeImportant = 1;
    constexpr int32_t kRenderModeNotImportant = 2;
}

bool LightHasEffect(const LightSetupData& light)
{
    if (light.type == kLightSetupPoint)
        return light.range >= 1e-8f;
    // A NaN range or angle fails these comparisons, so such a light has no effect.
    if (light.type == kLightSetupSpot)
        return light.range >= 0.001f && light.spotAngle >= 0.001f;
    return true;
}

int32_t GetEffectiveLightBakeType(int32_t type, const LightBakingRecord& baking)
{
    // No graphics setting offers realtime rectangle lights.
    if (type == kLightSetupRectangle || type == kLightSetupDisc)
        return kBakeTypeBaked;
    // Without isBaked the stored type is ignored: a stored 1 still gives 4.
    return baking.isBaked ? baking.lightmapBakeType : kBakeTypeRealtime;
}

bool IsLightFullyBaked(int32_t type, const LightBakingRecord& baking)
{
    return type == kLightSetupDisc || GetEffectiveLightBakeType(type, baking) == kBakeTypeBaked;
}

int32_t GetLightLightmapUsage(int32_t type, const LightBakingRecord& baking)
{
    if (IsLightFullyBaked(type, baking))
        return 2;
    // Bake type 1 with mixed lighting mode 1 gives 1; bake type 4 gives 0 whatever the mode.
    return GetEffectiveLightBakeType(type, baking) == kBakeTypeMixed && baking.mixedLightingMode == kMixedLightingShadowmask ? 1 : 0;
}

float GetLightRenderModeBias(int32_t renderMode)
{
    if (renderMode == kRenderModeImportant)
        return 1000.0f;
    if (renderMode == kRenderModeNotImportant)
        return -1000.0f;
    return 0.0f;
}
