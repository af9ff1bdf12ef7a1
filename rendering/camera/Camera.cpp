#include "rendering/camera/Camera.h"

#include <algorithm>

#include "core/threads/ReadWriteSpinLock.h"
#include "files/serialization/FieldRenames.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/transforms/Transform.h"
#include "rendering/camera/CameraBlit.h"
#include "rendering/camera/CameraLens.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/renderers/LODGroupManager.h"
#include "scripting/scripts/ScriptComponentHooks.h"

// The cached blit materials are forgotten at shutdown, not destroyed: the objects go with the rest.
VISTREL_IMPLEMENT_CLASS(Camera, 20, { .initialize = &Camera::InitializeClass, .cleanup = &ResetBlitMaterialCache });

namespace
{
    ReadWriteSpinLock s_AllCamerasLock;
    uint32_t s_AllCamerasLeft = 0;
    dynamic_array<Camera*>& AllCameras()
    {
        static dynamic_array<Camera*> cameras(MemLabelId::Renderer);
        return cameras;
    }

    const ColorRGBA kDefaultBackgroundColor(0.19215687f, 0.3019608f, 0.4745098f, 0.0f);

    Object* FindCameraOf(GameObject& gameObject)
    {
        return gameObject.QueryComponent<Camera>();
    }

    // Whether a listed camera draws into the texture, as its target or through buffers a script gave it.
    // Only the colour buffers record their texture: a depth buffer is known by the texture's surface.
    bool DrawnIntoByListedCamera(const RenderTexture& texture)
    {
        const RenderSurfaceBase* depth = texture.GetDepthSurface();
        ReadSpinLockScope lock(s_AllCamerasLock);
        for (const Camera* camera : AllCameras())
        {
            const CameraParameters& parameters = camera->GetParameters();
            RenderTexture* const* buffers = parameters.m_TargetBufferTextures;
            if (parameters.m_TargetTexture == texture.GetInstanceID()
                || std::find(buffers, buffers + parameters.m_TargetColorBufferCount, &texture) != buffers + parameters.m_TargetColorBufferCount
                || (depth != nullptr && parameters.m_TargetDepthBuffer == depth))
                return true;
        }
        return false;
    }
}

Camera::Camera(MemLabelId label)
    : Behaviour(label)
{
    for (Matrix4x4f* matrix : { &m_WorldToCameraMatrix, &m_ProjectionMatrix, &m_ViewProjectionMatrix,
                                &m_NonJitteredProjectionMatrix, &m_CullingMatrix, &m_PreviousViewProjectionMatrix,
                                &m_NonJitteredViewProjectionMatrix })
        matrix->SetIdentity();
    for (int eye = 0; eye < 2; ++eye)
    {
        for (Matrix4x4f* matrix : { &m_StereoViewMatrices[eye], &m_StereoProjectionMatrices[eye],
                                    &m_StereoViewProjectionMatrices[eye], &m_StereoPreviousViewProjectionMatrices[eye],
                                    &m_StereoNonJitteredViewProjectionMatrices[eye] })
            matrix->SetIdentity();
    }
    if (const auto create = GetCameraRenderHooks().createShadowCache)
        m_ShadowCache = create();
    s_AllCamerasLock.WriteLock();
    AllCameras().push_back(this);
    s_AllCamerasLock.WriteUnlock();
}

Camera::~Camera()
{
    const CameraRenderHooks& hooks = GetCameraRenderHooks();
    if (m_RenderLoop != nullptr && hooks.destroyRenderLoop != nullptr)
        hooks.destroyRenderLoop(m_RenderLoop);
    if (m_ShadowCache != nullptr && hooks.destroyShadowCache != nullptr)
        hooks.destroyShadowCache(m_ShadowCache);
    if (m_EventCommandBuffers != nullptr && hooks.destroyEventCommandBuffers != nullptr)
        hooks.destroyEventCommandBuffers(m_EventCommandBuffers);
}

void Camera::ReleasePerRenderResources()
{
    const CameraRenderHooks& hooks = GetCameraRenderHooks();
    if (m_RenderLoop != nullptr && hooks.releaseRenderLoopData != nullptr)
        hooks.releaseRenderLoopData(m_RenderLoop);
    if (m_ShadowCache != nullptr && hooks.clearShadowCache != nullptr)
        hooks.clearShadowCache(m_ShadowCache);
    ReleaseDepthTextures();
}

