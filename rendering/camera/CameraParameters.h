/*
 * Holds a camera's settings and cached matrices as plain data, together with the flags that give
 * those matrices their meaning. The implicit flags and the projection mode tell whether a matrix
 * is derived or given, the dirty flags whether it must be rebuilt before use, so a copy has to
 * take matrices and flags together. The two smaller structs carry matrices out of the camera, one
 * as input for a render set-up and one to put a replaced state back afterwards.
 */
#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Rectf.h"
#include "core/math/Vector3f.h"
#include "core/strings/String.h"

class RenderTexture;
struct RenderSurfaceBase;

// Projection modes of a camera.
enum CameraProjectionMode : int32_t
{
    kProjectionExplicit = 0,
    kProjectionImplicit = 1,
    kProjectionPhysical = 2,
};

// The camera's copiable parameter block: everything a camera copy takes over whole.
struct CameraParameters
{
    static constexpr int32_t kMaxTargetColorBuffers = 8;
    // Matches the 32 bits of the culling and event masks, one for each layer.
    static constexpr int32_t kLayerCount = 32;

    Vector2f m_SensorSize{ 36.0f, 24.0f };
    Vector2f m_LensShift{ 0.0f, 0.0f };
    float m_FocalLength = 50.0f;
    // At 0 the physical frustum's width follows the sensor's ratio; at other values it follows the
    // aspect.
    int32_t m_GateFitMode = 2;
    Matrix4x4f m_WorldToCameraMatrix;
    Matrix4x4f m_ProjectionMatrix;
    Matrix4x4f m_ViewProjectionMatrix;
    Matrix4x4f m_NonJitteredProjectionMatrix;
    float m_FieldOfView = 0.0f;
    float m_NonXRFieldOfView = 0.0f;
    Matrix4x4f m_StereoViewMatrices[2];
    Matrix4x4f m_StereoProjectionMatrices[2];
    Matrix4x4f m_StereoViewProjectionMatrices[2];
    Matrix4x4f m_CullingMatrix;
    int32_t m_TargetTexture = 0;
    RenderSurfaceBase* m_TargetColorBuffers[kMaxTargetColorBuffers] = {};
    int32_t m_TargetColorBufferCount = 1;
    RenderSurfaceBase* m_TargetDepthBuffer = nullptr;
    RenderTexture* m_TargetBufferTextures[kMaxTargetColorBuffers] = {};
    int32_t m_TargetDisplay = 0;
    int32_t m_TargetEye = 3;
    int32_t m_ReplacementShader = 0;
    core::string m_ReplacementTag;
    uint32_t m_ClearFlags = 0;
    ColorRGBA m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    uint32_t m_EventMask = 0xFFFFFFFFu;
    float m_Depth = 0.0f;
    Vector3f m_Velocity{ 0.0f, 0.0f, 0.0f };
    // Where UpdateVelocity last saw the camera; it is overwritten there on each call.
    Vector3f m_LastPosition{ 0.0f, 0.0f, 0.0f };
    // Half the height of the view volume, not the whole.
    float m_OrthographicSize = 0.0f;
    float m_NearClipPlane = 0.0f;
    float m_FarClipPlane = 0.0f;
    int32_t m_RenderingPath = 0;
    float m_LayerCullDistances[kLayerCount] = {};
    float m_Aspect = 1.0f;
    int32_t m_OpaqueSortMode = 0;
    int32_t m_TransparencySortMode = 0;
    Vector3f m_TransparencySortAxis{ 0.0f, 0.0f, 1.0f };
    bool m_UseGraphicsSettingsTransparencySort = true;
    uint32_t m_DepthTextureMode = 0;
    // Starts set because the matrices above hold nothing usable yet: the first getter call builds
    // them.
    bool m_ProjectionMatrixDirty = true;
    bool m_NonJitteredProjectionMatrixDirty = true;
    bool m_ImplicitWorldToCameraMatrix = true;
    int32_t m_ProjectionMatrixMode = kProjectionImplicit;
    bool m_ImplicitNonJitteredProjectionMatrix = true;
    int32_t m_ExplicitStereoViewMatrices = 0;
    bool m_ImplicitStereoProjectionMatrices = true;
    bool m_ImplicitCullingMatrix = true;
    bool m_ImplicitAspect = true;
    bool m_Orthographic = false;
    bool m_OcclusionCulling = true;
    bool m_LayerCullSpherical = false;
    bool m_HDR = true;
    bool m_TargetIsHDR = false;
    bool m_AllowMSAA = true;
    bool m_AllowDynamicResolution = false;
    bool m_ForceIntoRT = false;
    bool m_ClearStencilAfterLightingPass = false;
    float m_StereoSeparation = 0.022f;
    float m_StereoConvergence = 10.0f;
    int32_t m_CameraType = 1;
    uint64_t m_OverrideSceneCullingMask = 0;
    // Kept by handle: an unloaded scene must not leave a dangling pointer.
    int32_t m_SceneHandle = 0;
};

// What a render set-up reads of the camera's matrices.
struct CameraRenderParams
{
    Matrix4x4f worldToCamera;
    Matrix4x4f projection;
    Vector3f position;
    float stereoSeparation = 0.0f;
};

// The camera's own matrices, saved around a pass that replaces them.
struct CameraMatrixState
{
    Matrix4x4f worldToCamera;
    Matrix4x4f projection;
    Matrix4x4f nonJitteredProjection;
    // Any value other than zero restores as true.
    uint32_t implicitWorldToCamera = 0;
    int32_t projectionMatrixMode = 0;
    uint32_t implicitNonJitteredProjection = 0;
};
