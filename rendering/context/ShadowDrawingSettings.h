#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"

struct CullResults;

// One shadow split's culling primitives.
struct ShadowSplitData
{
    static constexpr int32_t kMaxCullingPlanes = 10;

    int32_t cullingPlaneCount = 0;
    Vector4f cullingPlanes[kMaxCullingPlanes];
    Vector4f cullingSphere; // radius not positive: no sphere
    float cascadeBlendCullingFactor = 0;
    float splitNearDistance = 0;
};

// A prepared shadow pass marks each caster's splits in one byte, so a run of
// DrawShadows of one light is cut into passes of at most this many splits.
constexpr int32_t kMaxShadowSplitsPerPass = 8;

// The recorded copy of one DrawShadows call.
struct ShadowDrawingSettings
{
    CullResults* cullResults = nullptr;
    void* cullResultsAllocationInfo = nullptr;
    int32_t lightIndex = 0;
    int32_t useRenderingLayerMaskTest = 0;
    ShadowSplitData splitData;
    int32_t objectsFilter = 0; // 0 all, 1 dynamic only, 2 static only
};
