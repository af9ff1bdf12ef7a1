#pragma once

#include <cstdint>

// The values lights store for their kind, bake mode and shadows.

enum LightType : int32_t
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightRectangle = 3,
    kLightDisc = 4,
};

enum LightmapBakeType : int32_t
{
    kLightmapBakeMixed = 1,
    kLightmapBakeBaked = 2,
    kLightmapBakeRealtime = 4,
};

enum ShadowType : int32_t
{
    kShadowsNone = 0,
    kShadowsHard = 1,
    kShadowsSoft = 2,
};

inline bool IsAreaLight(int32_t type) { return type == kLightRectangle || type == kLightDisc; }
