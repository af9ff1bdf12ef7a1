#pragma once
// Small questions about a light that culling, the light manager and light
// sorting ask.

#include <cstdint>

struct LightBakingRecord;
struct LightSetupData;

// Point lights need a range, spot lights a range and a cone.
bool LightHasEffect(const LightSetupData& light);
// The bake type that counts: the baked one when baking happened, else
// realtime (4); area lights are always baked (2).
int32_t GetEffectiveLightBakeType(int32_t type, const LightBakingRecord& baking);
bool IsLightFullyBaked(int32_t type, const LightBakingRecord& baking);
// 2 fully baked, 1 mixed in shadowmask mode, 0 otherwise.
int32_t GetLightLightmapUsage(int32_t type, const LightBakingRecord& baking);
// Added to a light's importance: important lights first, not-important last.
float GetLightRenderModeBias(int32_t renderMode);
