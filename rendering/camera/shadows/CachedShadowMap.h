#pragma once

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"

class RenderTexture;

// What the shadow renderer produced with a light's shadow map.
struct ShadowMapData
{
    Matrix4x4f worldToShadow[4];
    Vector4f splitSpheres[4];
};

// One light's shadow map, kept for the rest of the camera's render.
struct CachedShadowMap
{
    RenderTexture* shadowMap = nullptr; // a temporary render texture
    ShadowMapData data;
};
