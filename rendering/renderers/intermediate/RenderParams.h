#pragma once
// What the newer script draw calls say about their one-frame renderer, as
// their bindings hand it over.

#include <cstdint>

#include "core/math/AABB.h"

class ShaderPropertySheet;

struct RenderParams
{
    int32_t layer = 0;
    uint32_t renderingLayerMask = 1;
    int32_t rendererPriority = 0;
    // All zero: the mesh kind takes its mesh's bounds.
    AABB worldBounds{ Vector3f(0, 0, 0), Vector3f(0, 0, 0) };
    int32_t motionVectorMode = 0;
    int32_t reflectionProbeUsage = 0;
    int32_t materialID = 0;
    uint32_t castShadows = 1;
    bool receiveShadows = true;
    int32_t lightProbeUsage = 0;
    int32_t lightProbeProxyVolumeID = 0;
    // 0: every camera of the frame.
    int32_t cameraID = 0;
    ShaderPropertySheet* properties = nullptr;
};
