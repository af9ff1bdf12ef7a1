// One render of a camera on demand: script renders and probes. It culls and
// draws the camera by itself, between the camera manager's own renders, and
// puts back the device state and the current camera it found.

#include "core/log/Log.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    ProfilerMarker s_CustomRenderMarker(kProfilerCategoryRender, "Camera.CustomRender");

    // The object model's restriction bit while objects are being validated.
    constexpr uint32_t kRestrictedDuringValidate = 4;
    // Cull flags: scene-cull options 13, bit 1 for the occlusion data.
    constexpr uint8_t kStandaloneCullFlags = 13;
    constexpr uint8_t kUseOcclusionData = 2;

    bool RefusedDuringValidate(const Camera& camera)
    {
        if ((GetObjectCallbackRestrictionFlags() & kRestrictedDuringValidate) == 0)
            return false;
        LogScriptFormat(kLogError, camera.GetInstanceID(), "Camera rendering during OnValidate is not allowed.");
        return true;
    }

    // What a standalone render puts back: the current camera, the active
    // target, the raster state, the matrices and the built-in values.
    struct GfxDeviceStateSnapshot
    {
        int32_t currentCameraID = 0;
        RenderTexture* activeTexture = nullptr;
        bool sRGBWrite = false;
        RectInt viewport;
        bool scissorEnabled = false;
        RectInt scissor;
        Matrix4x4f projection;
        Matrix4x4f view;
        Matrix4x4f world;
        BuiltinShaderParamValues builtins;
    };

    void SaveDeviceState(GfxDevice& device, GfxDeviceStateSnapshot& snapshot)
    {
        const CameraManager* manager = GetCameraManagerPtr();
        snapshot.currentCameraID = manager != nullptr ? manager->GetCurrentCameraID() : 0;
        snapshot.activeTexture = RenderTexture::GetActive(0);
        snapshot.sRGBWrite = device.GetSRGBWrite();
        snapshot.viewport = device.GetViewport();
        snapshot.scissorEnabled = device.IsScissorEnabled();
        snapshot.scissor = device.GetScissorRect();
        snapshot.projection = *device.GetProjectionMatrix();
        snapshot.view = *device.GetViewMatrix();
        snapshot.world = *device.GetWorldMatrix();
        snapshot.builtins = device.GetTransformState().builtins;
    }

    void RestoreDeviceState(GfxDevice& device, const GfxDeviceStateSnapshot& snapshot)
    {
        Camera* saved = snapshot.currentCameraID != 0 ? dynamic_instanceID_cast<Camera>(snapshot.currentCameraID) : nullptr;
        if (CameraManager* manager = GetCameraManagerPtr())
            manager->SetCurrentCameraID(saved != nullptr ? snapshot.currentCameraID : 0);
        GlobalShaderState* sheet = GetGlobalShaderState();
        if (saved != nullptr && sheet != nullptr)
            saved->SetupRender(*sheet, 0);
        RenderTexture::SetActive(snapshot.activeTexture, 0, -1, 0, 0);
        device.SetSRGBWrite(snapshot.sRGBWrite);
        device.SetViewport(snapshot.viewport);
        if (snapshot.scissorEnabled)
            device.SetScissorRect(snapshot.scissor);
        else
            device.DisableScissor();
        device.SetProjectionMatrix(snapshot.projection);
        device.SetViewMatrix(snapshot.view);
        device.SetWorldMatrix(snapshot.world);
        SetCameraWorldClipPlanes(device);
        BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        builtins = snapshot.builtins;
        builtins.paramsDirty = true;
    }
}

void Camera::StandaloneRenderDefault(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest)
{
    if (RefusedDuringValidate(*this))
        return;
    StandaloneRender(flags, replacement, tag, GetDefaultPerformRenderFunction(), renderRequest);
}

void Camera::StandaloneRender(uint32_t flags, Shader* replacement, const core::string& tag, PerformRenderFunction& perform,
                              System::Object* renderRequest)
{
    ProfilerMarkerScope marker(s_CustomRenderMarker);
    if (RefusedDuringValidate(*this) || m_IsStandaloneRendering)
        return;
    GfxDevice* device = GetGfxDevice();
    CameraManager* manager = GetCameraManagerPtr();
    GlobalShaderState* sheet = GetGlobalShaderState();
    if (device == nullptr || manager == nullptr || sheet == nullptr)
        return;
    m_IsStandaloneRendering = true;
    PrepareRendererSceneForCamera();
    // The global before-camera-render hooks belong to the UI canvas module, which is not built.

    const bool restore = (flags & kRenderDontRestore) == 0;
    GfxDeviceStateSnapshot snapshot;
    if (restore)
        SaveDeviceState(*device, snapshot);

    const int32_t previousCameraID = manager->GetCurrentCameraID();
    CameraStackRenderingState* previousState = manager->GetCurrentStackState();
    CameraStackRenderingState state;
    manager->SetCurrentCameraID(GetInstanceID());
    state.InitFromCamera(*this);
    manager->SetCurrentStackState(&state);
    if (m_ImplicitAspect)
        ResetAspect();

    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    UpdateVelocity();

    if (HasActiveRenderPipeline())
    {
        dynamic_array<Camera*> cameras(MemLabelId::TempAlloc);
        cameras.push_back(this);
        ScriptableRenderContext context;
        InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, renderRequest);
    }
    else
    {
        CullRequest request;
        request.flags = kStandaloneCullFlags | (m_OcclusionCulling ? kUseOcclusionData : 0);
        request.replacementShader = replacement != nullptr ? replacement->GetInstanceID() : 0;
        request.replacementTag = tag.empty() ? 0 : ShaderTagNameToID(tag.c_str(), int32_t(tag.size()));
        CullResults results;
        Cull(request, results, true);
        const uint32_t renderFlags = flags | kRenderEvenIfDisabled | (replacement != nullptr ? kRenderSkipPrePostMessages : 0);
        Render(results, *sheet, nullptr, renderFlags, perform, nullptr, nullptr);
        ClearCameraIntermediateRenderers(GetInstanceID());
    }
    manager->CheckRenderPipelineTypeChange();

    if (restore)
        RestoreDeviceState(*device, snapshot);
    if (beganFrame)
        device->EndFrame();
    state.ReleaseTemporaryTextures();
    manager->SetCurrentStackState(previousState);
    manager->SetCurrentCameraID(previousCameraID);
    m_IsStandaloneRendering = false;
}

void Camera::RenderStandaloneFromScript(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest)
{
    PrepareRendererSceneForCamera();
    StandaloneRenderDefault(flags, replacement, tag, renderRequest);
    PrepareRendererSceneForCamera();
}
