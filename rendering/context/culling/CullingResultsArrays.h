#pragma once
// What a pipeline's cull hands to managed code: arrays it reads in place for
// as long as the cull results live, and the block that points at them.

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/strings/DynamicArray.h"
#include "rendering/context/shadows/ShadowMatrices.h"

struct CullResults;

// VisibleLight flags.
enum VisibleLightFlags : uint32_t
{
    kVisibleLightIntersectsNearPlane = 1 << 0,
    kVisibleLightIntersectsFarPlane = 1 << 1,
};

struct VisibleLight
{
    int32_t lightType;
    ColorRGBA finalColor;
    Rectf screenRect;
    Matrix4x4f localToWorld;
    float range;
    float spotAngle;
    int32_t instanceID;
    uint32_t flags;
};

struct VisibleReflectionProbe
{
    AABB bounds;
    Matrix4x4f localToWorld;
    Vector4f hdrDecode;
    Vector3f boxOffset;
    float blendDistance;
    int32_t importance;
    int32_t boxProjection;
    int32_t instanceID;
    int32_t textureID; // 0 without a texture
};

struct CullingAllocationInfo
{
    VisibleLight* visibleLights;
    VisibleLight* offscreenVertexLights;
    VisibleReflectionProbe* visibleReflectionProbes;
    int32_t visibleLightCount;
    int32_t offscreenVertexLightCount;
    int32_t visibleReflectionProbeCount;
};

// The managed CullingResults value.
struct CullingResultsHandle
{
    CullResults* results;
    CullingAllocationInfo* allocationInfo;
};

// Filled once by the pipeline's cull; freed with the cull results.
struct ScriptableCullArrays
{
    dynamic_array<VisibleLight> visibleLights{ MemLabelId::TempAlloc };
    dynamic_array<VisibleLight> offscreenVertexLights{ MemLabelId::TempAlloc };
    dynamic_array<VisibleReflectionProbe> visibleReflectionProbes{ MemLabelId::TempAlloc };
    CullingAllocationInfo allocationInfo{};
    // Per probe record of the cull, its place in visibleReflectionProbes, -1
    // when not listed: the per-object probe indices the pipeline reads name places.
    dynamic_array<int32_t> probePlaces{ MemLabelId::TempAlloc };
    // What the shadow matrices read of the view, kept from the cull's parameters.
    ShadowMatrixCullData shadowCullData;
    uint8_t conservativeEnclosingSphere = 0;
    int32_t enclosingSphereIterations = 0;
    // Per active light, the culling planes the directional shadow matrices
    // leave for caster culling; sized at the first shadow-matrix call.
    dynamic_array<ShadowSplitPlanes> shadowSplitPlanes{ MemLabelId::TempAlloc };
};