void Camera::InitializeClass()
{
    RegisterFieldRename("Camera", "is ortho graphic", "orthographic");
    // Script components find the camera their image effects attach to.
    GetScriptComponentHooks().findCamera = &FindCameraOf;
    InstallCameraGraphicsHooks();
}

// Each read takes the list's read side: a loading thread may construct a camera,
// and grow the list, while the main thread walks it. The lock is not held across
// a walk, whose messages may create or destroy cameras on this thread.
int32_t Camera::GetAllCamerasCount()
{
    ReadSpinLockScope lock(s_AllCamerasLock);
    return static_cast<int32_t>(AllCameras().size());
}

Camera* Camera::GetAllCamerasAt(int32_t index)
{
    ReadSpinLockScope lock(s_AllCamerasLock);
    return AllCameras()[static_cast<size_t>(index)];
}

uint32_t Camera::GetAllCamerasLeftCount()
{
    ReadSpinLockScope lock(s_AllCamerasLock);
    return s_AllCamerasLeft;
}

void Camera::Reset()
{
    Behaviour::Reset();
    m_FocalLength = 50.0f;
    m_GateFitMode = 2;
    m_SensorSize = Vector2f(36.0f, 24.0f);
    m_LensShift = Vector2f(0.0f, 0.0f);
    m_NormalizedViewPortRect = Rectf{ 0.0f, 0.0f, 1.0f, 1.0f };
    m_ProjectionMatrixMode = kProjectionImplicit;
    m_BackGroundColor = kDefaultBackgroundColor;
    m_Depth = 0.0f;
    m_NearClipPlane = 0.3f;
    m_FarClipPlane = 1000.0f;
    m_RenderingPath = -1;
    m_Aspect = 1.0f;
    m_OpaqueSortMode = 0;
    m_Orthographic = false;
    m_HDR = true;
    m_AllowMSAA = true;
    m_ForceIntoRT = false;
    // The graphics settings' sort, or their defaults before the global managers exist.
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    m_TransparencySortMode = settings != nullptr ? settings->m_TransparencySortMode : 0;
    m_TransparencySortAxis = settings != nullptr ? settings->m_TransparencySortAxis : Vector3f(0.0f, 0.0f, 1.0f);
    m_UseGraphicsSettingsTransparencySort = true;
    m_CullingMask = 0xFFFFFFFFu;
    m_TargetTexture = 0;
    m_AllowDynamicResolution = false;
    m_OrthographicSize = 5.0f;
    m_FieldOfView = 60.0f;
    m_ClearFlags = 1;
    SetDirty();
    m_TargetDisplay = 0;
    m_TargetEye = 3;
    m_SceneHandle = 0;
}

void Camera::CheckConsistency()
{
    Behaviour::CheckConsistency();
    m_RenderingPath = m_RenderingPath < 0 ? -1 : std::min(m_RenderingPath, 3);
    if (!m_Orthographic && m_NearClipPlane < 0.01f)
        m_NearClipPlane = 0.01f;
    if (m_FarClipPlane < m_NearClipPlane + 0.01f)
        m_FarClipPlane = m_NearClipPlane + 0.01f;
    if (m_Orthographic)
    {
        m_ProjectionMatrixMode = kProjectionImplicit;
        m_ImplicitNonJitteredProjectionMatrix = true;
    }
    else
    {
        if (m_ProjectionMatrixMode == kProjectionPhysical)
        {
            // The lens raises a sensor below the smallest extent.
            if (m_ImplicitAspect)
                ResetAspect();
            UpdateFieldOfViewFromLens();
        }
        if (m_ProjectionMatrixMode != kProjectionExplicit)
            m_ImplicitNonJitteredProjectionMatrix = true;
    }
    // NaN stays as stored: neither comparison holds for it.
    if (m_FieldOfView > 179.0f)
        m_FieldOfView = 179.0f;
    else if (m_FieldOfView < 0.00001f)
        m_FieldOfView = 0.00001f;
}

