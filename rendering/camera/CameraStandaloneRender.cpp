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
#include "objects/gameobjects/DestroyObject.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraDeviceState.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/CameraManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    ProfilerMarker s_CustomRenderMarker(kProfilerCategoryRender, "Camera.CustomRender");

    // Cull flags: scene-cull options, culling a camera its pre-cull callbacks disabled.
    constexpr uint8_t kStandaloneCullFlags = 13;
}

void Camera::StandaloneRenderDefault(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest)
{
    if (CameraRenderRefusedDuringValidate(*this))
        return;
    StandaloneRender(flags, replacement, tag, GetDefaultPerformRenderFunction(), renderRequest);
}

void Camera::StandaloneRender(uint32_t flags, Shader* replacement, const core::string& tag, PerformRenderFunction& perform,
                              System::Object* renderRequest)
{
    ProfilerMarkerScope marker(s_CustomRenderMarker);
    if (CameraRenderRefusedDuringValidate(*this) || m_IsStandaloneRendering)
        return;
    GfxDevice* device = GetGfxDevice();
    CameraManager* manager = GetCameraManagerPtr();
    GlobalShaderState* sheet = GetGlobalShaderState();
    if (device == nullptr || manager == nullptr || sheet == nullptr)
        return;
    // Listeners of the pipeline-type check after the drawing may ask to destroy it: it is read up to the last line.
    NotDestroyableScope notDestroyable(*this);
    m_IsStandaloneRendering = true;
    PrepareRendererSceneForCamera();
    // The global before-camera-render hooks belong to the UI canvas module, which is not built.

    const bool restore = (flags & kRenderDontRestore) == 0;
    GfxDeviceStateSnapshot snapshot;
    if (restore)
        SaveDeviceState(*device, snapshot);

    CameraMadeCurrentScope current(*manager, *this);
    if (m_ImplicitAspect)
        ResetAspect();

    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
    {
        // A device that cannot start a frame draws nothing; the render ends as if it had not begun.
        if (!device->IsReadyToBeginFrame())
        {
            current.Restore();
            m_IsStandaloneRendering = false;
            return;
        }
        device->BeginFrame();
    }
    UpdateVelocity();

    if (HasActiveRenderPipeline())
        RenderWithScriptableRenderPipeline(nullptr, nullptr, renderRequest);
    else
    {
        CullRequest request;
        request.flags = kStandaloneCullFlags | (m_OcclusionCulling ? CullRequest::kUseOcclusionData : 0);
        request.replacementShader = replacement != nullptr ? replacement->GetInstanceID() : 0;
        request.replacementTag = tag.empty() ? 0 : ShaderTagNameToID(tag.c_str(), int32_t(tag.size()));
        CullResults results;
        Cull(request, results, true);
        const uint32_t renderFlags = flags | kRenderEvenIfDisabled | (replacement != nullptr ? kRenderSkipPrePostMessages : 0);
        Render(results, *sheet, nullptr, renderFlags, perform, nullptr, nullptr);
        ClearIntermediateRenderersAfterRenderOnDemand();
    }
    manager->CheckRenderPipelineTypeChange();

    if (restore)
        RestoreDeviceState(*device, snapshot);
    if (beganFrame)
        device->EndFrame();
    current.Restore();
    m_IsStandaloneRendering = false;
}

void Camera::RenderStandaloneFromScript(uint32_t flags, Shader* replacement, const core::string& tag, System::Object* renderRequest)
{
    PrepareRendererSceneForCamera();
    StandaloneRenderDefault(flags, replacement, tag, renderRequest);
    PrepareRendererSceneForCamera();
}
