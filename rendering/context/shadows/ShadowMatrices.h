#pragma once

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "rendering/context/CullingPlanes.h"

struct ShadowSplitData;
struct ShadowedLightCullingRecord;

// What the shadow matrices read of one light.
struct ShadowLightMatrixData
{
    int32_t type = 0; // 0 spot, 1 directional, 2 point
    float range = 10;
    float shadowNearPlane = 0.2f;
    float spotCotangent = 1; // of half the spot angle
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
};

// One active light of a cull: its light (null: none) and its shadow-caster record (-1: none).
struct ShadowActiveLight
{
    const ShadowLightMatrixData* light = nullptr;
    int32_t shadowedLightIndex = -1;
};

// The camera side of shadow culling, prepared with the cull.
struct ShadowMatrixCullData
{
    Matrix4x4f shadowProjection; // camera projection clipped to the shadow range
    Matrix4x4f clipToWorld;
    Matrix4x4f cameraToWorld;
    float cameraNear = 0.3f;
    float projectionNear = 0.3f;
    float projectionFar = 1000;
    float shadowDistance = 50;
    float nearPlaneOffset = 0;
    float farPlaneOffset = 0;
    float fieldOfView = 60;
    uint8_t orthographic = 0;
    Plane shadowCullingPlanes[6]; // left, right, bottom, top, near, far
};

// The culling planes of one light's splits, read by shadow-caster culling.
struct ShadowSplitPlanes
{
    static constexpr int32_t kMaxSplits = 4;
    static constexpr int32_t kMaxPlanesPerSplit = 16;

    int32_t planeCount[kMaxSplits] = {};
    Plane planes[kMaxSplits][kMaxPlanesPerSplit];
};

// What the three operations read and write of a cull's results.
struct ShadowMatrixSource
{
    const ShadowActiveLight* lights = nullptr;
    int32_t lightCount = 0;
    ShadowedLightCullingRecord* shadowedLights = nullptr;
    int32_t shadowedLightCount = 0;
    ShadowSplitPlanes* splitPlanes = nullptr; // one per active light
    ShadowMatrixCullData cullData;
    uint8_t conservativeSphere = 0;
    int32_t sphereIterations = 0;
};

struct CascadeSplitTable
{
    int32_t cascadeCount = 0;
    float nearPlaneOffset = 0;
    float distances[5] = {};
    float fractions[5] = {};
    uint8_t conservativeSphere = 0;
    int32_t sphereIterations = 0;
};
CascadeSplitTable BuildCascadeSplitTable(const ShadowMatrixSource& source, int32_t splitCount, const float ratios[3],
                                         float nearPlaneOffset);

// Rows of each cube face's view rotation.
extern const float kCubeFaceOrientation[6][3][3];
// That rotation as a matrix (identity outside its 3 x 3 block).
Matrix4x4f CubeFaceRotation(int32_t face);

// Each operation sets identity matrices and split data without planes or
// sphere first, and returns false with them for a light that does not fit.
bool ComputeDirectionalShadowMatricesAndCullingPrimitives(ShadowMatrixSource& source, int32_t activeLightIndex, int32_t splitIndex,
                                                          int32_t splitCount, const float ratios[3], int32_t resolution,
                                                          float nearPlaneOffset, Matrix4x4f& view, Matrix4x4f& projection,
                                                          ShadowSplitData& split);
bool ComputeSpotShadowMatricesAndCullingPrimitives(const ShadowMatrixSource& source, int32_t activeLightIndex, Matrix4x4f& view,
                                                   Matrix4x4f& projection, ShadowSplitData& split);
bool ComputePointShadowMatricesAndCullingPrimitives(const ShadowMatrixSource& source, int32_t activeLightIndex, int32_t cubeFace,
                                                    float fieldOfViewBias, Matrix4x4f& view, Matrix4x4f& projection,
                                                    ShadowSplitData& split);

// The lights code turns a split's slice of the camera's shadow culling planes
// into the split's culling planes. Empty: splits get no planes (said once).
struct ShadowMatrixHooks
{
    void (*computeSplitCullingPlanes)(const Plane cullingPlanes[6], float nearRatio, float farRatio, bool orthographic,
                                      const Vector3f& lightForward, Plane* planes, int32_t& planeCount, int32_t maxPlanes) = nullptr;
};
ShadowMatrixHooks& GetShadowMatrixHooks();
