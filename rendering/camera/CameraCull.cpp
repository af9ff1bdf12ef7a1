// The camera's side of culling: it hands the culling functions a snapshot of
// its matrices, planes, masks and rendering path.
#include "rendering/camera/Camera.h"

#include <algorithm>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/Scene.h"
#include "objects/types/ModuleMessages.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraLens.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/GraphicsSettings.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/classes/ScriptingShimCall.h"

namespace
{
// OnPreCull to the game object and the managed camera event; false when they
// left the camera unable to draw. A change of the current camera is undone;
// whatever else they changed of the camera is what it culls with.
bool FireOnPreCull(void* cameraPointer, CameraCullingInput& input)
{
    Camera& camera = *static_cast<Camera*>(cameraPointer);
    CameraManager* manager = GetCameraManagerPtr();
    const int32_t currentCamera = manager != nullptr ? manager->GetCurrentCameraID() : 0;
    camera.DeliverMessage(kOnPreCull);
    if (ScriptingMethodPtr method = GetCoreScriptingClasses()->camera_FireOnPreCull)
    {
        ShimCall shim(method, nullptr);
        shim.call.arguments.AddObject(GetOrCreateScriptingWrapper(&camera));
        shim.Invoke();
    }
    GameObject* gameObject = camera.GetGameObjectPtr();
    const bool drawable = gameObject != nullptr && gameObject->IsActiveInHierarchy() && camera.GetEnabled();
    if (manager != nullptr && manager->GetCurrentCameraID() != currentCamera)
        manager->SetCurrentCameraID(currentCamera);
    camera.GetCullingInput(input);
    return drawable;
}
} // namespace

void Camera::GetCullingInput(CameraCullingInput& input)
{
    input.instanceID = GetInstanceID();
    input.name = GetName();
    input.cullingMatrix = GetCullingMatrix();
    input.cameraToWorld = GetCameraToWorldMatrix();
    input.projection = GetProjectionMatrix();
    input.position = GetPosition();
    input.implicitCullingMatrix = m_ImplicitCullingMatrix;
    input.implicitWorldToCameraMatrix = m_ImplicitWorldToCameraMatrix;
    input.orthographic = m_Orthographic;
    input.fieldOfView = GetGateFittedFieldOfView();
    input.lensShift = m_ProjectionMatrixMode == kProjectionPhysical
        ? PhysicalProjectionLensShift(m_FocalLength, m_SensorSize, m_LensShift, m_GateFitMode, m_Aspect)
        : Vector2f(0, 0);
    input.aspect = m_Aspect;
    input.orthographicSize = m_OrthographicSize;
    input.nearClipPlane = m_NearClipPlane;
    input.farClipPlane = m_FarClipPlane;
    input.viewport = m_NormalizedViewPortRect;
    // LOD chooses by the pixels drawn: with dynamic resolution, the scaled ones.
    input.pixelHeight = static_cast<int32_t>(GetPixelRect(true).height);
    input.cullingMask = m_CullingMask;
    input.sceneCullingMask = GetSceneCullingMask();
    std::copy_n(m_LayerCullDistances, kCullingLayerCount, input.layerCullDistances);
    input.layerCullSpherical = m_LayerCullSpherical;

    input.renderingPath = GetActualRenderingPath();
    const Shader* replacement = GetReplacementShader();
    input.replacementShader = replacement != nullptr ? replacement->GetInstanceID() : 0;
    input.replacementTag = replacement != nullptr ? ShaderTagNameToID(m_ReplacementTag.c_str(), int32_t(m_ReplacementTag.size())) : 0;
    input.firePreCull = &FireOnPreCull;
    input.camera = this;
}

uint64_t Camera::GetSceneCullingMask() const
{
    const Scene* scene = m_SceneHandle != 0 ? FindSceneByHandle(m_SceneHandle) : nullptr;
    return ::GetSceneCullingMask(m_OverrideSceneCullingMask, scene != nullptr ? &scene->cullingMask : nullptr, m_CameraType);
}

int32_t Camera::GetActualRenderingPath()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsSettings* settings = GetGraphicsSettingsIfExists();
    const int32_t tierPath = settings != nullptr ? settings->GetTierSettings(caps.activeTier).renderingPath : 1;
    return ::GetActualRenderingPath(m_RenderingPath, tierPath, caps.hasDeferredRendering, caps.hasDeferredRendering, m_Orthographic,
                                    GetProjectionMatrix());
}

bool Camera::IsValidToRender()
{
    // Only what the test reads: a render asks several times, and the full
    // snapshot inverts matrices. Orthographic cameras never face an XR view here.
    CameraCullingInput input;
    input.viewport = m_NormalizedViewPortRect;
    input.nearClipPlane = m_NearClipPlane;
    input.farClipPlane = m_FarClipPlane;
    input.orthographic = m_Orthographic;
    input.orthographicSize = m_OrthographicSize;
    input.fieldOfView = GetGateFittedFieldOfView();
    input.lensShift = m_ProjectionMatrixMode == kProjectionPhysical
        ? PhysicalProjectionLensShift(m_FocalLength, m_SensorSize, m_LensShift, m_GateFitMode, m_Aspect)
        : Vector2f(0, 0);
    input.aspect = m_Aspect;
    return ::IsValidToRender(input);
}

void Camera::Cull(const CullRequest& request, CullResults& results, bool firePreCull)
{
    // OnPreCull and the visibility callbacks may ask to destroy it while the cull still reads it.
    NotDestroyableScope notDestroyable(*this);
    CameraCullingInput input;
    GetCullingInput(input);
    CullCamera(input, m_IsCulling, request, results, firePreCull);
}
