#pragma once
// The record a scriptable pipeline culls a camera with: filled from the
// camera, changed freely by managed code, then handed to the context's cull.
// Shared byte for byte with managed code (sequential, natural alignment).

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/context/CullingPlanes.h"

class Camera;

constexpr int32_t kMaxScriptableCullingPlanes = 10;
// Far past where the conservative shadow sphere stops shrinking (the default is 64).
constexpr int32_t kMaxEnclosingSphereIterations = 4096;

enum ScriptableCullingOptions : uint32_t
{
    kCullingOptionOcclusion = 2,
    kCullingOptionNeedsLighting = 4,
    kCullingOptionNeedsReflectionProbes = 8,
    kCullingOptionStereo = 16,
    kCullingOptionDisablePerObjectCulling = 32,
    kCullingOptionShadowCasters = 64,
};

struct CoreCameraValues
{
    int32_t filterMode; // carried, never written by the camera fill
    uint32_t cullingMask;
    int32_t instanceID;
};

struct CameraProperties
{
    Rectf screenRect;
    Vector3f viewDirection;
    float projectionNear;
    float projectionFar;
    float cameraNear;
    float cameraFar;
    float cameraAspect;
    Matrix4x4f cameraToWorld;
    Matrix4x4f actualWorldToClip;
    Matrix4x4f cameraClipToWorld;
    Matrix4x4f cameraWorldToClip;
    Matrix4x4f implicitProjection;
    Matrix4x4f stereoWorldToClip[2];
    Matrix4x4f worldToCamera;
    Vector3f up;
    Vector3f right;
    Vector3f transformDirection;
    Vector3f cameraEuler;
    Vector3f velocity;
    float farPlaneWorldSpaceLength;
    uint32_t rendererCount; // carried
    Plane shadowCullPlanes[6];
    Plane cameraShadowCullPlanes[6];
    float baseFarDistance;
    Vector3f shadowCullCenter; // carried
    float layerCullDistances[kCullingLayerCount];
    int32_t layerCullSpherical;
    CoreCameraValues coreCameraValues;
    uint32_t cameraType;
    int32_t projectionIsOblique;
    int32_t isImplicitProjectionMatrix;
};

struct ScriptableCullingParameters
{
    int32_t leadingWord; // carried into the cull, never written by the camera fill
    LODParameters lodParameters;
    Plane cullingPlanes[kMaxScriptableCullingPlanes];
    int32_t cullingPlaneCount;
    uint32_t cullingMask;
    uint64_t sceneCullingMask;
    float layerFarCullDistances[kCullingLayerCount];
    int32_t layerCull; // 1 planar, 2 spherical
    Matrix4x4f cullingMatrix;
    Vector3f origin;
    float shadowDistance;
    float shadowNearPlaneOffset;
    uint32_t cullingOptions;
    int32_t reflectionProbeSortingCriteria; // 0 none, 1 importance, 2 size, 3 importance then size
    CameraProperties cameraProperties;
    float accurateOcclusionThreshold;
    int32_t maximumPortalCullingJobs;
    Matrix4x4f stereoViewMatrix;
    Matrix4x4f stereoProjectionMatrix;
    float stereoSeparationDistance;
    int32_t maximumVisibleLights;
    bool conservativeEnclosingSphere;
    int32_t numIterationsEnclosingSphere;
};

// Overwrites the fields the camera decides and leaves the others as passed.
// False, with only the occlusion bit possibly set, when the camera cannot render.
bool FillCullingParametersFromCamera(Camera& camera, bool stereoAware, ScriptableCullingParameters& parameters);
