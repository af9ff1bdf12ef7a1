#pragma once

#include <cstdint>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

class RendererScene;
struct CullResults;
struct SceneNode;

constexpr int32_t kCullingLayerCount = 32;
// Scene renderers known to the occlusion data, the other scene renderers, the
// scene's intermediate renderers, the camera's, the culling extension's and the
// renderer module's additional list.
constexpr int32_t kCullingOutputCount = 6;
constexpr int32_t kMaxCullingPlanes = 10;

struct LODParameters
{
    int32_t isOrthographic = 0;
    Vector3f cameraPosition{ 0, 0, 0 };
    float fieldOfView = 0;
    float orthoSize = 0;
    int32_t cameraPixelHeight = 0;
};

// The camera part of the scene culling parameters.
struct ShadowCullingData;

struct SceneCullingParameters
{
    Matrix4x4f cullingMatrix;
    Vector3f position{ 0, 0, 0 };
    Vector3f viewDirection{ 0, 0, 1 };
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    // A camera's are left, right, bottom, top, near, far; inside where n.p + d >= 0.
    Vector4f planes[kMaxCullingPlanes];
    int32_t planeCount = 6;
    uint32_t cullingMask = 0;
    uint64_t sceneCullingMask = 0;
    LODParameters lod;
    float layerFarCullDistances[kCullingLayerCount] = {};
    int32_t layerCullKind = 1; // 1 planar, 2 spherical
};

// What culling reads of a camera, filled by the camera before it culls.
struct CameraCullingInput
{
    int32_t instanceID = 0;
    const char* name = "";
    Matrix4x4f cullingMatrix;  // world to clip
    Matrix4x4f cameraToWorld;
    Matrix4x4f projection;
    Vector3f position{ 0, 0, 0 };
    bool implicitCullingMatrix = true;
    bool implicitWorldToCameraMatrix = true;
    bool orthographic = false;
    float fieldOfView = 60;    // the gate-fitted one in physical mode
    Vector2f lensShift{ 0, 0 }; // as the physical projection carries it, halved; else zero
    float aspect = 1;
    float orthographicSize = 5;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    Rectf viewport{ 0, 0, 1, 1 }; // normalized
    int32_t pixelHeight = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    uint64_t sceneCullingMask = 0;
    float layerCullDistances[kCullingLayerCount] = {};
    bool layerCullSpherical = false;
    int32_t renderingPath = 1; // the actual one
    // The camera's own replacement shader (0: none) and tag id; a request's shader goes first.
    int32_t replacementShader = 0;
    int32_t replacementTag = 0;
    // Sends OnPreCull and takes the camera again into the input, as the
    // callbacks may have moved or changed it; false stops the cull (the
    // camera was disabled by it).
    bool (*firePreCull)(void* camera, CameraCullingInput& input) = nullptr;
    void* camera = nullptr;
};

// Given to a cull; flags bit 0 culls a camera disabled by its pre-cull
// callbacks, bit 1 uses the occlusion data, bits 2 to 4 are scene-cull options.
struct CullRequest
{
    static constexpr uint8_t kUseOcclusionData = 2;

    uint8_t flags = 13;
    int32_t replacementShader = 0;
    int32_t replacementTag = 0;
    void* passThrough = nullptr;
    int32_t passThroughValue = 0;
};

struct RendererSource
{
    const AABB* bounds = nullptr;
    const SceneNode* nodes = nullptr; // null for lists without scene nodes
    int32_t count = 0;
    int32_t firstHandle = 0;          // scene handle of entry 0
};

// False when the camera cannot draw: an empty, outside or not finite viewport,
// far not beyond near, a clip plane, size, field of view, aspect or lens shift that is not finite, an orthographic
// width or clip planes that overflow the projection, or a degenerate projection.
bool IsValidToRender(const CameraCullingInput& camera);

// Frustum planes of `cullingMatrix`, the near and far planes rebuilt from the
// camera when its matrices are implicit; returns the far-plane distance.
float CalculateFarPlaneWorldSpace(const CameraCullingInput& camera, const Matrix4x4f& cullingMatrix, bool rebuild,
                                  float farDistance, Vector4f planes[6]);
void CalculateCullingParameters(const CameraCullingInput& camera, SceneCullingParameters& parameters);

uint64_t GetSceneCullingMask(uint64_t overrideMask, const uint64_t* sceneMask, int32_t cameraType);
// `path` -1 takes the tier's; deferred paths fall back to forward (1) without
// the device's support, on orthographic cameras and with oblique projections.
int32_t GetActualRenderingPath(int32_t path, int32_t tierPath, bool supportsDeferred2, bool supportsDeferred3,
                               bool orthographic, const Matrix4x4f& projection);

// How far in front of a camera its shadow cull sphere's centre lies, as a
// share of the shadow distance.
float GetShadowCullSphereOffsetFactor(bool orthographic, float fieldOfView);
// What shadow casters and shadowed lights are measured against: the plane at
// `shadowDistance` parallel to the far plane and, with `withSphere`, the sphere
// around the part of the view within that distance.
void SetupShadowCullingData(const SceneCullingParameters& parameters, float shadowDistance, bool withSphere, ShadowCullingData& data);

// The view's LOD data set 0 from the LOD manager, for the camera of that id.
void ComputeViewLODs(int32_t cameraInstanceID, CullResults& results);
// What every view's cull does once its parameters are in `results`: the
// culling groups of its camera, renderer updates, then the scene cull.
void CullPreparedView(RendererScene& scene, CullResults& results);

// Culls one camera; `isCulling` is the camera's flag against recursive culls.
void CullCamera(CameraCullingInput camera, bool& isCulling, const CullRequest& request, CullResults& results,
                bool firePreCull);