void Camera::AwakeFromLoad(int32_t mode)
{
    Behaviour::AwakeFromLoad(mode);
    TakeLoadedTargetBuffers();
    FollowTargetBetweenRenders();
    CameraManager* manager = GetCameraManagerPtr();
    if ((mode & 1) == 0 && IsRegisteredWithManager() && manager != nullptr)
    {
        manager->RemoveCamera(*this);
        manager->AddCamera(*this);
    }
    SetDirty();
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::FollowTargetBetweenRenders()
{
    if (!m_IsRendering && !m_IsStandaloneRendering)
        m_CurrentTargetTexture = GetTargetTexture();
}

void Camera::TakeLoadedTargetBuffers()
{
    RenderTexture* target = GetTargetTexture();
    if (m_ExplicitTargetBuffers || m_TargetBufferTextures[0] == target)
        return;
    for (int32_t i = 0; i < kMaxTargetColorBuffers; ++i)
    {
        m_TargetColorBuffers[i] = nullptr;
        m_TargetBufferTextures[i] = nullptr;
    }
    // Not created here: the texture may not have woken yet, and a set-up creates it.
    m_TargetColorBuffers[0] = target != nullptr ? target->GetColorSurface() : nullptr;
    m_TargetBufferTextures[0] = target;
    m_TargetColorBufferCount = 1;
    m_TargetDepthBuffer = target != nullptr ? target->GetDepthSurface() : nullptr;
}

void Camera::AddToManager()
{
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->AddCamera(*this);
    if (m_ImplicitAspect)
        ResetAspect();
    m_LastPosition = GetPosition();
    m_Velocity = Vector3f(0.0f, 0.0f, 0.0f);
    ResetPreviousViewProjection();
}

void Camera::RemoveFromManager()
{
    // A cull or render of this camera still reads its list: it goes when that render ends.
    if (IntermediateRenderersInUse())
        m_IntermediateRenderersReleasePending = true;
    else if (InstanceRenderDataCache* cache = GetInstanceRenderDataCache())
        cache->Remove(GetInstanceID());
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->RemoveCamera(*this);
}

void Camera::ReleasePendingIntermediateRenderers()
{
    if (!m_IntermediateRenderersReleasePending || IntermediateRenderersInUse())
        return;
    m_IntermediateRenderersReleasePending = false;
    if (InstanceRenderDataCache* cache = GetInstanceRenderDataCache())
        cache->Remove(GetInstanceID());
}

void Camera::ClearIntermediateRenderersAfterRenderOnDemand()
{
    if (!IntermediateRenderersInUse())
        ClearCameraIntermediateRenderers(GetInstanceID());
}

void Camera::ReleaseIntermediateRenderersForContextCull()
{
    --m_ContextCullsReadingList;
    ReleasePendingIntermediateRenderers();
}

void Camera::CleanupBeforeDestroy()
{
    // Out of the list first: the release of its own target does not reset a camera going away.
    s_AllCamerasLock.WriteLock();
    dynamic_array<Camera*>& cameras = AllCameras();
    auto found = std::find(cameras.begin(), cameras.end(), this);
    if (found != cameras.end())
    {
        *found = cameras.back();
        cameras.pop_back();
        ++s_AllCamerasLeft;
    }
    s_AllCamerasLock.WriteUnlock();
    if (LODGroupManager* lods = GetLODGroupManager())
        lods->RemoveCameraState(GetInstanceID());
    // A texture another camera still draws into is left to it: the release would send that camera to the screen for good.
    RenderTexture* target = GetTargetTexture();
    if (target != nullptr && !DrawnIntoByListedCamera(*target))
        target->Release();
    ReleaseDepthTextures();
    // A render context's cull still reads the list: that context removes it when it ends.
    InstanceRenderDataCache* cache = GetInstanceRenderDataCache();
    if (cache != nullptr && m_ContextCullsReadingList == 0)
        cache->Remove(GetInstanceID());
    Behaviour::CleanupBeforeDestroy();
}

RenderTexture* Camera::GetTargetTexture() const
{
    if (m_TargetTexture == 0)
        return nullptr;
    Object* target = Object::IDToPointer(m_TargetTexture);
    if (target == nullptr)
        target = Object::LoadByInstanceID(m_TargetTexture);
    return target != nullptr && target->Is<RenderTexture>() ? static_cast<RenderTexture*>(target) : nullptr;
}

void Camera::SetTargetTexture(RenderTexture* texture)
{
    if (texture != nullptr && !texture->IsCreated())
        texture->Create();
    RenderSurfaceBase* color = texture != nullptr ? texture->GetColorSurface() : nullptr;
    RenderSurfaceBase* depth = texture != nullptr ? texture->GetDepthSurface() : nullptr;
    // Through the buffer set-up, so an implicit aspect follows the new target and the manager refiles the camera.
    SetTargetBuffersInternal(texture, 1, &color, depth, &texture);
    m_ExplicitTargetBuffers = false;
}

Transform* Camera::GetTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

Vector3f Camera::GetPosition() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

void Camera::SetDirty()
{
    m_ProjectionMatrixDirty = true;
    m_NonJitteredProjectionMatrixDirty = true;
}

void Camera::SetDepth(float depth)
{
    if (depth == m_Depth)
        return;
    m_Depth = depth;
    // Only the manager's place changes: the camera's queued renderers and motion stay.
    CameraManager* manager = GetCameraManagerPtr();
    if (IsRegisteredWithManager() && manager != nullptr)
    {
        manager->RemoveCamera(*this);
        manager->AddCamera(*this);
    }
}

void Camera::SetFieldOfView(float degrees)
{
    // Beyond these a perspective projection has no extent or turns over; NaN stays as given.
    m_FieldOfView = degrees > 179.0f ? 179.0f : degrees < 0.00001f ? 0.00001f : degrees;
    SetDirty();
    // A physical camera draws from its lens: the lens follows the new view.
    if (m_ProjectionMatrixMode != kProjectionPhysical)
        return;
    m_FocalLength = FieldOfViewToFocalLength(m_FieldOfView, m_SensorSize.y);
    ApplyGateFit();
}

void Camera::SetNear(float distance)
{
    m_NearClipPlane = distance;
    SetDirty();
}

void Camera::SetFar(float distance)
{
    m_FarClipPlane = distance;
    SetDirty();
}

int32_t Camera::GetTransparencySortMode(Vector3f& axis) const
{
    if (!m_UseGraphicsSettingsTransparencySort)
    {
        axis = m_TransparencySortAxis;
        return m_TransparencySortMode;
    }
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    axis = settings != nullptr ? settings->m_TransparencySortAxis : Vector3f(0.0f, 0.0f, 1.0f);
    return settings != nullptr ? settings->m_TransparencySortMode : 0;
}

void Camera::SetOrthographic(bool orthographic)
{
    // Setting the current value keeps a custom projection; a change leaves it for the built one.
    if (orthographic == m_Orthographic)
        return;
    m_ProjectionMatrixMode = kProjectionImplicit;
    m_Orthographic = orthographic;
    SetDirty();
}

void Camera::SetOrthographicSize(float size)
{
    m_OrthographicSize = size;
    SetDirty();
}

void Camera::SetUsePhysicalProperties(bool physical)
{
    // Turning the lens off is no reason to drop a custom projection.
    if (physical == (m_ProjectionMatrixMode == kProjectionPhysical))
        return;
    SetDirty();
    m_ProjectionMatrixMode = physical ? kProjectionPhysical : kProjectionImplicit;
    if (!physical)
        return;
    // A lens always projects in perspective.
    m_Orthographic = false;
    UpdateFieldOfViewFromLens();
}

void Camera::SetFocalLength(float focalLength)
{
    m_FocalLength = focalLength;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        UpdateFieldOfViewFromLens();
    SetDirty();
}

void Camera::SetSensorSize(const Vector2f& size)
{
    m_SensorSize = size;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        UpdateFieldOfViewFromLens();
    SetDirty();
}

void Camera::SetLensShift(const Vector2f& shift)
{
    m_LensShift = shift;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        ApplyGateFit();
    SetDirty();
}

void Camera::SetGateFitMode(int32_t mode)
{
    m_GateFitMode = mode;
    if (m_ProjectionMatrixMode == kProjectionPhysical)
        ApplyGateFit();
    SetDirty();
}
