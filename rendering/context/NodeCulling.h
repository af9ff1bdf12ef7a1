#pragma once

#include <cstdint>

#include "rendering/camera/RendererScene.h"
#include "rendering/context/CullingPlanes.h"

class Matrix4x4f;

constexpr int kMaxNodeCullingPlanes = 10;
constexpr int kNodeCullingLayerCount = 32;
constexpr int kFarCullingPlane = 5; // its normal orients planar layer culling

enum LayerCullMode : int32_t
{
    kLayerCullNone = 0,
    kLayerCullPlanar = 1,
    kLayerCullSpherical = 2,
};

// Per LOD data set: one byte per LOD group, the mask of its visible levels.
struct LODDataSetVisibility
{
    const uint8_t* groupVisibleLevels = nullptr;
    uint32_t groupCount = 0;
};

// What the node filters read of a view's culling parameters.
struct NodeCullingParameters
{
    const Plane* planes = nullptr;
    int32_t planeCount = 0;
    uint32_t cullingMask = 0;
    // Planar mode: the distance term of each layer's far plane; spherical mode:
    // the raw distance, 0 for no limit.
    const float* layerCullDistances = nullptr;
    int32_t layerCullMode = kLayerCullNone;
    Vector3f origin;
    // A renderer of a set or group past these counts has no LOD choice yet and shows.
    const LODDataSetVisibility* lodDataSets = nullptr;
    int32_t lodDataSetCount = 0;
};

// The culling fields of a scene node: cull bytes 0-1 the LOD data set (low
// byte first), byte 2 the LOD levels the renderer belongs to, byte 3 the
// occlusion split; flag bits 0-27 the LOD group (0: none), bit 29 excluded
// from visibility, bits 30-31 the shadow-casting mode (0: casts none).
inline uint16_t NodeLODDataSet(const SceneNode& node) { return static_cast<uint16_t>(node.cullFlags[0] | (node.cullFlags[1] << 8)); }
inline uint8_t NodeLODMask(const SceneNode& node) { return node.cullFlags[2]; }
inline uint8_t NodeOcclusionSplit(const SceneNode& node) { return node.cullFlags[3]; }
inline uint32_t NodeLODGroup(const SceneNode& node) { return node.flags & 0x0FFFFFFFu; }
inline bool NodeExcludedFromVisibility(const SceneNode& node) { return (node.flags & (1u << 29)) != 0; }
inline uint32_t NodeShadowCastingMode(const SceneNode& node) { return node.flags >> 30; }

// What culling asks of the renderer behind a node; the renderer code fills it.
// Empty slots cull as if nothing were forced off, nothing lightmapped and as
// if the oriented box equalled the world box, and say so once.
struct NodeRendererHooks
{
    bool (*isForceRenderingOff)(const SceneRenderer& renderer) = nullptr;
    // 0xFFFF: no lightmap.
    void (*getLightmapIndices)(const SceneRenderer& renderer, uint16_t& baked, uint16_t& realtime) = nullptr;
    // False when the renderer has no local bounds to offer; its world box then decides.
    bool (*getLocalBounds)(const SceneRenderer& renderer, Matrix4x4f& localToWorld, AABB& localBounds) = nullptr;
};
NodeRendererHooks& GetNodeRendererHooks();

// The view's shadow culling record, as the caster filters and light set-up read it.
struct ShadowCullingData
{
    Vector3f cameraPosition;
    Plane shadowDistancePlane; // parallel to the far plane
    float farPlaneDistanceOffset = 0;
    BoundingSphere shadowSphere;
    float acceptRadiusSqr = 0; // box centres this close to the sphere centre pass at once
    uint8_t sphericalShadowCulling = 0;
};

// One shadow-casting light's caster test.
struct ShadowCasterTestData
{
    const ShadowCullingData* shadow = nullptr;
    const float* layerShadowCullDistances = nullptr; // 32, or null: no layer limited
    uint32_t layerMask = 0;
    uint8_t excludeLightmapped = 0;
    BoundingSphere sphere;  // point lights
    Plane planes[6];        // other lights
};
