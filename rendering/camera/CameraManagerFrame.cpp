// The camera manager's frame: built-in loops stack by stack, or the whole
// camera list handed to the managed render pipeline.

#include "rendering/camera/CameraManager.h"

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/InstanceRenderDataCache.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraCulling.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/CameraRenderHooks.h"
#include "rendering/camera/CameraRenderMarker.h"
#include "rendering/camera/CameraStack.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/context/RenderPipelineBridge.h"
#include "rendering/context/ScriptableRenderContext.h"

namespace
{
    ProfilerMarker s_CameraRenderMarker(kProfilerCategoryRender, "Camera.Render");

    // Cull flags: scene-cull options (bits 2 and 3).
    constexpr uint8_t kFrameCullFlags = 12;

    Camera* Resolve(int32_t id)
    {
        return dynamic_instanceID_cast<Camera>(id);
    }

    bool IsDisplayAvailable(int32_t display)
    {
        const auto available = GetCameraRenderHooks().isDisplayAvailable;
        return available != nullptr ? available(display) : display == 0;
    }

    void RenderThroughPipeline(const dynamic_array<Camera*>& cameras)
    {
        PrepareRendererSceneForCamera();
        {
            ScriptableRenderContext context;
            InvokeRenderPipelineDoRenderLoop(context, cameras, nullptr, nullptr, nullptr);
        }
        GetSceneRendererRegistry().ApplyPendingChanges();
    }
}

void PrepareRendererSceneForCamera()
{
    RendererScene& scene = GetSceneRendererRegistry();
    scene.ApplyPendingChanges();
    if (scene.m_OcclusionDataChanged)
    {
        scene.m_OcclusionDataChanged = false;
        // No occlusion system hands out a renderer map yet: only the old mapping goes.
        scene.SyncWithOcclusionData(nullptr);
    }
}

void ClearCameraIntermediateRenderers(int32_t cameraID)
{
    if (InstanceRenderDataCache* cache = GetInstanceRenderDataCache())
        cache->ClearFrom(cameraID, 0);
}

void CameraManager::RenderCameras()
{
    m_DrawnByTexturePass.clear();
    InvokeHandleRenderPipelineChange();
    if (HasActiveRenderPipeline())
    {
        m_OffscreenCameras.Sort();
        dynamic_array<Camera*> cameras(MemLabelId::TempAlloc);
        for (int32_t id : m_OffscreenCameras.ids)
        {
            if (Camera* camera = Resolve(id))
            {
                cameras.push_back(camera);
                m_DrawnByTexturePass.insert(id);
            }
        }
        // The runtime reflection system is ticked here once it exists.
        if (!cameras.empty())
            RenderThroughPipeline(cameras);
        return;
    }
    RenderStacks(m_OffscreenCameras, -1, nullptr, nullptr);
}

void CameraManager::RenderDisplayCameras(int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook)
{
    InvokeHandleRenderPipelineChange();
    if (!RenderCamerasWithScriptableRenderPipeline(display))
        RenderStacks(m_OnscreenCameras, display, preHook, postHook);
    CheckRenderPipelineTypeChange();
}

bool CameraManager::RenderCamerasWithScriptableRenderPipeline(int32_t display)
{
    if (!HasActiveRenderPipeline())
        return false;
    m_OnscreenCameras.Sort();
    dynamic_array<Camera*> cameras(MemLabelId::TempAlloc);
    for (int32_t id : m_OnscreenCameras.ids)
    {
        Camera* camera = Resolve(id);
        if (camera == nullptr || m_DrawnByTexturePass.count(id) != 0)
            continue;
        CameraRenderMarkerScope marker(s_CameraRenderMarker);
        const int32_t target = camera->GetTargetDisplay();
        if ((display == -1 || target == display) && IsDisplayAvailable(target))
            cameras.push_back(camera);
    }
    // The pipeline runs on every display visit, even without cameras.
    RenderThroughPipeline(cameras);
    return true;
}

void CameraManager::InitializeRenderPipeline()
{
    // The shader system's global pipeline name is not kept yet, so an active
    // pipeline is always asked to initialise itself.
    if (!HasActiveRenderPipeline())
        return;
    ScriptableRenderContext context;
    dynamic_array<Camera*> none(MemLabelId::TempAlloc);
    InvokeRenderPipelineDoRenderLoop(context, none, nullptr, nullptr, nullptr);
}

// `display` -1 renders the off-screen list: no display filter.
void CameraManager::RenderStacks(SortedCameraList& list, int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook)
{
    m_IsRendering = true;
    list.Sort();
    dynamic_array<CameraStack> stacks(MemLabelId::TempAlloc);
    FindCameraStacks(list.ids, stacks);
    // The first stack of the list is the one marked last; only XR eye-texture sharing reads the mark.
    for (size_t k = 0; k < stacks.size(); ++k)
        RenderStack(stacks[k], k == 0, display, preHook, postHook);
    m_IsRendering = false;
    ApplyPendingChanges();
}

void CameraManager::RenderStack(const CameraStack& stack, bool isLastStack, int32_t display, ImageEffectsHook preHook,
                                ImageEffectsHook postHook)
{
    CameraStackRenderingState state;
    m_CurrentStackState = &state;
    state.InitFromStack(stack, isLastStack);
    for (int32_t id : stack.cameras)
    {
        // A script's SetupCurrent(null) in an earlier camera's callbacks cleared it.
        m_CurrentStackState = &state;
        RenderCamera(id, display, preHook, postHook);
    }
    state.ReleaseTemporaryTextures();
    m_CurrentStackState = nullptr;
}

void CameraManager::RenderCamera(int32_t id, int32_t display, ImageEffectsHook preHook, ImageEffectsHook postHook)
{
    Camera* camera = Resolve(id);
    if (camera == nullptr || !camera->GetEnabled())
        return;
    if (display >= 0 && (camera->GetTargetDisplay() != display || !IsDisplayAvailable(display) || m_DrawnByTexturePass.count(id) != 0))
        return;
    if (display < 0)
        m_DrawnByTexturePass.insert(id);
    CameraRenderMarkerScope marker(s_CameraRenderMarker);
    PrepareRendererSceneForCamera();
    m_CurrentStackState->SetCurrentCamera(camera);
    m_CurrentCameraID = camera->GetInstanceID();
    // Stereo cameras go to the XR eye loop, which needs an XR device; none is ever registered.
    CullResults results;
    if (camera->GetEnabled())
    {
        CullRequest request;
        request.flags = kFrameCullFlags | (camera->GetOcclusionCulling() ? CullRequest::kUseOcclusionData : 0);
        camera->Cull(request, results, true);
        // The built-in sheet exists from graphics start-up on.
        GlobalShaderState* sheet = GetGlobalShaderState();
        if (camera->GetEnabled() && sheet != nullptr)
        {
            camera->UpdateVelocity();
            camera->Render(results, *sheet, nullptr, Camera::kSetupViewport, Camera::GetDefaultPerformRenderFunction(), preHook, postHook);
        }
        else
        {
            // Left while it culled: its list was kept for a render that does not come.
            camera->ReleasePendingIntermediateRenderers();
        }
    }
    ClearCameraIntermediateRenderers(id);
    GetSceneRendererRegistry().ApplyPendingChanges();
}
